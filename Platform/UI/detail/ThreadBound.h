#pragma once
// Objects bound to the thread that made them (fonts, raw fonts, text layouts with their glyph caches).
// Paint threads come from a pool that retires idle threads, and Qt tears down a thread's font machinery as the
// thread finishes: such objects are kept per thread and released on their own thread before that teardown.
#include <functional>

namespace lf::ui::detail {

// Runs `release` on the calling thread when it finishes, before Qt's per-thread font state goes. On a thread
// that never finishes (the main thread) it never runs.
void atThreadFinish(std::function<void()> release);

// One T per thread, made on first use and destroyed on that thread as it finishes.
// A plain pointer: a thread Qt adopted finishes after the C++ thread-locals are gone, and this must still be there.
template <class T>
T& perThread() {
    thread_local T* value = nullptr;
    if (!value) {
        value = new T();
        atThreadFinish([] {
            delete value;
            value = nullptr;
        });
    }
    return *value;
}

}  // namespace lf::ui::detail
