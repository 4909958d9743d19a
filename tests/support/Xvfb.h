#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace lf::test {

// True in the copy of a test that runs on its own X server.
bool onTestDisplay();

struct XvfbOutcome {
    bool skipped = false;
    bool passed = false;
    std::string detail;
};

// Starts a private Xvfb (its display number chosen by the server, so parallel tests never collide), runs the
// current test again in a child process on it, and stops the server. Skips when Xvfb is not installed.
XvfbOutcome rerunCurrentTestOnXvfb();

// Runs the Qt event loop until `done` holds (true) or `ms` milliseconds pass (false). The default only bounds a
// failing run: a loaded machine may take seconds to show a frame.
bool spinUntil(const std::function<bool()>& done, int ms = 20000);
// Runs the Qt event loop for `ms` milliseconds.
void spinFor(int ms);

}  // namespace lf::test

// The first statement of a test that needs a real X server.
#define LF_RUN_ON_XVFB()                                           \
    do {                                                           \
        if (!::lf::test::onTestDisplay()) {                        \
            auto outcome_ = ::lf::test::rerunCurrentTestOnXvfb();  \
            if (outcome_.skipped) GTEST_SKIP() << outcome_.detail; \
            ASSERT_TRUE(outcome_.passed) << outcome_.detail;       \
            return;                                                \
        }                                                          \
    } while (0)
