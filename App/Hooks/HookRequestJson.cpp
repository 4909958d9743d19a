#include "App/Hooks/HookRequestJson.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <vector>

#include "Platform/Foundation/JsonText.h"

namespace lf {

namespace {

using json = nlohmann::json;
constexpr size_t npos = std::string_view::npos;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

size_t skipSpace(std::string_view s, size_t i) {
    while (i < s.size() && isSpace(s[i])) ++i;
    return i;
}

// ---- The walk over the request's top level, which only needs to know where its members' values end: the JSON
// reader checks every value it is given.

// One past the closing quote of the string that opens at i.
size_t stringEnd(std::string_view s, size_t i) {
    for (++i; i < s.size(); ++i) {
        if (s[i] == '\\') {
            ++i;
            continue;
        }
        if (s[i] == '"') return i + 1;
    }
    return npos;
}

size_t valueEnd(std::string_view s, size_t i) {
    if (i >= s.size()) return npos;
    if (s[i] == '"') return stringEnd(s, i);
    if (s[i] == '{' || s[i] == '[') {
        size_t depth = 0;
        for (; i < s.size(); ++i) {
            const char c = s[i];
            if (c == '"') {
                i = stringEnd(s, i);
                if (i == npos) return npos;
                --i;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (--depth == 0) return i + 1;
            }
        }
        return npos;
    }
    size_t j = i;
    while (j < s.size() && s[j] != ',' && s[j] != '}' && s[j] != ']' && !isSpace(s[j])) ++j;
    return j == i ? npos : j;
}

// ---- The check of a skipped value: as strict as the JSON reader, never laxer. Where it cannot tell (a number
// the reader might find out of range), it answers npos and the reader decides on the whole request.

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of the four hex digits at i, or -1.
long hex4(std::string_view s, size_t i) {
    if (i + 4 > s.size()) return -1;
    long v = 0;
    for (size_t k = 0; k < 4; ++k) {
        const int d = hexDigit(s[i + k]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

bool inRange(std::string_view s, size_t i, unsigned char lo, unsigned char hi) {
    return i < s.size() && static_cast<unsigned char>(s[i]) >= lo && static_cast<unsigned char>(s[i]) <= hi;
}

// The length of the UTF-8 sequence at i (RFC 3629), or 0 when it is not one.
size_t utf8Length(std::string_view s, size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0xC2 && c <= 0xDF) return inRange(s, i + 1, 0x80, 0xBF) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        return inRange(s, i + 1, lo, hi) && inRange(s, i + 2, 0x80, 0xBF) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        const unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        return inRange(s, i + 1, lo, hi) && inRange(s, i + 2, 0x80, 0xBF) && inRange(s, i + 3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

// Past the bytes from i that are plain inside a string (none of '"', '\\', a control byte or a non-ASCII one),
// eight at a time while it can: a request's text is mostly such runs. What stops it is one of those, or the end.
size_t plainRunEnd(std::string_view s, size_t i) {
    constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    auto hasZeroByte = [](uint64_t v) { return (v - ones) & ~v & highs; };
    while (i + 8 <= s.size()) {
        uint64_t v;
        std::memcpy(&v, s.data() + i, 8);
        // A byte below 0x20 shows as a borrow out of v - 0x20 in a byte whose top bit was clear.
        const uint64_t special = (v & highs) | ((v - ones * 0x20) & ~v & highs) | hasZeroByte(v ^ (ones * '"')) |
                                 hasZeroByte(v ^ (ones * '\\'));
        if (special) break;
        i += 8;
    }
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
        ++i;
    }
    return i;
}

size_t checkedStringEnd(std::string_view s, size_t i) {
    for (++i; i < s.size();) {
        i = plainRunEnd(s, i);
        if (i >= s.size()) break;
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '"') return i + 1;
        if (c < 0x20) return npos;
        if (c >= 0x80) {
            const size_t n = utf8Length(s, i);
            if (n == 0) return npos;
            i += n;
            continue;
        }
        if (++i >= s.size()) return npos;
        switch (s[i]) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                ++i;
                break;
            case 'u': {
                const long unit = hex4(s, i + 1);
                i += 5;
                if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return npos;
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return npos;
                    const long low = hex4(s, i + 2);
                    if (low < 0xDC00 || low > 0xDFFF) return npos;
                    i += 6;
                }
                break;
            }
            default:
                return npos;
        }
    }
    return npos;
}

size_t checkedNumberEnd(std::string_view s, size_t i) {
    const size_t start = i;
    auto digits = [&] {
        const size_t from = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        return i > from;
    };
    if (i < s.size() && s[i] == '-') ++i;
    if (i < s.size() && s[i] == '0')
        ++i;
    else if (!digits())
        return npos;
    if (i < s.size() && s[i] == '.') {
        ++i;
        if (!digits()) return npos;
    }
    // An exponent or a long run of digits may be out of the reader's range, which it refuses.
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) return npos;
    if (i - start > 17) return npos;
    return i;
}

size_t checkedLiteralEnd(std::string_view s, size_t i) {
    for (std::string_view word : {std::string_view("true"), std::string_view("false"), std::string_view("null")})
        if (s.substr(i, word.size()) == word) return i + word.size();
    return npos;
}

// One past the JSON value that starts at i; npos also when it nests more than `maxOpen` arrays and objects.
size_t checkedValueEnd(std::string_view s, size_t i, size_t maxOpen = npos) {
    std::vector<char> open;  // the containers the value is inside, innermost last
    auto key = [&] {
        i = skipSpace(s, i);
        if (i >= s.size() || s[i] != '"') return false;
        i = checkedStringEnd(s, i);
        if (i == npos) return false;
        i = skipSpace(s, i);
        if (i >= s.size() || s[i] != ':') return false;
        ++i;
        return true;
    };
    for (;;) {
        i = skipSpace(s, i);
        if (i >= s.size()) return npos;
        const char c = s[i];
        if (c == '{' || c == '[') {
            if (open.size() >= maxOpen) return npos;
            i = skipSpace(s, i + 1);
            if (i < s.size() && s[i] == (c == '{' ? '}' : ']')) {
                ++i;
            } else {
                open.push_back(c);
                if (c == '{' && !key()) return npos;
                continue;
            }
        } else if (c == '"') {
            i = checkedStringEnd(s, i);
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            i = checkedNumberEnd(s, i);
        } else {
            i = checkedLiteralEnd(s, i);
        }
        if (i == npos) return npos;
        // The value is whole: close what it ends, or go on to the next one.
        for (;;) {
            if (open.empty()) return i;
            i = skipSpace(s, i);
            if (i >= s.size()) return npos;
            if (s[i] == (open.back() == '{' ? '}' : ']')) {
                ++i;
                open.pop_back();
                continue;
            }
            if (s[i] != ',') return npos;
            ++i;
            if (open.back() == '{' && !key()) return npos;
            break;
        }
    }
}

bool unread(std::string_view key) {
    return std::find(std::begin(kUnreadHookMembers), std::end(kUnreadHookMembers), key) !=
           std::end(kUnreadHookMembers);
}

// ---- The usual request, read straight into its value: objects, arrays, strings, integers of at most 18 digits,
// true, false and null, at most 64 deep. Whatever else it meets (a fraction, an exponent, a longer number, a byte
// out of place) it leaves to the reader, which then reads the whole request: it never refuses a request, and what it
// reads is what the reader makes of it, the reader's kinds of number included. A hook event is read on a thread
// whose caches are cold at every event, where this small reading costs a fraction of the reader's.
class QuickReader {
  public:
    explicit QuickReader(std::string_view s) : s_(s) {}

