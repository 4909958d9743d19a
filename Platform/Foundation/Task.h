#pragma once
// Coroutines on the main loop, for flows of many waits written top to bottom:
//
//     Task<void> DemoCycle::run() {
//         co_await sleepFor(1.5);
//         auto text = co_await runOnWorker([path = path_] { return readFile(path); });
//         auto answer = co_await reply_.wait(10.0);    // std::optional, nullopt after 10 s
//         if (!answer) co_return;
//         ...
//     }
//     handle_ = start(run());                           // or start([this]() -> Task<void> { ... })
//     handle_.cancel();                                 // e.g. in the owner's destructor
//
// Rules:
// - The body runs on the main loop's thread, always: start() posts its first step there, and every wait resumes
//   there, whatever thread completed it.
// - A Task<T> does nothing until it is started or awaited. `co_await sub()` runs sub inside the same task (same
//   cancellation) and gives its result or rethrows its exception. A Task is awaited at most once.
// - Cancellation is cooperative: TaskHandle::cancel() makes the wait the task is in, and every later wait, throw
//   TaskCancelled; a pending sleep's timer, a signal's time-out and a callback's CancelHandle are cancelled on the
//   way. isCancelled() and checkCancellation() read the flag in between. A work item on a worker is not interrupted
//   (it may use the task's locals): the task resumes, and throws, once it returns.
// - Only the awaitables of this header (and Tasks) can be awaited inside a Task; that is what keeps the two rules
//   above. Wrap any other asynchronous API with awaitCallback().
// - A started task's frame is freed when the task ends; one still waiting when the process ends is never resumed,
//   so owners cancel their tasks before they go. No `co_await` inside a `catch` block (C++20).
// - A coroutine lambda must not be called and dropped (`start([&]() -> Task<void> {...}())` leaves its captures
//   dangling): hand the lambda itself to start(), which keeps it alive as long as the task.
// - GCC 12 destroys some temporaries of a co_await operand twice (heap corruption): build a non-trivial argument
//   as a local first (`HttpRequest r{...}; co_await http.fetch(std::move(r));`), never inline in the co_await.
#include <atomic>
#include <concepts>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/Foundation/MainLoop.h"
#include "Platform/Foundation/WorkerPool.h"

