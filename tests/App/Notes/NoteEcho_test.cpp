#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "App/Notes/NoteBuilder.h"
#include "App/Notes/NoteEcho.h"

namespace lf {
namespace {

TimedWord word(std::string text, double start, double end) { return {std::move(text), start, end}; }

TEST(NoteEcho, LevelsAndPercentiles) {
    EXPECT_EQ(NoteEcho::levels(std::vector<float>(16000, 0.5f), 16000).size(), 50u);
    std::vector<float> samples(330, 0.f);
    for (size_t i = 320; i < 330; ++i) samples[i] = 0.2f;
    const auto two = NoteEcho::levels(samples, 16000);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_FLOAT_EQ(two[0], 0.f);
    EXPECT_FLOAT_EQ(two[1], 0.2f);
    EXPECT_TRUE(NoteEcho::levels(samples, 40).empty());
    EXPECT_TRUE(NoteEcho::levels({}, 16000).empty());

    EXPECT_EQ(NoteEcho::percentile({5, 1, 3}, 0.35), 1.f);
    EXPECT_EQ(NoteEcho::percentile({5, 1, 3}, 1.0), 5.f);
    EXPECT_EQ(NoteEcho::percentile({}, 0.5), 0.f);
    std::vector<float> eleven;
    for (int i = 10; i >= 0; --i) eleven.push_back(float(i));
    EXPECT_EQ(NoteEcho::percentile(eleven, 0.1), 1.f);
}

// System levels with speech-like variation; the microphone hears them `lag` windows later at a third of the level
// over a quiet floor.
std::pair<std::vector<float>, std::vector<float>> echoedLevels(int lag, size_t count = 1500) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> loud(0.05f, 0.4f);
    std::vector<float> sys(count, 0.0005f), mic(count, 0.001f);
    for (size_t i = 200; i < count - 100; ++i)
        if ((i / 25) % 3 != 0) sys[i] = loud(rng);
    for (size_t i = 0; i < count; ++i)
        if (long(i) - lag >= 0) mic[i] += sys[i - size_t(lag)] / 3;
    return {mic, sys};
}

TEST(NoteEcho, FindsALagOfFiveWindowsAndRemovesTheEchoedWords) {
    auto [mic, sys] = echoedLevels(5);
    const auto analysis = NoteEcho::analyze(mic, sys);
    ASSERT_TRUE(analysis);
    EXPECT_EQ(analysis->lag, 5);
    EXPECT_NEAR(analysis->gain, 1.f / 3, 0.05);

    // Words while the system plays (echo) and one spoken by the user over a silent system, loudly.
    for (size_t i = 1300; i < 1360; ++i) sys[i] = 0.0005f, mic[i] = 0.3f;
    const std::vector<TimedWord> words = {word("far", 5.2, 5.6), word("side", 5.62, 5.9), word("mine", 26.2, 26.8)};
    const auto removal = NoteEcho::removing(words, mic, sys);
    EXPECT_EQ(removal.removed, 2);
    ASSERT_EQ(removal.words.size(), 1u);
    EXPECT_EQ(removal.words[0].text, "mine");

    // The user talking over the far side, much louder than its echo, is kept.
    auto loudMic = mic;
    for (size_t i = 255; i < 290; ++i) loudMic[i] = 1.0f;
    EXPECT_EQ(NoteEcho::removing({word("over", 5.2, 5.6)}, loudMic, sys).removed, 0);
}

TEST(NoteEcho, TooLittleSystemSoundLearnsNothing) {
    std::vector<float> sys(1000, 0.0005f), mic(1000, 0.1f);
    for (size_t i = 100; i < 145; ++i) sys[i] = 0.3f;  // 0.9 s
    EXPECT_FALSE(NoteEcho::analyze(mic, sys));
    const std::vector<TimedWord> words = {word("a", 2.0, 2.5)};
    EXPECT_EQ(NoteEcho::removing(words, mic, sys).words, words);
    EXPECT_FALSE(NoteEcho::analyze({}, sys));
}

TEST(NoteEcho, AWordNeedsSystemSoundInHalfItsWindows) {
    // A hand-made analysis: lag 0, threshold 0.01, gain 0.5, floor 0.
    NoteEcho::Analysis a{0, 0.5f, 0.01f, 0.f, std::vector<float>(100, 0.f), std::vector<float>(100, 0.f)};
    // The word 0.10-0.18 s covers windows 3..11 (9 windows).
    const TimedWord w = word("w", 0.10, 0.18);
    for (int k = 3; k < 3 + 5; ++k) a.sys[size_t(k)] = 0.2f;  // 5 of 9: more than half
    EXPECT_EQ(NoteEcho::echoWords({w}, a), std::vector<bool>{true});
    a.sys[7] = 0.f;  // 4 of 9: under half
    EXPECT_EQ(NoteEcho::echoWords({w}, a), std::vector<bool>{false});
}

TEST(NoteEcho, SmoothingTakesTheKindOfCloseNeighbours) {
    NoteEcho::Analysis a{0, 0.5f, 0.01f, 0.f, std::vector<float>(200, 0.f), std::vector<float>(200, 0.f)};
    for (int k = 0; k < 60; ++k) a.sys[size_t(k)] = 0.2f;       // echo around the first word
    for (int k = 95; k < 200; ++k) a.sys[size_t(k)] = 0.2f;     // and the third
    const std::vector<TimedWord> close = {word("a", 0.1, 0.9), word("b", 1.1, 1.7), word("c", 1.9, 2.5)};
    EXPECT_EQ(NoteEcho::echoWords(close, a), (std::vector<bool>{true, true, true}));
    const std::vector<TimedWord> gap = {word("a", 0.1, 0.4), word("b", 1.1, 1.7), word("c", 1.9, 2.5)};
    EXPECT_EQ(NoteEcho::echoWords(gap, a), (std::vector<bool>{true, false, true}));
}

std::vector<TimedWord> spoken(const std::vector<std::string>& texts, double start, double step = 0.3) {
    std::vector<TimedWord> out;
    for (size_t i = 0; i < texts.size(); ++i) out.push_back(word(texts[i], start + step * i, start + step * i + 0.25));
    return out;
}

TEST(NoteEcho, WordRunsRepeatingTheFarSide) {
    const auto mine = spoken({"so", "the", "budget", "is", "fine"}, 10.0);
    const auto far = spoken({"the", "budget", "is", "fine"}, 9.8);
    const auto kept = NoteBuilder::removingEchoWords(mine, far, 1.2, 3);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].text, "so");
    // Too far apart for the window.
    EXPECT_EQ(NoteBuilder::removingEchoWords(mine, spoken({"the", "budget", "is", "fine"}, 8.8), 1.2, 3).size(), 5u);
    // Two matching words are not a run of three.
    EXPECT_EQ(NoteBuilder::removingEchoWords(spoken({"the", "budget", "rocks"}, 10), spoken({"the", "budget"}, 10),
                                             1.2, 3)
                  .size(),
              3u);
    // An extra far-side word inside the run; keys ignore case and punctuation.
    const auto withExtra = NoteBuilder::removingEchoWords(spoken({"The", "budget,", "is", "fine"}, 10),
                                                          spoken({"the", "budget", "really", "is", "fine"}, 10), 1.2, 3);
    EXPECT_TRUE(withExtra.empty());
    EXPECT_EQ(NoteBuilder::removingEchoWords(mine, {}, 1.2, 3), mine);
}

