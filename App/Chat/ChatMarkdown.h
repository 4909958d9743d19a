#pragma once
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lf {

// One block of a chat answer. Blocks are identified by their position in the parsed list.
namespace md {
struct Heading {
    int level = 1;  // 1...6
    std::string text;
    bool operator==(const Heading&) const = default;
};
struct Paragraph {
    std::string text;  // its raw lines joined with "\n"
    bool operator==(const Paragraph&) const = default;
};
struct CodeBlock {
    std::string lang;  // may be empty
    std::string code;
    bool operator==(const CodeBlock&) const = default;
};
struct ListItem {
    std::string prefix;  // "•" or the number as written followed by "."
    std::string text;
    int indent = 0;  // steps of two leading spaces
    bool operator==(const ListItem&) const = default;
};
struct Quote {
    std::string text;
    bool operator==(const Quote&) const = default;
};
struct Rule {
    bool operator==(const Rule&) const = default;
};
}  // namespace md

using MDBlock = std::variant<md::Heading, md::Paragraph, md::CodeBlock, md::ListItem, md::Quote, md::Rule>;

namespace ChatMarkdown {
// Cuts a chat answer into flat blocks in one forward pass over its lines; never fails, blank text gives none.
std::vector<MDBlock> parse(std::string_view markdown);
}  // namespace ChatMarkdown

// One styled piece of a block's text after inline markup: **strong**, *emphasis* or _emphasis_, ~~strikethrough~~,
// `code` and [label](target). Unmatched markers stay as typed.
struct InlineRun {
    std::string text;
    bool strong = false, emphasis = false, strikethrough = false, code = false;
    std::string link;  // the target as written; whether it may open is the view's decision
    bool operator==(const InlineRun&) const = default;
};

namespace ChatInline {
std::vector<InlineRun> parse(std::string_view text);
}  // namespace ChatInline

}  // namespace lf