    // The request's value, or nothing when the reader must read it.
    std::optional<json> read() {
        json out;
        skip();
        if (!value(out, 0)) return std::nullopt;
        skip();
        if (i_ != s_.size()) return std::nullopt;
        return out;
    }

    // Arrays and objects nested in each other, at most.
    static constexpr int kMaxDepth = 64;

  private:

    char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
    void skip() { i_ = skipSpace(s_, i_); }

    bool value(json& out, int depth) {
        switch (peek()) {
            case '{':
                return object(out, depth);
            case '[':
                return array(out, depth);
            case '"': {
                std::string text;
                if (!string(text)) return false;
                out = std::move(text);
                return true;
            }
            case 't':
                return literal("true", out, json(true));
            case 'f':
                return literal("false", out, json(false));
            case 'n':
                return literal("null", out, json(nullptr));
            default:
                return number(out);
        }
    }

    bool literal(std::string_view word, json& out, json value) {
        if (s_.substr(i_, word.size()) != word) return false;
        i_ += word.size();
        out = std::move(value);
        return true;
    }

    bool object(json& out, int depth) {
        if (depth >= kMaxDepth) return false;
        ++i_;
        out = json::object();
        skip();
        if (peek() == '}') {
            ++i_;
            return true;
        }
        for (;;) {
            if (peek() != '"') return false;
            std::string key;
            if (!string(key)) return false;
            skip();
            if (peek() != ':') return false;
            ++i_;
            skip();
            // A member the app never reads (a tool's output) is only checked, within the depth this reader reads. A
            // repeated name takes its last value, as with the reader.
            if (depth == 0 && unread(key)) {
                const size_t end = checkedValueEnd(s_, i_, kMaxDepth - 1);
                if (end == npos) return false;
                out[std::move(key)] = nullptr;
                i_ = end;
            } else if (!value(out[std::move(key)], depth + 1)) {
                return false;
            }
            skip();
            if (peek() == '}') {
                ++i_;
                return true;
            }
            if (peek() != ',') return false;
            ++i_;
            skip();
        }
    }

