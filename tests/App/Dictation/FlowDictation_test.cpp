/*
 * Drives FlowDictation from key event to pasted text, with fakes for the keyboard, recogniser,
 * workspace and pill, and a real FlowStore and FlowPaste on a temporary home and an in-memory
 * clipboard. A test queues what the recogniser will hear with hears(), calls make(), then sends
 * key events and moves virtual time forward with wait(). Results are read back from the pill's
 * recorded phases, the scripts' start, stop and finish counters, the clipboard and the history.
 * Defaults and scripts that should count from the start must be set before make(), since that call
 * also starts the dictation. Time stands still between waits, so the deadlines are tested to the
 * hundredth of a second.
 */
#include "App/Dictation/FlowDictation.h"

#include <gtest/gtest.h>

#include "App/Dictation/FlowPaste.h"
#include "App/Dictation/FlowStore.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Services/Clipboard.h"
#include "Platform/Services/DictationKeyEvents.h"
#include "support/FakeDictation.h"
#include "support/FakeDictationInput.h"
#include "support/FakeWorkspace.h"
#include "support/TempHome.h"

namespace lf {
namespace {

using Phase = FlowDictationPill::Phase;
using Edge = FlowDictationPill::Edge;
using Script = test::ScriptedRecognizer::Script;

constexpr std::uint16_t kRightAlt = 61, kLeftAlt = 58, kEscape = 53, kV = 9, kA = 0;

// Key events delivered as the desktop's monitor would, to whoever subscribed.
class FakeKeyEvents final : public DictationKeyEvents {
  public:
    // The list owns the handler and the Subscription holds a weak reference to it, so ending the
    // subscription removes exactly that entry. The closure captures this, so the fake must outlive
    // its subscribers; the fixture declares keys before dictation for that reason.
    Subscription subscribe(std::function<void(const DictationKeyEvent&)> fn) override {
        auto slot = std::make_shared<std::function<void(const DictationKeyEvent&)>>(std::move(fn));
        fns.push_back(slot);
        std::weak_ptr<std::function<void(const DictationKeyEvent&)>> weak = slot;
        return Subscription([this, weak] { std::erase_if(fns, [&](auto& f) { return f == weak.lock(); }); });
    }
    bool available() const override { return true; }
    void emit(const DictationKeyEvent& e) {
        // Handlers may unsubscribe while they run, which would invalidate an iteration over fns.
        // The copy also keeps the running function alive; a handler removed midway still receives
        // the current event.
        auto copy = fns;
        for (auto& f : copy) (*f)(e);
    }
    std::vector<std::shared_ptr<std::function<void(const DictationKeyEvent&)>>> fns;
};

// The members are public because the lambdas in EscapeAndOtherKeys reach them through a
// FlowDictationTest&, which protected access would refuse from the class TEST_F derives.
class FlowDictationTest : public ::testing::Test {
  public:
    FlowDictationTest() {
        defaults.setBool("flowDictationEnabled", true);
        defaults.setString("flowEngine", "apple");
        workspace.frontmost = RunningApplication{"org.kde.kate", "Kate", 7};
    }

    // Builds the dictation on the fixture's own members and starts it. A second call constructs
    // the new object before the old one is destroyed, so tests that loop reset dictation
    // themselves first.
    FlowDictation& make() {
        FlowDictationServices s;
        s.defaults = &defaults;
        s.store = &store;
        s.paste = &paste;
        s.pill = &pill;
        s.workspace = &workspace;
        s.keys = &keys;
        // The nth recogniser gets the nth queued script, and one beyond the queue gets a blank
        // script. The index moves on in both cases, so a script queued after an unscripted
        // recording would be skipped.
        s.makeRecognizer = [this](bool) {
            auto script = next < scripts.size() ? scripts[next] : std::make_shared<Script>();
            ++next;
            used.push_back(script);
            return std::make_unique<test::ScriptedRecognizer>(script);
        };
        s.playSound = [this](const std::string& name) { sounds.push_back(name); };
        s.releaseRecognizers = [this] { ++releases; };
        // Adding the bool counts just the calls that ask for a prompt; silent trust checks leave
        // the counter alone.
        s.checkTrust = [this](bool prompt) {
            prompts += prompt;
            return input.isTrusted;
        };
        s.hasSoundSettings = [this] { return soundSettings; };
        s.openSoundSettings = [this] {
            opened.push_back("sound settings");
            return true;
        };
        dictation = std::make_unique<FlowDictation>(std::move(s));
        dictation->start();
        return *dictation;
    }

