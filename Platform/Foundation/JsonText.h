#pragma once
#include <cstddef>
#include <string_view>

namespace lf {

// Walks the characters of a JSON text that stand outside its strings: `visit(index)` returns the index to go on
// from (index + 1 to take one character), or the text's size to stop.
template <class Visit>
void forEachOutsideJsonStrings(std::string_view text, Visit visit) {
    bool inString = false;
    bool escaped = false;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            ++i;
        } else if (c == '"') {
            inString = true;
            ++i;
        } else {
            i = visit(i);
        }
    }
}

// Nesting depth of a JSON text beyond `limit`: told before any recursive parser or copy runs out of stack on it.
inline bool jsonNestsDeeperThan(std::string_view text, int limit) {
    int depth = 0;
    bool deeper = false;
    forEachOutsideJsonStrings(text, [&](std::size_t i) {
        const char c = text[i];
        if (c == '[' || c == '{') {
            if (++depth > limit) {
                deeper = true;
                return text.size();
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
        return i + 1;
    });
    return deeper;
}

}  // namespace lf
