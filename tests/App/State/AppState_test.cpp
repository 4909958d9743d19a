/*
 * Checks how AppState restores its preferences from the defaults store at creation, writes them
 * back when they change, and passes changes on to the sound engine, the question card and the
 * GitHub data. Stored values are seeded through the fixture before start(), because they are read
 * while the state is being created. Results are read twice where it matters: from the live fields,
 * and through a new Defaults object on the same file, which shows what really reached the disk.
 * Large tables carry most cases, with small functions in each row doing the change or the read.
 */
#include "App/State/AppState.h"

#include <gtest/gtest.h>

#include <functional>

#include "App/State/QuestionLayout.h"
#include "tests/App/Shell/ShellFixture.h"

using namespace lf;
using nlohmann::json;
using test::ShellFixture;

namespace {

// The pills of a first launch in list order, with the main pill first. The stored ids of the same
// integrations are in alphabetical order instead.
const std::vector<std::string> kDefaultPills{"integration_claude", "integration_resend", "integration_n8n",
                                             "integration_vercel", "integration_github"};

// Turns a display choice into the text used for storage. For this type the plain function wins
// over the template below, so the rows can call field() on any published value in the same way.
json field(const Published<IslandDisplayChoice>& p) {
    return storageValue(p.get());
}

// The generic case relies on the JSON library's own conversion; a std::set becomes an array in
// sorted order.
template <class T>
json field(const Published<T>& p) {
    return json(p.get());
}

}  // namespace

// Starting with an empty store must not fill it with defaults. A key that is written although
// nobody chose a value would pin today's default for good.
TEST(AppState, FirstLaunchStoresOnlyWhatTheCreationAssigns) {
    ShellFixture f;
    // The status line check is replaced by one that answers true, which is what planRelayInstalled
    // has to show further down.
    AppState& s = f.start(AppStateEnvironment{.statusLineInstalled = [] { return true; }});

    // No handler ran for the Bool, Double and text keys; the outfit is always assigned, the empty colour
    // dictionary removes its key, and the rebuild stores the cleaned integrations.
    json stored = f.stored();
    // The keys are compared as a whole set, so an extra key fails the test just as a missing one
    // does.
    std::set<std::string> keys;
    for (const auto& [k, v] : stored.items()) keys.insert(k);
    EXPECT_EQ(keys, (std::set<std::string>{"dudadOutfit", "activeIntegrations"}));
    EXPECT_EQ(stored["dudadOutfit"], "auto");
    EXPECT_EQ(Defaults(f.file).json<std::vector<std::string>>("activeIntegrations"),
              (std::vector<std::string>{"integration_github", "integration_n8n", "integration_resend",
                                        "integration_vercel"}));

    EXPECT_EQ(f.taskIds(), kDefaultPills);
    EXPECT_EQ(s.focusId.get(), "integration_claude");
    EXPECT_EQ(s.mode.get(), IslandMode::compact);
    EXPECT_EQ(s.view.get(), IslandView::overview);
    EXPECT_TRUE(s.planRelayInstalled.get());
    // Exact equality needs the loop's clock to stand still between the start and this line.
    EXPECT_EQ(s.lastActivity, f.loop.clock().now());
    EXPECT_EQ(s.recapEnabled.get(), true);
    EXPECT_EQ(s.appLanguage.get(), "");
    // The engine got the default volume, in single precision, on every prepared player.
    EXPECT_FLOAT_EQ(f.sound->volume(), 0.12f);
    // The count is checked first, since the loop after it would pass without testing anything if
    // there were no players.
    ASSERT_EQ(f.sound->players("pop").size(), 3u);
    for (const auto& p : f.sound->players("pop")) EXPECT_FLOAT_EQ(p->volume(), 0.12f);

    const AgentTask& claude = s.tasks->front();
    EXPECT_EQ(claude.name, "VS Code");
    EXPECT_EQ(claude.color, "#F5F6F8");
    EXPECT_TRUE(claude.isIntegration);
    EXPECT_EQ(claude.source, AgentSource::claudeCode);
    EXPECT_EQ(claude.state, BotState::idle);
}

