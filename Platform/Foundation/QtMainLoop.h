#pragma once
#include <memory>

#include "Platform/Foundation/MainLoop.h"

namespace lf {

// The application's main loop on the Qt event loop. Create it on the thread that owns the QCoreApplication (which
// must already exist), after the application object and before any work is posted; it installs itself as
// MainLoop::shared() and restores the previous loop when destroyed. Work still queued when it is closed or destroyed
// never runs. Its clock is Clock::shared(). Work queued to run before the next event runs ahead of each event that
// whoever delivers them marks with an EventScope (the application does for every one it delivers), once an event loop
// runs on the main thread: what is delivered before (while launch code makes windows) runs none of it.
class QtMainLoop final : public MainLoop {
  public:
    QtMainLoop();
    ~QtMainLoop() override;
    QtMainLoop(const QtMainLoop&) = delete;
    QtMainLoop& operator=(const QtMainLoop&) = delete;

    // From then on, work posted from any thread (and delayed work) is dropped, and the loop holds no Qt object: a loop
    // that threads may still reach is closed while the Qt application exists and kept. Main thread.
    void close();

    void post(std::function<void()> fn) override;
    // A precise single-shot timer on the main thread; the delay counts from this call, also when called elsewhere.
    CancelHandle postAfter(double seconds, std::function<void()> fn) override;
    bool isMainThread() const override;
    Clock& clock() override;
    void postBeforeNextEvent(std::function<void()> fn) override;
    // Runs the work waiting for the next event now, and from then on drops what is queued so (main thread, once the
    // loop has ended): no event comes any more, and what it would touch is going.
    void endWaitingWork();

  protected:
    void runWaitingWork() override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace lf
