/*
 * Keeps one app per user with an flock on a file, and passes a later launch's request line over a
 * Unix socket beside it. claim() prepares the folder and tries the lock: the winner binds the
 * socket and listens, while a loser connects, sends its line and waits for "ok". Launches that
 * connect before serve() wait in the kernel's queue; serve() attaches a Qt notifier and drains
 * them. From then on the event loop drives each peer until a line, a close, too much data or a
 * timeout ends it.
 */
#include "Platform/Host/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Foundation/Paths.h"

namespace lf::host {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxRequestBytes = 256;
// Seconds from accepting a peer to its whole line, not per read: a peer that trickles bytes gains
// no time.
constexpr double kPeerReadTimeout = 2.0;

// The kernel supplies these credentials, so the peer does not state its own user id.
std::optional<uid_t> socketPeerUid(int fd) {
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred) return std::nullopt;
    return cred.uid;
}

// Seconds on the steady clock, so a change of the wall clock does not move a deadline.
double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool fillAddress(const fs::path& path, sockaddr_un& address) {
    const std::string p = path.string();
    // The path needs room for its closing zero: with Linux's 108-byte sun_path, 107 characters fit
    // and 108 do not.
    if (p.size() >= sizeof address.sun_path) return false;
    address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, p.c_str(), p.size() + 1);
    return true;
}

// The folder exists, is a real folder (not a link) of this user, and only this user can enter it.
bool ensurePrivateFolder(const fs::path& folder, std::string& why) {
    std::error_code ec;
    // Only the parents are made here, and an error is left for mkdir to report. The last folder is
    // made by mkdir so that it has mode 0700 from the start.
    fs::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        why = "cannot create " + folder.string() + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // lstat does not follow a link, so a link to a folder fails the S_ISDIR test.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        why = folder.string() + " is not a folder";
        return false;
    }
    if (st.st_uid != ::getuid()) {
        why = folder.string() + " belongs to another user";
        return false;
    }
    // Any group or other permission bit triggers the change: 0755 & 077 leaves 055, while 0700
    // leaves 0.
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
        why = "cannot make " + folder.string() + " private: " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

struct SingleInstance::Impl {
    fs::path folder;
    Options options;
    int lockFd = -1;
    int listenFd = -1;
    bool listening = false;
    std::unique_ptr<QSocketNotifier> listenNotifier;
    std::function<void(const std::string&)> onRequest;

    struct Peer {
        int fd = -1;
        std::string buffer;
        std::unique_ptr<QSocketNotifier> notifier;
        CancelHandle timeout;
    };
    std::vector<std::unique_ptr<Peer>> peers;
    // Timers hold this weakly: once it is reset, a late timeout finds nothing and does not touch
    // the destroyed Impl.
    std::shared_ptr<Impl*> alive = std::make_shared<Impl*>(this);

    fs::path socket() const { return folder / "instance.sock"; }
    fs::path lock() const { return folder / "instance.lock"; }

    // The order matters: the token goes first so that no timeout reaches a dying Impl, and the
    // lock goes last. Were it released before the unlink, a new instance could bind its own socket
    // at the path and have it removed.
    ~Impl() {
        alive.reset();
        for (auto& p : peers) closePeerFd(*p);
        peers.clear();
        listenNotifier.reset();
        if (listenFd >= 0) {
            ::close(listenFd);
            if (listening) ::unlink(socket().c_str());  // ours: we hold the lock
        }
        if (lockFd >= 0) ::close(lockFd);  // releases the lock
    }

    static void closePeerFd(Peer& p) {
        // The timeout and the notifier go before the descriptor, since the kernel may give a
        // closed number to the next file opened. Calling this twice is harmless because fd becomes
        // -1.
        p.timeout.cancel();
        p.notifier.reset();
        if (p.fd >= 0) ::close(p.fd);
        p.fd = -1;
    }

