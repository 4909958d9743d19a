#include "Platform/Foundation/FreeMemory.h"

#include <malloc.h>
#include <pthread.h>

#include <atomic>
#include <system_error>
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
    ++g_returns;
    if (waiting.exchange(true)) return;
    try {
        std::thread trim([] {
            waiting = false;
            malloc_trim(0);
        });
        pthread_setname_np(trim.native_handle(), "lf-free-memory");
        trim.detach();
    } catch (const std::system_error&) {
        // No thread to be had (the process at its limit): the pages stay until the next time.
        waiting = false;
    }
}

}  // namespace lf
