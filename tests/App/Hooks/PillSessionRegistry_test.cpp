/*
 * Drives the registry that remembers which sessions stand behind each pill. Calls to note add or
 * refresh a session, endTurn and endSession close its work or remove it, and their answer says
 * whether the whole pill is finished or only that session. The caller passes the time in seconds,
 * so the tests can jump hours ahead without waiting. Two limits depend on silence: after more than
 * 1,800 s a session no longer counts as working, and after more than 43,200 s it is forgotten.
 * Both are applied when something changes, not when a count is read.
 */
#include "App/Hooks/PillSessionRegistry.h"

#include <gtest/gtest.h>

using namespace lf;
using Scope = PillSessionRegistry::TerminalScope;
using Display = PillSessionRegistry::Display;

namespace {

// A base for all the times here; only the distances from it matter.
constexpr double T = 1'000'000;

// The default folder is not neutral: a later note built without a folder sends /w, which replaces
// the one stored. The default host and bundle, being empty, leave the stored ones alone.
Display display(const std::string& session, const std::string& project = "proj", const std::string& cwd = "/w",
                std::optional<std::string> host = std::nullopt, const std::string& bundle = "") {
    return Display{session, project, cwd, std::move(host), bundle};
}

}  // namespace

TEST(PillSessionRegistry, EndingTurnsAndSessionsTellWhetherThePillIsDone) {
    PillSessionRegistry r;
    // Asking about an unseen pill must not create it, which is why the live count is still 0 after
    // both calls.
    EXPECT_EQ(r.endTurn("p", "x", T), Scope::wholePill) << "a pill never seen";
    EXPECT_EQ(r.endSession("p", "x", T), Scope::wholePill);
    EXPECT_EQ(r.liveCount("p"), 0);

    r.note("p", display("A"), true, T);
    r.note("p", display("B"), true, T + 1);
    EXPECT_EQ(r.workingCount("p"), 2);
    // B is still working, so the pill goes on. For a turn the question is whether another session
    // works; for endSession below it is whether another session exists at all.
    EXPECT_EQ(r.endTurn("p", "A", T + 2), Scope::sessionOnly);
    EXPECT_EQ(r.workingCount("p"), 1);
    EXPECT_EQ(r.endTurn("p", "B", T + 3), Scope::wholePill);
    EXPECT_EQ(r.liveCount("p"), 2) << "ending a turn keeps the sessions";

    // An unknown session on a pill that has others removes nothing and does not finish the pill.
    EXPECT_EQ(r.endSession("p", "nobody", T + 4), Scope::sessionOnly);
    EXPECT_EQ(r.liveCount("p"), 2);
    EXPECT_EQ(r.endSession("p", "A", T + 5), Scope::sessionOnly) << "B is idle but exists";
    EXPECT_EQ(r.endSession("p", "B", T + 6), Scope::wholePill);
    EXPECT_EQ(r.liveCount("p"), 0);
    EXPECT_EQ(r.displayOwner("p"), std::nullopt);

    r.note("q", display("Q"), true, T);
    EXPECT_EQ(r.endTurn("q", "other", T + 1), Scope::sessionOnly) << "an unknown session changes nothing";
    EXPECT_EQ(r.workingCount("q"), 1);
}

TEST(PillSessionRegistry, NotingUpdatesFieldsSelectively) {
    PillSessionRegistry r;
    // The third argument tells whether the session is working; false only reports that it is
    // alive.
    r.note("p", display("A", "First", "/one", "com.apple.Terminal", "com.apple.Terminal"), false, T);
    EXPECT_EQ(r.workingCount("p"), 0) << "a new session noted as alive only is not working";
    r.note("p", display("A", "", "", std::nullopt, ""), false, T + 1);
    EXPECT_EQ(r.displayOwner("p"), display("A", "", "/one", "com.apple.Terminal", "com.apple.Terminal"))
        << "an empty name clears it; empty folder, no host and empty bundle keep theirs";
    r.note("p", display("A", "N", "/two", "kitty", "kitty"), true, T + 2);
    r.note("p", display("A", "N"), false, T + 3);
    EXPECT_EQ(r.workingCount("p"), 1) << "alive-only keeps it working";
    // The folder went from /two to /w because the previous note carried the helper's default,
    // while kitty stayed since that note had neither host nor bundle.
    EXPECT_EQ(r.displayOwner("p"), display("A", "N", "/w", "kitty", "kitty"));
}