    void drop(Peer* peer) {
        for (auto it = peers.begin(); it != peers.end(); ++it) {
            if (it->get() != peer) continue;
            closePeerFd(**it);
            // The notifier that called us may still be on the stack: free the record later.
            auto record = std::make_shared<std::unique_ptr<Peer>>(std::move(*it));
            peers.erase(it);
            // The empty task only carries the record, which is freed when the loop discards the
            // task.
            if (auto* loop = MainLoop::current()) loop->post([record] {});
            return;
        }
    }

    // Runs with the lock held. On failure it leaves listenFd and listening as they stand, for
    // claim() to undo.
    bool listen(std::string& why) {
        ::unlink(socket().c_str());  // a socket left by an instance that crashed
        sockaddr_un address{};
        if (!fillAddress(socket(), address)) {
            why = "socket path too long: " + socket().string();
            return false;
        }
        listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (listenFd < 0 || ::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            why = std::string("cannot bind ") + socket().string() + ": " + std::strerror(errno);
            return false;
        }
        // True from a successful bind on, even if the steps below fail: it tells the cleanup that
        // the socket file is ours to unlink.
        listening = true;
        if (::chmod(socket().c_str(), 0600) != 0 || ::listen(listenFd, 8) != 0) {
            why = std::string("cannot listen on ") + socket().string() + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }

    void acceptPeers() {
        for (;;) {
            int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) return;  // EAGAIN: none left; anything else: try again at the next wake
            const std::optional<uid_t> uid = options.peerUid(fd);
            // A peer whose user cannot be told is refused like one of another user.
            if (!uid || *uid != ::getuid()) {
                ::close(fd);
                continue;
            }
            auto peer = std::make_unique<Peer>();
            // The raw pointer stays valid while the vector grows, as the record itself lives on
            // the heap; closing the peer cancels the timer and the notifier that hold it.
            Peer* p = peer.get();
            p->fd = fd;
            p->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
            QObject::connect(p->notifier.get(), &QSocketNotifier::activated, p->notifier.get(),
                             [this, p] { readPeer(p); });
            std::weak_ptr<Impl*> weak = alive;
            p->timeout = MainLoop::shared().postAfter(kPeerReadTimeout, [weak, p] {
                if (auto a = weak.lock()) (*a)->drop(p);
            });
            peers.push_back(std::move(peer));
        }
    }

    void readPeer(Peer* p) {
        char chunk[128];
        for (;;) {
            const ssize_t n = ::recv(p->fd, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n <= 0) return drop(p);  // closed before a whole line
            p->buffer.append(chunk, static_cast<std::size_t>(n));
            const auto end = p->buffer.find('\n');
            if (end != std::string::npos) {
                // Copied out before the peer is dropped; anything sent after the newline is
                // ignored.
                const std::string line = p->buffer.substr(0, end);
                ::send(p->fd, "ok\n", 3, MSG_NOSIGNAL | MSG_DONTWAIT);
                // The peer is answered and closed before the handler runs, so "ok" means the line
                // was read, not that it was carried out.
                drop(p);
                if (onRequest) onRequest(line);
                return;
            }
            // Tested only while no newline has come: with full chunks, 256 bytes may still wait
            // for more, and 384 drop the peer.
            if (p->buffer.size() > kMaxRequestBytes) return drop(p);
        }
    }

