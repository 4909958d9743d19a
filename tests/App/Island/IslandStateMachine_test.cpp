/*
 * Checks a state machine two ways: one event at a time against a transition table, then in short
 * scenarios that let its timers run. The table test writes a starting state straight into the
 * machine's public fields, arms every timer, sends one event and compares the state, the reported
 * transitions, the hover flag and what became of each timer. The later tests move a manual clock
 * to just before and just after a deadline, so no real time passes. The fixture joins the parts:
 * the machine reports transitions into its list and asks it whether the island is held open.
 */
#include "App/Island/IslandStateMachine.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Foundation/ManualMainLoop.h"

using namespace lf;
using State = IslandStateMachine::State;
using Change = std::pair<State, State>;

namespace {

// The order matters: name() uses an enumerator's value as an index into its list of strings, so a
// new event needs its string at the same place there and a case in send().
enum class Ev { mouseEntered, mouseLeft, click, collapse, reveal, voiceWoke, voiceFinished, startGreeting, forceOpen };
// What the event does to openedByHover. "Unchanged" can only be told from "set" and "cleared" by
// starting from both values, which is why every row runs twice.
enum class Hover { unchanged, set, cleared };

struct Row {
    Ev event;
    State from;
    // Copied into openOnHover before the event.
    bool hoverOpen;
    // The answer isHeldOpen gives while the event is handled.
    bool held;
    State saved;  // stateBeforeListening before the event
    State to;
    // The exact onTransition calls, in order. An empty list beside a changed state means a silent
    // change: forceOpen takes hidden to home and reports nothing.
    std::vector<Change> calls;
    Hover hover;
    // Petit hide, home collapse, greet collapse, each K (kept), R (re-armed) or C (cleared). Every row starts with
    // all three armed, so a kept timer is one the event did not touch.
    std::string timers;
};

const char* name(Ev e) {
    static const char* names[] = {"mouseEntered", "mouseLeft",     "click",         "collapse", "reveal",
                                  "voiceWoke",    "voiceFinished", "startGreeting", "forceOpen"};
    return names[static_cast<int>(e)];
}

void send(IslandStateMachine& m, Ev e) {
    switch (e) {
        case Ev::mouseEntered:
            return m.mouseEntered();
        case Ev::mouseLeft:
            return m.mouseLeft();
        case Ev::click:
            return m.click();
        case Ev::collapse:
            return m.collapse();
        case Ev::reveal:
            return m.reveal();
        case Ev::voiceWoke:
            return m.voiceWoke();
        case Ev::voiceFinished:
            return m.voiceFinished();
        case Ev::startGreeting:
            return m.startGreeting();
        case Ev::forceOpen:
            return m.forceOpen();
    }
}

// Tells what an event did to one timer from the handle copied before it and the one in the field
// after it. It may cancel the handle it looks at, so the timer is of no further use afterwards.
char timerFate(const std::optional<CancelHandle>& before, const std::optional<CancelHandle>& after) {
    if (!after) return 'C';
    // Copies of one handle share its flag: cancelling the new one shows whether it is still the old one.
    if (before && !before->isCancelled()) {
        // For example, an untouched petit hide has one flag in both handles, so cancelling "after"
        // also marks "before" and gives K. A replacement has its own flag, "before" stays
        // uncancelled, and the answer is R.
        after->cancel();
        return before->isCancelled() ? 'K' : 'R';
    }
    // The old handle was cancelled, or there was none, yet the field holds one, so the timer
    // counts as armed anew.
    return 'R';
}

// Short names keep a table row on one line. O stands for home, since H is hidden.
constexpr State H = State::hidden, P = State::petit, O = State::home, Y = State::yarvo, L = State::listening;
// on/off fill the hover-open column and held/free_ the held-open one. They are plain bools, so the
// compiler does not notice if the two columns are swapped.
constexpr bool on = true, off = false, held = true, free_ = false;

// The whole transition table: every event in every state, with the hover-open and held-open variants that matter.
const std::vector<Row> kTable = {
    // mouseEntered, hover-open on
    {Ev::mouseEntered, H, on, free_, H, O, {{H, O}}, Hover::set, "CCC"},
    {Ev::mouseEntered, H, on, held, H, O, {}, Hover::unchanged, "KKK"},  // silent home
    {Ev::mouseEntered, P, on, free_, H, O, {{P, O}}, Hover::set, "CCC"},
    {Ev::mouseEntered, P, on, held, H, P, {}, Hover::unchanged, "CKK"},
    {Ev::mouseEntered, O, on, free_, H, O, {}, Hover::unchanged, "KCK"},
    {Ev::mouseEntered, Y, on, free_, H, Y, {}, Hover::unchanged, "KKR"},
    {Ev::mouseEntered, L, on, free_, H, O, {{L, O}}, Hover::set, "CCC"},
    {Ev::mouseEntered, L, on, held, H, O, {{L, O}}, Hover::set, "CCC"},  // the hold is not asked
    // mouseEntered, hover-open off
    {Ev::mouseEntered, H, off, held, H, O, {}, Hover::unchanged, "KKK"},  // silent home
    {Ev::mouseEntered, H, off, free_, H, P, {{H, P}}, Hover::unchanged, "CCC"},
    {Ev::mouseEntered, P, off, free_, H, P, {}, Hover::unchanged, "CKK"},
    {Ev::mouseEntered, O, off, free_, H, O, {}, Hover::unchanged, "KCK"},
    {Ev::mouseEntered, O, off, held, H, O, {}, Hover::unchanged, "KCK"},
    {Ev::mouseEntered, Y, off, held, H, Y, {}, Hover::unchanged, "KKR"},
    {Ev::mouseEntered, L, off, free_, H, L, {}, Hover::unchanged, "KKK"},
    // mouseLeft
    {Ev::mouseLeft, H, off, free_, H, H, {}, Hover::unchanged, "KKK"},
    {Ev::mouseLeft, P, off, free_, H, P, {}, Hover::unchanged, "RKK"},
    {Ev::mouseLeft, P, off, held, H, P, {}, Hover::unchanged, "RKK"},
    {Ev::mouseLeft, O, off, free_, H, O, {}, Hover::unchanged, "KRK"},
    {Ev::mouseLeft, O, off, held, H, O, {}, Hover::unchanged, "KKK"},
    {Ev::mouseLeft, Y, off, free_, H, P, {{Y, P}}, Hover::unchanged, "KKC"},
    {Ev::mouseLeft, Y, off, held, H, Y, {}, Hover::unchanged, "KKK"},
    {Ev::mouseLeft, L, off, free_, H, L, {}, Hover::unchanged, "KKK"},
    // click
    {Ev::click, H, off, free_, H, O, {{H, O}}, Hover::cleared, "CCC"},
    {Ev::click, P, off, free_, H, O, {{P, O}}, Hover::cleared, "CCC"},
    {Ev::click, O, off, free_, H, O, {}, Hover::cleared, "KKK"},
    {Ev::click, Y, off, free_, H, Y, {}, Hover::cleared, "KKK"},
    {Ev::click, L, off, free_, H, O, {{L, O}}, Hover::cleared, "CCC"},
    // collapse
    {Ev::collapse, H, off, free_, H, H, {}, Hover::cleared, "KKK"},
    {Ev::collapse, P, off, free_, H, P, {}, Hover::cleared, "KKK"},
    {Ev::collapse, O, off, free_, H, P, {{O, P}}, Hover::cleared, "CCC"},
    {Ev::collapse, Y, off, free_, H, P, {{Y, P}}, Hover::cleared, "CCC"},
    {Ev::collapse, L, off, free_, H, P, {{L, P}}, Hover::cleared, "CCC"},
    // reveal
    {Ev::reveal, H, off, free_, H, P, {{H, P}}, Hover::unchanged, "RCC"},
    {Ev::reveal, P, off, free_, H, P, {}, Hover::unchanged, "KKK"},
    {Ev::reveal, O, off, free_, H, O, {}, Hover::unchanged, "KKK"},
    {Ev::reveal, Y, off, free_, H, Y, {}, Hover::unchanged, "KKK"},
    {Ev::reveal, L, off, free_, H, L, {}, Hover::unchanged, "KKK"},
    // voiceWoke
    {Ev::voiceWoke, H, off, free_, O, L, {{H, L}}, Hover::cleared, "CCC"},
    {Ev::voiceWoke, P, off, free_, O, L, {{P, L}}, Hover::cleared, "CCC"},
    {Ev::voiceWoke, O, off, free_, H, L, {{O, L}}, Hover::cleared, "CCC"},
    {Ev::voiceWoke, Y, off, free_, H, L, {{Y, L}}, Hover::cleared, "CCC"},
    {Ev::voiceWoke, L, off, free_, O, L, {}, Hover::cleared, "CCC"},
    // voiceFinished
    {Ev::voiceFinished, H, off, free_, O, H, {}, Hover::unchanged, "KKK"},
    {Ev::voiceFinished, P, off, free_, O, P, {}, Hover::unchanged, "KKK"},
    {Ev::voiceFinished, O, off, free_, O, O, {}, Hover::unchanged, "KKK"},
    {Ev::voiceFinished, Y, off, free_, O, Y, {}, Hover::unchanged, "KKK"},
    {Ev::voiceFinished, L, off, free_, O, O, {{L, O}}, Hover::unchanged, "KRK"},
    {Ev::voiceFinished, L, off, held, O, O, {{L, O}}, Hover::unchanged, "KKK"},
    {Ev::voiceFinished, L, off, free_, P, P, {{L, P}}, Hover::unchanged, "KKK"},
    {Ev::voiceFinished, L, off, free_, H, P, {{L, P}}, Hover::unchanged, "KKK"},
    {Ev::voiceFinished, L, off, free_, Y, P, {{L, P}}, Hover::unchanged, "KKK"},
    {Ev::voiceFinished, L, off, free_, L, P, {{L, P}}, Hover::unchanged, "KKK"},
    // startGreeting
    {Ev::startGreeting, H, off, free_, H, Y, {{H, Y}}, Hover::unchanged, "CCC"},
    {Ev::startGreeting, P, off, free_, H, Y, {{P, Y}}, Hover::unchanged, "CCC"},
    {Ev::startGreeting, O, off, free_, H, Y, {{O, Y}}, Hover::unchanged, "CCC"},
    {Ev::startGreeting, Y, off, free_, H, Y, {}, Hover::unchanged, "CCC"},
    {Ev::startGreeting, L, off, free_, H, Y, {{L, Y}}, Hover::unchanged, "CCC"},
    // forceOpen
    {Ev::forceOpen, H, off, free_, H, O, {}, Hover::cleared, "CCC"},
    {Ev::forceOpen, P, off, free_, H, O, {}, Hover::cleared, "CCC"},
    {Ev::forceOpen, O, off, free_, H, O, {}, Hover::cleared, "CCC"},
    {Ev::forceOpen, Y, off, free_, H, Y, {}, Hover::cleared, "CCC"},
    {Ev::forceOpen, L, off, free_, H, O, {}, Hover::cleared, "CCC"},
};

// The loop is declared before the machine because the machine is built on it, and so it is also
// destroyed after it. The callbacks capture this, so a fixture must stay where it was built and
// not be copied.
struct Fixture {
    ManualMainLoop loop;
    IslandStateMachine m{loop};
    std::vector<Change> calls;
    bool heldOpen = false;