NoteLine noteLine(std::string text, double start, double end) {
    NoteLine l;
    l.text = std::move(text);
    l.start = start;
    l.end = end;
    return l;
}

TEST(NoteEcho, LinesMostlyRepeatingNearbyFarSideLinesAreDropped) {
    const std::vector<NoteLine> far = {noteLine("yes we agree on that one", 10, 12)};
    struct Case {
        NoteLine mine;
        bool kept;
    };
    const std::vector<Case> cases = {
        {noteLine("agree", 12.5, 12.7), false},        // one word, within 0.8 s
        {noteLine("agree", 13.0, 13.2), true},         // one word, 1 s away
        {noteLine("we agree totally honestly", 12, 13), true},  // 2 of 4 tokens: 0.5
        {noteLine("we agree on honestly", 12, 13), false},      // 3 of 4: 0.75
        {noteLine("we agree on honestly", 20, 21), true},       // nothing near
        {noteLine("...", 11, 11.5), true},                      // no tokens
    };
    for (const auto& c : cases) {
        const auto kept = NoteBuilder::removingEcho({c.mine}, far);
        EXPECT_EQ(kept.size() == 1, c.kept) << c.mine.text << " at " << c.mine.start;
    }
    EXPECT_EQ(NoteBuilder::removingEcho({cases[0].mine}, {}).size(), 1u);
}

}  // namespace
}  // namespace lf
