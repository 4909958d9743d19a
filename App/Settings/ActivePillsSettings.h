#pragma once
// The Active pills section: every pill of the catalogue by category, the main-pill picker, a switch per pill within
// a budget of four active pills, and a colour palette per pill.
#include <functional>
#include <optional>
#include <string>

#include "Platform/UI/View.h"
#include "YarvoKit/PillCatalog.h"

namespace lf {

class AppState;
class Defaults;

struct ActivePillsEnvironment {
    AppState* state = nullptr;
    Defaults* defaults = nullptr;
    // An agent's hook or plug-in check by its short name ("gemini", "agy", "codex", "copilot", "muse", "opencode",
    // "amp").
    std::function<bool(const std::string&)> agentInstalled;
    std::function<bool()> spotifyInstalled;
    // A Keychain item, none when absent.
    std::function<std::optional<std::string>(const std::string&)> keychainGet;
};

namespace active_pills {
inline constexpr size_t kSlotBudget = 4;
// A row's notice (a localization key), none when the row has none; the first rule that matches decides.
std::optional<std::string> notice(const PillDefinition& pill, const ActivePillsEnvironment& env);
// Neither active nor the main pill while the budget is used up: its switch is disabled and its name greyed.
bool heldBack(const PillDefinition& pill, const AppState& state);
}  // namespace active_pills

struct ActivePillsSection {
    ActivePillsEnvironment env;

    ui::View body(ui::Context&) const;
};

// The palette popover of one pill: ten colours with a ring on the current one, and "Default" while overridden.
struct PillColorPalette {
    std::string current;
    bool isCustom = false;
    std::function<void(std::optional<std::string>)> pick;

    ui::View body(ui::Context&) const;
};

}  // namespace lf
