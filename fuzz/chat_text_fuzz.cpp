// The chat's readers of outside text on any bytes: the markdown blocks and inline runs of an answer, the event
// lines of a streamed answer and the shown text of a reasoning model. None fails; what they give back comes from
// the text they were given.
#include "App/Chat/ChatMarkdown.h"
#include "App/Chat/LocalChat.h"
#include "FuzzSupport.h"

using namespace lf;
using lf::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    for (const MDBlock& block : ChatMarkdown::parse(text)) {
        std::visit(
            [&](const auto& b) {
                using B = std::decay_t<decltype(b)>;
                if constexpr (std::is_same_v<B, md::Heading>) {
                    check(b.level >= 1 && b.level <= 6, "a heading level out of range");
                    check(!b.text.empty() && text.find(b.text) != std::string::npos, "a heading not from the text");
                } else if constexpr (std::is_same_v<B, md::Paragraph>) {
                    check(!b.text.empty() && text.find(b.text) != std::string::npos, "a paragraph not from the text");
                } else if constexpr (std::is_same_v<B, md::CodeBlock>) {
                    check(text.find(b.code) != std::string::npos, "code not from the text");
                } else if constexpr (std::is_same_v<B, md::ListItem>) {
                    check(b.indent >= 0 && text.find(b.text) != std::string::npos, "a list item not from the text");
                } else if constexpr (std::is_same_v<B, md::Quote>) {
                    check(text.find(b.text) != std::string::npos, "a quote not from the text");
                }
            },
            block);
    }

    size_t shown = 0;
    for (const InlineRun& run : ChatInline::parse(text)) {
        check(!run.text.empty(), "an empty inline run");
        shown += run.text.size();
    }
    check(shown <= text.size(), "inline runs longer than their text");

    if (auto fragment = LocalChat::parseSSEDelta(text)) check(text.rfind("data: ", 0) == 0, "a fragment without data");
    const std::string visible = LocalChat::progressiveFilter(text);
    check(visible.find("<think>") == std::string::npos, "an open reasoning block is shown");
    check(visible.size() <= text.size(), "the shown answer grew");
    (void)LocalChat::normaliseURL(text);
    return 0;
}
