#pragma once
#include <functional>

namespace lf {

class AppDelegate;
namespace host {
class Application;
}

struct AppRunHooks {
    // After the launch sequence, before the main loop runs (benchmarks watch the running app from here).
    std::function<void(AppDelegate&, host::Application&)> launched;
};

// The process: one instance per user (a later launch asks the running one to show its hub and ends), the launch
// sequence, the main loop, and the termination sequence once the loop ends, whether by the menu's Quit, SIGTERM or
// SIGINT. Returns the exit code.
int runApp(int argc, char** argv, const AppRunHooks& hooks = {});

}  // namespace lf
