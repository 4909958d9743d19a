#pragma once
#include <sys/types.h>

#include <optional>
#include <string>

namespace lf {

// Where a shell runs inside its terminal, as the terminal tells its shells in their environment: GNOME Terminal's
// GNOME_TERMINAL_SERVICE and GNOME_TERMINAL_SCREEN, Konsole's KONSOLE_DBUS_SERVICE, KONSOLE_DBUS_WINDOW and
// KONSOLE_DBUS_SESSION.
struct TerminalTab {
    std::string service;  // the terminal's name on the session bus
    std::string window;   // Konsole: "/Windows/N"
    std::string session;  // Konsole: "/Sessions/N"; GNOME Terminal: "/org/gnome/Terminal/screen/<uuid>"

    bool empty() const { return service.empty() && session.empty(); }
    bool operator==(const TerminalTab&) const = default;
};

// Brings a tab to the front of its window through the terminal's own D-Bus interface: GNOME Terminal's search
// provider (which also raises the window) and Konsole's window object (which does not). Only well-formed names and
// paths of those two terminals are called, and only terminals running now: no D-Bus activation starts one.
struct TerminalTabShown {
    bool shown = false;        // the terminal switched to the tab
    bool raised = false;       // and raised its window itself
    pid_t terminalPid = 0;     // the terminal's process, for raising its window where it did not
    std::string error;         // why not, when not shown
};
TerminalTabShown showTerminalTab(const TerminalTab& tab, const std::optional<std::string>& busAddress = std::nullopt);

}  // namespace lf
