#include "App/Hooks/HookServer.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "App/Hooks/HookRequestJson.h"
#include "App/Hooks/HookSessionModel.h"
#include "App/Hooks/RelayScripts.h"
#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Foundation/Paths.h"

namespace lf {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// One message on its way to the main loop.
struct Handoff {
    enum class Kind { event, statusLine, permission, question };
    Kind kind = Kind::event;
    std::string name;  // of an event
    nlohmann::json payload;
    std::shared_ptr<HeldConnection> connection;  // of a held request
    std::optional<AskQuestion> question;
};

}  // namespace

struct HookServer::Core {
    Core(fs::path path, HookHandler* h, MainLoop& l, Options o)
        : socketPath(std::move(path)), handler(h), loop(l), options(std::move(o)),
          wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Core() {
        if (wakeFd >= 0) ::close(wakeFd);
        // Held requests that never reached the main loop: their relays ask in the terminal.
        for (Handoff& h : handoffs)
            if (h.connection) h.connection->send(std::string(HookServer::askLine));
    }

    const fs::path socketPath;
    // Written on the main loop only; the server thread asks it whether an event may wait.
    std::atomic<HookHandler*> handler;
    MainLoop& loop;
    Options options;

    // The server thread reads every connection itself, through epoll, at most 32 at a time.
    // Changed only by the server thread; read from others.
    std::atomic<int> connectionCount = 0;

    mutable std::mutex stateMutex;  // guards state and serverFD
    mutable std::condition_variable stateChanged;
    State state = State::notStarted;
    int serverFD = -1;
    // The socket file this server bound (device, inode): removed when it stops, unless another server took the name.
    std::optional<std::pair<dev_t, ino_t>> boundFile;  // server thread only
    std::atomic<bool> stopping{false};
    const int wakeFd;  // written once to stop the server thread

    // Messages read but not yet taken by the main loop, in arrival order. One posted task takes all that are
    // there, so the main loop is woken once per batch, and after the reply rather than before it: waking it costs
    // the server thread more than the rest of an event, and the woken main thread may take the server's core.
    // Events that change nothing seen or heard (HookHandler::mayWait) post nothing: their take waits for the main
    // thread's next event (MainLoop::postBeforeNextEvent), and is posted only once they have waited
    // options.maxEventWait or another message comes.
    std::mutex handoffMutex;
    std::vector<Handoff> handoffs;
    bool takePosted = false;  // a take is posted
    bool takeWaits = false;   // a take waits for the main thread's next event
    // Requests the main loop is done with, freed on the server thread that built them (its next request frees the
    // last ones): freed on the main thread, each block went to that thread's cache of free blocks, and the server
    // thread took every block of the next request anew from its arena.
    std::vector<nlohmann::json> spent;  // guarded by handoffMutex

