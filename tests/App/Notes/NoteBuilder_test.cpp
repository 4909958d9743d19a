/*
 * Checks the steps that turn timed words into a finished note. Speaker turns are first cleaned of
 * stray labels, words are given to turns, and labelled words are grouped into lines; build does
 * this for a call with two channels and buildRoom for one shared microphone. The later tests take
 * such a note through correction and summary: text for the request is built, the JSON reply is
 * parsed leniently, and the result is applied only where it is believable. Line numbers in the
 * request are indexes into the note's lines, which is how a reply finds its way back.
 */
#include <gtest/gtest.h>

#include "App/Notes/NoteBuilder.h"
#include "Platform/Foundation/Text.h"

namespace lf {
namespace {

using NoteBuilder::LabelledWord;

TimedWord word(std::string text, double start, double end) { return {std::move(text), start, end}; }
// Leaving out the embedding gives a turn with no voice data, which sends fragment matching down
// the path that goes by time.
SpeakerTurn turn(std::string speaker, double start, double end, std::vector<float> embedding = {}) {
    return {std::move(speaker), start, end, std::move(embedding)};
}
// Passed in as the source of default names. The same function must be given to build and applying,
// since applying recognises an unnamed speaker by comparing with it.
std::string person(long long n) { return "Person " + std::to_string(n); }

std::vector<std::string> labels(const std::vector<SpeakerTurn>& turns) {
    std::vector<std::string> out;
    for (const auto& t : turns) out.push_back(t.speaker);
    return out;
}

TEST(SpeakerTurns, FragmentCleanUp) {
    // One label, or none: unchanged.
    const std::vector<SpeakerTurn> single = {turn("A", 0, 1), turn("A", 2, 3)};
    EXPECT_EQ(NoteBuilder::mergingFragments(single), single);
    EXPECT_TRUE(NoteBuilder::mergingFragments({}).empty());

    // B (two 1 s turns) is a fragment of A (30 s, longest 10 s): relabelled by time, times unchanged.
    const std::vector<SpeakerTurn> ab = {turn("A", 0, 10), turn("B", 10, 11), turn("A", 11, 21), turn("A", 21, 31),
                                         turn("B", 40, 41)};
    const auto merged = NoteBuilder::mergingFragments(ab);
    // Both B turns change label and all five turns remain: neighbours with the same label are not
    // joined into one.
    EXPECT_EQ(labels(merged), (std::vector<std::string>(5, "A")));
    for (size_t i = 0; i < ab.size(); ++i) EXPECT_EQ(merged[i].start, ab[i].start);

    // 400 s of speech: 25 s in 2 s turns is under the bar of 40 s; with one 3.0 s turn it is real.
    std::vector<SpeakerTurn> big = {turn("A", 0, 375)};
    // Twelve turns of 2 s make 24 s, and the 1 s turn after them makes 25 s. With A's 375 s the
    // total is 400 s, so the bar of 40 s is a tenth of all speech.
    for (int i = 0; i < 12; ++i) big.push_back(turn("C", 400 + 3 * i, 402 + 3 * i));
    big.push_back(turn("C", 500, 501));
    EXPECT_EQ(labels(NoteBuilder::mergingFragments(big)).back(), "A");
    // C now has 27 s, still below a tenth of 402 s, so it is the single 3 s turn alone that makes
    // the label real.
    big.back() = turn("C", 500, 503);
    EXPECT_EQ(NoteBuilder::mergingFragments(big), big);

    // Every label real, or none: unchanged.
    const std::vector<SpeakerTurn> allReal = {turn("A", 0, 5), turn("B", 5, 10)};
    EXPECT_EQ(NoteBuilder::mergingFragments(allReal), allReal);
    // Without a real speaker there is nobody for a fragment to join, so the labels stay apart.
    const std::vector<SpeakerTurn> noneReal = {turn("A", 0, 1), turn("B", 1, 2)};
    EXPECT_EQ(NoteBuilder::mergingFragments(noneReal), noneReal);

    // Embeddings: the fragment joins the most similar voice, not the nearest in time.
    const std::vector<SpeakerTurn> voices = {turn("A", 0, 5, {1, 0}), turn("B", 10, 15, {0, 1}),
                                             turn("F", 5.5, 6, {0.1f, 0.9f})};
    // F is 0.5 s from A and 4 s from B, yet its vector {0.1, 0.9} points almost the same way as
    // B's {0, 1}.
    EXPECT_EQ(labels(NoteBuilder::mergingFragments(voices)).back(), "B");
    // One real speaker without embeddings: the fragment goes by time.
    const std::vector<SpeakerTurn> partly = {turn("A", 0, 5, {1, 0}), turn("B", 10, 15), turn("F", 5.5, 6, {0, 1})};
    // F's vector has nothing in common with A's, but B has none to compare with. One missing
    // embedding therefore switches the choice to time, where A is nearer.
    EXPECT_EQ(labels(NoteBuilder::mergingFragments(partly)).back(), "A");
}

TEST(SpeakerTurns, WordAssignmentSnapsWithinTwoSeconds) {
    struct Case {
        std::vector<SpeakerTurn> turns;
        TimedWord w;
        std::string label;
    };
    // Distance is measured from the middle of the word: 10.0 to 10.5 gives 10.25, which is 1.75
    // from A's end at 8.5 and 2.25 from B's start at 12.5. The limit of 2 s is exclusive, and a
    // turn includes its own end, so a middle at 5.0 belongs to A as well as B.
    const std::vector<Case> cases = {
        {{turn("A", 0, 8.5), turn("B", 12.5, 20)}, word("x", 10.0, 10.5), "A"},     // gap 1.75 against 2.25
        {{turn("A", 0, 8.25), turn("B", 12.5, 20)}, word("x", 10.0, 10.5), "fb"},   // exactly 2.0: fallback
        {{turn("A", 0, 5), turn("B", 5, 9)}, word("x", 4.9, 5.1), "A"},             // boundary inside, first wins
        {{turn("A", 0, 9), turn("B", 2, 9)}, word("x", 3, 4), "A"},                 // overlapping: first
        {{}, word("x", 3, 4), "fb"},
    };
    for (const auto& c : cases) {
        const auto out = NoteBuilder::assign({c.w}, c.turns, "fb");
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].first, c.label);
    }
}

