#pragma once
#include <optional>
#include <string_view>

#include "Platform/Foundation/Url.h"

namespace lf {

// The URL of a plain http or https address with a host, taken from outside data (integration records, chat
// answers, music metadata); none for anything else, so callers open nothing. Pure; any thread.
std::optional<Url> safeWebURL(std::optional<std::string_view> string);

}  // namespace lf
