/*
 * Runs a private dbus-daemon and a Python media player on it, driven over two pipes. Commands go
 * to the player's standard input as lines of JSON; a reader thread parses its output lines and
 * updates the shared state under the mutex. A command returns once the player's acknowledged count
 * reaches the command's own number. Reading the recorded calls first sends an empty command, so
 * that the record has caught up.
 */
#include "support/FakeMprisPlayer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "support/TempHome.h"

extern char** environ;

namespace lf::test {

PrivateSessionBus::PrivateSessionBus() {
    // With --fork the daemon detaches, so pclose can return while the bus lives on. The two reads
    // below rely on the address being printed before the process id.
    FILE* out = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
    if (!out) return;
    char line[512] = {};
    std::string address, pidText;
    if (fgets(line, sizeof line, out)) address = line;
    if (fgets(line, sizeof line, out)) pidText = line;
    pclose(out);
    if (address.empty() || pidText.empty()) return;
    address.erase(address.find_last_not_of('\n') + 1);
    address_ = address;
    pid_ = pid_t(std::stol(pidText));
}

PrivateSessionBus::~PrivateSessionBus() {
    // The forked daemon is not a child of this process, so it is signalled but can't be waited
    // for.
    if (pid_ > 0) ::kill(pid_, SIGTERM);
}

FakeMprisPlayer::FakeMprisPlayer(const std::string& busAddress, const std::string& name, const std::string& identity,
                                 const std::string& desktopEntry) {
    int in[2], out[2];
    // Close-on-exec keeps the parent's pipe ends out of the player. If the player held a copy of
    // its own input's write end, closing ours would never give it end of input.
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string script = (sourceDir() / "tests/support/fake-mpris-player.py").string();
    std::vector<std::string> args = {"/usr/bin/python3", script, name, identity, desktopEntry.empty() ? name : desktopEntry};
    std::vector<std::string> env;
    // The inherited bus address is left out, so the private one added below is the only entry of
    // that name.
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0) env.emplace_back(*e);
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress);
    std::vector<char*> argv, envp;
    // These pointers lead into the strings of `args` and `env`, so neither vector may change
    // before the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
    // The parent's copies of the child's ends are closed next. With out[1] still open here, the
    // reader would never see end of file and the destructor's join would hang.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    reader_ = std::thread([this, fd = out[0]] { readOutput(fd); });
}

FakeMprisPlayer::~FakeMprisPlayer() {
    quit();
    // The order matters: the player's end closes the output pipe, which lets the reader leave its
    // loop. After a failed pipe there is no thread to join.
    if (reader_.joinable()) reader_.join();
}

void FakeMprisPlayer::readOutput(int fd) {
    std::string buffer;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        buffer.append(chunk, size_t(n));
        size_t nl;
        // A read may end in the middle of a line or bring several: complete lines are taken off
        // the front and the rest waits for the next chunk.
        while ((nl = buffer.find('\n')) != std::string::npos) {
            const std::string line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            // With exceptions off, text that isn't JSON gives a discarded value, which is not an
            // object and is skipped.
            auto j = nlohmann::json::parse(line, nullptr, false);
            if (!j.is_object()) continue;
            std::lock_guard lock(mutex_);
            if (j.contains("ready")) ready_ = true;
            if (j.contains("done")) done_ = j["done"].get<int>();
            if (j.contains("call")) calls_.push_back(j);
            changed_.notify_all();
        }
    }
    ::close(fd);
    std::lock_guard lock(mutex_);
    // Wakes the waiters when the player ends, so they fail at once instead of sitting out their
    // timeout.
    ended_ = true;
    changed_.notify_all();
}

bool FakeMprisPlayer::waitFor(const std::function<bool()>& pred, int ms) const {
    std::unique_lock lock(mutex_);
    // The predicate runs with the mutex held, so it must not lock it again. It is asked once more
    // at the end, because a wait cut short by the player's end is not a success.
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return pred() || ended_; }) && pred();
}

bool FakeMprisPlayer::ready() {
    return pid_ > 0 && waitFor([this] { return ready_; });
}

bool FakeMprisPlayer::write(const nlohmann::json& command) const {
    if (input_ < 0) return false;
    const std::string line = command.dump() + "\n";
    if (::write(input_, line.data(), line.size()) != ssize_t(line.size())) return false;
    // Acknowledgements are matched by count: the third command waits until `done` is at least 3. A
    // failed write doesn't raise the count.
    const int wanted = ++sent_;
    return waitFor([this, wanted] { return done_ >= wanted; });
}

bool FakeMprisPlayer::send(const nlohmann::json& command) { return write(command); }

void FakeMprisPlayer::catchUp() const { (void)write(nlohmann::json::object()); }

bool FakeMprisPlayer::track(const std::string& id, const std::string& title, const std::string& artist,
                            const std::string& album, double lengthSeconds, const std::string& artUrl) {
    // The length is sent in whole microseconds: 3.5 seconds becomes 3500000.
    nlohmann::json t = {{"trackid", id},
                        {"title", title},
                        {"artist", nlohmann::json::array({artist})},
                        {"album", album},
                        {"length", static_cast<long long>(lengthSeconds * 1e6)}};
    if (!artUrl.empty()) t["artUrl"] = artUrl;
    return send({{"track", t}});
}

void FakeMprisPlayer::quit() {
    if (input_ >= 0) {
        ::close(input_);  // end of input: the player leaves the bus and ends
        input_ = -1;
    }
    if (pid_ > 0) {
        // Polls 500 times with 10 ms between, about five seconds, before killing the player.
        // Clearing the id makes a second quit do nothing.
        for (int i = 0; i < 500; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = 0;
                break;
            }
            ::usleep(10000);
        }
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = 0;
        }
    }
}

std::vector<nlohmann::json> FakeMprisPlayer::calls() const {
    catchUp();
    std::lock_guard lock(mutex_);
    return calls_;
}

int FakeMprisPlayer::count(const std::string& call) const {
    catchUp();
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& c : calls_)
        if (c.value("call", "") == call) ++n;
    return n;
}

}  // namespace lf::test
