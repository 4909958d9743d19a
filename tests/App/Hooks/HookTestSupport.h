#pragma once
// Helpers of the hook tests: a handler that records what the server hands over, socket clients, and child
// processes with pipes (the relay runs as one).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "App/Hooks/HookServer.h"

namespace lf::test {

using nlohmann::json;

// Records every hand-off; runs on the main loop like the real handler. Optional reactions answer held requests.
class RecordingHandler : public HookHandler {
  public:
    struct Held {
        std::shared_ptr<HeldConnection> connection;
        json payload;
        std::optional<AskQuestion> question;
    };
    std::vector<std::pair<std::string, json>> events;
    std::vector<json> statusLines;
    std::vector<Held> permissions;
    std::vector<Held> questions;
    std::function<void(Held&)> onPermission;
    std::function<void(Held&)> onQuestion;

    void processEvent(const std::string& name, const json& payload) override { events.emplace_back(name, payload); }
    void processPermissionRequest(std::shared_ptr<HeldConnection> connection, const json& payload) override {
        permissions.push_back({std::move(connection), payload, std::nullopt});
        if (onPermission) onPermission(permissions.back());
    }
    void processQuestionRequest(std::shared_ptr<HeldConnection> connection, const AskQuestion& parsed,
                                const json& payload) override {
        questions.push_back({std::move(connection), payload, parsed});
        if (onQuestion) onQuestion(questions.back());
    }
    void processStatusLine(const json& payload) override { statusLines.push_back(payload); }

    // Events of these names may wait (set before the server starts). The server asks on its own thread; a test takes
    // its judgements back by moving `token` on, also from `afterJudging`, which runs right after each judgement.
    std::vector<std::string> waitingNames;
    std::atomic<uint64_t> token{1};
    std::function<void()> afterJudging;
    uint64_t mayWait(const std::string& name, const json&) const override {
        if (std::find(waitingNames.begin(), waitingNames.end(), name) == waitingNames.end()) return 0;
        const uint64_t judged = token.load();
        if (afterJudging) afterJudging();
        return judged;
    }
    // Asked once an event that may wait is queued: a test waits for these to know the server has queued them.
    mutable std::atomic<int> rechecks{0};
    bool stillHolds(uint64_t judged) const override {
        ++rechecks;
        return judged == token.load();
    }

    size_t total() const { return events.size() + statusLines.size() + permissions.size() + questions.size(); }
};

inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A socket of the test's own listening at `path`, standing in for the app; -1 when it cannot be made.
inline int listenAt(const std::filesystem::path& path, int backlog) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string p = path.string();
    if (p.size() >= sizeof address.sun_path) return ::close(fd), -1;
    std::memcpy(address.sun_path, p.data(), p.size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, backlog) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A connected client socket, or -1.
inline int connectTo(const std::filesystem::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string p = path.string();
    std::memcpy(address.sun_path, p.data(), std::min(p.size(), sizeof address.sun_path));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline bool sendAll(int fd, std::string_view data) {
    size_t offset = 0;
    while (offset < data.size()) {
        ssize_t n = ::send(fd, data.data() + offset, data.size() - offset, MSG_NOSIGNAL);
        if (n <= 0) return false;
        offset += static_cast<size_t>(n);
    }
    return true;
}

// Everything the peer writes until it closes; nothing when `seconds` pass first.
inline std::optional<std::string> readUntilClosed(int fd, double seconds = 10.0) {
    std::string data;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const double left = seconds - secondsSince(start);
        if (left <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
        char buffer[4096];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return data;
        data.append(buffer, static_cast<size_t>(n));
    }
}

// Sends one request and returns what comes back before the server closes (nothing on a time-out).
inline std::optional<std::string> exchange(const std::filesystem::path& path, std::string_view request,
                                           double seconds = 10.0) {
    int fd = connectTo(path);
    if (fd < 0) return std::nullopt;
    sendAll(fd, request);
    auto reply = readUntilClosed(fd, seconds);
    ::close(fd);
    return reply;
}

// A child process with its standard input fed from a string and its standard output captured, in a process group
// of its own.
class ChildProcess {
  public:
    struct Result {
        std::string out;
        int exitStatus = -1;
        double seconds = 0;
        bool timedOut = false;
    };

    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env, std::string input,
                 const std::filesystem::path& workingDirectory = {})
        : start_(std::chrono::steady_clock::now()) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (!workingDirectory.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        std::vector<char*> args, envp;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        const int rc = ::posix_spawn(&pid_, args[0], &actions, &attr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        ::close(in[0]);
        ::close(out[1]);
        if (rc != 0) {
            ::close(in[1]);
            ::close(out[0]);
            throw std::runtime_error("posix_spawn failed");
        }
        writer_ = std::thread([fd = in[1], input = std::move(input)] {
            sendAllToPipe(fd, input);
            ::close(fd);
        });
        auto done = std::make_shared<std::promise<void>>();
        finished_ = done->get_future();
        reader_ = std::thread([this, fd = out[0], done] {
            char buffer[4096];
            for (;;) {
                ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                out_.append(buffer, static_cast<size_t>(n));
            }
            ::close(fd);
            done->set_value();
        });
    }

    ~ChildProcess() {
        if (!waited_) wait(1.0);
    }

    pid_t pid() const { return pid_; }
    // True once the child (and everything that shares its output) closed its standard output.
    bool outputEnded() const { return finished_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
    void killGroup(int signal) { ::kill(-pid_, signal); }

    // Waits for the output to end and the process to exit; kills the group after `seconds`.
    Result wait(double seconds = 10.0) {
        Result result;
        if (finished_.wait_for(std::chrono::duration<double>(seconds)) != std::future_status::ready) {
            result.timedOut = true;
            killGroup(SIGKILL);
        }
        reader_.join();
        writer_.join();
        int status = 0;
        ::waitpid(pid_, &status, 0);
        waited_ = true;
        result.out = out_;
        result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.seconds = secondsSince(start_);
        return result;
    }

  private:
    static void sendAllToPipe(int fd, const std::string& data) {
        size_t offset = 0;
        while (offset < data.size()) {
            ssize_t n = ::write(fd, data.data() + offset, data.size() - offset);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            offset += static_cast<size_t>(n);
        }
    }

    std::chrono::steady_clock::time_point start_;
    pid_t pid_ = -1;
    std::string out_;
    std::thread writer_, reader_;
    std::future<void> finished_;
    bool waited_ = false;
};

}  // namespace lf::test