    void setState(State s) {
        {
            std::lock_guard lock(stateMutex);
            state = s;
        }
        stateChanged.notify_all();
    }
    bool isStopping() const { return stopping.load(std::memory_order_acquire); }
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

std::string stringMember(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Runs on the main loop: hands every message queued so far to the handler, in order, while the server exists. A
// held request that finds no handler is answered with the ask line, so its relay is not left waiting.
void takeHandoffs(const std::weak_ptr<Core>& weak) {
    auto core = weak.lock();
    if (!core) return;
    std::vector<Handoff> batch;
    {
        std::lock_guard lock(core->handoffMutex);
        batch.swap(core->handoffs);
        core->takePosted = false;
        core->takeWaits = false;
    }
    for (Handoff& h : batch) {
        HookHandler* handler = core->handler.load(std::memory_order_relaxed);
        switch (h.kind) {
            case Handoff::Kind::event:
                if (handler) handler->processEvent(h.name, h.payload);
                break;
            case Handoff::Kind::statusLine:
                if (handler) handler->processStatusLine(h.payload);
                break;
            case Handoff::Kind::permission:
                if (handler)
                    handler->processPermissionRequest(h.connection, h.payload);
                else
                    h.connection->send(std::string(HookServer::askLine));
                break;
            case Handoff::Kind::question:
                if (handler)
                    handler->processQuestionRequest(h.connection, *h.question, h.payload);
                else
                    h.connection->send(std::string(HookServer::askLine));
                break;
        }
    }
    std::lock_guard lock(core->handoffMutex);
    for (Handoff& h : batch) core->spent.push_back(std::move(h.payload));
}

// What the caller of queueHandoff does once its reply is written.
enum class Take {
    none,  // a take posted or waiting will take it
    post,  // post the take (wakeMainLoop)
    wait,  // the first of the messages that wait: queue the take for the main thread's next event (waitForWake)
};

// Queues a message for the main loop, in arrival order: one that may wait (`mayWait`) waits for the next take, any
// other makes it come at once, as does the one that makes maxWaitingEvents. A message behind a waiting one takes that
// one with it.
Take queueHandoff(Core& core, Handoff handoff, bool mayWait = false) {
    std::lock_guard lock(core.handoffMutex);
    core.handoffs.push_back(std::move(handoff));
    if (core.takePosted) return Take::none;
    if (mayWait && core.handoffs.size() < HookServer::maxWaitingEvents)
        return std::exchange(core.takeWaits, true) ? Take::none : Take::wait;
    core.takePosted = true;
    return Take::post;
}

void wakeMainLoop(const std::shared_ptr<Core>& core) {
    core->loop.post([weak = std::weak_ptr<Core>(core)] { takeHandoffs(weak); });
}

void waitForWake(const std::shared_ptr<Core>& core) {
    core->loop.postBeforeNextEvent([weak = std::weak_ptr<Core>(core)] { takeHandoffs(weak); });
}

// Posts the take of messages that wait, unless one is posted or none waits.
void stopWaiting(const std::shared_ptr<Core>& core) {
    {
        std::lock_guard lock(core->handoffMutex);
        if (!core->takeWaits || core->takePosted) return;
        core->takePosted = true;
    }
    wakeMainLoop(core);
}

// What route() decided for one request.
struct Routed {
    std::optional<std::string_view> reply;  // nothing when the connection was handed over open
    Take take = Take::none;                 // what to do once the reply is written
    uint64_t waitToken = 0;                 // of an event that waits (HookHandler::mayWait)
};

// Routes one request: queues its hand-off and picks the reply. A request that may be held is routed before its
// reply is written; any other is answered first and routed with no descriptor (fd -1).
Routed route(const std::shared_ptr<Core>& core, int fd, const std::string& request) {
    if (request.empty()) return {HookServer::okLine};
    json payload = parseHookRequest(request, HookServer::maxJsonDepth);
    if (payload.is_discarded() || !payload.is_object()) return {HookServer::okLine};

    Handoff h;
    h.payload = std::move(payload);
    const std::string kind = stringMember(h.payload, "vimbel_kind");
    if (kind == "statusline") {
        h.kind = Handoff::Kind::statusLine;
        return {HookServer::okLine, queueHandoff(*core, std::move(h))};
    }
    if (kind == "ask_user_question") {
        auto input = h.payload.find("tool_input");
        const json toolInput = input != h.payload.end() && input->is_object() ? *input : json::object();
        std::optional<AskQuestion> parsed = AskQuestion::parse(toolInput);
        if (!parsed) return {HookServer::askLine};
        h.kind = Handoff::Kind::question;
        h.question = std::move(parsed);
        h.connection = HeldConnection::make(fd, core->options.watcher, core->loop);
        return {std::nullopt, queueHandoff(*core, std::move(h))};
    }
    h.name = stringMember(h.payload, "hook_event_name");
    if (h.name == "PermissionRequest") {
        h.kind = Handoff::Kind::permission;
        h.connection = HeldConnection::make(fd, core->options.watcher, core->loop);
        return {std::nullopt, queueHandoff(*core, std::move(h))};
    }
    h.kind = Handoff::Kind::event;
    const HookHandler* handler = core->handler.load(std::memory_order_acquire);
    const uint64_t token = handler ? handler->mayWait(h.name, h.payload) : 0;
    return {HookServer::okLine, queueHandoff(*core, std::move(h), token != 0), token};
}

// Whether a request may be one the server holds open or answers otherwise than ok: only a permission request or
// a question is, and letters written as \u escapes could spell their names. Any other request gets the ok line
// whatever it holds, so its reply need not wait for the parse.
bool mayBeHeld(std::string_view request) {
    return request.find("PermissionRequest") != std::string_view::npos ||
           request.find("ask_user_question") != std::string_view::npos ||
           request.find("\\u") != std::string_view::npos;
}

using SteadyClock = std::chrono::steady_clock;

// One connection being read. The whole request must arrive within the receive timeout counted from the accept, so
// a peer trickling bytes cannot hold a slot for longer.
struct Reading {
    int fd = -1;
    bool polled = false;  // in the epoll set
    SteadyClock::time_point deadline;
    std::string request;
};

enum class ReadResult { complete, wouldBlock };

// Reads what is there without waiting. Complete once a line feed, the end of the connection, a failed read or more
// than the cap has been seen; the bytes after a line feed are never read.
ReadResult readAvailable(Reading& r) {
    char buffer[HookServer::readChunkBytes];
    for (;;) {
        const ssize_t n = ::recv(r.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ReadResult::wouldBlock;
        if (n <= 0) return ReadResult::complete;
        const auto* lineFeed = static_cast<const char*>(std::memchr(buffer, '\n', static_cast<size_t>(n)));
        if (lineFeed) {
            r.request.append(buffer, static_cast<size_t>(lineFeed - buffer));
            return ReadResult::complete;
        }
        r.request.append(buffer, static_cast<size_t>(n));
        if (r.request.size() > HookServer::requestCapBytes) return ReadResult::complete;
    }
}

// The accept loop and every connection being read, on the server thread. Reading on the accepting thread saves the
// hand-off to another thread on every event; requests are one short line, parsed in microseconds.
class Server {
  public:
    Server(std::shared_ptr<Core> core, int listenFd, int epollFd)
        : core_(std::move(core)), listenFd_(listenFd), epollFd_(epollFd), ownUid_(::getuid()) {}

    // Serves until the server is destroyed; a broken listening socket ends accepting, and the loop ends once the
    // connections still being read are done.
    void run() {
        acceptOne();
        epoll_event events[HookServer::maxConnections + 2];
        while (listenFd_ >= 0 || !reading_.empty()) {
            const int n = ::epoll_wait(epollFd_, events, static_cast<int>(std::size(events)), waitMilliseconds());
            if (n < 0 && errno != EINTR) break;
            if (core_->isStopping()) break;
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                if (fd == listenFd_) {
                    acceptOne();
                } else if (fd != core_->wakeFd) {
                    auto it = std::find_if(reading_.begin(), reading_.end(), [fd](const Reading& r) { return r.fd == fd; });
                    if (it != reading_.end() && readAvailable(*it) == ReadResult::complete) finish(it);
                }
            }
            expire();
            if (waitUntil_ && SteadyClock::now() >= *waitUntil_) {
                waitUntil_.reset();
                stopWaiting(core_);
            }
            if (listenFd_ >= 0 && acceptPaused_ && SteadyClock::now() >= acceptResumeAt_) {
                acceptPaused_ = false;
                if (!acceptFull_) watch(listenFd_);
                acceptOne();
            }
            if (listenFd_ >= 0 && acceptFull_ && core_->connectionCount < HookServer::maxConnections) {
                acceptFull_ = false;
                if (!acceptPaused_) watch(listenFd_);
                acceptOne();
            }
        }
        // Destroyed: what arrived on each connection is still processed, and what waits is handed over.
        while (!reading_.empty()) finish(reading_.begin());
        stopWaiting(core_);
        stopListening();
    }

  private:
    void watch(int fd) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event);
    }

