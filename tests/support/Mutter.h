#pragma once
// A Wayland desktop for the end-to-end tests: GNOME's compositor (mutter) with XWayland, nested in the test's own X
// server, so that the pointer and keys XTest plays on that server reach the compositor as a person's would, and the
// server's pixels show what the compositor shows. Its runtime folder (mode 0700), session bus and socket are the
// test's own; its output is 800 × 600 at the server's top-left corner.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/SpawnLogged.h"
#include "support/TempHome.h"

namespace lf::test {

class Mutter {
  public:
    static bool installed() {
        return ::access("/usr/bin/mutter", X_OK) == 0 && ::access("/usr/bin/Xwayland", X_OK) == 0 &&
               ::access("/usr/bin/weston-terminal", X_OK) == 0 && ::access("/usr/bin/dbus-daemon", X_OK) == 0;
    }

    // On the X display `outer`.
    explicit Mutter(const std::string& outer) {
        namespace fs = std::filesystem;
        fs::create_directories(runtime());
        fs::permissions(runtime(), fs::perms::owner_all, fs::perm_options::replace);
        // XWayland's sockets live there; an X server creates the folder when it is missing, and so does this.
        if (!fs::exists("/tmp/.X11-unix")) {
            ::mkdir("/tmp/.X11-unix", 01777);
            ::chmod("/tmp/.X11-unix", 01777);
        }
        const std::string bus = "unix:path=" + (runtime() / "bus").string();
        bus_ = spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus}, {},
                     dir_.path() / "bus.log");
        if (bus_ <= 0 || !waitUntil([&] { return fs::exists(runtime() / "bus"); }, 10)) return;
        pid_ = spawn({"/usr/bin/mutter", "--nested", "--wayland", "--wayland-display=" + socketName()},
                     {"DISPLAY=" + outer, "DBUS_SESSION_BUS_ADDRESS=" + bus}, log());
        static const std::regex listening("Using public X11 display (:[0-9]+)");
        waitUntil([&] {
            std::smatch m;
            const std::string text = logText();
            if (fs::exists(socket()) && std::regex_search(text, m, listening)) xDisplay_ = m[1];
            for (const auto& entry : fs::directory_iterator(runtime()))
                if (entry.path().filename().string().rfind(".mutter-Xwaylandauth", 0) == 0) xAuthority_ = entry.path();
            return !xDisplay_.empty() && !xAuthority_.empty();
        }, 30);
    }
    const std::filesystem::path& xAuthority() const { return xAuthority_; }
    ~Mutter() {
        for (pid_t pid : children_) stopSpawned(pid);
        stopSpawned(pid_);
        stopSpawned(bus_);
    }
    Mutter(const Mutter&) = delete;
    Mutter& operator=(const Mutter&) = delete;

    bool running() const { return pid_ > 0 && !xDisplay_.empty(); }
    std::filesystem::path runtime() const { return dir_.path() / "run"; }
    std::string socketName() const { return "wayland-lf-test"; }
    std::filesystem::path socket() const { return runtime() / socketName(); }
    // XWayland's display (":N").
    const std::string& xDisplay() const { return xDisplay_; }
    std::filesystem::path log() const { return dir_.path() / "mutter.log"; }
    std::string logText() const {
        std::ifstream in(log());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    const std::filesystem::path& folder() const { return dir_.path(); }

    // A Wayland client on this desktop; stopped with the compositor.
    pid_t client(const std::vector<std::string>& argv, std::vector<std::string> env = {}) {
        env.push_back("WAYLAND_DISPLAY=" + socketName());
        pid_t pid = spawn(argv, env, dir_.path() / ("client-" + std::to_string(children_.size()) + ".log"));
        if (pid > 0) children_.push_back(pid);
        return pid;
    }

  private:
    pid_t spawn(const std::vector<std::string>& argv, std::vector<std::string> env,
                const std::filesystem::path& output) const {
        env.insert(env.end(), {"PATH=/usr/bin:/bin", "HOME=" + dir_.path().string(),
                               "XDG_RUNTIME_DIR=" + runtime().string(), "LANG=C.UTF-8"});
        return spawnLogged(argv, env, output, dir_.path());
    }

    TempDir dir_;
    pid_t bus_ = -1, pid_ = -1;
    std::string xDisplay_;
    std::filesystem::path xAuthority_;
    std::vector<pid_t> children_;
};

}  // namespace lf::test
