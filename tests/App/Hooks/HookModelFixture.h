#pragma once
// The session model on a real central state (defaults file, virtual-time loop, sound engine on the silent output),
// its own notification centre, a scripted desktop, and held relays on real socket pairs whose closes are counted.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <any>
#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "App/Hooks/HookSessionModel.h"
#include "App/Hooks/HookTestSupport.h"
#include "App/Shell/ShellFixture.h"
#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Files.h"
#include "App/State/IslandNotifications.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/Text.h"
#include "support/FakeWorkspace.h"

namespace lf::test {

// The weekly recap's calls, in order, as text.
class RecordingRecap final : public AgentRecapLog {
  public:
    std::vector<std::string> calls;
    void userPromptSubmit(const std::string& key, const std::string& pill, const std::string& project) override {
        calls.push_back("prompt " + key + " " + pill + " " + project);
    }
    void preToolUse(const std::string& key, const std::string& tool) override {
        calls.push_back("tool " + key + " " + tool);
    }
    void recordFileDiff(const std::string& key, const std::string& path, int64_t added, int64_t removed) override {
        calls.push_back("diff " + key + " " + path + " +" + std::to_string(added) + " -" + std::to_string(removed));
    }
    void stop(const std::string& key) override { calls.push_back("stop " + key); }
    void dropDraft(const std::string& key) override { calls.push_back("drop " + key); }
    void recordQuestionAnswered(const std::string& key) override { calls.push_back("answered " + key); }
    void recordDecision(const std::string& pill, const std::string& decision) override {
        calls.push_back("decision " + pill + " " + decision);
    }
};

class RecordingDemo final : public DemoCardHandler {
  public:
    bool active = false;
    std::vector<std::string> decisions;
    std::vector<nlohmann::json> answers;
    bool isActive() const override { return active; }
    void handleApprovalDecision(ApprovalDecision decision) override {
        decisions.push_back(std::string(rawValue(decision)));
    }
    void handleQuestionAnswered(const nlohmann::json& a) override { answers.push_back(a); }
};

// Closes descriptors for real and keeps the order of the closes.
struct CloseCounter {
    std::mutex mutex;
    std::vector<int> closed;
    void operator()(int fd) {
        {
            std::lock_guard lock(mutex);
            closed.push_back(fd);
        }
        ::close(fd);
    }
    size_t size() {
        std::lock_guard lock(mutex);
        return closed.size();
    }
    // Closes of `fd` among closes [from, to).
    int count(int fd, size_t from, size_t to) {
        std::lock_guard lock(mutex);
        int n = 0;
        for (size_t i = from; i < std::min(to, closed.size()); ++i) n += closed[i] == fd;
        return n;
    }
};

// The relay's side of a held request. A descriptor number is reused once closed, so each relay counts the closes of
// its number from its creation until another connection gets the same number.
struct Relay {
    std::shared_ptr<HeldConnection> connection;
    int serverFd = -1;
    int clientFd = -1;
    size_t closesFrom = 0;
    size_t closesTo = SIZE_MAX;
    std::optional<std::string> received;

    // What the server wrote before it closed; nothing when it has not closed within `seconds`.
    std::optional<std::string> reply(double seconds = 5) {
        if (!received) received = readUntilClosed(clientFd, seconds);
        return received;
    }
    void hangUp() {
        ::close(clientFd);
        clientFd = -1;
    }
};

// Claude Code in VS Code's terminal asks to run a command; `extra` adds or replaces fields.
inline nlohmann::json permission(nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json p = {{"hook_event_name", "PermissionRequest"},
                        {"session_id", "s1"},
                        {"cwd", "/w/proj"},
                        {"term_program", "vscode"},
                        {"bundle_id", "code"},
                        {"tool_name", "Bash"},
                        {"tool_input", {{"command", "rm -rf build"}}}};
    p.update(extra);
    return p;
}

// One complete model; a test makes one per case.
class HookWorld {
  public:
    HookWorld() {
        state = &shell.start();
        env.state = state;
        env.loop = &shell.loop;
        env.defaults = shell.defaults.get();
        env.center = &center;
        env.sound = shell.sound.get();
        env.workspace = &workspace;
        env.recap = &recap;
        env.demo = &demo;
        model = std::make_unique<HookSessionModel>(env);
        for (const std::string& name : {IslandNotification::hookExpand, IslandNotification::hookReveal,
                                        IslandNotification::islandCollapse, IslandNotification::checkMondayRecap})
            observers.push_back(center.addObserver(name, [this, name](const std::any& object) {
                std::string entry = name;
                if (const auto* page = std::any_cast<IslandView>(&object)) entry += " " + std::string(rawValue(*page));
                posted.push_back(entry);
            }));
        AppLogWriter::drain();
        std::error_code ec;
        logStart = std::filesystem::file_size(logPath(), ec);
        if (ec) logStart = 0;
        soundStart = shell.events.size();
    }

