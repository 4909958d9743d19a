/*
 * Drives the dictation with a scripted recogniser, a hand-fed microphone and a manual main loop,
 * so nothing waits for real time or sound. A test lists the supported and wanted languages, starts
 * a recording and reports results per language, running the loop before it checks their effect.
 * Several candidates can listen at once; one of them leads, and its words are the transcript. A
 * recording ends through finish, through tearDown or when every candidate has ended by itself, and
 * the start and end notifications are collected in order.
 */
#include "App/Dictation/MacDictation.h"

#include <gtest/gtest.h>

#include <map>

#include "App/Dictation/FlowAudioBands.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Services/AudioIn.h"
#include "Platform/Services/SpeechRecognizer.h"
#include "support/ScriptedSpeech.h"
#include "support/TempHome.h"

namespace lf {
namespace {

using test::HandAudioIn;
using test::LocaleScript;
using test::ScriptedRequest;
using test::ScriptedSpeech;
using test::ScriptedTask;

// Everything one dictation needs, built anew for each case. The services hold plain pointers into
// this object and several lambdas capture it, so it must outlive the dictations it makes and must
// not be copied or moved.
struct World {
    ManualMainLoop loop;
    test::TempDir dir;
    Defaults defaults{dir.path() / "defaults.json"};
    NotificationCenter center;
    ScriptedSpeech speech;
    HandAudioIn audio;
    // Declared before the two subscriptions, whose callbacks append to it.
    std::vector<std::string> posted;
    Subscription started = center.addObserver(kDictationDidStart, [this](const std::any&) { posted.push_back("start"); });
    Subscription ended = center.addObserver(kDictationDidEnd, [this](const std::any&) { posted.push_back("end"); });
    std::vector<std::string> wanted;  // global languages, in order
    std::string region;

    MacDictation::Services services() {
        MacDictation::Services s;
        s.speech = &speech;
        s.audio = &audio;
        s.defaults = &defaults;
        s.center = &center;
        // Reads the member on each call, so a test may change the wanted languages or the region
        // after it has taken the services.
        s.languages.globalLanguages = [this] { return wanted; };
        s.languages.currentRegion = [this] { return region; };
        // An identifier missing from the table gives an empty name, which exercises the fallback
        // to the identifier itself.
        s.languages.displayName = [](const std::string& id) -> std::string {
            static const std::map<std::string, std::string> names{
                {"en-US", "English (United States)"}, {"fr-FR", "français (France)"}, {"de-DE", "Deutsch (Deutschland)"}};
            auto it = names.find(id);
            return it == names.end() ? "" : it->second;
        };
        return s;
    }
    // Each call gives a new dictation over the same defaults, so a later one sees the settings and
    // the last language that an earlier one stored.
    std::shared_ptr<MacDictation> make() { return std::make_shared<MacDictation>(services()); }

