// The jump to a terminal tab against GNOME Terminal's and Konsole's D-Bus interfaces on a private session bus
// (support/fake_terminals.py): the tab they are asked to show, and the names and paths they are never called with.
#include "Platform/Services/TerminalTabs.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include "support/FakeBusService.h"

namespace {

using namespace lf;
using test::FakeBusService;

// Wraps the fake terminal process and asks it anew on each accessor call, so a test reads the
// state after its last jump. One "Shown" reply carries the tab on show, the count of window raises
// and the bus name, in that order.
class FakeTerminal : public FakeBusService {
  public:
    FakeTerminal(const std::string& kind, std::vector<std::string> tabs)
        : FakeBusService("fake_terminals.py", arguments(kind, std::move(tabs)),
                         {"org.ledgefinch.test.Terminal", "/Control", "org.ledgefinch.test.Terminal"}) {}

    std::string shown() { return control("Shown").value(0).toString().toStdString(); }
    int presented() { return control("Shown").value(1).toInt(); }
    std::string busName() { return control("Shown").value(2).toString().toStdString(); }
    QStringList calls() { return control("Calls").value(0).toStringList(); }
    pid_t pid() { return pid_t(control("Pid").value(0).toInt()); }
    // The unique name that owns a name, as the terminal tells its shells.
    std::string owner(const std::string& name) {
        // The connection goes to the fixture's private bus by address. Qt hands back an existing
        // connection for a name already registered, so the name is dropped again below; left in
        // place, a later terminal's lookup would go to the earlier bus.
        QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(address()), "terminal-owner");
        const std::string unique = bus.interface()->serviceOwner(QString::fromStdString(name)).value().toStdString();
        QDBusConnection::disconnectFromBus("terminal-owner");
        return unique;
    }

  private:
    // Static, because it runs while the base class's constructor arguments are built. Kind
    // "konsole" with tabs 1 and 2 gives --terminal konsole --tabs 1 2.
    static std::vector<std::string> arguments(const std::string& kind, std::vector<std::string> tabs) {
        std::vector<std::string> a{"--terminal", kind, "--tabs"};
        a.insert(a.end(), tabs.begin(), tabs.end());
        return a;
    }
};

// A macro rather than a function, because GTEST_SKIP returns from the function it stands in, which
// has to be the test body.
#define REQUIRE_SERVICE(s) \
    if (!(s).ready()) GTEST_SKIP() << "no dbus-daemon or python3-dbus: " << (s).output()

const std::string kFirst = "0c4b2a5e-1d3f-4a6b-9c8d-7e6f5a4b3c2d";
const std::string kSecond = "8f7e6d5c-4b3a-4928-8170-6f5e4d3c2b1a";

// D-Bus object paths allow only letters, digits and underscores between slashes, so the hyphens of
// the UUID are replaced: 0c4b2a5e-1d3f-... becomes /org/gnome/Terminal/screen/0c4b2a5e_1d3f_...
// The argument is a copy, which leaves the constants in their hyphenated form for comparing with
// shown().
std::string screenPath(std::string uuid) {
    for (char& c : uuid)
        if (c == '-') c = '_';
    return "/org/gnome/Terminal/screen/" + uuid;
}