TEST(SpeakerTurns, LineGrouping) {
    // The gap from a to b is 6.375 - 5.0 = 1.375 s, just short enough to stay on one line.
    const std::vector<LabelledWord> pause = {{"A", word("a", 4.5, 5.0)}, {"A", word("b", 6.375, 6.6)},
                                             {"A", word("c", 8.0, 8.2)}};
    const auto l = NoteBuilder::lines(pause);
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0].text, "a b");
    // A line ends where its last word ends, and the next gap is measured from there.
    EXPECT_EQ(l[0].end, 6.6);
    EXPECT_EQ(l[1].text, "c");  // 8.0 - 6.6 = 1.4: a new line

    std::vector<LabelledWord> monologue;
    // Gaps of 0.1 s rule out a split at a pause, so only the 40 s limit on a line's length can cut
    // this monologue.
    for (int i = 0; i < 100; ++i) monologue.push_back({"A", word("w", 0.5 * i, 0.5 * i + 0.4)});
    const auto long_ = NoteBuilder::lines(monologue);
    ASSERT_GE(long_.size(), 2u);
    EXPECT_EQ(long_[1].start, 40.0);  // the word ending at 39.9 still joins, the one ending at 40.4 does not

    // There are no pauses here; each change of speaker starts a line, and A's return does not
    // reopen A's first line.
    const std::vector<LabelledWord> aba = {{"A", word("x", 0, 1)}, {"B", word("y", 1, 2)}, {"A", word("z", 2, 3)}};
    EXPECT_EQ(NoteBuilder::lines(aba).size(), 3u);
}