    Fixture() {
        m.onTransition = [this](State a, State b) { calls.emplace_back(a, b); };
        // Reads the flag at each call, so a test can change heldOpen after construction.
        m.isHeldOpen = [this] { return heldOpen; };
    }
};

}  // namespace

TEST(IslandStateMachine, TransitionTable) {
    for (const Row& row : kTable) {
        for (bool hoverBefore : {false, true}) {
            Fixture f;
            // Writing the field directly reports no transition, so the recorded calls come from
            // the event alone.
            f.m.state = row.from;
            f.m.openOnHover = row.hoverOpen;
            f.m.stateBeforeListening = row.saved;
            f.heldOpen = row.held;
            // All three are armed whatever the state, so that a cleared timer can be told from one
            // that was never there. The clock does not move in this test, so none of them fires
            // and their delays play no part.
            f.m.schedulePetitHide();
            f.m.scheduleHomeCollapse();
            f.m.scheduleGreetCollapse(5);
            f.m.openedByHover = hoverBefore;
            // Copies of the handles, taken before the event because it may empty or replace the
            // fields.
            auto before = std::make_tuple(f.m.petitHideWork, f.m.homeCollapseWork, f.m.greetCollapseWork);

            send(f.m, row.event);

            SCOPED_TRACE(std::string(name(row.event)) + " in " + std::string(toString(row.from)) +
                         (row.hoverOpen ? ", hover-open" : "") + (row.held ? ", held" : "") + ", saved " +
                         std::string(toString(row.saved)) + ", openedByHover before " +
                         (hoverBefore ? "true" : "false"));
            EXPECT_EQ(toString(f.m.state), toString(row.to));
            EXPECT_EQ(f.calls, row.calls);
            bool expectedHover = row.hover == Hover::set ? true : row.hover == Hover::cleared ? false : hoverBefore;
            EXPECT_EQ(f.m.openedByHover, expectedHover);
            // The letters must come in the order of Row::timers. Revealing a hidden island gives
            // "RCC": the petit hide has a new handle, and the other two fields are empty.
            std::string timers{timerFate(std::get<0>(before), f.m.petitHideWork),
                               timerFate(std::get<1>(before), f.m.homeCollapseWork),
                               timerFate(std::get<2>(before), f.m.greetCollapseWork)};
            EXPECT_EQ(timers, row.timers);
            // A wake saves the state it came from even when that is already listening: the row
            // that starts in listening with home saved must end with listening saved.
            if (row.event == Ev::voiceWoke) {
                EXPECT_EQ(toString(f.m.stateBeforeListening), toString(row.from));
            }
        }
    }
}

