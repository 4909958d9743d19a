#pragma once
// What the view benchmarks share: an offscreen Qt application, made once per process.
#include <QGuiApplication>
#include <QThreadPool>
#include <cstdlib>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#endif

#include "Platform/UI/detail/Core.h"

namespace lf::bench {

inline void ensureGuiApp() {
    static int argc = 1;
    static char arg0[] = "bench";
    static char* argv[] = {arg0, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QGuiApplication* app = [] {
        auto* a = new QGuiApplication(argc, argv);
        QThreadPool::globalInstance()->setMaxThreadCount(1);  // one core: no helper threads
        return a;
    }();
    (void)app;
}

// Callgrind's ZERO_STATS clears every thread's cost lines, but starts the dump's "summary:" afresh for the calling
// thread only: what the painting thread (the one thread of Qt's global pool) did before it, a scene's set-up and
// settling, would still be counted in the next dump's summary, though in none of its lines. Zeroed there as well,
// the summary and the "totals:" line of the dump agree.
inline void zeroCallgrindOnEveryThread() {
#ifdef CALLGRIND_ZERO_STATS
    if (!RUNNING_ON_VALGRIND) return;
    ui::detail::runOnPaintThread([] { CALLGRIND_ZERO_STATS; });
    CALLGRIND_ZERO_STATS;
#endif
}

}  // namespace lf::bench
