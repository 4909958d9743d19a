#include "Platform/Foundation/QtMainLoop.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <vector>

#include "Platform/Foundation/Clock.h"

namespace lf {

struct QtMainLoop::Impl {
    // Every posted call and timer is addressed to this object, so they run on its thread (the application's) in
    // the order each thread queued them, and all die with it. Gone once the loop is closed.
    std::unique_ptr<QObject> receiver = std::make_unique<QObject>();
    QThread* thread = nullptr;
    MainLoop* previous = nullptr;
    std::mutex mutex;  // orders posts from other threads against close()
    bool closed = false;
    // Work waiting for the next event; `waiting` lets every event but those few pass with one load.
    std::mutex waitingMutex;
    std::vector<std::function<void()>> waitingWork;
    std::atomic<bool> waiting{false};
    bool waitingEnded = false;  // guarded by waitingMutex
    bool ending = false;        // endWaitingWork runs what waits after the loop (main thread)
};

QtMainLoop::QtMainLoop() : impl_(std::make_unique<Impl>()) {
    auto* app = QCoreApplication::instance();
    if (!app) {
        std::fputs("QtMainLoop needs a QCoreApplication\n", stderr);
        std::abort();
    }
    impl_->thread = app->thread();
    if (impl_->receiver->thread() != impl_->thread) impl_->receiver->moveToThread(impl_->thread);
    impl_->previous = MainLoop::current();
    MainLoop::setShared(this);
}

QtMainLoop::~QtMainLoop() {
    close();
    if (MainLoop::current() == this) MainLoop::setShared(impl_->previous);
}

void QtMainLoop::close() {
    std::unique_ptr<QObject> receiver;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->closed = true;
        receiver = std::move(impl_->receiver);
    }
    // Its queued calls and timers go with it, here on the main thread; one that posts again as it goes is dropped.
}

void QtMainLoop::post(std::function<void()> fn) {
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->closed) {
            QMetaObject::invokeMethod(impl_->receiver.get(), std::move(fn), Qt::QueuedConnection);
            return;
        }
    }
    // Closed: the work is dropped, outside the lock (what it holds may post again as it goes).
}

CancelHandle QtMainLoop::postAfter(double seconds, std::function<void()> fn) {
    auto handle = CancelHandle::make();
    const double due = clock().monotonic() + (seconds > 0 ? seconds : 0.0);
    auto arm = [this, handle, due, fn = std::move(fn)]() mutable {
        if (handle.isCancelled()) return;
        // Round up so the work never runs before its time.
        const double ms = std::ceil(std::max(due - clock().monotonic(), 0.0) * 1000.0);
        const int interval = static_cast<int>(std::min(ms, double(std::numeric_limits<int>::max())));
        std::lock_guard lock(impl_->mutex);
        if (impl_->closed) return;
        QTimer::singleShot(interval, Qt::PreciseTimer, impl_->receiver.get(), [handle, fn = std::move(fn)] {
            if (!handle.isCancelled()) fn();
        });
    };
    if (isMainThread())
        arm();
    else
        post(std::move(arm));
    return handle;
}

void QtMainLoop::postBeforeNextEvent(std::function<void()> fn) {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->closed) return;
    }
    std::lock_guard lock(impl_->waitingMutex);
    if (impl_->waitingEnded) return;
    impl_->waitingWork.push_back(std::move(fn));
    impl_->waiting.store(true, std::memory_order_release);
}

void QtMainLoop::endWaitingWork() {
    impl_->ending = true;
    runBeforeNextEvent();
    std::lock_guard lock(impl_->waitingMutex);
    impl_->waitingEnded = true;
    impl_->waitingWork.clear();
    impl_->waiting.store(false, std::memory_order_relaxed);
}

void QtMainLoop::runWaitingWork() {
    if (!impl_->waiting.load(std::memory_order_acquire)) return;
    // Before the loop runs, what Qt delivers comes from launch code making windows, and what waits may reach objects
    // not yet wired: it is left for the loop's first delivery (or the poster's own bound).
    if (!impl_->ending && QThread::currentThread()->loopLevel() == 0) return;
    std::vector<std::function<void()>> work;
    {
        std::lock_guard lock(impl_->waitingMutex);
        work.swap(impl_->waitingWork);
        impl_->waiting.store(false, std::memory_order_relaxed);
    }
    for (auto& fn : work) fn();
}

bool QtMainLoop::isMainThread() const {
    return QThread::currentThread() == impl_->thread;
}

Clock& QtMainLoop::clock() {
    return Clock::shared();
}

}  // namespace lf
