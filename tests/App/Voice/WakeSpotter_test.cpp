/*
 * Tests the wake-phrase spotter by feeding it scripted recognition results and checking the events
 * it reports back. A window opens in the wake phase or the command phase; hearing the wake phrase
 * moves it to the command phase, where the text after the phrase is reported until a final result,
 * an error or the owner ends it. Callbacks are turned into strings in one list, so both content
 * and order can be compared. Later tests cover a window finished by its owner while its last
 * result is awaited, and how that wait interacts with the windows opened after it. Time moves only
 * when a test advances the manual loop.
 */
#include "App/Voice/WakeSpotter.h"

#include <gtest/gtest.h>

#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Foundation/Paths.h"
#include "support/TempHome.h"
#include "tests/App/Voice/VoiceFakes.h"

using namespace lf;

namespace {

// The spotter is built from `speech`, so `speech` must stay declared above it. Members are
// destroyed in reverse order, so the spotter's own reference goes before the recognition fake, the
// loop and the temporary home.
struct SpotterRig {
    test::TempHome home;
    ManualMainLoop loop;
    test::ScriptedRecognition speech;
    std::shared_ptr<WakeSpotter> spotter = std::make_shared<WakeSpotter>(speech);
    std::vector<std::string> events;

    // The callbacks capture this rig's address, so a rig must stay where it was built. The two
    // additional strings turn up in the hints of command-phase windows but not in those of
    // wake-phase ones.
    SpotterRig() {
        spotter->onWake = [this](const std::string& t) { events.push_back("wake:" + t); };
        spotter->onCommandUpdate = [this](const std::string& t) { events.push_back("words:" + t); };
        spotter->onCommandEnd = [this] { events.push_back("end"); };
        spotter->onWakeWindowEnded = [this](bool e) { events.push_back(e ? "ended:error" : "ended"); };
        spotter->additionalContextualStrings = {"GitHub", "Spotify"};
    }
    // The newest window; at least one must have been opened. Tests that go on using a window after
    // another may have opened take a copy first, since this would then give the newer one.
    const test::ScriptedRecognition::Window& window() { return speech.windows.back(); }
    // Runs what is waiting on the loop before reading, then leaves the list empty, so each
    // expectation sees only the events since the previous call.
    std::vector<std::string> take() {
        loop.runPending();
        return std::exchange(events, {});
    }
    // The log must be drained before the file is read, or lines still queued would be missing. A
    // file that can't be read gives an empty text, which makes the searches fail instead of
    // throwing.
    std::string logText() {
        AppLogWriter::drain();
        return readFile(Paths::logsDir() / "lf.log").value_or("");
    }
};

}  // namespace

TEST(WakeSpotter, WakeThenCommandWords) {
    SpotterRig r;
    ASSERT_TRUE(r.spotter->beginWindow("en-US", {test::toneBuffer(16000, 1600, 1e-4)}, false));
    EXPECT_EQ(r.window().request->buffers, 1u);  // the pre-roll goes first
    EXPECT_EQ(r.spotter->contextualStrings(), WakeSpotter::fixedHints());
    // Only the start of a wake phrase, so nothing is reported yet.
    r.window().partial("ok");
    EXPECT_TRUE(r.take().empty());
    r.window().partial("ok yarvo turn on");
    // The wake event carries the whole transcript. "turn on" was already heard here, yet no
    // separate words event comes until the next result.
    EXPECT_EQ(r.take(), std::vector<std::string>{"wake:ok yarvo turn on"});
    EXPECT_EQ(r.spotter->phase(), WakeSpotter::Phase::command);
    r.window().partial("ok yarvo turn on the music");
    EXPECT_EQ(r.take(), std::vector<std::string>{"words:turn on the music"});
    r.window().final("ok yarvo turn on the music");
    // The final result repeats the words even though they equal the last partial, and they come
    // before the end.
    EXPECT_EQ(r.take(), (std::vector<std::string>{"words:turn on the music", "end"}));
    EXPECT_FALSE(r.spotter->active());
}

