// The on-device recogniser's costs. Without a model: the worker process's start-up (node, the speech runtime and its
// first answer). With a real Parakeet model in the folder LEDGEFINCH_PARAKEET_MODEL names (the benchmarks needing it
// are left out otherwise, which the program says on a SKIPPED line): the real-time factor on one and on two threads, the worker's memory, the time from the end of a
// five-second utterance (the key's release) to its text, and the word error rate on 20 espeak-ng sentences next to
// pocketsphinx's on the same audio.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "App/Dictation/ParakeetWorker.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Services/AudioOut.h"
#include "Platform/Services/SampleRateConverter.h"
#include "Platform/Services/SpeechRecognizer.h"

using namespace lf;
namespace fs = std::filesystem;

namespace {

// mkdtemp writes the name it chose over the trailing X's in place, so pattern holds the real path
// once it returns. Each call makes a new directory, and a failure aborts the run.
fs::path scratch() {
    std::string pattern = (fs::temp_directory_path() / "lf-ondevice-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return pattern;
}

// Speaks text into a WAV file and resamples it to 16 kHz mono. An empty result means that speaking
// or decoding failed. The text sits in single quotes in a shell command, so it must contain no
// apostrophe; the sentences used here have none.
std::vector<float> speak16k(const std::string& text) {
    const auto wav = scratch() / "speech.wav";
    const std::string command = "espeak-ng -v en-us+f2 -s 150 -w '" + wav.string() + "' '" + text + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return {};
    auto clip = decodeAudioFile(wav);
    // convertMono is given samples.size() as its length, which matches the frame count only for a
    // single channel.
    if (!clip || clip->channels != 1) return {};
    auto conv = SampleRateConverter::make(clip->sampleRate, 1, 16000);
    std::vector<float> out;
    conv->convertMono(clip->samples.data(), clip->samples.size(), out, clip->samples.size());
    conv->flush(out);
    return out;
}

const char* kFiveSeconds =
    "please send the report to the team before the meeting on friday and remember to book a room for the review";

// An unset variable, an empty one and a path that is not a directory all give nullopt, so callers
// have one case to test.
std::optional<fs::path> modelFolder() {
    const char* env = std::getenv("LEDGEFINCH_PARAKEET_MODEL");
    if (!env || !*env || !fs::is_directory(env)) return std::nullopt;
    return fs::path(env);
}

// Only the last path component goes in here; the callers pass the parent path to Parakeet. For
// /models/abc these are "abc" and "/models".
ParakeetWorkerRuntime::Options options(int threads, const fs::path& folder) {
    auto o = ParakeetWorkerRuntime::defaultOptions();
    o.threads = threads;
    o.source.folderName = folder.filename().string();
    return o;
}

// Runs a coroutine to its end from ordinary code by driving the manual loop. An exception becomes
// nullopt with its message in error; on success error is left as it was, so a reused string can
// still hold an earlier message.
template <class T>
std::optional<T> await(ManualMainLoop& loop, Task<T> task, std::string* error = nullptr) {
    std::optional<T> out;
    bool over = false;
    start(
        [&]() -> Task<void> {
            try {
                out = co_await std::move(task);
            } catch (const std::exception& e) {
                if (error) *error = e.what();
            }
            // Set after the catch, so that a task that throws ends the wait below just as one that
            // returns does.
            over = true;
        },
        loop);
    loop.runUntil([&] { return over; }, 600);
    return out;
}

double residentBytes(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // The kernel gives this figure in kB. substr(6) drops the label, and stod skips the blanks and
    // stops at the unit: "VmRSS: 20480 kB" gives 20480 * 1024 = 20,971,520 bytes. A process that
    // is gone has no such file, and the result is 0.
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) * 1024;
    return 0;
}

// Lower-cases the text and splits it at everything but letters, digits and apostrophes, so case
// and punctuation do not count as word errors: "Hi, Bob's" gives "hi" and "bob's".
std::vector<std::string> wordsOf(const std::string& text) {
    std::vector<std::string> out;
    std::string word;
    // The added space ends the last word, which would otherwise never be pushed.
    for (const char raw : text + " ") {
        // isalnum and tolower are undefined for negative values, which a plain char can hold for
        // bytes outside ASCII.
        const unsigned char c = static_cast<unsigned char>(raw);
        if (std::isalnum(c) || c == '\'') {
            word += char(std::tolower(c));
        } else if (!word.empty()) {
            out.push_back(word);
            word.clear();
        }
    }
    return out;
}

// Word edit distance.
size_t editDistance(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // One row stands in for the whole table: after pass i, row[j] is the distance between the
    // first i words of a and the first j words of b. At the start, j words are j insertions away
    // from nothing.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // The old value is the next column's diagonal, so it is saved before the line below
            // overwrites it.
            const size_t up = row[j];
            // The three choices are a deletion, an insertion, and a match or substitution. For
            // "next song" against "next", the row goes from {0, 1} to {1, 0} to {2, 1}: one
            // deleted word.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    // With b empty this is a.size(), so a recogniser that hears nothing gets every reference word
    // wrong.
    return row[b.size()];
}

// Without a model: from launching the worker to its answer (here, that the folder holds no model).
void BM_WorkerStartUp(benchmark::State& state) {
    ParakeetWorkerRuntime runtime(ParakeetWorkerRuntime::defaultOptions());
    if (!runtime.canRun()) {
        state.SkipWithError("the speech runtime is not installed (tools/setup-deps.sh)");
        return;
    }
    ManualMainLoop loop;
    const fs::path empty = scratch();
    double rss = 0;
    for (auto _ : state) {
        std::string error;
        auto recognizer = await(loop, runtime.load(empty), &error);
        // Success here is the expected failure: load must throw a message containing "missing". A
        // recogniser, or any other message, marks the case as failed.
        if (recognizer || error.find("missing") == std::string::npos) state.SkipWithError(error.c_str());
        rss = std::max(rss, residentBytes(runtime.lastWorkerPid()));
    }
    state.counters["worker_rss_mb"] = rss / 1e6;
}
// The work is done in another process, whose processor time this one's would leave out, so wall
// time is used.
BENCHMARK(BM_WorkerStartUp)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The real-time factor and the key-release-to-text time of five seconds of speech, on 1 and 2 threads.
void BM_ParakeetFiveSeconds(benchmark::State& state) {
    const auto folder = modelFolder();
    if (!folder) {
        state.SkipWithError("LEDGEFINCH_PARAKEET_MODEL names no model folder");
        return;
    }
    const auto samples = speak16k(kFiveSeconds);
    if (samples.empty()) {
        state.SkipWithError("espeak-ng could not speak");
        return;
    }
    ParakeetWorkerRuntime runtime(options(int(state.range(0)), *folder));
    ManualMainLoop loop;
    Parakeet parakeet(runtime, folder->parent_path());
    std::string error;
    // Awaited before the timed loop, so that its set-up is not counted in the transcription times.
    if (!await(loop, parakeet.manager(), &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::string text;
    for (auto _ : state) {
        auto result = await(loop, parakeet.transcribeWithTimings(samples), &error);
        // The label shows the last pass only: its text, or the error message if it failed.
        text = result ? result->text : error;
    }
    const double speechSeconds = double(samples.size()) / 16000;
    state.counters["speech_s"] = speechSeconds;
    // kIsRate divides by the elapsed time and kInvert turns the quotient over, leaving time per
    // second of speech. Ten passes over 5 s of speech in 20 s give 50 / 20 = 2.5, inverted to 0.4;
    // below 1 is faster than real time.
    state.counters["rtf"] = benchmark::Counter(double(state.iterations()) * speechSeconds,
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["worker_rss_mb"] = residentBytes(runtime.lastWorkerPid()) / 1e6;
    state.SetLabel(text);
}

// Word error rates of the model and of pocketsphinx on the same 20 sentences.
void BM_WordErrorRate(benchmark::State& state) {
    const auto folder = modelFolder();
    if (!folder) {
        state.SkipWithError("LEDGEFINCH_PARAKEET_MODEL names no model folder");
        return;
    }
    const std::vector<std::string> sentences{
        "the meeting moved to thursday afternoon",      "please open the pull request for review",
        "add github to the island",                     "what is the weather like in paris today",
        "send a message to my brother",                 "remind me to call the dentist tomorrow",
        "the build failed on the second step",          "play some music while i work",
        "turn the volume down a little",                "how many sales did we make this week",
        "write a short note about the new release",     "the deadline is the end of the month",
        "open the settings and change the language",    "next song please",
        "summarise the last three emails",              "the server answered with an error",
        "book a table for two at eight",                "check the status of the deployment",
        "the quick brown fox jumps over the lazy dog",  "thank you that will be all for now"};
    ParakeetWorkerRuntime runtime(options(2, *folder));
    ManualMainLoop loop;
    Parakeet parakeet(runtime, folder->parent_path());
    PocketSphinxRecognition sphinx;
    std::string error;
    if (!await(loop, parakeet.manager(), &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    double modelErrors = 0, sphinxErrors = 0, words = 0;
    for (auto _ : state) {
        // Reset on each pass, so the rates describe one pass over the sentences however many
        // iterations run.
        modelErrors = sphinxErrors = words = 0;
        for (const auto& sentence : sentences) {
            // Speaking is inside the timed loop, as are both recognisers, so this case's time is
            // no measure of either; its counters are the result.
            const auto samples = speak16k(sentence);
            const auto reference = wordsOf(sentence);
            words += double(reference.size());
            auto heard = await(loop, parakeet.transcribeWithTimings(samples), &error);
            // A failed transcription counts as empty text, which adds all the sentence's words as
            // errors instead of dropping it from the rate.
            modelErrors += double(editDistance(reference, wordsOf(heard ? heard->text : "")));
            auto plain = sphinx.recognize(Parakeet::padded(samples));
            sphinxErrors += double(editDistance(reference, wordsOf(plain ? plain->formattedString : "")));
        }
    }
    // Errors are pooled over all sentences before dividing, so longer sentences weigh more.
    // Inserted words count too, so a rate can exceed 1.
    state.counters["wer_parakeet"] = modelErrors / words;
    state.counters["wer_pocketsphinx"] = sphinxErrors / words;
}

// The model is a download of its own, absent from most machines: without it its cases are not registered (a case
// that errors fails `make bench`), and the output says so.
const bool kModelCases = [] {
    // This runs during static initialisation, so the cases are registered before main starts the
    // benchmarks.
    if (!modelFolder()) {
        std::printf(
            "SKIPPED: the Parakeet cases (real-time factor, word error rate): LEDGEFINCH_PARAKEET_MODEL names "
            "no model folder\n");
        return false;
    }
    benchmark::RegisterBenchmark("BM_ParakeetFiveSeconds", BM_ParakeetFiveSeconds)
        ->Arg(1)
        ->Arg(2)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(5);
    benchmark::RegisterBenchmark("BM_WordErrorRate", BM_WordErrorRate)
        ->Unit(benchmark::kSecond)
        ->Iterations(1)
        ->UseRealTime();
    return true;
}();

}  // namespace