namespace lf {

// Thrown by the waits of a cancelled task and by checkCancellation().
struct TaskCancelled : std::exception {
    const char* what() const noexcept override { return "task cancelled"; }
};

template <class T = void>
class Task;
class TaskHandle;

namespace detail {

// What a started task and the sub-tasks it awaits share.
struct TaskContext {
    explicit TaskContext(MainLoop& l) : loop(l) {}
    MainLoop& loop;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> done{false};
    std::exception_ptr error;         // how the task ended; main thread
    std::function<void()> canceller;  // ends the wait the task is suspended in; main thread
};

// Resumes h on this thread with ctx as the current task.
void resume(TaskContext& ctx, std::coroutine_handle<> h);
// Posts the first step of a started task; a task cancelled before that step never runs.
void launch(std::shared_ptr<TaskContext> ctx, std::coroutine_handle<> h);
TaskContext* currentTask();

// One wait's outcome, shared by the suspended task and whatever ends the wait (a timer, a post from another
// thread, the canceller). Touched on the main thread only; the first outcome wins, later ones are dropped, so
// nothing resumes a task that has moved on (or whose frame is gone).
template <class T>
struct Pending {
    Pending(TaskContext& c, std::coroutine_handle<> h) : ctx(&c), handle(h) {}
    TaskContext* ctx;
    std::coroutine_handle<> handle;
    bool finished = false;
    std::optional<T> value;
    std::exception_ptr error;
    CancelHandle operation;        // cancelled when the task's cancellation ends the wait
    CancelHandle timeout;          // cancelled whichever way the wait ends
    std::function<void()> unlink;  // run whichever way the wait ends
};

// Callers hold a reference to p: clearing the canceller may drop another.
template <class T>
void finish(const std::shared_ptr<Pending<T>>& p, std::type_identity_t<std::optional<T>> value,
            std::exception_ptr error) {
    p->finished = true;
    p->value = std::move(value);
    p->error = std::move(error);
    p->timeout.cancel();
    if (auto unlink = std::exchange(p->unlink, nullptr)) unlink();
    p->ctx->canceller = nullptr;
}

// Ends the wait with its outcome and resumes the task, unless the wait has ended already. Main thread.
template <class T>
void complete(std::shared_ptr<Pending<T>> p, std::type_identity_t<std::optional<T>> value,
              std::exception_ptr error = nullptr) {
    if (p->finished) return;
    finish(p, std::move(value), std::move(error));
    resume(*p->ctx, p->handle);
}

// The end of await_suspend for a wait that cancellation interrupts: false (resume at once) when the task was
// cancelled already, otherwise registers the canceller.
template <class T>
bool suspendInterruptibly(const std::shared_ptr<Pending<T>>& p) {
    if (p->ctx->cancelled) {
        p->operation.cancel();
        finish(p, std::nullopt, nullptr);
        return false;
    }
    p->ctx->canceller = [p] {
        p->operation.cancel();
        complete(p, std::nullopt);
    };
    return true;
}

// Base of the awaitables a Task accepts; the task binds its context before the await starts.
struct Awaitable {
    using IsTaskAwaitable = void;
    void bind(TaskContext& c) { ctx = &c; }
    bool cancelled() const { return ctx->cancelled.load(); }
    void throwIfCancelled() const {
        if (ctx->cancelled) throw TaskCancelled{};
    }
    TaskContext* ctx = nullptr;
};

template <class A>
concept TaskAwaitable = requires {
    typename std::remove_cvref_t<A>::IsTaskAwaitable;
};

template <class T>
struct IsTask : std::false_type {};
template <class T>
struct IsTask<Task<T>> : std::true_type {};

class Sleep : public Awaitable {
  public:
    explicit Sleep(double seconds) : seconds_(seconds) {}
    bool await_ready() const { return cancelled(); }
    bool await_suspend(std::coroutine_handle<> h) {
        pending_ = std::make_shared<Pending<std::monostate>>(*ctx, h);
        pending_->operation = ctx->loop.postAfter(seconds_, [p = pending_] { complete(p, std::monostate{}); });
        return suspendInterruptibly(pending_);
    }
    void await_resume() const { throwIfCancelled(); }

  private:
    double seconds_;
    std::shared_ptr<Pending<std::monostate>> pending_;
};

template <class F>
class WorkerRun : public Awaitable {
    using R = std::invoke_result_t<F&>;
    using Stored = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

  public:
    WorkerRun(WorkerPool& pool, F fn) : pool_(&pool), fn_(std::move(fn)) {}
    bool await_ready() const { return cancelled(); }
    bool await_suspend(std::coroutine_handle<> h) {
        auto p = std::make_shared<Pending<Stored>>(*ctx, h);
        pending_ = p;
        // fn stays here, in the task's frame, which cannot go before fn has returned: this wait is not cut short.
        pool_->submit([fn = &fn_, p, loop = &ctx->loop] {
            auto box = std::make_shared<std::pair<std::optional<Stored>, std::exception_ptr>>();
            try {
                if constexpr (std::is_void_v<R>) {
                    (*fn)();
                    box->first.emplace();
                } else {
                    box->first.emplace((*fn)());
                }
            } catch (...) {
                box->second = std::current_exception();
            }
            loop->post([p, box] { complete(p, std::move(box->first), box->second); });
        });
        return true;
    }
    R await_resume() {
        throwIfCancelled();
        if (pending_->error) std::rethrow_exception(pending_->error);
        if constexpr (!std::is_void_v<R>) return std::move(*pending_->value);
    }

  private:
    WorkerPool* pool_;
    F fn_;
    std::shared_ptr<Pending<Stored>> pending_;
};

template <class T>
struct TaskPromise;

template <class T>
class TaskAwait {
  public:
    TaskAwait(std::coroutine_handle<TaskPromise<T>> child, TaskContext& ctx) : child_(child), ctx_(&ctx) {
        if (!child_ || child_.done() || child_.promise().continuation)
            throw std::logic_error("awaiting a Task that is empty or was awaited already");
    }
    bool await_ready() const noexcept { return ctx_->cancelled.load(); }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> parent) noexcept {
        auto& promise = child_.promise();
        promise.ctx = ctx_;
        promise.continuation = parent;
        started_ = true;
        return child_;
    }
    T await_resume() {
        if (!started_) throw TaskCancelled{};
        return child_.promise().result();
    }

