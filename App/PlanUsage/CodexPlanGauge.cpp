/*
 * Finds the Codex program, holds one short exchange with its app server and turns the answer into
 * a usage. fetchBlocking picks the executable and passes it to readRateLimits, which starts the
 * child, sends all requests at once and feeds the output to a CodexAnswerReader until the answer,
 * the end of the output or the deadline. The reader cuts lines and gives the matching result to
 * parse, which sorts the windows by length. Colour and label go through ClaudePlanGauge, so both
 * plans follow the same percentage rules.
 */
#include "App/PlanUsage/CodexPlanGauge.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "App/PlanUsage/ClaudePlanGauge.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/Process.h"

namespace lf {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

bool isExecutableFile(const fs::path& p) {
    std::error_code ec;
    // The regular-file test is needed because a folder can also pass the X_OK check. With the
    // error code, a missing path gives false instead of throwing.
    return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

const json* member(const json& object, const char* key) {
    // Accepting any JSON type lets callers chain lookups without checking each level. The returned
    // pointer refers into `object` and is valid only while that lives.
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<double> number(const json& object, const char* key) {
    const json* v = member(object, key);
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

// An integer, written with or without a fraction, as long as its value is integral and fits.
std::optional<int64_t> integral(const json* v) {
    if (!v) return std::nullopt;
    if (v->is_number_integer()) {
        // An unsigned value above the int64 maximum would turn negative in the conversion, so it
        // is refused.
        if (v->is_number_unsigned() && v->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
            return std::nullopt;
        return v->get<int64_t>();
    }
    if (!v->is_number_float()) return std::nullopt;
    const double d = v->get<double>();
    // The bounds lie just inside the int64 range, which keeps the cast defined. 1440.0 gives 1440;
    // 2.5 gives nothing.
    if (!std::isfinite(d) || std::floor(d) != d || d < -9.2e18 || d > 9.2e18) return std::nullopt;
    return static_cast<int64_t>(d);
}

// One line of the app server's output: the rate-limit answer, or nothing when the line is anything else.
std::optional<CodexAnswerReader::Answer> answerOfLine(std::string_view line, double now) {
    // The last argument turns exceptions off: a log line or other text gives a discarded value,
    // which the next check skips.
    json object = json::parse(line, nullptr, false);
    if (object.is_discarded() || !object.is_object()) return std::nullopt;
    auto id = integral(member(object, "id"));
    // 2 is the id of the rate-limit request in requestLines. The reply to "initialize" has id 1,
    // and notifications have none.
    if (!id || *id != 2) return std::nullopt;
    const json* result = member(object, "result");
    // An empty Answer differs from no answer: it tells the caller to stop waiting, where nothing
    // would keep it reading until the time limit.
    if (!result || !result->is_object()) return CodexAnswerReader::Answer{};
    return CodexAnswerReader::Answer{CodexPlanGauge::parse(*result, now)};
}

}  // namespace

std::optional<CodexAnswerReader::Answer> CodexAnswerReader::feed(std::string_view bytes, double now) {
    if (answered_) return std::nullopt;
    buffer_.append(bytes);
    size_t start = 0;
    // One chunk may hold several lines or only part of one, so each complete line in the buffer is
    // tried in turn.
    for (size_t nl; (nl = buffer_.find('\n', start)) != std::string::npos; start = nl + 1) {
        if (auto answer = answerOfLine(std::string_view(buffer_).substr(start, nl - start), now)) {
            answered_ = true;
            // The answer holds its own values, so the buffer and any lines after the answer can
            // go.
            buffer_.clear();
            return answer;
        }
    }
    // `start` is just past the last newline, so only finished lines are removed and a partial line
    // is completed by the next feed.
    buffer_.erase(0, start);
    return std::nullopt;
}

// ---- Finding the program

int CodexPlanGauge::compareNumeric(std::string_view a, std::string_view b) {
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        // For "v20.11.0" and "v9.0.0" the "v" matches, then the runs "20" and "9" are compared as
        // wholes, and the longer one wins; byte order would put "9" last.
        if (isDigit(a[i]) && isDigit(b[j])) {
            size_t ei = i, ej = j;
            while (ei < a.size() && isDigit(a[ei])) ++ei;
            while (ej < b.size() && isDigit(b[ej])) ++ej;
            // Compare the runs as numbers: without leading zeros, the longer run is larger.
            std::string_view ra = a.substr(i, ei - i), rb = b.substr(j, ej - j);
            while (ra.size() > 1 && ra.front() == '0') ra.remove_prefix(1);
            while (rb.size() > 1 && rb.front() == '0') rb.remove_prefix(1);
            // Comparing lengths and then characters avoids a conversion to an integer, so a run of
            // any length cannot overflow.
            if (ra.size() != rb.size()) return ra.size() < rb.size() ? -1 : 1;
            if (int c = ra.compare(rb)) return c < 0 ? -1 : 1;
            // Both positions jump past their runs, which may differ in length: "07" and "7" count
            // as equal.
            i = ei, j = ej;
            continue;
        }
        if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
        ++i, ++j;
    }
    // When one text is the start of the other, the shorter sorts first: "22.1" before "22.1.0".
    if (i == a.size() && j == b.size()) return 0;
    return i == a.size() ? -1 : 1;
}

std::vector<fs::path> CodexPlanGauge::candidates(const fs::path& home, std::string_view pathVariable) {
    const std::string h = home.string();
    std::vector<fs::path> out{
        h + "/.local/bin/codex",      "/opt/homebrew/bin/codex", "/usr/local/bin/codex", h + "/.npm-global/bin/codex",
        h + "/.volta/bin/codex",      h + "/.bun/bin/codex",     h + "/Library/pnpm/codex",
    };
    const fs::path nvm = h + "/.nvm/versions/node";
    std::vector<std::string> versions;
    std::error_code ec;
    // The error-code forms do not throw, so a home without nvm simply adds no versions.
    for (fs::directory_iterator it(nvm, ec), end; !ec && it != end; it.increment(ec))
        versions.push_back(it->path().filename().string());
    if (ec) versions.clear();  // a listing that fails adds nothing
    std::sort(versions.begin(), versions.end(),
              [](const std::string& a, const std::string& b) { return compareNumeric(a, b) > 0; });
    for (const auto& v : versions) out.push_back(nvm.string() + "/" + v + "/bin/codex");

    // Only absolute folders: an empty or relative entry would depend on the app's working folder.
    size_t start = 0;
    // With `<=` the entry after the last colon is visited too; the loop ends because `start` then
    // becomes size + 1. "/a:b:/c" adds "/a/codex" and "/c/codex", and an empty variable adds
    // nothing.
    while (start <= pathVariable.size()) {
        size_t colon = pathVariable.find(':', start);
        if (colon == std::string_view::npos) colon = pathVariable.size();
        std::string_view dir = pathVariable.substr(start, colon - start);
        if (!dir.empty() && dir.front() == '/') out.push_back(fs::path(std::string(dir)) / "codex");
        start = colon + 1;
    }
    return out;
}

std::optional<std::string> CodexPlanGauge::codexExecutable(const fs::path& home, std::string_view pathVariable) {
    for (const auto& c : candidates(home, pathVariable))
        if (isExecutableFile(c)) return c.string();
    return std::nullopt;
}

std::optional<std::string> CodexPlanGauge::codexExecutable() {
    const char* path = std::getenv("PATH");
    // getenv gives null when PATH is unset, and a string_view must not be built from null.
    return codexExecutable(Paths::home(), path ? path : "");
}

std::string CodexPlanGauge::childPath(const std::string& executable, const char* inherited) {
    // The program's own folder comes first, so a helper it starts by name, such as the node of the
    // same nvm version, is found there before any other.
    return fs::path(executable).parent_path().string() + ":/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:" +
           (inherited ? inherited : "");
}

// ---- The exchange

std::optional<CodexPlanUsage> CodexPlanGauge::readRateLimits(const std::string& codex, double limit) {
    // The child writes into a pipe read here, on this thread, so its output is drained as it comes and the read
    // can wait with the time limit as its deadline.
    int out[2];
    // O_CLOEXEC keeps children started elsewhere in the app from inheriting the pipe; a stray copy
    // of the write end would hold back the end of the output.
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    ProcessSpec spec;
    spec.executable = codex;
    spec.arguments = {"app-server"};
    spec.environment["PATH"] = childPath(codex, std::getenv("PATH"));
    spec.stdinPipe = true;
    spec.standardOutput = ProcessOutput::descriptor(out[1]);
    spec.standardError = ProcessOutput::discard();
    Process child(spec, MainLoop::current());
    // Taken before the start, so the launch itself counts against the limit. The steady clock
    // keeps wall-clock changes from stretching or cutting the wait.
    const auto launched = std::chrono::steady_clock::now();
    // start() returns a value that tests true on failure, hence the negation.
    const bool started = !child.start();
    ::close(out[1]);  // the child holds its own copy: the output ends when it exits
    if (!started) {
        ::close(out[0]);
        return std::nullopt;
    }
    child.write(requestLines);

    CodexAnswerReader reader;
    std::optional<CodexPlanUsage> result;
    const auto deadline = launched + std::chrono::duration<double>(limit);
    char chunk[65536];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;  // the time limit: no answer
        pollfd p{out[0], POLLIN, 0};
        // The count was cut to whole milliseconds, so one is added to avoid waking just before the
        // deadline. The cap keeps the value within int; a longer wait takes several rounds.
        int ready = ::poll(&p, 1, int(std::min<int64_t>(left.count() + 1, 60'000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;  // the deadline check above ends the wait
        ssize_t n = ::read(out[0], chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;  // the output ended before the answer: whatever is after the last newline is dropped
        // Each chunk is stamped with the time it was read, so `updatedAt` is the arrival of the
        // answer and not the launch. An answer without a usage also ends the loop and leaves the
        // result empty.
        if (auto answer = reader.feed(std::string_view(chunk, size_t(n)), Clock::shared().now())) {
            result = std::move(answer->usage);
            break;
        }
    }
    // After an answer or the deadline the server may still be running, so it is stopped here; when
    // its output has ended it may already have exited.
    if (child.isRunning()) child.terminate();
    ::close(out[0]);
    return result;
}

std::optional<CodexPlanUsage> CodexPlanGauge::fetchBlocking() {
    auto codex = codexExecutable();
    if (!codex) return std::nullopt;
    return readRateLimits(*codex);
}

// ---- The answer

std::optional<CodexPlanUsage> CodexPlanGauge::parse(const json& result) {
    return parse(result, Clock::shared().now());
}

std::optional<CodexPlanUsage> CodexPlanGauge::parse(const json& result, double now) {
    const json* limits = member(result, "rateLimits");
    if (!limits || !limits->is_object()) return std::nullopt;
    CodexPlanUsage usage;
    if (const json* plan = member(*limits, "planType"); plan && plan->is_string()) usage.planType = plan->get<std::string>();
    usage.updatedAt = now;
    // The key does not decide the slot, the duration does: 300 minutes goes to the five-hour
    // window, while 10080 or no readable duration goes to the week. If both windows land in one
    // slot, the secondary one stays.
    for (const char* key : {"primary", "secondary"}) {
        const json* w = member(*limits, key);
        if (!w || !w->is_object()) continue;
        auto used = number(*w, "usedPercent");
        auto resets = number(*w, "resetsAt");
        // A window without both numbers is skipped and leaves the other untouched.
        if (!used || !resets) continue;
        // Out-of-range percentages are clamped here, not refused as in the Claude parser: 250
        // becomes 100.
        PlanWindow window{std::clamp(*used, 0.0, 100.0), *resets};
        auto minutes = integral(member(*w, "windowDurationMins"));
        (minutes && *minutes <= shortWindowMaxMinutes ? usage.fiveHour : usage.sevenDay) = window;
    }
    // The credits sit beside "rateLimits" in the result, not inside it. They are optional, and
    // without them the count stays unknown instead of 0.
    if (const json* credits = member(result, "rateLimitResetCredits"); credits && credits->is_object()) {
        usage.resetCredits = integral(member(*credits, "availableCount"));
        if (const json* list = member(*credits, "credits"); list && list->is_array()) {
            for (const json& credit : *list) {
                const json* status = member(credit, "status");
                if (!status || !status->is_string() || status->get<std::string>() != "available") continue;
                auto expires = number(credit, "expiresAt");
                if (!expires) continue;
                // Keeps the earliest expiry among the available credits, whatever their order:
                // 300, 100, 200 gives 100.
                if (!usage.resetCreditExpiresAt || *expires < *usage.resetCreditExpiresAt)
                    usage.resetCreditExpiresAt = *expires;
            }
        }
    }
    // Credits or a plan type alone do not make a usage; at least one window is needed.
    if (!usage.fiveHour && !usage.sevenDay) return std::nullopt;
    return usage;
}

// ---- Colour and label

std::optional<double> CodexPlanGauge::dominantPct(const CodexPlanUsage& usage, double now) {
    // The windows are copied into a PlanUsage so that the rule for passed resets exists in one
    // place.
    return ClaudePlanGauge::dominantPct(PlanUsage{usage.fiveHour, usage.sevenDay, usage.updatedAt}, now);
}

std::string CodexPlanGauge::color(const std::optional<CodexPlanUsage>& usage) {
    return color(usage, Clock::shared().now());
}

std::string CodexPlanGauge::color(const std::optional<CodexPlanUsage>& usage, double now) {
    if (!usage) return "#6B7079";
    return ClaudePlanGauge::color(dominantPct(*usage, now));
}

std::string CodexPlanGauge::pillLabel(const std::optional<CodexPlanUsage>& usage) {
    return pillLabel(usage, Clock::shared().now());
}

std::string CodexPlanGauge::pillLabel(const std::optional<CodexPlanUsage>& usage, double now) {
    std::optional<double> pct = usage ? dominantPct(*usage, now) : std::nullopt;
    // The dash covers both a missing usage and one without windows.
    if (!pct) return "Codex \u2014";
    // Rounds to the nearest whole number, halves up: 42.5 reads "Codex 43%". The colour uses the
    // unrounded value, so 79.6 reads 80% and is still amber.
    return "Codex " + std::to_string(static_cast<long long>(std::round(*pct))) + "%";
}

}  // namespace lf