TEST(IslandStateMachine, TimersFireOnlyInTheirOwnState) {
    enum class T { petitHide, homeCollapse, greetCollapse };
    // A timer is armed in one state and comes due in another, to show that its work looks at the
    // state again when it runs.
    struct FireRow {
        T timer;
        State armedIn, firesIn;
        bool held;
        bool hoverBefore;
        State to;
        std::vector<Change> calls;
        bool hoverAfter;
    };
    const std::vector<FireRow> rows = {
        {T::petitHide, P, P, false, false, H, {{P, H}}, false},
        {T::petitHide, P, P, true, false, P, {}, false},
        {T::petitHide, P, O, false, false, O, {}, false},
        {T::homeCollapse, O, O, false, true, P, {{O, P}}, false},
        {T::homeCollapse, O, O, true, true, O, {}, true},  // held: openedByHover stays
        {T::homeCollapse, O, P, false, true, P, {}, true},
        {T::greetCollapse, Y, Y, false, false, P, {{Y, P}}, false},
        {T::greetCollapse, Y, Y, true, false, P, {{Y, P}}, false},  // the greeting ignores the hold
        {T::greetCollapse, Y, O, false, false, O, {}, false},
    };
    for (const auto& row : rows) {
        Fixture f;
        f.m.state = row.armedIn;
        f.m.openedByHover = row.hoverBefore;
        f.heldOpen = row.held;
        if (row.timer == T::petitHide) f.m.schedulePetitHide();
        if (row.timer == T::homeCollapse) f.m.scheduleHomeCollapse();
        if (row.timer == T::greetCollapse) f.m.scheduleGreetCollapse(2);
        // Set directly rather than through an event, since an event could cancel or re-arm the
        // timer and nothing would then fire in the wrong state.
        f.m.state = row.firesIn;
        // Longer than the longest delay, the petit hide's 60 s, so one step brings the timer of
        // every row due.
        f.loop.advance(61);
        // The trace shows the timer's place in T: 1 is the home collapse.
        SCOPED_TRACE(static_cast<int>(row.timer));
        EXPECT_EQ(toString(f.m.state), toString(row.to));
        EXPECT_EQ(f.calls, row.calls);
        EXPECT_EQ(f.m.openedByHover, row.hoverAfter);
        // The field keeps its work item after it ran; only cancelling clears it.
        const auto& field = row.timer == T::petitHide      ? f.m.petitHideWork
                            : row.timer == T::homeCollapse ? f.m.homeCollapseWork
                                                           : f.m.greetCollapseWork;
        // It holds for the rows where the timer did nothing too, so a filled field does not mean
        // that a timer is still pending.
        EXPECT_TRUE(field.has_value());
    }
}