// Each row seeds one key, starts the state, and checks both the value in memory and what is in the
// store afterwards. The two can differ: a value that is ignored stays in the store untouched while
// the field keeps its default.
TEST(AppState, RestoresStoredValuesInOrderWithTheirQuirks) {
    struct Row {
        const char* what;
        std::function<void(Defaults&)> seed;
        std::function<json(AppState&)> read;
        json expected;
        const char* key;  // its stored value afterwards, as the raw JSON in the file
        json storedAfter;
    };
    // Returns a function that seeds one key. It captures by copy because it runs much later, when
    // the arguments of this call are gone.
    const auto put = [](const char* key, json value) { return [=](Defaults& d) { d.setObject(key, value); }; };
    // Stores the text as data rather than as a JSON value. Keys such as the filters and the plan
    // usage are kept in that form, and the restore tells the two apart.
    const auto putData = [](const char* key, std::string text) { return [=](Defaults& d) { d.setData(key, text); }; };
    // Data values are compared by their decoded JSON.
    const auto rawFor = [](const std::string& text) { return json{{"data", json::parse(text)}}; };

    // Some rows sit at a boundary. An auto-close interval of exactly 60 turns into 15, while 60.5
    // and 30 stay. A hot-key code of 70000 is above 65535, the largest 16-bit value, so 45
    // remains. Blank text is refused for the Claude model but accepted for the Google one, where
    // only empty text is ignored. An unknown display or outfit is replaced in the store as well,
    // unlike an unknown provider, which stays there as it was.
    const Row rows[] = {
        {"60 s becomes 15 s and is written back", put("autoCloseInterval", 60),
         [](AppState& s) { return field(s.autoCloseInterval); }, 15.0, "autoCloseInterval", 15.0},
        {"60.5 s stays", put("autoCloseInterval", 60.5), [](AppState& s) { return field(s.autoCloseInterval); }, 60.5,
         "autoCloseInterval", 60.5},
        {"30 s stays", put("autoCloseInterval", 30), [](AppState& s) { return field(s.autoCloseInterval); }, 30.0,
         "autoCloseInterval", 30.0},
        {"an interval stored as text is ignored and left alone", put("autoCloseInterval", "60"),
         [](AppState& s) { return field(s.autoCloseInterval); }, 15.0, "autoCloseInterval", "60"},
        {"a Claude model of blanks is ignored", put("claudeModel", "   "),
         [](AppState& s) { return field(s.claudeModel); }, "claude-sonnet-4-6", "claudeModel", "   "},
        {"a Claude model keeps its surrounding blanks", put("claudeModel", " claude-opus-4-1 "),
         [](AppState& s) { return field(s.claudeModel); }, " claude-opus-4-1 ", "claudeModel", " claude-opus-4-1 "},
        {"an empty Google model is ignored", put("googleChatModel", ""),
         [](AppState& s) { return field(s.googleChatModel); }, "gemini-2.0-flash", "googleChatModel", ""},
        {"a blank Google model is taken", put("googleChatModel", " "),
         [](AppState& s) { return field(s.googleChatModel); }, " ", "googleChatModel", " "},
        {"a server address is taken", put("lmstudioServerURL", "http://127.0.0.1:1234"),
         [](AppState& s) { return field(s.lmstudioServerURL); }, "http://127.0.0.1:1234", "lmstudioServerURL",
         "http://127.0.0.1:1234"},
        {"provider names are case-sensitive", put("chatProvider", "Anthropic"),
         [](AppState& s) { return json(rawValue(s.chatProvider.get())); }, "anthropic", "chatProvider", "Anthropic"},
        {"a provider's raw value selects it", put("chatProvider", "lmstudio"),
         [](AppState& s) { return json(rawValue(s.chatProvider.get())); }, "lmstudio", "chatProvider", "lmstudio"},
        {"a service pill cannot be the main pill", put("mainPill", "integration_github"),
         [](AppState& s) { return field(s.mainPillId); }, "integration_claude", "mainPill", "integration_github"},
        {"a workspace pill can", put("mainPill", "agent_codex"), [](AppState& s) { return field(s.mainPillId); },
         "agent_codex", "mainPill", "agent_codex"},
        {"a Bool of another kind is ignored", put("soundEnabled", "no"),
         [](AppState& s) { return field(s.soundEnabled); }, true, "soundEnabled", "no"},
        {"a stored Bool is taken and written back", put("openOnHover", true),
         [](AppState& s) { return field(s.openOnHover); }, true, "openOnHover", true},
        {"a whole number is a Double", put("soundVolume", 1), [](AppState& s) { return field(s.soundVolume); }, 1.0,
         "soundVolume", 1.0},
        {"absence interval is restored without a handler", put("absenceInterval", 300),
         [](AppState& s) { return json(s.absenceInterval); }, 300.0, "absenceInterval", 300},
        {"hot-key flags", put("hotkeyFlags", 0x140000), [](AppState& s) { return json(s.hotkeyFlags()); }, 0x140000,
         "hotkeyFlags", 0x140000},
        {"negative hot-key flags are ignored", put("hotkeyFlags", -1),
         [](AppState& s) { return json(s.hotkeyFlags()); }, 0x120000, "hotkeyFlags", -1},
        {"a key code beyond 16 bits is ignored", put("hotkeyCode", 70000),
         [](AppState& s) { return json(s.hotkeyCode()); }, 45, "hotkeyCode", 70000},
        {"a key code", put("hotkeyCode", 49), [](AppState& s) { return json(s.hotkeyCode()); }, 49, "hotkeyCode", 49},
        {"a display choice", put("islandDisplay", "display:37D8832A-2D66-02CA-B9F7-8F30A301B230"),
         [](AppState& s) { return field(s.islandDisplay); }, "display:37D8832A-2D66-02CA-B9F7-8F30A301B230",
         "islandDisplay", "display:37D8832A-2D66-02CA-B9F7-8F30A301B230"},
        {"an unknown display text reads as the notch and is written back", put("islandDisplay", "Notch"),
         [](AppState& s) { return field(s.islandDisplay); }, "notch", "islandDisplay", "notch"},
        {"a filter set", putData("vercelProjectFilter", R"(["web","api"])"),
         [](AppState& s) { return field(s.vercelProjectFilter); }, json({"api", "web"}), "vercelProjectFilter",
         rawFor(R"(["api","web"])")},
        {"integrations data that is not an array of texts leaves the defaults",
         putData("activeIntegrations", R"({"integration_stripe":true})"),
         [](AppState& s) { return field(s.activeIntegrations); },
         json({"integration_github", "integration_n8n", "integration_resend", "integration_vercel"}),
         "activeIntegrations",
         rawFor(R"(["integration_github","integration_n8n","integration_resend","integration_vercel"])")},
        {"integrations stored as a plain array (not data) are ignored",
         put("activeIntegrations", json({"integration_stripe"})),
         [](AppState& s) { return field(s.activeIntegrations); },
         json({"integration_github", "integration_n8n", "integration_resend", "integration_vercel"}),
         "activeIntegrations",
         rawFor(R"(["integration_github","integration_n8n","integration_resend","integration_vercel"])")},
        {"an outfit", put("dudadOutfit", "crown"),
         [](AppState& s) { return json(rawValue(s.dudadOutfitSelection.get())); }, "crown", "dudadOutfit", "crown"},
        {"an unknown outfit reads as auto and auto is written", put("dudadOutfit", "cape"),
         [](AppState& s) { return json(rawValue(s.dudadOutfitSelection.get())); }, "auto", "dudadOutfit", "auto"},
        {"recap flag read as an initial value", put("recapEnabled", false),
         [](AppState& s) { return field(s.recapEnabled); }, false, "recapEnabled", false},
        {"the app language is the first of the list", put("AppleLanguages", json({"fr", "en"})),
         [](AppState& s) { return field(s.appLanguage); }, "fr", "AppleLanguages", json({"fr", "en"})},
        {"undecodable plan usage is ignored", putData("claudePlanUsage", R"({"fiveHour":{"usedPct":3}})"),
         [](AppState& s) { return json(s.claudePlanUsage->has_value()); }, false, "claudePlanUsage",
         rawFor(R"({"fiveHour":{"usedPct":3}})")},
        {"plan usage with dates since 2001",
         putData("claudePlanUsage", R"({"sevenDay":{"usedPct":41.5,"resetsAt":800000000},"updatedAt":799999000})"),
         [](AppState& s) {
             // The optional is dereferenced without a test, which suits only this row: its seed
             // has the required date and a complete window, so it decodes.
             const auto& u = *s.claudePlanUsage.get();
             // Stored dates count seconds from the start of 2001 and the fields count from 1970,
             // which is 978307200 seconds more. So 800000000 becomes 1778307200 and 799999000
             // becomes 1778306200. The seed has no five-hour window, hence the false at the end.
             return json({u.sevenDay->usedPct, u.sevenDay->resetsAt, u.updatedAt, u.fiveHour.has_value()});
         },
         json({41.5, 1'778'307'200.0, 1'778'306'200.0, false}), nullptr, nullptr},
    };

    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ShellFixture f;
        // Seeding has to come before start(); a value written later would not take part in the
        // restore.
        row.seed(f.seed());
        AppState& s = f.start();
        // JSON numbers compare by value, so a whole number equals the same number held as a
        // Double, as with 300 and 300.0.
        EXPECT_EQ(row.read(s), row.expected);
        // A row without a key checks only the value in memory.
        if (row.key) {
            // Opened after the start, this reads the file itself and not the state's own view of
            // it.
            Defaults now(f.file);
            auto bytes = now.findData(row.key);
            // Data is decoded and wrapped as in rawFor, so key order and spacing do not matter.
            // Other values are taken as they are, and a missing key becomes null.
            const json after = bytes ? json{{"data", json::parse(*bytes)}} : now.object(row.key).value_or(json());
            EXPECT_EQ(after, row.storedAfter);
        }
    }
}

