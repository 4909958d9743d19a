#pragma once
// The island's small pages that show a state: nothing running, a short break, a dropped file, a search in flight,
// a search result and a one-line note.
#include <string>

#include "Platform/UI/View.h"
#include "YarvoKit/StateRecords.h"

namespace lf {

class AppState;

struct EmptyStateView {
    AppState* state = nullptr;
    ui::View body(ui::Context&) const;
};

struct ConfusedView {
    ui::View body(ui::Context&) const;
};

struct ChooseView {
    AppState* state = nullptr;
    ui::View body(ui::Context&) const;
};

struct SearchingView {
    AppState* state = nullptr;
    // The status line for the prompt's context.
    static std::string label(const std::optional<PromptContext>& context);
    ui::View body(ui::Context&) const;
};

struct ResultView {
    AppState* state = nullptr;
    // What "Copy" puts on the pasteboard: "label: detail" per item, all of them, joined by line feeds.
    static std::string copyText(const SearchResult& result);
    // The link "Open" opens: the first item's, when it is a web address.
    static std::optional<std::string> openTarget(const SearchResult& result);
    ui::View body(ui::Context&) const;
};

struct NoteView {
    AppState* state = nullptr;
    ui::View body(ui::Context&) const;
};

}  // namespace lf
