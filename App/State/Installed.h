#pragma once
// The slot behind an app object's `shared()`. The composition root (App/Shell/AppComposition.cpp) installs the
// object once at start-up, with the collaborators it chose; `shared()` returns it. Nothing is wired here behind the
// root's back: an object with collaborators that is used before anyone installed it is a wiring fault, so `get()`
// stops the process naming it, as MainLoop::shared() does, and tests install the objects they drive
// (tests/support/InstalledFor.h). Only an object that needs no collaborator may name a bare fallback, made on
// first use where nothing was installed (tests and tools that never compose); `wired()` tells the two apart.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace lf {

// Writes "<name>::shared() used before the composition root installed one" and aborts.
[[noreturn]] void abortNotInstalled(const char* name);

template <class T>
class Installed {
  public:
    explicit Installed(const char* name) : name_(name) {}
    Installed(const char* name, std::function<std::unique_ptr<T>()> bare) : name_(name), make_(std::move(bare)) {}
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;

    // Kept for the rest of the process and never destroyed: threads and hand-offs may still reach it at exit.
    T& install(std::unique_ptr<T> object) {
        T* made = object.release();
        wired_.store(true, std::memory_order_release);
        object_.store(made, std::memory_order_release);
        return *made;
    }
    // Made on first use, for an object whose making is itself a step of the launch (a blocking read, a window).
    void installMaker(std::function<std::unique_ptr<T>()> make) {
        std::lock_guard lock(mutex_);
        make_ = std::move(make);
        wired_.store(true, std::memory_order_release);
    }
    // Borrowed, for tests: the object there before comes back so that it can be put back.
    T* swap(T* object) { return object_.exchange(object, std::memory_order_acq_rel); }

    // The object, or none yet (a maker not run counts as none).
    T* find() const { return object_.load(std::memory_order_acquire); }
    // Whether an object or its maker was installed (a bare fallback does not count).
    bool wired() const { return wired_.load(std::memory_order_acquire); }

    T& get() {
        if (T* object = find()) return *object;
        std::lock_guard lock(mutex_);
        if (T* object = find()) return *object;
        if (!make_) abortNotInstalled(name_);
        T* made = make_().release();
        fallback_ = made;
        object_.store(made, std::memory_order_release);
        return *made;
    }

    const char* name() const { return name_; }

  private:
    const char* name_;
    std::atomic<T*> object_{nullptr};
    std::atomic<bool> wired_{false};
    std::mutex mutex_;
    std::function<std::unique_ptr<T>()> make_;
    // What this slot made itself (a maker's object or a bare fallback), kept when something is installed over it:
    // those that took it from get() may still hold it, so it lives (and stays reachable) for the process too.
    T* fallback_ = nullptr;
};

}  // namespace lf