  private:
    std::coroutine_handle<TaskPromise<T>> child_;
    TaskContext* ctx_;
    bool started_ = false;
};

template <class P>
struct FinalAwait {
    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
        auto& promise = h.promise();
        if (promise.continuation) return promise.continuation;
        // A started task: nobody awaits it, so its frame goes now.
        auto ctx = std::move(promise.root);
        ctx->error = promise.error;
        ctx->canceller = nullptr;
        h.destroy();
        ctx->done = true;
        return std::noop_coroutine();
    }
    void await_resume() const noexcept {}
};

struct PromiseBase {
    TaskContext* ctx = nullptr;
    std::shared_ptr<TaskContext> root;  // set on a started task's outermost frame
    std::coroutine_handle<> continuation;
    std::exception_ptr error;

    std::suspend_always initial_suspend() const noexcept { return {}; }
    void unhandled_exception() noexcept { error = std::current_exception(); }

    template <TaskAwaitable A>
    std::remove_cvref_t<A> await_transform(A&& a) {
        std::remove_cvref_t<A> awaiter(std::forward<A>(a));
        awaiter.bind(*ctx);
        return awaiter;
    }
    template <class U>
    TaskAwait<U> await_transform(Task<U>&& task) {
        return TaskAwait<U>(task.handle_, *ctx);
    }
    template <class U>
    TaskAwait<U> await_transform(Task<U>& task) {
        return TaskAwait<U>(task.handle_, *ctx);
    }
    template <class A>
    requires(!TaskAwaitable<A> && !IsTask<std::remove_cvref_t<A>>::value) void await_transform(A&&) {
        static_assert(TaskAwaitable<A>, "a Task can only await Tasks and the awaitables of Task.h (see awaitCallback)");
    }
};

template <class T>
struct TaskPromise : PromiseBase {
    std::optional<T> value;
    Task<T> get_return_object() noexcept;
    FinalAwait<TaskPromise> final_suspend() const noexcept { return {}; }
    void return_value(T v) { value.emplace(std::move(v)); }
    T result() {
        if (error) std::rethrow_exception(error);
        return std::move(*value);
    }
};

template <>
struct TaskPromise<void> : PromiseBase {
    Task<void> get_return_object() noexcept;
    FinalAwait<TaskPromise> final_suspend() const noexcept { return {}; }
    void return_void() const noexcept {}
    void result() const {
        if (error) std::rethrow_exception(error);
    }
};

struct Launcher;

}  // namespace detail

// A coroutine returning T (or nothing) on the main loop. Move-only; owns its frame until started or awaited.
template <class T>
class [[nodiscard]] Task {
  public:
    using promise_type = detail::TaskPromise<T>;

    Task() = default;
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            if (handle_) handle_.destroy();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    ~Task() {
        if (handle_) handle_.destroy();
    }
    bool valid() const { return static_cast<bool>(handle_); }

  private:
    friend promise_type;
    friend struct detail::PromiseBase;
    friend struct detail::Launcher;
    explicit Task(std::coroutine_handle<promise_type> h) : handle_(h) {}
    std::coroutine_handle<promise_type> handle_;
};

namespace detail {
template <class T>
Task<T> TaskPromise<T>::get_return_object() noexcept {
    return Task<T>(std::coroutine_handle<TaskPromise>::from_promise(*this));
}
inline Task<void> TaskPromise<void>::get_return_object() noexcept {
    return Task<void>(std::coroutine_handle<TaskPromise>::from_promise(*this));
}
}  // namespace detail

// A started task. Copies refer to the same task; dropping every handle neither cancels nor frees the task.
class TaskHandle {
  public:
    TaskHandle() = default;
    // Any thread. On the main thread, the wait the task is in ends (throwing TaskCancelled) before cancel()
    // returns; from another thread, on the loop's next turn. A task cancelled before its first step never runs.
    void cancel() const;
    bool isCancelled() const { return ctx_ && ctx_->cancelled.load(); }
    bool isDone() const { return ctx_ && ctx_->done.load(); }
    // How the task ended: null when it returned, else the exception that left it (TaskCancelled when cancelled).
    // Main thread, once isDone().
    std::exception_ptr error() const { return ctx_ ? ctx_->error : nullptr; }
    bool valid() const { return static_cast<bool>(ctx_); }

