// The hook server's message handling, through its real socket: the input is what a relay writes before it ends its
// side. Whatever the bytes, the relay gets exactly one known reply line and then the end of the connection, a held
// request is closed exactly once, and no descriptor is left open.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "App/Hooks/HookServer.h"
#include "FuzzSupport.h"
#include "Platform/Foundation/ManualMainLoop.h"

using namespace lf;
using lf::fuzz::check;

namespace {

// Answers every held request with "deny" at once, as a user pressing the button would.
class DenyingHandler final : public HookHandler {
  public:
    int events = 0, statusLines = 0, held = 0;
    void processEvent(const std::string&, const nlohmann::json& payload) override {
        check(payload.is_object(), "an event that is not an object was handed on");
        ++events;
    }
    void processPermissionRequest(std::shared_ptr<HeldConnection> connection, const nlohmann::json& payload) override {
        check(payload.is_object(), "a permission request that is not an object was handed on");
        hold(connection);
    }
    void processQuestionRequest(std::shared_ptr<HeldConnection> connection, const AskQuestion&,
                                const nlohmann::json& payload) override {
        check(payload.is_object(), "a question that is not an object was handed on");
        hold(connection);
    }
    void processStatusLine(const nlohmann::json& payload) override {
        check(payload.is_object(), "a status line that is not an object was handed on");
        ++statusLines;
    }

  private:
    void hold(const std::shared_ptr<HeldConnection>& connection) {
        ++held;
        check(connection->send(std::string(HookServer::denyLine)), "a fresh held connection refused its line");
        check(!connection->send(std::string(HookServer::allowLine)), "a held connection took a second line");
    }
};

struct CloseLog {
    std::mutex mutex;
    std::vector<int> closed;
};

struct Rig {
    Rig() {
        fuzz::scratchDir();
        socketPath = fuzz::scratchDir() / "lf.sock";
        HookServerOptions options;
        options.receiveTimeout = 2;
        options.watcher = std::make_shared<ConnectionWatcher>([log = closes](int fd) {
            {
                std::lock_guard lock(log->mutex);
                log->closed.push_back(fd);
            }
            ::close(fd);
        });
        server = std::make_unique<HookServer>(socketPath, &handler, loop, std::move(options));
        server->start();
        check(server->waitUntilListening(10), "the hook server did not start");
    }
    std::filesystem::path socketPath;
    ManualMainLoop loop;
    DenyingHandler handler;
    std::shared_ptr<CloseLog> closes = std::make_shared<CloseLog>();
    std::unique_ptr<HookServer> server;
};

Rig& rig() {
    static Rig* r = new Rig;  // lives for the process: the server thread must not outlive its loop
    return *r;
}

int connectTo(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    check(fd >= 0, "socket");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.string().size());
    check(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0, "connect");
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return -1;  // one line of a relay; the cap itself is a unit test's
    Rig& r = rig();
    const int descriptorsBefore = fuzz::openDescriptorCount();
    size_t closesBefore;
    {
        std::lock_guard lock(r.closes->mutex);
        closesBefore = r.closes->closed.size();
    }
    const int heldBefore = r.handler.held;

    const int fd = connectTo(r.socketPath);
    // The whole request, then the end of our side; a server that answers early stops reading, which ends the send.
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);

    // Runs the hand-offs while waiting for the reply and the end of the connection.
    std::string reply;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ended) {
        r.loop.runPending();
        pollfd p{fd, POLLIN, 0};
        const timespec wait{0, 100'000};
        if (::ppoll(&p, 1, &wait, nullptr) > 0) {
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                reply.append(buffer, static_cast<size_t>(n));
            else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                ended = true;  // end of file, or reset when the server closed with bytes it had not read
        }
        check(std::chrono::steady_clock::now() < deadline, "the connection was not ended within 10 s");
    }
    ::close(fd);
    r.loop.runPending();

    const bool held = r.handler.held > heldBefore;
    const std::set<std::string_view> known = {HookServer::okLine, HookServer::askLine};
    check(!reply.empty() && reply.back() == '\n' && reply.find('\n') == reply.size() - 1,
          "not exactly one reply line: \"" + reply + "\"");
    const std::string_view line(reply.data(), reply.size() - 1);
    if (held)
        check(line == HookServer::denyLine, "a held request got another line than the decision: " + reply);
    else
        check(known.contains(line), "an unknown reply line: " + reply);

    // A held request is closed exactly once, by the watcher; any other by the server alone.
    size_t closesNow;
    {
        std::lock_guard lock(r.closes->mutex);
        closesNow = r.closes->closed.size();
    }
    check(closesNow - closesBefore == (held ? 1u : 0u),
          "the watcher closed " + std::to_string(closesNow - closesBefore) + " descriptors for one connection");
    // The server may still be closing the descriptor it answered on: give its thread time before counting (seconds,
    // not a tenth of one: a loaded machine running several sanitizer builds at once can hold the thread that long).
    const auto closeDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (fuzz::openDescriptorCount() > descriptorsBefore && std::chrono::steady_clock::now() < closeDeadline)
        ::usleep(50);
    check(fuzz::openDescriptorCount() == descriptorsBefore, "a descriptor was left open");
    return 0;
}
