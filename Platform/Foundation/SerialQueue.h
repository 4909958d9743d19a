#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace lf {

// A private serial dispatch queue: one thread that runs submitted work in submission order. The label follows the
// reverse-DNS convention ("fr.vaskeldrune.LedgeFinch.applog"). The destructor finishes queued work, then joins.
class SerialQueue {
  public:
    explicit SerialQueue(std::string label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(std::function<void()> fn);
    // Runs fn on the queue and waits for it. Must not be called from the queue itself.
    void sync(const std::function<void()>& fn);
    // Waits until everything submitted so far has run.
    void drain();
    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }
    const std::string& label() const { return label_; }

  private:
    void run();
    std::string label_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> work_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace lf