  private:
    friend struct detail::Launcher;
    explicit TaskHandle(std::shared_ptr<detail::TaskContext> ctx) : ctx_(std::move(ctx)) {}
    std::shared_ptr<detail::TaskContext> ctx_;
};

namespace detail {
struct Launcher {
    template <class T>
    static TaskHandle start(Task<T> task, MainLoop& loop) {
        if (!task.handle_) throw std::logic_error("starting an empty Task");
        auto ctx = std::make_shared<TaskContext>(loop);
        auto h = std::exchange(task.handle_, {});
        h.promise().ctx = ctx.get();
        h.promise().root = ctx;
        launch(ctx, h);
        return TaskHandle(std::move(ctx));
    }
};

// Keeps a coroutine lambda (and so its captures) in the frame of the task that runs it.
template <class F>
Task<void> callKept(F fn) {
    co_await fn();
}
}  // namespace detail

// Starts a task detached on the loop (from any thread): its first step runs on the loop's next turn and the task
// lives until it ends. Its result is dropped; an exception that leaves it is kept in the handle's error().
template <class T>
TaskHandle start(Task<T> task, MainLoop& loop = MainLoop::shared()) {
    return detail::Launcher::start(std::move(task), loop);
}
// The same for a callable returning a Task (typically a coroutine lambda), kept alive while the task runs.
template <class F>
requires std::invocable<F&> && detail::IsTask<std::invoke_result_t<F&>>::value TaskHandle
start(F fn, MainLoop& loop = MainLoop::shared()) {
    return start(detail::callKept(std::move(fn)), loop);
}

// Inside a task: whether it has been cancelled. False outside a task.
bool isCancelled();
// Inside a task: throws TaskCancelled if it has been cancelled.
void checkCancellation();

// `co_await sleepFor(s)` resumes after s seconds on the loop's clock (virtual time on ManualMainLoop).
inline detail::Sleep sleepFor(double seconds) {
    return detail::Sleep(seconds);
}

// `co_await runOnWorker(fn)` runs fn on WorkerPool::shared() and resumes on the main thread with its result, or
// rethrows its exception. fn may refer to the task's locals: cancellation takes effect once fn has returned.
template <class F>
detail::WorkerRun<F> runOnWorker(F fn) {
    return WorkerPool::shared().run(std::move(fn));
}

template <class F>
detail::WorkerRun<F> WorkerPool::run(F fn) {
    return detail::WorkerRun<F>(*this, std::move(fn));
}

// The awaitable of awaitCallback(); an API built on it can name it as its return type.
template <class T>
class CallbackAwait : public detail::Awaitable {
  public:
    using Start = std::function<CancelHandle(std::function<void(T)> done)>;
    explicit CallbackAwait(Start start) : start_(std::move(start)) {}
    bool await_ready() const { return cancelled(); }
    bool await_suspend(std::coroutine_handle<> h) {
        auto p = std::make_shared<detail::Pending<T>>(*ctx, h);
        pending_ = p;
        MainLoop* loop = &ctx->loop;
        std::function<void(T)> done = [p, loop](T value) {
            // Always through the loop, also when called on the main thread: resuming inside the caller's stack
            // would run the task's next steps in the middle of someone else's code.
            auto box = std::make_shared<std::optional<T>>(std::move(value));
            loop->post([p, box] { detail::complete(p, std::move(*box)); });
        };
        try {
            p->operation = start_(std::move(done));
        } catch (...) {
            p->finished = true;  // a late done() must not resume the task
            throw;
        }
        return detail::suspendInterruptibly(p);
    }
    T await_resume() {
        throwIfCancelled();
        return std::move(*pending_->value);
    }

  private:
    Start start_;
    std::shared_ptr<detail::Pending<T>> pending_;
};

