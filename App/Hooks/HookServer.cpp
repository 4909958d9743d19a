#include "App/Hooks/HookServer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include "App/Hooks/HookSessionModel.h"
#include "App/Hooks/RelayScripts.h"
#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Foundation/Paths.h"

namespace lf {

namespace fs = std::filesystem;
using nlohmann::json;

struct HookServer::Core {
    Core(fs::path path, HookHandler* h, MainLoop& l, Options o)
        : socketPath(std::move(path)), handler(h), loop(l), options(std::move(o)) {}

    const fs::path socketPath;
    HookHandler* handler;  // read and written on the main loop only
    MainLoop& loop;
    Options options;

    // Connections are read by a pool of at most 32 threads, grown on demand; each reads one connection at a time.
    std::mutex connectionLock;  // guards everything down to readersStopping
    int connectionCount = 0;
    std::set<int> reading;    // descriptors being read, so a server being destroyed can wake their readers
    std::deque<int> pending;  // accepted, counted, waiting for a reader
    std::vector<std::thread> readers;
    int idleReaders = 0;
    bool readersStopping = false;
    std::condition_variable work;

    mutable std::mutex stateMutex;  // guards state, stopping and serverFD
    mutable std::condition_variable stateChanged;
    State state = State::notStarted;
    bool stopping = false;
    int serverFD = -1;

