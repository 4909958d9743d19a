#pragma once
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "App/Installers/InstallerError.h"

namespace lf {

// Keys come back sorted, which is the form every installer writes.
using Json = nlohmann::json;

// The document, or nothing when the bytes are not JSON. Numbers too large for a double are refused as well, since
// writing them back would turn them into null.
std::optional<Json> parseConfigJson(std::string_view bytes);

// Pretty printed with sorted keys, "/" written plain or, when asked, as "\/". Fails with the serialiser's error
// (a text that is not UTF-8).
Result<std::string> serializeConfigJson(const Json& value, bool escapeSlashes);

// The text as given when it is UTF-8, else the empty text: what a review sheet can show.
std::string reviewText(const std::string& bytes);

bool isArrayOfObjects(const Json& value);

// `value` is a text containing `needle`.
bool textContains(const Json& value, std::string_view needle);

// Lower-case hexadecimal SHA-256 of the bytes; of "" for a missing file.
std::string fingerprintOf(std::string_view bytes);

// Local time as "yyyyMMdd-HHmmss" with ASCII digits.
std::string backupStamp(double wallTime);

// Backslash before every double quote, the whole in double quotes: how hook commands name the relay.
std::string quotedRelayPath(const std::filesystem::path& relay);

// Backslashes doubled first, then a backslash before every single quote: for a single-quoted literal.
std::string singleQuotedLiteralBody(const std::string& text);

// A file-system failure as an installer error, passed on as it came.
InstallerError fileError(int code, const std::string& message);

}  // namespace lf
