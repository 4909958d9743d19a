#pragma once
// The island's quick settings: sounds and their volume, the auto-close delay, the hook and key badges and the way
// into the full settings.
#include <filesystem>
#include <string>

#include "Platform/UI/View.h"

namespace lf {

class AppState;

struct SettingsIslandView {
    AppState* state = nullptr;

    // Whether Claude Code's settings file (under `home`) holds our session-start hook.
    static bool claudeConnected(const std::filesystem::path& home);
    // The auto-close label's number: the interval's whole seconds, the fraction cut off.
    static long long wholeSeconds(double interval);
    ui::View body(ui::Context&) const;
};

}  // namespace lf