    int waitMilliseconds() const {
        std::optional<SteadyClock::time_point> next;
        for (const Reading& r : reading_)
            if (!next || r.deadline < *next) next = r.deadline;
        if (acceptPaused_ && (!next || acceptResumeAt_ < *next)) next = acceptResumeAt_;
        if (waitUntil_ && (!next || *waitUntil_ < *next)) next = waitUntil_;
        if (!next) return -1;
        const double ms = std::chrono::duration<double, std::milli>(*next - SteadyClock::now()).count();
        return ms <= 0 ? 0 : static_cast<int>(std::ceil(ms));
    }

    // Takes the next connection the listening socket holds, if any, past peers it refuses. Only one: the listening
    // socket stays readable while more wait, and asking again here would cost an empty accept on every event.
    void acceptOne() {
        while (listenFd_ >= 0 && !acceptPaused_ && !acceptFull_) {
            // Every slot is being read: the waiting clients stay queued in the listening socket (a full queue makes
            // their connect wait) until one frees, rather than being accepted and closed with their message unread.
            if (core_->connectionCount >= HookServer::maxConnections) {
                acceptFull_ = true;
                ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, listenFd_, nullptr);
                return;
            }
            const int client = core_->options.accept(listenFd_);
            if (client < 0) {
                const int error = errno;
                if (error == EAGAIN || error == EWOULDBLOCK) return;  // nothing more waiting
                const AcceptFailure failure = classifyAcceptFailure(error);
                if (failure == AcceptFailure::retry) continue;
                if (failure == AcceptFailure::backOff) {
                    acceptPaused_ = true;
                    acceptResumeAt_ = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                                               std::chrono::duration<double>(core_->options.acceptRetryDelay));
                    if (!acceptFull_) ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, listenFd_, nullptr);
                    return;
                }
                appendAppLog("[HookServer] accept failed: " + std::system_category().message(error) + " (errno " +
                             std::to_string(error) + "); no more hook connections until the next launch");
                stopListening();
                return;
            }
            const std::optional<uid_t> peer = core_->options.peerUid(client);
            if (!peer || *peer != ownUid_) {
                ::close(client);
                continue;
            }
            ++core_->connectionCount;
            Reading r;
            r.fd = client;
            // The relay usually has its line sent before the accept returns: read it at once. Only a connection
            // left to wait for takes its time limit, so the usual event reads no clock.
            if (readAvailable(r) == ReadResult::complete) {
                serve(r);
                return;
            }
            r.deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                                  std::chrono::duration<double>(core_->options.receiveTimeout));
            r.polled = true;
            watch(client);
            reading_.push_back(std::move(r));
            return;
        }
    }

    // Ends every read whose time is up, with what arrived.
    void expire() {
        const auto now = SteadyClock::now();
        for (auto it = reading_.begin(); it != reading_.end();) {
            if (it->deadline <= now)
                it = finish(it);
            else
                ++it;
        }
    }

    std::vector<Reading>::iterator finish(std::vector<Reading>::iterator it) {
        Reading r = std::move(*it);
        it = reading_.erase(it);
        // Out of the set before a held descriptor changes hands.
        if (r.polled) ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, r.fd, nullptr);
        serve(r);
        return it;
    }

    void serve(const Reading& r) {
        if (!mayBeHeld(r.request)) {
            --core_->connectionCount;
            HookServer::sendLine(r.fd, HookServer::okLine);
            ::close(r.fd);
            freeSpent();
            handOver(route(core_, -1, r.request));
            return;
        }
        const Routed routed = route(core_, r.fd, r.request);
        // Counted as read once routed, before the reply, so a client that reconnects on the reply is never refused.
        --core_->connectionCount;
        if (routed.reply) {
            HookServer::sendLine(r.fd, *routed.reply);
            ::close(r.fd);
        }
        handOver(routed);
        freeSpent();  // only now: the reply of a request that may be held waits for the parse
    }

    // Wakes the main loop for what was queued, or lets it wait for the main thread's next event.
    void handOver(const Routed& routed) {
        switch (routed.take) {
            case Take::post:
                wakeMainLoop(core_);
                return;
            case Take::wait:
                waitForWake(core_);
                waitUntil_ = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                                      std::chrono::duration<double>(core_->options.maxEventWait));
                break;
            case Take::none:
                break;
        }
        if (routed.waitToken == 0) return;
        // Judged before it was queued: a judgement taken back meanwhile must not leave it waiting.
        const HookHandler* handler = core_->handler.load(std::memory_order_acquire);
        if (!handler || !handler->stillHolds(routed.waitToken)) stopWaiting(core_);
    }

    // Once the reply is written, and before the usual request is read, so that its blocks come from those just
    // freed. The lists trade places, each keeping its room: the main thread's next ones go in this thread's empty one.
    void freeSpent() {
        {
            std::lock_guard lock(core_->handoffMutex);
            if (core_->spent.empty()) return;
            freed_.swap(core_->spent);
        }
        // Member by member: the JSON value's own teardown would first move every member onto a list it allocates.
        for (nlohmann::json& request : freed_)
            if (request.is_object()) request.get_ref<nlohmann::json::object_t&>().clear();
        freed_.clear();
    }

    void stopListening() {
        if (listenFd_ < 0) return;
        if (!acceptPaused_ && !acceptFull_) ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, listenFd_, nullptr);
        {
            std::lock_guard lock(core_->stateMutex);
            core_->serverFD = -1;
            core_->state = HookServer::State::ended;
            ::close(listenFd_);
        }
        core_->stateChanged.notify_all();
        listenFd_ = -1;
        struct stat now {};
        if (core_->isStopping() && core_->boundFile &&
            ::lstat(core_->socketPath.c_str(), &now) == 0 && now.st_dev == core_->boundFile->first &&
            now.st_ino == core_->boundFile->second)
            ::unlink(core_->socketPath.c_str());
    }

    std::shared_ptr<Core> core_;
    int listenFd_;
    const int epollFd_;
    const uid_t ownUid_;
    std::vector<Reading> reading_;  // at most 32
    std::vector<nlohmann::json> freed_;  // empty between requests
    bool acceptPaused_ = false;  // after an accept failure, until acceptResumeAt_
    SteadyClock::time_point acceptResumeAt_;
    bool acceptFull_ = false;  // every slot is being read
    // When the messages that wait are handed over anyway, unless the main loop took them first.
    std::optional<SteadyClock::time_point> waitUntil_;
};