    bool array(json& out, int depth) {
        if (depth >= kMaxDepth) return false;
        ++i_;
        out = json::array();
        skip();
        if (peek() == ']') {
            ++i_;
            return true;
        }
        for (;;) {
            out.push_back(nullptr);
            if (!value(out.back(), depth + 1)) return false;
            skip();
            if (peek() == ']') {
                ++i_;
                return true;
            }
            if (peek() != ',') return false;
            ++i_;
            skip();
        }
    }

    static void appendUtf8(std::string& out, uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // The string that opens at i_, unescaped; the same checks as checkedStringEnd.
    bool string(std::string& out) {
        size_t run = ++i_;  // the bytes since the last escape, copied at once
        for (;;) {
            i_ = plainRunEnd(s_, i_);
            if (i_ >= s_.size()) return false;
            const auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                out.append(s_.data() + run, i_ - run);
                ++i_;
                return true;
            }
            if (c < 0x20) return false;
            if (c >= 0x80) {
                const size_t n = utf8Length(s_, i_);
                if (n == 0) return false;
                i_ += n;
                continue;
            }
            out.append(s_.data() + run, i_ - run);
            if (++i_ >= s_.size()) return false;
            switch (s_[i_]) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    const long unit = hex4(s_, i_ + 1);
                    if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
                    i_ += 4;  // on the last digit
                    uint32_t cp = static_cast<uint32_t>(unit);
                    if (unit >= 0xD800 && unit <= 0xDBFF) {
                        if (s_.substr(i_ + 1, 2) != "\\u") return false;
                        const long low = hex4(s_, i_ + 3);
                        if (low < 0xDC00 || low > 0xDFFF) return false;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + static_cast<uint32_t>(low - 0xDC00);
                        i_ += 6;
                    }
                    appendUtf8(out, cp);
                    break;
                }
                default:
                    return false;
            }
            run = ++i_;
        }
    }

    // An integer the reader reads as one: unsigned when positive, signed when it has a minus.
    bool number(json& out) {
        size_t j = i_;
        const bool negative = peek() == '-';
        if (negative) ++j;
        const size_t from = j;
        if (j < s_.size() && s_[j] == '0')
            ++j;
        else
            while (j < s_.size() && s_[j] >= '0' && s_[j] <= '9') ++j;
        if (j == from || j - from > 18) return false;
        if (j < s_.size() && ((s_[j] >= '0' && s_[j] <= '9') || s_[j] == '.' || s_[j] == 'e' || s_[j] == 'E'))
            return false;
        uint64_t v = 0;
        for (size_t k = from; k < j; ++k) v = v * 10 + static_cast<uint64_t>(s_[k] - '0');
        if (negative)
            out = static_cast<json::number_integer_t>(-static_cast<int64_t>(v));
        else
            out = static_cast<json::number_unsigned_t>(v);
        i_ = j;
        return true;
    }

    std::string_view s_;
    size_t i_ = 0;
};

