// The desktop chat watcher on a fake accessibility tree and the test loop's virtual clock: when a watch starts,
// each tick, how it ends, what the end announces, and the settings box.
#include "App/ClaudeDesktop/ClaudeDesktopChatWatcher.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "App/AgentCards/CardTestSupport.h"
#include "App/ClaudeDesktop/ClaudeDesktopChat.h"
#include "App/ClaudeDesktop/ClaudeDesktopChatSettingsSection.h"
#include "App/Shell/ShellFixture.h"
#include "App/State/IslandNotifications.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "YarvoKit/PillCatalog.h"

using namespace lf;
using namespace lf::test;

namespace {

// One element of the fake tree: a role, the three label texts and children.
struct Node {
    // Keyed by accessibility attribute name, with the role stored under AXRole beside the labels.
    // An attribute that was never set reads back as nullopt, not as an empty string.
    std::map<std::string, std::string> texts;
    std::vector<std::shared_ptr<Node>> children;
};

std::shared_ptr<Node> node(std::string role, std::map<std::string, std::string> texts = {},
                           std::vector<std::shared_ptr<Node>> children = {}) {
    // The role argument wins over an AXRole entry passed in texts, because it is written last.
    texts["AXRole"] = std::move(role);
    return std::make_shared<Node>(Node{std::move(texts), std::move(children)});
}

std::shared_ptr<Node> stopButton() {
    return node("AXButton", {{"AXDescription", "Stop response"}});
}

// The accessibility tree of the applications a test runs: their windows by process id, the trust flag, and what
// was asked of it.
struct FakeTree final : AccessibilityTree {
    // Queries read this map live, so a test changes what the next check sees by replacing a
    // process's windows while a watch is running.
    std::map<pid_t, std::vector<std::shared_ptr<Node>>> windows;
    bool trusted = true;
    bool availableHere = true;
    int trustPrompts = 0;
    // Counts each list query, for windows as well as children; string lookups are not counted. The
    // limit test uses it to tell a tick that searched the tree from one that did not.
    int reads = 0;
    // Records the requests that switch an attribute on, with the process they went to, so a test
    // can see both which attribute was set and how often.
    std::vector<std::pair<pid_t, std::string>> manualSets;

    // Application handles are a different type from element handles, which are the Nodes
    // themselves. Both travel type-erased as AccessibilityElement, so the attribute asked for has
    // to tell which cast is valid.
    struct App {
        pid_t pid;
    };

    bool available() const override { return availableHere; }
    bool isTrusted() override { return trusted; }
    bool requestTrust(bool prompt) override {
        if (prompt) ++trustPrompts;
        return trusted;
    }
    // Makes a new handle on each call. It is never entered in nodes, so asking an application for
    // a string or for AXChildren gives nothing.
    AccessibilityElement application(pid_t pid) override { return std::make_shared<App>(App{pid}); }
    bool setBool(const AccessibilityElement& e, const std::string& attribute, bool value) override {
        // The cast holds for application handles alone; passing an element from the tree here
        // would read a Node as an App.
        if (value) manualSets.emplace_back(static_cast<const App*>(e.get())->pid, attribute);
        return true;
    }
    std::vector<AccessibilityElement> elements(const AccessibilityElement& e, const std::string& attribute) override {
        ++reads;
        std::vector<AccessibilityElement> out;
        if (attribute == "AXWindows") {  // asked of application handles only
            auto it = windows.find(static_cast<const App*>(e.get())->pid);
            // A process without an entry gives an empty list, which is also how the tests
            // represent a tree that cannot be read.
            if (it != windows.end())
                for (auto& w : it->second) out.push_back(register_(w));
            return out;
        }
        if (attribute == "AXChildren") {
            auto it = nodes.find(e.get());
            if (it != nodes.end())
                for (auto& c : it->second->children) out.push_back(register_(c));
        }
        return out;
    }
    std::optional<std::string> string(const AccessibilityElement& e, const std::string& attribute) override {
        auto it = nodes.find(e.get());
        if (it == nodes.end()) return std::nullopt;
        auto t = it->second->texts.find(attribute);
        if (t == it->second->texts.end()) return std::nullopt;
        return t->second;
    }

