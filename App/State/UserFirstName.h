#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace lf {

// The user's first name from the account's full name, for the chat prompt and the hub's greeting; none when the
// full name is missing, too long, looks like a login handle, or its first word is not made of letters,
// apostrophes and hyphens. Any thread.
std::optional<std::string> resolveUserFirstName();
// The same from a given full name.
std::optional<std::string> resolveUserFirstName(std::string_view fullName);

// The account's full name: the first comma-separated field of its GECOS entry in the password database; empty when
// there is none.
std::string accountFullName();

}  // namespace lf
