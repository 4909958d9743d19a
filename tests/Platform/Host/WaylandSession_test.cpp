// Which desktop a Wayland session runs and which Qt platform the app takes there, from the session's variables.
#include "Platform/Host/WaylandSession.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace lf::host;

// Stands in for the process environment: a lookup through it sees its own map and nothing of the
// session the tests run in.
struct Env {
    std::map<std::string, std::string> vars;
    // The pointer belongs to the string in the map, so it holds only while this Env lives and vars
    // is left unchanged.
    const char* operator()(const char* name) const {
        auto it = vars.find(name);
        // An absent name gives nullptr, as getenv does, while a variable set to "" gives a pointer
        // to an empty string.
        return it == vars.end() ? nullptr : it->second.c_str();
    }
};

TEST(WaylandSession, TheDesktopAndTheQtPlatformComeFromTheSessionsVariables) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> vars;
        WaylandDesktop desktop;
        const char* platform;  // "" leaves Qt's own choice
        // Not implied by platform: with QT_QPA_PLATFORM set, platform stays "" and this follows
        // the user's value, true for wayland and false for xcb.
        bool nativeWayland;
        const char* log;       // a part of the log line; "" for none
    };
    // WAYLAND_DISPLAY or XDG_SESSION_TYPE=wayland alone marks a Wayland session, and DISPLAY then
    // tells whether XWayland is there: wlroots gets xcb with it and "wayland;offscreen" without.
    // The X11 row still expects its desktop to be named, but no platform and no log.
    const Case cases[] = {
        {"X11 session", {{"DISPLAY", ":0"}, {"XDG_CURRENT_DESKTOP", "GNOME"}}, WaylandDesktop::gnome, "", false, ""},
        {"GNOME with XWayland",
         {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}, {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}},
         WaylandDesktop::gnome, "xcb", false,
         "Wayland session (GNOME): the island runs through XWayland, where the desktop keeps it"},
        {"Plasma by its session variable",
         {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":1"}, {"KDE_FULL_SESSION", "true"}}, WaylandDesktop::kde, "xcb",
         false, "Wayland session (KDE Plasma): the island runs through XWayland"},
        {"sway: unmanaged X11 windows",
         {{"WAYLAND_DISPLAY", "wayland-1"}, {"DISPLAY", ":0"}, {"SWAYSOCK", "/run/user/1000/sway-ipc.sock"}},
         WaylandDesktop::wlroots, "xcb", false, "(wlroots): the island runs through XWayland, unmanaged by the compositor"},
        {"another wlroots compositor", {{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_CURRENT_DESKTOP", "wlroots"}},
         WaylandDesktop::wlroots, "wayland;offscreen", true, "(wlroots) without XWayland: native Wayland"},
        {"Weston without XWayland", {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "weston"}},
         WaylandDesktop::weston, "wayland;offscreen", true, "Wayland session (Weston) without XWayland"},
        {"the user's platform wins",
         {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "wayland"},
          {"XDG_CURRENT_DESKTOP", "GNOME"}},
         WaylandDesktop::gnome, "", true, "Qt platform wayland, as QT_QPA_PLATFORM asks"},
        {"the user's X11 platform on Wayland",
         {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "xcb"}}, WaylandDesktop::other, "",
         false, "Qt platform xcb, as QT_QPA_PLATFORM asks"},
        {"an unknown desktop", {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}}, WaylandDesktop::other, "xcb",
         false, "Wayland session (unknown desktop)"},
    };
    // The checks are EXPECT, so a failing row does not stop the later ones, and c.what names it.
    for (const auto& c : cases) {
        const Env env{c.vars};
        EXPECT_EQ(waylandDesktop(env), c.desktop) << c.what;
        const QtPlatformChoice choice = chooseQtPlatform(env);
        EXPECT_EQ(choice.platform, c.platform) << c.what;
        EXPECT_EQ(choice.nativeWayland, c.nativeWayland) << c.what;
        // An empty expectation needs its own branch: find("") matches at 0 in any string, so the
        // substring check would pass whatever was logged.
        if (*c.log)
            EXPECT_NE(choice.log.find(c.log), std::string::npos) << c.what << ": " << choice.log;
        else
            EXPECT_EQ(choice.log, "") << c.what;
    }
}

}  // namespace
