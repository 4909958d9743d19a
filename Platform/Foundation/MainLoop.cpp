/*
 * Keeps the process-wide loop pointer, without owning the loop. It is atomic so that any thread
 * may read it; shared() aborts when it is null, whereas current() returns null.
 */
#include "Platform/Foundation/MainLoop.h"

#include <cstdio>
#include <cstdlib>

namespace lf {

namespace {
std::atomic<MainLoop*> g_loop{nullptr};
}

MainLoop& MainLoop::shared() {
    MainLoop* loop = g_loop.load();
    if (!loop) {
        std::fputs("MainLoop::shared() used before a main loop was installed\n", stderr);
        std::abort();
    }
    return *loop;
}

MainLoop* MainLoop::current() {
    return g_loop.load();
}

void MainLoop::setShared(MainLoop* loop) {
    g_loop.store(loop);
}

}  // namespace lf
