#pragma once
// The "shortcuts" section of the settings: one row per global shortcut (on/off, recorder, conflict tag), a reset
// button, and the fixed keys of the open island.
#include <map>
#include <optional>
#include <set>
#include <string>

#include "App/State/ShortcutLogic.h"
#include "Platform/UI/View.h"

namespace lf {

class Defaults;
class HotKeyCenter;

struct ShortcutsSettingsView {
    HotKeyCenter* hotKeys = nullptr;  // the shared centre when none
    Defaults* store = nullptr;        // the shared store when none

    // The page's working values.
    struct Working {
        std::map<ShortcutAction, bool> enabled;
        std::map<ShortcutAction, ShortcutSpec> specs;
        std::set<ShortcutAction> systemConflicts;
        std::set<ShortcutAction> internalDups;
        std::set<ShortcutAction> unavailable;  // the desktop offers no global shortcuts: the command to bind instead
    };
    enum class Tag { none, system, duplicate, unavailable };
    static Tag conflictTag(const Working& working, ShortcutAction action);

    // The page's operations on its working values; the view calls them, tests may too.
    void reload(Working& w) const;
    void toggleAction(Working& w, ShortcutAction action, bool enabled) const;
    void specChanged(Working& w, ShortcutAction action) const;
    void updateInternalDups(Working& w) const;
    void resetAll(Working& w) const;

    ui::View body(ui::Context&) const;

  private:
    HotKeyCenter& center() const;
    Defaults& defaults() const;
};

}  // namespace lf
