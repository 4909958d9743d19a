#include "support/ChildGate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace lf::test {

namespace {
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}
}  // namespace

struct ChildGate::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::filesystem::path fifo;
    int writer = -1;  // held open so readers' open() does not block; closing it gives them end of file
    bool released = false;
    bool forced = false;
    std::thread watchdog;

    void open(bool byWatchdog) {
        std::lock_guard lock(mutex);
        if (released) return;
        released = true;
        forced = byWatchdog;
        // Unlinked first: a child that comes to the gate later fails to open it instead of waiting for a writer.
        ::unlink(fifo.c_str());
        ::close(writer);
        writer = -1;
        changed.notify_all();
    }
};

ChildGate::ChildGate(double watchdogSeconds) : fifo_(dir_.path() / "gate"), state_(std::make_unique<State>()) {
    if (::mkfifo(fifo_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    state_->fifo = fifo_;
    // O_RDWR never blocks on a FIFO; O_CLOEXEC keeps the children from holding the write side open.
    state_->writer = ::open(fifo_.c_str(), O_RDWR | O_CLOEXEC);
    if (state_->writer < 0) throw std::runtime_error("cannot open the gate");
    state_->watchdog = std::thread([s = state_.get(), limit = std::chrono::duration<double>(watchdogSeconds)] {
        std::unique_lock lock(s->mutex);
        if (s->changed.wait_for(lock, limit, [&] { return s->released; })) return;
        lock.unlock();
        s->open(true);
    });
}

ChildGate::~ChildGate() {
    state_->open(false);
    state_->watchdog.join();
}

std::string ChildGate::shellWait() const {
    return "cat " + quoted(fifo_.string()) + " >/dev/null";
}

void ChildGate::release() {
    state_->open(false);
}

bool ChildGate::forced() const {
    std::lock_guard lock(state_->mutex);
    return state_->forced;
}

}  // namespace lf::test