// The socket could not be made: every relay falls back to the agents' own prompts, so say why.
void logSocketFailure(const std::string& path, const char* step, int error, int unlinkError) {
    std::string message = "[HookServer] cannot " + std::string(step) + " the hook socket " + path + ": " +
                          std::system_category().message(error) + " (errno " + std::to_string(error) + ")";
    if (unlinkError != 0 && unlinkError != ENOENT)
        message += "; the file already there could not be removed: " + std::system_category().message(unlinkError);
    message += "; agents ask in their own terminals until this is fixed";
    std::fprintf(stderr, "%s\n", message.c_str());
    appendAppLog(message);
}

void serverThread(const std::shared_ptr<Core>& core) {
    // Named, so that it can be told apart in /proc and in a profiler.
    ::pthread_setname_np(::pthread_self(), "lf-hook-server");
    const std::string path = core->socketPath.string();
    if (path.size() > HookServer::maxSocketPathBytes) {
        const std::string message = "HookServer: socket path too long (" + std::to_string(path.size()) +
                                    " bytes, max " + std::to_string(HookServer::maxSocketPathBytes) + "): " + path;
        std::fprintf(stderr, "%s\n", message.c_str());
        appendAppLog(message);
        core->setState(HookServer::State::ended);
        return;
    }
    const int unlinkError = ::unlink(path.c_str()) == 0 ? 0 : errno;

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        logSocketFailure(path, "create", errno, 0);
        core->setState(HookServer::State::ended);
        return;
    }
    {
        std::lock_guard lock(core->stateMutex);
        core->serverFD = fd;
    }
    auto fail = [&](const char* step, int error) {
        logSocketFailure(path, step, error, unlinkError);
        {
            std::lock_guard lock(core->stateMutex);
            core->serverFD = -1;
            ::close(fd);
        }
        core->setState(HookServer::State::ended);
    };

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return fail("bind", errno);
    ::chmod(path.c_str(), 0600);
    if (struct stat bound {}; ::lstat(path.c_str(), &bound) == 0) core->boundFile = {{bound.st_dev, bound.st_ino}};
    if (::listen(fd, HookServer::listenBacklog) != 0) return fail("listen on", errno);
    const int epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    if (epollFd < 0 || core->wakeFd < 0) return fail("watch", epollFd < 0 ? errno : EMFILE);
    for (int watched : {fd, core->wakeFd}) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = watched;
        ::epoll_ctl(epollFd, EPOLL_CTL_ADD, watched, &event);
    }
    {
        std::lock_guard lock(core->stateMutex);
        if (!core->isStopping()) core->state = HookServer::State::listening;
    }
    core->stateChanged.notify_all();

    Server(core, fd, epollFd).run();
    ::close(epollFd);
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
    stop();
}

