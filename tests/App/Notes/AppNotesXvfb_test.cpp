// Meeting notes in the built app on a real X server: the hub's notes page records a call from the microphone (a
// spoken sound file stands for it), the stop hands it to processing, and the note is found in the notes folder with
// its transcript from the system recogniser, then its summary from the on-device engine (the local model server
// connected for chat, here a loopback one speaking Ollama's chat API). The desktop's sound comes from a private
// PulseAudio server whose null sink plays the others' words: the note then holds the user's lines and the other
// speaker's. Without PulseAudio the note is made from the microphone alone, and the test reports itself skipped
// with the reason.
#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "App/Hub/HubHero.h"
#include "App/Hub/HubPages.h"
#include "App/Dictation/ParakeetWorker.h"
#include "App/Notes/NotesPages.h"
#include "App/Shell/AppChild.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Foundation/Process.h"
#include "Platform/Services/SpeechRecognizer.h"
#include "Platform/Services/WavFile.h"
#include "Platform/UI/Render.h"
#include "support/AudioFiles.h"
#include "support/LoopbackHttpServer.h"
#include "support/PulseServer.h"
#include "support/ScreenProbe.h"
#include "support/TempHome.h"
#include "support/WindowManager.h"
#include "support/Xvfb.h"

#include <X11/Xatom.h>

namespace {

using namespace lf;
using namespace lf::test;
namespace fs = std::filesystem;

// The first note in the folder other than `other`.
std::optional<Note> storedNote(const fs::path& folder, const std::optional<UUID>& other = std::nullopt) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        auto bytes = readFile(e.path() / "note.json");
        if (!bytes) continue;
        auto note = decodeNote(*bytes);
        if (note && note.value().id != other) return note.value();
    }
    return std::nullopt;
}

struct WavContent {
    double rate = 0;
    std::vector<float> samples;
};

// The samples written so far (the recorder keeps the header current while it records).
std::optional<WavContent> readWav(const fs::path& path) {
    auto reader = WavReader::open(path);
    if (!reader) return std::nullopt;
    WavContent content{reader->sampleRate(), {}};
    for (size_t read = 1; read > 0;) read = reader->read(content.samples, 16'000);
    return content;
}

// The 20 ms windows louder than a quiet room: how many seconds of them, and where the first begins.
struct Loudness {
    double seconds = 0;
    double first = -1;
};
Loudness loudness(const WavContent& wav) {
    const auto window = static_cast<size_t>(wav.rate * 0.02);
    Loudness out;
    for (size_t s = 0; window > 0 && s + window <= wav.samples.size(); s += window) {
        double sum = 0;
        for (size_t i = s; i < s + window; ++i) sum += double(wav.samples[i]) * wav.samples[i];
        if (std::sqrt(sum / double(window)) <= 0.01) continue;
        if (out.first < 0) out.first = double(s) / wav.rate;
        out.seconds += 0.02;
    }
    return out;
}

// A long recording's microphone file as a hole in the disk: `seconds` of silence at 96 kHz on eight channels (32-bit
// float), which reading and converting to 16 kHz mono takes seconds to get through while it takes no disk.
bool writeLongSilence(const fs::path& path, int seconds) {
    constexpr std::uint32_t rate = 96'000, channels = 8, bytes = 4;
    const std::uint64_t data = std::uint64_t(rate) * channels * bytes * std::uint64_t(seconds);
    if (data + 36 > 0xFFFFFFFFull) return false;
    auto u32 = [](std::string& out, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
    };
    auto u16 = [](std::string& out, std::uint16_t v) {
        out.push_back(char(v & 0xFF));
        out.push_back(char(v >> 8));
    };
    std::string header = "RIFF";
    u32(header, std::uint32_t(36 + data));
    header += "WAVEfmt ";
    u32(header, 16);
    u16(header, 3);  // IEEE float
    u16(header, channels);
    u32(header, rate);
    u32(header, rate * channels * bytes);
    u16(header, channels * bytes);
    u16(header, bytes * 8);
    header += "data";
    u32(header, std::uint32_t(data));
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out.write(header.data(), std::streamsize(header.size()))) return false;
    }
    std::error_code ec;
    fs::resize_file(path, header.size() + data, ec);
    return !ec;
}