    // The script is shared with the recogniser that later plays it, so the caller can change its
    // faults and delays through the returned pointer and read its counters afterwards.
    std::shared_ptr<Script> hears(std::string text) {
        auto s = std::make_shared<Script>();
        s->text = std::move(text);
        scripts.push_back(s);
        return s;
    }

    // Press and release are the same event type and differ in the flags: by default a press
    // carries 0x40 | 0x80000 = 0x80040, a release 0. The code and the bit must match each other,
    // as in press(62, 0x2000) for the right Control key.
    void press(std::uint16_t code = kRightAlt, std::uint64_t bit = 0x40) {
        keys.emit({DictationKeyEvent::Type::flagsChanged, code, bit | 0x80000, std::nullopt});
    }
    void release(std::uint16_t code = kRightAlt) {
        keys.emit({DictationKeyEvent::Type::flagsChanged, code, 0, std::nullopt});
    }
    void type(std::uint16_t code, std::uint64_t flags = 0, std::string chars = "a") {
        keys.emit({DictationKeyEvent::Type::keyDown, code, flags, chars});
    }
    // Runs the loop for a while of virtual time.
    void wait(double seconds) { loop.advance(seconds); }
    // Gives "" both for an empty clipboard and for a first item without plain text, so an expected
    // "" would not tell the two apart.
    std::string clipboardText() {
        auto items = clipboard.snapshot();
        if (items.empty() || !items.front().count("text/plain")) return "";
        return items.front().at("text/plain");
    }