void HookServer::stop() {
    core_->stopping.store(true, std::memory_order_release);
    const uint64_t one = 1;
    if (core_->wakeFd >= 0) {
        [[maybe_unused]] const auto n = ::write(core_->wakeFd, &one, sizeof one);
    }
    if (serverThread_.joinable()) serverThread_.join();
}

Installed<HookServer>& HookServer::installed() {
    static Installed<HookServer> slot("HookServer");
    return slot;
}

HookServer& HookServer::shared() {
    return installed().get();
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
    writeAtomically(folder / "lf-hook", hookWrapperText(folder), 0755);
    writeAtomically(folder / "lf-hook.py", RelayScripts::lfHookPythonGitHub, 0755);
    // The relay's compiled form is checked against the script's time and size only: never let an old one run.
    fs::remove_all(folder / "__pycache__", ec);
}

std::string HookServer::hookWrapperText(const fs::path& folder) {
    // Single quotes keep every byte of the path literal; a quote inside ends them, is escaped and reopens them.
    std::string quoted = "'";
    for (const char c : folder.string()) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += "'";
    std::string text(RelayScripts::lfHookShellWrapper);
    static constexpr std::string_view placeholder = "@LF_HOOK_FOLDER@";
    if (const size_t at = text.find(placeholder); at != std::string::npos) text.replace(at, placeholder.size(), quoted);
    return text;
}

void HookServer::start() {
    if (started_) return;
    started_ = true;
    const fs::path folder = core_->socketPath.parent_path();
    std::error_code ec;
    fs::create_directories(folder, ec);
    ::chmod(folder.c_str(), 0700);
    // The socket first: the relay fails quietly without it and keeps the scripts of the last start until the new
    // ones are renamed into place, and no agent learns of them before an installer, later, names them.
    serverThread_ = std::thread([core = core_] { serverThread(core); });
    installHookScript(folder);
}

void HookServer::setHandler(HookHandler* handler) {
    core_->handler.store(handler, std::memory_order_release);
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

std::string_view HookServer::decisionLine(ApprovalDecision decision) {
    switch (decision) {
        case ApprovalDecision::allow:
            return allowLine;
        case ApprovalDecision::always:
            return alwaysLine;
        case ApprovalDecision::ask:
            return askLine;
        case ApprovalDecision::planAuto:
            return planAutoLine;
        case ApprovalDecision::planDefault:
            return planDefaultLine;
        case ApprovalDecision::planChange:
            return changePlanLine;
        case ApprovalDecision::deny:
            break;
    }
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