    void setState(State s) {
        {
            std::lock_guard lock(stateMutex);
            state = s;
        }
        stateChanged.notify_all();
    }
    bool isStopping() const {
        std::lock_guard lock(stateMutex);
        return stopping;
    }
};

namespace {

using Core = HookServer::Core;

std::optional<uid_t> peerCredentialsUid(int fd) {
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred) return std::nullopt;
    return cred.uid;
}

int acceptConnection(int listenFd) {
    return ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
}

enum class AcceptFailure { retry, backOff, fatal };

AcceptFailure classifyAcceptFailure(int error) {
    switch (error) {
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
        case EAGAIN:
            return AcceptFailure::retry;
        case EBADF:
        case EINVAL:
        case ENOTSOCK:
        case EOPNOTSUPP:
        case EFAULT:
            return AcceptFailure::fatal;  // the listening socket itself is broken
        default:
            return AcceptFailure::backOff;  // EMFILE, ENFILE, ENOBUFS, ENOMEM and anything unforeseen
    }
}

// Nesting depth of a JSON text beyond `limit`, counted outside strings; refused before the recursive parts of the
// parser and of the value's copies can run out of stack.
bool nestsDeeperThan(const std::string& text, int limit) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

std::string stringMember(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void finishReading(Core& core, int fd) {
    std::lock_guard lock(core.connectionLock);
    --core.connectionCount;
    core.reading.erase(fd);
}

// Hand-offs: each runs on the main loop in its own posted task, and only while the server exists. A held request
// that finds no handler is answered with the ask line, so its relay is not left waiting.
void postEvent(const std::shared_ptr<Core>& core, std::string name, json payload) {
    std::weak_ptr<Core> weak = core;
    core->loop.post([weak, name = std::move(name), payload = std::move(payload)] {
        auto c = weak.lock();
        if (c && c->handler) c->handler->processEvent(name, payload);
    });
}

void postStatusLine(const std::shared_ptr<Core>& core, json payload) {
    std::weak_ptr<Core> weak = core;
    core->loop.post([weak, payload = std::move(payload)] {
        auto c = weak.lock();
        if (c && c->handler) c->handler->processStatusLine(payload);
    });
}

void postPermissionRequest(const std::shared_ptr<Core>& core, std::shared_ptr<HeldConnection> connection,
                           json payload) {
    std::weak_ptr<Core> weak = core;
    core->loop.post([weak, connection = std::move(connection), payload = std::move(payload)] {
        auto c = weak.lock();
        if (c && c->handler)
            c->handler->processPermissionRequest(connection, payload);
        else
            connection->send(std::string(HookServer::askLine));
    });
}

void postQuestionRequest(const std::shared_ptr<Core>& core, std::shared_ptr<HeldConnection> connection,
                         AskQuestion parsed, json payload) {
    std::weak_ptr<Core> weak = core;
    core->loop.post(
        [weak, connection = std::move(connection), parsed = std::move(parsed), payload = std::move(payload)] {
            auto c = weak.lock();
            if (c && c->handler)
                c->handler->processQuestionRequest(connection, parsed, payload);
            else
                connection->send(std::string(HookServer::askLine));
        });
}

// Routes one request. The reply to write now, or nothing when the connection was handed over open.
std::optional<std::string_view> route(const std::shared_ptr<Core>& core, int fd, const std::string& request) {
    if (request.empty()) return HookServer::okLine;
    if (nestsDeeperThan(request, HookServer::maxJsonDepth)) return HookServer::okLine;
    json payload = json::parse(request, nullptr, /*allow_exceptions=*/false);
    if (payload.is_discarded() || !payload.is_object()) return HookServer::okLine;

    const std::string kind = stringMember(payload, "vimbel_kind");
    if (kind == "statusline") {
        postStatusLine(core, std::move(payload));
        return HookServer::okLine;
    }
    if (kind == "ask_user_question") {
        auto input = payload.find("tool_input");
        const json toolInput = input != payload.end() && input->is_object() ? *input : json::object();
        std::optional<AskQuestion> parsed = AskQuestion::parse(toolInput);
        if (!parsed) return HookServer::askLine;
        auto connection = HeldConnection::make(fd, core->options.watcher, core->loop);
        postQuestionRequest(core, std::move(connection), std::move(*parsed), std::move(payload));
        return std::nullopt;
    }
    std::string name = stringMember(payload, "hook_event_name");
    if (name == "PermissionRequest") {
        auto connection = HeldConnection::make(fd, core->options.watcher, core->loop);
        postPermissionRequest(core, std::move(connection), std::move(payload));
        return std::nullopt;
    }
    postEvent(core, std::move(name), std::move(payload));
    return HookServer::okLine;
}

void handleClient(const std::shared_ptr<Core>& core, int fd) {
    const double timeout = core->options.receiveTimeout;
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout);
    tv.tv_usec = static_cast<suseconds_t>((timeout - static_cast<double>(tv.tv_sec)) * 1e6);
    if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;  // zero would mean no timeout at all
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

    std::string request;
    char buffer[HookServer::readChunkBytes] = {};
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the peer closed its side, the timeout passed, or the read failed
        const auto* lineFeed = static_cast<const char*>(std::memchr(buffer, '\n', static_cast<size_t>(n)));
        if (lineFeed) {
            request.append(buffer, static_cast<size_t>(lineFeed - buffer));  // what follows the line feed is never read
            break;
        }
        request.append(buffer, static_cast<size_t>(n));
        if (request.size() > HookServer::requestCapBytes) break;
    }

    const std::optional<std::string_view> reply = route(core, fd, request);
    // Counted as read once routed, before the reply, so a client that reconnects on the reply is never refused.
    finishReading(*core, fd);
    if (reply) {
        HookServer::sendLine(fd, *reply);
        ::close(fd);
    }
}

void readerThread(const std::shared_ptr<Core>& core) {
    std::unique_lock lock(core->connectionLock);
    for (;;) {
        ++core->idleReaders;
        core->work.wait(lock, [&] { return core->readersStopping || !core->pending.empty(); });
        --core->idleReaders;
        if (core->pending.empty()) return;  // stopping, and every accepted connection was read
        const int fd = core->pending.front();
        core->pending.pop_front();
        lock.unlock();
        handleClient(core, fd);
        lock.lock();
    }
}