    // The order of declaration matters. The defaults and the store need the home directory, paste
    // refers to the four fakes above it, and dictation comes last so that it is destroyed first,
    // while everything it points to still exists.
    test::TempHome home;
    ManualMainLoop loop;
    Defaults defaults{home.path() / "defaults.json"};
    FlowStore store{home.path() / "Flow", defaults, loop.manualClock()};
    Clipboard::Memory clipboard;
    test::FakeSyntheticInput input;
    test::FakeFocusedElement focus;
    test::FakeWorkspace workspace;
    FlowPaste paste{clipboard, input, focus, workspace};
    test::RecordingPill pill;
    FakeKeyEvents keys;
    // Scripts is the queue still to be handed out by index; used lists what recognisers really
    // received, in order, so its size is the number of recognisers made.
    std::vector<std::shared_ptr<Script>> scripts, used;
    std::size_t next = 0;
    std::vector<std::string> sounds, opened;
    int prompts = 0;
    bool soundSettings = true;
    int releases = 0;
    std::unique_ptr<FlowDictation> dictation;
};

TEST_F(FlowDictationTest, HoldRecordsAndReleasePastesIntoTheFrontApp) {
    hears("hello from the keyboard");
    make();
    EXPECT_TRUE(pill.on);
    press();
    wait(0.5);
    release();
    EXPECT_EQ(pill.current, Phase::thinking);
    // 0.59 s stops just short of the 0.6 s tail and the next 0.05 s crosses it, so the two checks
    // pin the delay from both sides.
    wait(0.59);
    EXPECT_EQ(used[0]->finishes, 0) << "the recogniser keeps recording for 0.6 s after the release";
    wait(0.05);
    EXPECT_EQ(used[0]->finishes, 1);
    EXPECT_EQ(input.pastes.size(), 1u);
    // Read 0.04 s after the paste, well before FlowPaste puts the earlier clipboard back at 0.7 s.
    EXPECT_EQ(clipboardText(), "hello from the keyboard");
    EXPECT_EQ(pill.phases, (std::vector<Phase>{Phase::idle, Phase::listening, Phase::thinking, Phase::idle}));
    EXPECT_EQ(sounds, std::vector<std::string>{"blip"});
    ASSERT_EQ(store.history->size(), 1u);
    EXPECT_EQ(store.history->front().app, std::optional<std::string>("Kate"));
    // The stored length is the time the key was held, without the 0.6 s recorded after the
    // release.
    EXPECT_NEAR(store.history->front().seconds, 0.5, 1e-6);
    EXPECT_EQ(dictation->current(), nullptr);
}

TEST_F(FlowDictationTest, DoubleTapIsHandsFreeUntilTheNextPress) {
    hears("hands free words");
    make();
    press();
    wait(0.1);
    release();
    EXPECT_TRUE(std::holds_alternative<FlowKeyLogic::TapWait>(dictation->logic().phase));
    wait(0.4);  // exactly at the deadline: still in time
    press();
    EXPECT_TRUE(dictation->logic().isLocked());
    EXPECT_EQ(pill.current, Phase::locked);
    // Letting go of the press that locked must not end the recording; the five seconds that follow
    // would show a paste if it did.
    release();
    wait(5);
    EXPECT_EQ(used.size(), 1u) << "the first press's recording goes on";
    EXPECT_EQ(input.pastes.size(), 0u);
    // While locked, the press itself finishes the recording. One second then covers the 0.6 s tail
    // and leaves 0.4 s, so the words are still on the clipboard when it is read.
    press();
    release();
    wait(1);
    EXPECT_EQ(clipboardText(), "hands free words");
    EXPECT_EQ(used[0]->starts, 1);
}

TEST_F(FlowDictationTest, UnansweredTapThrowsTheRecordingAway) {
    hears("never pasted");
    make();
    press();
    wait(0.1);
    release();
    // The deadline is 0.4 s after the release and the timer fires at 0.42 s: the checks fall at
    // 0.419 s and 0.421 s.
    wait(0.4 + 0.019);
    EXPECT_EQ(used[0]->stops, 0);
    wait(0.002);
    EXPECT_EQ(used[0]->stops, 1) << "the timer fires 0.02 s after the deadline";
    EXPECT_TRUE(dictation->logic().isIdle());
    EXPECT_EQ(pill.current, Phase::idle);
    // Time for a late finish to show itself: a discarded recording must not paste afterwards
    // either.
    wait(2);
    EXPECT_TRUE(input.pastes.empty());
}

TEST_F(FlowDictationTest, LatePressBeforeTheTimerRestarts) {
    hears("first");
    hears("second words");
    make();
    press();
    wait(0.1);
    release();
    // Past the deadline by a hair, before the timer's 0.02 s margin.
    wait(0.41);
    // At 0.41 s the tap has expired but its timer, due at 0.42 s, has not run. The press therefore
    // has to drop the first recording itself and begin a second one, instead of locking.
    press();
    EXPECT_EQ(used.size(), 2u);
    EXPECT_EQ(used[0]->stops, 1);
    wait(0.5);
    release();
    wait(1);
    EXPECT_EQ(clipboardText(), "second words");
}

TEST_F(FlowDictationTest, EscapeAndOtherKeys) {
    struct Case {
        const char* name;
        std::function<void(FlowDictationTest&)> setUp;
        std::uint16_t key;
        bool aborts;
    };
    const Case cases[] = {
        {"escape while idle passes", [](FlowDictationTest&) {}, kEscape, false},
        {"escape while holding", [](FlowDictationTest& t) { t.press(); }, kEscape, true},
        {"escape while waiting for a tap",
         [](FlowDictationTest& t) {
             // No time passes between press and release, so this counts as a tap and the logic is
             // waiting for the second one when Escape arrives.
             t.press();
             t.release();
         },
         kEscape, true},
        {"escape hands-free", [](FlowDictationTest& t) { t.dictation->startHandsFree(); }, kEscape, true},
        {"another key while holding", [](FlowDictationTest& t) { t.press(); }, kA, true},
        {"another key hands-free is ignored", [](FlowDictationTest& t) { t.dictation->startHandsFree(); }, kA, false},
    };
    for (const auto& c : cases) {
        // The rows share one fixture. The index must go back to zero together with the lists, or
        // used and scripts would no longer line up.
        scripts.clear();
        used.clear();
        next = 0;
        make();
        c.setUp(*this);
        // Noted before the key is typed, because an abort clears the recording. It also guards
        // used.back(), which must not be called in the idle row, where no recogniser was made.
        const bool hadRecording = dictation->current() != nullptr;
        type(c.key);
        if (hadRecording) {
            EXPECT_EQ(used.back()->stops, c.aborts ? 1 : 0) << c.name;
            EXPECT_EQ(dictation->logic().isIdle(), c.aborts) << c.name;
        } else {
            EXPECT_TRUE(used.empty()) << c.name;
        }
        // The old dictation goes before the next make(), so two never listen to the same keys, and
        // the wait lets anything it had scheduled run out.
        dictation.reset();
        wait(1);
    }
}

TEST_F(FlowDictationTest, ControlSuperVPastesTheLastDictationAgainWhenIdle) {
    make();
    type(kV, 0x140000, "v");
    EXPECT_TRUE(input.pastes.empty()) << "nothing stored yet";
    store.record("stored words", std::nullopt, 1);
    // The chord needs its exact modifiers: 0x160000 is 0x140000 plus 0x20000, and 0x1C0000 is
    // 0x140000 plus 0x80000. Either extra bit makes it a different shortcut.
    type(kV, 0x160000, "V");  // with Shift
    type(kV, 0x1C0000, "v");  // with Alt
    EXPECT_TRUE(input.pastes.empty());
    // A capital V without the Shift flag still matches, so the letter's case is ignored and the
    // flags decide.
    type(kV, 0x140000, "V");
    EXPECT_EQ(input.pastes.size(), 1u);
    EXPECT_EQ(clipboardText(), "stored words");
    EXPECT_EQ(pill.phases.back(), Phase::idle);
    // The phase has already given way to idle by now, so it is searched for in the recorded
    // history.
    EXPECT_NE(std::find(pill.phases.begin(), pill.phases.end(), Phase::pastedAgain), pill.phases.end());
}

TEST_F(FlowDictationTest, LeftTwinDoesNothing) {
    make();
    // Press() adds the same 0x80000 as for the right key; the key code and the low bit are what
    // tell the two sides apart.
    press(kLeftAlt, 0x20);
    EXPECT_TRUE(used.empty());
    EXPECT_TRUE(dictation->logic().isIdle());
}

TEST_F(FlowDictationTest, ChangingTheKeyOrSwitchingOffAborts) {
    make();
    press();
    // Assigning the property acts at once: the running recording is stopped, the choice is saved
    // and the pill gets the new label, with no loop time in between.
    dictation->key = FlowKey::rightControl;
    EXPECT_EQ(used[0]->stops, 1);
    EXPECT_EQ(defaults.stringValue("flowDictationKey"), "rightControl");
    EXPECT_EQ(pill.keyLabel, flowKeyLabel(FlowKey::rightControl));
    // The new key starts a second recording, which shows that the change replaced the watched key
    // and did not merely stop the first recording.
    press(62, 0x2000);
    EXPECT_EQ(used.size(), 2u);
    EXPECT_EQ(releases, 0);
    dictation->isEnabled = false;
    EXPECT_EQ(used[1]->stops, 1);
    EXPECT_FALSE(pill.on);
    EXPECT_EQ(releases, 1) << "switched off, the recognisers let their models go";
    press(62, 0x2000);
    EXPECT_EQ(used.size(), 2u) << "switched off: the key is no longer watched";
}

TEST_F(FlowDictationTest, MicrophoneFailureShowsFailedAndAnnounces) {
    hears("x")->microphoneWorks = false;
    make();
    press();
    wait(0.01);
    EXPECT_EQ(dictation->current(), nullptr);
    EXPECT_TRUE(dictation->logic().isIdle());
    // Searched for in the history because the pill may have left the failed phase by the time of
    // the check.
    EXPECT_NE(std::find(pill.phases.begin(), pill.phases.end(), Phase::failed), pill.phases.end());
    ASSERT_EQ(pill.announcements.size(), 1u);
    EXPECT_EQ(pill.announcements[0].symbol, "mic.slash.fill");
    EXPECT_EQ(pill.announcements[0].tint, "#FF6B6B");
    EXPECT_EQ(pill.announcements[0].text, L("flow.ann.mic"));
    // Actions are stored by the announcement's index, so this presses the button of the first one.
    pill.announcementActions[0]();
    EXPECT_EQ(opened, std::vector<std::string>{"sound settings"});

    // No sound settings program on this desktop: no button that does nothing, the words say where to look.
    soundSettings = false;
    // The first press used up script 0, so this one lands at index 1, which the next recogniser
    // takes.
    hears("y")->microphoneWorks = false;
    press();
    wait(0.01);
    ASSERT_EQ(pill.announcements.size(), 2u);
    EXPECT_EQ(pill.announcements[1].text, L("flow.ann.mic-help"));
    EXPECT_EQ(pill.announcements[1].action, std::nullopt);
    EXPECT_EQ(opened.size(), 1u);
}

// The start ends at 0.4 s and the 0.6 s tail counts from there, so the finish is due at 1.0 s. The
// checks fall at 0.99 s and 1.01 s. Counted from the release at 0.35 s it would come at 0.95 s,
// and the first check would fail.
TEST_F(FlowDictationTest, ReleaseDuringAStartWaitsForIt) {
    hears("slow start")->startDelay = 0.4;
    make();
    press();
    wait(0.35);
    release();  // held 0.35 s, the start still running
    wait(0.05 + 0.59);
    EXPECT_EQ(used[0]->finishes, 0);
    wait(0.02);
    EXPECT_EQ(used[0]->finishes, 1);
    EXPECT_EQ(clipboardText(), "slow start");
}

TEST_F(FlowDictationTest, CancelDuringTheWaitRecordsNothing) {
    hears("dropped");
    make();
    dictation->startHandsFree();
    wait(1);
    pill.actions.finishDictation();
    // 0.3 s is halfway through the 0.6 s tail: the finish has been asked for, but the recogniser
    // has not been told yet, so cancelling can still drop everything.
    wait(0.3);
    pill.actions.cancelDictation();
    wait(2);
    EXPECT_TRUE(store.history->empty());
    EXPECT_TRUE(input.pastes.empty());
    EXPECT_EQ(used[0]->finishes, 0);
}

TEST_F(FlowDictationTest, ANewHoldDuringAFinishKeepsBoth) {
    hears("first words");
    hears("second words");
    make();
    press();
    wait(0.5);
    release();
    wait(0.2);
    // The dictate button is blocked while the first one finishes.
    pill.actions.dictate();
    EXPECT_EQ(used.size(), 1u);
    press();  // the key is not
    EXPECT_EQ(used.size(), 2u);
    // The first recording had 0.4 s of its tail left when the second began, so its paste happened
    // 0.1 s ago while the second is still being held.
    wait(0.5);
    EXPECT_EQ(clipboardText(), "first words");
    EXPECT_EQ(pill.current, Phase::listening) << "the pill stays with the second recording";
    release();
    wait(1);
    EXPECT_EQ(clipboardText(), "second words");
    EXPECT_EQ(store.history->size(), 2u);
    EXPECT_EQ(pill.current, Phase::idle);
}

TEST_F(FlowDictationTest, EmptyRecognitionPastesNothing) {
    // Blanks alone count as nothing heard: neither a paste nor a history entry may come of them.
    hears("   ");
    make();
    press();
    wait(0.5);
    release();
    wait(1);
    EXPECT_TRUE(input.pastes.empty());
    EXPECT_TRUE(store.history->empty());
    EXPECT_EQ(pill.current, Phase::idle);
}

// Both lists are applied to the same sentence: the snippet turns "my signature" into "Best, Ada"
// and the replacement turns "git hub" into "GitHub".
TEST_F(FlowDictationTest, SnippetsAndReplacementsApplyBeforeThePaste) {
    hears("send my signature to git hub");
    store.snippets = std::vector<FlowSnippet>{{UUID(), "my signature", "Best, Ada"}};
    store.replacements = std::vector<FlowReplacement>{{UUID(), "git hub", "GitHub"}};
    make();
    press();
    wait(0.5);
    release();
    wait(1);
    EXPECT_EQ(clipboardText(), "send Best, Ada to GitHub");
}

TEST_F(FlowDictationTest, UntrustedPasteAsksOnceAndAnnounces) {
    hears("words one");
    hears("words two");
    input.isTrusted = false;
    make();
    // Taken after make(), so a prompt asked for while starting would not be counted against the
    // two pastes.
    const int before = prompts;
    for (int i = 0; i < 2; ++i) {
        press();
        wait(0.5);
        release();
        wait(1);
    }
    EXPECT_FALSE(*dictation->trusted);
    EXPECT_EQ(prompts - before, 1) << "the prompt is shown once per run";
    ASSERT_EQ(pill.announcements.size(), 2u);
    EXPECT_EQ(pill.announcements[0].symbol, "lock.fill");
    EXPECT_EQ(clipboardText(), "words two") << "the text stays on the clipboard";
    // Its button asks the desktop once more; still refused, the pill says what the session needs.
    const int asked = prompts;
    pill.announcementActions[1]();
    EXPECT_EQ(prompts - asked, 1);
    ASSERT_EQ(pill.announcements.size(), 3u);
    EXPECT_EQ(pill.announcements[2].text, L("flow.ann.no-access-help"));
    EXPECT_EQ(pill.announcements[2].action, std::nullopt);
    input.isTrusted = true;
    // 2.1 s is longer than one polling interval, so at least one poll falls inside it wherever the
    // cycle stands.
    wait(2.1);
    EXPECT_TRUE(*dictation->trusted) << "trust is polled every 2 s";
}

TEST_F(FlowDictationTest, FunctionKeyIsReportedUnavailable) {
    defaults.setString("flowDictationKey", "fn");
    make();
    EXPECT_FALSE(flowKeyAvailable(*dictation->key));
    // The fixture has already enabled dictation, so this assigns the value it has. The check
    // accepts the notice from start() or from this line.
    dictation->isEnabled = true;
    ASSERT_FALSE(pill.announcements.empty());
    EXPECT_EQ(pill.announcements.back().symbol, "keyboard");
}

TEST(FlowKeyLabel, NamesTheKeyAsALinuxKeyboardDoes) {
    // The pill's tips and the settings read "Hold Right Alt", not a symbol no Linux keyboard shows.
    setAppLanguage("en");
    EXPECT_EQ(flowKeyLabel(FlowKey::rightOption), "Right Alt");
    EXPECT_EQ(flowKeyLabel(FlowKey::rightCommand), "Right Super");
    EXPECT_EQ(flowKeyLabel(FlowKey::rightControl), "Right Ctrl");
    EXPECT_EQ(flowKeyLabel(FlowKey::fn), "Fn");
    // The language choice outlives the test, so it is set again at the end. The checks above are
    // EXPECT and not ASSERT, which would return early and skip this line.
    setAppLanguage("");
}

TEST_F(FlowDictationTest, SettingsAreReadAndWritten) {
    defaults.setString("flowDictationKey", "bogus");
    defaults.setString("flowPillEdge", "left");
    make();
    // An unknown key name in the defaults falls back to the right Option key instead of leaving
    // dictation without a key.
    EXPECT_EQ(*dictation->key, FlowKey::rightOption);
    EXPECT_EQ(*dictation->pillEdge, FlowDictationPill::Edge::left);
    EXPECT_EQ(pill.edge, FlowDictationPill::Edge::left);
    // A change goes both ways at once: into the defaults as a word and to the pill as an edge.
    dictation->pillEdge = FlowDictationPill::Edge::right;
    EXPECT_EQ(defaults.stringValue("flowPillEdge"), "right");
    EXPECT_EQ(pill.edge, FlowDictationPill::Edge::right);
}

}  // namespace
}  // namespace lf
