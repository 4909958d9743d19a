#pragma once
// The settings box of the desktop chat watcher: its switch, what it does, and what it still needs.
#include "Platform/UI/View.h"

namespace lf {

class ClaudeDesktopChatWatcher;

struct ClaudeDesktopChatSettingsSection {
    ClaudeDesktopChatWatcher* watcher = nullptr;

    ui::View body(ui::Context&) const;
};

}  // namespace lf