// One fixture runs through all the parts, each starting in the state the one before left: home,
// petit, hidden, home, petit, greeting, petit.
TEST(IslandStateMachine, DelaysInEffect) {
    Fixture f;
    // Opened by hover: closes 0.6 s after the pointer leaves, even if openedByHover is cleared before it fires.
    f.m.openOnHover = true;
    f.m.mouseEntered();
    ASSERT_EQ(f.m.state, O);
    f.m.mouseLeft();
    f.m.openedByHover = false;
    // 0.59 s is just short of the 0.6 s delay; the next step brings the total to 0.61 s.
    f.loop.advance(0.59);
    EXPECT_EQ(f.m.state, O);
    f.loop.advance(0.02);
    EXPECT_EQ(f.m.state, P);

    // The compact bar goes away 60 s after the pointer leaves it.
    f.m.mouseLeft();
    f.loop.advance(59.9);
    EXPECT_EQ(f.m.state, P);
    f.loop.advance(0.2);
    EXPECT_EQ(f.m.state, H);

    // Opened by a click: homeToPetitDelay, read when armed; changing it later does not move the pending collapse.
    f.m.openOnHover = false;
    // The click also clears openedByHover, so the next leave no longer uses the short hover delay.
    f.m.click();
    f.m.homeToPetitDelay = 30;
    f.m.mouseLeft();
    f.m.homeToPetitDelay = 5;
    // With the later value of 5 the island would have closed long before 29.9 s.
    f.loop.advance(29.9);
    EXPECT_EQ(f.m.state, O);
    f.loop.advance(0.2);
    EXPECT_EQ(f.m.state, P);

    // Greeting: each entry re-arms 10 s; the last entry counts.
    f.m.startGreeting();
    // startGreeting arms no timer itself; the pointer's entry does.
    f.m.mouseEntered();
    f.loop.advance(8);
    f.m.mouseEntered();
    // Now 17.9 s after the first entry but 9.9 s after the second: still greeting, so the first
    // timer was dropped.
    f.loop.advance(9.9);
    EXPECT_EQ(f.m.state, Y);
    f.loop.advance(0.2);
    EXPECT_EQ(f.m.state, P);
}

