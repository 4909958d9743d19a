#pragma once
// A FIFO a child process blocks on until the test opens the gate. Lets a test prove that a call returned without
// waiting for the child: the child cannot finish before release(), so the call's speed does not decide the result.
#include <filesystem>
#include <memory>
#include <string>

#include "support/TempHome.h"

namespace lf::test {

class ChildGate {
  public:
    // If release() has not come `watchdogSeconds` after construction, the gate opens on its own so a call that
    // wrongly waits for the child still returns; forced() then says so. The default is far beyond what starting
    // a child takes even on a loaded machine, and short enough to catch a wait bounded by a ten-second limit.
    explicit ChildGate(double watchdogSeconds = 5.0);
    ~ChildGate();
    ChildGate(const ChildGate&) = delete;
    ChildGate& operator=(const ChildGate&) = delete;

    // A shell command that blocks until the gate opens.
    std::string shellWait() const;
    const std::filesystem::path& path() const { return fifo_; }

    void release();
    // Whether the watchdog, not release(), opened the gate.
    bool forced() const;

  private:
    struct State;
    TempDir dir_;
    std::filesystem::path fifo_;
    std::unique_ptr<State> state_;
};

}  // namespace lf::test