TEST(PillSessionRegistry, SilentSessionsAgeOutAtTheNextChange) {
    PillSessionRegistry r;
    r.note("p", display("A"), true, T);
    // B is here to trigger the sweeps: each later note for it is a change to the pill while A
    // stays silent.
    r.note("p", display("B"), false, T);
    // Exactly the idle time: still working.
    r.note("p", display("B"), false, T + 1'800);
    EXPECT_EQ(r.workingCount("p"), 1);
    // A was last seen at T; 1,801 s later counts still say working until the next change sweeps.
    EXPECT_EQ(r.workingCount("p"), 1);
    // A has now been silent for 1,801 s, one more than the limit, so this note about B ends A's
    // work.
    r.note("p", display("B"), false, T + 1'801);
    EXPECT_EQ(r.workingCount("p"), 0);

    PillSessionRegistry stale;
    stale.note("p", display("A"), true, T);
    // A has been silent for 40,000 s by now: too long to count as working, but under 43,200 s, so
    // it is still one of the two live sessions.
    stale.note("p", display("B"), true, T + 40'000);
    EXPECT_EQ(stale.liveCount("p"), 2);
    // A was last heard from 43,201 s ago, so the sweep drops it before the answer is worked out.
    // With no other session working, B's turn finishes the pill, and B alone remains.
    EXPECT_EQ(stale.endTurn("p", "B", T + 43'201), Scope::wholePill) << "A is forgotten and keeps nothing going";
    EXPECT_EQ(stale.liveCount("p"), 1);
    // A comes back as merely alive. Had its old record survived, its earlier work would still be
    // known; as a new one it has none, so B owns the display.
    stale.note("p", display("A", "again"), false, T + 43'202);
    EXPECT_EQ(stale.liveCount("p"), 2);
    EXPECT_EQ(stale.displayOwner("p")->session, "B") << "a returning session starts afresh, never having worked";
}

TEST(PillSessionRegistry, DisplayOwnerPrefersWorkingThenLatestWorkThenEarliest) {
    PillSessionRegistry r;
    r.note("p", display("A", "a"), false, T);
    r.note("p", display("B", "b"), false, T + 1);
    EXPECT_EQ(r.displayOwner("p")->session, "A") << "neither ever worked: the earliest";
    r.note("p", display("B", "b"), true, T + 2);
    EXPECT_EQ(r.displayOwner("p")->session, "B");
    r.note("p", display("A", "a"), true, T + 3);
    EXPECT_EQ(r.displayOwner("p")->session, "A") << "both working: the earliest noted, though B started first";
    r.endTurn("p", "A", T + 4);
    EXPECT_EQ(r.displayOwner("p")->session, "B");
    r.endTurn("p", "B", T + 5);
    EXPECT_EQ(r.displayOwner("p")->session, "B") << "latest work";
    // A's turn had already ended at T + 4. Ending it again moves its latest work to T + 5, level
    // with B, and sets up the tie.
    r.endTurn("p", "A", T + 5);
    EXPECT_EQ(r.displayOwner("p")->session, "A") << "a tie goes to the earliest";
    EXPECT_EQ(r.displayOwner("other"), std::nullopt);
}

// Sessions whose agents vanish without ending them (hundreds over a long day) do not pile up on a pill: it keeps the
// sessions still working and the most recently heard from, and its counts and owner stay those of what is there.
TEST(PillSessionRegistry, SessionsThatNeverEndMakeRoomQuietestFirst) {
    PillSessionRegistry r;
    r.note("p", display("early-worker"), true, T);
    // Each works one turn and is never heard from again.
    for (int i = 0; i < 500; ++i) {
        // Session i starts at T + 1 + 2i and ends one second later, so gone-499 ends at T + 1,000
        // and no two share a time. That makes the order of eviction certain.
        r.note("p", display("gone-" + std::to_string(i)), true, T + 1 + 2 * i);
        r.endTurn("p", "gone-" + std::to_string(i), T + 2 + 2 * i);
    }
    // At 1,100 s the early worker is still within the 1,800 s limit. A later time would end its
    // work in the sweep, and it would no longer be protected from making room.
    r.note("p", display("latest"), false, T + 1100);  // all within the idle time of the first
    // 502 sessions were noted, and what stays is early-worker, latest and the 62 newest of the
    // gone ones, 64 in all.
    EXPECT_EQ(r.recordCount(), PillSessionRegistry::maxSessions);
    EXPECT_EQ(r.liveCount("p"), int(PillSessionRegistry::maxSessions));
    EXPECT_EQ(r.workingCount("p"), 1) << "the session still working stays, though heard from first";
    EXPECT_EQ(r.displayOwner("p")->session, "early-worker");
    r.endSession("p", "latest", T + 1101);
    r.endSession("p", "early-worker", T + 1102);
    EXPECT_EQ(r.liveCount("p"), int(PillSessionRegistry::maxSessions) - 2);
    EXPECT_EQ(r.displayOwner("p")->session, "gone-499") << "the latest turn ended among those kept";
    // Kept: the newest 62 of those gone, 438 to 499.
    for (int i = 499; i > 438; --i)
        EXPECT_EQ(r.endSession("p", "gone-" + std::to_string(i), T + 1103), Scope::sessionOnly) << i;
    // The last session left on the pill, so only this call reports the whole pill as done. If a
    // different set had been kept, the answer would have changed earlier or not come here.
    EXPECT_EQ(r.endSession("p", "gone-438", T + 1103), Scope::wholePill);
    EXPECT_EQ(r.liveCount("p"), 0);
    r.note("q", display("other"), true, T);
    EXPECT_EQ(r.liveCount("q"), 1) << "another pill keeps its own";
}
