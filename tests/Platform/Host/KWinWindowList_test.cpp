// The KDE window list against KWin's scripting interface on a private session bus (support/fake_kwin.py, which runs
// the scripts it is given in node against a KWin 5 or KWin 6 workspace): the windows it lists, the one it activates,
// the scripts it leaves behind, and reports that do not come from KWin.
#include "Platform/Host/KWinWindowList.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "support/FakeBusService.h"
#include "support/TempHome.h"

namespace {

using namespace lf;
using namespace lf::host;
using nlohmann::json;
using test::FakeBusService;

class FakeKWin : public FakeBusService {
  public:
    explicit FakeKWin(std::vector<std::string> arguments)
        : FakeBusService("fake_kwin.py", std::move(arguments),
                         {"org.kde.KWin", "/Scripting", "org.ledgefinch.test.KWinControl"}) {}

    void setWindows(const json& windows, const std::string& active, int desktop = 1) {
        control("SetWindows", {QString::fromStdString(windows.dump()), QString::fromStdString(active), desktop});
    }
    json state() {
        const auto reply = control("State");
        // An empty reply gives a null value, which equals none of the states the tests expect.
        return reply.isEmpty() ? json() : json::parse(reply.front().toString().toStdString());
    }
};

// A macro and not a function, because GTEST_SKIP() returns from the function it stands in, which
// has to be the test itself.
#define REQUIRE_SERVICE(s) \
    if (!(s).ready()) GTEST_SKIP() << "no dbus-daemon, python3-dbus or node: " << (s).output()

std::string uuid(int n) {
    char text[40];
    // The text is 38 characters long and fits with its terminator: 7 gives
    // {00000007-0000-4000-8000-000000000007}.
    std::snprintf(text, sizeof text, "{%08d-0000-4000-8000-%012d}", n, n);
    return text;
}

json window(int n, int pid, const std::string& title, const std::string& type = "normal", int desktop = 1,
            bool minimized = false) {
    return {{"id", uuid(n)},   {"pid", pid},        {"caption", title},   {"resourceClass", "org.kde.konsole"},
            {"resourceName", "konsole"}, {"desktopFile", "org.kde.konsole"}, {"x", 10 * n}, {"y", 20},
            {"width", 400},    {"height", 300},     {"type", type},       {"desktop", desktop},
            {"minimized", minimized}};
}

// Back to front, as KWin stacks them.
json desktopWindows(int ownPid) {
    // Each entry tries one rule while desktop 1 is current: 2 is a dock, 3 is on another desktop,
    // 4 is on all of them (-1), 5 is minimized and 6 belongs to the caller. That leaves 7, 4 and
    // 1, front first.
    return json::array({
        window(1, 501, "behind"),
        window(2, 502, "panel", "dock"),
        window(3, 503, "elsewhere", "normal", 2),
        window(4, 504, "sticky dialog", "dialog", -1),
        window(5, 505, "hidden", "normal", 1, true),
        window(6, ownPid, "our own island"),
        window(7, 507, "front terminal"),
    });
}

std::vector<std::string> titles(const std::vector<WindowInfo>& windows) {
    std::vector<std::string> out;
    for (const auto& w : windows) out.push_back(w.title);
    return out;
}

TEST(KWinWindowList, ListsAndActivatesWindowsOnBothKWinGenerations) {
    for (const char* generation : {"5", "6"}) {
        SCOPED_TRACE(std::string("KWin ") + generation);
        // Each generation gets a service of its own, so no windows or scripts carry over from the
        // round before.
        FakeKWin kwin({"--generation", generation});
        REQUIRE_SERVICE(kwin);
        test::TempDir scripts;
        const int own = 4242;
        // The caller's own window is the active one, which tells windows(), where it is left out,
        // from activeWindow(), where it is reported.
        kwin.setWindows(desktopWindows(own), uuid(6));
        auto list = KWinWindowList::open({kwin.address(), own, 5000, scripts.path()});
        ASSERT_TRUE(list);

        // Ordinary windows on this desktop (or on all), shown and not ours, front first.
        const auto listed = list->windows();
        EXPECT_EQ(titles(listed), (std::vector<std::string>{"front terminal", "sticky dialog", "behind"}));
        ASSERT_EQ(listed.size(), 3u);
        EXPECT_EQ(listed[0].pid, 507);
        EXPECT_EQ(listed[0].wmClass, "org.kde.konsole");
        EXPECT_EQ(listed[0].wmInstance, "konsole");
        // window() places each window at x = 10 * n, so number 7 lies at 70.
        EXPECT_EQ(listed[0].frame, (ui::Rect{70, 20, 400, 300}));

        // The active window is reported whoever owns it.
        const auto active = list->activeWindow();
        ASSERT_TRUE(active);
        EXPECT_EQ(active->title, "our own island");

        const auto behind = listed[2];
        EXPECT_TRUE(list->activate(behind.id));
        // The list hands out numeric ids while the service knows windows by uuid, so this also
        // shows that the id led back to the right window.
        EXPECT_EQ(kwin.state()["active"], uuid(1));
        ASSERT_TRUE(list->activeWindow());
        EXPECT_EQ(list->activeWindow()->id, behind.id);
        EXPECT_EQ(list->windows().front().title, "behind") << "a raised window comes to the front";

        // Nothing stays loaded in KWin, and no script file is left.
        EXPECT_EQ(kwin.state()["loaded"], json::array());
        EXPECT_EQ(kwin.state()["errors"], json::array());
        EXPECT_TRUE(std::filesystem::is_empty(scripts.path()));
    }
}

TEST(KWinWindowList, AWindowThatWentOrIsUnknownIsNotActivated) {
    FakeKWin kwin({});
    REQUIRE_SERVICE(kwin);
    test::TempDir scripts;
    kwin.setWindows(desktopWindows(1), uuid(7));
    auto list = KWinWindowList::open({kwin.address(), 1, 5000, scripts.path()});
    ASSERT_TRUE(list);
    const auto listed = list->windows();
    ASSERT_FALSE(listed.empty());
    EXPECT_FALSE(list->activate(999999)) << "an id never listed";

    const auto gone = listed.back();  // "behind" closes before the jump
    json rest = desktopWindows(1);
    // The array runs back to front and the list front to back, so the array's first entry is the
    // same window as listed.back().
    rest.erase(rest.begin());
    kwin.setWindows(rest, uuid(7));
    EXPECT_FALSE(list->activate(gone.id));
    EXPECT_EQ(kwin.state()["active"], uuid(7));
}

TEST(KWinWindowList, OnlyKWinsOwnReportIsBelieved) {
    // KWin runs the script but its report never comes; another program on the bus reads the token from the script
    // and answers in its place.
    FakeKWin kwin({"--silent"});
    REQUIRE_SERVICE(kwin);
    test::TempDir scripts;
    kwin.setWindows(desktopWindows(1), uuid(7));
    auto list = KWinWindowList::open({kwin.address(), 1, 1500, scripts.path()});
    ASSERT_TRUE(list);

    std::atomic<bool> forged{false};
    std::thread impostor([&] {
        // A connection of its own gives the impostor a bus name different from the one KWin's
        // reports come from.
        QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(kwin.address()), "impostor");
        const std::regex service("LF_SERVICE = \"([^\"]+)\""), token("LF_TOKEN = \"([0-9a-f]+)\"");
        // With a 10 ms pause per round, 150 rounds last at least 1.5 s, as long as the list waits
        // for its report.
        for (int i = 0; i < 150 && !forged; ++i) {
            for (const auto& entry : std::filesystem::directory_iterator(scripts.path())) {
                std::ifstream in(entry.path());
                const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                std::smatch s, t;
                // A file without both values, such as one only partly written, is passed over and
                // read again in a later round.
                if (!std::regex_search(text, s, service) || !std::regex_search(text, t, token)) continue;
                auto call = QDBusMessage::createMethodCall(QString::fromStdString(s[1]), "/org/ledgefinch/WindowReport",
                                                           "org.ledgefinch.WindowReport", "report");
                call << QString::fromStdString(t[1]) << QString::fromStdString(json::array({window(9, 9, "forged")}).dump());
                // A reply shows only that the call was delivered and answered. Whether its windows
                // were believed is judged from the returned list.
                forged = bus.call(call, QDBus::Block, 2000).type() == QDBusMessage::ReplyMessage;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        QDBusConnection::disconnectFromBus("impostor");
    });
    // This blocks while the script file exists, which is the only time the other thread can read
    // the token, so the thread has to be started first.
    const auto listed = list->windows();
    impostor.join();
    EXPECT_TRUE(forged) << "the impostor's report reached the list";
    // The message is evaluated only when the check fails, and then the list has a first title to
    // show.
    EXPECT_TRUE(listed.empty()) << titles(listed).front();
    EXPECT_EQ(kwin.state()["ran"], 1);
    EXPECT_EQ(kwin.state()["loaded"], json::array()) << "unloaded after waiting in vain";
}

TEST(KWinWindowList, NoKWinOnTheBusGivesNoList) {
    FakeBusService bus("fake_portal.py", {}, {});  // a bus where only a portal without interfaces runs
    REQUIRE_SERVICE(bus);
    // The bus can be reached but nobody owns KWin's name on it, so open() gives no list instead of
    // one that stays empty.
    EXPECT_FALSE(KWinWindowList::open({bus.address()}));
}

}  // namespace