TEST(TerminalTabs, GnomeTerminalShowsTheScreenOfTheShellAndRaisesItsWindow) {
    FakeTerminal terminal("gnome", {kFirst, kSecond});
    REQUIRE_SERVICE(terminal);
    // As the shell was told (the server's own connection), and as an older terminal that named no service.
    for (const std::string& service : {terminal.owner("org.gnome.Terminal"), std::string()}) {
        SCOPED_TRACE("service '" + service + "'");
        // The second tab is asked for before the first, so the tab on show has to move within a
        // pass, and the next pass starts from the first tab again.
        const auto shown = showTerminalTab({service, "", screenPath(kSecond)}, terminal.address());
        EXPECT_TRUE(shown.shown) << shown.error;
        EXPECT_TRUE(shown.raised);
        EXPECT_EQ(shown.terminalPid, terminal.pid());
        EXPECT_EQ(terminal.shown(), kSecond);
        showTerminalTab({service, "", screenPath(kFirst)}, terminal.address());
        EXPECT_EQ(terminal.shown(), kFirst);
    }
    // Two service spellings times two jumps make four raises.
    EXPECT_EQ(terminal.presented(), 4);

    // A closed tab: the terminal would answer its activation without showing anything, so it is not activated.
    const auto closed = showTerminalTab({"", "", screenPath("11111111-2222-4333-8444-555555555555")}, terminal.address());
    EXPECT_FALSE(closed.shown);
    EXPECT_EQ(closed.error, "the tab is closed");
    EXPECT_EQ(terminal.shown(), kFirst);
    // Still the four activations from the loop: the jump to the closed tab added none.
    EXPECT_EQ(terminal.calls().count("ActivateResult"), 4);
}

TEST(TerminalTabs, KonsoleSwitchesTheWindowToTheSessionAndNamesItsProcess) {
    FakeTerminal konsole("konsole", {"1", "2", "3"});
    REQUIRE_SERVICE(konsole);
    const std::string name = konsole.busName();
    // The process can be addressed by its registered name or by the unique name of its connection,
    // and both have to reach the same window.
    for (const std::string& service : {name, konsole.owner(name)}) {
        SCOPED_TRACE(service);
        const auto shown = showTerminalTab({service, "/Windows/1", "/Sessions/3"}, konsole.address());
        EXPECT_TRUE(shown.shown) << shown.error;
        EXPECT_FALSE(shown.raised) << "Konsole does not raise its window over D-Bus";
        EXPECT_EQ(shown.terminalPid, konsole.pid());
        EXPECT_EQ(konsole.shown(), "3");
        showTerminalTab({service, "/Windows/1", "/Sessions/1"}, konsole.address());
        EXPECT_EQ(konsole.shown(), "1");
    }
}

TEST(TerminalTabs, OnlyTheTerminalsOwnNamesAndPathsAreCalled) {
    FakeTerminal konsole("konsole", {"1", "2"});
    REQUIRE_SERVICE(konsole);
    const std::string name = konsole.busName();
    struct Case {
        TerminalTab tab;
        const char* why;
    };
    // The Konsole rows spoil one part of a target that would otherwise work, the running name with
    // /Windows/1 and /Sessions/2. They ask for session 2 while session 1 is on show, so a call
    // that slipped through could be seen. The last two rows leave service and window empty, the
    // form a GNOME screen path may come in.
    const Case cases[] = {
        {{"org.freedesktop.DBus", "/Windows/1", "/Sessions/2"}, "another service"},
        {{name, "/org/freedesktop/DBus", "/Sessions/2"}, "another object"},
        {{name, "/Windows/1/../2", "/Sessions/2"}, "a path with more in it"},
        {{name, "/Windows/1", "/Sessions/2; rm"}, "a session that is not a number"},
        {{name, "/Windows/1", ""}, "no session"},
        {{"org.kde.konsole-1", "/Windows/1", "/Sessions/2"}, "a Konsole that does not run"},
        {{"", "", "/org/gnome/Terminal/screen/not-a-uuid"}, "a GNOME screen that is no UUID"},
        {{"", "", "/org/gnome/Terminal/screen/11111111_2222_4333_8444_555555555555"}, "no GNOME Terminal runs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto shown = showTerminalTab(c.tab, konsole.address());
        EXPECT_FALSE(shown.shown);
        EXPECT_FALSE(shown.error.empty());
    }
    // The tab on show would not reveal a call that changed nothing, so the log of calls has to be
    // empty as well.
    EXPECT_TRUE(konsole.calls().isEmpty()) << konsole.calls().join(", ").toStdString();
    EXPECT_EQ(konsole.shown(), "1");
}

}  // namespace
