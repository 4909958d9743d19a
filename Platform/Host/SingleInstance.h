#pragma once
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lf::host {

// One running app per user. The first launch holds a lock in a private folder (mode 0700, owned by the user) and
// listens on a Unix socket there (mode 0600; peers of another user are refused); a later launch finds the lock
// taken and hands its request line to the first one instead of starting. The lock dies with the process, so a
// crash never blocks the next launch. Descriptors are close-on-exec: children never inherit the lock.
class SingleInstance {
  public:
    enum class Claim {
        primary,     // this process is the app; serve() takes the requests of later launches
        handedOver,  // another instance runs and took the request
        noAnswer,    // another instance holds the lock but did not take the request in time
        unguarded,   // no private folder or lock could be had: this process runs without the guard
    };

    struct Options {
        // Seconds a later launch waits for the running one to take its request.
        double answerTimeout = 2.0;
        // The peer's user id (SO_PEERCRED unless given); nothing when it cannot be told.
        std::function<std::optional<uid_t>(int fd)> peerUid;
    };

    explicit SingleInstance(std::filesystem::path folder);
    SingleInstance(std::filesystem::path folder, Options options);
    // Stops listening, removes the socket and releases the lock.
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // $XDG_RUNTIME_DIR/LedgeFinch, else LedgeFinch-<uid> in the temporary folder.
    static std::filesystem::path defaultFolder();

    // Blocking and free of Qt, so a later launch hands over before it builds anything. `request` is one line.
    Claim claim(const std::string& request);
    // For the primary, once the application object exists: each request line of a peer of this user, on the main
    // thread. The peer gets "ok" once its line is read.
    void serve(std::function<void(const std::string& request)> onRequest);

    std::filesystem::path socketPath() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace lf::host
