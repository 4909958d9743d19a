#include "Platform/Foundation/QtMainLoop.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "Platform/Foundation/Clock.h"

namespace lf {

struct QtMainLoop::Impl {
    // Every posted call and timer is addressed to this object, so they run on its thread (the application's) in
    // the order each thread queued them, and all die with it.
    QObject receiver;
    MainLoop* previous = nullptr;
};

QtMainLoop::QtMainLoop() : impl_(std::make_unique<Impl>()) {
    auto* app = QCoreApplication::instance();
    if (!app) {
        std::fputs("QtMainLoop needs a QCoreApplication\n", stderr);
        std::abort();
    }
    if (impl_->receiver.thread() != app->thread()) impl_->receiver.moveToThread(app->thread());
    impl_->previous = MainLoop::current();
    MainLoop::setShared(this);
}

QtMainLoop::~QtMainLoop() {
    if (MainLoop::current() == this) MainLoop::setShared(impl_->previous);
}

void QtMainLoop::post(std::function<void()> fn) {
    QMetaObject::invokeMethod(&impl_->receiver, std::move(fn), Qt::QueuedConnection);
}

CancelHandle QtMainLoop::postAfter(double seconds, std::function<void()> fn) {
    auto handle = CancelHandle::make();
    const double due = clock().monotonic() + (seconds > 0 ? seconds : 0.0);
    auto arm = [this, handle, due, fn = std::move(fn)]() mutable {
        if (handle.isCancelled()) return;
        // Round up so the work never runs before its time.
        const double ms = std::ceil(std::max(due - clock().monotonic(), 0.0) * 1000.0);
        const int interval = static_cast<int>(std::min(ms, double(std::numeric_limits<int>::max())));
        QTimer::singleShot(interval, Qt::PreciseTimer, &impl_->receiver, [handle, fn = std::move(fn)] {
            if (!handle.isCancelled()) fn();
        });
    };
    if (isMainThread())
        arm();
    else
        post(std::move(arm));
    return handle;
}

bool QtMainLoop::isMainThread() const {
    return QThread::currentThread() == impl_->receiver.thread();
}

Clock& QtMainLoop::clock() {
    return Clock::shared();
}

}  // namespace lf
