#include "Platform/Host/WaylandSession.h"

#include <algorithm>
#include <cctype>

namespace lf::host {

namespace {

bool set(const char* v) {
    return v && *v;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

}  // namespace

WaylandDesktop waylandDesktop(const std::function<const char*(const char*)>& env) {
    const char* current = env("XDG_CURRENT_DESKTOP");
    const std::string desktop = lower(set(current) ? current : "");
    if (desktop.find("gnome") != std::string::npos) return WaylandDesktop::gnome;
    if (desktop.find("kde") != std::string::npos || set(env("KDE_FULL_SESSION"))) return WaylandDesktop::kde;
    if (set(env("SWAYSOCK")) || desktop.find("sway") != std::string::npos || desktop.find("wlroots") != std::string::npos)
        return WaylandDesktop::wlroots;
    if (desktop.find("weston") != std::string::npos) return WaylandDesktop::weston;
    return WaylandDesktop::other;
}

const char* waylandDesktopName(WaylandDesktop desktop) {
    switch (desktop) {
        case WaylandDesktop::gnome:
            return "GNOME";
        case WaylandDesktop::kde:
            return "KDE Plasma";
        case WaylandDesktop::wlroots:
            return "wlroots";
        case WaylandDesktop::weston:
            return "Weston";
        case WaylandDesktop::other:
            break;
    }
    return "unknown desktop";
}

QtPlatformChoice chooseQtPlatform(const std::function<const char*(const char*)>& env) {
    const char* type = env("XDG_SESSION_TYPE");
    const bool wayland = set(env("WAYLAND_DISPLAY")) || (set(type) && std::string(type) == "wayland");
    const char* asked = env("QT_QPA_PLATFORM");
    if (set(asked)) {
        const std::string platform = asked;
        QtPlatformChoice choice{"", "[App] Qt platform " + platform + ", as QT_QPA_PLATFORM asks", false};
        choice.nativeWayland = wayland && platform.rfind("wayland", 0) == 0;
        return choice;
    }
    if (!wayland) return {"", "", false};
    const std::string desktop = waylandDesktopName(waylandDesktop(env));
    if (set(env("DISPLAY"))) {
        // Wayland gives a window no say over its place or stacking (Qt here has no layer-shell), so a native island
        // opens wherever the compositor puts it, under maximised windows, and takes the keyboard when it maps. An
        // X11 window through XWayland is placed where it asks and kept above by GNOME's and KDE's window managers,
        // and never takes the keyboard by itself; wlroots' would float it in the middle and focus it, so there the
        // island's windows are left unmanaged, which keeps them where they ask and above.
        const bool unmanaged = waylandDesktop(env) == WaylandDesktop::wlroots;
        return {"xcb",
                "[App] Wayland session (" + desktop + "): the island runs through XWayland" +
                    (unmanaged ? ", unmanaged by the compositor, at the top centre above other windows"
                               : ", where the desktop keeps it at the top centre and above other windows"),
                false};
    }
    return {"wayland;offscreen",
            "[App] Wayland session (" + desktop +
                ") without XWayland: native Wayland; the compositor decides where the island goes and whether it stays "
                "above",
            true};
}

}  // namespace lf::host
