#pragma once
// The sequence of a file dropped on the island: the first file becomes the dropped file and the chat prompt's
// context, the mascot swallows it with its upload scene, a copy goes into the private inbox folder, and 4.7 s later
// the island asks what to do with it (the choose page). Main thread only; the copy runs on a worker.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lf {

class AppState;
class MainLoop;
class NotificationCenter;
class UploadSequenceEngine;

// Why a file was not copied into the inbox.
enum class InboxRefusal { badName, containsInbox, copyFailed };

// Copies `source` into `inbox` under `name`, replacing an earlier copy of that name only once the new copy is
// complete. A source that already lies in the inbox under that name is kept as it is. Answers the copy's path, or
// why there is none. Runs on any thread.
struct InboxCopy {
    std::optional<std::filesystem::path> path;
    std::optional<InboxRefusal> refusal;
};
InboxCopy copyIntoInbox(const std::filesystem::path& source, const std::string& name,
                        const std::filesystem::path& inbox);

// The path of a "file://" URL (or a plain absolute path); none for anything else.
std::optional<std::filesystem::path> filePathOfDroppedURL(std::string_view url);

class FileDropHandler {
  public:
    struct Env {
        MainLoop* loop = nullptr;
        AppState* state = nullptr;
        UploadSequenceEngine* scene = nullptr;
        NotificationCenter* center = nullptr;
        std::function<void(std::string_view)> play;
        std::filesystem::path inbox;
        // Runs blocking work off the main thread.
        std::function<void(std::function<void()>)> runOffMain;
    };
    explicit FileDropHandler(Env env);
    ~FileDropHandler();
    FileDropHandler(const FileDropHandler&) = delete;
    FileDropHandler& operator=(const FileDropHandler&) = delete;

    // Starts the drop sequence for the first of `urls`; nothing happens for an empty list.
    void handle(const std::vector<std::string>& urls);

  private:
    struct Alive {
        FileDropHandler* handler;
    };
    void tick(double start, int step);

    Env env_;
    std::shared_ptr<Alive> alive_;
    // A copy that finishes after a later drop began is not shown: the later file is the context.
    std::uint64_t generation_ = 0;
};

}  // namespace lf
