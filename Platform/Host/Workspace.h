#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Host/RunningApplication.h"
#include "Platform/Services/TerminalTabs.h"

namespace lf {

// The desktop's applications: which run, which is in front, bringing one to the front, and launching one by its
// bundle identifier (on Linux its application id). Main thread only.
class Workspace {
  public:
    virtual ~Workspace() = default;

    virtual std::vector<RunningApplication> runningApplications() = 0;
    virtual std::optional<RunningApplication> frontmostApplication() = 0;
    // Brings the application's windows to the front; true when the desktop accepted it.
    virtual bool activate(const RunningApplication& app, bool ignoringOtherApps) = 0;
    // Where the application of a bundle identifier is installed, if anywhere.
    virtual std::optional<std::filesystem::path> urlForApplication(const std::string& bundleId) = 0;
    // Launches the application at that location with a default configuration; nothing is awaited.
    virtual void openApplication(const std::filesystem::path& url) = 0;
    // Opens a file or folder with the application at that location; nothing is awaited. False when it could not
    // be started.
    virtual bool open(const std::filesystem::path& file, const std::filesystem::path& application) = 0;
    // Hands a URL to the user's default handler; nothing is awaited. False when it could not be handed over.
    virtual bool openURL(const std::string& url) = 0;
    // Shows a terminal's tab through the terminal's own D-Bus interface.
    virtual TerminalTabShown showTerminalTab(const TerminalTab& tab) { return lf::showTerminalTab(tab); }

    // The process's workspace; tests install their own with setShared.
    static Workspace& shared();
    static void setShared(Workspace* workspace);  // nullptr restores the desktop's own
};

}  // namespace lf
