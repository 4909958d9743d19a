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

struct SpotterRig {
    test::TempHome home;
    ManualMainLoop loop;
    test::ScriptedRecognition speech;
    std::shared_ptr<WakeSpotter> spotter = std::make_shared<WakeSpotter>(speech);
    std::vector<std::string> events;

    SpotterRig() {
        spotter->onWake = [this](const std::string& t) { events.push_back("wake:" + t); };
        spotter->onCommandUpdate = [this](const std::string& t) { events.push_back("words:" + t); };
        spotter->onCommandEnd = [this] { events.push_back("end"); };
        spotter->onWakeWindowEnded = [this](bool e) { events.push_back(e ? "ended:error" : "ended"); };
        spotter->additionalContextualStrings = {"GitHub", "Spotify"};
    }
    const test::ScriptedRecognition::Window& window() { return speech.windows.back(); }
    std::vector<std::string> take() {
        loop.runPending();
        return std::exchange(events, {});
    }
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
    r.window().partial("ok");
    EXPECT_TRUE(r.take().empty());
    r.window().partial("ok yarvo turn on");
    EXPECT_EQ(r.take(), std::vector<std::string>{"wake:ok yarvo turn on"});
    EXPECT_EQ(r.spotter->phase(), WakeSpotter::Phase::command);
    r.window().partial("ok yarvo turn on the music");
    EXPECT_EQ(r.take(), std::vector<std::string>{"words:turn on the music"});
    r.window().final("ok yarvo turn on the music");
    EXPECT_EQ(r.take(), (std::vector<std::string>{"words:turn on the music", "end"}));
    EXPECT_FALSE(r.spotter->active());
}

TEST(WakeSpotter, CommandPhaseWindowsReportTheWordsAfterAnyWakePhrase) {
    SpotterRig r;
    ASSERT_TRUE(r.spotter->beginWindow("en-US", {}, true));
    EXPECT_EQ(r.spotter->contextualStrings(),
              (std::vector<std::string>{"Yarvo", "OK Yarvo", "okay Yarvo", "hey Yarvo", "GitHub", "Spotify"}));
    r.window().partial("play jazz");
    r.window().partial("hey yarvo play jazz");
    EXPECT_EQ(r.take(), (std::vector<std::string>{"words:play jazz", "words:play jazz"}));
}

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
    auto old = r.window();
    r.spotter->endWindow();
    EXPECT_TRUE(old.task->cancelled);
    EXPECT_TRUE(old.request->ended);
    ASSERT_TRUE(r.spotter->beginWindow("en-US", {}, false));
    old.partial("ok yarvo");
    EXPECT_TRUE(r.take().empty());
    EXPECT_NE(r.logText().find("[Voice] spotter stale callback ignored (gen 1/3)"), std::string::npos);
    EXPECT_EQ(r.speech.recognizersMade, 1);  // the locale's recogniser is built once
}

TEST(WakeSpotter, ASecondWindowIsRefusedAndAnUnavailableRecogniserToo) {
    SpotterRig r;
    ASSERT_TRUE(r.spotter->beginWindow("en-US", {}, false));
    const int gen = r.spotter->generation();
    EXPECT_FALSE(r.spotter->beginWindow("en-US", {}, true));
    EXPECT_EQ(r.spotter->generation(), gen);
    EXPECT_EQ(r.spotter->phase(), WakeSpotter::Phase::wake);
    r.spotter->endWindow();
    EXPECT_FALSE(r.spotter->beginWindow("fr-FR", {}, false));  // no recogniser for it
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
    const auto stats = r.spotter->endWindow();
    EXPECT_EQ(stats, (WakeSpotter::WindowStats{1, 5, true}));
    EXPECT_EQ(stats.describe(), "partials=1 words=5 yarvo-like=yes");
    EXPECT_EQ(r.spotter->endWindow(), (WakeSpotter::WindowStats{0, 0, false}));
}
