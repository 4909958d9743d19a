// The focused element through the accessibility bus, against a real GTK window: a private session bus starts the
// desktop's accessibility bus on demand (at-spi-bus-launcher), and the window's toolkit describes itself there.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "Platform/Foundation/Process.h"
#include "Platform/Foundation/QtMainLoop.h"
#include "Platform/Services/AtspiFocus.h"
#include "support/FakeMprisPlayer.h"
#include "support/ScopedEnv.h"
#include "support/TempHome.h"
#include "support/Xvfb.h"

using namespace lf;

namespace {

// A GTK window with a one-line field, a button, an editable text view and a read-only one; a line naming one on
// standard input gives it the keyboard focus and answers "focused <name>".
constexpr const char* kWindow = R"(import sys, gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk, GLib
win = Gtk.Window(title="focus probe")
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
widgets = {"entry": Gtk.Entry(), "button": Gtk.Button(label="Press"), "view": Gtk.TextView(), "log": Gtk.TextView()}
widgets["log"].set_editable(False)
for w in widgets.values(): box.pack_start(w, False, False, 0)
win.add(box)
win.show_all()
def command(source, condition):
    line = sys.stdin.readline().strip()
    if not line:
        Gtk.main_quit()
        return False
    widgets[line].grab_focus()
    win.present()
    print("focused " + line, flush=True)
    return True
GLib.io_add_watch(sys.stdin, GLib.IO_IN, command)
GLib.idle_add(lambda: print("ready", flush=True))
Gtk.main()
)";

}  // namespace

TEST(AtspiFocusXvfb, AFocusedFieldTakesTextAndAFocusedButtonDoesNot) {
    if (!test::onTestDisplay()) {
        // The whole test on one session bus of its own, this process's toolkit included: each session bus starts an
        // accessibility bus of its own for the display, and two would take each other's place.
        test::PrivateSessionBus bus;
        ASSERT_TRUE(bus.ready()) << "dbus-daemon did not start";
        test::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.address());
        LF_RUN_ON_XVFB();
    }
    QtMainLoop loop;
    if (Process::run({.executable = "/usr/bin/python3",
                      .arguments = {"-c", "import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk"}},
                     20)
            .exit != ProcessExit{0, 0})
        GTEST_SKIP() << "python3-gi with GTK 3 is not installed";

    // No accessibility bus behind this address: the answer is "unknown", and it comes quickly.
    {
        AtspiFocusedElement nowhere({"unix:path=/nonexistent/bus", 300});
        EXPECT_EQ(nowhere.query().status, FocusedElementInfo::Status::unknown);
    }

    test::TempDir dir;
    std::ofstream(dir.path() / "window.py") << kWindow;
    std::string output;
    ProcessSpec spec{.executable = "/usr/bin/python3", .arguments = {(dir.path() / "window.py").string()}};
    spec.stdinPipe = true;
    spec.standardOutput = ProcessOutput::chunks([&](std::string_view s) { output += s; });
    Process window(spec);
    ASSERT_FALSE(window.start());
    ASSERT_TRUE(test::spinUntil([&] { return output.find("ready") != std::string::npos; })) << output;

    // The process's own session bus, as the app asks it.
    AtspiFocusedElement probe({std::nullopt, 3000});
    struct Case {
        const char* widget;
        const char* role;
        bool takesText;
    };
    const Case cases[] = {
        {"entry", "AXTextArea", true},
        {"button", "AXButton", false},
        {"view", "AXTextArea", true},
        {"log", "AXStaticText", false},
        {"entry", "AXTextArea", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.widget);
        const std::string answer = std::string("focused ") + c.widget + "\n";
        const size_t before = output.size();
        window.write(std::string(c.widget) + "\n");
        ASSERT_TRUE(test::spinUntil([&] { return output.find(answer, before) != std::string::npos; })) << output;
        // The toolkit tells the bus about the new focus in its own time.
        FocusedElementInfo info;
        test::spinUntil([&] {
            info = probe.query();
            return info.role == std::optional<std::string>(c.role);
        }, 10000);
        EXPECT_EQ(info.status, FocusedElementInfo::Status::element);
        EXPECT_EQ(info.role, std::optional<std::string>(c.role));
        EXPECT_EQ(info.valueSettable, c.takesText);
    }
    window.closeStdin();
    window.terminate();
}

TEST(AtspiFocus, RolesInTheDictationsNames) {
    struct Case {
        const char* atspi;
        std::optional<std::string> role;
    };
    const Case cases[] = {
        {"entry", "AXTextField"}, {"text", "AXTextArea"}, {"terminal", "AXTextArea"}, {"push button", "AXButton"},
        {"check box", "AXCheckBox"}, {"menu item", "AXMenuItem"}, {"document web", "AXWebArea"},
        {"table cell", "AXCell"}, {"filler", std::nullopt}, {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(AtspiFocusedElement::roleName(c.atspi), c.role) << c.atspi;
}
