/*
 * Drives a NoteTaker from start to stored note with a fake microphone, desktop capture and
 * recogniser, and with a loopback HTTP server that answers as both the Anthropic API and a local
 * Ollama server. The fixture owns the fakes, the manual main loop and the queued answers. taker()
 * wires them into a new NoteTaker, record() starts a recording and feeds it sound, and
 * stopAndWait() stops it and turns the loop until processing has ended. The tests count on
 * processing not starting before the loop is driven, so they can swap files or words between
 * t.stop() and the next runUntil. Results are then checked in note.json, the audio files, the log
 * and the requests the server received.
 */
#include <gtest/gtest.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "App/Notes/NoteBuilder.h"
#include "App/Notes/NoteTaker.h"
#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/AppLogFolder.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/Http.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Services/WavFile.h"
#include "support/LoopbackHttpServer.h"
#include "support/TempHome.h"

namespace lf {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A microphone the test feeds by hand.
struct FakeEngine final : AudioInputEngine {
    bool starts = true;
    // Holds the callback the note taker installed. A test calls it directly to deliver a buffer,
    // so sound arrives only when and as long as the test says.
    Tap tap;
    bool running = false;
    std::optional<AudioFormat> inputFormat() override { return AudioFormat{48'000, 1}; }
    void installTap(size_t, Tap t) override { tap = std::move(t); }
    void removeTap() override { tap = nullptr; }
    // Assigns and returns in one step: with starts false the engine reports failure and
    // isRunning() stays false too.
    bool start() override { return running = starts; }
    void stop() override { running = false; }
    bool isRunning() const override { return running; }
};
struct FakeAudioIn final : AudioIn {
    bool starts = true;
    // Points at the engine made last but does not own it; the unique_ptr handed out by
    // makeEngine() does. It is set only once a recording has been started, and must not be used
    // after that engine is gone.
    FakeEngine* last = nullptr;
    std::unique_ptr<AudioInputEngine> makeEngine() override {
        auto e = std::make_unique<FakeEngine>();
        e->starts = starts;
        last = e.get();
        return e;
    }
};

struct FakeSystemCapture final : SystemAudioCapture {
    bool fails = false;
    // A returned string is the reason for a failure and nullopt means success. The sink is
    // dropped, so no desktop sound ever arrives; what the far side "said" comes from
    // FakeSpeech::byFile["system.wav"] instead.
    std::optional<std::string> start(Sink) override {
        if (fails) return std::string("monitor source (6)");
        return std::nullopt;
    }
    void stop() override {}
};

// Words by file name; a speaker separation when asked for.
struct FakeSpeech final : NoteSpeech {
    bool isReady = true;
    bool separates = false;
    // Keyed by bare file name such as "mic.wav", so the same entry serves every note whatever its
    // folder. Looking up a name that was not set yields an empty list, which stands for a channel
    // with no recognised words.
    std::map<std::string, std::vector<TimedWord>> byFile;
    std::vector<SpeakerTurn> turns;
    // File names in the order they were sent for speaker separation. It shows whether the
    // separator was asked at all, and for which channel.
    std::vector<std::string> diarized;
    std::string live = "live words";
    bool ready() const override { return isReady; }
    Task<std::vector<TimedWord>> words(fs::path wav) override { co_return byFile[wav.filename().string()]; }
    Task<std::string> recognise(std::vector<float>) override { co_return live; }
    bool canSeparate() const override { return separates; }
    Task<std::vector<SpeakerTurn>> diarize(fs::path wav) override {
        diarized.push_back(wav.filename().string());
        co_return turns;
    }
};

// Makes evenly spaced words of 0.3 seconds each. wordsFrom(3, 1.0) gives w0 at 1.0-1.3, w1 at
// 1.5-1.8 and w2 at 2.0-2.3. A count of 0 gives an empty list.
std::vector<TimedWord> wordsFrom(size_t count, double start, double step = 0.5, const std::string& prefix = "w") {
    std::vector<TimedWord> out;
    for (size_t i = 0; i < count; ++i)
        out.push_back({prefix + std::to_string(i), start + step * double(i), start + step * double(i) + 0.3});
    return out;
}

class NoteTakerTest : public ::testing::Test {
  protected:
    NoteTakerTest() {
        // Points the log into the temporary home before a note taker exists, so that log() finds
        // each line the test causes.
        AppLogWriter::useFolder(home.path() / "Logs");
        server.server().Post("/v1/messages", [this](const httplib::Request& req, httplib::Response& res) {
            // The handlers run on the server's threads, not on the test's, so the request and
            // answer lists are touched under the lock.
            std::lock_guard lock(mutex);
            requests.push_back(json::parse(req.body));
            headers.push_back(req.get_header_value("x-api-key") + "|" + req.get_header_value("anthropic-version"));
            std::string answer = answers.empty() ? std::string() : answers.front();
            // The last answer stays in the queue and is given again. A test of the fallback model
            // thus needs just one entry for both requests, while a correction and its summary need
            // two, in that order.
            if (answers.size() > 1) answers.erase(answers.begin());
            res.status = status;
            res.set_content(answer, "application/json");
        });
        // A local Ollama server: each answer is streamed as lines of JSON.
        server.server().Post("/api/chat", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            localRequests.push_back(json::parse(req.body));
            std::string answer = localAnswers.empty() ? std::string("{\"error\":\"no answer\"}") : localAnswers.front();
            // Unlike the Anthropic answers, each local answer is used once. A request beyond those
            // queued gets the error text as its content.
            if (!localAnswers.empty()) localAnswers.erase(localAnswers.begin());
            std::string lines;
            // The cut is by bytes, so queued answers should be plain ASCII: a piece ending inside
            // a multi-byte character would make dump() throw. "notes one" goes out as "notes o"
            // and "ne", which the client has to join again.
            for (size_t at = 0; at < answer.size(); at += 7)  // in small pieces, as a model writes
                lines += json{{"message", {{"role", "assistant"}, {"content", answer.substr(at, 7)}}}, {"done", false}}.dump() + "\n";
            lines += json{{"message", {{"role", "assistant"}, {"content", ""}}}, {"done", true}}.dump() + "\n";
            res.set_content(lines, "application/x-ndjson");
        });
        server.start();
    }

    // Builds a note taker over the same folder, defaults and fakes as the one before it, which is
    // how the tests imitate a new launch. The new object is constructed before the assignment
    // destroys the old one, and references from earlier calls dangle afterwards. Tests that need
    // the old one gone first call notes.reset().
    NoteTaker& taker(bool systemFails = false) {
        NoteTaker::Services s;
        s.folder = home.path() / "Notes";
        s.speech = &speech;
        s.audio = &audio;
        // Captures the flag by value because the factory is called later, when a recording starts
        // and this function's argument no longer exists.
        s.makeSystemCapture = [systemFails] {
            auto c = std::make_unique<FakeSystemCapture>();
            c->fails = systemFails;
            return c;
        };
        s.defaults = &defaults;
        s.http = &http;
        s.anthropicBase = server.baseUrl();
        // The key, the Claude model and the local server are read through callables, so a test can
        // change these fields in mid-run and the existing note taker sees the new value.
        s.anthropicKey = [this] { return key; };
        s.claudeModel = [this] { return model; };
        s.localModel = [this] { return localServer; };
        s.pillSetNote = [this](std::optional<double> at) { pill.push_back(at); };
        s.announce = [this](FlowAnnouncement a, double seconds, std::function<void()>) {
            // Folds text and duration into one string for easy comparison; the seconds are cut to
            // a whole number, giving "... / 12" for twelve.
            announcements.push_back(a.text + " / " + std::to_string(int(seconds)));
        };
        // Time comes from the manual loop's clock, the same loop that runs the note taker's tasks,
        // and not from the system clock.
        s.monotonic = [this] { return loop.clock().monotonic(); };
        notes = std::make_unique<NoteTaker>(std::move(s));
        return *notes;
    }

    // Builds an Anthropic reply body with one text block per string. With several strings it tests
    // that the blocks are joined; with none it gives an empty content list, which claude() treats
    // as a failure.
    static std::string reply(const std::vector<std::string>& texts) {
        json content = json::array();
        for (const auto& t : texts) content.push_back({{"type", "text"}, {"text", t}});
        return json{{"content", content}}.dump();
    }

    // Runs a task to its end from ordinary test code by turning the loop until the wrapper
    // coroutine has filled the result. The overload below needs a flag for this, because a void
    // task leaves no value to wait for.
    template <class T>
    T run(Task<T> task) {
        std::optional<T> out;
        start([&]() -> Task<void> { out = co_await std::move(task); }, loop);
        EXPECT_TRUE(loop.runUntil([&] { return out.has_value(); }));
        return std::move(*out);
    }
    void run(Task<void> task) {
        bool done = false;
        start([&]() -> Task<void> {
            co_await std::move(task);
            done = true;
        }, loop);
        EXPECT_TRUE(loop.runUntil([&] { return done; }));
    }
    std::string log() {
        // Log lines are written in the background, so the writer is drained first; reading without
        // it could miss the newest lines.
        AppLogWriter::drain();
        return readFile(home.path() / "Logs" / "lf.log").value_or("");
    }
    // Reads the note back from note.json rather than from memory, and so proves what was saved. If
    // the file is absent or cannot be decoded, value() throws and the test fails; use
    // store().note(id) where the save itself is expected to fail.
    Note stored(const UUID& id) {
        return decodeNote(readFile(notes->store().noteFolder(id) / "note.json").value()).value();
    }
    // Starts a recording and feeds the microphone one second of sound.
    UUID record(NoteTaker& t) {
        run(t.start());
        EXPECT_TRUE(t.isRecording()) << t.startError->value_or("");
        AudioPCMBuffer b;
        b.sampleRate = 48'000;
        // 48,000 samples at 48,000 per second make one second of mono sound at a steady,
        // non-silent level.
        b.channels = {std::vector<float>(48'000, 0.1f)};
        audio.last->tap(b);
        return (*t.store().recording)->id;
    }
    // Waits for both signs of the end: the note has left the working set and its status is no
    // longer processing. A failed note ends the wait just as a ready one does, so the caller must
    // check which it got.
    void stopAndWait(NoteTaker& t, const UUID& id) {
        t.stop();
        EXPECT_TRUE(loop.runUntil([&] { return !t.store().working->count(id) && t.store().note(id)->status != Note::Status::processing; }));
    }

    test::TempHome home;
    // Shared by the note taker's tasks, the HTTP client and the test. It is declared before them,
    // so it is destroyed after them.
    ManualMainLoop loop;
    Http http{&loop};
    Defaults defaults{home.path() / "defaults.json"};
    FakeSpeech speech;
    FakeAudioIn audio;
    std::optional<std::string> key = "sk-test";
    std::string model;
    std::mutex mutex;
    std::vector<json> requests;
    std::vector<std::string> headers;
    std::vector<std::string> answers;
    // Applies to the Anthropic route alone; the local route does not set a status.
    int status = 200;
    std::vector<json> localRequests;
    std::vector<std::string> localAnswers;
    std::optional<LocalModelServer> localServer;
    test::LoopbackHttpServer server;  // after what its handlers touch, so it stops first
    // Every value sent to the pill, in order: a time when a recording begins and nullopt when it
    // ends.
    std::vector<std::optional<double>> pill;
    std::vector<std::string> announcements;
    // Declared last and so destroyed first, while the fakes, loop and server it was given pointers
    // and callables to are still alive.
    std::unique_ptr<NoteTaker> notes;
};

TEST_F(NoteTakerTest, StartRefusalsLeaveNothingBehind) {
    auto& t = taker();
    speech.isReady = false;
    run(t.start());
    EXPECT_EQ(t.startError->value_or(""), L("notes.error.models"));
    // The recogniser is checked before anything touches the disk, so not even the notes folder has
    // been made.
    EXPECT_FALSE(fs::exists(home.path() / "Notes"));
    speech.isReady = true;
    audio.starts = false;
    run(t.start());
    EXPECT_EQ(t.startError->value_or(""), L("notes.error.mic"));
    EXPECT_FALSE(t.isRecording());
    EXPECT_TRUE(t.store().notes->empty());
    // This refusal comes later than the first one: the folder exists by now, and is_empty would
    // throw if it did not.
    EXPECT_TRUE(fs::is_empty(home.path() / "Notes"));  // the note's folder was removed
    EXPECT_TRUE(pill.empty());
}

TEST_F(NoteTakerTest, ARecordingIsStoredThenProcessedAndItsAudioGoesOnlyAfterTheSave) {
    auto& t = taker();
    // With the engine off no correction or summary is asked for, so the expected line is simply
    // the recognised words.
    t.setSummaryEngine(NoteSummaryEngine::off);
    const UUID id = record(t);
    EXPECT_EQ(stored(id).status, Note::Status::recording);
    EXPECT_TRUE(fs::exists(t.store().micFile(id)));
    EXPECT_TRUE(fs::exists(t.store().systemFile(id)));
    // A second start while recording changes nothing.
    run(t.start());
    EXPECT_EQ(t.store().notes->size(), 1u);
    // A live line after four seconds of sound and a quiet tail.
    AudioPCMBuffer loud;
    loud.sampleRate = 48'000;
    loud.channels = {std::vector<float>(48'000 * 4, 0.1f)};
    audio.last->tap(loud);
    AudioPCMBuffer quiet;
    quiet.sampleRate = 48'000;
    quiet.channels = {std::vector<float>(48'000, 0.f)};
    audio.last->tap(quiet);
    // The tick is called by hand, after the quiet second has been delivered.
    run(t.liveTick());
    ASSERT_EQ((*t.store().recording)->lines.size(), 1u);
    EXPECT_EQ((*t.store().recording)->lines[0].speaker, "me");
    EXPECT_EQ((*t.store().recording)->lines[0].text, "live words");

    speech.byFile["mic.wav"] = wordsFrom(3, 1.0);
    t.stop();
    // Stored as processing with its end before processing has begun.
    EXPECT_EQ(stored(id).status, Note::Status::processing);
    EXPECT_TRUE(stored(id).end);
    // This is still the live line. Processing replaces it with the transcript made from the whole
    // file, which is why the text below is "w0 w1 w2" and no longer "live words".
    EXPECT_EQ(stored(id).lines.size(), 1u);
    ASSERT_TRUE(loop.runUntil([&] { return stored(id).status == Note::Status::ready && t.store().working->empty(); }));
    const auto done = stored(id);
    ASSERT_EQ(done.speakers.size(), 1u);
    EXPECT_EQ(done.speakers[0].id, "me");
    ASSERT_EQ(done.lines.size(), 1u);
    EXPECT_EQ(done.lines[0].text, "w0 w1 w2");
    EXPECT_FALSE(t.store().hasAudio(id));
    EXPECT_FALSE(fs::exists(t.store().systemFile(id)));
    // One call when the recording began and one that cleared the pill at its end; the refused
    // second start added none.
    EXPECT_EQ(pill.size(), 2u);
    EXPECT_FALSE(pill.back());
    ASSERT_EQ(announcements.size(), 1u);
    EXPECT_NE(log().find("[Notetaker] transcript: 1 lines, 1 speakers"), std::string::npos);
}

TEST_F(NoteTakerTest, AFinishedNoteThatCannotBeSavedKeepsItsRecording) {
    auto& t = taker();
    t.setSummaryEngine(NoteSummaryEngine::off);
    const UUID id = record(t);
    speech.byFile["mic.wav"] = wordsFrom(3, 1.0);
    t.stop();
    // Once the stopped note is stored, its file becomes impossible to replace.
    fs::remove(t.store().noteFolder(id) / "note.json");
    fs::create_directories(t.store().noteFolder(id) / "note.json" / "blocker");
    // Watches the note in memory, which becomes ready although the save failed. stored() would
    // throw here because note.json is a directory.
    ASSERT_TRUE(loop.runUntil([&] { return t.store().note(id)->status == Note::Status::ready && t.store().working->empty(); }));
    EXPECT_TRUE(t.store().hasAudio(id));
    EXPECT_TRUE(fs::exists(t.store().systemFile(id)));
    EXPECT_NE(log().find("[Notetaker] could not save a note: "), std::string::npos);
    // Once saving works again, processing finishes and then lets the audio go.
    fs::remove_all(t.store().noteFolder(id) / "note.json");
    run(t.process(id));
    EXPECT_EQ(stored(id).status, Note::Status::ready);
    EXPECT_FALSE(t.store().hasAudio(id));
}

// Walks the two thresholds from both sides: 19 against 20 microphone words for separating a room,
// and 4 against 5 desktop words for counting the far side as present. With a far side, only
// system.wav goes to the separator and the microphone is taken to be the user.
TEST_F(NoteTakerTest, TheProcessingCaseFollowsTheWordCounts) {
    struct Case {
        size_t micWords;
        size_t systemWords;
        bool separates;
        int voices;
        std::vector<std::string> speakerIds;
        std::vector<std::string> diarized;
        bool echoLogged;
    };
    const std::vector<Case> cases = {
        {19, 0, true, 2, {"me"}, {}, false},                  // too few words to separate
        {20, 0, true, 2, {"p1", "p2"}, {"mic.wav"}, false},   // a room of two voices
        {20, 0, true, 1, {"me"}, {"mic.wav"}, false},         // one voice after clean-up: the user
        {20, 0, false, 2, {"me"}, {}, false},                 // no separator in this build: the user
        {10, 4, false, 0, {"me"}, {}, false},                 // four far-side words are dropped
        {10, 5, false, 0, {"me", "p2"}, {}, true},            // five: two channels
        {10, 5, true, 2, {"me", "p2", "p3"}, {"system.wav"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.micWords) + "/" + std::to_string(c.systemWords) + "/" + std::to_string(c.voices));
        auto& t = taker();
        t.setSummaryEngine(NoteSummaryEngine::off);
        speech.separates = c.separates;
        speech.diarized.clear();
        // The channels share neither words nor times: microphone words start at 0, 2, 4 and so on,
        // desktop words at 100, 102 and on. Neither can therefore pass for an echo of the other.
        speech.byFile["mic.wav"] = wordsFrom(c.micWords, 0.0, 2.0, "m");
        speech.byFile["system.wav"] = wordsFrom(c.systemWords, 100.0, 2.0, "s");
        speech.turns.clear();
        if (c.voices == 1) speech.turns = {{"A", 0, 60, {}}};
        // The turns change between two words. For the microphone m9 ends at 18.3 inside A and m10
        // starts at 20 inside B, ten words each. For the desktop s2 ends at 104.3 inside A and s3
        // starts at 106 inside B, so three words go to A and two to B.
        if (c.voices == 2)
            speech.turns = c.systemWords ? std::vector<SpeakerTurn>{{"A", 99, 104.5, {}}, {"B", 105.5, 200, {}}}
                                         : std::vector<SpeakerTurn>{{"A", 0, 19.5, {}}, {"B", 19.9, 60, {}}};
        // The log grows over all cases, so the echo line is searched for only from this offset;
        // otherwise a match from an earlier case would count.
        const auto before = log().size();
        const UUID id = record(t);
        stopAndWait(t, id);
        const auto note = t.store().note(id).value();
        EXPECT_EQ(note.status, Note::Status::ready) << note.error.value_or("");
        std::vector<std::string> ids;
        for (const auto& s : note.speakers) ids.push_back(s.id);
        EXPECT_EQ(ids, c.speakerIds);
        EXPECT_EQ(speech.diarized, c.diarized);
        EXPECT_EQ(log().find("[Notetaker] echo: ", before) != std::string::npos, c.echoLogged);
        // Ends this note taker before the next turn builds another over the same folder.
        notes.reset();
    }
}

TEST_F(NoteTakerTest, AMissingMicrophoneFileFailsTheNoteAndAFailedNoteCanBeProcessedAgain) {
    auto& t = taker(/*systemFails=*/true);
    t.setSummaryEngine(NoteSummaryEngine::off);
    const UUID id = record(t);
    EXPECT_NE(log().find("[Notetaker] system audio unavailable: monitor source (6)"), std::string::npos);
    const auto mic = t.store().micFile(id);
    t.stop();
    // Done after the stop but before the loop turns, so processing finds no microphone file.
    // Renaming instead of deleting lets the second half of the test bring the same recording back.
    fs::rename(mic, mic.string() + ".away");
    ASSERT_TRUE(loop.runUntil([&] { return t.store().note(id)->status == Note::Status::failed; }));
    EXPECT_EQ(stored(id).error, L("notes.error.no-audio"));
    EXPECT_NE(log().find("[Notetaker] transcript failed: " + L("notes.error.no-audio")), std::string::npos);
    EXPECT_TRUE(announcements.empty());
    fs::rename(mic.string() + ".away", mic);
    speech.byFile["mic.wav"] = wordsFrom(2, 0.0);
    run(t.process(id));
    EXPECT_EQ(stored(id).status, Note::Status::ready);
    // A successful second run must also clear the error stored by the first.
    EXPECT_FALSE(stored(id).error);
}

TEST_F(NoteTakerTest, ARecordingWithoutRecognisedWordsKeepsItsAudioForAnotherTry) {
    auto& t = taker();
    t.setSummaryEngine(NoteSummaryEngine::off);
    const UUID id = record(t);
    speech.byFile["mic.wav"] = {};
    speech.byFile["system.wav"] = {};
    stopAndWait(t, id);
    // No words at all counts as a failure and not as an empty finished note; a ready note would
    // have lost its audio.
    EXPECT_EQ(stored(id).status, Note::Status::failed);
    EXPECT_EQ(stored(id).error, L("notes.error.no-words"));
    EXPECT_TRUE(t.store().hasAudio(id));
    EXPECT_TRUE(fs::exists(t.store().systemFile(id)));
    EXPECT_TRUE(announcements.empty());
    // Processed again once words come out (a better model), it finishes and only then lets the audio go.
    speech.byFile["mic.wav"] = wordsFrom(3, 0.5);
    run(t.process(id));
    EXPECT_EQ(stored(id).status, Note::Status::ready);
    EXPECT_EQ(stored(id).lines.size(), 1u);
    EXPECT_FALSE(t.store().hasAudio(id));
}

// The threads of this process whose name starts with `name`.
size_t threadsNamed(const std::string& name) {
    size_t n = 0;
    std::error_code ec;
    // Linux lists each thread as a directory and keeps its name in "comm", cut to 15 characters,
    // so a prefix must be shorter than that to match. A thread may end between the listing and the
    // read; the empty string then simply does not match. If the directory cannot be opened, the
    // count is 0.
    for (const auto& e : fs::directory_iterator("/proc/self/task", ec))
        if (readFile(e.path() / "comm").value_or("").rfind(name, 0) == 0) ++n;
    return n;
}

// Each recorded channel writes its file on a thread of its own. A user who records one call after another keeps no
// thread (nor the channel's buffers) per call: the threads go with the note once it is finished, failed, or left
// when the note taker goes before finishing it; the recording stays whole unless the note was finished.
TEST_F(NoteTakerTest, ARecordingsThreadsGoWithItsNoteWhateverBecomesOfIt) {
    struct Case {
        const char* name;
        size_t words;
        bool leftUnfinished;  // the note taker goes right after the stop
        Note::Status status;
        bool audioKept;
    };
    const Case cases[] = {
        {"finished", 3, false, Note::Status::ready, false},
        {"no words", 0, false, Note::Status::failed, true},
        {"left unfinished", 3, true, Note::Status::processing, true},
    };
    // A store of the test's own over the same folder, because the note taker and its store are
    // destroyed in the unfinished case while the note still has to be inspected.
    const NoteStore folder(home.path() / "Notes");
    auto storedNow = [&](const UUID& id) {
        return decodeNote(readFile(folder.noteFolder(id) / "note.json").value_or("")).value();
    };
    // Set by the first case that keeps its audio, "no words", whose recording was closed in the
    // normal way. The unfinished case comes after it and must have the same number of frames,
    // which shows that nothing was lost at the end.
    std::optional<long long> closedFrames;  // what a note that ends normally keeps of the same call
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& t = taker();
        t.setSummaryEngine(NoteSummaryEngine::off);
        speech.byFile["mic.wav"] = wordsFrom(c.words, 1.0);
        for (int call = 0; call < 3; ++call) {
            const UUID id = record(t);
            // Exactly two on each call: if threads of an earlier call had stayed, the second call
            // would show four.
            EXPECT_EQ(threadsNamed("notetaker."), 2u);  // the microphone's channel and the desktop's
            if (c.leftUnfinished) {
                t.stop();
                notes.reset();
            } else {
                stopAndWait(t, id);
            }
            // Polled rather than checked once, since the threads may take a moment to end.
            EXPECT_TRUE(loop.runUntil([&] { return threadsNamed("notetaker.") == 0; }))
                << threadsNamed("notetaker.") << " recording threads after the call";
            EXPECT_EQ(storedNow(id).status, c.status);
            EXPECT_EQ(fs::exists(folder.micFile(id)), c.audioKept);
            if (c.audioKept) {
                auto reader = WavReader::open(folder.micFile(id));
                ASSERT_TRUE(reader);
                EXPECT_GT(reader->frames(), 15'000);
                if (!closedFrames) closedFrames = reader->frames();
                EXPECT_EQ(reader->frames(), *closedFrames);
            }
            if (c.leftUnfinished) {
                // The next launch takes the note up from its whole recording.
                auto& next = taker();
                next.setSummaryEngine(NoteSummaryEngine::off);
                next.load();
                EXPECT_TRUE(loop.runUntil([&] { return storedNow(id).status == Note::Status::ready; }));
                // The note taker that t refers to was destroyed above, so this case cannot go
                // round for another call.
                break;
            }
        }
    }
}

TEST_F(NoteTakerTest, InterruptedNotesAreProcessedAtLaunchOrFailedWithoutARecogniser) {
    auto& first = taker();
    const UUID id = record(first);
    // Stores the running recording as processing without working through it, which is the state
    // the next load() looks for.
    first.shutdown();
    EXPECT_EQ(stored(id).status, Note::Status::processing);
    EXPECT_TRUE(first.store().hasAudio(id));
    notes.reset();

    speech.isReady = false;
    auto& second = taker();
    second.load();
    // Checked without turning the loop: with no recogniser, load() marks the note as failed before
    // it returns.
    EXPECT_EQ(stored(id).status, Note::Status::failed);
    EXPECT_EQ(stored(id).error, L("notes.error.models"));
}

TEST_F(NoteTakerTest, TheAnthropicRequestFallsBackOnceToTheSmallModel) {
    auto& t = taker();
    answers = {reply({"Hello ", "world"})};
    EXPECT_EQ(run(t.claude("sys", "user", "sk-1", "claude-opus-x", 100)), "Hello world");
    ASSERT_EQ(requests.size(), 1u);
    // Compares the whole body, so an added or missing field fails the test as surely as a wrong
    // value.
    EXPECT_EQ(requests[0], (json{{"model", "claude-opus-x"}, {"max_tokens", 100}, {"system", "sys"},
                                 {"messages", json::array({{{"role", "user"}, {"content", "user"}}})}}));
    EXPECT_EQ(headers[0], "sk-1|2023-06-01");

    struct Case {
        int status;
        std::string body;
        std::string model;
        size_t requests;
        std::vector<std::string> models;
    };
    // Each row fails every request, so the result is empty and the list of models shows the path.
    // An empty reply, an HTTP error and unreadable JSON all lead to one further try with
    // claude-haiku-4-5. That try is left out only when the first model has exactly this name; the
    // comparison minds upper and lower case, so "Claude-Haiku-4-5" is asked and then followed by
    // the small model.
    const std::vector<Case> cases = {
        {200, reply({}), "claude-sonnet-4-6", 2, {"claude-sonnet-4-6", "claude-haiku-4-5"}},
        {401, "{}", "claude-sonnet-4-6", 2, {"claude-sonnet-4-6", "claude-haiku-4-5"}},
        {500, "{}", "claude-haiku-4-5", 1, {"claude-haiku-4-5"}},
        {500, "{}", "Claude-Haiku-4-5", 2, {"Claude-Haiku-4-5", "claude-haiku-4-5"}},
        {200, "not json", "m", 2, {"m", "claude-haiku-4-5"}},
    };
    for (const auto& c : cases) {
        requests.clear();
        status = c.status;
        answers = {c.body};
        EXPECT_FALSE(run(t.claude("s", "u", "k", c.model, 10))) << c.model;
        std::vector<std::string> models;
        for (const auto& r : requests) models.push_back(r["model"]);
        EXPECT_EQ(models, c.models);
    }
    // A reply is returned as received.
    status = 200;
    // Spaces and code fences come back untouched. Taking them off is left to whoever parses the
    // reply, as the fenced summary in the next test shows.
    answers = {reply({"  ```{}```  "})};
    EXPECT_EQ(run(t.claude("s", "u", "k", "m", 10)), "  ```{}```  ");
}

TEST_F(NoteTakerTest, CorrectionAndSummaryThroughTheLoopbackServer) {
    auto& t = taker();
    t.setSummaryEngine(NoteSummaryEngine::claude);
    speech.byFile["mic.wav"] = {{"we", 0, 0.2}, {"use", 0.3, 0.5}, {"elemental", 0.6, 0.9}, {"codes", 1.0, 1.3}};
    // The queue order is the order of the work: correction first, then summary. The "0" in the
    // first answer is the number shown as [0] in the transcript sent, and the second wraps its
    // JSON in chatter and a fence to show that it is still found.
    answers = {reply({R"({"lines": {"0": "we use Elementor shortcodes"}})"}),
               reply({"Sure.\n```json\n{\"title\": \"Plugin talk\", \"summary\": \"They discussed the plugin.\", "
                      "\"key_points\": [\"Elementor\"], \"todos\": [{\"text\": \"Fix it\", \"owner\": null}]}\n```"})};
    const UUID id = record(t);
    stopAndWait(t, id);
    const auto note = stored(id);
    ASSERT_EQ(note.lines.size(), 1u);
    EXPECT_EQ(note.lines[0].text, "we use Elementor shortcodes");
    // The recognised words are kept beside the corrected text, so a correction does not destroy
    // what was heard.
    EXPECT_EQ(note.lines[0].raw, "we use elemental codes");
    EXPECT_EQ(note.title, "Plugin talk");
    EXPECT_EQ(note.summary, "They discussed the plugin.");
    ASSERT_EQ(note.todos.size(), 1u);
    EXPECT_FALSE(note.todos[0].owner);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["max_tokens"], 8000);
    // The fixture's model is empty, which selects this default.
    EXPECT_EQ(requests[0]["model"], "claude-sonnet-4-6");
    EXPECT_EQ(requests[0]["messages"][0]["content"], "<transcript>\n[0] " + L("notes.me") + ": we use elemental codes\n</transcript>");
    EXPECT_EQ(requests[1]["max_tokens"], 2048);
    EXPECT_NE(log().find("[Notetaker] correction: 1 of 1 lines fixed"), std::string::npos);
    EXPECT_EQ(announcements.back(), L("notes.ann.ready %@", std::string("Plugin talk")) + " / 12");

    // Without a key nothing is asked and the note is unchanged.
    key.reset();
    EXPECT_FALSE(t.canCorrect());
    run(t.correctAgain(id));
    EXPECT_EQ(requests.size(), 2u);
    EXPECT_TRUE(t.store().working->empty());
}

// The on-device engine is the local model server connected for chat: one pass for a short meeting, part notes then
// a final pass for a long one; without a server it says why and asks nothing.
TEST_F(NoteTakerTest, TheOnDeviceEngineSummarisesThroughTheLocalModelServer) {
    auto& t = taker();
    t.setSummaryEngine(NoteSummaryEngine::apple);
    speech.byFile["mic.wav"] = {{"ship", 0, 0.2}, {"it", 0.3, 0.5}, {"friday", 0.6, 0.9}};
    EXPECT_EQ(t.engineUnavailable(NoteSummaryEngine::apple), L("local-model.missing"));
    EXPECT_EQ(t.engineUnavailable(NoteSummaryEngine::claude), std::nullopt);
    const UUID quiet = record(t);
    stopAndWait(t, quiet);
    // The missing server costs only the summary: the transcript was still processed, and the same
    // note is summarised further down once a server is there.
    EXPECT_FALSE(stored(quiet).summary) << "no server: nothing is written";
    EXPECT_TRUE(localRequests.empty());

    localServer = LocalModelServer{LocalServerKind::ollama, server.baseUrl(), "qwen3:4b"};
    EXPECT_EQ(t.engineUnavailable(NoteSummaryEngine::apple), std::nullopt);
    localAnswers = {"{\"title\": \"Release\", \"summary\": \"Ship on Friday.\", \"todos\": [\"Ship it\"]}"};
    run(t.summarize(quiet));
    const auto note = stored(quiet);
    EXPECT_EQ(note.title, "Release");
    EXPECT_EQ(note.summary, "Ship on Friday.");
    ASSERT_EQ(note.todos.size(), 1u);
    // One request in all: this engine corrects no lines, so the summary is the only thing asked
    // for.
    ASSERT_EQ(localRequests.size(), 1u);
    const json& ask = localRequests[0];
    EXPECT_EQ(ask["model"], "qwen3:4b");
    EXPECT_FALSE(ask.contains("tools"));
    ASSERT_EQ(ask["messages"].size(), 2u);
    EXPECT_EQ(ask["messages"][0]["role"], "system");
    EXPECT_EQ(ask["messages"][0]["content"], std::string(NoteBuilder::summaryInstructions()));
    EXPECT_EQ(ask["messages"][1]["content"], L("notes.me") + ": ship it friday");

    // 1,601 words: two parts of notes, then the summary of the notes.
    speech.byFile["mic.wav"] = wordsFrom(1600, 0, 0.1);
    localAnswers = {"notes one", "notes two", "{\"summary\": \"Long talk.\"}"};
    // Cleared so that the indexes below count this meeting's requests from 0.
    localRequests.clear();
    const UUID longer = record(t);
    stopAndWait(t, longer);
    EXPECT_EQ(stored(longer).summary, "Long talk.");
    ASSERT_EQ(localRequests.size(), 3u);
    EXPECT_EQ(localRequests[0]["messages"][0]["content"], std::string(NoteBuilder::partInstructions()));
    EXPECT_EQ(localRequests[1]["messages"][0]["content"], std::string(NoteBuilder::partInstructions()));
    EXPECT_EQ(localRequests[2]["messages"][0]["content"], std::string(NoteBuilder::summaryInstructions()));
    // The final pass sees the part notes alone, in order and parted by a blank line, and not the
    // transcript.
    EXPECT_EQ(localRequests[2]["messages"][1]["content"], "notes one\n\nnotes two");
}

TEST_F(NoteTakerTest, TheSummaryEngineSettingIsReadAndWritten) {
    defaults.setString("noteSummaryEngine", "bogus");
    key.reset();
    // An unknown stored value falls back to a default that depends on the key: off without one,
    // claude with one.
    EXPECT_EQ(*taker().summaryEngine, NoteSummaryEngine::off);
    key = "sk";
    EXPECT_EQ(*taker().summaryEngine, NoteSummaryEngine::claude);
    EXPECT_EQ(defaults.stringValue("noteSummaryEngine"), "bogus");  // the default is not written back
    notes->setSummaryEngine(NoteSummaryEngine::apple);
    EXPECT_EQ(defaults.stringValue("noteSummaryEngine"), "apple");
    // A new note taker reads what the previous one wrote, so the choice outlives it.
    EXPECT_EQ(*taker().summaryEngine, NoteSummaryEngine::apple);
    EXPECT_FALSE(notes->canCorrect());
    // The hub's settings write the key directly; the note taker follows at its next use.
    defaults.setString("noteSummaryEngine", "claude");
    EXPECT_EQ(notes->currentEngine(), NoteSummaryEngine::claude);
    // Correction needs both the claude engine and a key. With the same key it was refused above
    // while the engine was apple.
    EXPECT_TRUE(notes->canCorrect());
}

}  // namespace
}  // namespace lf
