// The on-device recogniser for real: the speech runtime's worker process runs a tiny transducer model that the test
// makes (python3-onnx, random weights, the inputs, outputs and metadata the runtime reads), and the model download
// runs against a loopback server.
#include "App/Dictation/ParakeetWorker.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <mutex>
#include <random>
#include <set>

#include "Platform/Foundation/Crypto.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/Http.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Foundation/Process.h"
#include "Platform/Services/AudioOut.h"
#include "support/AudioFiles.h"
#include "support/LoopbackHttpServer.h"
#include "support/ProcessEnded.h"
#include "support/TempHome.h"

// POSIX leaves this declaration to the program, and it must stay outside the namespaces to name
// the C library's variable. The leftover-worker test passes it to posix_spawn so that its children
// get the test's own environment, including the PATH the old script needs to find sleep.
extern char** environ;

namespace lf {
namespace {

namespace fs = std::filesystem;

// The tiny model's files under the names the runtime expects.
ParakeetModelSource tinySource(std::string address = {}) {
    // The name is also the model's folder below the models root, so tests write to root /
    // "tiny-tdt". The file order counts: the interrupted download expects the encoder to be
    // fetched first, and the checksum test expects it to be kept when the joiner is refused. The
    // entries pin no size or checksum; the pinned-model test fills those in for the joiner.
    return {std::move(address), "tiny-tdt",
            {{"encoder.int8.onnx", 0, ""}, {"decoder.int8.onnx", 0, ""}, {"joiner.int8.onnx", 0, ""}, {"tokens.txt", 0, ""}}};
}

// What is not set here keeps its default. The worker script comes from the source tree, so the
// tests run the script that belongs to this code.
ParakeetWorkerRuntime::Options workerOptions() {
    auto options = ParakeetWorkerRuntime::defaultOptions();
    options.script = test::sourceDir() / "Resources" / "Speech" / "recognizer-worker.js";
    options.source = tinySource();
    options.threads = 1;
    return options;
}

// Writes the tiny model into the folder; false when python3-onnx is missing.
bool makeTinyModel(const fs::path& folder, int seed = 7) {
    ProcessSpec spec;
    spec.executable = "/usr/bin/python3";
    spec.arguments = {(test::sourceDir() / "tests" / "support" / "tiny_transducer.py").string(), folder.string(),
                      std::to_string(seed)};
    auto result = Process::run(spec, 60);
    // Three things must hold: an exit was recorded, its code is 0 and no signal ended the script.
    // Whatever makes the script fail gives false, which SetUp turns into a skip; the tests
    // themselves run after that probe and assert on it.
    return result.exit && result.exit->exitCode == 0 && result.exit->signal == 0;
}

// Espeak-ng speech as 16 kHz mono samples.
std::vector<float> spoken(const fs::path& dir, const std::string& text) {
    const auto wav = dir / "spoken.wav";
    // An empty vector stands for speech that could not be made as well as for a clip that could
    // not be decoded, and the caller skips its test on it.
    if (!test::speakToWav(wav, text)) return {};
    auto clip = decodeAudioFile(wav);
    if (!clip) return {};
    // The resampler is built for the clip's own rate and one channel, and the buffer below repeats
    // both. The two must change together.
    auto resampler = Resampler16k::make(AudioFormat{double(clip->sampleRate), 1});
    AudioPCMBuffer buffer;
    buffer.sampleRate = clip->sampleRate;
    buffer.channels = {clip->samples};
    return resampler->convert(buffer);
}

// Runs a coroutine to its end from plain test code: a wrapper started on the loop awaits the task
// and stores its value, while runUntil pumps the loop until the wrapper sets its flag. An empty
// result means the task gave no value; if it threw, the message is in error when the caller passed
// one. For a T that can itself be null there are two layers to test, as the caller of load does.
template <class T>
std::optional<T> runTask(ManualMainLoop& loop, Task<T> task, std::optional<std::string>* error = nullptr) {
    std::optional<T> out;
    bool over = false;
    start(
        [&]() -> Task<void> {
            // Catching here lets the wrapper reach the line that sets the flag on the failing path
            // too. Otherwise a task that throws would leave the wait below to run out its time.
            try {
                out = co_await std::move(task);
            } catch (const std::exception& e) {
                if (error) *error = e.what();
            }
            over = true;
        },
        loop);
    EXPECT_TRUE(loop.runUntil([&] { return over; }, 60));
    return out;
}

class ParakeetWorkerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!ParakeetWorkerRuntime(workerOptions()).canRun())
            GTEST_SKIP() << "the speech runtime is not installed (tools/setup-deps.sh)";
        // The probe model goes beside the Models folder and not into it, so each test starts
        // without an installed model and places its own.
        if (!makeTinyModel(home.path() / "probe")) GTEST_SKIP() << "python3-onnx is not installed";
    }
    test::TempHome home;
    ManualMainLoop loop;
};

