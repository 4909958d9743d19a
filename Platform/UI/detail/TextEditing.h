#pragma once
// The multi-line editor behind TextEditor and vertical text fields.
#include <functional>
#include <string>

#include "Platform/UI/detail/Core.h"

namespace lf::ui::detail {

struct EditorSpec {
    std::string placeholder;
    Binding<std::string> text;
    int minLines = 3, maxLines = 1000;
    bool isEditor = true;            // Return and Tab type; a vertical field submits on Return
    bool bordered = true;
    std::function<void()> submit;    // vertical fields
    std::function<void()> exitCommand;
    Binding<bool> focusBinding;
};

View makeEditor(BuildCtx& ctx, const EditorSpec& spec);
// How many lines (blocks) editors have laid out so far: an edit lays out only what it touched.
uint64_t editorBlockLayouts();
// The rounded field look shared by text fields and editors.
View fieldChrome(View content, bool focused);

}  // namespace lf::ui::detail