    void start(const std::shared_ptr<MacDictation>& d, std::string prefix = "") {
        // The qualifier is needed because this member function hides the free start function. The
        // lambda holds a shared pointer, and the loop then runs whatever is ready.
        lf::start([d, prefix]() -> Task<void> { co_await d->start(prefix); }, loop);
        loop.runPending();
    }
    // finish() run as a task; the result lands in `out` once it ends.
    std::shared_ptr<std::optional<std::string>> finish(const std::shared_ptr<MacDictation>& d) {
        // Shared between the caller and the task, because the wait can end long after this
        // function has returned. It stays empty while finish is still waiting, which is what the
        // tests look at.
        auto out = std::make_shared<std::optional<std::string>>();
        lf::start([d, out]() -> Task<void> { *out = co_await d->finish(); }, loop);
        loop.runPending();
        return out;
    }
};

// The rules apply in order: the same identifier whatever its spelling, then the same language in a
// fitting region, then the smallest identifier of that language. For pt with region US, neither
// pt-PT nor pt-AO fits, and pt-AO sorts first.
TEST(MacDictationLanguages, MatchesAWantedIdentifier) {
    struct Case {
        std::string wanted;
        std::vector<std::string> supported;
        std::string region;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"en_us", {"fr-FR", "en-US"}, "", "en-US"},           // same identifier, another spelling
        {"fr-CA", {"fr-FR", "fr-CA"}, "FR", "fr-CA"},         // exact before the region rule
        {"pt", {"pt-PT", "pt-BR"}, "BR", "pt-BR"},            // no region: the current one
        {"de-CH", {"de-DE", "de-AT"}, "", "de-AT"},           // no region match: the smallest identifier
        {"pt", {"pt-PT", "pt-AO"}, "US", "pt-AO"},
        {"ja-JP", {"en-US", "fr-FR"}, "JP", std::nullopt},   // no language match
    };
    for (const auto& c : cases)
        EXPECT_EQ(MacDictation::match(c.wanted, c.supported, c.region), c.expected) << c.wanted;
}

TEST(MacDictationLanguages, AutomaticLocalesTakeOnePerLanguageAndAtMostThree) {
    World w;
    for (auto id : {"fr-FR", "fr-CA", "en-GB", "en-US", "de-DE", "es-ES"}) w.speech.locales[id] = {};
    auto s = w.services();

    w.wanted = {"fr-FR", "fr-CA", "en-GB"};
    // French is already taken by fr-FR, so fr-CA is passed over. English is covered by en-GB, so
    // the fixed en-US is not added.
    EXPECT_EQ(MacDictation::automaticLocales(s), (std::vector<std::string>{"fr-FR", "en-GB"}));

    w.wanted = {"es_ES", "fr", "de-DE", "en-US"};
    w.region = "CA";
    // es_ES matches in its other spelling and plain fr follows the region to fr-CA. With de-DE the
    // limit of three is reached, so en-US is left out.
    EXPECT_EQ(MacDictation::automaticLocales(s), (std::vector<std::string>{"es-ES", "fr-CA", "de-DE"}));

    // The last winner comes first.
    w.defaults.setString("dictationLastLocale", "de-DE");
    w.wanted = {"fr-FR"};
    // The remembered language, the wanted one and the fixed English fill the three places.
    EXPECT_EQ(MacDictation::automaticLocales(s), (std::vector<std::string>{"de-DE", "fr-FR", "en-US"}));

    // Nothing wanted is supported but the fixed English.
    w.defaults.remove("dictationLastLocale");
    w.speech.locales = {{"en-US", {}}};
    w.wanted = {"ja-JP"};
    EXPECT_EQ(MacDictation::automaticLocales(s), (std::vector<std::string>{"en-US"}));
}

TEST(MacDictationLanguages, NamesAndTheSortedList) {
    World w;
    for (auto id : {"fr-FR", "en-US", "xx-YY", "de-DE"}) w.speech.locales[id] = {};
    auto s = w.services();
    // Only the first letter changes: the display name starts in lower case and is shown with a
    // capital.
    EXPECT_EQ(MacDictation::name("fr-FR", s.languages), "Français (France)");
    EXPECT_EQ(MacDictation::name("xx-YY", s.languages), "Xx-YY");  // no name: the identifier, capitalised
    // A language without a display name is still listed.
    EXPECT_EQ(MacDictation::allLanguages(s), (std::vector<std::string>{"de-DE", "en-US", "fr-FR", "xx-YY"}));
}

TEST(MacDictation, LanguageIsReadAndWrittenThroughTheDefaults) {
    World w;
    // With nothing stored, the language is chosen automatically.
    EXPECT_EQ(*w.make()->language, "auto");
    w.defaults.setString("dictationLanguage", "fr-FR");
    auto d = w.make();
    EXPECT_EQ(*d->language, "fr-FR");
    d->language = "en-US";
    EXPECT_EQ(w.defaults.stringValue("dictationLanguage"), "en-US");
}

TEST(MacDictation, PrefixGainsOneSeparatingBlank) {
    const std::pair<std::string, std::string> cases[] = {{"Hello", "Hello "}, {"Hello ", "Hello "}, {"", ""}};
    for (const auto& [given, expected] : cases) {
        // Each case gets its own world, so no words or stored settings carry over.
        World w;
        w.speech.locales["en-US"] = {};
        w.wanted = {"en-US"};
        auto d = w.make();
        w.start(d, given);
        ASSERT_TRUE(*d->isRecording);
        EXPECT_EQ(*d->prefix, expected);
        // A final result from the only candidate ends the recording by itself, so the finish below
        // returns at once without the clock moving.
        w.speech.report("en-US", "world", 0.8f, true);
        w.loop.runPending();
        auto out = w.finish(d);
        ASSERT_TRUE(out->has_value());
        // The prefix, with its blank if one was added, comes before the recognised words. An empty
        // prefix adds no leading blank.
        EXPECT_EQ(**out, expected + "world");
    }
}

// The first language may use a server; later ones only on the device. No usable one: the user's default.
TEST(MacDictation, CandidatesFollowAvailabilityAndOnDeviceSupport) {
    World w;
    // The first flag says whether the recogniser is available, the second whether it can work on
    // the device.
    w.speech.locales["fr-FR"] = {true, false};
    w.speech.locales["de-DE"] = {true, false};
    w.speech.locales["en-US"] = {true, true};
    w.speech.locales["es-ES"] = {false, true};
    w.wanted = {"fr-FR", "de-DE"};  // then the fixed en-US
    auto d = w.make();
    w.start(d);
    // fr-FR is first and may use a server. de-DE could only use one too, so it is left out, while
    // en-US qualifies because it works on the device.
    EXPECT_EQ(d->candidateLocales(), (std::vector<std::string>{"fr-FR", "en-US"}));
    EXPECT_FALSE(w.speech.requests.at("fr-FR")->requiresOnDeviceRecognition);
    EXPECT_TRUE(w.speech.requests.at("en-US")->requiresOnDeviceRecognition);
    // The next dictation uses the same recogniser and microphone, so this one has to let go of
    // them first.
    d->tearDown();
    // An unavailable first language leaves the server's place to the next one.
    w.wanted = {"es-ES", "de-DE"};
    auto d1 = w.make();
    w.start(d1);
    // The server's place goes to the first available language, not to the first wanted one, so
    // de-DE now runs although it has no recognition on the device.
    EXPECT_EQ(d1->candidateLocales(), (std::vector<std::string>{"de-DE", "en-US"}));
    d1->tearDown();

    World none;
    none.speech.locales["es-ES"] = {false, true};
    none.speech.locales["en-GB"] = {true, true};
    none.speech.defaultLocale = "en-GB";
    // The one chosen language is unavailable: the user's default language runs instead.
    auto d2 = none.make();
    d2->language = "es-ES";
    none.start(d2);
    EXPECT_EQ(d2->candidateLocales(), (std::vector<std::string>{"en-GB"}));
}

TEST(MacDictation, NothingStartsWithoutPermissionARecogniserOrAnEngine) {
    // Each case takes one thing away from a world that would otherwise start.
    struct Case {
        const char* what;
        std::function<void(World&)> arrange;
    };
    const Case cases[] = {
        {"not authorized", [](World& w) { w.speech.isAuthorized = false; }},
        {"no recogniser", [](World& w) { w.speech.locales.clear(); }},
        {"engine does not start", [](World& w) { w.audio.startSucceeds = false; }},
    };
    for (const auto& c : cases) {
        World w;
        // No language is wanted here, so the fixed en-US is the one that would run. It is added
        // before the case is arranged, because one case removes it again.
        w.speech.locales["en-US"] = {};
        c.arrange(w);
        auto d = w.make();
        w.start(d);
        EXPECT_FALSE(*d->isRecording) << c.what;
        // A failed start leaves nothing half done: no candidates, no notification and no tap on
        // the microphone, even when the engine is what fails.
        EXPECT_EQ(d->candidateCount(), 0u) << c.what;
        EXPECT_TRUE(w.posted.empty()) << c.what;
        EXPECT_FALSE(w.audio.tap) << c.what;
    }
}

TEST(MacDictation, TheTapFeedsEveryRequestAndTheLevelMeter) {
    World w;
    w.speech.locales["en-US"] = {};
    w.speech.locales["fr-FR"] = {};
    w.wanted = {"en-US", "fr-FR"};
    auto d = w.make();
    d->bands = std::make_shared<FlowAudioBands>();
    w.start(d);
    EXPECT_EQ(w.posted, (std::vector<std::string>{"start"}));
    w.audio.feed(0.0f);
    w.audio.feed(0.0f);
    // One tap serves all candidates: two buffers fed give two buffers in each request, not two
    // shared between them.
    EXPECT_EQ(w.speech.requests.at("en-US")->buffers, 2u);
    EXPECT_EQ(w.speech.requests.at("fr-FR")->buffers, 2u);
    float sum = 0;
    for (float v : d->bands->levels()) sum += v;
    // Silence must leave every level at zero, so that the rise checked below can only come from
    // the loud buffer.
    EXPECT_EQ(sum, 0.0f);
    AudioPCMBuffer loud{48000, {std::vector<float>(1024)}};
    // A square wave that flips sign every 20 samples. One period is 40 samples, which at 48,000
    // per second is a tone of 1,200 Hz.
    for (size_t i = 0; i < 1024; ++i) loud.channels[0][i] = (i / 20) % 2 ? 0.5f : -0.5f;
    w.audio.tap(loud);
    sum = 0;
    for (float v : d->bands->levels()) sum += v;
    EXPECT_GT(sum, 0.0f);
}

// The lead changes to a more confident candidate only when it is clearly ahead and has said enough.
TEST(MacDictation, LeadSwitchingNeedsAMarginAndThreeWords) {
    struct Case {
        float lead, other;
        std::string words;
        bool switches;
    };
    // The first and last rows lead by 0.2 and 0.16 with at least three words and switch. The
    // middle two each miss just one of the conditions.
    const Case cases[] = {
        {0.7f, 0.9f, "bonjour tout le monde", true},
        {0.7f, 0.8f, "bonjour tout le monde", false},   // 0.1 ahead is not enough
        {0.7f, 0.9f, "bonjour monde", false},           // two words are not enough
        {0.7f, 0.86f, "un deux trois", true},
    };
    for (const auto& c : cases) {
        World w;
        w.speech.locales["en-US"] = {};
        w.speech.locales["fr-FR"] = {};
        w.wanted = {"en-US", "fr-FR"};
        auto d = w.make();
        w.start(d);
        // The first candidate reports first and its words are shown, so there is a lead to
        // displace.
        w.speech.report("en-US", "bun sure to", c.lead);
        w.loop.runPending();
        EXPECT_EQ(*d->transcript, "bun sure to");
        w.speech.report("fr-FR", c.words, c.other);
        w.loop.runPending();
        // The lead is an index into the candidates in their wanted order: 0 is en-US and 1 is
        // fr-FR.
        EXPECT_EQ(d->lead(), c.switches ? 1 : 0) << c.other << " " << c.words;
        // The transcript is replaced as a whole by the new lead's words; the two are never joined.
        EXPECT_EQ(*d->transcript, c.switches ? c.words : "bun sure to");
    }
}

TEST(MacDictation, AFinishedLeadWithoutWordsHandsTheLeadOn) {
    World w;
    for (auto id : {"en-US", "fr-FR", "de-DE"}) w.speech.locales[id] = {};
    w.wanted = {"en-US", "fr-FR", "de-DE"};
    auto d = w.make();
    w.start(d);
    // One word is too little to take the lead from a running candidate, so en-US still leads until
    // it fails.
    w.speech.report("fr-FR", "bonjour", 0.4f);
    w.loop.runPending();
    w.speech.fail("en-US");
    w.loop.runPending();
    // The lead goes to a candidate that has words. Recording continues, since fr-FR and de-DE are
    // still running.
    EXPECT_EQ(d->lead(), 1);
    EXPECT_EQ(*d->transcript, "bonjour");
    EXPECT_TRUE(*d->isRecording);
    // Every candidate ended by itself: the recording ends.
    w.speech.report("fr-FR", "bonjour", 0.4f, true);
    // An empty final result also counts as ended, so no candidate is left running.
    w.speech.report("de-DE", "", 0, true);
    w.loop.runPending();
    EXPECT_FALSE(*d->isRecording);
    EXPECT_EQ(w.posted, (std::vector<std::string>{"start", "end"}));
    // Ending the recording cancels the tasks too, even one that has already given its final
    // result.
    EXPECT_TRUE(w.speech.tasks.at("de-DE")->cancelled);
}

// finish() waits for final results, at most 1.5 s, then keeps what was heard.
TEST(MacDictation, FinishWaitsAtMostTheTimeout) {
    World w;
    w.speech.locales["en-US"] = {};
    w.wanted = {"en-US"};
    auto d = w.make();
    w.start(d);
    // Not a final result, and reported with zero confidence, yet it is the text that has to
    // survive the timeout.
    w.speech.report("en-US", "hello there", 0);
    w.loop.runPending();
    auto out = w.finish(d);
    // While it waits, the microphone is already stopped and the request is told that no more audio
    // will come; only the final result is still awaited.
    EXPECT_TRUE(d->isFinishing());
    EXPECT_TRUE(w.speech.requests.at("en-US")->ended);
    EXPECT_EQ(w.audio.stops, 1);
    // Just short of the 1.5 seconds. The next step brings the total to 1.51 and ends the wait.
    w.loop.advance(1.49);
    EXPECT_FALSE(out->has_value());
    w.loop.advance(0.02);
    ASSERT_TRUE(out->has_value());
    EXPECT_EQ(**out, "hello there");
    EXPECT_FALSE(*d->isRecording);
    EXPECT_FALSE(d->isFinishing());
    EXPECT_EQ(w.posted, (std::vector<std::string>{"start", "end"}));
    // Not recording: at once, the same text.
    auto again = w.finish(d);
    ASSERT_TRUE(again->has_value());
    EXPECT_EQ(**again, "hello there");
}

TEST(MacDictation, FinishEndsEarlyOnceEveryCandidateIsFinal) {
    World w;
    w.speech.locales["en-US"] = {};
    w.speech.locales["fr-FR"] = {};
    w.wanted = {"en-US", "fr-FR"};
    auto d = w.make();
    w.start(d);
    auto out = w.finish(d);
    w.speech.report("en-US", "see you on friday", 0.6f, true);
    w.loop.runPending();
    // One final result is not enough while the other candidate is still open, because that one may
    // turn out more confident.
    EXPECT_FALSE(out->has_value());
    w.speech.report("fr-FR", "si vous on fraie dix", 0.9f, true);
    w.loop.runPending();
    ASSERT_TRUE(out->has_value());
    // The more confident one wins at the end, and is remembered for "auto".
    EXPECT_EQ(**out, "si vous on fraie dix");
    // Stored under the key that the automatic choice reads first, so the next recording puts this
    // language at the front.
    EXPECT_EQ(w.defaults.stringValue("dictationLastLocale"), "fr-FR");
    // Ending early also removes the timeout, which could otherwise fire after the recording is
    // over.
    EXPECT_EQ(w.loop.pendingTimers(), 0u);
}

TEST(MacDictation, AnEqualConfidenceNeverDisplacesTheLeadAndOneCandidateIsNotRemembered) {
    {
        World w;
        w.speech.locales["en-US"] = {};
        w.speech.locales["fr-FR"] = {};
        w.wanted = {"en-US", "fr-FR"};
        auto d = w.make();
        w.start(d);
        // Both results carry 0.7. The later one would have to be more confident to win, so the
        // first candidate keeps the lead.
        w.speech.report("en-US", "good morning", 0.7f, true);
        w.speech.report("fr-FR", "gode mornine", 0.7f, true);
        // Both final before finish: the recording ended by itself with the lead's words.
        w.loop.runPending();
        auto out = w.finish(d);
        ASSERT_TRUE(out->has_value());
        EXPECT_EQ(**out, "good morning");
    }
    {
        World w;
        w.speech.locales["en-US"] = {};
        w.wanted = {"en-US"};
        auto d = w.make();
        w.start(d);
        w.speech.report("en-US", "one", 0.9f);
        w.loop.runPending();
        auto out = w.finish(d);
        w.speech.report("en-US", "one", 0.9f, true);
        w.loop.runPending();
        ASSERT_TRUE(out->has_value());
        // With a single candidate no choice between languages was made, so there is nothing to
        // remember.
        EXPECT_FALSE(w.defaults.has("dictationLastLocale"));
    }
}

// Thrown away while finishing: finish returns what it has, and the end is posted once.
TEST(MacDictation, TearDownDuringFinishEndsTheWaitOnce) {
    World w;
    w.speech.locales["en-US"] = {};
    w.wanted = {"en-US"};
    auto d = w.make();
    w.start(d);
    w.speech.report("en-US", "half a sentence", 0);
    w.loop.runPending();
    auto out = w.finish(d);
    // The wait is still pending here: no final result has come and the clock has not moved.
    // Tearing down has to release it, or the caller would never continue.
    d->tearDown();
    w.loop.runPending();
    ASSERT_TRUE(out->has_value());
    EXPECT_EQ(**out, "half a sentence");
    // Both finish and tearDown end the recording, but observers must hear of it once.
    EXPECT_EQ(w.posted, (std::vector<std::string>{"start", "end"}));
    // A late report of the torn-down recording changes nothing.
    w.speech.report("en-US", "other words", 0.9f, true);
    w.loop.runPending();
    // The task belongs to a recording that is over, so even a confident final result must not
    // alter the text already returned.
    EXPECT_EQ(*d->transcript, "half a sentence");
}

// A second finish while the first still waits joins it: both callers get the same text, neither is left waiting.
TEST(MacDictation, ASecondFinishJoinsThePendingOne) {
    World w;
    w.speech.locales["en-US"] = {};
    w.wanted = {"en-US"};
    auto d = w.make();
    w.start(d);
    w.speech.report("en-US", "hello there", 0);
    w.loop.runPending();
    auto first = w.finish(d);
    // Must neither start a wait of its own nor replace the first caller's; both hang on the same
    // end.
    auto second = w.finish(d);
    EXPECT_FALSE(first->has_value());
    EXPECT_FALSE(second->has_value());
    // Past the 1.5 seconds, so the one timeout releases both callers.
    w.loop.advance(1.6);
    ASSERT_TRUE(first->has_value()) << "the first caller was stranded";
    ASSERT_TRUE(second->has_value());
    EXPECT_EQ(**first, "hello there");
    EXPECT_EQ(**second, "hello there");
    // Two callers, but one recording, so the end is posted once.
    EXPECT_EQ(w.posted, (std::vector<std::string>{"start", "end"}));
}

}  // namespace
}  // namespace lf
