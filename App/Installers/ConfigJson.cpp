#include "App/Installers/ConfigJson.h"

#include <cmath>
#include <ctime>

#include "Platform/Foundation/Crypto.h"
#include "Platform/Foundation/Text.h"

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
