#pragma once
// A Wayland desktop for the end-to-end tests: Weston with XWayland, drawn into the test's own X server by its x11
// backend, so that the pointer and keys XTest plays on that server reach the compositor as a person's would, and the
// server's pixels show what the compositor shows. Its runtime folder (mode 0700) and socket are the test's own.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/TempHome.h"

namespace lf::test {

class Weston {
  public:
    static bool installed() {
        return ::access("/usr/bin/weston", X_OK) == 0 && ::access("/usr/bin/Xwayland", X_OK) == 0 &&
               ::access("/usr/bin/weston-terminal", X_OK) == 0;
    }

    // On the X display `outer`, one output of width × height at its top-left corner.
    Weston(const std::string& outer, int width, int height) {
        namespace fs = std::filesystem;
        fs::create_directories(runtime());
        fs::permissions(runtime(), fs::perms::owner_all, fs::perm_options::replace);
        // XWayland's sockets live there; an X server creates the folder when it is missing, and so does this.
        if (!fs::exists("/tmp/.X11-unix")) {
            ::mkdir("/tmp/.X11-unix", 01777);
            ::chmod("/tmp/.X11-unix", 01777);
        }
        // No panel: the output is the maximised window's alone, as on a desktop whose bar the island covers.
        std::ofstream(dir_.path() / "weston.ini") << "[core]\nidle-time=0\n[shell]\npanel-position=none\n"
                                                     "background-color=0xff204060\n";
        pid_ = spawn({"/usr/bin/weston", "--backend=x11-backend.so", "--use-pixman", "--xwayland",
                      "--socket=" + socketName(), "--width=" + std::to_string(width),
                      "--height=" + std::to_string(height), "-c", (dir_.path() / "weston.ini").string()},
                     {"DISPLAY=" + outer}, log());
        const auto started = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - started < std::chrono::seconds(20)) {
            std::smatch m;
            const std::string text = logText();
            static const std::regex listening("xserver listening on display (:[0-9]+)");
            if (fs::exists(socket()) && std::regex_search(text, m, listening)) {
                xDisplay_ = m[1];
                return;
            }
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~Weston() {
        for (pid_t pid : children_) stop(pid);
        stop(pid_);
    }
    Weston(const Weston&) = delete;
    Weston& operator=(const Weston&) = delete;

    bool running() const { return pid_ > 0 && !xDisplay_.empty(); }
    std::filesystem::path runtime() const { return dir_.path() / "run"; }
    std::string socketName() const { return "wayland-lf-test"; }
    std::filesystem::path socket() const { return runtime() / socketName(); }
    // XWayland's display (":N").
    const std::string& xDisplay() const { return xDisplay_; }
    std::filesystem::path log() const { return dir_.path() / "weston.log"; }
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
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addchdir_np(&actions, dir_.path().c_str());
        std::vector<char*> args, envp;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        pid_t pid = -1;
        if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }
    static void stop(pid_t pid) {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        for (int i = 0; i < 200; ++i) {
            if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }

    TempDir dir_;
    pid_t pid_ = -1;
    std::string xDisplay_;
    std::vector<pid_t> children_;
};

}  // namespace lf::test
