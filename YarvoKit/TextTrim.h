#pragma once
#include <string>
#include <string_view>

namespace lf {

// Strips Unicode white space (space separators and tab; with includeNewlines also line and paragraph separators,
// U+000A to U+000D and U+0085) from both ends of UTF-8 text.
std::string_view trimWhitespace(std::string_view text, bool includeNewlines);

// Lower-cases the ASCII letters and leaves every other byte as it is.
std::string asciiLowercased(std::string_view text);

}  // namespace lf
