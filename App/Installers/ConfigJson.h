#pragma once
#include <filesystem>
#include "Platform/Foundation/Json.h"
#include <optional>
#include <string>
#include <string_view>

#include "App/Installers/InstallerError.h"

namespace lf {

// Objects keep their keys in the order of the user's file, so that a rewrite changes only what the installer
// changed; keys the installer adds come after the others.
using Json = nlohmann::ordered_json;

// Why the bytes of a configuration file are refused.
enum class ConfigJsonRefusal {
    invalid,        // not JSON
    tooDeep,        // nested deeper than any configuration is: refused unread rather than parsed on the stack
    inexactNumber,  // a number that would come back changed (an integer beyond 64 bits, digits a double lacks)
};

// Nesting deeper than this is refused.
inline constexpr int kMaxConfigJsonDepth = 512;

// The document, or why it is refused.
Result<Json, ConfigJsonRefusal> parseConfigJson(std::string_view bytes);

// An installer's refusal of the file labelled L ("~/.gemini/settings.json").
InstallerError refusalError(ConfigJsonRefusal refusal, const std::string& label);
// The message of a file that holds such a number.
std::string inexactNumberMessage(const std::string& label);

// How a file is laid out, so that a rewrite keeps it: the indentation of its first indented line (two spaces when
// it has none), whether it ends with a line break, and whether it writes "/" as "\/".
struct ConfigLayout {
    int indentWidth = 2;
    char indentChar = ' ';
    bool finalNewline = false;
    bool escapeSlashes = false;
};
// The layout of the file's bytes; for no file, two spaces, no final line break, and slashes as `escapeSlashes`.
ConfigLayout layoutOf(const std::optional<std::string>& bytes, bool escapeSlashes);

// Pretty printed in the layout. Fails with the serialiser's error (a text that is not UTF-8).
Result<std::string> serializeConfigJson(const Json& value, const ConfigLayout& layout);

// JSON with comments, as some agents read their settings ("//" to the end of the line, "/* */"): the text with every
// comment blanked to spaces, its line breaks kept, so that an offset in it is the same place in the text; nothing
// when a comment is left open.
std::optional<std::string> blankJsonComments(std::string_view text);

// The document of a JSON text with comments (read through its blanked text), or why it is refused.
Result<Json, ConfigJsonRefusal> parseConfigJsonc(std::string_view bytes);

// Replaces, adds (`value` set) or removes (nothing) one member of the top-level object of a JSON text with comments,
// keeping every other byte of the text: its comments, order and layout. The new value is printed in `layout`,
// indented as the object's members are. Fails when the text is no JSON object (or the value does not print).
Result<std::string> withTopLevelMember(std::string_view text, const std::string& key, const std::optional<Json>& value,
                                       const ConfigLayout& layout);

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
