/*
 * Runs submitted closures one at a time on a dedicated thread, handing them over through a deque
 * guarded by a mutex and a condition variable. Submitters append at the back and run() takes from
 * the front, which keeps the order. sync() and drain() are ordinary queued items whose caller
 * waits for them.
 */
#include "Platform/Foundation/SerialQueue.h"

#include <pthread.h>

#include <future>

#include "Platform/Foundation/Bundle.h"

namespace lf {

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)) {
    // Started in the body, once the members that run() uses exist.
    thread_ = std::thread([this] { run(); });
    // Named by its label without the app's prefix (at most 15 bytes), so a profile or /proc tells the queues apart.
    std::string name = label_;
    const std::string prefix = std::string(Bundle::identifier) + ".";
    if (name.rfind(prefix, 0) == 0) name.erase(0, prefix.size());
    if (name.empty()) name = "lf-queue";
    ::pthread_setname_np(thread_.native_handle(), name.substr(0, 15).c_str());
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void SerialQueue::async(std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(fn));
    }
    cv_.notify_one();
}

void SerialQueue::sync(const std::function<void()>& fn) {
    std::promise<void> done;
    async([&] {
        fn();
        done.set_value();
    });
    done.get_future().wait();
}

void SerialQueue::drain() {
    sync([] {});
}

void SerialQueue::run() {
    for (;;) {
        std::function<void()> fn;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [this] { return stopping_ || !work_.empty(); });
            if (work_.empty()) return;  // stopping and nothing left
            fn = std::move(work_.front());
            work_.pop_front();
        }
        // Called with the mutex released, so fn may itself submit work through async().
        fn();
    }
}

}  // namespace lf
