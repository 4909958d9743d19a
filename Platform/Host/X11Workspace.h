#pragma once
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Host/RunningApplication.h"
#include "Platform/Host/WindowList.h"
#include "Platform/Host/Workspace.h"

namespace lf {
class MainLoop;
class Process;
}  // namespace lf

namespace lf::host {

// A program by name in $PATH (a name with a slash is taken as it is), none when no executable file is found.
std::optional<std::filesystem::path> findInPath(const std::string& program);

// The name of the application the desktop opens a MIME type with ("x-scheme-handler/mailto"), from the mimeapps.list
// files and the desktop entries' caches in the XDG order; none when no installed application handles it.
std::optional<std::string> defaultHandlerName(const std::string& type);

// The desktop's applications: running ones from their windows, the front one, activation, and opening URLs and
// files with the desktop's default handler. Main thread only.
class X11Workspace final : public lf::Workspace {
  public:
    struct Options {
        WindowList* windows = nullptr;
        // Raises and focuses a window; false when it could not be asked.
        std::function<bool(std::uint64_t windowId)> activateWindow;
        // The default-handler program, run with the URL or path as its one argument, never through a shell.
        std::filesystem::path opener = "/usr/bin/xdg-open";
        // Folders holding applications/*.desktop; empty: $XDG_DATA_HOME and $XDG_DATA_DIRS.
        std::vector<std::filesystem::path> dataDirs;
        MainLoop* loop = nullptr;  // receives the opener's exit; MainLoop::shared() when none
    };

    explicit X11Workspace(Options options);
    ~X11Workspace();
    X11Workspace(const X11Workspace&) = delete;
    X11Workspace& operator=(const X11Workspace&) = delete;

    // Wired to the process's window list and X display.
    static X11Workspace& shared();

    // The shared interface: activation by process. An application by bundle identifier is its desktop file,
    // found through the Linux ids the table of Linux applications gives that identifier (or the identifier itself when it is a
    // Linux application id); launching runs the file's Exec line without a shell.
    bool activate(const RunningApplication& app, bool ignoringOtherApps) override;
    std::optional<std::filesystem::path> urlForApplication(const std::string& bundleId) override;
    void openApplication(const std::filesystem::path& url) override;
    bool open(const std::filesystem::path& file, const std::filesystem::path& application) override;

    // One entry per process with a window in the window list, front-most first.
    std::vector<RunningApplication> runningApplications() override;
    // The application of the active window.
    std::optional<RunningApplication> frontmostApplication() override;
    std::optional<RunningApplication> application(pid_t pid);
    // The application a window belongs to: its desktop entry's id and name when one matches WM_CLASS, else the
    // WM_CLASS instance and class; the identifier of the table of Linux applications where it knows the program.
    RunningApplication applicationOf(const WindowInfo& window);

    bool activate(std::uint64_t windowId);
    // Activates the front-most window of the process.
    bool activateApplication(pid_t pid);

    // Hands a URL (after the caller's own safety checks) or a file to the default handler. Refuses an empty
    // argument, one beginning with "-" (which the opener would read as an option) and control characters.
    // True when the opener was started.
    bool openURL(const std::string& url) override;
    bool openFile(const std::filesystem::path& path);

    // The argument vector of a desktop file's Exec line with its field codes filled in: %f %F %u %U take the file
    // (the file is appended when the line has none of them), %c the name, %k the desktop file, %% a percent sign;
    // %i and the deprecated codes go. Empty when the line is missing or malformed.
    static std::vector<std::string> execArguments(const std::string& exec, const std::optional<std::string>& file,
                                                  const std::string& name, const std::string& desktopFile);

  private:
    struct DesktopEntry {
        std::string id;
        std::string name;
        std::filesystem::path file;
    };
    std::optional<DesktopEntry> desktopEntryFor(const WindowInfo& window);
    void loadDesktopEntries();
    bool launchOpener(const std::string& argument);
    bool launchDesktopFile(const std::filesystem::path& desktopFile, const std::optional<std::string>& file);
    bool spawn(std::vector<std::string> argv);

    Options options_;
    bool entriesLoaded_ = false;
    std::vector<std::pair<std::string, DesktopEntry>> byFileId_;   // lower-case id -> entry
    std::vector<std::pair<std::string, DesktopEntry>> byWmClass_;  // lower-case StartupWMClass -> entry
    std::vector<std::unique_ptr<Process>> openers_;
    std::vector<std::string> reportedUnknownIds_;
    // The front window's application, kept while that window stays in front: a window's process and class do not
    // change, and describing it asks the X server about ten times (every hook event asks for it).
    struct Front {
        std::uint64_t window = 0;
        std::optional<RunningApplication> app;
    };
    std::optional<Front> front_;
    // The last window seen in front of each application whose windows name no process (old X programs such as
    // xterm): activating the application raises it.
    std::map<std::string, std::uint64_t> pidlessWindows_;
};

}  // namespace lf::host
