/*
 * Exercises the JSON form of a note and the small calculations on it. Most of the JSON checks
 * build a Note in memory, pass it through encodeNote and decodeNote, and compare the result with
 * the starting value or with the parsed text. The refusal test goes the other way: it takes one
 * good document, breaks one thing at a time and expects decodeNote to return a failed result.
 * Speaking shares, speaker lookup and clock texts are checked directly on values, with no JSON
 * involved.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "App/Notes/NoteModels.h"

namespace lf {
namespace {

// Sets the note's own optionals but leaves some out further down: the second line has no raw and
// the second to-do no owner, so one document holds both the present and the absent form.
Note sampleNote() {
    Note n;
    n.title = "Weekly sync";
    n.titleEdited = true;
    n.start = Date(1'780'000'000.75);
    n.end = Date(1'780'000'930.0);
    n.app = "Zoom";
    n.status = Note::Status::ready;
    n.speakers = {{"me", "Me", 0, true}, {"p2", "Ada", 7, false}};
    NoteLine a;
    a.speaker = "me";
    a.start = 1.25;
    a.end = 3.5;
    a.text = "hello there";
    a.raw = "hallo there";
    NoteLine b;
    b.speaker = "p2";
    b.start = 4.125;
    b.end = 6;
    b.text = "hi";
    n.lines = {a, b};
    n.summary = "We met.";
    n.keyPoints = {"one", "two"};
    NoteTodo t;
    t.text = "send the deck";
    t.owner = "Ada";
    t.done = true;
    NoteTodo u;
    u.text = "book a room";
    n.todos = {t, u};
    n.error = "none";
    return n;
}

TEST(NoteRecord, RoundTripKeepsEveryFieldAndStoresDatesToTheWholeSecond) {
    const Note n = sampleNote();
    auto back = decodeNote(encodeNote(n));
    ASSERT_TRUE(back.ok()) << back.error();
    Note expected = n;
    // Only start needs adjusting. Its .75 is cut off, not rounded up to the next second, and end
    // was whole from the beginning. Line times are plain numbers and keep their fractions, such as
    // 1.25.
    expected.start = Date(1'780'000'000.0);
    EXPECT_EQ(back.value(), expected);
    const auto j = nlohmann::json::parse(encodeNote(n));
    EXPECT_EQ(j["start"], "2026-05-28T20:26:40Z");
    EXPECT_EQ(j["id"].get<std::string>(), n.id.uuidString());
    EXPECT_EQ(j["lines"][0]["start"].get<double>(), 1.25);
}

TEST(NoteRecord, AbsentOptionalsAreLeftOutAndReadBackAbsent) {
    Note n;
    n.title = "t";
    n.start = Date(1'700'000'000);
    NoteTodo t;
    t.text = "x";
    n.todos = {t};
    NoteLine l;
    l.speaker = "me";
    l.text = "w";
    n.lines = {l};
    const std::string text = encodeNote(n);
    const auto written = nlohmann::json::parse(text);
    for (const char* key : {"titleEdited", "end", "app", "summary", "error"}) EXPECT_FALSE(written.contains(key)) << key;
    EXPECT_FALSE(written["lines"][0].contains("raw"));
    EXPECT_FALSE(written["todos"][0].contains("owner"));
    EXPECT_FALSE(written["todos"][0].contains("due"));
    // An absent value must not be written as null either. The search works on the raw text because
    // none of the note's own strings contain those letters.
    EXPECT_EQ(text.find("null"), std::string::npos);
    auto back = decodeNote(text);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.value(), n);
    // Encoding the decoded note gives the same text again, so reading a note and saving it
    // unchanged does not alter its file.
    EXPECT_EQ(encodeNote(back.value()), text);
    // Nulls read as absent.
    auto j = nlohmann::json::parse(text);
    j["summary"] = nullptr;
    j["todos"][0]["owner"] = nullptr;
    auto withNulls = decodeNote(j.dump());
    ASSERT_TRUE(withNulls.ok());
    EXPECT_FALSE(withNulls.value().summary);
    EXPECT_FALSE(withNulls.value().todos[0].owner);
}

TEST(NoteRecord, RefusesADocumentThatBreaksAnyRule) {
    const auto good = nlohmann::json::parse(encodeNote(sampleNote()));
    // The unchanged document has to decode first. Otherwise the cases below could be refused for a
    // reason other than the one they name.
    ASSERT_TRUE(decodeNote(good.dump()).ok());
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> change;
    };
    const std::vector<Case> cases = {
        {"no keyPoints", [](auto& j) { j.erase("keyPoints"); }},
        {"no todos", [](auto& j) { j.erase("todos"); }},
        {"status done", [](auto& j) { j["status"] = "done"; }},
        {"line without end", [](auto& j) { j["lines"][0].erase("end"); }},
        {"speaker without isMe", [](auto& j) { j["speakers"][0].erase("isMe"); }},
        {"colour as text", [](auto& j) { j["speakers"][0]["color"] = "1"; }},
        {"colour as fraction", [](auto& j) { j["speakers"][0]["color"] = 1.5; }},
        {"bad uuid", [](auto& j) { j["id"] = "not-a-uuid"; }},
        {"date with fraction", [](auto& j) { j["start"] = "2026-05-28T20:26:40.5Z"; }},
        {"date without zone", [](auto& j) { j["start"] = "2026-05-28 20:26:40"; }},
        {"key point number", [](auto& j) { j["keyPoints"][0] = 3; }},
        {"to-do done as text", [](auto& j) { j["todos"][0]["done"] = "yes"; }},
        {"title missing", [](auto& j) { j.erase("title"); }},
        {"top level array", [](auto& j) { j = nlohmann::json::array({j}); }},
    };
    for (const auto& c : cases) {
        // Each case changes its own copy, so a break made by one case never carries over into the
        // next.
        auto j = good;
        c.change(j);
        EXPECT_FALSE(decodeNote(j.dump()).ok()) << c.name;
    }
    EXPECT_FALSE(decodeNote("{not json").ok());
    // UUIDs are read in either case; a colour beyond any palette is kept.
    auto lower = good;
    std::string id = lower["id"];
    for (auto& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    lower["id"] = id;
    lower["speakers"][1]["color"] = 1000;
    auto read = decodeNote(lower.dump());
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value().id, UUID::fromString(id).value());
    // The id was read in lower case but prints as it did in the original document, so the letter
    // case of the input is not kept.
    EXPECT_EQ(read.value().id.uuidString(), good["id"].get<std::string>());
    EXPECT_EQ(read.value().speakers[1].color, 1000);
}

// With a at 0 s and b at 0.9 s, a counts as 0.1 and the total is 1.0, giving 0.1 and 0.9. Line c
// ends before it starts and also counts as 0.1, which makes the total 1.1. Shares are keyed by the
// speaker id on the lines, so "ghost" gets one without being in the speaker list.
TEST(NoteRecord, SharesWeighEveryLineAtLeastATenthOfASecond) {
    Note n;
    EXPECT_TRUE(n.shares().empty());
    NoteLine a;
    a.speaker = "me";
    a.start = 10.0;
    a.end = 10.0;
    NoteLine b;
    b.speaker = "p2";
    b.start = 11.0;
    b.end = 11.9;
    NoteLine c;
    c.speaker = "ghost";
    c.start = 20;
    c.end = 19;
    n.lines = {a, b};
    auto s = n.shares();
    EXPECT_NEAR(s["me"], 0.1, 1e-9);
    EXPECT_NEAR(s["p2"], 0.9, 1e-9);
    n.lines.push_back(c);
    s = n.shares();
    EXPECT_NEAR(s["ghost"], 0.1 / 1.1, 1e-9);
    EXPECT_EQ(s.size(), 3u);
}

TEST(NoteRecord, SpeakerLookupIsExactAndTakesTheFirst) {
    Note n;
    n.speakers = {{"p2", "First", 1, false}, {"p2", "Second", 2, false}};
    ASSERT_NE(n.speaker("p2"), nullptr);
    EXPECT_EQ(n.speaker("p2")->name, "First");
    EXPECT_EQ(n.speaker("P2"), nullptr);
}

// Fractions are dropped, so 59.9 stays at 0:59. Hours appear from 3600 seconds on and do not wrap
// at a day: 90000 / 3600 gives 25:00:00. Negative times show as 0:00.
TEST(NoteRecord, ClockTexts) {
    const std::vector<std::pair<double, std::string>> cases = {
        {0, "0:00"},      {59.9, "0:59"},        {61, "1:01"},       {600, "10:00"},     {3599.9, "59:59"},
        {3600, "1:00:00"}, {3725, "1:02:05"}, {90000, "25:00:00"}, {-5, "0:00"}, {-0.5, "0:00"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(NoteBuilder::clock(seconds), text) << seconds;
}

}  // namespace
}  // namespace lf