    // A later launch: hands the line to the running instance and waits for its "ok".
    Claim handOver(const std::string& request) {
        // One deadline covers both the connection retries and the wait for the answer.
        const double deadline = now() + options.answerTimeout;
        sockaddr_un address{};
        if (!fillAddress(socket(), address)) return Claim::noAnswer;
        int fd = -1;
        // The running one may hold the lock and not listen yet: retry until the deadline.
        while (fd < 0) {
            // Each try takes a new socket, as POSIX leaves the state of one unspecified after a
            // failed connect.
            fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) return Claim::noAnswer;
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
            ::close(fd);
            fd = -1;
            if (now() >= deadline) return Claim::noAnswer;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::string reply;
        const std::optional<uid_t> uid = options.peerUid(fd);
        const std::string line = request + "\n";
        // The listener's user is checked before anything is sent, and a partial send counts as no
        // answer.
        if (uid && *uid == ::getuid() && ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == ssize_t(line.size())) {
            while (reply.find('\n') == std::string::npos && reply.size() < 16) {
                const double left = deadline - now();
                if (left <= 0) break;
                pollfd pfd{fd, POLLIN, 0};
                // Rounded up by a millisecond, so that a remainder of 0.0004 s still sleeps
                // instead of spinning. A timeout or an interrupted poll goes back to the deadline
                // check.
                if (::poll(&pfd, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
                char chunk[16];
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                reply.append(chunk, static_cast<std::size_t>(n));
            }
        }
        ::close(fd);
        // Searching backwards from position 0 tests for a prefix only.
        return reply.rfind("ok\n", 0) == 0 ? Claim::handedOver : Claim::noAnswer;
    }
};

SingleInstance::SingleInstance(fs::path folder) : SingleInstance(std::move(folder), Options{}) {}

SingleInstance::SingleInstance(fs::path folder, Options options) : impl_(std::make_unique<Impl>()) {
    impl_->folder = std::move(folder);
    impl_->options = std::move(options);
    // Filled in here so that later code can call peerUid without testing it.
    if (!impl_->options.peerUid) impl_->options.peerUid = socketPeerUid;
}

SingleInstance::~SingleInstance() = default;

fs::path SingleInstance::defaultFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An unset, empty or relative value is passed over. The fallback carries the user id, so users
    // who share a temporary folder get separate names.
    if (runtime && *runtime && fs::path(runtime).is_absolute()) return fs::path(runtime) / "LedgeFinch";
    return Paths::temporaryDir() / ("LedgeFinch-" + std::to_string(::getuid()));
}

fs::path SingleInstance::socketPath() const {
    return impl_->socket();
}

SingleInstance::Claim SingleInstance::claim(const std::string& request) {
    std::string why;
    if (!ensurePrivateFolder(impl_->folder, why)) {
        appendAppLog("[App] single instance unavailable: " + why);
        return Claim::unguarded;
    }
    // O_NOFOLLOW makes the open fail on a link at the lock's path, which ends as unguarded.
    impl_->lockFd = ::open(impl_->lock().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (impl_->lockFd < 0) {
        appendAppLog("[App] single instance unavailable: cannot open " + impl_->lock().string() + ": " +
                     std::strerror(errno));
        return Claim::unguarded;
    }
    if (::flock(impl_->lockFd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        ::close(impl_->lockFd);
        impl_->lockFd = -1;
        // Only this error means that another holder has the lock; other failures let the app run
        // without the guard.
        if (error == EWOULDBLOCK) return impl_->handOver(request);
        appendAppLog(std::string("[App] single instance unavailable: cannot lock: ") + std::strerror(error));
        return Claim::unguarded;
    }
    if (!impl_->listen(why)) {
        // Resetting both fields makes serve() return early and keeps the destructor from unlinking
        // a socket that is not there.
        if (impl_->listenFd >= 0) ::close(impl_->listenFd);
        if (impl_->listening) ::unlink(impl_->socket().c_str());
        impl_->listenFd = -1;
        impl_->listening = false;
        appendAppLog("[App] later launches cannot reach this one: " + why);
        // Still the one instance: the lock stays held.
    }
    return Claim::primary;
}

void SingleInstance::serve(std::function<void(const std::string&)> onRequest) {
    impl_->onRequest = std::move(onRequest);
    // Without a listening socket there is nothing to serve; a repeated call only replaces the
    // handler.
    if (impl_->listenFd < 0 || impl_->listenNotifier) return;
    impl_->listenNotifier = std::make_unique<QSocketNotifier>(impl_->listenFd, QSocketNotifier::Read);
    // The raw pointer is enough here, since the Impl owns the notifier and destroys it with
    // itself.
    Impl* impl = impl_.get();
    QObject::connect(impl->listenNotifier.get(), &QSocketNotifier::activated, impl->listenNotifier.get(),
                     [impl] { impl->acceptPeers(); });
    impl->acceptPeers();  // launches that came while the app was starting
}

}  // namespace lf::host
