#pragma once
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Foundation/MainLoop.h"
#include "App/State/Installed.h"

namespace lf {

class Process;

struct BridgeProcessEnvironment {
    MainLoop* loop = nullptr;
    // The "ponte-recursos" folder; none when the bundle has no resources folder.
    std::optional<std::filesystem::path> resources;
    // Used when the resources hold no runtime of their own: the distribution's Node.
    std::filesystem::path systemRuntime = "/usr/bin/node";
    std::filesystem::path home;  // the user's home folder
    std::filesystem::path ps = "/bin/ps";
};

// Keeps the bridge script running under Node while the app runs: writes its output to a log in the home folder,
// ends a bridge left over by an earlier run, restarts it with a growing delay when it exits by itself, and stops
// it when the app quits. Main thread only.
class BridgeProcess {
  public:
    // The bridge's usual port; when another user or program holds it, the bridge takes any free loopback port.
    static constexpr int usualPort = 3847;
    static constexpr const char* scriptMarker = "/ponte-recursos/ponte/ponte.js";

    explicit BridgeProcess(BridgeProcessEnvironment environment);
    ~BridgeProcess();
    BridgeProcess(const BridgeProcess&) = delete;
    BridgeProcess& operator=(const BridgeProcess&) = delete;

    // The process's own, installed by the composition root at start-up.
    static BridgeProcess& shared();
    static Installed<BridgeProcess>& installed();
    // The bundle's "ponte-recursos" folder, none without a resources folder.
    static std::optional<std::filesystem::path> resources();

    bool isAvailable() const;
    void start();
    // Blocks for up to about a second while the child ends.
    void stop();

    // The running child's process id.
    std::optional<pid_t> pid() const;
    // The bridge's web page, on the port its last start chose.
    std::string panelURL() const;
    double restartDelay() const { return restartDelay_; }
    std::filesystem::path outputFile() const;
    std::filesystem::path pidFile() const;
    std::filesystem::path runtime() const;

  private:
    void didExit(int status);
    void scheduleRestart();
    std::string commandLine(pid_t pid) const;
    void stopLeftover();
    int openOutputFile(bool startOver) const;

    BridgeProcessEnvironment env_;
    std::unique_ptr<Process> process_;
    double restartDelay_ = 2;
    double startedAt_ = -1e18;  // the distant past, on the loop's monotonic clock
    bool stopping_ = false;
    bool firstStart_ = true;
    int port_ = usualPort;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
    CancelHandle pendingRestart_;
};

}  // namespace lf
