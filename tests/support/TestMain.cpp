// Every test process runs with HOME and the XDG folders in a fresh temporary folder, so no test can touch the
// user's files, and with a Qt application object (offscreen in CI) for the code that needs one.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>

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
#endif

int main(int argc, char** argv) {
    lf::test::TempHome home;
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