// Queues a counted connection for a reader, adding a reader when every one is busy. Under connectionLock. False
// when there is no reader at all to take it (none could be started).
bool dispatch(const std::shared_ptr<Core>& core, int fd) {
    if (static_cast<int>(core->pending.size()) >= core->idleReaders &&
        static_cast<int>(core->readers.size()) < HookServer::maxConnections) {
        try {
            core->readers.emplace_back([core] { readerThread(core); });
        } catch (const std::system_error&) {
            if (core->readers.empty()) return false;  // else a busy reader gets to it
        }
    }
    core->pending.push_back(fd);
    core->work.notify_one();
    return true;
}

void serverThread(const std::shared_ptr<Core>& core) {
    const std::string path = core->socketPath.string();
    if (path.size() > HookServer::maxSocketPathBytes) {
        const std::string message = "HookServer: socket path too long (" + std::to_string(path.size()) +
                                    " bytes, max " + std::to_string(HookServer::maxSocketPathBytes) + "): " + path;
        std::fprintf(stderr, "%s\n", message.c_str());
        appendAppLog(message);
        core->setState(HookServer::State::ended);
        return;
    }
    ::unlink(path.c_str());

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        core->setState(HookServer::State::ended);
        return;
    }
    {
        std::lock_guard lock(core->stateMutex);
        core->serverFD = fd;
    }
    auto end = [&] {
        {
            // Under the lock, so the destructor never shuts down a number that was closed and reused.
            std::lock_guard lock(core->stateMutex);
            core->serverFD = -1;
            ::close(fd);
        }
        core->setState(HookServer::State::ended);
    };

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return end();
    ::chmod(path.c_str(), 0600);
    if (::listen(fd, HookServer::listenBacklog) != 0) return end();
    {
        std::lock_guard lock(core->stateMutex);
        if (core->stopping) {  // destroyed before it listened: shutdown() had nothing to wake
            core->serverFD = -1;
            ::close(fd);
            core->state = HookServer::State::ended;
            return;
        }
        core->state = HookServer::State::listening;
    }
    core->stateChanged.notify_all();

    const uid_t ownUid = ::getuid();
    for (;;) {
        const int client = core->options.accept(fd);
        if (client < 0) {
            const int error = errno;
            if (core->isStopping()) break;
            const AcceptFailure failure = classifyAcceptFailure(error);
            if (failure == AcceptFailure::retry) continue;
            if (failure == AcceptFailure::backOff) {
                std::unique_lock lock(core->stateMutex);
                core->stateChanged.wait_for(lock, std::chrono::duration<double>(core->options.acceptRetryDelay),
                                            [&] { return core->stopping; });
                continue;
            }
            appendAppLog("[HookServer] accept failed: " + std::system_category().message(error) + " (errno " +
                         std::to_string(error) + "); no more hook connections until the next launch");
            break;
        }
        if (core->isStopping()) {
            ::close(client);
            break;
        }
        const std::optional<uid_t> peer = core->options.peerUid(client);
        if (!peer || *peer != ownUid) {
            ::close(client);
            continue;
        }
        std::lock_guard lock(core->connectionLock);
        if (core->connectionCount >= HookServer::maxConnections) {
            ::close(client);
            continue;
        }
        ++core->connectionCount;
        core->reading.insert(client);
        if (!dispatch(core, client)) {
            --core->connectionCount;
            core->reading.erase(client);
            ::close(client);
        }
    }
    end();
}

// Writes the file through a temporary file in the same folder and a rename, so a hook starting meanwhile runs
// either the old or the new text.
void writeAtomically(const fs::path& path, std::string_view text, mode_t mode) {
    std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return;
    bool ok = true;
    size_t offset = 0;
    while (ok && offset < text.size()) {
        const ssize_t n = ::write(fd, text.data() + offset, text.size() - offset);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) offset += static_cast<size_t>(n);
    }
    ok = ok && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) ::unlink(temp.c_str());
}

}  // namespace

