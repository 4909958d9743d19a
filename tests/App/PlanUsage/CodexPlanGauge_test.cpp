/*
 * Checks the Codex gauge from launching the program to the label on its pill. For the exchange
 * tests a shell script plays the app server: it notes its process id, arguments, PATH and requests
 * in a temporary folder, sends a prepared reply, and the test compares both the returned usage and
 * those notes. The other tests hand text, JSON, folders or version numbers straight to the line
 * reader, the parser, the install search and the comparison. Scripts that would sleep on must be
 * ended by the gauge, so their recorded process id is polled after the call.
 */
#include "App/PlanUsage/CodexPlanGauge.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "support/TempHome.h"

using namespace lf;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr double kNow = 1'767'225'600;  // 2026-01-01

void makeFile(const fs::path& p, mode_t mode, const std::string& text = "#!/bin/sh\n") {
    fs::create_directories(p.parent_path());
    // The write returns an error on failure, so a false value means success. A failed ASSERT
    // leaves this helper only, not the calling test. The chmod afterwards sets the exact mode,
    // whatever the umask took away at creation.
    ASSERT_FALSE(writeFileAtomically(p, text, {.newFileMode = mode}));
    ::chmod(p.c_str(), mode);
}

// A file that cannot be opened reads as empty text, without an error.
std::string readText(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Whether a process of that id is still there (a reaped child is gone).
bool alive(pid_t pid) {
    return ::kill(pid, 0) == 0;
}

// Polls every 20 ms, since the child may end a little after the read has returned. A child that
// has exited but is not yet reaped still answers signal 0, so true means ended and reaped.
bool goneWithin(pid_t pid, double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (alive(pid)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The answer is a single line, because a newline would cut it in two. The durations are in
// minutes: 300 is five hours and 10080 is seven days.
const char* kAnswer =
    R"({"id":2,"result":{"rateLimits":{"planType":"plus","primary":{"usedPercent":42,"resetsAt":1767229200,"windowDurationMins":300},"secondary":{"usedPercent":12.5,"resetsAt":1767600000,"windowDurationMins":10080}}}})";

// A stand-in for the Codex program: records what it was given in its folder, then runs `body`.
struct FakeCodex {
    // Must stay declared before the program path, which is built from it during member
    // initialisation.
    test::TempDir dir;
    fs::path program = dir.path() / "bin" / "codex";

    // The script writes its own process id first. A body that ends in "exec sleep" keeps that id,
    // so checking the id later checks the process that is really sleeping.
    explicit FakeCodex(const std::string& body) {
        makeFile(program, 0755,
                 "#!/bin/sh\n"
                 "d='" + dir.path().string() + "'\n"
                 "echo $$ > \"$d/pid\"\n"
                 "printf '%s\\n' \"$@\" > \"$d/args\"\n"
                 "printf '%s' \"$PATH\" > \"$d/path\"\n" +
                     body);
    }
    // Needs a script that has already started: without the pid file the text is empty and
    // std::stol throws.
    pid_t pid() const { return pid_t(std::stol(readText(dir.path() / "pid"))); }
    std::optional<CodexPlanUsage> read(double limit = 10) { return CodexPlanGauge::readRateLimits(program, limit); }
};

// Reads the three request lines, then answers.
std::string afterRequests(const std::string& answer) {
    // An empty IFS and -r keep blanks and backslashes as they were sent, so the copy can be
    // compared byte for byte.
    return "IFS= read -r a; IFS= read -r b; IFS= read -r c\n"
           "printf '%s\\n%s\\n%s\\n' \"$a\" \"$b\" \"$c\" > \"$d/requests\"\n" +
           answer;
}

}  // namespace

TEST(CodexPlanGauge, TheExchangeFindsTheRateLimitAnswerAcrossSplitReads) {
    ManualMainLoop loop;
    // The answer to request 1, a notification, a line that is no JSON and the start of the answer come in one
    // write; the rest of the answer comes later, split in two.
    std::string answer = kAnswer;
    // The first write ends with characters 0 to 39 of the answer and no newline, 40 to 99 follow
    // after 0.2 seconds, and the rest with its newline after another 0.2. The script then sleeps
    // for 30 seconds, so it can pass the last check of this test only if the gauge ends it.
    FakeCodex codex(afterRequests(
        "printf '%s\\n%s\\n%s\\n%s' '{\"id\":1,\"result\":{}}' '{\"method\":\"account/updated\"}' 'not json' '" +
        answer.substr(0, 40) +
        "'\n"
        "sleep 0.2\n"
        "printf '%s' '" +
        answer.substr(40, 60) +
        "'\n"
        "sleep 0.2\n"
        "printf '%s\\n' '" +
        answer.substr(100) +
        "'\n"
        "exec sleep 30\n"));
    auto usage = codex.read();
    ASSERT_TRUE(usage);
    EXPECT_EQ(usage->fiveHour, (PlanWindow{42, 1767229200}));
    EXPECT_EQ(usage->sevenDay, (PlanWindow{12.5, 1767600000}));
    EXPECT_EQ(usage->planType, "plus");

    // Byte for byte the three requests, the one argument, and the child's PATH.
    EXPECT_EQ(readText(codex.dir.path() / "requests"), std::string(CodexPlanGauge::requestLines));
    EXPECT_EQ(readText(codex.dir.path() / "args"), "app-server\n");
    const char* inherited = std::getenv("PATH");
    // The program's own folder comes first, then four fixed folders, then the inherited PATH.
    // Without an inherited PATH the text ends in a colon.
    EXPECT_EQ(readText(codex.dir.path() / "path"),
              (codex.dir.path() / "bin").string() + ":/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:" +
                  (inherited ? inherited : ""));
    // The app server is ended once it answered.
    EXPECT_TRUE(goneWithin(codex.pid(), 5));
}

TEST(CodexPlanGauge, ExchangesThatGiveNoUsage) {
    ManualMainLoop loop;
    // The first three replies end the exchange even though the script would sleep for another 30
    // seconds. In the fourth the answer is complete JSON, but with no newline after it the end of
    // the output leaves it unread. In the last the id is the text "2", which does not match the
    // number.
    struct Case {
        const char* what;
        std::string body;
    } cases[] = {
        {"an error reply", afterRequests(R"(echo '{"id":2,"error":{"code":-32600,"message":"not logged in"}}')"
                                         "\nexec sleep 30\n")},
        {"a result that is no object", afterRequests("echo '{\"id\":2,\"result\":\"ok\"}'\nexec sleep 30\n")},
        {"a result without a readable window",
         afterRequests(R"(echo '{"id":2,"result":{"rateLimits":{"primary":{"usedPercent":"4"}}}}')"
                       "\nexec sleep 30\n")},
        {"the answer without a final newline, then the end",
         afterRequests(std::string("printf '%s' '") + kAnswer + "'\n")},
        {"the output ends at once", "exit 3\n"},
        {"an answer to another id only", afterRequests("echo '{\"id\":\"2\",\"result\":{}}'\n")},
    };
    for (const Case& c : cases) {
        // Each case gets its own folder, so the process id read below belongs to this run.
        FakeCodex codex(c.body);
        auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(codex.read()) << c.what;
        // The bound is half the default limit of 10 seconds, so passing it shows that the reply or
        // the end of the output stopped the exchange and not the timer.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.what;
        // This covers the scripts that exit by themselves too: they must be reaped, or they would
        // still count as alive.
        EXPECT_TRUE(goneWithin(codex.pid(), 5)) << c.what;
    }
    EXPECT_FALSE(CodexPlanGauge::readRateLimits("/nonexistent/codex")) << "a launch that fails";
}

TEST(CodexPlanGauge, AnAppServerThatHangsIsTerminatedAtTheTimeLimit) {
    ManualMainLoop loop;
    // It reads its requests and says nothing more, never exiting by itself.
    FakeCodex codex(afterRequests("echo '{\"id\":1,\"result\":{}}'\nexec sleep 60\n"));
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(codex.read(0.5));
    auto took = std::chrono::steady_clock::now() - started;
    // The lower bound shows that the answer to request 1 did not end the exchange early. It leaves
    // 50 ms for timers that fire slightly before the limit of 0.5 seconds.
    EXPECT_GE(took, std::chrono::milliseconds(450));
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_TRUE(goneWithin(codex.pid(), 5));
}

TEST(CodexPlanGauge, AnswerLinesAreCutOnlyAtNewlines) {
    // The reader keeps unfinished text between calls. After the second feed the JSON is complete,
    // yet it gives nothing until the third feed brings the newline.
    CodexAnswerReader reader;
    EXPECT_FALSE(reader.feed("{\"id\":2,\"res", kNow));
    EXPECT_FALSE(reader.feed("ult\":{\"rateLimits\":{\"primary\":{\"usedPercent\":5,\"resetsAt\":9}}}}", kNow));
    // This chunk also holds a second answer to id 2 with an empty result. The first one must win,
    // otherwise the usage below would be missing.
    auto answer = reader.feed("\n{\"id\":2,\"result\":{}}\n", kNow);
    ASSERT_TRUE(answer);
    ASSERT_TRUE(answer->usage);
    // The window names no duration, so it is filed as the long one.
    EXPECT_EQ(answer->usage->sevenDay, (PlanWindow{5, 9}));
    EXPECT_EQ(answer->usage->updatedAt, kNow);
    EXPECT_FALSE(reader.feed("{\"id\":2,\"result\":{}}\n", kNow)) << "only the first answer counts";

    // "Answers" means that the line was recognised as the reply to request 2, not that it held
    // usage: an error reply counts as well. A carriage return is white space in JSON, so a line
    // ending in one still parses.
    struct Case {
        const char* what;
        const char* line;
        bool answers;
    } cases[] = {
        {"id 1", R"({"id":1,"result":{}})", false},
        {"id as text", R"({"id":"2","result":{}})", false},
        {"no id", R"({"result":{}})", false},
        {"an array", R"([2])", false},
        {"not JSON", R"({"id":2,)", false},
        {"id 2.0 is the integer 2", R"({"id":2.0,"error":{}})", true},
        {"id 2.5", R"({"id":2.5,"result":{}})", false},
        {"error reply", R"({"id":2,"error":{"message":"no"}})", true},
        {"carriage return before the newline", "{\"id\":2,\"result\":{}}\r", true},
    };
    for (const Case& c : cases) {
        // A reader that has answered once gives nothing more, so each line needs a new one.
        CodexAnswerReader r;
        EXPECT_EQ(r.feed(std::string(c.line) + "\n", kNow).has_value(), c.answers) << c.what;
    }
}

TEST(CodexPlanGauge, ParseTable) {
    // The values are taken as JSON so that the cases can pass wrong types. A null duration leaves
    // its key out.
    auto window = [](json used, json resets, json minutes = nullptr) {
        json w = {{"usedPercent", used}, {"resetsAt", resets}};
        if (!minutes.is_null()) w["windowDurationMins"] = minutes;
        return w;
    };
    // Null windows are left out too, so limits(nullptr) gives an empty "rateLimits" object.
    auto limits = [](json primary, json secondary = nullptr) {
        json l = json::object();
        if (!primary.is_null()) l["primary"] = primary;
        if (!secondary.is_null()) l["secondary"] = secondary;
        return json{{"rateLimits", l}};
    };
    using W = std::optional<PlanWindow>;
    // An integer duration of up to 1440 minutes files a window as the five-hour one. A longer,
    // missing, fractional or textual duration files it as the seven-day one. The position does not
    // decide, and when both windows fall in the same place the secondary overwrites the primary:
    // with 60 and 300 minutes the 20 replaces the 10. Percentages outside 0 to 100 are clamped
    // here, while a percentage or reset given as text drops the window, and with no window left
    // there is no usage.
    struct Case {
        const char* what;
        json result;
        bool usage;
        W five, seven;
    } cases[] = {
        {"-5 becomes 0", limits(window(-5, 100, 300)), true, PlanWindow{0, 100}, {}},
        {"130 becomes 100", limits(window(130, 100, 300)), true, PlanWindow{100, 100}, {}},
        {"99.5 stays", limits(window(99.5, 100, 300)), true, PlanWindow{99.5, 100}, {}},
        {"300 and 10080", limits(window(10, 1, 300), window(20, 2, 10080)), true, PlanWindow{10, 1},
         PlanWindow{20, 2}},
        {"no duration is long; a later long one replaces it", limits(window(10, 1), window(20, 2, 10080)), true, {},
         PlanWindow{20, 2}},
        {"both short: the secondary wins", limits(window(10, 1, 60), window(20, 2, 300)), true, PlanWindow{20, 2},
         {}},
        {"1440 is short", limits(window(10, 1, 1440)), true, PlanWindow{10, 1}, {}},
        {"1441 is long", limits(window(10, 1, 1441)), true, {}, PlanWindow{10, 1}},
        {"1440.0 is the integer 1440", limits(window(10, 1, 1440.0)), true, PlanWindow{10, 1}, {}},
        {"300.5 is no integer", limits(window(10, 1, 300.5)), true, {}, PlanWindow{10, 1}},
        {"duration as text", limits(window(10, 1, "300")), true, {}, PlanWindow{10, 1}},
        {"percentage as text", limits(window("10", 1, 300)), false, {}, {}},
        {"reset as text", limits(window(10, "2026-01-01T00:00:00Z", 300)), false, {}, {}},
        {"no windows", limits(nullptr), false, {}, {}},
        {"rateLimits not an object", json{{"rateLimits", json::array()}}, false, {}, {}},
        {"no rateLimits", json::object(), false, {}, {}},
    };
    for (const Case& c : cases) {
        auto u = CodexPlanGauge::parse(c.result, kNow);
        // Stops the whole test on a mismatch, so the checks below never read a usage that is not
        // there.
        ASSERT_EQ(u.has_value(), c.usage) << c.what;
        if (!u) continue;
        EXPECT_EQ(u->fiveHour, c.five) << c.what;
        EXPECT_EQ(u->sevenDay, c.seven) << c.what;
        EXPECT_EQ(u->updatedAt, kNow) << c.what;
        EXPECT_FALSE(u->planType) << c.what;
    }
}

TEST(CodexPlanGauge, PlanTypeAndResetCredits) {
    // Three credits are available, yet the count reported is the 2 from "availableCount". The
    // expiry is the earliest among available credits that have one: 1,690,000,000 beats
    // 1,700,000,000, and the used credit's 1,600,000,000 is passed over. Both candidates lie
    // before kNow, so a date in the past is not filtered out. The entry that is no object is
    // skipped without spoiling the rest.
    json result = {
        {"rateLimits",
         {{"planType", "pro"}, {"primary", {{"usedPercent", 1}, {"resetsAt", 5}, {"windowDurationMins", 300}}}}},
        {"rateLimitResetCredits",
         {{"availableCount", 2},
          {"credits",
           {{{"status", "available"}, {"expiresAt", 1'700'000'000}},
            {{"status", "available"}, {"expiresAt", 1'690'000'000}},
            {{"status", "available"}},
            {{"status", "used"}, {"expiresAt", 1'600'000'000}},
            "not an object"}}}}};
    auto u = CodexPlanGauge::parse(result, kNow);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->planType, "pro");
    EXPECT_EQ(u->resetCredits, 2);
    EXPECT_EQ(u->resetCreditExpiresAt, 1'690'000'000);

    // Credits inside "rateLimits" are not seen; a count of 2.0 is 2; credits of another type count as none.
    json inside = result;
    inside["rateLimits"]["rateLimitResetCredits"] = inside["rateLimitResetCredits"];
    inside.erase("rateLimitResetCredits");
    inside["rateLimits"]["planType"] = 7;
    u = CodexPlanGauge::parse(inside, kNow);
    // Misplaced credits and a numeric plan type cost just those fields; the window still makes
    // this a usage.
    ASSERT_TRUE(u);
    EXPECT_FALSE(u->resetCredits);
    EXPECT_FALSE(u->resetCreditExpiresAt);
    EXPECT_FALSE(u->planType) << "a plan type that is no text";

    // The count and the list are read independently: a list that is text loses the expiry date but
    // not the count.
    result["rateLimitResetCredits"] = {{"availableCount", 2.0}, {"credits", "none"}};
    u = CodexPlanGauge::parse(result, kNow);
    EXPECT_EQ(u->resetCredits, 2);
    EXPECT_FALSE(u->resetCreditExpiresAt);

    // Credits alone are no usage.
    EXPECT_FALSE(CodexPlanGauge::parse({{"rateLimits", json::object()}, {"rateLimitResetCredits", {{"availableCount", 1}}}},
                                       kNow));
}

TEST(CodexPlanGauge, ColourAndPillLabel) {
    EXPECT_EQ(CodexPlanGauge::color(std::nullopt, kNow), "#6B7079");
    EXPECT_EQ(CodexPlanGauge::pillLabel(std::nullopt, kNow), "Codex \u2014");
    auto usage = [](double five, double seven, double resets = kNow + 60) {
        return CodexPlanUsage{PlanWindow{five, resets}, PlanWindow{seven, resets}, {}, {}, {}, kNow};
    };
    // The colour follows the exact percentage and the label the rounded one, so 49.9 reads "50%"
    // but still has the colour below 50. Halves round up: 42.5 reads "43%".
    struct Case {
        double pct;
        const char* color;
        const char* label;
    } cases[] = {
        {49.9, "#22C55E", "Codex 50%"}, {50, "#F59E0B", "Codex 50%"},  {79.9, "#F59E0B", "Codex 80%"},
        {80, "#F4505E", "Codex 80%"},   {42.5, "#22C55E", "Codex 43%"}, {0, "#22C55E", "Codex 0%"},
    };
    for (const Case& c : cases) {
        // The tested value sits in the five-hour window for the colour and in the seven-day one
        // for the label, so the larger window has to win from either side. For 0 the colour is
        // judged on the other window's 1, which lies in the same band.
        EXPECT_EQ(CodexPlanGauge::color(usage(c.pct, 1), kNow), c.color) << c.pct;
        EXPECT_EQ(CodexPlanGauge::pillLabel(usage(0, c.pct), kNow), c.label) << c.pct;
    }
    // Both windows past their reset: 0, green.
    EXPECT_EQ(CodexPlanGauge::color(usage(90, 95, kNow - 1), kNow), "#22C55E");
    // A reset equal to now already counts as past.
    EXPECT_EQ(CodexPlanGauge::pillLabel(usage(90, 95, kNow), kNow), "Codex 0%");
}

TEST(CodexPlanGauge, InstallPlacesAreSearchedInOrder) {
    test::TempDir home;
    const fs::path h = home.path();
    const std::string hs = h.string();
    // In plain text order "9.0.0" would sort above both others; the expected list has the versions
    // by number, newest first.
    makeFile(h / ".nvm/versions/node/20.11.0/bin/codex", 0755);
    makeFile(h / ".nvm/versions/node/22.1.0/bin/codex", 0755);
    makeFile(h / ".nvm/versions/node/9.0.0/bin/codex", 0755);
    fs::create_directories(h / "path-a");
    // The fixed places are listed whether or not a file exists there. The PATH's folders come
    // last, and its empty and relative entries are dropped.
    std::vector<fs::path> want{
        hs + "/.local/bin/codex",
        "/opt/homebrew/bin/codex",
        "/usr/local/bin/codex",
        hs + "/.npm-global/bin/codex",
        hs + "/.volta/bin/codex",
        hs + "/.bun/bin/codex",
        hs + "/Library/pnpm/codex",
        hs + "/.nvm/versions/node/22.1.0/bin/codex",
        hs + "/.nvm/versions/node/20.11.0/bin/codex",
        hs + "/.nvm/versions/node/9.0.0/bin/codex",
        hs + "/path-a/codex",
        "/usr/bin/codex",
    };
    EXPECT_EQ(CodexPlanGauge::candidates(h, hs + "/path-a::relative/bin:/usr/bin"), want);

    // Both places rank above the .nvm and .npm-global ones used below, so a real installation
    // would be found first and break the checks. The list itself has been compared by now.
    for (const char* system : {"/opt/homebrew/bin/codex", "/usr/local/bin/codex"})
        if (fs::exists(system)) GTEST_SKIP() << system << " is installed on this machine";
    const std::string path = hs + "/path-a";
    EXPECT_EQ(CodexPlanGauge::codexExecutable(h, path), hs + "/.nvm/versions/node/22.1.0/bin/codex");
    makeFile(h / ".bun/bin/codex", 0644);  // not executable: skipped
    EXPECT_EQ(CodexPlanGauge::codexExecutable(h, path), hs + "/.nvm/versions/node/22.1.0/bin/codex");
    // This place ranks above .nvm, so it takes over as soon as it holds an executable file.
    makeFile(h / ".npm-global/bin/codex", 0755);
    EXPECT_EQ(CodexPlanGauge::codexExecutable(h, path), hs + "/.npm-global/bin/codex");
    // This is the first place in the list, and folders normally carry execute permission, so
    // testing that permission alone would pick it.
    fs::create_directories(h / ".local/bin/codex");  // a folder is no program
    EXPECT_EQ(CodexPlanGauge::codexExecutable(h, path), hs + "/.npm-global/bin/codex");

    // With no install place, the PATH's folders, in their order.
    test::TempDir bare;
    makeFile(h / "path-a/codex", 0755);
    // The relative entry is passed over, not resolved against the working directory, and the
    // search goes on to the next folder.
    EXPECT_EQ(CodexPlanGauge::codexExecutable(bare.path(), "relative:" + path), hs + "/path-a/codex");
    EXPECT_EQ(CodexPlanGauge::codexExecutable(bare.path(), "relative"), std::nullopt);
}

TEST(CodexPlanGauge, NumericTextComparison) {
    // Runs of digits compare as numbers: 9 is below 20, and 02 equals 2. The first difference
    // decides, so 10 beats 9 before the letter in "9a" matters. When one text is the beginning of
    // the other, the shorter is smaller, which puts "1.2" before "1.2.0".
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"22.1.0", "20.11.0", 1}, {"9.0.0", "20.11.0", -1}, {"v22.1.0", "v9.9.9", 1}, {"1.02", "1.2", 0},
        {"1.2", "1.2.0", -1},     {"abc", "abd", -1},       {"", "", 0},              {"10", "9a", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CodexPlanGauge::compareNumeric(c.a, c.b), c.sign) << c.a << " vs " << c.b;
        // Swapping the sides must flip the sign; a sort that relied on this comparison would
        // otherwise have no consistent order.
        EXPECT_EQ(CodexPlanGauge::compareNumeric(c.b, c.a), -c.sign) << c.b << " vs " << c.a;
    }
}