TEST_F(ParakeetWorkerTest, ATinyModelTurnsSpeechIntoTokensWithTimes) {
    ParakeetWorkerRuntime runtime(workerOptions());
    const fs::path root = home.path() / "Models";
    // The model must be in place before Parakeet is made, because its state is read straight after
    // construction. With no folder there it starts as missing, as the download tests show.
    ASSERT_TRUE(makeTinyModel(root / "tiny-tdt"));
    Parakeet parakeet(runtime, root);
    ASSERT_EQ(parakeet.state->kind, Parakeet::State::Kind::ready);
    const auto samples = spoken(home.path(), "hello world, this is a test of the recogniser");
    if (samples.empty()) GTEST_SKIP() << "espeak-ng is not installed";
    // Times are checked against the padded audio, which is what sets the length here, at 16,000
    // samples a second. With 48,000 padded samples this is 3.0, and a token may end at 3.5 at the
    // latest.
    const double seconds = double(Parakeet::padded(samples).size()) / 16'000;

    // Twice through the one shared worker, the second time with hints (the model's pieces and a word it lacks).
    for (const bool hinted : {false, true}) {
        SCOPED_TRACE(hinted ? "with hints" : "without hints");
        std::optional<std::string> error;
        auto result = runTask(loop, parakeet.transcribeWithTimings(
                                        samples, hinted ? std::vector<std::string>{"the on", "zorglub"}
                                                        : std::vector<std::string>{}),
                              &error);
        ASSERT_TRUE(result) << error.value_or("");
        EXPECT_FALSE(result->text.empty());
        ASSERT_FALSE(result->tokenTimings.empty());
        double last = 0;
        for (const auto& t : result->tokenTimings) {
            EXPECT_FALSE(t.token.empty());
            // Starts may repeat but not go back: 0.32, 0.32, 0.40 passes and 0.40, 0.32 fails.
            // Only the start is carried over, so a token may end after the next one begins.
            EXPECT_GE(t.start, last);
            EXPECT_LE(t.start, t.end);
            EXPECT_LE(t.end, seconds + 0.5);
            last = t.start;
        }
    }
    EXPECT_GT(runtime.lastWorkerPid(), 0);
    // Signal 0 sends nothing and only asks whether the process exists. The check above gives this
    // one its meaning, since pid 0 would address the test's own process group and succeed as well.
    EXPECT_EQ(::kill(runtime.lastWorkerPid(), 0), 0) << "one worker serves every transcription";
    // Removing the model lets the worker go.
    const int pid = runtime.lastWorkerPid();
    parakeet.remove();
    // A process that has ended but has not been waited for still answers kill, so this passes only
    // once the worker has also been reaped.
    EXPECT_TRUE(loop.runUntil([&] { return ::kill(pid, 0) != 0; }, 10));
    EXPECT_EQ(parakeet.state->kind, Parakeet::State::Kind::missing);
}

