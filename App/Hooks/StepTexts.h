#pragma once
#include <cstddef>
#include "Platform/Foundation/Json.h"
#include <optional>
#include <string>
#include <string_view>

namespace lf {

// The texts the hook server writes into a pill's step list. A tool step is a localized verb, optionally followed by
// " · " and one detail of the tool's input. Stateless.
struct StepTexts {
    StepTexts() = delete;

    static constexpr std::string_view separator = " \u00B7 ";

    // The step of a tool call about to run; `input` is the tool's input object (empty when the event had none).
    static std::string localizedStep(const std::string& tool, const nlohmann::json& input);
    // The verb of a shell command line: reads, searches, tests or runs.
    static std::string bashVerb(std::string_view command);
    // The text on one line (newlines and tabs become single spaces), cut to `limit` characters plus "…".
    static std::string oneLine(std::string_view text, std::size_t limit);
    // Why a turn stopped on a failure, from the StopFailure payload; nothing when it tells nothing.
    static std::optional<std::string> stopFailureDetail(const nlohmann::json& payload);

    // The last path component of a file path: after the last "/", a trailing "/" ignored.
    static std::string lastPathComponent(std::string_view path);
};

}  // namespace lf