    ~HookWorld() {
        model.reset();
        // The connections go before their peers hang up, so no hang-up is posted to this world's loop after it is
        // gone (a reply still queued keeps the watcher's thread running past this world).
        for (Relay& r : relays) r.connection.reset();
        watcher->drain();
        for (Relay& r : relays)
            if (r.clientFd >= 0) ::close(r.clientFd);
        watcher->drain();
    }

    static std::filesystem::path logPath() { return Paths::logsDir() / "lf.log"; }

    // Log lines written since the test began, without their time stamps.
    std::vector<std::string> logLines() {
        AppLogWriter::drain();
        std::vector<std::string> lines;
        auto text = readFile(logPath()).value_or("");
        if (text.size() < logStart) return lines;
        for (const std::string& line : Text::split(text.substr(logStart), "\n"))
            lines.push_back(line.size() > 20 ? line.substr(20) : line);  // "yyyy-MM-dd HH:mm:ss "
        logStart = text.size();
        return lines;
    }

    // Sounds played since the last call.
    std::vector<std::string> sounds() {
        std::vector<std::string> names;
        for (size_t i = soundStart; i < shell.events.size(); ++i)
            if (shell.events[i].kind == AudioEvent::Kind::play)
                names.push_back(std::filesystem::path(shell.events[i].source).stem().string());
        soundStart = shell.events.size();
        return names;
    }

    std::vector<std::string> takePosted() { return std::exchange(posted, {}); }

    // A held relay on a socket pair.
    Relay& relay() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
        Relay r;
        r.serverFd = fds[0];
        r.clientFd = fds[1];
        r.closesFrom = closes->size();
        for (Relay& earlier : relays)
            if (earlier.serverFd == fds[0] && earlier.closesTo == SIZE_MAX) earlier.closesTo = closes->size();
        r.connection = HeldConnection::make(fds[0], watcher, shell.loop);
        relays.push_back(std::move(r));
        return relays.back();
    }

    // Closes of the relay's connection; a connection that has ended is first given time to write its line and close.
    int closeCount(Relay& r) {
        if (r.connection->hasEnded() && r.clientFd >= 0) r.reply();
        drainReplies();
        return closes->count(r.serverFd, r.closesFrom, r.closesTo);
    }
    // Waits until the replies and closes asked for so far are carried out.
    void drainReplies() {
        watcher->drain();
        shell.loop.runPending();
        watcher->drain();
    }

    void event(const std::string& name, nlohmann::json payload) {
        model->processEvent(name, payload);
        shell.loop.runPending();
    }

    const AgentTask* task(const std::string& id) const {
        for (const AgentTask& t : state->tasks.get())
            if (t.id == id) return &t;
        return nullptr;
    }
    std::vector<std::string> taskIds() const { return shell.taskIds(); }

    ShellFixture shell;
    AppState* state = nullptr;
    NotificationCenter center;
    FakeWorkspace workspace;
    RecordingRecap recap;
    RecordingDemo demo;
    HookSessionEnvironment env;
    std::shared_ptr<CloseCounter> closes = std::make_shared<CloseCounter>();
    std::shared_ptr<ConnectionWatcher> watcher =
        std::make_shared<ConnectionWatcher>([c = closes](int fd) { (*c)(fd); });
    std::unique_ptr<HookSessionModel> model;
    std::vector<Subscription> observers;
    std::vector<std::string> posted;
    std::deque<Relay> relays;
    uintmax_t logStart = 0;
    size_t soundStart = 0;
};

}  // namespace lf::test