TEST(SpeakerTurns, TwoChannelBuild) {
    // System words and no turns: one far-side speaker p2.
    auto [s1, l1] = NoteBuilder::build({word("hi", 0, 0.5)}, {word("hello", 10, 10.5), word("there", 10.6, 11)}, {},
                                       "Me", person);
    ASSERT_EQ(s1.size(), 2u);
    // The fields are id, name, colour and a flag for the user, who holds colour 0.
    EXPECT_EQ(s1[0], (NoteSpeaker{"me", "Me", 0, true}));
    // Far-side numbering starts at 2, so id, default name and colour come from one counter: p2,
    // "Person 2", colour 1.
    EXPECT_EQ(s1[1], (NoteSpeaker{"p2", "Person 2", 1, false}));
    EXPECT_EQ(l1.back().speaker, "p2");

    // No microphone words: no "me", the far side still starts at p2.
    auto [s2, l2] = NoteBuilder::build({}, {word("a", 0, 1)}, {turn("X", 0, 1)}, "Me", person);
    ASSERT_EQ(s2.size(), 1u);
    EXPECT_EQ(s2[0].id, "p2");
    // The colour does not move down to 0 when the user is silent, so a far-side voice never takes
    // the user's.
    EXPECT_EQ(s2[0].color, 1);

    // Both empty: only the user.
    auto [s3, l3] = NoteBuilder::build({}, {}, {}, "Me", person);
    // Unlike a room recording, a call without words still has one speaker.
    ASSERT_EQ(s3.size(), 1u);
    EXPECT_TRUE(l3.empty());

    // Echo removes every user line; the user entry stays. Equal starts: the user's line first.
    auto [s4, l4] = NoteBuilder::build({word("budget", 5, 5.5)}, {word("budget", 5, 5.5)}, {}, "Me", person);
    EXPECT_EQ(s4[0].id, "me");
    // The same word at the same time on both channels is taken as the far side heard through the
    // microphone, so the system copy is the one kept.
    ASSERT_EQ(l4.size(), 1u);
    EXPECT_EQ(l4[0].speaker, "p2");
    auto [s5, l5] = NoteBuilder::build({word("yes", 5, 5.5)}, {word("no", 5, 5.5)}, {}, "Me", person);
    // Equal times alone do not make an echo: the words differ, so both lines stay.
    ASSERT_EQ(l5.size(), 2u);
    EXPECT_EQ(l5[0].speaker, "me");

    // Two far-side voices in order of appearance.
    auto [s6, l6] = NoteBuilder::build({}, {word("a", 0, 1), word("b", 5, 6), word("c", 10, 11)},
                                       {turn("Y", 0, 1), turn("X", 5, 6), turn("Y", 10, 11)}, "Me", person);
    ASSERT_EQ(s6.size(), 2u);
    // Y speaks first and becomes p2, so X is p3. Numbers follow time and not the turn labels, and
    // Y's return at 10 s gets p2 again.
    EXPECT_EQ(s6[1], (NoteSpeaker{"p3", "Person 3", 2, false}));
    EXPECT_EQ(l6[2].speaker, "p2");
}

TEST(SpeakerTurns, RoomBuild) {
    // No words means no speakers at all, since a room has no entry for the user.
    EXPECT_TRUE(NoteBuilder::buildRoom({}, {}, person).first.empty());
    auto [s, l] = NoteBuilder::buildRoom({word("a", 0, 1), word("b", 5, 6), word("c", 10, 11), word("d", 30, 31)},
                                         {turn("X", 0, 1), turn("Y", 5, 6), turn("X", 10, 11)}, person);
    ASSERT_EQ(s.size(), 3u);
    // Room numbering starts at 1 because nobody is "me", and colour 0 stays unused.
    EXPECT_EQ(s[0], (NoteSpeaker{"p1", "Person 1", 1, false}));
    EXPECT_EQ(s[1], (NoteSpeaker{"p2", "Person 2", 2, false}));
    // The word at 30 to 31 is 19.5 s past the last turn, far beyond the 2 s within which words
    // snap to a turn.
    EXPECT_EQ(s[2].id, "p3");  // the unclaimed word is a person of its own
    EXPECT_EQ(l[2].speaker, "p1");
}

TEST(SpeakerTurns, Tokens) {
    EXPECT_EQ(NoteBuilder::tokens("Hello, World!"), (std::vector<std::string>{"hello", "world"}));
    // Apostrophe and decimal point both separate tokens, while accented letters count as letters.
    EXPECT_EQ(NoteBuilder::tokens("l'équipe 3.5"), (std::vector<std::string>{"l", "équipe", "3", "5"}));
    EXPECT_TRUE(NoteBuilder::tokens("").empty());
    EXPECT_TRUE(NoteBuilder::tokens("?!, -").empty());
}

// Times and raw text are left at their defaults; the tests that use these lines look only at
// speaker and text.
NoteLine textLine(std::string speaker, std::string text) {
    NoteLine l;
    l.speaker = std::move(speaker);
    l.text = std::move(text);
    return l;
}

std::string words(size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += (i ? " w" : "w");
    return out;
}

