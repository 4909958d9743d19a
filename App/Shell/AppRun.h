#pragma once
#include <sys/types.h>

#include <filesystem>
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

// The allocator's policy for large buffers, set before anything allocates them (the entry; benchmarks that hold
// the app's frames): buffers of a megabyte or more go back to the system when freed.
void setLargeBuffersApart();

// Starts `program` once the process `pid` has ended, from a shell that outlives this process: the settings window's
// restart. False when the shell could not start.
bool startWhenEnded(pid_t pid, const std::filesystem::path& program);

}  // namespace lf
