#pragma once
// What the view benchmarks share: an offscreen Qt application, made once per process.
#include <QGuiApplication>
#include <QThreadPool>
#include <cstdlib>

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

}  // namespace lf::bench