TEST(Correction, BatchesAndNumberedTranscript) {
    std::vector<NoteLine> sixty(60, textLine("me", words(100)));
    EXPECT_EQ(NoteBuilder::batches(sixty, 2500),
              (std::vector<std::pair<size_t, size_t>>{{0, 25}, {25, 50}, {50, 60}}));
    // A line longer than the limit gets a batch of its own; it is neither split nor dropped.
    EXPECT_EQ(NoteBuilder::batches({textLine("me", words(3000))}, 2500).size(), 1u);
    EXPECT_EQ(NoteBuilder::batches({textLine("me", words(2499))}, 2500).size(), 1u);
    EXPECT_TRUE(NoteBuilder::batches({}, 2500).empty());

    Note n;
    n.speakers = {{"me", "Me", 0, true}};
    n.lines = {textLine("me", "a"), textLine("me", "b"), textLine("zz", "c")};
    // Numbers are positions in the whole note and not in the batch, so the first line here is [1].
    // A speaker id without an entry, such as zz, is printed as it stands.
    EXPECT_EQ(NoteBuilder::numberedTranscript(n, {1, 3}), "[1] Me: b\n[2] zz: c");

    // The user text: no vocabulary block without terms; 400 terms at most, learned ones first, each once.
    EXPECT_EQ(NoteBuilder::correctionUserText({}, n, {0, 1}), "<transcript>\n[0] Me: a\n</transcript>");
    std::vector<std::string> learned = {"Elementor"}, dictionary = {"elementor"};
    for (int i = 0; i < 500; ++i) dictionary.push_back("t" + std::to_string(i));
    // Duplicates are found without regard to case and the first spelling wins: "elementor" is
    // dropped, leaving 1 + 500 = 501 terms. The limit of 400 is applied later, when the user text
    // is built.
    const auto terms = NoteBuilder::termList(learned, dictionary);
    EXPECT_EQ(terms.size(), 501u);
    const auto user = NoteBuilder::correctionUserText(terms, n, {0, 1});
    // Searching backwards from position 0 can match only at the very start, so this tests the
    // prefix.
    EXPECT_EQ(user.rfind("<vocabulary>\nElementor, t0, ", 0), 0u);
    // Elementor and t0 to t398 make 400 terms, so t398 must be the last before the closing tag.
    EXPECT_NE(user.find(", t398\n</vocabulary>\n<transcript>\n"), std::string::npos);
}

TEST(Correction, ParsingTheReply) {
    auto c = NoteBuilder::parseCorrection(
        "Sure:\n```json\n{\"lines\": {\"12\": \" fixed \", \"[13]\": \"b\", \"line 14\": \"c\", \"x\": \"d\", "
        "\"15\": \"  \", \"16\": 3}, \"speakers\": {\"Person 2\": \" Ada \", \"P3\": \"\"}}\n```");
    ASSERT_TRUE(c);
    // Surrounding words and the code fence are skipped, and a key needs only to contain its number
    // in one of these forms. The key without a number, the blank text and the value that is not a
    // string are dropped one by one without spoiling the rest.
    EXPECT_EQ(c->lines, (std::map<long long, std::string>{{12, "fixed"}, {13, "b"}, {14, "c"}}));
    EXPECT_EQ(c->speakers, (std::map<std::string, std::string>{{"Person 2", "Ada"}}));
    // Two objects in one reply are refused; the first is not picked out.
    EXPECT_FALSE(NoteBuilder::parseCorrection("{\"lines\": {}} and {\"more\": 1}"));
    EXPECT_FALSE(NoteBuilder::parseCorrection("no json"));
    EXPECT_FALSE(NoteBuilder::parseCorrection("} {"));
    EXPECT_FALSE(NoteBuilder::parseCorrection("{[1]}"));
    // A valid object with none of the expected keys is an empty correction, which differs from a
    // reply that could not be parsed.
    auto empty = NoteBuilder::parseCorrection("{\"other\": true}");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->lines.empty() && empty->speakers.empty());
}