// Where the hub's sidebar entry for the notes and the notes page's record button lie, in the hub window's
// coordinates, from the views' own layout (`scratch`: a folder for the layout's note taker).
struct NotesSpots {
    int notesX = 0, notesY = 0, recordX = 0, recordY = 0;
};
std::optional<NotesSpots> notesSpots(const fs::path& scratch) {
    HubRouter router;
    ManualMainLoop loop;
    HubNeighbours::shared().engineDeps.loop = &loop;
    const auto notesEntry = ui::frameOfTag(ui::inspect(HubSidebar{&router, nullptr}, {228, 720}), "hub.sidebar.notes");
    NoteTaker::Services services;
    services.folder = scratch;
    NoteTaker layoutTaker(services);
    auto model = std::make_shared<NotesPageModel>();
    const ui::View page = ui::VStack(0, ui::HAlign::center,
                                     {ui::View(HubHero{HubPage::notes, L("hub.page.notes"), L("hub.notes-promo"), true,
                                                       ui::EmptyView()})
                                          .padding(ui::EdgeInsets{24, 28, 0, 28}),
                                      NotesPage{&layoutTaker, model, {}}})
                              .frame(ui::FrameLimits{.maxWidth = ui::infinity, .maxHeight = ui::infinity,
                                                     .alignment = ui::Alignment::topLeading()});
    const auto record = ui::frameOfTag(ui::inspect(page, {862, 700}), "notes.record");
    HubNeighbours::shared().engineDeps.loop = nullptr;
    if (!notesEntry || !record) return std::nullopt;
    return NotesSpots{int(notesEntry->midX()), int(notesEntry->midY()), 228 + int(record->midX()),
                      10 + int(record->midY())};
}

// The threads of process `pid` whose name starts with `name`.
size_t threadsNamed(pid_t pid, const std::string& name) {
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
        if (readFile(e.path() / "comm").value_or("").rfind(name, 0) == 0) ++n;
    return n;
}

// Where the hub shows once the app, started as by the user, opens it at launch.
std::optional<ScreenRect> openedHub(Display* d, const AppProcess& app) {
    std::optional<ScreenRect> hub;
    waitFor([&] { return (hub = findAppWindow(d, app.pid(), 1100, 720)).has_value(); }, kAppStartLimit);
    return hub;
}

}  // namespace