TEST(IslandStateMachine, HeldOpenScenarios) {
    Fixture f;
    f.heldOpen = true;
    // A pointer entering a hidden, held island makes it home silently; leaving then arms nothing.
    f.m.mouseEntered();
    EXPECT_EQ(f.m.state, O);
    EXPECT_TRUE(f.calls.empty());
    f.m.mouseLeft();
    // A held island arms no home collapse on leaving, so the 100 s that follow change nothing.
    EXPECT_FALSE(f.m.homeCollapseWork);
    f.loop.advance(100);
    EXPECT_EQ(f.m.state, O);
    EXPECT_TRUE(f.calls.empty());

    // The greeting folds on its timer while held, but not when the pointer leaves.
    f.m.startGreeting();
    f.m.mouseLeft();
    EXPECT_EQ(f.m.state, Y);
    // Armed by hand, as neither startGreeting nor a held leave does it. The default delay must be
    // no longer than the 0.61 s advanced below, unlike the 10 s that a pointer's entry arms.
    f.m.scheduleGreetCollapse(f.m.greetAutoCollapseDelay);
    f.loop.advance(0.61);
    EXPECT_EQ(f.m.state, P);
}

TEST(IslandStateMachine, VoiceSequences) {
    Fixture f;
    // Two wakes in a row: the saved state is listening, so the finish goes to petit though the island was open.
    f.m.click();
    f.m.voiceWoke();
    // This overwrites the home saved by the first wake. voiceFinished returns to home only if home
    // was saved, and goes to petit otherwise.
    f.m.voiceWoke();
    f.m.voiceFinished();
    EXPECT_EQ(f.m.state, P);
    EXPECT_FALSE(f.m.petitHideWork);  // returning to petit arms no timer of its own

    // A click while listening goes home; the later finish does nothing.
    f.m.voiceWoke();
    f.m.click();
    // Drops the transitions recorded so far, so the check below sees only what the finish does.
    f.calls.clear();
    f.m.voiceFinished();
    EXPECT_EQ(f.m.state, O);
    EXPECT_TRUE(f.calls.empty());

    // Back home after listening, the home collapse runs on its usual delay.
    f.m.voiceWoke();
    // Home was saved this time, so the finish returns there and arms the home collapse itself,
    // without the pointer having to leave.
    f.m.voiceFinished();
    EXPECT_EQ(f.m.state, O);
    f.loop.advance(15.1);
    EXPECT_EQ(f.m.state, P);
}

TEST(IslandStateMachine, PendingTimersDieWithTheMachine) {
    // Outlives the machine in the block below, so work left in the loop would still come due.
    ManualMainLoop loop;
    bool called = false;
    {
        IslandStateMachine m(loop);
        // The petit hide acts only in petit; in another state the callback would stay silent even
        // if the timer survived.
        m.state = P;
        m.onTransition = [&](State, State) { called = true; };
        m.schedulePetitHide();
        m.state = P;
    }
    // Twice the petit hide's 60 s, so a surviving timer would have run.
    loop.advance(120);
    EXPECT_FALSE(called);
}