HookServer::HookServer(fs::path socketPath, HookHandler* handler, MainLoop& loop, Options options) {
    if (!options.peerUid) options.peerUid = peerCredentialsUid;
    if (!options.accept) options.accept = acceptConnection;
    if (!options.watcher) options.watcher = std::make_shared<ConnectionWatcher>();
    core_ = std::make_shared<Core>(std::move(socketPath), handler, loop, std::move(options));
}

HookServer::~HookServer() {
    {
        std::lock_guard lock(core_->stateMutex);
        core_->stopping = true;
        if (core_->serverFD >= 0) ::shutdown(core_->serverFD, SHUT_RDWR);  // wakes the blocked accept
    }
    core_->stateChanged.notify_all();
    if (serverThread_.joinable()) serverThread_.join();

    std::vector<std::thread> readers;
    {
        std::lock_guard lock(core_->connectionLock);
        core_->readersStopping = true;
        for (int fd : core_->reading) ::shutdown(fd, SHUT_RDWR);  // wakes the reads; what arrived is processed
        readers.swap(core_->readers);
    }
    core_->work.notify_all();
    for (auto& reader : readers) reader.join();
}

HookServer& HookServer::shared() {
    // Never destroyed: connection threads and hand-offs may still run while the process exits.
    static auto* server = new HookServer(defaultSocketPath(), &HookSessionModel::shared(), MainLoop::shared());
    return *server;
}

fs::path HookServer::defaultSocketPath() {
    return Paths::appSupportDir() / "lf.sock";
}

fs::path HookServer::hookScriptPath() {
    return Paths::appSupportDir() / "lf-hook";
}

void HookServer::installHookScript() {
    installHookScript(Paths::appSupportDir());
}

void HookServer::installHookScript(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    ::chmod(folder.c_str(), 0700);
    writeAtomically(folder / "lf-hook", RelayScripts::lfHookShellWrapper, 0755);
    writeAtomically(folder / "lf-hook.py", RelayScripts::lfHookPythonGitHub, 0755);
}

void HookServer::start() {
    if (started_) return;
    started_ = true;
    const fs::path folder = core_->socketPath.parent_path();
    std::error_code ec;
    fs::create_directories(folder, ec);
    ::chmod(folder.c_str(), 0700);
    installHookScript(folder);
    serverThread_ = std::thread([core = core_] { serverThread(core); });
}

void HookServer::setHandler(HookHandler* handler) {
    core_->handler = handler;
}

const fs::path& HookServer::socketPath() const {
    return core_->socketPath;
}

HookServer::State HookServer::state() const {
    std::lock_guard lock(core_->stateMutex);
    return core_->state;
}

bool HookServer::waitUntilListening(double seconds) const {
    std::unique_lock lock(core_->stateMutex);
    core_->stateChanged.wait_for(lock, std::chrono::duration<double>(seconds),
                                 [&] { return core_->state != State::notStarted; });
    return core_->state == State::listening;
}

int HookServer::connectionCount() const {
    std::lock_guard lock(core_->connectionLock);
    return core_->connectionCount;
}

void HookServer::sendLine(int fd, std::string_view text) {
    std::string data(text);
    data.push_back('\n');
    size_t offset = 0;
    while (offset < data.size()) {
        const ssize_t n = ::send(fd, data.data() + offset, data.size() - offset, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        offset += static_cast<size_t>(n);
    }
}

std::string_view HookServer::decisionLine(std::string_view word) {
    if (word == "allow") return allowLine;
    if (word == "always") return alwaysLine;
    if (word == "ask") return askLine;
    if (word == "plan_auto") return planAutoLine;
    if (word == "plan_default") return planDefaultLine;
    if (word == "plan_change") return changePlanLine;
    return denyLine;
}

std::optional<std::string> HookServer::answerLine(const json& answers) {
    const json line = {{"permissionDecision", "answer"}, {"answers", answers}};
    try {
        return line.dump();
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

}  // namespace lf
