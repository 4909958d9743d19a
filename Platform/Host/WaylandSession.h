#pragma once
#include <functional>
#include <string>

namespace lf::host {

// The desktop a Wayland session runs, as XDG_CURRENT_DESKTOP (and the compositors' own variables) tell it.
enum class WaylandDesktop { gnome, kde, wlroots, weston, other };

WaylandDesktop waylandDesktop(const std::function<const char*(const char*)>& env);
const char* waylandDesktopName(WaylandDesktop desktop);

// The Qt platform the app runs on, chosen before the Qt application exists. `platform` empty: Qt's own choice
// stands (the user's QT_QPA_PLATFORM, or an X11 session). `log` says which mode runs and why.
struct QtPlatformChoice {
    std::string platform;
    std::string log;
    bool nativeWayland = false;  // the island is a Wayland surface: the compositor places it
};

QtPlatformChoice chooseQtPlatform(const std::function<const char*(const char*)>& env);

}  // namespace lf::host