TEST(NotesInTheApp, TheNotesPageRecordsACallThatBecomesANoteWithItsTranscript) {
    LF_RUN_ON_XVFB();
    AppHome home;
    const fs::path speech = home.home() / "speech.wav";
    if (!speakToWav(speech, "hello world")) GTEST_SKIP() << "espeak-ng is not installed";
    ScreenProbe screen;
    ASSERT_TRUE(screen.connected());
    WindowManager wm(screen);
    ASSERT_TRUE(wm.running()) << "icewm did not start";
    Display* d = screen.display();

    // The desktop's sound: a server of this test's own, whose default output is a null sink that plays the others.
    PulseServer pulse(home.home() / "pulse");
    const bool twoChannels = pulse.running();
    const fs::path others = home.home() / "others.wav";
    if (twoChannels) {
        ASSERT_TRUE(speakToWav(others, "thank you all for joining today, let us look at the plan for next week"));
        for (const auto& e : pulse.clientEnvironment()) home.extraEnvironment.push_back(e);
    } else {
        std::printf("[  NOTE    ] no sound server (%s): the desktop's output is not recorded, the microphone alone is\n",
                    pulse.failure().c_str());
        // Nor the machine's own server, if one runs.
        home.extraEnvironment.push_back("PULSE_SERVER=unix:" + (home.home() / "no-sound-server").string());
    }
    home.display = std::getenv("DISPLAY");
    home.extraEnvironment.push_back("LEDGEFINCH_FAKE_MIC=" + speech.string());
    // The summary engine is the on-device model: the user's local model server connected for chat, here a loopback
    // one speaking Ollama's chat API.
    std::mutex asking;
    std::vector<std::string> summaryRequests;
    LoopbackHttpServer ollama;  // after what its handlers touch, so it stops first
    ollama.server().Post("/api/chat", [&](const httplib::Request& req, httplib::Response& res) {
        const auto body = nlohmann::json::parse(req.body, nullptr, false);
        const bool loadOnly = !body.is_object() || !body.contains("messages") || body["messages"].empty();
        if (!loadOnly) {
            std::lock_guard lock(asking);
            summaryRequests.push_back(body["messages"].dump());
        }
        const std::string answer =
            loadOnly ? "" : R"({"title": "Greeting", "summary": "A short hello.", "todos": ["Say hello back"]})";
        auto line = [](const std::string& content, bool done) {
            return nlohmann::json{{"message", {{"role", "assistant"}, {"content", content}}}, {"done", done}}.dump() +
                   "\n";
        };
        res.set_content(line(answer, false) + line("", true), "application/x-ndjson");
    });
    ollama.start();
    fs::create_directories(home.home() / ".config/LedgeFinch");
    ASSERT_FALSE(writeFileAtomically(home.home() / ".config/LedgeFinch/defaults.json",
                                     nlohmann::json{{"noteSummaryEngine", "apple"},
                                                    {"ollamaServerURL", ollama.baseUrl()},
                                                    {"ollamaChatModel", "qwen3:4b"}}
                                         .dump()));
    // A note an earlier run left recording, its audio lost: the launch takes it up (and fails it, saying why)
    // before anything opens the notes.
    const fs::path notes = home.home() / ".local/share/LedgeFinch/Notes";
    Note left;
    left.title = "Left recording";
    left.start = Date::now().addingTimeInterval(-3600);
    left.status = Note::Status::recording;
    fs::create_directories(notes / left.id.uuidString());
    ASSERT_FALSE(writeFileAtomically(notes / left.id.uuidString() / "note.json", encodeNote(left)));
    auto leftNote = [&] { return decodeNote(readFile(notes / left.id.uuidString() / "note.json").value_or("")); };

    // Started as by the user: the hub opens at launch.
    home.arguments.clear();
    AppProcess app(home);
    ASSERT_GT(app.pid(), 0);
    const std::optional<ScreenRect> hub = openedHub(d, app);
    ASSERT_TRUE(hub) << "the hub never showed\n" << home.logText();

    const auto spots = notesSpots(home.home() / "layout-only");
    ASSERT_TRUE(spots);
    const int recordX = hub->x + spots->recordX, recordY = hub->y + spots->recordY;

    ASSERT_TRUE(waitFor([&] { return leftNote() && leftNote().value().status == Note::Status::failed; }, 20))
        << "the interrupted note was not taken up at launch\n"
        << home.logText();
    EXPECT_EQ(leftNote().value().error, L("notes.error.no-audio"));

    screen.click(hub->x + spots->notesX, hub->y + spots->notesY);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    screen.click(recordX, recordY);
    std::optional<Note> note;
    ASSERT_TRUE(waitFor([&] { return (note = storedNote(notes, left.id)) && note->status == Note::Status::recording; }, 20))
        << "no recording started\n"
        << home.logText();
    const auto recording = std::chrono::steady_clock::now();
    // Each recorded channel writes its file on a thread of its own.
    EXPECT_GE(threadsNamed(app.pid(), "notetaker."), 1u);
    double played = 0;  // when the others began, in seconds from the recording's start at the latest
    const fs::path folder = notes / note->id.uuidString();
    EXPECT_TRUE(fs::exists(folder / "mic.wav"));
    // The user's words are over once the microphone's file holds all of them.
    {
        const auto words = readWav(speech);
        ASSERT_TRUE(words);
        const double said = double(words->samples.size()) / words->rate;
        EXPECT_TRUE(waitFor(
            [&] {
                const auto mic = readWav(folder / "mic.wav");
                return mic && double(mic->samples.size()) / mic->rate > said + 0.3;
            },
            20))
            << "the microphone's words were not recorded";
    }
    if (twoChannels) {
        // The others answer once the user's words are over.
        played = secondsSince(recording);
        ASSERT_TRUE(pulse.play(others)) << readFile(home.home() / "pulse/paplay.log").value_or("") << pulse.logText();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // Both channels on one timeline, as long as the recording so far; the system channel holds the others'
        // words (about five seconds of speech).
        const double elapsed = secondsSince(recording);
        const auto sys = readWav(folder / "system.wav"), mic = readWav(folder / "mic.wav");
        ASSERT_TRUE(sys && mic) << "the recording's files do not read";
        EXPECT_EQ(sys->rate, 16'000);
        const double sysSeconds = double(sys->samples.size()) / sys->rate;
        const double micSeconds = double(mic->samples.size()) / mic->rate;
        EXPECT_GT(sysSeconds, elapsed - 3) << "elapsed " << elapsed;
        EXPECT_LT(sysSeconds, elapsed + 3) << "elapsed " << elapsed;
        EXPECT_LT(std::abs(sysSeconds - micSeconds), 2) << sysSeconds << " s of system audio, " << micSeconds
                                                        << " s of microphone";
        const auto sysLoud = loudness(*sys), micLoud = loudness(*mic);
        EXPECT_GT(sysLoud.seconds, 1.5) << "of " << sysSeconds << " s";
        std::printf("[  NOTE    ] played at %.1f s; after %.1f s: system.wav %.1f s (%.1f s loud from %.1f s), mic.wav "
                    "%.1f s (%.1f s loud from %.1f s)\n",
                    played, elapsed, sysSeconds, sysLoud.seconds, sysLoud.first, micSeconds, micLoud.seconds,
                    micLoud.first);
    }
    // Then the stop, at the same place.
    screen.click(recordX, recordY);
    ASSERT_TRUE(waitFor([&] { return (note = storedNote(notes, left.id)) && note->status == Note::Status::ready; }, 45))
        << "the note was not processed\n"
        << home.logText();
    // The system recogniser's words of the spoken files (pocketsphinx hears the synthetic voice loosely): the
    // user's from the microphone, and with the desktop's sound those of one other speaker; with the microphone alone
    // there is no one else.
    ASSERT_FALSE(note->lines.empty()) << home.logText();
    size_t mine = 0, theirs = 0;
    for (const auto& l : note->lines) {
        std::printf("[  NOTE    ] %5.1f-%5.1f s %s: %s\n", l.start, l.end, l.speaker.c_str(), l.text.c_str());
        (l.speaker == "me" ? mine : theirs) += NoteBuilder::tokens(l.text).size();
    }
    EXPECT_GE(mine, 2u);
    ASSERT_FALSE(note->speakers.empty());
    EXPECT_EQ(note->speakers.front().id, "me");
    EXPECT_TRUE(note->speakers.front().isMe);
    if (twoChannels) {
        EXPECT_GE(theirs, 5u);
        ASSERT_EQ(note->speakers.size(), 2u);
        const NoteSpeaker& other = note->speakers.back();
        EXPECT_FALSE(other.isMe);
        EXPECT_FALSE(other.name.empty());
        for (const auto& l : note->lines) {
            if (l.speaker != "me") {
                EXPECT_EQ(l.speaker, other.id);
            }
        }
        // The others' words where they were said in the recording, after the pause that preceded them.
        const auto first = std::find_if(note->lines.begin(), note->lines.end(),
                                         [](const NoteLine& l) { return l.speaker != "me"; });
        ASSERT_NE(first, note->lines.end());
        EXPECT_GT(first->start, played - 0.5);
    } else {
        EXPECT_EQ(theirs, 0u);
        EXPECT_EQ(note->speakers.size(), 1u);
    }
    EXPECT_TRUE(note->end);
    // Then the local model's summary, title and to-do, written from the transcript it was sent.
    EXPECT_TRUE(waitFor([&] { return (note = storedNote(notes, left.id)) && note->summary == "A short hello."; }, 30))
        << home.logText();
    if (note) {
        EXPECT_EQ(note->title, "Greeting");
        EXPECT_EQ(note->todos.size(), 1u);
        std::lock_guard lock(asking);
        ASSERT_FALSE(summaryRequests.empty());
        ASSERT_FALSE(note->lines.empty());
        EXPECT_NE(summaryRequests.back().find(note->lines.front().text), std::string::npos) << summaryRequests.back();
    }
    // The recording goes once the finished note is saved.
    EXPECT_TRUE(waitFor([&] { return !fs::exists(folder / "mic.wav") && !fs::exists(folder / "system.wav"); }, 10));
    // And the channels' threads with the finished note: a user who records call after call keeps none of them.
    EXPECT_TRUE(waitFor([&] { return threadsNamed(app.pid(), "notetaker.") == 0; }, 10))
        << threadsNamed(app.pid(), "notetaker.") << " recording threads left";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    screen.grab(*hub).save(QString::fromStdString((artifactsDir() / "notes-xvfb-list.png").string()));

    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.waitExit(kExitLimit), 0) << app.output();
    // The log is complete once the app has ended.
    const std::string log = home.logText();
    EXPECT_NE(log.find("[Notetaker] transcript: "), std::string::npos) << log;
    if (twoChannels) {
        EXPECT_EQ(log.find("[Notetaker] system audio unavailable: "), std::string::npos) << log;
        const auto echo = log.find("[Notetaker] echo: ");
        ASSERT_NE(echo, std::string::npos) << log;
        std::printf("[  NOTE    ] %s\n", log.substr(echo, log.find('\n', echo) - echo).c_str());
    } else {
        EXPECT_NE(log.find("[Notetaker] system audio unavailable: "), std::string::npos) << log;
        GTEST_SKIP() << "the microphone-alone note was recorded; the desktop's sound was not: " << pulse.failure();
    }
}

