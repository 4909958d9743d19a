/*
 * The constructor does all the work in order: it makes a runtime folder in the app's home, starts
 * a dbus-daemon there, waits for the bus socket, then has a shell unlock the keyring daemon and
 * wait until the Secret Service name has an owner. A step that fails leaves ready() false, so a
 * test asks it before using address(). The destructor stops the bus process.
 */
#pragma once
// A session bus and an unlocked Secret Service keyring of a test's own, in the home of the app it starts, for the
// end-to-end tests whose app reads a key from the desktop's keyring.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "App/Shell/AppChild.h"

extern char** environ;

namespace lf::test {

inline bool onPath(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Ended with the bus.
class PrivateKeyring {
  public:
    explicit PrivateKeyring(const AppHome& home) : home_(home.home()) {
        std::filesystem::create_directories(home_ / "run");
        // create_directories leaves the mode to the umask, while an XDG runtime folder must be
        // open to its owner only.
        std::filesystem::permissions(home_ / "run", std::filesystem::perms::owner_all);
        address_ = "unix:path=" + (home_ / "run/bus").string();
        std::vector<std::string> env = baseEnvironment();
        std::vector<std::string> args = {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_};
        // With --nofork the daemon stays a direct child, so pid_ is the process the destructor can
        // signal and reap.
        pid_ = spawn(args, env);
        if (pid_ <= 0 || !waitFor([&] { return std::filesystem::exists(home_ / "run/bus"); }, 10)) return;
        env.push_back("DBUS_SESSION_BUS_ADDRESS=" + address_);
        // A bare newline unlocks (and creates) the login keyring with an empty password.
        const std::string unlock =
            "printf '\\n' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; i=0; "
            "while [ $i -lt 100 ]; do dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
            "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' "
            "&& exit 0; i=$((i+1)); sleep 0.1; done; exit 1";
        // The shell polls at most 100 times, 0.1 s apart, so it gives up after roughly 10 s with
        // status 1.
        pid_t shell = spawn({"sh", "-c", unlock}, env);
        int status = 0;
        ready_ = shell > 0 && ::waitpid(shell, &status, 0) == shell && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    ~PrivateKeyring() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool ready() const { return ready_; }
    const std::string& address() const { return address_; }

  private:
    std::vector<std::string> baseEnvironment() const {
        // Built from nothing, so the desktop's own bus address does not leak into the children.
        return {"PATH=/usr/bin:/bin", "HOME=" + home_.string(), "XDG_DATA_HOME=" + (home_ / ".local/share").string(),
                "XDG_RUNTIME_DIR=" + (home_ / "run").string()};
    }
    // Taken by value because argv and envp point into these strings, which must outlive the
    // posix_spawnp call.
    static pid_t spawn(std::vector<std::string> args, std::vector<std::string> env) {
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        pid_t pid = -1;
        if (::posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    std::filesystem::path home_;
    std::string address_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace lf::test
