#include "App/Installers/ConfigJson.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "Platform/Foundation/Crypto.h"
#include "Platform/Foundation/JsonText.h"
#include "Platform/Foundation/Text.h"

namespace lf {

namespace {

// A decimal number as its significant digits and the power of ten of the first one, sign apart: "120.50" and
// "1.205e2" are both ("1205", 2).
struct Decimal {
    bool negative = false;
    std::string digits;
    long exponent = 0;
    bool operator==(const Decimal&) const = default;
};

Decimal decimalOf(std::string_view number) {
    Decimal d;
    size_t i = 0;
    if (i < number.size() && number[i] == '-') {
        d.negative = true;
        ++i;
    }
    std::string digits;
    long pointAt = -1;
    for (; i < number.size() && number[i] != 'e' && number[i] != 'E'; ++i) {
        if (number[i] == '.')
            pointAt = static_cast<long>(digits.size());
        else
            digits.push_back(number[i]);
    }
    long exponent = 0;
    if (i < number.size()) exponent = std::strtol(std::string(number.substr(i + 1)).c_str(), nullptr, 10);
    if (pointAt < 0) pointAt = static_cast<long>(digits.size());
    const size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) return Decimal{};  // zero, whatever its sign and spelling
    const size_t last = digits.find_last_not_of('0');
    d.digits = digits.substr(first, last - first + 1);
    d.exponent = pointAt - static_cast<long>(first) - 1 + exponent;
    return d;
}

// Every number of the text comes back with the same value when the document is written again.
bool numbersAreExact(std::string_view text) {
    bool exact = true;
    forEachOutsideJsonStrings(text, [&](size_t i) {
        const char c = text[i];
        if (c != '-' && (c < '0' || c > '9')) return i + 1;
        size_t end = i;
        while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '-' ||
                                     text[end] == '+' || text[end] == '.' || text[end] == 'e' || text[end] == 'E'))
            ++end;
        const std::string number(text.substr(i, end - i));
        // What the parser keeps of it, written back.
        const Json parsed = Json::parse(number, nullptr, /*allow_exceptions=*/false);
        if (parsed.is_discarded()) return end;  // not a number after all; the parse of the whole says so
        if ((parsed.is_number_float() && !std::isfinite(parsed.get<double>())) ||
            decimalOf(parsed.dump()) != decimalOf(number)) {
            exact = false;
            return text.size();
        }
        return end;
    });
    return exact;
}

}  // namespace

Result<Json, ConfigJsonRefusal> parseConfigJson(std::string_view bytes) {
    if (jsonNestsDeeperThan(bytes, kMaxConfigJsonDepth)) return ConfigJsonRefusal::tooDeep;
    Json doc = Json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) return ConfigJsonRefusal::invalid;
    if (!numbersAreExact(bytes)) return ConfigJsonRefusal::inexactNumber;
    return doc;
}

std::string inexactNumberMessage(const std::string& label) {
    return label + " holds a number that would not be written back exactly — Yarvo has not touched it.";
}

InstallerError refusalError(ConfigJsonRefusal refusal, const std::string& label) {
    switch (refusal) {
        case ConfigJsonRefusal::tooDeep:
            return yarvoError(2, label + " cannot be read — Yarvo has not touched it.");
        case ConfigJsonRefusal::inexactNumber:
            return yarvoError(2, inexactNumberMessage(label));
        case ConfigJsonRefusal::invalid:
            break;
    }
    return yarvoError(2, label + " is not valid JSON — Yarvo has not touched it.");
}

ConfigLayout layoutOf(const std::optional<std::string>& bytes, bool escapeSlashes) {
    ConfigLayout layout;
    layout.escapeSlashes = escapeSlashes;
    if (!bytes || bytes->find_first_not_of(" \t\r\n") == std::string::npos) return layout;  // nothing to keep
    const std::string& text = *bytes;
    layout.escapeSlashes = text.find("\\/") != std::string::npos;
    layout.finalNewline = !text.empty() && text.back() == '\n';
    for (size_t start = text.find('\n'); start != std::string::npos; start = text.find('\n', start + 1)) {
        const size_t lineStart = start + 1;
        if (lineStart >= text.size() || (text[lineStart] != ' ' && text[lineStart] != '\t')) continue;
        const char ch = text[lineStart];
        size_t end = lineStart;
        while (end < text.size() && text[end] == ch) ++end;
        if (end >= text.size() || text[end] == '\n' || text[end] == '\r') continue;  // a blank line
        layout.indentChar = ch;
        layout.indentWidth = static_cast<int>(end - lineStart);
        break;
    }
    return layout;
}

Result<std::string> serializeConfigJson(const Json& value, const ConfigLayout& layout) {
    std::string text;
    try {
        text = value.dump(layout.indentWidth, layout.indentChar, false, Json::error_handler_t::strict);
    } catch (const Json::exception& e) {
        return InstallerError{kJsonDomain, e.id, e.what()};
    }
    if (layout.finalNewline) text.push_back('\n');
    if (!layout.escapeSlashes) return text;
    // A slash can only stand inside a string, so every one of them is escaped.
    std::string out;
    out.reserve(text.size() + 16);
    for (char c : text) {
        if (c == '/') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string reviewText(const std::string& bytes) {
    return Text::isValidUtf8(bytes) ? bytes : std::string();
}

bool isArrayOfObjects(const Json& value) {
    if (!value.is_array()) return false;
    for (const auto& item : value)
        if (!item.is_object()) return false;
    return true;
}

bool textContains(const Json& value, std::string_view needle) {
    return value.is_string() && value.get_ref<const std::string&>().find(needle) != std::string::npos;
}

std::string fingerprintOf(std::string_view bytes) {
    return Crypto::hexEncode(Crypto::sha256(bytes));
}

std::string backupStamp(double wallTime) {
    std::time_t t = static_cast<std::time_t>(std::floor(wallTime));
    std::tm local{};
    localtime_r(&t, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
    return buf;
}

std::string quotedRelayPath(const std::filesystem::path& relay) {
    std::string out = "\"";
    for (char c : relay.string()) {
        if (c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string singleQuotedLiteralBody(const std::string& text) {
    std::string doubled;
    for (char c : text) {
        doubled.push_back(c);
        if (c == '\\') doubled.push_back('\\');
    }
    std::string out;
    for (char c : doubled) {
        if (c == '\'') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

InstallerError fileError(int code, const std::string& message) {
    return InstallerError{kPosixDomain, code, message};
}

}  // namespace lf
