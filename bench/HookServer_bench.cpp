// The hook server on a real socket: an ordinary event from connect to acknowledgement, and 32 clients at once.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "App/Hooks/HookRequestJson.h"
#include "App/Hooks/HookServer.h"
#include "Platform/Foundation/ManualMainLoop.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The socket benchmarks start a hook server on a Unix socket in a temporary folder and open a
// fresh connection for each event, reading until the reply line is in. The server's hand-offs
// reach the handler only while the benchmark's own thread runs the main loop, so each benchmark
// has to run it before it can trust the handler's count. The two parsing benchmarks at the end use
// no socket: they time two readers on the same generated request line.
constexpr std::string_view kEvent =
    R"({"hook_event_name":"PostToolUse","session_id":"bench","cwd":"/work/project","tool_name":"Bash",)"
    R"("tool_input":{"command":"make test"},"vimbel_agent":"codex","term_program":"","bundle_id":"kitty"})"
    "\n";

class CountingHandler : public lf::HookHandler {
  public:
    // A plain counter is enough because the loop's thread both raises it, in the hand-offs, and
    // reads it.
    size_t events = 0;
    void processEvent(const std::string&, const nlohmann::json&) override { ++events; }
    void processPermissionRequest(std::shared_ptr<lf::HeldConnection> c, const nlohmann::json&) override { c->close(); }
    void processQuestionRequest(std::shared_ptr<lf::HeldConnection> c, const lf::AskQuestion&,
                                const nlohmann::json&) override {
        c->close();
    }
    void processStatusLine(const nlohmann::json&) override {}
};

// A server in a private temporary folder, with the main loop run by the benchmark's thread.
struct Bench {
    Bench() {
        std::string tmpl = (fs::temp_directory_path() / "lf-bench-XXXXXX").string();
        // mkdtemp replaces the X's in place, so it needs the string's own buffer, and tmpl then
        // holds the real folder name.
        if (!::mkdtemp(tmpl.data())) std::abort();
        folder = tmpl;
        // Whatever the server might log stays in the temporary folder.
        ::setenv("XDG_STATE_HOME", (folder / "state").c_str(), 1);
        server = std::make_unique<lf::HookServer>(folder / "lf.sock", &handler, loop);
        server->start();
        // A client that connects before the socket listens would be counted as a failed event.
        if (!server->waitUntilListening(5)) std::abort();
    }
    ~Bench() {
        // Left to member destruction, the server would go only after this body, when its folder
        // had already been removed. Here it goes first, while the handler and loop it was given
        // still exist.
        server.reset();
        std::error_code ec;
        fs::remove_all(folder, ec);
    }

    fs::path folder;
    lf::ManualMainLoop loop;
    CountingHandler handler;
    std::unique_ptr<lf::HookServer> server;
};

// Connects, sends the event and waits for the acknowledgement line. False when none came.
bool sendEvent(const sockaddr_un& address) {
    // If no socket can be made, fd is -1 and connect fails on it, so that case returns false too.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return false;
    }
    bool acknowledged = false;
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the benchmark. A short send counts as not acknowledged.
    if (::send(fd, kEvent.data(), kEvent.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(kEvent.size())) {
        char buffer[64];
        std::string reply;
        // A stream may deliver the reply in pieces, so reading goes on to the newline. A close or
        // an error ends it early, and the partial reply then fails the comparison.
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            reply.append(buffer, static_cast<size_t>(n));
            if (reply.find('\n') != std::string::npos) break;
        }
        acknowledged = reply == "{\"ok\":true}\n";
    }
    ::close(fd);
    return acknowledged;
}

sockaddr_un addressOf(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string p = path.string();
    std::memcpy(address.sun_path, p.data(), p.size());
    return address;
}

// Takes a copy to sort, and expects at least one value. With 10,000 values, 0.5 picks index 5000
// and 0.99 index 9900; the clamp matters for p = 1, which would otherwise point one past the end.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
    return values[index];
}

