/*
 * Trims white space from UTF-8 text by decoding whole characters at both ends, and lowercases
 * ASCII letters. The trimmed result is a view into the caller's text, so it must not outlive that
 * text. Malformed bytes count as non-space and stop the trimming.
 */
#include "YarvoKit/TextTrim.h"

#include <cstdint>

namespace lf {

namespace {
bool isSpace(char32_t c, bool includeNewlines) {
    switch (c) {
        case 0x09:
        case 0x20:
        case 0xA0:
        case 0x1680:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x85:
        case 0x2028:
        case 0x2029:
            return includeNewlines;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// Decodes one well-formed UTF-8 sequence at text[pos]; returns its length, or 0 when it is not well formed.
std::size_t decodeAt(std::string_view text, std::size_t pos, char32_t& out) {
    auto b0 = static_cast<unsigned char>(text[pos]);
    // The lead byte's high bits give the length, and 0 marks a byte that cannot start a character.
    // For example, E3 80 80 has length 3 and decodes to 0x3000, a space.
    std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || pos + len > text.size()) return 0;
    char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t i = 1; i < len; ++i) {
        auto b = static_cast<unsigned char>(text[pos + i]);
        if ((b >> 6) != 0x2) return 0;
        c = c << 6 | (b & 0x3F);
    }
    out = c;
    return len;
}

bool isContinuation(unsigned char b) {
    return (b >> 6) == 0x2;
}
}  // namespace

std::string_view trimWhitespace(std::string_view text, bool includeNewlines) {
    std::size_t start = 0;
    while (start < text.size()) {
        char32_t c = 0;
        std::size_t len = decodeAt(text, start, c);
        if (len == 0 || !isSpace(c, includeNewlines)) break;
        start += len;
    }
    std::size_t end = text.size();
    while (end > start) {
        // Steps back over continuation bytes to find where the last character begins, without
        // passing start.
        std::size_t begin = end - 1;
        while (begin > start && isContinuation(static_cast<unsigned char>(text[begin]))) --begin;
        char32_t c = 0;
        std::size_t len = decodeAt(text, begin, c);
        // The decoded length must reach exactly to end; otherwise stray continuation bytes after a
        // space would be cut off along with it.
        if (len != end - begin || !isSpace(c, includeNewlines)) break;
        end = begin;
    }
    return text.substr(start, end - start);
}

// Bytes outside A to Z are copied unchanged, so multi-byte characters stay intact and the length
// never changes.
std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace lf
