/*
 * Threads started by the constructor loop in work(), taking functions from the front of one queue
 * that submit() fills at the back. mutex_ guards the queue and stopping_, and cv_ wakes sleeping
 * threads when either changes. After the destructor sets stopping_, a thread leaves only on
 * finding the queue empty.
 */
#include "Platform/Foundation/WorkerPool.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>

namespace lf {

WorkerPool::WorkerPool(int threads) {
    // Zero or a negative count still gives one thread; with none, submitted work would never run.
    const int count = std::max(threads, 1);
    threads_.reserve(count);
    for (int i = 0; i < count; ++i) {
        threads_.emplace_back([this] { work(); });
        pthread_setname_np(threads_.back().native_handle(), ("lf-worker-" + std::to_string(i)).c_str());
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
}

void WorkerPool::submit(std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(fn));
    }
    cv_.notify_one();
}

int WorkerPool::defaultThreadCount() {
    // hardware_concurrency() may return 0 when unknown, which becomes 2; 16 becomes 8.
    return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 2, 8);
}

WorkerPool& WorkerPool::shared() {
    static WorkerPool pool;
    return pool;
}

void WorkerPool::work() {
    for (;;) {
        std::function<void()> fn;
        {
            // Released before fn runs, so other threads can take work meanwhile and fn may itself
            // call submit().
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping and nothing left
            fn = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            fn();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[WorkerPool] work ended with an exception: %s\n", e.what());
        } catch (...) {
            std::fputs("[WorkerPool] work ended with an exception\n", stderr);
        }
    }
}

}  // namespace lf
