#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include "Platform/Foundation/Json.h"
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "App/State/AskQuestion.h"
#include "App/Hooks/HeldConnection.h"
#include "App/State/ApprovalDecision.h"
#include "App/State/Installed.h"

namespace lf {

class MainLoop;

// What the hook server hands each message to, always on the main loop. The receiver of a held connection owns it
// from then on: it writes at most one line to it (HeldConnection::send) or closes it without one.
class HookHandler {
  public:
    virtual ~HookHandler() = default;
    // An ordinary hook event; `name` is "hook_event_name", or empty when that is absent or not a string.
    virtual void processEvent(const std::string& name, const nlohmann::json& payload) = 0;
    // A "PermissionRequest", its relay waiting for one decision line.
    virtual void processPermissionRequest(std::shared_ptr<HeldConnection> connection,
                                          const nlohmann::json& payload) = 0;
    // A question of the dedicated question hook, already parsed; its relay waits for one line.
    virtual void processQuestionRequest(std::shared_ptr<HeldConnection> connection, const AskQuestion& parsed,
                                        const nlohmann::json& payload) = 0;
    // The Claude status line's plan usage message.
    virtual void processStatusLine(const nlohmann::json& payload) = 0;

    // Asked on the server thread of each ordinary event, before it is queued: a nonzero token when handling it now
    // would change nothing anyone can see or hear and nothing a later reply says, so that it may wait for the main
    // thread's next wake (HookServerOptions::maxEventWait at most) instead of waking it; 0 hands it over at once.
    // Any thread.
    virtual uint64_t mayWait(const std::string& name, const nlohmann::json& payload) const {
        (void)name, (void)payload;
        return 0;
    }
    // Whether the judgement of `token` still holds (any thread), asked once the event waits. A handler that takes
    // judgements back (a change after which such events would show) makes this false first and then posts anything
    // to the main loop: its delivery takes in what waits.
    virtual bool stillHolds(uint64_t token) const {
        (void)token;
        return false;
    }
};

// Limits and seams of the hook server; tests shorten the timeout and inject failures and other users.
struct HookServerOptions {
    // Time a connection has, from its accept, to send its whole request, in seconds.
    double receiveTimeout = 5.0;
    // Pause before accepting again after running out of descriptors or memory, in seconds.
    double acceptRetryDelay = 0.1;
    // The longest an event that changes nothing seen or heard waits for the main thread to wake for something else,
    // in seconds; anything the main thread does first takes in what waits.
    double maxEventWait = 0.25;
    // The peer's user id (SO_PEERCRED unless given); nothing when it cannot be told.
    std::function<std::optional<uid_t>(int fd)> peerUid;
    // Accepts one connection on the listening socket: a descriptor, or -1 with errno set.
    std::function<int(int listenFd)> accept;
    // Watches and closes held connections (a new one unless given).
    std::shared_ptr<ConnectionWatcher> watcher;
};

// The app's hook socket: accepts the relay's one-line JSON messages on "lf.sock", acknowledges ordinary events and
// status lines at once, holds permission requests and questions open for a decision, and hands every message to
// the handler on the main loop. One thread accepts and reads up to 32 connections at once through epoll; it never
// touches main-loop state.
class HookServer {
  public:
    enum class State { notStarted, listening, ended };

    using Options = HookServerOptions;

    static constexpr size_t maxSocketPathBytes = 104;
    static constexpr int maxConnections = 32;
    static constexpr size_t readChunkBytes = 4096;
    static constexpr size_t requestCapBytes = 1'048'576;
    // Clients beyond the ones being read wait in this queue (the kernel caps it at net.core.somaxconn); the relay
    // drops its event when its connect finds the queue full for a while.
    static constexpr int listenBacklog = 4096;
    // Nesting deeper than this is refused as unreadable before parsing; the parser would run out of stack.
    static constexpr int maxJsonDepth = 512;
    // Events that may wait are handed over anyway once this many wait: a burst is neither held in memory nor freed
    // all at once.
    static constexpr size_t maxWaitingEvents = 64;

    // Reply lines, byte for byte (without their line feed).
    static constexpr std::string_view okLine = R"({"ok":true})";
    static constexpr std::string_view askLine = R"({"permissionDecision":"ask"})";
    static constexpr std::string_view allowLine = R"({"permissionDecision":"allow"})";
    static constexpr std::string_view alwaysLine = R"({"permissionDecision":"always"})";
    static constexpr std::string_view denyLine = R"({"permissionDecision":"deny"})";
    static constexpr std::string_view planAutoLine = R"({"permissionDecision":"allow","mode":"auto"})";
    static constexpr std::string_view planDefaultLine = R"({"permissionDecision":"allow","mode":"default"})";
    static constexpr std::string_view changePlanLine = R"({"permissionDecision":"change_plan"})";

    // `handler` may be null until event processing exists: events are then dropped and held requests answered
    // with the ask line, so no relay is left waiting. The handler outlives the server (the server thread asks it
    // whether events may wait).
    HookServer(std::filesystem::path socketPath, HookHandler* handler, MainLoop& loop, Options options = {});
    // Stops accepting, processes what arrived on the connections being read and joins the server thread (tests; the
    // app's server lives for the process).
    ~HookServer();
    HookServer(const HookServer&) = delete;
    HookServer& operator=(const HookServer&) = delete;

    // The app's server on "lf.sock" in the app's folder, on the main loop, handing its messages to
    // HookSessionModel::shared(); installed by the composition root, never destroyed.
    static HookServer& shared();
    static Installed<HookServer>& installed();
    static std::filesystem::path defaultSocketPath();
    // The relay wrapper's path, "lf-hook" in the app's folder; not checked for existence.
    static std::filesystem::path hookScriptPath();

    // Writes "lf-hook" and "lf-hook.py" (mode 0755) into the app's folder, or into `folder`, atomically, at every
    // start; failures are ignored.
    static void installHookScript();
    static void installHookScript(const std::filesystem::path& folder);
    // The wrapper "lf-hook" as written into `folder`: the folder is part of its text, so it finds the relay without
    // starting another program.
    static std::string hookWrapperText(const std::filesystem::path& folder);

    // Makes the socket's folder (mode 0700), starts the accept thread and installs the relay scripts beside the
    // socket. Returns once the scripts are written; a second call does nothing.
    void start();

    // Stops accepting, processes what arrived on the connections being read, joins the server thread and removes
    // the socket file (unless another server bound that name since). The destructor does the same.
    void stop();

    // Main thread only.
    void setHandler(HookHandler* handler);

    const std::filesystem::path& socketPath() const;
    State state() const;
    // Waits until the server is listening or has ended; true when it listens.
    bool waitUntilListening(double seconds) const;
    // Connections being read right now.
    int connectionCount() const;

    // Writes the text and one line feed, continuing after partial sends, stopping silently at a failed send.
    // Never closes the descriptor and never raises SIGPIPE.
    static void sendLine(int fd, std::string_view text);
    // The line for a decision word of the permission card: "allow", "always", "ask", "plan_auto", "plan_default",
    // "plan_change"; any other word denies.
    static std::string_view decisionLine(ApprovalDecision decision);
    static std::string_view decisionLine(std::string_view word) { return decisionLine(approvalDecision(word)); }
    // The answer line of a question, {"permissionDecision":"answer","answers":...}; nothing when the answers
    // cannot be written as JSON (text that is not UTF-8).
    static std::optional<std::string> answerLine(const nlohmann::json& answers);

    struct Core;

  private:
    std::shared_ptr<Core> core_;
    std::thread serverThread_;
    bool started_ = false;
};

}  // namespace lf
