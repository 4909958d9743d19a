#include "Platform/Foundation/FreeMemory.h"

#include <malloc.h>

#include <atomic>

#include "Platform/Foundation/WorkerPool.h"

namespace lf {

void returnFreeMemory() {
    static std::atomic<bool> waiting{false};
    if (waiting.exchange(true)) return;
    WorkerPool::shared().submit([] {
        waiting = false;
        malloc_trim(0);
    });
}

}  // namespace lf
