#pragma once
#include <any>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Foundation/Published.h"

namespace lf {

// In-process notifications by name ("ledgeFinch.hookExpand") with an optional object of any type. post() calls the
// observers of that name synchronously on the posting thread (the main thread, by convention), in the order they
// were added. During a delivery an observer may remove itself or any other observer (a removed one is not called
// any more) or add new ones (they see only later posts).
class NotificationCenter {
  public:
    using Observer = std::function<void(const std::any& object)>;

    // A centre of its own, for tests and for services that keep their notifications private.
    NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // The process's centre.
    static NotificationCenter& shared();

    // The observer stays registered while the returned subscription lives (it may outlive the centre).
    [[nodiscard]] Subscription addObserver(const std::string& name, Observer fn);

    // Calls fn with the object when it holds a T; posts with no object or an object of another type are ignored.
    template <class T>
    [[nodiscard]] Subscription observe(const std::string& name, std::function<void(const T&)> fn) {
        return addObserver(name, [fn = std::move(fn)](const std::any& object) {
            if (const T* value = std::any_cast<T>(&object)) fn(*value);
        });
    }

    // A C string object is delivered as std::string, so post(name, "general") reaches observe<std::string>.
    void post(const std::string& name, std::any object = {});

    size_t observerCount(const std::string& name) const;

  private:
    struct Entry {
        std::string name;
        Observer fn;
        std::atomic<bool> alive{true};
    };
    struct State {
        mutable std::mutex mutex;
        std::vector<std::shared_ptr<Entry>> entries;
    };
    std::shared_ptr<State> state_;
};

}  // namespace lf
