#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Installers/InstallerError.h"

namespace lf {

class MainLoop;

// The `hermes` command-line program: finding it, running it and probing what it supports.
class HermesCli {
  public:
    // Runs go through `loop` (MainLoop::shared() when null), which must outlive this object.
    explicit HermesCli(MainLoop* loop = nullptr);
    ~HermesCli();
    HermesCli(const HermesCli&) = delete;
    HermesCli& operator=(const HermesCli&) = delete;

    // The longest a `hermes` run may take before it is killed.
    static constexpr double kRunLimitSeconds = 10.0;
    // The longest the approval-transport probe waits for the import.
    static constexpr double kProbeLimitSeconds = 3.0;

    // Starts `hermes` with the arguments and returns at once. Its output is read while it runs; it is killed after
    // kRunLimitSeconds. `done` runs on the main loop with its standard output, or with "hermes CLI not found."
    // ("YarvoNoop") or the launch failure. Nothing runs after this object is gone.
    void runHermesCLI(std::vector<std::string> arguments, std::function<void(Result<std::string>)> done = {});
    // Runs still going.
    size_t runningCount() const;

    // Whether Hermes' own interpreter can import its approval-transport module. Blocks for up to
    // kProbeLimitSeconds plus the lookups: call it off the main thread.
    bool supportsApprovalTransport() const;

    // Where the program is: `which hermes`, else the usual install places.
    static std::optional<std::filesystem::path> hermesExecutablePath();
    // The interpreter named on a script's "#!" line, resolved through `which` for "/usr/bin/env NAME".
    static std::optional<std::filesystem::path> interpreterFromShebang(const std::filesystem::path& path);
    // The program the runs start: the first existing of the fixed places and ~/.local/bin/hermes.
    static std::optional<std::filesystem::path> cliPath();

  private:
    struct Run;
    void finish(Run* run, Result<std::string> result);

    MainLoop* loop_;
    std::vector<std::unique_ptr<Run>> runs_;
};

}  // namespace lf