void BM_EventConnectToAcknowledgement(benchmark::State& state) {
    Bench bench;
    const sockaddr_un address = addressOf(bench.server->socketPath());
    std::vector<double> latencies;
    latencies.reserve(static_cast<size_t>(state.max_iterations));
    size_t failures = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const bool ok = sendEvent(address);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        latencies.push_back(seconds * 1e6);
        if (!ok) ++failures;
        if (latencies.size() % 256 == 0) bench.loop.runPending();  // the hand-offs, outside the timed part
    }
    // The last drain in the loop came at event 9,984 of 10,000, so the remaining hand-offs are
    // taken here. Failures are added in because a failed event may never reach the handler.
    bench.loop.runUntil([&] { return bench.handler.events + failures >= latencies.size(); }, 10);
    state.counters["median_us"] = percentile(latencies, 0.5);
    state.counters["p99_us"] = percentile(latencies, 0.99);
    state.counters["failed"] = static_cast<double>(failures);
    state.counters["handed_over"] = static_cast<double>(bench.handler.events);
}
BENCHMARK(BM_EventConnectToAcknowledgement)->Iterations(10'000)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_ThirtyTwoConcurrentClients(benchmark::State& state) {
    constexpr int kClients = 32;
    constexpr int kEvents = 20'000;
    for (auto _ : state) {
        state.PauseTiming();
        auto bench = std::make_unique<Bench>();
        const sockaddr_un address = addressOf(bench->server->socketPath());
        std::atomic<int> acknowledged{0};
        std::atomic<int> done{0};
        state.ResumeTiming();

        const auto start = Clock::now();
        std::vector<std::thread> clients;
        for (int c = 0; c < kClients; ++c) {
            // Here 20,000 / 32 is 625 each with nothing left over; with other constants the first
            // clients take one extra event each, so the sum stays kEvents.
            const int count = kEvents / kClients + (c < kEvents % kClients ? 1 : 0);
            clients.emplace_back([&, count] {
                for (int i = 0; i < count; ++i)
                    if (sendEvent(address)) ++acknowledged;
                // Raised after the client's last acknowledgement, so once all 32 are done the
                // acknowledged total is final and can be held against the handler's count.
                ++done;
            });
        }
        // The main loop takes every hand-off while the clients run.
        bench->loop.runUntil([&] { return done == kClients && bench->handler.events >= size_t(acknowledged); }, 120);
        for (auto& t : clients) t.join();
        // Returns at once if every event has arrived. Otherwise the wait for stragglers is part of
        // the measured seconds and lowers events_per_s.
        bench->loop.runUntil([&] { return bench->handler.events >= size_t(kEvents); }, 2);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

        state.counters["events_per_s"] = kEvents / seconds;
        state.counters["acknowledged"] = acknowledged.load();
        state.counters["handed_over"] = static_cast<double>(bench->handler.events);
        // Counts missing acknowledgements, not missing hand-offs; handed_over shows those.
        state.counters["lost"] = kEvents - acknowledged.load();
        state.PauseTiming();
        bench.reset();
        state.ResumeTiming();
    }
}
// Real time, because the clients work on threads of their own, which the benchmark thread's
// processor time leaves out.
BENCHMARK(BM_ThirtyTwoConcurrentClients)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// A command's output as an agent forwards it in a tool's end: escapes and letters of several UTF-8 lengths.
std::string postToolUseWithOutput(size_t bytes) {
    // The raw string keeps its backslashes, so each piece is already escaped JSON text and can be
    // pasted between quotes below. Only whole 40-byte pieces are added, so no escape or letter is
    // cut: 16 gives 40 bytes, 4096 gives 4120.
    std::string out;
    while (out.size() < bytes) out += R"(test 42 passed \"ok\" caf\u00e9 é 中\n)";
    return R"({"session_id":"bench","cwd":"/work/project","hook_event_name":"PostToolUse","tool_name":"Bash",)"
           R"("tool_input":{"command":"make test"},"tool_response":{"stdout":")" +
           out + R"(","stderr":"","interrupted":false},"tool_use_id":"toolu_1","vimbel_agent":"claude"})";
}

// Reading one request line on the server thread: the app's reader, which leaves the tool output out, beside the
// JSON reader reading all of it (what it cost before). Argument: bytes of tool output.
void BM_ParseToolEnd(benchmark::State& state) {
    const std::string request = postToolUseWithOutput(size_t(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(lf::parseHookRequest(request));
    // Counts the whole line, fixed fields included, which weigh most at the smallest size.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(request.size()));
}
BENCHMARK(BM_ParseToolEnd)->Arg(16)->Arg(4096)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

void BM_ParseToolEndWhole_floor(benchmark::State& state) {
    const std::string request = postToolUseWithOutput(size_t(state.range(0)));
    // No callback and no exceptions: malformed text would give a discarded value instead of
    // throwing.
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(request, nullptr, false));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(request.size()));
}
BENCHMARK(BM_ParseToolEndWhole_floor)->Arg(16)->Arg(4096)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace
