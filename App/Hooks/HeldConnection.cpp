#include "App/Hooks/HeldConnection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>

#include "App/Hooks/HookServer.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Foundation/SerialQueue.h"

namespace lf {

namespace {

std::atomic<uint64_t> g_nextToken{1};

// Decision lines are written here, off the main thread. Leaked on purpose: a write may still be queued when
// statics are destroyed.
SerialQueue& replyQueue() {
    static auto* queue = new SerialQueue(std::string(Bundle::identifier) + ".hookreplies");
    return *queue;
}

// A relay that stops reading must not hold up the other replies for long.
constexpr timeval kSendTimeout{5, 0};

}  // namespace

// ---- ConnectionWatcher ----

ConnectionWatcher::ConnectionWatcher(CloseFunction closeDescriptor)
    : closeDescriptor_(closeDescriptor ? std::move(closeDescriptor) : [](int fd) { ::close(fd); }) {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    thread_ = std::thread([this] { run(); });
}

ConnectionWatcher::~ConnectionWatcher() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    const uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
    thread_.join();
    // Closes asked for by the last connections, if the thread stopped before it got to them.
    std::vector<Watch> none;
    for (auto& command : commands_) apply(command, none);
    ::close(wakeFd_);
}

void ConnectionWatcher::watch(uint64_t token, int fd, std::function<void()> onReadable) {
    enqueue(Watch{token, fd, std::move(onReadable)});
}

void ConnectionWatcher::close(uint64_t token, int fd) {
    enqueue(Close{token, fd});
}

void ConnectionWatcher::drain() {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    enqueue(Barrier{std::move(done)});
    future.wait();
}

void ConnectionWatcher::enqueue(Command command) {
    {
        std::lock_guard lock(mutex_);
        commands_.push_back(std::move(command));
    }
    const uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
}

void ConnectionWatcher::apply(Command& command, std::vector<Watch>& watched) {
    if (auto* w = std::get_if<Watch>(&command)) {
        watched.push_back(std::move(*w));
    } else if (auto* c = std::get_if<Close>(&command)) {
        std::erase_if(watched, [&](const Watch& x) { return x.token == c->token; });
        closeDescriptor_(c->fd);
    } else if (auto* b = std::get_if<Barrier>(&command)) {
        b->done->set_value();
    }
}

void ConnectionWatcher::run() {
    std::vector<Watch> watched;
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        fds.push_back(pollfd{wakeFd_, POLLIN, 0});
        for (const auto& w : watched) fds.push_back(pollfd{w.fd, POLLIN | POLLRDHUP, 0});
        const int ready = ::poll(fds.data(), fds.size(), -1);
        if (ready < 0) continue;  // EINTR; nothing else can fail with valid arguments

        // Readiness first: the descriptors polled are all still open, since only this thread closes them.
        std::vector<std::function<void()>> fired;
        std::vector<Watch> remaining;
        for (size_t i = 0; i < watched.size(); ++i) {
            if (fds[i + 1].revents != 0)
                fired.push_back(std::move(watched[i].onReadable));
            else
                remaining.push_back(std::move(watched[i]));
        }
        watched.swap(remaining);
        for (auto& fn : fired)
            if (fn) fn();

        if (fds[0].revents & POLLIN) {
            uint64_t count;
            [[maybe_unused]] auto n = ::read(wakeFd_, &count, sizeof count);
        }
        std::vector<Command> commands;
        bool stopping;
        {
            std::lock_guard lock(mutex_);
            commands.swap(commands_);
            stopping = stopping_;
        }
        for (auto& command : commands) apply(command, watched);
        if (stopping) return;
    }
}

// ---- HeldConnection ----

HeldConnection::HeldConnection(int fd, uint64_t token, std::shared_ptr<ConnectionWatcher> watcher, MainLoop& loop)
    : fd_(fd), token_(token), watcher_(std::move(watcher)), loop_(loop) {}

std::shared_ptr<HeldConnection> HeldConnection::make(int fd, std::shared_ptr<ConnectionWatcher> watcher,
                                                     MainLoop& loop) {
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kSendTimeout, sizeof kSendTimeout);
    return std::shared_ptr<HeldConnection>(new HeldConnection(fd, g_nextToken.fetch_add(1), std::move(watcher), loop));
}

HeldConnection::~HeldConnection() {
    // Dropped without a decision: the relay sees the connection close without a line.
    if (!ended_) watcher_->close(token_, fd_);
}

void HeldConnection::watch(std::function<void()> onHangUp) {
    std::lock_guard lock(mutex_);
    if (ended_ || watching_) return;
    watching_ = true;
    onHangUp_ = std::move(onHangUp);
    std::weak_ptr<HeldConnection> weak = weak_from_this();
    MainLoop* loop = &loop_;
    // Enqueued under the lock, so it always precedes this connection's close in the watcher's queue.
    watcher_->watch(token_, fd_, [weak, loop] {
        // A connection already gone has no one to tell, and the loop it was made on may be gone with it.
        if (weak.expired()) return;
        loop->post([weak] {
            if (auto self = weak.lock()) self->relayHungUp();
        });
    });
}

bool HeldConnection::send(std::string line) {
    {
        std::lock_guard lock(mutex_);
        if (ended_) return false;
        ended_ = true;
        onHangUp_ = nullptr;
    }
    replyQueue().async([fd = fd_, token = token_, watcher = watcher_, line = std::move(line)] {
        HookServer::sendLine(fd, line);
        watcher->close(token, fd);
    });
    return true;
}

bool HeldConnection::close() {
    {
        std::lock_guard lock(mutex_);
        if (ended_) return false;
        ended_ = true;
        onHangUp_ = nullptr;
    }
    watcher_->close(token_, fd_);
    return true;
}

bool HeldConnection::hasEnded() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

void HeldConnection::relayHungUp() {
    std::function<void()> report;
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;  // a decision or a close came first
        ended_ = true;
        report = std::move(onHangUp_);
    }
    watcher_->close(token_, fd_);
    if (report) report();
}

}  // namespace lf
