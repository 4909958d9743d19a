#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace lf {

// The host of an absolute URL, as the URL parser reads it (user info and port stripped, in the case written);
// nothing for relative or malformed addresses and for addresses without a host.
std::optional<std::string> urlHost(std::string_view url);

}  // namespace lf
