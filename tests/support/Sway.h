#pragma once
// A wlroots desktop for the end-to-end tests: sway with XWayland, nested in the test's own X server (its X11
// backend), so that the pointer and keys XTest plays on that server reach the compositor as a person's would, and the
// server's pixels show what the compositor shows. Its output is 1024 × 768 at the server's top-left corner.
//
// Sway refuses to run as root. Run by root (as CI is), the compositor and its own clients run as the unprivileged
// `nobody` account in a folder of their own, as a desktop session runs as its user; the test's processes (the app)
// stay root and are let into XWayland by name (xhost's server-interpreted localuser entry), which root's access to
// the Wayland and IPC sockets needs no help for.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/SpawnLogged.h"

namespace lf::test {

class Sway {
  public:
    static bool installed() {
        return ::access("/usr/bin/sway", X_OK) == 0 && ::access("/usr/bin/Xwayland", X_OK) == 0 &&
               ::access("/usr/bin/weston-terminal", X_OK) == 0 && ::access("/usr/bin/xhost", X_OK) == 0;
    }

    // On the X display `outer`.
    explicit Sway(const std::string& outer) {
        namespace fs = std::filesystem;
        if (::getuid() == 0) {
            if (const passwd* nobody = ::getpwnam("nobody")) uid_ = nobody->pw_uid, gid_ = nobody->pw_gid;
        } else {
            uid_ = ::getuid(), gid_ = ::getgid();
        }
        char name[] = "/tmp/lf-sway-XXXXXX";
        if (!::mkdtemp(name) || uid_ == 0) return;
        dir_ = name;
        // The session's user owns its home and runtime folder; the test reads them as root.
        ::chmod(dir_.c_str(), 0755);
        fs::create_directories(runtime());
        ::chmod(runtime().c_str(), 0700);
        for (const fs::path& p : {dir_, runtime()})
            if (::chown(p.c_str(), uid_, gid_) != 0) return;
        if (!fs::exists("/tmp/.X11-unix")) {
            ::mkdir("/tmp/.X11-unix", 01777);
            ::chmod("/tmp/.X11-unix", 01777);
        }
        const passwd* self = ::getpwuid(::getuid());
        const std::string tester = self ? self->pw_name : "root";
        {
            std::ofstream config(dir_ / "config");
            config << "xwayland force\n"
                      "default_border none\n"
                      "output * bg #204060 solid_color\n"
                      // XWayland's display named once the test's own user may use it.
                      "exec sh -c 'xhost +si:localuser:"
                   << tester << " && echo $DISPLAY > " << (runtime() / "display.part").string() << " && mv "
                   << (runtime() / "display.part").string() << " " << (runtime() / "display").string() << "'\n";
        }
        ::chmod((dir_ / "config").c_str(), 0644);
        pid_ = spawnAsUser({"/usr/bin/sway", "-c", (dir_ / "config").string()},
                           {"DISPLAY=" + outer, "WLR_BACKENDS=x11", "WLR_RENDERER=pixman", "WLR_X11_OUTPUTS=1"},
                           log());
        waitUntil([&] {
            std::ifstream in(runtime() / "display");
            std::getline(in, xDisplay_);
            for (const auto& entry : fs::directory_iterator(runtime()))
                if (entry.path().filename().string().rfind("sway-ipc.", 0) == 0) ipc_ = entry.path();
            return !xDisplay_.empty() && !ipc_.empty() && fs::exists(socket());
        }, 30);
    }
    ~Sway() {
        for (pid_t pid : children_) stopSpawned(pid);
        stopSpawned(pid_);
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    Sway(const Sway&) = delete;
    Sway& operator=(const Sway&) = delete;

    bool running() const { return pid_ > 0 && !xDisplay_.empty() && !ipc_.empty(); }
    std::filesystem::path runtime() const { return dir_ / "run"; }
    std::filesystem::path socket() const { return runtime() / "wayland-1"; }
    // The compositor's IPC socket ($SWAYSOCK).
    const std::filesystem::path& ipc() const { return ipc_; }
    // XWayland's display (":N").
    const std::string& xDisplay() const { return xDisplay_; }
    std::filesystem::path log() const { return dir_ / "sway.log"; }
    std::string logText() const {
        std::ifstream in(log());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The session's home: its clients' files land here.
    const std::filesystem::path& folder() const { return dir_; }

    // A Wayland client of the session's user; stopped with the compositor.
    pid_t client(const std::vector<std::string>& argv, std::vector<std::string> env = {}) {
        env.push_back("WAYLAND_DISPLAY=" + socket().string());
        pid_t pid = spawnAsUser(argv, env, dir_ / ("client-" + std::to_string(children_.size()) + ".log"));
        if (pid > 0) children_.push_back(pid);
        return pid;
    }

  private:
    pid_t spawnAsUser(const std::vector<std::string>& argv, std::vector<std::string> env,
                      const std::filesystem::path& output) const {
        env.insert(env.end(), {"PATH=/usr/bin:/bin", "HOME=" + dir_.string(), "XDG_RUNTIME_DIR=" + runtime().string(),
                               "LANG=C.UTF-8"});
        std::vector<char*> args, envp;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid != 0) return pid;
        // The child: only async-signal-safe calls from here on.
        const int in = ::open("/dev/null", O_RDONLY), out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) ::_exit(126);
        if (::getuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(gid_) != 0 || ::setuid(uid_) != 0))
            ::_exit(126);
        if (::chdir(dir_.c_str()) != 0) ::_exit(126);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }

    std::filesystem::path dir_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    pid_t pid_ = -1;
    std::string xDisplay_;
    std::filesystem::path ipc_;
    std::vector<pid_t> children_;
};

}  // namespace lf::test
