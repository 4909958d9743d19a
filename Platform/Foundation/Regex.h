#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lf {

// One match: the range of the whole match (group 0) and of each capture group, as byte offsets into the searched
// UTF-8 text, with the matched texts.
struct RegexMatch {
    struct Group {
        std::size_t offset = 0;
        std::size_t length = 0;
        std::string text;
        bool operator==(const Group&) const = default;
    };
    // groups[0] is the whole match; a group that took no part in the match is absent.
    std::vector<std::optional<Group>> groups;
    std::vector<std::string> groupNames;  // by group number; empty for unnamed groups

    const Group& whole() const { return *groups.front(); }
    // The text of group i, or none when it did not take part (or does not exist).
    std::optional<std::string> group(std::size_t i) const;
    std::optional<std::string> group(std::string_view name) const;
};

// A compiled ICU regular expression, with the pattern syntax of NSRegularExpression. Immutable; one Regex may be
// used from several threads at once.
class Regex {
  public:
    enum Options : unsigned {
        caseInsensitive = 1u << 0,
        allowCommentsAndWhitespace = 1u << 1,
        ignoreMetacharacters = 1u << 2,
        dotMatchesLineSeparators = 1u << 3,
        anchorsMatchLines = 1u << 4,
        useUnixLineSeparators = 1u << 5,
        useUnicodeWordBoundaries = 1u << 6,
    };

    // None when the pattern does not compile; error (when given) then receives ICU's reason.
    static std::optional<Regex> make(std::string_view pattern, unsigned options = 0, std::string* error = nullptr);

    std::size_t numberOfCaptureGroups() const;

    // Whether the pattern matches anywhere in the text.
    bool hasMatch(std::string_view text) const;
    // Whether it matches the text as a whole.
    bool matchesEntirely(std::string_view text) const;
    std::optional<RegexMatch> firstMatch(std::string_view text) const;
    std::vector<RegexMatch> matches(std::string_view text) const;
    std::size_t numberOfMatches(std::string_view text) const;

    // Every match replaced by the template, where $0...$n insert a group's text (no text for a group that did not
    // take part or does not exist; as many digits are read as the group count can use) and a backslash makes the
    // next character literal ("\$").
    std::string replacingMatches(std::string_view text, std::string_view templ) const;
    // The template text for one match, as used by replacingMatches.
    static std::string expandTemplate(const RegexMatch& match, std::string_view templ);

    // Text that matches itself literally when used as a pattern / inserted as itself when used as a template.
    static std::string escapedPattern(std::string_view text);
    static std::string escapedTemplate(std::string_view text);

    struct Impl;

  private:
    explicit Regex(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<const Impl> impl_;
};

}  // namespace lf
