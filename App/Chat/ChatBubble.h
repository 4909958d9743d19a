#pragma once
#include <string>

#include "Platform/UI/View.h"
#include "YarvoKit/StateRecords.h"

namespace lf {

// One entry of the island chat: the user's question as plain text at the trailing edge, an answer at the leading
// edge, drawn as markdown once complete and as plain text with a blinking caret while it streams in. An empty
// message draws nothing.
struct ChatBubble {
    ChatMessage message;
    bool isStreaming = false;

    ui::View body(ui::Context&) const;

    // The streaming text at a wall-clock time (seconds since 1970): the caret shows on even half seconds.
    static std::string streamingText(const std::string& content, double wallTime);
};

// A box of monospaced text in the chat's look, without a copy action.
struct CodeBlock {
    std::string text;

    ui::View body(ui::Context&) const;
};

}  // namespace lf