// A quit while a recording's processing is under way: a note an earlier run left recording, with a long microphone
// file, is taken up at launch, and the user quits while its audio is still being read on a worker. The app ends at
// once and cleanly (the worker's result has nowhere to go), and the note and its recording stay for the next launch.
TEST(NotesInTheApp, AQuitWhileARecordingIsBeingReadEndsCleanlyAndKeepsTheNote) {
    if (!PocketSphinxRecognition().modelInstalled()) GTEST_SKIP() << "no pocketsphinx en-us model to take the note up";
    AppHome home;  // headless: the note is taken up without any window
    home.extraEnvironment.push_back("PULSE_SERVER=unix:" + (home.home() / "no-sound-server").string());
    const fs::path notes = home.home() / ".local/share/LedgeFinch/Notes";
    Note left;
    left.title = "Long call";
    left.start = Date::now().addingTimeInterval(-3 * 3600);
    left.status = Note::Status::recording;
    const fs::path folder = notes / left.id.uuidString();
    fs::create_directories(folder);
    ASSERT_FALSE(writeFileAtomically(folder / "note.json", encodeNote(left)));
    ASSERT_TRUE(writeLongSilence(folder / "mic.wav", 10 * 60));
    const auto micSize = fs::file_size(folder / "mic.wav");

    AppProcess app(home);
    ASSERT_GT(app.pid(), 0);
    ASSERT_TRUE(waitFor([&] { return app.ready(); }, kAppStartLimit)) << app.output() << home.logText();
    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.waitExit(kExitLimit), 0) << app.output() << home.logText();
    const std::string log = home.logText();
    EXPECT_NE(log.find("[App] terminated"), std::string::npos) << log;
    // Nothing was finished or failed, and the recording is all there.
    EXPECT_EQ(log.find("[Notetaker] transcript"), std::string::npos) << log;
    EXPECT_EQ(fs::file_size(folder / "mic.wav"), micSize);
    const auto note = decodeNote(readFile(folder / "note.json").value_or(""));
    ASSERT_TRUE(note);
    EXPECT_NE(note.value().status, Note::Status::ready);
    EXPECT_NE(note.value().status, Note::Status::failed);
}

