#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Json.h"

#include "App/PlanUsage/PlanUsage.h"

namespace lf {

// The Codex plan's reader: runs the Codex program's app server, asks it for the rate limits over JSON-RPC lines,
// and turns the answer into a usage; also the colour and label every Codex gauge shows. No state between calls.
struct CodexPlanGauge {
    CodexPlanGauge() = delete;

    // The three request lines, written in one go.
    static constexpr std::string_view requestLines =
        "{\"id\":1,\"method\":\"initialize\",\"params\":{\"clientInfo\":{\"name\":\"vimbel\",\"version\":\"1\"}}}\n"
        "{\"method\":\"initialized\"}\n"
        "{\"id\":2,\"method\":\"account/rateLimits/read\"}\n";
    // How long one exchange may take before the child is terminated and the read gives up.
    static constexpr double timeLimit = 15;
    // Windows this long or shorter (minutes) are the short window.
    static constexpr int64_t shortWindowMaxMinutes = 1440;

    // The places a Codex program is looked for, in order: the usual install places under `home`, the node
    // versions of nvm newest first, then the absolute folders of `pathVariable` (the desktop's PATH, since on
    // Linux npm and distribution packages put the program there).
    static std::vector<std::filesystem::path> candidates(const std::filesystem::path& home,
                                                         std::string_view pathVariable);
    // The first candidate that is an executable file, or nothing.
    static std::optional<std::string> codexExecutable(const std::filesystem::path& home,
                                                      std::string_view pathVariable);
    static std::optional<std::string> codexExecutable();
    // Runs of digits compare as numbers ("22.1.0" after "20.11.0", "9.0.0" before both); negative, zero or
    // positive as strcmp.
    static int compareNumeric(std::string_view a, std::string_view b);

    // The child's PATH: the program's folder, the usual binary folders, then the inherited value (empty when the
    // app has none, so the value then ends in a colon).
    static std::string childPath(const std::string& executable, const char* inherited);

    // Asks the program's app server for the plan's rate limits; blocks until the answer to the rate-limit request
    // arrives, the output ends or `limit` seconds pass. Nothing on any failure.
    static std::optional<CodexPlanUsage> readRateLimits(const std::string& codex, double limit = timeLimit);

    // codexExecutable() then readRateLimits(); blocking, so callers run it off the main thread.
    static std::optional<CodexPlanUsage> fetchBlocking();

    // The usage in the rate-limit answer's "result"; nothing without "rateLimits" or without a readable window.
    static std::optional<CodexPlanUsage> parse(const nlohmann::json& result);
    static std::optional<CodexPlanUsage> parse(const nlohmann::json& result, double now);

    // The gauge colour of the usage's dominant percentage; "#6B7079" without one.
    static std::string color(const std::optional<CodexPlanUsage>& usage);
    static std::string color(const std::optional<CodexPlanUsage>& usage, double now);
    // "Codex 43%", or "Codex —" without a usage.
    static std::string pillLabel(const std::optional<CodexPlanUsage>& usage);
    static std::string pillLabel(const std::optional<CodexPlanUsage>& usage, double now);
    // The usage's dominant percentage, read as the Claude plan's is.
    static std::optional<double> dominantPct(const CodexPlanUsage& usage, double now);
};

// Cuts the app server's output into lines and finds the answer to the rate-limit request. Lines that are not JSON
// objects with an integer "id", and answers to other requests, are skipped; bytes after the last newline wait for
// more.
class CodexAnswerReader {
  public:
    // The outcome once the answer arrived: the usage, or nothing for an answer without an object "result" (an
    // error reply) or without a readable window.
    struct Answer {
        std::optional<CodexPlanUsage> usage;
    };
    // Takes the next bytes; gives the answer when they complete it. Bytes after the answer are ignored.
    std::optional<Answer> feed(std::string_view bytes, double now);
    bool answered() const { return answered_; }
    size_t buffered() const { return buffer_.size(); }

  private:
    std::string buffer_;
    bool answered_ = false;
};

}  // namespace lf
