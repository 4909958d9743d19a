#pragma once
// A hook request line parsed as the JSON reader would, except for the members the app never reads: a relay forwards
// an agent's hook input whole, tool output included (a file read or a command's whole output). Their values are
// checked to be valid JSON while they are skipped, never copied or built.
#include <nlohmann/json.hpp>
#include <cstddef>
#include <string_view>

namespace lf {

// The top-level members whose values are left out of the parsed request.
inline constexpr std::string_view kUnreadHookMembers[] = {"tool_response"};

// Requests up to this size are read by a small reader of the usual requests first (the reader decides what it
// leaves); either way those members' values are skipped unbuilt.
inline constexpr size_t kQuickReadBytes = 16'384;

// The request's JSON value with those members' values null (the member is still there), or a discarded value
// when the line is not JSON (exactly when nlohmann::json::parse would reject it), or when it nests arrays and objects
// deeper than `maxDepth` (as jsonNestsDeeperThan counts; no limit when negative), which is then never read.
nlohmann::json parseHookRequest(std::string_view request, int maxDepth = -1);

}  // namespace lf
