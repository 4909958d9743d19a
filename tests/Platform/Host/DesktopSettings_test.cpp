// Which settings program opens the sound input, and how the computer is described to the assistant.
#include "Platform/Host/DesktopSettings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "support/TempHome.h"

using namespace lf::host;

// The order of choice is the running desktop's program, then pavucontrol, then another desktop's
// program. KDE without systemsettings takes pavucontrol although gnome-control-center is there,
// while GNOME with only systemsettings takes that.
TEST(DesktopSettings, TheRunningDesktopsSoundSettingsComeFirst) {
    using Argv = std::vector<std::string>;
    const Argv gnome{"gnome-control-center", "sound"}, kde{"systemsettings", "kcm_pulseaudio"},
        pavu{"pavucontrol", "--tab=4"};
    struct Case {
        const char* desktop;
        std::set<std::string> installed;
        std::optional<Argv> want;
    };
    const std::set<std::string> all{"gnome-control-center", "systemsettings", "pavucontrol"};
    const Case cases[] = {
        {"GNOME", all, gnome},
        {"ubuntu:GNOME", all, gnome},
        {"KDE", all, kde},
        {"XFCE", all, pavu},                                          // no settings of its own for the microphone
        {"", {"systemsettings"}, kde},                                // whatever is installed
        {"KDE", {"gnome-control-center", "pavucontrol"}, pavu},       // KDE's program missing
        {"GNOME", {"systemsettings"}, kde},
        {"GNOME", {}, std::nullopt},                                  // nothing: the caller explains in words
    };
    for (const Case& c : cases) {
        // The lookup of installed programs is passed in, so the result depends on the case's set
        // and not on the machine running the test.
        auto got = soundInputSettingsCommand(c.desktop, [&](const std::string& p) { return c.installed.contains(p); });
        EXPECT_EQ(got, c.want) << c.desktop << " with " << c.installed.size() << " programs";
    }
}

// Each part of the description can drop out by itself: the system's name when the file is missing,
// the desktop when its name is empty, the session when it is neither x11 nor wayland. With none
// left the brackets go too.
TEST(DesktopSettings, TheComputerIsDescribedFromOsReleaseAndTheSession) {
    lf::test::TempDir dir;
    const auto os = dir.path() / "os-release";
    // The temporary stream is destroyed at the end of this statement, which flushes the file
    // before it is read. NAME is there as well, but PRETTY_NAME is the one expected in the text.
    std::ofstream(os) << "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n";
    EXPECT_EQ(computerDescription(os, "GNOME", "x11"),
              "a Linux computer (Debian GNU/Linux 12 (bookworm), GNOME desktop on X11)");
    EXPECT_EQ(computerDescription(os, "ubuntu:GNOME", "wayland"),
              "a Linux computer (Debian GNU/Linux 12 (bookworm), GNOME desktop on Wayland)");
    EXPECT_EQ(computerDescription(os, "", "tty"), "a Linux computer (Debian GNU/Linux 12 (bookworm))");
    EXPECT_EQ(computerDescription(dir.path() / "missing", "", "x11"), "a Linux computer (X11)");
    EXPECT_EQ(computerDescription(dir.path() / "missing", "", ""), "a Linux computer");
}