// A window opened directly in the command phase needs no wake phrase. "play jazz" is passed on
// whole, and "hey yarvo play jazz" loses its first two words, so the same text is reported twice:
// repeats are not dropped.
TEST(WakeSpotter, CommandPhaseWindowsReportTheWordsAfterAnyWakePhrase) {
    SpotterRig r;
    ASSERT_TRUE(r.spotter->beginWindow("en-US", {}, true));
    EXPECT_EQ(r.spotter->contextualStrings(),
              (std::vector<std::string>{"Yarvo", "OK Yarvo", "okay Yarvo", "hey Yarvo", "GitHub", "Spotify"}));
    r.window().partial("play jazz");
    r.window().partial("hey yarvo play jazz");
    EXPECT_EQ(r.take(), (std::vector<std::string>{"words:play jazz", "words:play jazz"}));
}

// In the wake phase an error that says no speech was heard, or that the task was cancelled, is an
// ordinary end; others set the error flag. In the command phase the same service failure gives a
// plain end, with no flag.
TEST(WakeSpotter, WindowEndsTellExpectedFromUnexpectedErrors) {
    struct Case {
        bool command;
        std::optional<std::string> error;  // none: a final result without the wake phrase
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {false, std::nullopt, {"ended"}},
        {false, "kAFAssistantErrorDomain/1110 no speech detected", {"ended"}},
        {false, "SomeDomain/3072 cancelled", {"ended"}},
        {false, "kAFAssistantErrorDomain/1101 service failed", {"ended:error"}},
        {false, "the speech model could not be loaded", {"ended:error"}},
        {true, std::nullopt, {"words:the weather", "end"}},  // the last words, then the end
        {true, "kAFAssistantErrorDomain/1101 service failed", {"end"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.value_or("final") + (c.command ? " (command)" : ""));
        SpotterRig r;
        ASSERT_TRUE(r.spotter->beginWindow("en-US", {}, c.command));
        if (c.error)
            r.window().error(*c.error);
        else
            r.window().final("the weather");
        EXPECT_EQ(r.take(), c.events);
        EXPECT_FALSE(r.spotter->active());
    }
}

TEST(WakeSpotter, ResultsOfAnEndedWindowAreStale) {
    SpotterRig r;
    ASSERT_TRUE(r.spotter->beginWindow("en-US", {}, false));
    // A copy, because `window()` will mean the second window later. The task and request are
    // reached through pointers, so the copy still shows their cancellation and end.
    auto old = r.window();
    r.spotter->endWindow();
    EXPECT_TRUE(old.task->cancelled);
    EXPECT_TRUE(old.request->ended);
    ASSERT_TRUE(r.spotter->beginWindow("en-US", {}, false));
    // This text would raise a wake if it were accepted. The old window carries generation 1;
    // ending it and opening the next brought the spotter to 3, hence "gen 1/3" in the log.
    old.partial("ok yarvo");
    EXPECT_TRUE(r.take().empty());
    EXPECT_NE(r.logText().find("[Voice] spotter stale callback ignored (gen 1/3)"), std::string::npos);
    EXPECT_EQ(r.speech.recognizersMade, 1);  // the locale's recogniser is built once
}

TEST(WakeSpotter, ASecondWindowIsRefusedAndAnUnavailableRecogniserToo) {
    SpotterRig r;
    ASSERT_TRUE(r.spotter->beginWindow("en-US", {}, false));
    // A refused call must change nothing: the generation stays, so the open window's results
    // remain valid, and the phase stays wake although the command phase was asked for.
    const int gen = r.spotter->generation();
    EXPECT_FALSE(r.spotter->beginWindow("en-US", {}, true));
    EXPECT_EQ(r.spotter->generation(), gen);
    EXPECT_EQ(r.spotter->phase(), WakeSpotter::Phase::wake);
    r.spotter->endWindow();
    EXPECT_FALSE(r.spotter->beginWindow("fr-FR", {}, false));  // no recogniser for it
    // Availability counts at each opening: en-US worked earlier in this test and is refused now.
    r.speech.available = false;
    EXPECT_FALSE(r.spotter->beginWindow("en-US", {}, false));
    const std::string log = r.logText();
    EXPECT_NE(log.find("[Voice] spotter task refused (already active)"), std::string::npos);
    EXPECT_NE(log.find("[Voice] spotter task refused (unavailable)"), std::string::npos);
}

TEST(WakeSpotter, StatisticsAccumulateUntilTheOwnerEndsAWindow) {
    SpotterRig r;
    ASSERT_TRUE(r.spotter->beginWindow("en-US", {}, false));
    r.window().partial("what is the weather like");
    r.window().final("what is the weather like");
    ASSERT_TRUE(r.spotter->beginWindow("en-US", {}, false));
    r.window().partial("yarvi");  // near the wake name, not the wake phrase
    // The first window ended by itself with a final result, yet its five words still count here.
    // The word figure is the larger of five and one, not their sum of six, and the likeness flag
    // comes from "yarvi" in the second window.
    const auto stats = r.spotter->endWindow();
    EXPECT_EQ(stats, (WakeSpotter::WindowStats{1, 5, true}));
    EXPECT_EQ(stats.describe(), "partials=1 words=5 yarvo-like=yes");
    // Ending a window hands the figures over and resets them. A further call with no window open
    // is allowed and gives zeros.
    EXPECT_EQ(r.spotter->endWindow(), (WakeSpotter::WindowStats{0, 0, false}));
}

// A recogniser behind the audio (a busy machine) may hold the wake phrase only in the final result it gives after
// the end of the voice: the window finished at the voice's end waits for it, within a bound.
TEST(WakeSpotter, AFinishedWindowStillHearsItsLateFinalResult) {
    struct Case {
        std::string name;
        std::function<void(const test::ScriptedRecognition::Window&)> report;  // after finishWindow
        std::vector<std::string> events;
        WakeSpotter::WindowStats stats;
        bool commandWindowAfter;  // a command-phase window listens for what follows
    };
    // The closing callback comes before any wake, so the owner has the window's figures first. In
    // the first case the six-word result leaves "what time is it" after the phrase; being final,
    // it is reported and ended without a new window. When only the wake phrase was heard, a
    // command window opens for what follows. Without a wake, and on an error, closing is the only
    // event.
    const Case cases[] = {
        {"wake and command",
         [](auto& w) { w.final("ok yarvo what time is it"); },
         {"closed:partials=1 words=6 yarvo-like=yes", "wake:ok yarvo what time is it", "words:what time is it", "end"},
         {1, 6, true},
         false},
        {"only the wake",
         [](auto& w) { w.final("hey yarvo"); },
         {"closed:partials=1 words=2 yarvo-like=yes", "wake:hey yarvo"},
         {1, 2, true},
         true},
        {"a wake in a late partial",
         [](auto& w) { w.partial("okay yarvo"); },
         {"closed:partials=1 words=2 yarvo-like=yes", "wake:okay yarvo"},
         {1, 2, true},
         true},
        {"no wake",
         [](auto& w) {
             w.partial("what");
             w.final("what time");
         },
         {"closed:partials=2 words=2 yarvo-like=no"},
         {2, 2, false},
         false},
        {"nothing heard", [](auto& w) { w.final(""); }, {"closed:partials=0 words=0 yarvo-like=no"}, {0, 0, false}, false},
        {"an error",
         [](auto& w) { w.error("kAFAssistantErrorDomain/1110 no speech"); },
         {"closed:partials=0 words=0 yarvo-like=no"},
         {0, 0, false},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SpotterRig r;
        std::optional<WakeSpotter::WindowStats> closed;
        ASSERT_TRUE(r.spotter->beginWindow("en-US", {}, false));
        // Copied because the report below may open a command window, which `r.window()` would then
        // return.
        const auto window = r.window();
        const int gen = r.spotter->generation();
        r.spotter->finishWindow(10, [&](const WakeSpotter::WindowStats& s) {
            closed = s;
            r.events.push_back("closed:" + s.describe());
        });
        // Ended for the owner at once, the audio too, but the task is left to finish.
        EXPECT_FALSE(r.spotter->active());
        // The generation has already moved on, yet the result reported below must still be
        // accepted for the awaited window.
        EXPECT_GT(r.spotter->generation(), gen);
        EXPECT_TRUE(window.request->ended);
        EXPECT_FALSE(window.task->cancelled);
        EXPECT_TRUE(r.take().empty());
        c.report(window);
        EXPECT_EQ(r.take(), c.events);
        EXPECT_EQ(closed, c.stats);
        EXPECT_EQ(r.speech.windows.size(), c.commandWindowAfter ? 2u : 1u);
        EXPECT_EQ(r.spotter->active(), c.commandWindowAfter);
        if (c.commandWindowAfter) {
            EXPECT_EQ(r.spotter->phase(), WakeSpotter::Phase::command);
            r.window().partial("play jazz");
            EXPECT_EQ(r.take(), std::vector<std::string>{"words:play jazz"});
        }
        // Whatever the task says afterwards is not the window's any more; the bound passes without effect.
        window.final("ok yarvo again");
        // The wait was bounded at 10, so 11 passes it. A bound still pending would close the
        // window again and add a second "closed:" event.
        r.loop.advance(11);
        EXPECT_TRUE(r.take().empty());
    }
}

TEST(WakeSpotter, AFinalResultThatNeverComesIsCancelledAtTheBound) {
    SpotterRig r;
    ASSERT_TRUE(r.spotter->beginWindow("en-US", {}, false));
    const auto window = r.window();
    window.partial("what time");
    std::vector<WakeSpotter::WindowStats> closed;
    r.spotter->finishWindow(10, [&](const WakeSpotter::WindowStats& s) { closed.push_back(s); });
    // 9.9 lies just inside the bound of 10; the next step brings the clock to 10.1, just past it.
    r.loop.advance(9.9);
    EXPECT_FALSE(window.task->cancelled);
    EXPECT_TRUE(closed.empty());
    r.loop.advance(0.2);
    EXPECT_TRUE(window.task->cancelled);
    // The partial heard before finishing still counts: one result, two words, nothing like the
    // wake name.
    EXPECT_EQ(closed, (std::vector<WakeSpotter::WindowStats>{{1, 2, false}}));
    window.final("ok yarvo what time");  // too late: dropped
    EXPECT_TRUE(r.take().empty());
    EXPECT_EQ(closed.size(), 1u);
    EXPECT_NE(r.logText().find("[Voice] spotter final result late: cancelled, partials 1"), std::string::npos);
}

// While the last utterance's result is awaited a new wake window may open; a wake in that result hands the open
// window the command. A command started directly takes over from the awaited result instead.
TEST(WakeSpotter, TheNextWindowsAndTheAwaitedResult) {
    {
        SpotterRig r;
        ASSERT_TRUE(r.spotter->beginWindow("en-US", {}, false));
        const auto first = r.window();
        int closes = 0;
        r.spotter->finishWindow(10, [&](const WakeSpotter::WindowStats&) { ++closes; });
        ASSERT_TRUE(r.spotter->beginWindow("en-US", {}, false));
        const auto second = r.window();
        first.final("ok yarvo");
        EXPECT_EQ(r.take(), std::vector<std::string>{"wake:ok yarvo"});
        EXPECT_EQ(closes, 1);
        EXPECT_EQ(r.speech.windows.size(), 2u);  // no third window: the open one goes on in the command phase
        EXPECT_EQ(r.spotter->phase(), WakeSpotter::Phase::command);
        // This window's own transcript holds no wake phrase, since the wake came from the first
        // one, so its text is the command as it stands.
        second.partial("open github");
        EXPECT_EQ(r.take(), std::vector<std::string>{"words:open github"});
    }
    {
        SpotterRig r;
        ASSERT_TRUE(r.spotter->beginWindow("en-US", {}, false));
        const auto first = r.window();
        std::vector<WakeSpotter::WindowStats> closed;
        r.spotter->finishWindow(10, [&](const WakeSpotter::WindowStats& s) { closed.push_back(s); });
        // Opening in the command phase gives up the awaited result: its task is cancelled, its
        // closing callback still runs, and a wake it brings later is ignored.
        ASSERT_TRUE(r.spotter->beginWindow("en-US", {}, true));
        EXPECT_TRUE(first.task->cancelled);
        first.final("ok yarvo");
        EXPECT_TRUE(r.take().empty());
        EXPECT_EQ(closed, (std::vector<WakeSpotter::WindowStats>{{0, 0, false}}));
    }
    {
        // The next window heard the wake live before the awaited result brought it too: one wake, and the open
        // window keeps the command.
        SpotterRig r;
        ASSERT_TRUE(r.spotter->beginWindow("en-US", {}, false));
        const auto first = r.window();
        int closes = 0;
        r.spotter->finishWindow(10, [&](const WakeSpotter::WindowStats&) { ++closes; });
        ASSERT_TRUE(r.spotter->beginWindow("en-US", {}, false));
        const auto second = r.window();
        second.partial("hey yarvo");
        EXPECT_EQ(r.take(), std::vector<std::string>{"wake:hey yarvo"});
        // The awaited window still closes, but its wake is not reported twice and its "play jazz"
        // is dropped in favour of what the open window hears.
        first.final("hey yarvo play jazz");
        EXPECT_TRUE(r.take().empty());
        EXPECT_EQ(closes, 1);
        EXPECT_TRUE(r.spotter->active());
        EXPECT_EQ(r.spotter->phase(), WakeSpotter::Phase::command);
        second.partial("hey yarvo open github");
        EXPECT_EQ(r.take(), std::vector<std::string>{"words:open github"});
    }
    {
        // A second voice end while the first result is still awaited: the older wait ends, the newer goes on.
        SpotterRig r;
        std::vector<std::string> closed;
        ASSERT_TRUE(r.spotter->beginWindow("en-US", {}, false));
        const auto first = r.window();
        r.spotter->finishWindow(10, [&](const WakeSpotter::WindowStats&) { closed.push_back("first"); });
        ASSERT_TRUE(r.spotter->beginWindow("en-US", {}, false));
        const auto second = r.window();
        r.spotter->finishWindow(10, [&](const WakeSpotter::WindowStats&) { closed.push_back("second"); });
        // Called only to run the loop; the events it returns are not checked.
        r.take();
        EXPECT_TRUE(first.task->cancelled);
        EXPECT_FALSE(second.task->cancelled);
        EXPECT_EQ(closed, std::vector<std::string>{"first"});
        second.final("hey yarvo play jazz");
        EXPECT_EQ(r.take(), (std::vector<std::string>{"wake:hey yarvo play jazz", "words:play jazz", "end"}));
        // Each wait closes once, the replaced one first.
        EXPECT_EQ(closed, (std::vector<std::string>{"first", "second"}));
    }
}

// A command-phase window has no wake to wait for, so finishing it cancels the task without waiting
// for the bound. The closing callback still runs exactly once, and a later final result is
// dropped.
TEST(WakeSpotter, OnlyAWakePhaseWindowWaitsForItsResult) {
    SpotterRig r;
    ASSERT_TRUE(r.spotter->beginWindow("en-US", {}, true));
    const auto window = r.window();
    std::vector<WakeSpotter::WindowStats> closed;
    r.spotter->finishWindow(10, [&](const WakeSpotter::WindowStats& s) { closed.push_back(s); });
    r.take();
    EXPECT_TRUE(window.task->cancelled);  // ended as endWindow() ends it
    EXPECT_EQ(closed.size(), 1u);
    window.final("play jazz");
    EXPECT_TRUE(r.take().empty());
}