// The value spans of the top-level members left out, in order; none when the request is not an object of members
// this walk can follow (the reader then reads it whole), or has none of them.
std::vector<std::pair<size_t, size_t>> unreadSpans(std::string_view s) {
    std::vector<std::pair<size_t, size_t>> spans;
    size_t i = skipSpace(s, 0);
    if (i >= s.size() || s[i] != '{') return {};
    i = skipSpace(s, i + 1);
    if (i < s.size() && s[i] == '}') return {};
    for (;;) {
        if (i >= s.size() || s[i] != '"') return {};
        const size_t keyEnd = stringEnd(s, i);
        if (keyEnd == npos) return {};
        const std::string_view name = s.substr(i + 1, keyEnd - i - 2);
        i = skipSpace(s, keyEnd);
        if (i >= s.size() || s[i] != ':') return {};
        i = skipSpace(s, i + 1);
        const size_t end = unread(name) ? checkedValueEnd(s, i) : valueEnd(s, i);
        if (end == npos) return {};
        if (unread(name)) spans.emplace_back(i, end);
        i = skipSpace(s, end);
        if (i >= s.size()) return {};
        if (s[i] == '}') return spans;
        if (s[i] != ',') return {};
        i = skipSpace(s, i + 1);
    }
}

// The request read in pieces, each left-out value read as null: the reader sees one text without a copy of it.
class Pieces {
  public:
    class Iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = char;
        using difference_type = std::ptrdiff_t;
        using pointer = const char*;
        using reference = const char&;
        Iterator() = default;
        Iterator(const std::vector<std::string_view>* pieces, size_t piece) : pieces_(pieces), piece_(piece) {
            settle();
        }
        reference operator*() const { return (*pieces_)[piece_][at_]; }
        Iterator& operator++() {
            ++at_;
            settle();
            return *this;
        }
        Iterator operator++(int) {
            Iterator was = *this;
            ++*this;
            return was;
        }
        bool operator==(const Iterator& o) const { return piece_ == o.piece_ && at_ == o.at_; }
        bool operator!=(const Iterator& o) const { return !(*this == o); }

      private:
        void settle() {
            while (piece_ < pieces_->size() && at_ >= (*pieces_)[piece_].size()) {
                ++piece_;
                at_ = 0;
            }
        }
        const std::vector<std::string_view>* pieces_ = nullptr;
        size_t piece_ = 0, at_ = 0;
    };

    Pieces(std::string_view s, const std::vector<std::pair<size_t, size_t>>& spans) {
        size_t from = 0;
        for (const auto& [begin, end] : spans) {
            pieces_.push_back(s.substr(from, begin - from));
            pieces_.push_back("null");
            from = end;
        }
        pieces_.push_back(s.substr(from));
    }
    Iterator begin() const { return Iterator(&pieces_, 0); }
    Iterator end() const { return Iterator(&pieces_, pieces_.size()); }

  private:
    std::vector<std::string_view> pieces_;
};

}  // namespace

json parseHookRequest(std::string_view request, int maxDepth) {
    // What the small reader reads nests no deeper than its own limit: within that, only what it leaves is measured.
    const bool quickWithin = maxDepth < 0 || maxDepth >= QuickReader::kMaxDepth;
    if (maxDepth >= 0 && !quickWithin && jsonNestsDeeperThan(request, maxDepth)) return json(json::value_t::discarded);
    if (request.size() <= kQuickReadBytes)
        if (std::optional<json> quick = QuickReader(request).read()) return std::move(*quick);
    if (maxDepth >= 0 && quickWithin && jsonNestsDeeperThan(request, maxDepth)) return json(json::value_t::discarded);
    bool named = false;
    for (std::string_view member : kUnreadHookMembers)
        if (request.find(member) != npos) named = true;
    const std::vector<std::pair<size_t, size_t>> spans =
        named ? unreadSpans(request) : std::vector<std::pair<size_t, size_t>>{};
    json parsed;
    if (spans.empty()) {
        parsed = json::parse(request, nullptr, /*allow_exceptions=*/false);
    } else {
        const Pieces pieces(request, spans);
        parsed = json::parse(pieces.begin(), pieces.end(), nullptr, /*allow_exceptions=*/false);
    }
    // Also where the reader read them (a value the check left to it, a name spelt with escapes).
    if (parsed.is_object())
        for (std::string_view member : kUnreadHookMembers)
            if (auto at = parsed.find(member); at != parsed.end()) *at = nullptr;
    return parsed;
}

}  // namespace lf
