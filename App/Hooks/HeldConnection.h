#pragma once
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace lf {

class MainLoop;

// Watches held hook connections for the relay hanging up, and is the only place that closes them. One thread
// polls every watched descriptor; since a descriptor is closed only here, after it left the poll set, a poll never
// sees a number that was closed and handed to another connection.
class ConnectionWatcher {
  public:
    using CloseFunction = std::function<void(int fd)>;

    // `closeDescriptor` closes a descriptor (::close unless given; tests record the calls).
    explicit ConnectionWatcher(CloseFunction closeDescriptor = nullptr);
    ~ConnectionWatcher();
    ConnectionWatcher(const ConnectionWatcher&) = delete;
    ConnectionWatcher& operator=(const ConnectionWatcher&) = delete;

    // Watches `fd` until it becomes readable or hangs up, then stops watching it and calls `onReadable` once, on
    // the watcher thread.
    void watch(uint64_t token, int fd, std::function<void()> onReadable);
    // Stops watching the request's descriptor and closes it, on the watcher thread. Called once per request.
    void close(uint64_t token, int fd);
    // Waits until every watch and close asked for so far has been carried out. Not from the watcher thread.
    void drain();

  private:
    struct Watch {
        uint64_t token;
        int fd;
        std::function<void()> onReadable;
    };
    struct Close {
        uint64_t token;
        int fd;
    };
    struct Barrier {
        std::shared_ptr<std::promise<void>> done;
    };
    using Command = std::variant<Watch, Close, Barrier>;

    void enqueue(Command command);
    void run();
    void apply(Command& command, std::vector<Watch>& watched);

    CloseFunction closeDescriptor_;
    int wakeFd_ = -1;
    std::mutex mutex_;
    std::vector<Command> commands_;
    bool stopping_ = false;
    std::thread thread_;
};

// A hook connection held open until its request is decided: one relay waiting for one decision line. It is owned
// by whoever was handed the request, identified by a token of its own (descriptor numbers are reused), and ends
// exactly once: with one line written and then closed, closed without a line, or by the relay hanging up. The
// descriptor is closed exactly once and never written after it was closed, whatever order a decision and a
// hang-up arrive in.
class HeldConnection : public std::enable_shared_from_this<HeldConnection> {
  public:
    // Takes ownership of `fd`. Hang-ups are reported on `loop`.
    static std::shared_ptr<HeldConnection> make(int fd, std::shared_ptr<ConnectionWatcher> watcher, MainLoop& loop);
    ~HeldConnection();
    HeldConnection(const HeldConnection&) = delete;
    HeldConnection& operator=(const HeldConnection&) = delete;

    uint64_t token() const { return token_; }
    int descriptor() const { return fd_; }

    // Starts watching for the relay closing its side (or sending more, which it never does). `onHangUp` runs once,
    // on the main loop, unless the connection has ended before; the connection is then closed without a line.
    void watch(std::function<void()> onHangUp);
    // Writes the line and a line feed off the main thread, then closes. False (and nothing written) when the
    // connection has already ended.
    bool send(std::string line);
    // Closes without a line. False when the connection has already ended.
    bool close();
    bool hasEnded() const;

  private:
    HeldConnection(int fd, uint64_t token, std::shared_ptr<ConnectionWatcher> watcher, MainLoop& loop);
    void relayHungUp();

    const int fd_;
    const uint64_t token_;
    const std::shared_ptr<ConnectionWatcher> watcher_;
    MainLoop& loop_;
    mutable std::mutex mutex_;
    bool ended_ = false;
    bool watching_ = false;
    std::function<void()> onHangUp_;
};

}  // namespace lf