// The restored main pill decides what is left of the restored integrations. agent_codex is in both
// and must appear once, as the main pill, and an id the catalogue does not know gets no pill.
TEST(AppState, TheRebuildFollowsTheRestoredMainPillAndIntegrations) {
    ShellFixture f;
    f.seed().setString("mainPill", "agent_codex");
    f.seed().setCodable("activeIntegrations",
                        std::vector<std::string>{"agent_codex", "integration_stripe", "integration_gone"});
    AppState& s = f.start();
    // The default integrations must not come back: a stored list replaces them rather than adding
    // to them.
    EXPECT_EQ(f.taskIds(), (std::vector<std::string>{"agent_codex", "integration_stripe"}));
    EXPECT_EQ(s.focusId.get(), "agent_codex");
    // The main pill and the id that left the catalogue are dropped from the stored set.
    EXPECT_EQ(Defaults(f.file).json<std::vector<std::string>>("activeIntegrations"),
              std::vector<std::string>{"integration_stripe"});
}

// A preference has to be on disk as soon as it changes, whether a new value is assigned or the old
// one is edited through mutate(). Recap is assigned the value it already has, and that still
// writes its key.
TEST(AppState, EveryPreferenceWritesThroughOnEachAssignmentAndInPlaceChange) {
    ShellFixture f;
    AppState& s = f.start();
    struct Row {
        const char* key;
        std::function<void(AppState&)> change;
        std::function<json(Defaults&)> read;
        json expected;
    };
    const auto text = [](const char* k) { return [=](Defaults& d) { return json(d.findString(k).value_or("-")); }; };
    const auto boolean = [](const char* k) { return [=](Defaults& d) { return json(d.findBool(k).value_or(false)); }; };
    // Likewise -1 is a number no row expects.
    const auto real = [](const char* k) { return [=](Defaults& d) { return json(d.findDouble(k).value_or(-1)); }; };
    // Sets are stored as data holding an array of texts, so they are decoded here rather than read
    // as plain values.
    const auto set = [](const char* k) {
        return [=](Defaults& d) {
            return json(d.json<std::vector<std::string>>(k).value_or(std::vector<std::string>{"-"}));
        };
    };
    // The rows work on one state and their changes add up, which is harmless as each reads back
    // only its own key. The interval row stores 60 unchanged: turning 60 into 15 is part of the
    // restore, not of an assignment.
    const Row rows[] = {
        {"soundEnabled", [](AppState& s) { s.soundEnabled = false; }, boolean("soundEnabled"), false},
        {"recapEnabled", [](AppState& s) { s.recapEnabled = true; }, boolean("recapEnabled"), true},
        {"recapHideProjects", [](AppState& s) { s.recapHideProjects = true; }, boolean("recapHideProjects"), true},
        {"openOnHover", [](AppState& s) { s.openOnHover = true; }, boolean("openOnHover"), true},
        {"alertsFromAllPills", [](AppState& s) { s.alertsFromAllPills = true; }, boolean("alertsFromAllPills"), true},
        {"hotkeyEnabled", [](AppState& s) { s.hotkeyEnabled = true; }, boolean("hotkeyEnabled"), true},
        {"showPlanInNotch", [](AppState& s) { s.showPlanInNotch = true; }, boolean("showPlanInNotch"), true},
        {"showCodexPlanInNotch", [](AppState& s) { s.showCodexPlanInNotch = true; }, boolean("showCodexPlanInNotch"),
         true},
        {"dudadOutfit", [](AppState& s) { s.dudadOutfitSelection = Outfit::santaHat; }, text("dudadOutfit"),
         "santaHat"},
        {"claudeModel", [](AppState& s) { s.claudeModel = "claude-opus-4-1"; }, text("claudeModel"), "claude-opus-4-1"},
        {"googleChatModel", [](AppState& s) { s.googleChatModel.mutate([](std::string& m) { m += "-lite"; }); },
         text("googleChatModel"), "gemini-2.0-flash-lite"},
        {"openAIChatModel", [](AppState& s) { s.openAIChatModel = "o3"; }, text("openAIChatModel"), "o3"},
        {"ollamaChatModel", [](AppState& s) { s.ollamaChatModel = "qwen3"; }, text("ollamaChatModel"), "qwen3"},
        {"lmstudioChatModel", [](AppState& s) { s.lmstudioChatModel = "m"; }, text("lmstudioChatModel"), "m"},
        {"deepseekChatModel", [](AppState& s) { s.deepseekChatModel = "r1"; }, text("deepseekChatModel"), "r1"},
        {"qwenChatModel", [](AppState& s) { s.qwenChatModel = "q"; }, text("qwenChatModel"), "q"},
        {"moonshotChatModel", [](AppState& s) { s.moonshotChatModel = "k2"; }, text("moonshotChatModel"), "k2"},
        {"ollamaServerURL", [](AppState& s) { s.ollamaServerURL = "http://localhost:11434"; }, text("ollamaServerURL"),
         "http://localhost:11434"},
        {"lmstudioServerURL", [](AppState& s) { s.lmstudioServerURL = "http://localhost:1234"; },
         text("lmstudioServerURL"), "http://localhost:1234"},
        {"mainPill", [](AppState& s) { s.mainPillId = "agent_cursor"; }, text("mainPill"), "agent_cursor"},
        {"chatProvider", [](AppState& s) { s.chatProvider = ChatProvider::moonshot; }, text("chatProvider"),
         "moonshot"},
        {"soundVolume", [](AppState& s) { s.soundVolume = 0.5; }, real("soundVolume"), 0.5},
        {"autoCloseInterval", [](AppState& s) { s.autoCloseInterval = 60; }, real("autoCloseInterval"), 60.0},
        {"islandDisplay", [](AppState& s) { s.islandDisplay = island_display::FollowMouse{}; }, text("islandDisplay"),
         "followMouse"},
        {"vercelProjectFilter",
         [](AppState& s) { s.vercelProjectFilter.mutate([](std::set<std::string>& v) { v.insert("web"); }); },
         set("vercelProjectFilter"), json({"web"})},
        {"n8nWorkflowFilter",
         [](AppState& s) {
             // Assigned out of order on purpose; the set sorts the ids, so the stored array is a,
             // b.
             s.n8nWorkflowFilter = {"b", "a"};
         },
         set("n8nWorkflowFilter"), json({"a", "b"})},
        {"activeIntegrations",
         [](AppState& s) {
             // This makes five active integrations. The limit of four belongs to
             // toggleIntegration, so a direct change of the set is stored in full.
             s.activeIntegrations.mutate([](std::set<std::string>& v) { v.insert("integration_stripe"); });
         },
         set("activeIntegrations"),
         json({"integration_github", "integration_n8n", "integration_resend", "integration_stripe",
               "integration_vercel"})},
        {"pillColors",
         [](AppState& s) {
             // The colours are stored as a plain dictionary and not as data, which is why this row
             // reads them with object().
             s.pillColors.mutate([](std::map<std::string, std::string>& c) { c["agent_codex"] = "#112233"; });
         },
         [](Defaults& d) { return d.object("pillColors").value_or(json()); }, json({{"agent_codex", "#112233"}})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        row.change(s);
        Defaults reread(f.file);  // what is on disk right now
        EXPECT_EQ(row.read(reread), row.expected);
    }

    // Plain fields and fields without a key write nothing.
    const json before = f.stored();
    // absenceInterval is read from the store at launch, but changing it in memory does not write
    // it back.
    s.absenceInterval = 999;
    s.view = IslandView::prompt;
    s.noteMessage = std::string("hi");
    s.stripeCurrency = "usd";
    EXPECT_EQ(f.stored(), before);
}

// Fixes the order of one assignment: observers of the whole state hear first, then observers of
// the value, and only then does the state's own handler store it and pass it on. Code that listens
// to a value must not expect to find it in the store yet.
TEST(AppState, ChangeHandlersRunAfterTheNewValueIsAnnounced) {
    ShellFixture f;
    AppState& s = f.start();
    // Declared before the two subscriptions, so it is destroyed after them and the functions that
    // refer to it never outlive it.
    std::vector<std::string> seen;
    auto willChange = s.objectWillChange().sink([&] { seen.push_back("will change"); });
    // The second argument of doubleValue is returned for a missing key, so -1 in the message
    // proves that nothing had been written when the observer ran.
    auto value = s.soundVolume.onChange([&](const double& v) {
        seen.push_back("new " + std::to_string(v) + ", stored " +
                       std::to_string(Defaults(f.file).doubleValue("soundVolume", -1)));
    });
    s.soundVolume = 0.25;
    // Each observer must appear exactly once. std::to_string prints six decimals, which gives
    // 0.250000 and -1.000000.
    EXPECT_EQ(seen, (std::vector<std::string>{"will change", "new 0.250000, stored -1.000000"}));
    EXPECT_EQ(Defaults(f.file).findDouble("soundVolume"), 0.25);
    // The engine and every prepared player took the new volume at once.
    EXPECT_FLOAT_EQ(f.sound->volume(), 0.25f);
    // Three different sounds are sampled, so an update that reached only the players of one sound
    // would fail.
    for (const auto& name : {"pop", "finish", "greeting"}) {
        ASSERT_EQ(f.sound->players(name).size(), 3u) << name;
        for (const auto& p : f.sound->players(name)) EXPECT_FLOAT_EQ(p->volume(), 0.25f) << name;
    }
}

// Losing the reading in memory must not lose it on disk, so that the next launch has something to
// show.
TEST(AppState, ClearingThePlanUsageKeepsTheStoredReadingForTheNextLaunch) {
    ShellFixture f;
    f.start();
    PlanUsage usage;
    usage.fiveHour = PlanWindow{12.5, 1'800'000'000};
    usage.updatedAt = 1'790'000'000;
    // The state is reached through the fixture here and not through a reference, since start() is
    // called a second time below.
    f.state->claudePlanUsage = usage;
    const json raw = f.stored()["claudePlanUsage"];
    // Dates are shifted to count from 2001 when stored: 1800000000 less 978307200 is 821692800,
    // and 1790000000 becomes 811692800. The absent seven-day window is left out of the JSON.
    EXPECT_EQ(json::parse(*Defaults(f.file).findData("claudePlanUsage")),
              json::parse(R"({"fiveHour":{"usedPct":12.5,"resetsAt":821692800},"updatedAt":811692800})"));
    f.state->claudePlanUsage = std::nullopt;
    // Comparing the raw stored value shows that clearing neither removes nor rewrites the key.
    EXPECT_EQ(f.stored()["claudePlanUsage"], raw);

    // The same fixture is started again, so the new state restores from the file the first one
    // left.
    AppState& again = f.start();
    // Stops the test before the optional is dereferenced below.
    ASSERT_TRUE(again.claudePlanUsage.get());
    EXPECT_EQ(again.claudePlanUsage.get()->fiveHour, usage.fiveHour);
    EXPECT_EQ(again.claudePlanUsage.get()->updatedAt, usage.updatedAt);
}

// The data is dropped on the change from active to inactive, not whenever GitHub is absent. That
// needs a comparison of the old set with the new one.
TEST(AppState, OnlySwitchingGitHubOffDropsItsData) {
    ShellFixture f;
    AppState& s = f.start();
    s.githubPulse = GitHubPulse{};
    s.githubActivity = GitHubActivity{};

    // The set is changed directly, so the check covers the field's own handler and not just
    // toggleIntegration.
    s.activeIntegrations.mutate([](std::set<std::string>& v) { v.erase("integration_vercel"); });
    EXPECT_TRUE(s.githubPulse->has_value());
    EXPECT_TRUE(s.githubActivity->has_value());

    s.activeIntegrations.mutate([](std::set<std::string>& v) { v.erase("integration_github"); });
    EXPECT_FALSE(s.githubPulse->has_value());
    EXPECT_FALSE(s.githubActivity->has_value());

    // Absent before and after: nothing to drop.
    s.githubPulse = GitHubPulse{};
    // The set goes from n8n and Resend to n8n alone; GitHub is in neither, so the pulse has to
    // stay.
    s.activeIntegrations = {"integration_n8n"};
    EXPECT_TRUE(s.githubPulse->has_value());
}

// Assigning pendingQuestion is enough to update the shared height; no layout call is needed.
// Clearing the question takes the height away again.
TEST(AppState, APendingQuestionSetsTheQuestionCardHeight) {
    ShellFixture f;
    AppState& s = f.start();
    AskQuestionItem item;
    item.question = std::string(150, 'x');  // three lines
    item.header = "Scope";
    // Only B has a description and counts 48, while A and C count 34 each. One described option is
    // enough to add the further 40.
    item.options = {{"A", ""}, {"B", "short"}, {"C", ""}};
    item.multiSelect = true;
    s.pendingQuestion = AskQuestion{{item}};
    // 17 × 3 + 84 + 14 (header) + 34 + 48 + 34 + 40 (described options) + 34 (multi-select)
    EXPECT_EQ(QuestionLayout::height, 339.0);
    s.pendingQuestion = std::nullopt;
    EXPECT_EQ(QuestionLayout::height, std::nullopt);
    // A question without any items is still a pending question, so there is a height, 160, rather
    // than none.
    s.pendingQuestion = AskQuestion{};
    EXPECT_EQ(QuestionLayout::height, 160.0);
    // The height is not a member of this state but shared by the whole program, so it is cleared
    // for the tests that follow.
    s.pendingQuestion = std::nullopt;
}

// activeChatModel() picks the model field that belongs to the chosen provider. The table names the
// default of each, so a provider wired to another's field would return the wrong name.
TEST(AppState, ActiveChatModelIsTheFieldOfTheActiveProvider) {
    ShellFixture f;
    AppState& s = f.start();
    const std::pair<ChatProvider, std::string> rows[] = {
        {ChatProvider::anthropic, "claude-sonnet-4-6"},
        {ChatProvider::google, "gemini-2.0-flash"},
        {ChatProvider::openai, "gpt-4o"},
        {ChatProvider::ollama, "llama3.2"},
        {ChatProvider::lmstudio, "local-model"},
        {ChatProvider::deepseek, "deepseek-chat"},
        {ChatProvider::qwen, "qwen-max"},
        {ChatProvider::moonshot, "moonshot-v1-32k"},
    };
    for (const auto& [provider, model] : rows) {
        s.chatProvider = provider;
        EXPECT_EQ(s.activeChatModel(), model) << rawValue(provider);
        // The default is held by the state's field and by defaultModel(); this keeps the two from
        // drifting apart.
        EXPECT_EQ(std::string(defaultModel(provider)), model);
    }
    s.chatProvider = ChatProvider::qwen;
    // The field is changed after the provider was chosen, which shows that the model is looked up
    // at each call and not fixed when the provider is set.
    s.qwenChatModel = "qwen3-max";
    EXPECT_EQ(s.activeChatModel(), "qwen3-max");
}
