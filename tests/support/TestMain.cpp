// Every test process runs with HOME and the XDG folders in a fresh temporary folder, so no test can touch the
// user's files, and with a Qt application object (offscreen in CI) for the code that needs one.
#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/TempHome.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LF_LEAK_SUPPRESSIONS 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define LF_LEAK_SUPPRESSIONS 1
#endif
#ifdef LF_LEAK_SUPPRESSIONS
// What LeakSanitizer does not report in the tests: only leaks of a third-party library's own making, each with its
// reason.
// - Qt's fallback font matching (QFontEngineMultiFontConfig::getMatchPatternForFallback) keeps patterns that
//   FcFontMatch makes for it, and not all of them go with the font engines at exit. The stacks end in fontconfig,
//   which has no frame pointers, so they are matched by the library; nothing of ours calls fontconfig.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace {
// Qt's pool threads are detached: the application's destructor stops them and returns once they have finished
// running, while each still gives back its thread data on its way out. A process that ended meanwhile left that
// data behind, which LeakSanitizer then reported (about one run in forty under load), so the leak check waits for
// them. They are found by the name Qt gives them.
void awaitQtPoolThreadsGone() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        bool pooled = false;
        std::error_code ec;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            if (std::getline(comm, name) && name == "Thread (pooled)") pooled = true;
        }
        if (!pooled || std::chrono::steady_clock::now() > deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
}  // namespace
#endif

int main(int argc, char** argv) {
    lf::test::TempHome home;
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int result = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
#ifdef LF_LEAK_SUPPRESSIONS
    awaitQtPoolThreadsGone();
#endif
    return result;
}
