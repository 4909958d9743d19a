#include "Platform/Foundation/Task.h"

namespace lf {
namespace detail {

namespace {
thread_local TaskContext* t_current = nullptr;
}  // namespace

void resume(TaskContext& ctx, std::coroutine_handle<> h) {
    TaskContext* previous = std::exchange(t_current, &ctx);
    h.resume();
    t_current = previous;
}

TaskContext* currentTask() {
    return t_current;
}

void launch(std::shared_ptr<TaskContext> ctx, std::coroutine_handle<> h) {
    // Owns the frame until its first step, so a loop torn down before that frees it.
    struct FirstStep {
        FirstStep(std::shared_ptr<TaskContext> c, std::coroutine_handle<> f) : ctx(std::move(c)), frame(f) {}
        FirstStep(const FirstStep&) = delete;
        FirstStep& operator=(const FirstStep&) = delete;
        std::shared_ptr<TaskContext> ctx;
        std::coroutine_handle<> frame;
        ~FirstStep() {
            if (frame) end();
        }
        void end() {
            std::exchange(frame, {}).destroy();
            ctx->error = std::make_exception_ptr(TaskCancelled{});
            ctx->done = true;
        }
    };
    auto step = std::make_shared<FirstStep>(ctx, h);
    ctx->loop.post([step] {
        // An owner that cancels its task before it ran may be gone already: do not run the body at all.
        if (step->ctx->cancelled) return step->end();
        resume(*step->ctx, std::exchange(step->frame, {}));
    });
}

}  // namespace detail

void TaskHandle::cancel() const {
    auto ctx = ctx_;  // the task's unwinding may drop the handle this was called on
    if (!ctx || ctx->cancelled.exchange(true)) return;
    auto fire = [ctx] {
        if (auto canceller = std::exchange(ctx->canceller, nullptr)) canceller();
    };
    if (ctx->loop.isMainThread())
        fire();
    else
        ctx->loop.post(fire);
}

bool isCancelled() {
    auto* ctx = detail::currentTask();
    return ctx && ctx->cancelled.load();
}

void checkCancellation() {
    if (isCancelled()) throw TaskCancelled{};
}

}  // namespace lf
