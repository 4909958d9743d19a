#pragma once
// The on-device speech package on Linux: Parakeet TDT models run by the sherpa-onnx runtime in a child process
// (node with the runtime's addon, Resources/Speech/recognizer-worker.js), so a crash or a model of several hundred
// megabytes stays out of the app. The model is downloaded on first use.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Dictation/ParakeetEngine.h"

namespace lf {

class Http;

// Where a model's files come from: each file is `address` + "/" + its name. A size or checksum left empty is taken
// from the server's own description of the file (the size and SHA-256 it declares for large files).
struct ParakeetModelSource {
    struct File {
        std::string name;
        std::uint64_t size = 0;
        std::string sha256;  // lower-case hex
    };
    std::string address;
    // The model's folder under the models root.
    std::string folderName;
    std::vector<File> files;

    // The multilingual Parakeet TDT 0.6B model (25 European languages, English and French among them), int8.
    static const ParakeetModelSource& multilingual();
};

// Downloads a model into its folder: the files go to a sibling folder ending in ".partial", an interrupted file is
// resumed where it stopped, each file's size and checksum are checked, and the finished folder is moved into place
// in one step. Main thread.
class ParakeetModelDownload {
  public:
    ParakeetModelDownload(Http& http, ParakeetModelSource source) : http_(http), source_(std::move(source)) {}
    // Progress from 0 to 1 as bytes arrive; throws std::runtime_error with a message for the user.
    Task<void> run(std::filesystem::path folder, std::function<void(double)> progress);
    static std::filesystem::path partialFolder(const std::filesystem::path& folder);

  private:
    struct Expected {
        std::uint64_t size = 0;
        std::string sha256;
    };
    Task<Expected> describe(ParakeetModelSource::File file);
    Task<void> fetch(std::string url, std::filesystem::path path, std::uint64_t size,
                     std::function<void(std::uint64_t)> received);
    Http& http_;
    ParakeetModelSource source_;
};

// The runtime in its child process. One worker serves one loaded model; it ends when its recogniser is released.
class ParakeetWorkerRuntime final : public ParakeetRuntime {
  public:
    struct Options {
        std::filesystem::path node = "/usr/bin/node";
        // Resources/Speech/recognizer-worker.js.
        std::filesystem::path script;
        // The node_modules folder holding sherpa-onnx-node and its Linux library.
        std::filesystem::path modules;
        // Threads of one transcription.
        int threads = 2;
        Http* http = nullptr;
        ParakeetModelSource source = ParakeetModelSource::multilingual();
        // One file per running worker holding its pid, so that a later run can end a worker this one left behind;
        // none when empty.
        std::filesystem::path records;
    };
    // The installed worker, the runtime tools/setup-deps.sh installs, two threads, the app's HTTP client, records
    // in the app's folder.
    static Options defaultOptions();
    // $LEDGEFINCH_SPEECH_RUNTIME, else tools/speech-runtime/node_modules or share/ledgefinch/speech-runtime/
    // node_modules above the executable or the resources.
    static std::optional<std::filesystem::path> findModules();

    explicit ParakeetWorkerRuntime(Options options) : options_(std::move(options)) {}

    bool canRun() const override;
    std::string modelFolderName() const override { return options_.source.folderName; }
    bool modelsPresent(const std::filesystem::path& folder) const override;
    Task<void> download(std::filesystem::path folder, std::function<void(double)> progress) override;
    Task<std::shared_ptr<Recognizer>> load(std::filesystem::path folder) override;

    // The process id of the newest worker (benchmarks read its memory); -1 before any.
    int lastWorkerPid() const { return lastPid_; }

  private:
    Options options_;
    int lastPid_ = -1;
    bool leftoversEnded_ = false;
};

}  // namespace lf