TEST_F(ParakeetWorkerTest, ABrokenModelFailsWithAClearMessageAndNothingCrashes) {
    ParakeetWorkerRuntime runtime(workerOptions());
    const fs::path root = home.path() / "Models";
    const fs::path folder = root / "tiny-tdt";
    ASSERT_TRUE(makeTinyModel(folder));
    struct Case {
        std::string name;
        std::function<void()> damage;
        std::string expected;  // in the message
    };
    // Each case damages one file of a complete model. The encoder keeps its first half, the joiner
    // becomes plain text, and the tokens file stays well formed but has no blank entry, the one
    // written <blk> in the download fixture's copy.
    const std::vector<Case> cases{
        {"truncated encoder",
         [&] { fs::resize_file(folder / "encoder.int8.onnx", fs::file_size(folder / "encoder.int8.onnx") / 2); },
         "could not be loaded"},
        {"garbage joiner", [&] { std::ofstream(folder / "joiner.int8.onnx") << "not a model"; }, "could not be loaded"},
        {"tokens without the blank", [&] { std::ofstream(folder / "tokens.txt") << "a 0\nb 1\n"; }, "could not be loaded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a whole model, so only its own damage can cause the failure. The
        // runtime is made once outside the loop, so loads after the first run on one that has
        // already met a broken model.
        fs::remove_all(folder);
        ASSERT_TRUE(makeTinyModel(folder));
        c.damage();
        Parakeet parakeet(runtime, root);
        // Damage does not show yet: a folder with a broken file still counts as ready, and the
        // failure comes with the first transcription, which has to load the model.
        ASSERT_EQ(parakeet.state->kind, Parakeet::State::Kind::ready);
        std::optional<std::string> error;
        auto result = runTask(loop, parakeet.transcribeWithTimings(std::vector<float>(16'000, 0.0f)), &error);
        EXPECT_FALSE(result);
        ASSERT_TRUE(error);
        EXPECT_NE(error->find(c.expected), std::string::npos) << *error;
        // The hub shows the failure and offers the download again.
        EXPECT_EQ(parakeet.state->kind, Parakeet::State::Kind::failed);
        EXPECT_EQ(parakeet.state->message, *error);
    }
}

// A worker an earlier run left behind goes before this run's first one starts; each worker is recorded while it runs.
// The worker here is a stand-in script that answers the load request (the runtime's files are empty stand-ins too).
TEST(ParakeetWorkerRecords, ALeftoverWorkerIsEndedFirstAndEachWorkerIsRecordedWhileItRuns) {
    test::TempHome home;
    ManualMainLoop loop;
    const fs::path modules = home.path() / "modules";
    for (const fs::path& file : {modules / "sherpa-onnx-node" / "package.json",
                                 modules / "sherpa-onnx-linux-x64" / "libonnxruntime.so"}) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "";
    }
    auto script = [&](const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
        return path;
    };
    ParakeetWorkerRuntime::Options options;
    // The shell takes Node's place because it too runs a script given as an argument. The scripts
    // therefore need no execute permission.
    options.node = "/bin/sh";
    // Reads the load request, answers it, then keeps reading until its input closes, so the worker
    // stays alive while its record is checked. The answer's id is fixed at 1, so the script fits
    // only the first request of a new runtime.
    options.script = script(home.path() / "new" / "Speech" / "recognizer-worker.js",
                            "read -r request\necho '{\"id\":1,\"ok\":true}'\nwhile read -r line; do :; done\n");
    options.modules = modules;
    options.records = home.path() / "records";

    // An older run's worker, still running, and a record whose pid now belongs to another program.
    auto spawn = [](std::vector<std::string> args) {
        // posix_spawn wants writable pointers with a null at the end. These point into args, which
        // the lambda holds by value, so they stay valid through the call.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        EXPECT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        return pid;
    };
    // The old script lies in another folder but ends in the same Speech/recognizer-worker.js. The
    // runtime has to recognise it as a worker although it is not the script in its options.
    const fs::path oldScript =
        script(home.path() / "old" / "Speech" / "recognizer-worker.js", "while :; do sleep 0.2; done\n");
    const pid_t leftover = spawn({"/bin/sh", oldScript.string()});
    const pid_t other = spawn({"/bin/sleep", "30"});
    ASSERT_TRUE(Process::record(options.records / (std::to_string(leftover) + ".pid"), leftover));
    ASSERT_TRUE(Process::record(options.records / (std::to_string(other) + ".pid"), other));

    ParakeetWorkerRuntime runtime(options);
    std::optional<std::string> error;
    auto recognizer = runTask(loop, runtime.load(home.path() / "model"), &error);
    ASSERT_TRUE(recognizer && *recognizer) << error.value_or("");
    int status = 0;
    // With WNOHANG, waitpid returns the pid of a child that has ended and 0 for one still running.
    // Nothing waits here, so the leftover must already be gone when load has finished.
    EXPECT_EQ(::waitpid(leftover, &status, WNOHANG), leftover) << "the leftover worker still runs";
    EXPECT_EQ(::waitpid(other, &status, WNOHANG), 0) << "another program's pid was ended";
    const int worker = runtime.lastWorkerPid();
    ASSERT_GT(worker, 0);
    std::vector<fs::path> records;
    for (const auto& entry : fs::directory_iterator(options.records)) records.push_back(entry.path());
    // Exactly one record remains. The other program's record is gone too, although that program
    // itself must live on.
    EXPECT_EQ(records, std::vector<fs::path>{options.records / (std::to_string(worker) + ".pid")});

    // Released, the worker goes and so does its record.
    recognizer.reset();
    EXPECT_TRUE(loop.runUntil([&] { return test::processEnded(worker); }, 20));
    EXPECT_TRUE(fs::is_empty(options.records));
    for (pid_t pid : {leftover, other}) {
        ::kill(pid, SIGKILL);  // a failed case must not leave them to hold the test's output open
        ::waitpid(pid, &status, 0);
    }
}

// A model server on loopback: HEAD describes each file the way the real host does (declared size and SHA-256),
// GET serves it with ranges, and can be told to drop the connection part way or to declare a wrong checksum.
struct ModelServer {
    std::map<std::string, std::string> files;
    // The handler runs on the server's threads and holds this for ranges and cutAfter. It reads
    // files, wrongChecksumFor and undescribed without it, so those are to be set only between
    // downloads.
    std::mutex mutex;
    std::vector<std::string> ranges;  // the Range header of each GET ("" without)
    std::optional<size_t> cutAfter;  // bytes of the next GET before the connection drops
    std::string wrongChecksumFor;
    std::set<std::string> undescribed;  // served without a declared size or checksum, as small files are
    // Declared last and so destroyed first, while the fields its handler refers to still exist.
    test::LoopbackHttpServer server;

    explicit ModelServer(std::map<std::string, std::string> content) : files(std::move(content)) {
        // httplib sends HEAD requests to Get handlers as well, so this one answers both. The
        // method check further down keeps HEAD out of the log and stops it from using up the cut.
        server.server().Get(R"(/m/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string name = req.matches[1];
            auto it = files.find(name);
            if (it == files.end()) {
                res.status = 404;
                return;
            }
            const std::string body = it->second;
            std::string sha = Crypto::hexEncode(Crypto::sha256(body));
            if (name == wrongChecksumFor) sha = std::string(64, '0');
            if (!undescribed.count(name)) {
                res.set_header("X-Linked-Size", std::to_string(body.size()));
                res.set_header("X-Linked-Etag", "\"" + sha + "\"");
            }
            std::optional<size_t> cut;
            {
                std::lock_guard lock(mutex);
                if (req.method == "GET") {
                    ranges.push_back(req.get_header_value("Range"));
                    // Taking the value also clears it, so one GET is cut and the next try runs
                    // through.
                    cut = std::exchange(cutAfter, std::nullopt);
                }
            }
            // httplib passes the offset and length of the part asked for, so a resumed GET starts
            // in the middle of the body, and a cut counts from there. For the whole encoder and a
            // cut of 150,000, the loop writes 36 blocks of 4,096 and a last one of 2,544.
            // Returning false then ends the connection short of the declared length. The provider
            // runs after the handler has returned, which is why body and cut are captured by
            // value.
            res.set_content_provider(body.size(), "application/octet-stream",
                                     [body, cut](size_t offset, size_t length, httplib::DataSink& sink) {
                                         size_t end = offset + length;
                                         if (cut && offset + *cut < end) end = offset + *cut;
                                         for (size_t at = offset; at < end; at += 4096)
                                             if (!sink.write(body.data() + at, std::min<size_t>(4096, end - at)))
                                                 return false;
                                         return end == offset + length;
                                     });
        });
        server.start();
    }
    // The path has to match the /m/ of the route above.
    std::string address() const { return server.baseUrl() + "/m"; }
};

// A fixed seed gives the same bytes on each run. Varied bytes also make a part joined at the wrong
// offset show up in the comparison, which a constant fill would hide.
std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = char(gen() & 0xFF);
    return s;
}

class ParakeetDownloadTest : public ::testing::Test {
  protected:
    // The download tests never load these files, so random bytes will do. The encoder is larger
    // than the 150,000 byte cut, so that cut falls inside the first file.
    ParakeetDownloadTest()
        : models({{"encoder.int8.onnx", randomBytes(400'000, 1)},
                  {"decoder.int8.onnx", randomBytes(30'000, 2)},
                  {"joiner.int8.onnx", randomBytes(50'000, 3)},
                  {"tokens.txt", "a 0\nb 1\n<blk> 2\n"}}) {}
    ParakeetWorkerRuntime::Options options() {
        auto o = workerOptions();
        // The runtime gets a pointer to the fixture's Http. Each test makes its runtime as a
        // local, so it is gone before the fixture is.
        o.http = &http;
        o.source = tinySource(models.address());
        return o;
    }
    // Starts the download and waits until it ends; the progress values seen.
    std::vector<double> download(Parakeet& parakeet) {
        std::vector<double> seen;
        // Subscribing before the download starts is what lets the list begin with the first value,
        // 0.0.
        auto sub = parakeet.state.sink([&](const Parakeet::State& s) {
            if (s.kind == Parakeet::State::Kind::downloading) seen.push_back(s.progress);
        });
        parakeet.download();
        // This relies on download() having set the state to downloading; otherwise the wait would
        // end on the old missing or failed state.
        EXPECT_TRUE(loop.runUntil([&] { return parakeet.state->kind != Parakeet::State::Kind::downloading; }, 60));
        return seen;
    }
    fs::path folder() const { return home.path() / "Models" / "tiny-tdt"; }

    test::TempHome home;
    ManualMainLoop loop;
    // Takes the loop's address, so the loop must be declared above it.
    Http http{&loop};
    ModelServer models;
};

TEST_F(ParakeetDownloadTest, DownloadsWithProgressIntoPlaceAndRemoveDeletesTheFolder) {
    ParakeetWorkerRuntime runtime(options());
    if (!runtime.canRun()) GTEST_SKIP() << "the speech runtime is not installed";
    Parakeet parakeet(runtime, home.path() / "Models");
    ASSERT_EQ(parakeet.state->kind, Parakeet::State::Kind::missing);
    const auto seen = download(parakeet);
    ASSERT_EQ(parakeet.state->kind, Parakeet::State::Kind::ready) << parakeet.state->message;
    ASSERT_GE(seen.size(), 10u) << "progress in steps";
    EXPECT_DOUBLE_EQ(seen.front(), 0.0);
    EXPECT_DOUBLE_EQ(seen.back(), 1.0);
    // Progress covers the whole model: a value that began again with each file would break the
    // order.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    for (const auto& [name, body] : models.files) EXPECT_EQ(readFile(folder() / name).value_or(""), body) << name;
    EXPECT_FALSE(fs::exists(ParakeetModelDownload::partialFolder(folder())));
    parakeet.remove();
    // Removing takes away the models root as well, not just the model's own folder.
    EXPECT_FALSE(fs::exists(home.path() / "Models"));
    EXPECT_EQ(parakeet.state->kind, Parakeet::State::Kind::missing);
}

TEST_F(ParakeetDownloadTest, AnInterruptedDownloadResumesWhereItStopped) {
    ParakeetWorkerRuntime runtime(options());
    if (!runtime.canRun()) GTEST_SKIP() << "the speech runtime is not installed";
    Parakeet parakeet(runtime, home.path() / "Models");
    models.cutAfter = 150'000;
    download(parakeet);
    ASSERT_EQ(parakeet.state->kind, Parakeet::State::Kind::failed);
    EXPECT_FALSE(parakeet.state->message.empty());
    // The final folder must not appear before everything is there, since a Parakeet made later
    // would take it for an installed model.
    EXPECT_FALSE(fs::exists(folder()));
    // The encoder, first of the files, was cut off part way.
    const auto part = ParakeetModelDownload::partialFolder(folder()) / "encoder.int8.onnx";
    ASSERT_TRUE(fs::exists(part));
    const auto kept = fs::file_size(part);
    EXPECT_GT(kept, 0u);
    // The client may keep less than the server sent before the drop, so the size is only bounded
    // here and the exact value is used for the range below.
    EXPECT_LE(kept, 150'000u);

    download(parakeet);
    ASSERT_EQ(parakeet.state->kind, Parakeet::State::Kind::ready) << parakeet.state->message;
    std::lock_guard lock(models.mutex);
    ASSERT_GE(models.ranges.size(), 2u);
    // Entry 0 is the GET that was cut, entry 1 the first of the second try. If 147,456 bytes were
    // kept, it must read "bytes=147456-".
    EXPECT_EQ(models.ranges[1], "bytes=" + std::to_string(kept) + "-");
    for (const auto& [name, body] : models.files) EXPECT_EQ(readFile(folder() / name).value_or(""), body) << name;
}

TEST_F(ParakeetDownloadTest, AFileThatDoesNotMatchItsChecksumIsRefusedAndRemoved) {
    ParakeetWorkerRuntime runtime(options());
    if (!runtime.canRun()) GTEST_SKIP() << "the speech runtime is not installed";
    Parakeet parakeet(runtime, home.path() / "Models");
    models.wrongChecksumFor = "joiner.int8.onnx";
    download(parakeet);
    ASSERT_EQ(parakeet.state->kind, Parakeet::State::Kind::failed);
    EXPECT_NE(parakeet.state->message.find("joiner.int8.onnx did not match its checksum"), std::string::npos)
        << parakeet.state->message;
    EXPECT_FALSE(fs::exists(ParakeetModelDownload::partialFolder(folder()) / "joiner.int8.onnx"));
    EXPECT_FALSE(fs::exists(folder()));
    // Files checked before it stay for the next try.
    EXPECT_TRUE(fs::exists(ParakeetModelDownload::partialFolder(folder()) / "encoder.int8.onnx"));
}

// The app's model names each file's size and checksum itself: a server file that is not that one is refused,
// whether the server says so (another declared size or checksum: before any byte comes) or not (other bytes under
// the same name: removed once read), and the one that is, is taken.
TEST_F(ParakeetDownloadTest, APinnedModelTakesOnlyTheFilesItNames) {
    const std::string joiner = models.files.at("joiner.int8.onnx");
    const std::string joinerSha = Crypto::hexEncode(Crypto::sha256(joiner));
    struct Case {
        const char* what;
        std::uint64_t size;
        std::string sha256;
        bool describedByServer;
        const char* failure;  // none: taken
    };
    // The joiner has 50,000 bytes. The first case pins 50,001 with the true checksum, so only the
    // size differs; the second differs only in the checksum. The third pins that same false
    // checksum while the server declares nothing, so only reading the file can tell.
    const std::vector<Case> cases{
        {"another declared size", joiner.size() + 1, joinerSha, true, "not the expected one (joiner.int8.onnx)"},
        {"another declared checksum", joiner.size(), std::string(64, 'a'), true,
         "not the expected one (joiner.int8.onnx)"},
        {"other bytes, nothing declared", joiner.size(), std::string(64, 'a'), false,
         "joiner.int8.onnx did not match its checksum"},
        {"the named file, nothing declared", joiner.size(), joinerSha, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        // A refused try leaves its checked files in the partial folder, so each case clears them
        // to begin from nothing.
        fs::remove_all(home.path() / "Models", ec);
        auto o = options();
        for (auto& file : o.source.files)
            if (file.name == "joiner.int8.onnx") file = {file.name, c.size, c.sha256};
        // The server is shared by the cases, so both branches set this anew.
        if (c.describedByServer)
            models.undescribed.clear();
        else
            models.undescribed = {"joiner.int8.onnx"};
        {
            std::lock_guard lock(models.mutex);
            models.ranges.clear();
        }
        ParakeetWorkerRuntime runtime(o);
        if (!runtime.canRun()) GTEST_SKIP() << "the speech runtime is not installed";
        Parakeet parakeet(runtime, home.path() / "Models");
        download(parakeet);
        if (!c.failure) {
            EXPECT_EQ(parakeet.state->kind, Parakeet::State::Kind::ready) << parakeet.state->message;
            EXPECT_EQ(readFile(folder() / "joiner.int8.onnx").value_or(""), joiner);
            continue;
        }
        ASSERT_EQ(parakeet.state->kind, Parakeet::State::Kind::failed);
        EXPECT_NE(parakeet.state->message.find(c.failure), std::string::npos) << parakeet.state->message;
        EXPECT_FALSE(fs::exists(folder()));
        EXPECT_FALSE(fs::exists(ParakeetModelDownload::partialFolder(folder()) / "joiner.int8.onnx"));
        std::lock_guard lock(models.mutex);
        if (c.describedByServer) {
            // The log holds the GETs of all files, and the encoder comes before the joiner. An
            // empty log thus shows that the joiner's description was compared before the first
            // file was fetched.
            EXPECT_TRUE(models.ranges.empty()) << "nothing was fetched";
        }
    }
}

}  // namespace
}  // namespace lf
