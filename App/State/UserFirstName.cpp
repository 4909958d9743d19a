/*
 * Derives a first name from the full name in the password database, or gives none when the text
 * does not look like a real name. accountFullName() reads the field, and resolveUserFirstName()
 * trims it, filters it and checks its first word.
 */
#include "App/State/UserFirstName.h"

#include <pwd.h>
#include <unistd.h>
#include <cerrno>

#include <vector>

#include "Platform/Foundation/Text.h"

namespace lf {

namespace {

bool looksLikeLoginHandle(std::string_view name) {
    const std::vector<std::string> chars = Text::characters(name);
    for (const std::string& c : chars)
        if (c == " ") return false;  // several words are never a handle
    // A name equal to its lowercase form counts as a handle: "marie" is refused and "Marie" passes
    // this test, while "marie curie" never gets here because of its space.
    if (Text::equals(name, Text::lowercased(name))) return true;
    for (const std::string& c : chars)
        if (Text::isNumber(c)) return true;
    for (const std::string& c : chars)
        if (c == "." || c == "_" || c == "-" || c == "@") return true;
    return false;
}

}  // namespace

std::optional<std::string> resolveUserFirstName(std::string_view fullName) {
    const std::string name = Text::trimmed(fullName);
    if (name.empty() || Text::characterCount(name) > 32 || looksLikeLoginHandle(name)) return std::nullopt;
    const std::vector<std::string> words = Text::split(name, " ");
    if (words.empty()) return std::nullopt;
    const std::string& first = words.front();
    for (const std::string& c : Text::characters(first)) {
        if (!Text::isLetter(c) && c != "'" && c != "-") return std::nullopt;
    }
    return first;
}

std::optional<std::string> resolveUserFirstName() {
    return resolveUserFirstName(accountFullName());
}

std::string accountFullName() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    int rc;
    // ERANGE means the buffer was too small. It doubles until it reaches 1 MiB, so a start of
    // 16384 bytes allows six doublings.
    while ((rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result)) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    // A user without an entry gives rc 0 and a null result, so both are tested.
    if (rc != 0 || !result || !result->pw_gecos) return {};
    const std::string_view gecos = result->pw_gecos;
    return std::string(gecos.substr(0, gecos.find(',')));
}

}  // namespace lf