// Turns a callback-style asynchronous API into an awaitable: `T r = co_await awaitCallback<T>(start)`.
// start(done) is called on the main thread when the await begins; it starts the operation and returns a
// CancelHandle for it. The operation calls done(result) once, from any thread; the task resumes with the result on
// the main thread on a later turn of the loop. If the task is cancelled first, the handle is cancelled, the await
// throws TaskCancelled at once, and a later done() is ignored. The operation must therefore own what it uses
// (copy the request, not a reference into the task). An exception from start leaves through the await.
// Report failures through T (an error value or std::optional), not by never calling done: such a task waits
// until cancelled. For example, an HTTP client built on a callback API:
//
//     CallbackAwait<Response> Http::send(Request request) {
//         return awaitCallback<Response>([this, request = std::move(request)](std::function<void(Response)> done) {
//             return sendAsync(request, std::move(done));   // calls done on a worker; returns its CancelHandle
//         });
//     }
//     ...
//     Response r = co_await http.send(request);
template <class T>
CallbackAwait<T> awaitCallback(std::function<CancelHandle(std::function<void(T)> done)> start) {
    return CallbackAwait<T>(std::move(start));
}

// A one-shot value that one party fulfils (from any thread) and tasks await, each getting a copy. Copies share the
// same value. Waiting on a signal fulfilled already gives its value at once.
template <class T>
class Signal {
    struct Waiter {
        MainLoop* loop;
        std::shared_ptr<detail::Pending<std::optional<T>>> pending;
    };
    struct State {
        std::mutex mutex;
        std::optional<T> value;
        std::vector<Waiter> waiters;
    };

  public:
    // `co_await signal.wait(...)`: the value, or nullopt when the time-out passes first.
    class Wait : public detail::Awaitable {
      public:
        Wait(std::shared_ptr<State> state, std::optional<double> timeout)
            : state_(std::move(state)), timeout_(timeout) {}
        bool await_ready() {
            if (cancelled()) return true;
            std::lock_guard lock(state_->mutex);
            early_ = state_->value;
            return early_.has_value();
        }
        bool await_suspend(std::coroutine_handle<> h) {
            auto p = std::make_shared<detail::Pending<std::optional<T>>>(*ctx, h);
            {
                std::lock_guard lock(state_->mutex);
                if (state_->value) {
                    early_ = state_->value;
                    return false;
                }
                state_->waiters.push_back(Waiter{&ctx->loop, p});
            }
            pending_ = p;
            p->unlink = [weak = std::weak_ptr<State>(state_), raw = p.get()] {
                if (auto s = weak.lock()) {
                    std::lock_guard lock(s->mutex);
                    std::erase_if(s->waiters, [raw](const Waiter& w) { return w.pending.get() == raw; });
                }
            };
            if (timeout_)
                p->timeout = ctx->loop.postAfter(
                    *timeout_, [p] { detail::complete(p, std::optional<std::optional<T>>(std::in_place)); });
            return detail::suspendInterruptibly(p);
        }
        std::optional<T> await_resume() {
            throwIfCancelled();
            if (early_) return early_;
            return std::move(*pending_->value);
        }

      private:
        std::shared_ptr<State> state_;
        std::optional<double> timeout_;
        std::optional<T> early_;
        std::shared_ptr<detail::Pending<std::optional<T>>> pending_;
    };

    Signal() : state_(std::make_shared<State>()) {}

    // Any thread. Sets the value and wakes the waiting tasks (on their loop's next turn); false, and nothing
    // changes, if the signal was fulfilled already.
    bool fulfill(T value) const {
        std::vector<Waiter> waiters;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->value) return false;
            state_->value = std::move(value);
            waiters.swap(state_->waiters);
        }
        // The value never changes once set, so it can be read outside the lock.
        for (auto& w : waiters)
            w.loop->post([p = w.pending, v = *state_->value] {
                detail::complete(p, std::optional<std::optional<T>>(std::in_place, v));
            });
        return true;
    }
    bool isFulfilled() const {
        std::lock_guard lock(state_->mutex);
        return state_->value.has_value();
    }
    Wait wait() const { return Wait(state_, std::nullopt); }
    Wait wait(double timeoutSeconds) const { return Wait(state_, timeoutSeconds); }

  private:
    std::shared_ptr<State> state_;
};

}  // namespace lf
