// Meeting notes in the built app on a real X server: the hub's notes page records a call from the microphone (a
// spoken sound file stands for it), the stop hands it to processing, and the note is found in the notes folder with
// its transcript from the system recogniser. What the desktop plays is recorded too where a sound server runs;
// without one the note is made from the microphone alone, and the test says so.
#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>
#include <optional>
#include <string>

#include "App/Hub/HubHero.h"
#include "App/Hub/HubPages.h"
#include "App/Notes/NotesPages.h"
#include "App/Shell/AppChild.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/UI/Render.h"
#include "support/AudioFiles.h"
#include "support/ScreenProbe.h"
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

bool soundServerRuns() { return std::system("pactl info >/dev/null 2>&1") == 0; }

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

    const bool twoChannels = soundServerRuns();
    if (!twoChannels)
        std::printf("[  NOTE    ] no sound server: the desktop's output is not recorded, the microphone alone is\n");
    home.display = std::getenv("DISPLAY");
    home.extraEnvironment.push_back("LEDGEFINCH_FAKE_MIC=" + speech.string());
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
    std::optional<ScreenRect> hub;
    ASSERT_TRUE(waitFor([&] { return (hub = findAppWindow(d, app.pid(), 1100, 720)).has_value(); }, kAppStartLimit))
        << "the hub never showed\n"
        << home.logText();

    // Where the sidebar's notes entry and the page's record button lie, from the views' own layout.
    HubRouter router;
    ManualMainLoop loop;
    HubNeighbours::shared().engineDeps.loop = &loop;
    const auto sidebar = ui::inspect(HubSidebar{&router, nullptr}, {228, 720});
    const auto notesEntry = ui::frameOfTag(sidebar, "hub.sidebar.notes");
    ASSERT_TRUE(notesEntry);
    NoteTaker::Services services;
    services.folder = home.home() / "layout-only";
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
    ASSERT_TRUE(record);
    const int recordX = hub->x + 228 + int(record->midX()), recordY = hub->y + 10 + int(record->midY());

    ASSERT_TRUE(waitFor([&] { return leftNote() && leftNote().value().status == Note::Status::failed; }, 20))
        << "the interrupted note was not taken up at launch\n"
        << home.logText();
    EXPECT_EQ(leftNote().value().error, L("notes.error.no-audio"));

    screen.click(hub->x + int(notesEntry->midX()), hub->y + int(notesEntry->midY()));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    screen.click(recordX, recordY);
    std::optional<Note> note;
    ASSERT_TRUE(waitFor([&] { return (note = storedNote(notes, left.id)) && note->status == Note::Status::recording; }, 20))
        << "no recording started\n"
        << home.logText();
    const fs::path folder = notes / note->id.uuidString();
    EXPECT_TRUE(fs::exists(folder / "mic.wav"));
    // The spoken file lasts about four seconds; then the stop, at the same place.
    std::this_thread::sleep_for(std::chrono::seconds(6));
    screen.click(recordX, recordY);
    ASSERT_TRUE(waitFor([&] { return (note = storedNote(notes, left.id)) && note->status == Note::Status::ready; }, 45))
        << "the note was not processed\n"
        << home.logText();
    // The system recogniser's words of the spoken file (pocketsphinx hears the synthetic voice loosely), all the
    // user's: with the microphone alone there is no one else.
    ASSERT_FALSE(note->lines.empty()) << home.logText();
    size_t words = 0;
    for (const auto& l : note->lines) {
        EXPECT_EQ(l.speaker, "me");
        words += NoteBuilder::tokens(l.text).size();
    }
    EXPECT_GE(words, 2u);
    ASSERT_FALSE(note->speakers.empty());
    EXPECT_EQ(note->speakers.front().id, "me");
    EXPECT_TRUE(note->end);
    // The recording goes once the finished note is saved.
    EXPECT_TRUE(waitFor([&] { return !fs::exists(folder / "mic.wav") && !fs::exists(folder / "system.wav"); }, 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    screen.grab(*hub).save(QString::fromStdString((artifactsDir() / "notes-xvfb-list.png").string()));

    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.waitExit(kExitLimit), 0) << app.output();
    // The log is complete once the app has ended.
    const std::string log = home.logText();
    EXPECT_NE(log.find("[Notetaker] transcript: "), std::string::npos) << log;
    if (!twoChannels) {
        EXPECT_NE(log.find("[Notetaker] system audio unavailable: "), std::string::npos) << log;
    }
}
