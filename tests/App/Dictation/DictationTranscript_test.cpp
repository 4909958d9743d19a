/*
 * Feeds successive recogniser hypotheses to DictationTranscript and checks what is kept. absorb
 * either commits the old text, when the new one looks like a fresh start, or treats the new one as
 * a revision of current. For a revision, the pieces' times decide whether earlier pieces that went
 * missing are put back in front. words() joins the committed and the current text.
 */
#include "App/Dictation/DictationTranscript.h"

#include <gtest/gtest.h>

namespace lf {
namespace {

using Piece = DictationTranscript::Piece;

TEST(DictationTranscript, RestartDetection) {
    const struct {
        const char* previous;
        const char* next;
        bool restart;
    } cases[] = {
        {"we should meet on monday", "great", true},
        {"see you", "great", false},                 // two words are never a restart
        {"see you on friday", "See you", false},     // same first word after lower-casing
        {"one two three four", "five six", true},    // exactly twice as many
        {"one two three four", "five six seven", false},
        {"one two three", "", false},
    };
    // A restart needs more than two old words, a different first word and at most half as many new
    // words: 4 against 2 passes, 4 against 3 does not. An empty text never counts.
    for (const auto& c : cases)
        EXPECT_EQ(DictationTranscript::isRestart(c.previous, c.next), c.restart) << c.previous << " / " << c.next;
}

TEST(DictationTranscript, RestartCommitsWhatCameBefore) {
    DictationTranscript t;
    t.absorb("we should meet on monday", {});
    t.absorb("great", {});
    EXPECT_EQ(t.committed, "we should meet on monday");
    EXPECT_EQ(t.words(), "we should meet on monday great");
}

TEST(DictationTranscript, UntimedHypothesisReplaces) {
    DictationTranscript t;
    t.absorb("hello there", {{0, 0.5, "hello"}, {0.5, 1.0, "there"}});
    // These pieces start and end at the same moment, so their times cannot order anything and the
    // new hypothesis is taken whole, without merging.
    t.absorb("hello there friend", {{1, 1, "hello"}, {1, 1, "there"}, {1, 1, "friend"}});
    EXPECT_EQ(t.current, "hello there friend");
    EXPECT_EQ(t.pieces.size(), 3u);
}

TEST(DictationTranscript, DroppedPiecesAreMergedBackInTimeOrder) {
    DictationTranscript t;
    t.absorb("first part of it", {{0.0, 0.4, "first"}, {0.4, 0.8, "part"}, {0.9, 1.1, "of"}, {1.2, 1.6, "it"}});
    // The recogniser drops the early segments from its new hypothesis (three words: not a restart).
    t.absorb("then some more", {{3.0, 3.4, "then"}, {3.5, 3.7, "some"}, {3.8, 4.0, "more"}});
    EXPECT_TRUE(t.committed.empty());
    EXPECT_EQ(t.current, "first part of it then some more");
    EXPECT_EQ(t.pieces.front().text, "first");
}

TEST(DictationTranscript, KeptPiecesAlreadyInTheNewTextAreNotRepeated) {
    DictationTranscript t;
    t.absorb("Hello world", {{0.0, 0.4, "Hello"}, {0.5, 0.9, "world"}});
    // By time alone the old pieces would be kept, as they end at 0.9 and the new ones start at
    // 2.0. Comparing normalized text shows that "hello, world" already holds them.
    t.absorb("hello, world and more", {{2.0, 2.2, "hello,"}, {2.3, 2.6, "world"}, {3.0, 3.5, "and more"}});
    EXPECT_EQ(t.current, "hello, world and more");
}

TEST(DictationTranscript, OverlappingOldPiecesAreDropped) {
    DictationTranscript t;
    t.absorb("alpha beta", {{0.0, 0.5, "alpha"}, {0.6, 1.0, "beta"}});
    // "beta" overlaps the new first piece (within 0.25 s); "alpha" does not and is kept.
    t.absorb("gamma delta", {{1.1, 1.5, "gamma"}, {1.6, 2.0, "delta"}});
    // "beta" ends 0.1 s before "gamma" starts, "alpha" 0.6 s before it.
    EXPECT_EQ(t.current, "alpha gamma delta");
}

TEST(DictationTranscript, Normalized) {
    EXPECT_EQ(DictationTranscript::normalized("Hello, World!"), "hello world");
    // Lower-casing reaches beyond ASCII, and a dash standing alone leaves no double space behind.
    EXPECT_EQ(DictationTranscript::normalized("  \u00c9t\u00e9 -- 42 "), "\u00e9t\u00e9 42");
    EXPECT_EQ(DictationTranscript::normalized("..."), "");
}

}  // namespace
}  // namespace lf
