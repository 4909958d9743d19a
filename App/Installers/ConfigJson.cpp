#include "App/Installers/ConfigJson.h"

#include <cmath>
#include <ctime>

#include "Platform/Foundation/Sha256.h"

namespace lf {

namespace {

bool allFinite(const Json& value) {
    if (value.is_number_float()) return std::isfinite(value.get<double>());
    if (value.is_structured()) {
        for (const auto& child : value)
            if (!allFinite(child)) return false;
    }
    return true;
}

}  // namespace

std::optional<Json> parseConfigJson(std::string_view bytes) {
    Json doc = Json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded() || !allFinite(doc)) return std::nullopt;
    return doc;
}

Result<std::string> serializeConfigJson(const Json& value, bool escapeSlashes) {
    std::string text;
    try {
        text = value.dump(2, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception& e) {
        return InstallerError{kJsonDomain, e.id, e.what()};
    }
    if (!escapeSlashes) return text;
    // A slash can only stand inside a string, so every one of them is escaped.
    std::string out;
    out.reserve(text.size() + 16);
    for (char c : text) {
        if (c == '/') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

bool isValidUtf8(std::string_view text) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra;
        unsigned int cp;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + static_cast<size_t>(extra) >= n) return false;
        for (int k = 1; k <= extra; ++k) {
            auto d = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += static_cast<size_t>(extra) + 1;
    }
    return true;
}

std::string reviewText(const std::string& bytes) {
    return isValidUtf8(bytes) ? bytes : std::string();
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
    return sha256Hex(bytes);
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