  private:
    // Maps a handle's address back to its node. Holding a shared_ptr keeps each node that was
    // handed out alive after its window has been replaced, so a later node cannot take the same
    // address and be mistaken for it.
    std::map<const void*, std::shared_ptr<Node>> nodes;
    AccessibilityElement register_(const std::shared_ptr<Node>& n) {
        // Has to happen before the handle leaves the tree: string() and the AXChildren query find
        // a node by address, and an unregistered one would look as if it had no role and no
        // children.
        nodes[n.get()] = n;
        return n;
    }
};

constexpr pid_t kClaudePid = 4242;

RunningApplication claudeApp() {
    return {std::string(ClaudeDesktopChatWatcher::bundleIdentifier), "Claude", kClaudePid};
}

// Everything a watcher needs, with each outside effect recorded in a member. Tests change the tree
// or the settings, call leaveClaude() or backToClaude(), advance the loop's virtual clock, then
// read the log, sounds, emotes and pill.
struct WatcherWorld {
    ShellFixture shell;
    AppState& state = shell.start();
    NotificationCenter center;
    FakeTree tree;
    std::vector<std::string> log, sounds;
    std::vector<BotEmote> emotes;
    std::set<pid_t> running{kClaudePid};
    std::function<void(const RunningApplication&)> activated, deactivated;
    // The pointer form of any_cast gives null for a payload of another type, so such a
    // notification is ignored instead of throwing. The observer writes to emotes, which is
    // declared earlier and so outlives this subscription.
    Subscription emoteWatch = center.addObserver(IslandNotification::triggerEmote, [this](const std::any& o) {
        if (auto* e = std::any_cast<BotEmote>(&o)) emotes.push_back(*e);
    });
    // Declared last so that it is destroyed first, while the tree, the centre and the callbacks it
    // was given pointers to still exist.
    std::unique_ptr<ClaudeDesktopChatWatcher> watcher;

    WatcherWorld() {
        ClaudeDesktopChatEnvironment env;
        env.defaults = shell.defaults.get();
        env.loop = &shell.loop;
        env.accessibility = &tree;
        env.state = &state;
        env.center = &center;
        // Keeps the watcher's two callbacks so a test can play the part of the desktop. Ending the
        // subscription empties both, and calling leaveClaude() after that would throw
        // std::bad_function_call.
        env.observeApplications = [this](auto a, auto d) {
            activated = std::move(a);
            deactivated = std::move(d);
            return Subscription([this] { activated = deactivated = nullptr; });
        };
        // Independent of the tree: a test can empty the set to make Claude quit while its window
        // and stop button are still there.
        env.applicationRunning = [this](pid_t pid) { return running.count(pid) != 0; };
        env.playSound = [this](const std::string& name) { sounds.push_back(name); };
        env.log = [this](const std::string& line) { log.push_back(line); };
        watcher = std::make_unique<ClaudeDesktopChatWatcher>(env);
        watcher->start();
        // Set after start(), so the tests also rely on the watcher reading the setting when Claude
        // is left and not just once at the start.
        shell.defaults->setBool("claudeDesktopChatWatch", true);
        // Starts with one step and no badge, so that a finished badge or a replaced step can only
        // come from the announcement.
        AgentTask pill;
        pill.id = PillId::claudeDesktop;
        pill.name = "Claude";
        pill.steps = {"Writing"};
        state.tasks.set({pill});
    }
    // Claude's window with a message and, while it writes, the stop button deep in a group.
    void writing(bool on) {
        // Builds a new window each time: window, group, group, then the row. The message is there
        // in both states, so the button is the one difference between writing and finished.
        std::vector<std::shared_ptr<Node>> row{node("AXStaticText", {{"AXTitle", "Here is the plan"}})};
        if (on) row.push_back(stopButton());
        tree.windows[kClaudePid] = {node("AXWindow", {}, {node("AXGroup", {}, {node("AXGroup", {}, row)})})};
    }
    // Runs the watcher's callback directly, so a test can check watching() right after it without
    // advancing the clock.
    void leaveClaude() { deactivated(claudeApp()); }
    void backToClaude() { activated(claudeApp()); }
    // Needs at least one task, since front() on an empty list is undefined; a test that clears the
    // tasks must not call it.
    const AgentTask& pill() const { return state.tasks.get().front(); }
};

// A watch that ends silently leaves the log at this one line; the second line of kFinished comes
// with the announcement.
const std::vector<std::string> kWatching{"[ClaudeDesktop] reply in progress, watching"};
const std::vector<std::string> kFinished{"[ClaudeDesktop] reply in progress, watching", "[ClaudeDesktop] reply finished"};

}  // namespace

