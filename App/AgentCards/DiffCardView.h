#pragma once
// One file change of an agent session: name, counts and the changed lines with their context; back and open.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "App/AgentCards/AgentCardEnvironment.h"
#include "Platform/UI/View.h"
#include "YarvoKit/FileDiff.h"

namespace lf {

// One row of the diff: the kind's marker and the line's text, on the kind's tint.
struct DiffLineRowView {
    DiffLine line;

    ui::View body(ui::Context&) const;
};

// For the overview page, over the session card: `DiffCardView{diff, [] { close }}`. Escape closes it too.
struct DiffCardView {
    FileDiff diff;
    std::function<void()> onDismiss;
    const AgentCardEnvironment* env = nullptr;  // none: the shared one

    // Every hunk's lines in one list, hunk after hunk.
    std::vector<DiffLine> allLines() const;
    ui::View body(ui::Context&) const;
};

// The code editor's command-line launchers, in the order they are tried.
std::vector<std::filesystem::path> editorLauncherPaths();

// Opens the diff's file: in the first launcher that exists, else with the desktop's default application. A path
// that is not absolute or not an existing regular file is not opened at all, and the path always follows "--", so
// an agent's path is never read as an option. True when something was started.
bool openInEditor(const FileDiff& diff, const AgentCardEnvironment& env);

}  // namespace lf
