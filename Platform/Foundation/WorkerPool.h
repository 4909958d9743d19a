#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lf {

namespace detail {
template <class F>
class WorkerRun;
}

// A fixed pool of threads for blocking work (file parsing, hashing, waiting on libraries), so the main thread never
// blocks. Work runs in submission order as threads free up, several at a time. It hands nothing back by itself:
// post the result to the main loop, or co_await run(fn) inside a Task (Task.h), which does that.
class WorkerPool {
  public:
    explicit WorkerPool(int threads = defaultThreadCount());
    // Finishes the work already submitted, then joins the threads.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Any thread. An exception escaping fn is logged to stderr and dropped; the thread goes on.
    void submit(std::function<void()> fn);
    int size() const { return static_cast<int>(threads_.size()); }
    // Inside a Task: `auto r = co_await pool.run(fn);` runs fn here and resumes on the main thread with its result
    // (or its exception). Defined in Task.h.
    template <class F>
    detail::WorkerRun<F> run(F fn);

    // The hardware's concurrency clamped to 2..8.
    static int defaultThreadCount();
    // The process's pool, created on first use.
    static WorkerPool& shared();

  private:
    void work();

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace lf
