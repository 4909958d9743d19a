/*
 * Fetches a speech model and runs it in a separate worker process. The download checks each file
 * against the server's description, resumes what an earlier try left in a side folder, verifies
 * sizes and known checksums, and then renames that folder into place. Loading starts a worker
 * script, sends it a load request and returns a recogniser that shares ownership of the worker.
 * Requests go out as numbered JSON lines, with raw audio after them where needed, and replies are
 * matched by number. If the process ends first, the requests still waiting are answered with its
 * failure.
 */
#include "App/Dictation/ParakeetWorker.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <system_error>

#include "Platform/Foundation/Json.h"

#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Http.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/Process.h"
#include "Platform/Foundation/Text.h"

namespace lf {

namespace fs = std::filesystem;
using nlohmann::json;

// ---------------------------------------------------------------------------------------------------------------
// The model

// One revision of the model's repository, so that its files cannot change under the checksums: the sizes and
// SHA-256 digests are those of the files at that revision (the large ones' Git LFS object ids).
const ParakeetModelSource& ParakeetModelSource::multilingual() {
    static const ParakeetModelSource source{
        "https://huggingface.co/csukuangfj/sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8/resolve/"
        "2bda32ec70b097a55adaa07d9a7173915b43cc78",
        "parakeet-tdt-0.6b-v3-int8",
        {
            {"encoder.int8.onnx", 652'184'281, "acfc2b4456377e15d04f0243af540b7fe7c992f8d898d751cf134c3a55fd2247"},
            {"decoder.int8.onnx", 11'845'275, "179e50c43d1a9de79c8a24149a2f9bac6eb5981823f2a2ed88d655b24248db4e"},
            {"joiner.int8.onnx", 6'355'277, "3164c13fc2821009440d20fcb5fdc78bff28b4db2f8d0f0b329101719c0948b3"},
            {"tokens.txt", 93'939, "d58544679ea4bc6ac563d1f545eb7d474bd6cfa467f0a6e2c1dc1c7d37e3c35d"},
        },
    };
    return source;
}

// ---------------------------------------------------------------------------------------------------------------
// Download

namespace {

// Accepts lowercase digits only, so text from elsewhere must be lowercased first, as `unquoted`
// does.
bool isSha256(const std::string& text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::optional<std::uint64_t> number(const std::optional<std::string>& text) {
    // Signs, spaces and trailing text are refused here because `stoull` by itself would let them
    // through.
    if (!text || text->empty() || text->find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stoull(*text);
}

// Reduces an entity tag to its bare value: W/"ABC" becomes abc. The weak prefix goes first, since
// it stands outside the quotes.
std::string unquoted(std::string text) {
    text = Text::trimmed(text);
    if (text.rfind("W/", 0) == 0) text.erase(0, 2);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    return Text::lowercased(text);
}

// The SHA-256 of a file of several hundred megabytes, read by coreutils' sha256sum (the app's own hashing takes
// whole buffers only); "" when it cannot be read.
std::string sha256Of(const fs::path& path) {
    ProcessSpec spec;
    spec.executable = "/usr/bin/sha256sum";
    // The "--" keeps a path that begins with a dash from being read as an option.
    spec.arguments = {"--binary", "--", path.string()};
    const ProcessResult result = Process::run(spec, 600);
    if (!result.exit || result.exit->exitCode != 0 || result.exit->signal != 0) return {};
    // The tool prints the digest first and the file's name after it, so the first 64 characters
    // are all that is wanted.
    const std::string digest = result.standardOutput.substr(0, 64);
    return isSha256(digest) ? digest : std::string();
}

// One file being written as its bytes arrive.
struct Sink {
    std::FILE* file = nullptr;
    // Bytes the file holds, counting those from an earlier try; it is the offset to resume from
    // and the basis for progress.
    std::uint64_t have = 0;
    int status = 0;
    std::string failure;
    // Closes the file when the transfer is dropped before `fetch` reaches its own close.
    ~Sink() {
        if (file) std::fclose(file);
    }
};

}  // namespace

fs::path ParakeetModelDownload::partialFolder(const fs::path& folder) {
    // A sibling of the final folder, "models/x.partial" for "models/x", because a rename works
    // only within one file system.
    return folder.parent_path() / (folder.filename().string() + ".partial");
}

// Settles the size and digest a file must have. Values the source already gives are compared with
// the server's, and a difference throws; values it leaves at zero or empty are filled in from the
// server.
Task<ParakeetModelDownload::Expected> ParakeetModelDownload::describe(ParakeetModelSource::File file) {
    Expected expected{file.size, file.sha256};
    HttpRequest request;
    request.method = "HEAD";
    request.url = source_.address + "/" + file.name;
    request.timeoutSeconds = 30;
    // The answer before any redirect describes the file itself; where it redirects is only where the bytes live.
    request.followRedirects = false;
    HttpResponse response = co_await http_.fetch(request);
    if (response.error) throw std::runtime_error("the model's address could not be reached: " + response.error->message);
    // Redirect answers pass, as only 400 and above count as failures.
    if (response.status >= 400)
        throw std::runtime_error("the model is not at its address (HTTP " + std::to_string(response.status) + ")");
    const auto declaredSize = number(response.headers.value("X-Linked-Size"));
    // On a redirect Content-Length measures the redirect's own body, so it is believed only with
    // status 200.
    const auto length = response.status == 200 ? number(response.headers.value("Content-Length")) : std::nullopt;
    const auto serverSize = declaredSize ? declaredSize : length;
    std::string serverSha = unquoted(response.headers.value("X-Linked-Etag").value_or(""));
    // An entity tag need not be a SHA-256; one of another form is ignored rather than compared.
    if (!isSha256(serverSha)) serverSha.clear();
    if (expected.size && serverSize && *serverSize != expected.size)
        throw std::runtime_error("the model on the server is not the expected one (" + file.name + ")");
    if (!expected.sha256.empty() && !serverSha.empty() && serverSha != expected.sha256)
        throw std::runtime_error("the model on the server is not the expected one (" + file.name + ")");
    if (!expected.size) expected.size = serverSize.value_or(0);
    if (expected.sha256.empty()) expected.sha256 = serverSha;
    // The size is indispensable: `fetch` uses it as the upper limit and `run` uses it to tell a
    // complete file from a cut one.
    if (!expected.size) throw std::runtime_error("the server did not say how large " + file.name + " is");
    co_return expected;
}

// Brings the file at `path` up to `size` bytes, continuing from what is already there. It throws
// on failure, and after a broken connection the bytes already written stay for the next try.
Task<void> ParakeetModelDownload::fetch(std::string url, fs::path path, std::uint64_t size,
                                        std::function<void(std::uint64_t)> received) {
    // Shared by the header callback, the data callback and this coroutine, which reads the outcome
    // after the stream is done.
    auto sink = std::make_shared<Sink>();
    std::error_code ec;
    sink->have = fs::exists(path, ec) ? fs::file_size(path, ec) : 0;
    // A failed size query returns a huge number rather than zero, so it must not be used as an
    // offset.
    if (ec) sink->have = 0;
    HttpRequest request;
    request.url = std::move(url);
    request.followRedirects = true;
    request.timeoutSeconds = 60;
    // With 1,000 bytes on disk this asks for "bytes=1000-"; with none, no range is sent and the
    // whole file comes.
    if (sink->have > 0) request.headers.add("Range", "bytes=" + std::to_string(sink->have) + "-");
    const auto start = [this, request, sink, path, size, received](std::function<void(std::optional<HttpError>)> done) {
        return http_.stream(
            request,
            [sink, path](int status, const HttpHeaders&) {
                // Stays 0 if no answer arrives at all.
                sink->status = status;
                // 206: the rest of a partial file; 200: the whole file again (the server ignored the range).
                if (status == 200) sink->have = 0;
                // "ab" adds the remainder to the existing bytes, while "wb" empties the file
                // first, in step with `have` going back to 0.
                if (status == 200 || status == 206) sink->file = std::fopen(path.c_str(), status == 206 ? "ab" : "wb");
                if ((status == 200 || status == 206) && !sink->file) sink->failure = std::strerror(errno);
            },
            [sink, size, received](std::string_view bytes) {
                // After the first failure the remaining bytes are ignored, so that its message is
                // the one reported.
                if (!sink->file || !sink->failure.empty()) return;
                // Checked before writing, so the excess never reaches the file.
                if (sink->have + bytes.size() > size) {
                    sink->failure = "more bytes than expected";
                    return;
                }
                if (std::fwrite(bytes.data(), 1, bytes.size(), sink->file) != bytes.size()) {
                    sink->failure = std::strerror(errno);
                    return;
                }
                sink->have += bytes.size();
                received(sink->have);
            },
            std::move(done));
    };
    std::optional<HttpError> error = co_await awaitCallback<std::optional<HttpError>>(start);
    if (sink->file) {
        // Closing flushes the buffered bytes, which `run` counts on when it measures the file on
        // disk right afterwards.
        std::fclose(sink->file);
        sink->file = nullptr;
    }
    if (sink->status == 416) {
        // The partial file is not a prefix of this one (it changed on the server): start again next time.
        fs::remove(path, ec);
        throw std::runtime_error("the download could not be resumed; it starts again on the next try");
    }
    // A transport error is left to the last check, since the status may then be 0 and would say
    // nothing useful.
    if (!error && sink->status != 200 && sink->status != 206)
        throw std::runtime_error("the model could not be downloaded (HTTP " + std::to_string(sink->status) + ")");
    if (!sink->failure.empty()) {
        if (sink->have > size) fs::remove(path, ec);
        throw std::runtime_error("the model could not be saved: " + sink->failure);
    }
    if (error) throw std::runtime_error("the download stopped: " + error->message + " (it resumes on the next try)");
}

Task<void> ParakeetModelDownload::run(fs::path folder, std::function<void(double)> progress) {
    const fs::path partial = partialFolder(folder);
    std::error_code ec;
    fs::create_directories(partial, ec);
    if (ec) throw std::runtime_error("the models folder could not be made: " + ec.message());
    std::vector<Expected> expected;
    std::uint64_t total = 0;
    // Every file is described before any is fetched: the total is then known for the progress, and
    // a mismatch on the server is found before the long transfer.
    for (const auto& file : source_.files) {
        expected.push_back(co_await describe(file));
        total += expected.back().size;
    }
    std::uint64_t finished = 0;
    // Below zero so that the first report, at 0, passes the half-percent test.
    double reported = -1;
    const auto report = [&](std::uint64_t current) {
        // `current` counts within the file being fetched and `finished` covers those before it.
        // With the multilingual files, completing the encoder gives 652,184,281 of 670,478,772
        // bytes, about 0.973.
        const double p = total ? double(finished + current) / double(total) : 1.0;
        // Every half percent at most: each report redraws the pages that show it.
        if (p - reported >= 0.005 || p >= 1.0) {
            reported = p;
            if (progress) progress(p);
        }
    };
    report(0);
    for (size_t i = 0; i < source_.files.size(); ++i) {
        const auto& file = source_.files[i];
        const fs::path path = partial / file.name;
        std::uint64_t have = fs::exists(path, ec) ? fs::file_size(path, ec) : 0;
        // A file longer than expected cannot be the beginning of the right one, so it starts again
        // from nothing.
        if (ec || have > expected[i].size) {
            fs::remove(path, ec);
            have = 0;
        }
        // A file that an earlier try completed is not fetched again and goes straight to the
        // checks.
        if (have < expected[i].size)
            co_await fetch(source_.address + "/" + file.name, path, expected[i].size, report);
        have = fs::file_size(path, ec);
        if (ec || have != expected[i].size)
            throw std::runtime_error("the download of " + file.name + " was cut short (it resumes on the next try)");
        if (!expected[i].sha256.empty()) {
            const auto hashJob = [path] { return sha256Of(path); };
            // Hashing hundreds of megabytes takes a while, so it runs on a worker instead of
            // holding up the coroutine's own thread.
            const auto digest = co_await runOnWorker(hashJob);
            // An unreadable file gives an empty digest, which counts as a mismatch as well.
            if (digest != expected[i].sha256) {
                // Left in place, the file would have the full size, and every later try would skip
                // the download and fail here again.
                fs::remove(path, ec);
                throw std::runtime_error(file.name + " did not match its checksum; it was removed");
            }
        } else {
            appendAppLog("[Parakeet] no checksum known for " + file.name + "; only its size was checked");
        }
        finished += expected[i].size;
        report(0);
    }
    // Into place in one step: the model's folder exists only complete.
    fs::remove_all(folder, ec);
    fs::rename(partial, folder, ec);
    if (ec) throw std::runtime_error("the model could not be moved into place: " + ec.message());
}

// ---------------------------------------------------------------------------------------------------------------
// The worker process

namespace {

constexpr const char* kFailedToCreate = "Failed to create";

// One running worker: requests written to its stdin, one JSON line back per request, matched by id.
class RecognizerWorker : public std::enable_shared_from_this<RecognizerWorker> {
  public:
    static std::shared_ptr<RecognizerWorker> launch(const ParakeetWorkerRuntime::Options& options) {
        auto worker = std::shared_ptr<RecognizerWorker>(new RecognizerWorker());
        ProcessSpec spec;
        spec.executable = options.node.string();
        spec.arguments = {options.script.string()};
        // Node looks up modules here as well, so the script need not lie beside them.
        spec.environment["NODE_PATH"] = options.modules.string();
        spec.stdinPipe = true;
        // The worker owns the process and the process holds these callbacks; strong pointers would
        // keep both alive for ever.
        std::weak_ptr<RecognizerWorker> weak = worker;
        spec.standardOutput = ProcessOutput::chunks([weak](std::string_view bytes) {
            if (auto self = weak.lock()) self->received(bytes);
        });
        spec.standardError = ProcessOutput::chunks([weak](std::string_view bytes) {
            if (auto self = weak.lock()) self->diagnostics(bytes);
        });
        worker->process_ = std::make_unique<Process>(std::move(spec));
        if (auto error = worker->process_->start([weak](ProcessExit exit) {
                if (auto self = weak.lock()) self->exited(exit);
            }))
            throw std::runtime_error("the speech runtime could not be started: " + error->message);
        if (!options.records.empty()) {
            const pid_t pid = worker->process_->pid();
            // The record lets a later run find this worker if it is left behind. When it cannot be
            // written the path is cleared, and there is nothing to remove later.
            worker->record_ = options.records / (std::to_string(pid) + ".pid");
            if (!Process::record(worker->record_, pid)) worker->record_.clear();
        }
        return worker;
    }

    ~RecognizerWorker() {
        // Nothing more will be asked: the worker goes at once (the process's own thread reaps it).
        if (process_) {
            process_->closeStdin();
            process_->terminate();
        }
        forgetRecord();
    }

    int pid() const { return process_ ? int(process_->pid()) : -1; }

    // The worker's answer, or {"ok": false, "error": …} when it ended first.
    CallbackAwait<json> call(json request, std::string payload = {}) {
        return awaitCallback<json>([self = shared_from_this(), request = std::move(request),
                                    payload = std::move(payload)](std::function<void(json)> done) mutable {
            // `exited` has already answered everything that was waiting, so a request stored now
            // would get no answer.
            if (self->ended_) {
                done(self->endReply());
            } else {
                const std::int64_t id = self->nextId_++;
                request["id"] = id;
                if (!payload.empty()) request["bytes"] = payload.size();
                // Stored before the write, so that the reply finds it however quickly it comes.
                self->pending_[id] = std::move(done);
                self->process_->write(request.dump() + "\n");
                if (!payload.empty()) self->process_->write(payload);
            }
            return CancelHandle::make();
        });
    }

    // The runtime's own explanation of a failed load, when it printed one.
    std::string explanation() const {
        // Searches from the end, so the most recent message is taken, up to its line break or the
        // end of the text.
        const auto at = stderr_.rfind(kFailedToCreate);
        if (at == std::string::npos) return {};
        const auto end = stderr_.find('\n', at);
        return stderr_.substr(at, end == std::string::npos ? std::string::npos : end - at);
    }

  private:
    RecognizerWorker() = default;

    // Chunks need not end at line breaks. Complete lines are taken off the front one by one, and
    // an unfinished one waits in `stdout_` for the next chunk.
    void received(std::string_view bytes) {
        stdout_.append(bytes);
        for (size_t end; (end = stdout_.find('\n')) != std::string::npos;) {
            const std::string line = stdout_.substr(0, end);
            stdout_.erase(0, end + 1);
            // With exceptions turned off, a line that is not JSON gives a value that is no object,
            // and the next line skips it.
            json reply = json::parse(line, nullptr, false);
            if (!reply.is_object()) continue;
            if (reply.contains("event")) {
                // Not a reply to any request: the text is kept, and `exited` then prefers it to
                // its own general message.
                if (reply.value("event", "") == "unavailable") failure_ = reply.value("error", "");
                continue;
            }
            // A reply without an id becomes -1, which matches nothing because ids start at 1.
            const auto id = reply.value("id", std::int64_t(-1));
            auto it = pending_.find(id);
            if (it == pending_.end()) continue;
            // Taken out of the map before it is called, since the callback may send another
            // request and so change the map.
            auto done = std::move(it->second);
            pending_.erase(it);
            done(std::move(reply));
        }
    }

    void diagnostics(std::string_view bytes) {
        stderr_.append(bytes);
        // Only the end matters: the runtime's last words before a failure.
        if (stderr_.size() > 16'384) stderr_.erase(0, stderr_.size() - 8'192);
    }

    void forgetRecord() {
        std::error_code ec;
        if (!record_.empty()) fs::remove(record_, ec);
        record_.clear();
    }

    void exited(ProcessExit exit) {
        // Set before the callbacks run, so that a new request made from one of them is refused at
        // once.
        ended_ = true;
        forgetRecord();
        if (failure_.empty()) {
            failure_ = exit.signal ? "the speech runtime stopped (signal " + std::to_string(exit.signal) + ")"
                                   : "the speech runtime stopped (exit code " + std::to_string(exit.exitCode) + ")";
            if (auto why = explanation(); !why.empty()) failure_ += ": " + why;
        }
        // The loop runs over a map of its own, which the callbacks cannot alter.
        auto pending = std::move(pending_);
        pending_.clear();
        for (auto& [id, done] : pending) done(endReply());
    }

    json endReply() const { return json{{"ok", false}, {"error", failure_}}; }

    std::unique_ptr<Process> process_;
    fs::path record_;
    std::string stdout_, stderr_;
    std::map<std::int64_t, std::function<void(json)>> pending_;
    std::int64_t nextId_ = 1;
    bool ended_ = false;
    std::string failure_;
};

// Keeps the worker alive; when the last owner lets go, the worker's destructor ends the process
// and the model's memory goes with it.
class WorkerRecognizer final : public ParakeetRuntime::Recognizer {
  public:
    explicit WorkerRecognizer(std::shared_ptr<RecognizerWorker> worker) : worker_(std::move(worker)) {}

    std::unique_ptr<DecoderState> makeDecoderState() override { return std::make_unique<DecoderState>(); }

    Task<ParakeetTranscription> transcribe(std::vector<float> samples16k, DecoderState& state) override {
        json request{{"op", "transcribe"}, {"hotwords", state.hints}};
        // The samples travel as they lie in memory, four bytes each in the machine's own byte
        // order.
        std::string payload(reinterpret_cast<const char*>(samples16k.data()), samples16k.size() * sizeof(float));
        json reply = co_await worker_->call(std::move(request), std::move(payload));
        if (!reply.value("ok", false)) throw std::runtime_error(reply.value("error", std::string("recognition failed")));
        ParakeetTranscription result;
        result.text = reply.value("text", "");
        const auto tokens = reply.value("tokens", std::vector<std::string>{});
        const auto starts = reply.value("timestamps", std::vector<double>{});
        const auto durations = reply.value("durations", std::vector<double>{});
        // A token without a start time is left out, while missing durations are made up for below.
        for (size_t i = 0; i < tokens.size() && i < starts.size(); ++i) {
            ParakeetTokenTiming t;
            t.token = tokens[i];
            t.start = starts[i];
            // A token lasts its own duration where the model gives one, else until the next token.
            const double next = i + 1 < starts.size() ? starts[i + 1] : starts[i] + 0.08;
            // The maximum keeps the end from falling before the start if the next token's time is
            // earlier.
            t.end = i < durations.size() && durations[i] > 0 ? starts[i] + durations[i] : std::max(next, starts[i]);
            t.confidence = 1;
            result.tokenTimings.push_back(std::move(t));
        }
        co_return result;
    }

  private:
    std::shared_ptr<RecognizerWorker> worker_;
};

bool executable(const fs::path& path) {
    // Asks whether this process may execute the path, which covers existence too; an unset path is
    // refused first.
    return !path.empty() && ::access(path.c_str(), X_OK) == 0;
}

// Workers an earlier run recorded and left running (a crash of a build whose children outlived it): each holds a
// model of several hundred megabytes. A record's pid counts only while its command line still names the script.
void endLeftoverWorkers(const fs::path& records, const fs::path& script) {
    std::error_code ec;
    // Collected first, so the folder is no longer being read while the records are dealt with. A
    // missing folder sets `ec` and yields no entries.
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(records, ec))
        if (entry.path().extension() == ".pid") found.push_back(entry.path());
    const std::string marker = "/" + script.filename().string();
    for (const auto& record : found)
        if (auto pid = Process::endRecorded(record, marker))
            appendAppLog("[Parakeet] closed the speech worker left running (pid " + std::to_string(*pid) + ")");
}

}  // namespace

// A path in the environment variable wins and is returned without looking inside it. Otherwise the
// executable's folder and each folder above it are tried, nearest first, then the parent of the
// resources folder, each with a source-tree layout and an installed one.
std::optional<fs::path> ParakeetWorkerRuntime::findModules() {
    std::error_code ec;
    const auto holds = [&ec](const fs::path& dir) { return fs::exists(dir / "sherpa-onnx-node" / "package.json", ec); };
    if (const char* env = std::getenv("LEDGEFINCH_SPEECH_RUNTIME"); env && *env) return fs::path(env);
    std::vector<fs::path> roots;
    for (auto dir = Bundle::executablePath().parent_path(); !dir.empty(); dir = dir.parent_path()) {
        roots.push_back(dir);
        // The root's parent is the root itself, so without this the loop would not end.
        if (dir == dir.root_path()) break;
    }
    roots.push_back(Bundle::resourcesDir().parent_path());
    for (const auto& root : roots) {
        for (const fs::path& candidate :
             {root / "tools" / "speech-runtime" / "node_modules", root / "share" / "ledgefinch" / "speech-runtime" / "node_modules"})
            if (holds(candidate)) return candidate;
    }
    return std::nullopt;
}

ParakeetWorkerRuntime::Options ParakeetWorkerRuntime::defaultOptions() {
    Options options;
    options.script = Bundle::resource("Speech/recognizer-worker.js");
    options.modules = findModules().value_or(fs::path());
    options.http = &Http::shared();
    options.records = Paths::appSupportDir() / "Speech" / "workers";
    return options;
}

bool ParakeetWorkerRuntime::canRun() const {
    std::error_code ec;
    // The runtime's library is built for x86-64 Linux only.
    return executable(options_.node) && fs::exists(options_.script, ec) &&
           fs::exists(options_.modules / "sherpa-onnx-node" / "package.json", ec) &&
           fs::exists(options_.modules / "sherpa-onnx-linux-x64" / "libonnxruntime.so", ec);
}

bool ParakeetWorkerRuntime::modelsPresent(const fs::path& folder) const {
    std::error_code ec;
    // Looks at names only, not at sizes or checksums; `ParakeetModelDownload::run` does those
    // checks before the folder gets its final name.
    for (const auto& file : options_.source.files)
        if (!fs::is_regular_file(folder / file.name, ec)) return false;
    return true;
}

Task<void> ParakeetWorkerRuntime::download(fs::path folder, std::function<void(double)> progress) {
    if (!options_.http) throw std::runtime_error("downloads are not available");
    ParakeetModelDownload job(*options_.http, options_.source);
    // Awaited here rather than returned, because `job` lives in this coroutine and must last until
    // the download is over.
    co_await job.run(std::move(folder), std::move(progress));
}

// Every call starts a worker of its own and returns only after the model has loaded in it. On
// failure the exception releases the only reference, which ends that process.
Task<std::shared_ptr<ParakeetRuntime::Recognizer>> ParakeetWorkerRuntime::load(fs::path folder) {
    if (!leftoversEnded_ && !options_.records.empty()) {
        // Before this run's first worker, and also when it cannot start one: a leftover only costs memory.
        leftoversEnded_ = true;
        endLeftoverWorkers(options_.records, options_.script);
    }
    if (!canRun()) throw std::runtime_error("the speech runtime is not installed");
    auto worker = RecognizerWorker::launch(options_);
    lastPid_ = worker->pid();
    json request{{"op", "load"}, {"folder", folder.string()}, {"threads", options_.threads}};
    json reply = co_await worker->call(std::move(request));
    if (!reply.value("ok", false)) {
        std::string message = "the model could not be loaded: " + reply.value("error", std::string("unknown error"));
        // When the process has died, `exited` has already added this explanation to the error, so
        // it is appended only if absent.
        if (auto why = worker->explanation(); !why.empty() && message.find(why) == std::string::npos)
            message += " (" + why + ")";
        appendAppLog("[Parakeet] " + message);
        throw std::runtime_error(message);
    }
    co_return std::make_shared<WorkerRecognizer>(std::move(worker));
}

}  // namespace lf