// A note started from the hub is about the application the user was in before: another application's window takes
// the keyboard over the open hub, then the user comes back to the hub and starts a recording there.
TEST(NotesInTheApp, ANoteStartedFromTheHubNamesTheApplicationTheUserWasInBefore) {
    LF_RUN_ON_XVFB();
    AppHome home;
    ScreenProbe screen;
    ASSERT_TRUE(screen.connected());
    WindowManager wm(screen);
    ASSERT_TRUE(wm.running()) << "icewm did not start";
    const fs::path mic = home.home() / "mic.wav";
    ASSERT_TRUE(writeTone(mic, AudioFileKind::wav, 4));
    home.display = std::getenv("DISPLAY");
    home.extraEnvironment.push_back("LEDGEFINCH_FAKE_MIC=" + mic.string());
    home.extraEnvironment.push_back("PULSE_SERVER=unix:" + (home.home() / "no-sound-server").string());
    const fs::path notes = home.home() / ".local/share/LedgeFinch/Notes";

    home.arguments.clear();  // the hub opens at launch
    AppProcess app(home);
    ASSERT_GT(app.pid(), 0);
    const std::optional<ScreenRect> hub = openedHub(screen.display(), app);
    ASSERT_TRUE(hub) << "the hub never showed\n" << home.logText();
    const auto spots = notesSpots(home.home() / "layout-only");
    ASSERT_TRUE(spots);
    std::this_thread::sleep_for(std::chrono::seconds(1));

    // The other application, in front with the keyboard, over the hub's lower right corner.
    TerminalWindow scratchpad(screen, {hub->x + hub->width - 300, hub->y + hub->height - 200, 400, 300}, "Scratchpad");
    ASSERT_TRUE(scratchpad.hasKeyboard());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    // Back to the hub (its sidebar's notes entry), then the record button.
    screen.click(hub->x + spots->notesX, hub->y + spots->notesY);
    ASSERT_TRUE(waitFor([&] { return !scratchpad.hasKeyboard(); }, 10)) << "the hub did not take the keyboard back";
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    screen.click(hub->x + spots->recordX, hub->y + spots->recordY);
    std::optional<Note> note;
    ASSERT_TRUE(waitFor([&] { return (note = storedNote(notes)) && note->status == Note::Status::recording; }, 20))
        << "no recording started\n"
        << home.logText();
    EXPECT_EQ(note->app, std::optional<std::string>("Scratchpad"));
    screen.grab(*hub).save(QString::fromStdString((artifactsDir() / "notes-xvfb-from-hub.png").string()));

    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.waitExit(kExitLimit), 0) << app.output();
}