TEST(Correction, PlausibilityAndEditDistance) {
    struct Case {
        const char* current;
        const char* proposed;
        bool plausible;
    };
    // The limit is 0.45 of the longer text: 35 characters give 15.75 and 22 give 9.9. Case is not
    // counted, so the first row costs 2 edits for "al" to "or" and 5 for adding "short". The floor
    // of 6 edits is what lets "a" become "abcdefg", where 0.45 of 7 would allow only 3.
    const std::vector<Case> cases = {
        {"the elemental codes are broken", "the Elementor shortcodes are broken", true},  // 7 of 15.75
        {"hello world", "good morning everybody", false},                                 // 18 of 9.9
        {"uh um", "twelve chars", true},                                                   // 12 characters
        {"uh um", "thirteen char", false},
        {"anything", "...", false},
        {"anything", "[?]", false},
        {"a", "abcdefg", true},  // at least 6 edits always allowed
    };
    for (const auto& c : cases) EXPECT_EQ(NoteBuilder::plausibleFix(c.current, c.proposed), c.plausible) << c.proposed;
    EXPECT_EQ(NoteBuilder::editDistance(Text::characters("kitten"), Text::characters("sitting")), 3u);
    // Against an empty text the distance is the length of the other one.
    EXPECT_EQ(NoteBuilder::editDistance({}, Text::characters("abc")), 3u);
    // Each é is one character and so one replacement; counting bytes would give more.
    EXPECT_EQ(NoteBuilder::editDistance(Text::characters("été"), Text::characters("ete")), 2u);
}

TEST(Correction, ApplyingKeepsTheFirstRawAndNamesOnlyDefaultSpeakersHeardInTheCall) {
    Note n;
    n.speakers = {{"me", "Me", 0, true}, {"p2", "Person 2", 1, false}, {"p3", "Bob", 2, false},
                  {"p4", "Person 4", 3, false}};
    n.lines = {textLine("p2", "hi I am ada lovelace"), textLine("me", "the elemental codes are broken"),
               textLine("p4", "hello")};
    n.lines[1].raw = "the elemental code are broken";
    NoteBuilder::Correction c;
    c.lines = {{1, "the Elementor shortcodes are broken"}, {0, "good morning everybody how are you"}, {7, "x"},
               {-1, "y"}, {2, "hello"}};
    c.speakers = {{"Person 2", "Ada Lovelace"}, {"Bob", "Bobby"}, {"Person 4", "Never Said"},
                  {"Me", "Ada"}};
    auto [out, fixed] = NoteBuilder::applying(c, n, person);
    EXPECT_EQ(fixed, 1);
    // The raw text already held what was first transcribed, so a second correction must not
    // overwrite it with the text in between.
    EXPECT_EQ(out.lines[1].raw, "the elemental code are broken");
    EXPECT_EQ(out.lines[1].text, "the Elementor shortcodes are broken");
    EXPECT_EQ(out.lines[0].text, "hi I am ada lovelace");
    // A refused proposal leaves no trace: raw stays unset on a line that was not changed.
    EXPECT_FALSE(out.lines[0].raw);
    EXPECT_EQ(out.speakers[1].name, "Ada Lovelace");
    EXPECT_EQ(out.speakers[2].name, "Bob");       // named by the user already
    EXPECT_EQ(out.speakers[3].name, "Person 4");  // never heard
    EXPECT_EQ(out.speakers[0].name, "Me");

    // A name another speaker already holds, in other case, is refused.
    n.speakers[0].name = "ADA LOVELACE";
    NoteBuilder::Correction named;
    named.speakers = {{"Person 2", "Ada Lovelace"}};
    // The note n was not altered by the first call, so its second speaker is still "Person 2" here
    // and would otherwise qualify.
    EXPECT_EQ(NoteBuilder::applying(named, n, person).first.speakers[1].name, "Person 2");
}

