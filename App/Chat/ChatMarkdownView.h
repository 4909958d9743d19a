#pragma once
#include <string>

#include "App/Chat/ChatMarkdown.h"
#include "Platform/UI/View.h"

namespace lf {

class Workspace;

// A finished assistant answer as markdown blocks on the island's dark surface: headings, paragraphs, list items
// and quotes with their inline markup, selectable text, and code blocks with a copy button. Parsed on every build.
struct ChatMarkdownView {
    std::string markdown;

    ui::View body(ui::Context&) const;

    // The styled text of one block's inline markup.
    static ui::Text inlineAttributed(const std::string& text);
    static ui::View blockView(const MDBlock& block);
    // Opens a clicked link only when it is a web address with a host; answers whether it did.
    static bool openLink(const std::string& url, Workspace& workspace);
};

// Puts a code block's code on the clipboard and shows a check mark for a second and a half.
struct CopyButton {
    std::string text;

    ui::View body(ui::Context&) const;
};

}  // namespace lf