// With the on-device model in the models folder (the tests' tiny one, random weights, a few tokens), the stopped
// note's whole-file pass is the model's: the note's lines are made of its tokens, none of the system recogniser's
// words, and the microphone's audio goes only once the note is saved.
TEST(NotesInTheApp, TheOnDeviceModelWritesTheNotesTranscript) {
    LF_RUN_ON_XVFB();
    if (!ParakeetWorkerRuntime::findModules()) GTEST_SKIP() << "the speech runtime is not installed";
    AppHome home;
    const fs::path speech = home.home() / "speech.wav";
    if (!speakToWav(speech, "hello world, this is a note")) GTEST_SKIP() << "espeak-ng is not installed";
    {
        ProcessSpec spec;
        spec.executable = "/usr/bin/python3";
        spec.arguments = {(sourceDir() / "tests" / "support" / "tiny_transducer.py").string(),
                          (home.home() / ".local/share/LedgeFinch/Models" /
                           ParakeetModelSource::multilingual().folderName)
                              .string()};
        const ProcessResult made = Process::run(spec, 120);
        if (!made.exit || made.exit->exitCode != 0) GTEST_SKIP() << "python3-onnx is not installed";
    }
    ScreenProbe screen;
    ASSERT_TRUE(screen.connected());
    WindowManager wm(screen);
    ASSERT_TRUE(wm.running()) << "icewm did not start";
    Display* d = screen.display();
    home.display = std::getenv("DISPLAY");
    home.extraEnvironment.push_back("LEDGEFINCH_FAKE_MIC=" + speech.string());
    // The microphone alone: no sound server.
    home.extraEnvironment.push_back("PULSE_SERVER=unix:" + (home.home() / "no-sound-server").string());
    home.arguments.clear();
    AppProcess app(home);
    ASSERT_GT(app.pid(), 0);
    const std::optional<ScreenRect> hub = openedHub(d, app);
    ASSERT_TRUE(hub) << "the hub never showed\n" << home.logText();
    const auto spots = notesSpots(home.home() / "layout-only");
    ASSERT_TRUE(spots);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    screen.click(hub->x + spots->notesX, hub->y + spots->notesY);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    screen.click(hub->x + spots->recordX, hub->y + spots->recordY);
    const fs::path notes = home.home() / ".local/share/LedgeFinch/Notes";
    std::optional<Note> note;
    ASSERT_TRUE(waitFor([&] { return (note = storedNote(notes)) && note->status == Note::Status::recording; }, 20))
        << "no recording started\n"
        << home.logText();
    std::this_thread::sleep_for(std::chrono::seconds(4));
    screen.click(hub->x + spots->recordX, hub->y + spots->recordY);
    ASSERT_TRUE(waitFor([&] { return (note = storedNote(notes)) && note->status == Note::Status::ready; }, 90))
        << "the note was not processed\n"
        << home.logText();
    ASSERT_FALSE(note->lines.empty()) << home.logText();
    for (const auto& l : note->lines) {
        std::printf("[  NOTE    ] %5.1f-%5.1f s %s: %s\n", l.start, l.end, l.speaker.c_str(), l.text.c_str());
        EXPECT_EQ(l.speaker, "me");
        EXPECT_LE(l.start, l.end);
        for (const char c : l.text)
            EXPECT_NE(std::string("theaonbcdTHEAONBCD .,!?'-").find(c), std::string::npos) << "'" << c << "' in " << l.text;
    }
    const fs::path folder = notes / note->id.uuidString();
    EXPECT_TRUE(waitFor([&] { return !fs::exists(folder / "mic.wav"); }, 10));
    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.waitExit(kExitLimit), 0) << app.output();
}
