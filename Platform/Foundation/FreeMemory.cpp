#include "Platform/Foundation/FreeMemory.h"

#include <malloc.h>
#include <pthread.h>

#include <atomic>
#include <thread>

namespace lf {

namespace {
std::atomic<unsigned long> g_returns{0};
}  // namespace

unsigned long freeMemoryReturns() {
    return g_returns.load();
}

void returnFreeMemory() {
    // A thread of its own that ends with the trim: a window closes now and then, and no pool need be started (and
    // kept) for it.
    static std::atomic<bool> waiting{false};
    if (waiting.exchange(true)) return;
    ++g_returns;
    std::thread trim([] {
        waiting = false;
        malloc_trim(0);
    });
    pthread_setname_np(trim.native_handle(), "lf-free-memory");
    trim.detach();
}

}  // namespace lf