TEST(ClaudeDesktopChat, StopLabels) {
    EXPECT_EQ(ClaudeDesktopChat::stopLabels().size(), 21u);
    struct Case {
        // One matching text among them is enough, as in the case where a send label comes before
        // "stop generating". Surrounding white space and letter case are ignored, accented
        // capitals included, but the whole label has to match: "Stop" alone is refused. Missing
        // and blank texts never match.
        std::vector<std::optional<std::string>> texts;
        bool stop;
    } cases[] = {
        {{std::nullopt, " Stop Response\n", std::nullopt}, true},
        {{std::nullopt, std::nullopt, "Stop responding"}, true},
        {{"Stop"}, false},
        {{"응답 중지"}, true},
        {{"ARRÊTER LA RÉPONSE"}, true},
        {{"Antwort anhalten"}, true},
        {{"", "   ", std::nullopt}, false},
        {{"Send message", "stop generating"}, true},
        {{"Respond"}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(ClaudeDesktopChat::isStopLabel(c.texts), c.stop) << testing::PrintToString(c.texts);
}

TEST(ClaudeDesktopChatWatcher, NoWatchStartsUnlessClaudeIsWritingWithTheSettingOnAndTrust) {
    // Each case breaks a single condition and leaves the others met, so a failure points at the
    // check that is missing.
    struct Case {
        const char* what;
        bool setting, trusted, writing;
        std::string bundle;
    } cases[] = {
        {"setting off", false, true, true, ClaudeDesktopChatWatcher::bundleIdentifier},
        {"no trust", true, false, true, ClaudeDesktopChatWatcher::bundleIdentifier},
        {"nothing being written", true, true, false, ClaudeDesktopChatWatcher::bundleIdentifier},
        {"another application", true, true, true, "com.anthropic.claude"},
    };
    for (const Case& c : cases) {
        WatcherWorld w;
        w.shell.defaults->setBool("claudeDesktopChatWatch", c.setting);
        w.tree.trusted = c.trusted;
        w.writing(c.writing);
        // The process id stays Claude's even for the other application, so the bundle identifier
        // alone has to rule it out.
        w.deactivated(RunningApplication{c.bundle, "Claude", kClaudePid});
        EXPECT_FALSE(w.watcher->watching()) << c.what;
        EXPECT_TRUE(w.log.empty()) << c.what;
        // Long enough for several one-second ticks, in case a watch had started without showing in
        // watching() or the log.
        w.shell.loop.advance(5);
        EXPECT_TRUE(w.emotes.empty()) << c.what;
    }
    WatcherWorld absent;
    absent.shell.defaults->remove("claudeDesktopChatWatch");
    absent.writing(true);
    absent.leaveClaude();
    EXPECT_FALSE(absent.watcher->watching()) << "an absent setting is off";
}

TEST(ClaudeDesktopChatWatcher, AReplyThatFinishesIsAnnouncedOnceOnTheNextTick) {
    WatcherWorld w;
    w.writing(true);
    w.leaveClaude();
    ASSERT_TRUE(w.watcher->watching());
    EXPECT_EQ(w.log, kWatching);
    // The attribute is set once as the watch starts, on the application and not on a window.
    EXPECT_EQ(w.tree.manualSets, (std::vector<std::pair<pid_t, std::string>>{{kClaudePid, "AXManualAccessibility"}}));
    w.leaveClaude();  // a second departure while watching is ignored
    EXPECT_EQ(w.log, kWatching);

    w.shell.loop.advance(4.5);
    // Ticks come one second apart, counted from the departure: after 4.5 s those at 1, 2, 3 and 4
    // s have run.
    EXPECT_EQ(w.watcher->polls(), 4);
    EXPECT_TRUE(w.emotes.empty());
    w.shell.loop.advance(0.5);  // the reply ends 5 s after the user left, between two ticks
    // The clock stands at 5 s and the tick due then has already seen the button. The tick at 6 s
    // is the first to find it gone, and it both ends the watch and announces.
    w.writing(false);
    w.shell.loop.advance(1);
    EXPECT_FALSE(w.watcher->watching());
    EXPECT_EQ(w.log, kFinished);
    EXPECT_EQ(w.emotes, std::vector<BotEmote>{BotEmote::happy});
    EXPECT_EQ(w.sounds, std::vector<std::string>{"finish"});
    EXPECT_EQ(w.pill().pillBadge, PillBadge::finished);
    // The announcement replaces the pill's steps, so the earlier "Writing" does not remain beside
    // the new line.
    EXPECT_EQ(w.pill().steps, std::vector<std::string>{L("claude-desktop.reply-ready")});
    EXPECT_EQ(w.tree.manualSets.size(), 1u) << "ticks do not set the attribute again";

    w.shell.loop.advance(10);
    EXPECT_EQ(w.emotes.size(), 1u) << "announced once";
}

// Each case ends a running watch in its own way. The reply then finishes and three more seconds
// pass, which is when a watch that was still alive would announce it.
TEST(ClaudeDesktopChatWatcher, WatchesThatEndWithoutAnAnnouncement) {
    struct Case {
        const char* what;
        std::function<void(WatcherWorld&)> act;
    } cases[] = {
        {"back to Claude", [](WatcherWorld& w) { w.backToClaude(); }},
        {"the toggle turned off", [](WatcherWorld& w) { w.watcher->setEnabled(false); }},
        {"the setting turned off elsewhere, seen at the next tick",
         [](WatcherWorld& w) {
             // Written straight to the defaults, bypassing setEnabled(), so the watcher learns of
             // it from its own check on the next tick.
             w.shell.defaults->setBool("claudeDesktopChatWatch", false);
             w.shell.loop.advance(1);
         }},
        {"Claude quit",
         [](WatcherWorld& w) {
             // The stop button stays in the tree, so it is the process check that ends the watch.
             // If a vanished process counted as a finished reply, quitting would be announced.
             w.running.clear();
             w.shell.loop.advance(1);
         }},
    };
    for (const Case& c : cases) {
        WatcherWorld w;
        w.writing(true);
        w.leaveClaude();
        w.shell.loop.advance(2);
        ASSERT_TRUE(w.watcher->watching()) << c.what;
        c.act(w);
        EXPECT_FALSE(w.watcher->watching()) << c.what;
        w.writing(false);
        w.shell.loop.advance(3);
        EXPECT_TRUE(w.emotes.empty()) << c.what;
        EXPECT_EQ(w.log, kWatching) << c.what;
        EXPECT_EQ(w.pill().pillBadge, std::nullopt) << c.what;
    }

    // Leaving again while it still writes starts a new watch from 0.
    WatcherWorld w;
    w.writing(true);
    w.leaveClaude();
    w.shell.loop.advance(3);
    w.backToClaude();
    w.leaveClaude();
    ASSERT_TRUE(w.watcher->watching());
    // The first watch had counted 3 polls; the new one does not inherit them, so it gets the full
    // time limit again. The log holds one watching line for each of the two.
    EXPECT_EQ(w.watcher->polls(), 0);
    EXPECT_EQ(w.log.size(), 2u);
}

TEST(ClaudeDesktopChatWatcher, AWatchChecksAtMost1799Times) {
    WatcherWorld w;
    w.writing(true);
    w.leaveClaude();
    // Taken after the departure, because the check that starts the watch reads the tree as well
    // and would distort the count per tick.
    const int readsAtStart = w.tree.reads;
    w.shell.loop.advance(1799);
    EXPECT_TRUE(w.watcher->watching());
    EXPECT_EQ(w.watcher->polls(), 1799);
    // Shows that the checks do reach the counter. If they made no counted reads, the later
    // comparison with before would pass without proving anything.
    const int readsPerCheck = (w.tree.reads - readsAtStart) / 1799;
    const int before = w.tree.reads;
    w.shell.loop.advance(1);  // the 1,800th tick ends it without a check
    EXPECT_FALSE(w.watcher->watching());
    EXPECT_EQ(w.tree.reads, before);
    EXPECT_GT(readsPerCheck, 0);
    // A reply that finishes after the limit goes unannounced, since no tick is left to notice it.
    w.writing(false);
    w.shell.loop.advance(5);
    EXPECT_TRUE(w.emotes.empty());
}

TEST(ClaudeDesktopChatWatcher, TheAnnouncementWithoutSoundOrPill) {
    WatcherWorld w;
    w.state.soundEnabled = false;
    // With no pill to mark, the announcement must neither fail nor add one: the emote and the log
    // line still come, and the task list stays empty.
    w.state.tasks.set({});
    w.writing(true);
    w.leaveClaude();
    w.writing(false);
    w.shell.loop.advance(1);
    EXPECT_EQ(w.log, kFinished);
    EXPECT_EQ(w.emotes, std::vector<BotEmote>{BotEmote::happy});
    EXPECT_TRUE(w.sounds.empty());
    EXPECT_TRUE(w.state.tasks.get().empty());
}

TEST(ClaudeDesktopChatWatcher, TheStopButtonSearch) {
    WatcherWorld w;
    // isWriting() can be asked directly, without a departure or a watch, so each tree below gets a
    // single search.
    auto app = [&] { return w.tree.application(kClaudePid); };
    // The label must be on a button; a button's children are searched too.
    w.tree.windows[kClaudePid] = {node("AXWindow", {}, {node("AXGroup", {{"AXDescription", "응답 중지"}})})};
    EXPECT_FALSE(w.watcher->isWriting(app()));
    w.tree.windows[kClaudePid] = {
        node("AXWindow", {}, {node("AXButton", {{"AXTitle", "Send"}}, {node("AXButton", {{"AXHelp", "Stop responding"}})})})};
    EXPECT_TRUE(w.watcher->isWriting(app()));
    w.tree.windows[kClaudePid] = {node("AXWindow", {}, {node("AXButton", {{"AXTitle", "Stop"}})})};
    EXPECT_FALSE(w.watcher->isWriting(app()));
    w.tree.windows.clear();
    EXPECT_FALSE(w.watcher->isWriting(app())) << "a tree that cannot be read";

    // Breadth first within 6,000 elements: a window of 5,998 plain children, then the button as element 6,000
    // (found) or 6,001 (not found).
    auto wide = [](int plain) {
        // The window itself counts as element 1. With 5,998 plain children these are elements 2 to
        // 5,999 and the button is the 6,000th; one more child pushes it past the limit.
        std::vector<std::shared_ptr<Node>> kids;
        for (int i = 0; i < plain; ++i) kids.push_back(node("AXStaticText"));
        kids.push_back(stopButton());
        return node("AXWindow", {}, std::move(kids));
    };
    w.tree.windows[kClaudePid] = {wide(5998)};
    EXPECT_TRUE(w.watcher->isWriting(app()));
    w.tree.windows[kClaudePid] = {wide(5999)};
    EXPECT_FALSE(w.watcher->isWriting(app()));
}

TEST(ClaudeDesktopChatSettingsSection, TheSwitchAsksForTrustAndTheBoxSaysWhatIsMissing) {
    WatcherWorld w;
    // The world starts with the setting on; it has to be off here so that the first click turns it
    // on.
    w.shell.defaults->setBool("claudeDesktopChatWatch", false);
    w.tree.trusted = false;
    HostedView box(w.shell.loop, [&w] { return ui::View(ClaudeDesktopChatSettingsSection{w.watcher.get()}).frame(460, 170); },
                   {460, 170});
    // Trust is already missing, but the hint stays hidden as long as the setting is off.
    EXPECT_FALSE(box.has("claude-desktop.needs-accessibility"));
    EXPECT_EQ(w.tree.trustPrompts, 0) << "showing the box asks nothing";
    box.png("claude-desktop-settings-off.png");

    EXPECT_TRUE(box.click("claude-desktop.toggle"));
    EXPECT_TRUE(w.shell.defaults->boolValue("claudeDesktopChatWatch"));
    // Switching on is what asks the system for permission, once. The request is refused here, so
    // the hint appears, while the setting is saved as on all the same.
    EXPECT_EQ(w.tree.trustPrompts, 1);
    EXPECT_TRUE(box.has("claude-desktop.needs-accessibility"));
    box.png("claude-desktop-settings-needs-trust.png");

    // Trust granted meanwhile: the hint stays until the box comes into view again.
    w.tree.trusted = true;
    // A redraw alone does not ask for the trust state again; a newly hosted box does, which is why
    // a second HostedView is needed below.
    box.refresh();
    EXPECT_TRUE(box.has("claude-desktop.needs-accessibility"));
    HostedView again(w.shell.loop,
                     [&w] { return ui::View(ClaudeDesktopChatSettingsSection{w.watcher.get()}).frame(460, 170); },
                     {460, 170});
    EXPECT_FALSE(again.has("claude-desktop.needs-accessibility"));

    // Off again: a running watch stops.
    w.writing(true);
    w.leaveClaude();
    ASSERT_TRUE(w.watcher->watching());
    EXPECT_TRUE(again.click("claude-desktop.toggle"));
    // No tick is needed: the click ends the watch at once, unlike a change made directly in the
    // defaults.
    EXPECT_FALSE(w.watcher->watching());
    EXPECT_FALSE(w.shell.defaults->boolValue("claudeDesktopChatWatch"));
}

TEST(ClaudeDesktopChatSettingsSection, OnLinuxTheBoxSaysTheAppCannotBeWatched) {
    WatcherWorld w;
    w.tree.availableHere = false;
    // Trust is missing too, so the permission hint would show if the box did not put
    // unavailability first.
    w.tree.trusted = false;
    HostedView box(w.shell.loop, [&w] { return ui::View(ClaudeDesktopChatSettingsSection{w.watcher.get()}).frame(460, 170); },
                   {460, 170});
    EXPECT_TRUE(box.has("claude-desktop.unavailable"));
    EXPECT_EQ(box.text("claude-desktop.unavailable"), L("claude-desktop.chat.unavailable"));
    EXPECT_FALSE(box.has("claude-desktop.needs-accessibility"));
    box.png("claude-desktop-settings-unavailable.png");
    EXPECT_TRUE(box.click("claude-desktop.toggle"));
    EXPECT_EQ(w.tree.trustPrompts, 0) << "no permission to ask for";
    EXPECT_FALSE(box.has("claude-desktop.needs-accessibility"));

    // The desktop's own layer on Linux is that unavailable one.
    EXPECT_FALSE(AccessibilityTree::system().available());
    EXPECT_FALSE(AccessibilityTree::system().isTrusted());
    EXPECT_EQ(AccessibilityTree::system().application(1), nullptr);
}