TEST(Correction, NewTermsFromAnEdit) {
    struct Case {
        const char* before;
        const char* after;
        std::vector<std::string> terms;
    };
    // A term must be new to the line and stand out. Longer words pass, while short plain ones such
    // as "plans", "the" and "ok" do not; a capital, digit or symbol lets short ones in, as with
    // "mp3" and "F#". Punctuation around a word is stripped, but the dot in "node.js" and the
    // signs in "C++" stay. Fillers are left out even when capitalised.
    const std::vector<Case> cases = {
        {"we use elemental codes", "we use Elementor shortcodes", {"Elementor", "shortcodes"}},
        {"the meeting", "the meetings", {"meetings"}},
        {"the plan", "the plans", {}},
        {"call uh Zar", "call Zar, ok?", {}},
        {"play it", "play the mp3 in node.js", {"mp3", "node.js"}},
        {"x", "C++ and F#", {"C++", "F#"}},
        {"x", "um Umm erm", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(NoteBuilder::newTerms(c.before, c.after), c.terms) << c.after;
}

TEST(Summary, ParsingTheAnswer) {
    auto s = NoteBuilder::parseSummary(
        "Here you go:\n```json\n{\"title\": \"  Budget  \", \"summary\": \" Fine. \", \"key_points\": [\"a\", \"\", "
        "3, \"b\"], \"todos\": [\"plain\", {\"text\": \"t1\", \"owner\": null, \"due\": \"Friday\"}, {\"text\": "
        "\"t2\", \"owner\": \"NULL\"}, {\"text\": \"t3\", \"owner\": \"\"}, {\"text\": \"t4\", \"owner\": \"ada\"}, "
        "{\"owner\": \"x\"}, \"\", 5]}\n```");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->title, "Budget");
    EXPECT_EQ(s->summary, "Fine.");
    EXPECT_EQ(s->keyPoints, (std::vector<std::string>{"a", "b"}));
    // Of eight entries five survive: the plain string and the four objects with text. The object
    // with only an owner, the empty string and the number are dropped.
    ASSERT_EQ(s->todos.size(), 5u);
    EXPECT_EQ(s->todos[0].text, "plain");
    EXPECT_FALSE(s->todos[0].owner);
    EXPECT_FALSE(s->todos[1].owner);
    EXPECT_EQ(s->todos[1].due, "Friday");
    // The word "NULL" written as a string counts as no owner, just like a real null or an empty
    // string.
    EXPECT_FALSE(s->todos[2].owner);
    EXPECT_FALSE(s->todos[3].owner);
    EXPECT_EQ(s->todos[4].owner, "ada");
    EXPECT_NE(s->todos[0].id, s->todos[1].id);

    // A title alone is not a summary: there must be summary text or at least one key point, as the
    // next case shows.
    EXPECT_FALSE(NoteBuilder::parseSummary("{\"summary\": \"\", \"key_points\": [], \"title\": \"T\"}"));
    auto onePoint = NoteBuilder::parseSummary("{\"summary\": \"\", \"key_points\": [\"k\"], \"title\": \"T\"}");
    ASSERT_TRUE(onePoint);
    EXPECT_EQ(onePoint->title, "T");
    // A blank title is treated as missing, so it cannot replace an existing one.
    EXPECT_FALSE(NoteBuilder::parseSummary("{\"summary\": \"s\", \"title\": \"   \"}")->title);
}

TEST(Summary, ApplyingRespectsTheUsersTitleAndKeepsUnusableAnswersWhole) {
    Note n;
    n.title = "Old";
    n.keyPoints = {"old"};
    auto renamed = NoteBuilder::applyingSummary(n, R"({"title": "New", "summary": "S"})");
    EXPECT_EQ(renamed.title, "New");
    // A usable answer replaces the key points even when it lists none, so points from an earlier
    // summary do not linger.
    EXPECT_TRUE(renamed.keyPoints.empty());
    n.titleEdited = true;
    EXPECT_EQ(NoteBuilder::applyingSummary(n, R"({"title": "New", "summary": "S"})").title, "Old");
    const auto plain = NoteBuilder::applyingSummary(n, "  just prose \n");
    EXPECT_EQ(plain.summary, "just prose");
    // Text that cannot be parsed becomes the summary itself, trimmed, and the other fields keep
    // their values.
    EXPECT_EQ(plain.keyPoints, std::vector<std::string>{"old"});
    // The JSON is valid but holds neither summary nor points, so it is treated like prose and
    // stored whole.
    EXPECT_EQ(NoteBuilder::applyingSummary(n, R"( {"summary": ""} )").summary, R"({"summary": ""})");
}

TEST(Prompts, LengthsAndShapes) {
    // These counts pin the exact prompt texts: changing the length of one means updating its
    // number here.
    EXPECT_EQ(Text::characterCount(NoteBuilder::correctionSystemText()), 1177u);
    EXPECT_EQ(Text::characterCount(NoteBuilder::summaryInstructions()), 624u);
    EXPECT_EQ(Text::characterCount(NoteBuilder::partInstructions()), 159u);
    EXPECT_EQ(NoteBuilder::summaryUserText("A: hi"), "<transcript>\nA: hi\n</transcript>");
    const std::string longText(400'010, 'x');
    // The transcript is cut from 400,010 to 400,000 characters. The tags and line breaks add 13
    // before and 14 after, which makes the 27, so the limit applies to the transcript alone.
    EXPECT_EQ(NoteBuilder::summaryUserText(longText).size(), 400'000u + 27u);
}

}  // namespace
}  // namespace lf
