#pragma once
// The stop button of the Claude desktop app's chat: shown while a reply is being written, in the app's languages.
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lf {

struct ClaudeDesktopChat {
    ClaudeDesktopChat() = delete;

    // Lower-case stop labels, built on first use.
    static const std::set<std::string>& stopLabels();
    // Whether any of the texts, trimmed and lower-cased, is a stop label or speaks of stopping a response.
    static bool isStopLabel(const std::vector<std::optional<std::string>>& texts);
};

}  // namespace lf
