#pragma once
#include <string>
#include <utility>
#include <vector>

namespace lf {

// The variable that end-to-end tests set to send a web service's requests to a loopback server of their own:
// "origin=base" pairs separated by spaces ("https://api.exchange.coinbase.com=http://127.0.0.1:8123").
inline constexpr const char* kLoopbackHostsVariable = "LEDGEFINCH_LOOPBACK_HOSTS";

// The pairs of the text whose base is a loopback address (127.0.0.1, [::1] or localhost over http); any other
// redirection is refused, so the variable can never send a request, or a key in it, to another machine.
std::vector<std::pair<std::string, std::string>> parseLoopbackHostOverrides(const std::string& text);

// Reads the variable and installs its redirections, logging each one and each refused pair.
void applyLoopbackHostOverrides();

}  // namespace lf
