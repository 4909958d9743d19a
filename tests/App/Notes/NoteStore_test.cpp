/*
 * Runs a NoteStore on real folders in a temporary directory and checks both its state in memory
 * and what is on disk. Each note has a subfolder named by its id that holds note.json, and the
 * learned terms sit beside those subfolders in vocabulary.json. Some tests write these files first
 * and then call load, while others put a note in through replace, which also saves it. Edits
 * address a note by id and are checked by decoding the saved file again. The Markdown text comes
 * from NoteBuilder and is compared with a golden file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "App/Notes/NoteStore.h"
#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/AppLogFolder.h"
#include "Platform/Foundation/Files.h"
#include "support/TempHome.h"

namespace lf {
namespace {

namespace fs = std::filesystem;

// Keeps only the permission bits, so results compare directly with values such as 0700. The struct
// starts zeroed, so a failed stat gives mode 0 along with the failed expectation.
mode_t modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

// The start is in seconds since 1970 and decides the place in the store's list. An end 60 seconds
// later is always set, so a test that needs a note cut off while recording has to reset it.
Note noteAt(double start, std::string title, Note::Status status = Note::Status::ready) {
    Note n;
    n.title = std::move(title);
    n.start = Date(start);
    n.end = Date(start + 60);
    n.status = status;
    return n;
}

NoteLine line(std::string speaker, std::string text, double start = 0) {
    NoteLine l;
    l.speaker = std::move(speaker);
    l.text = std::move(text);
    l.start = start;
    l.end = start + 1;
    return l;
}

// Writes with a plain stream and not through the store, so the loading tests do not depend on the
// store's own saving. The temporary stream closes at the end of the statement, which means the
// file is complete before anything reads it.
void writeNote(const fs::path& folder, const Note& n) {
    fs::create_directories(folder / n.id.uuidString());
    std::ofstream(folder / n.id.uuidString() / "note.json") << encodeNote(n);
}

TEST(NoteStore, LoadsNewestFirstIgnoresStrayEntriesAndRecoversInterruptedNotes) {
    test::TempDir dir;
    const auto folder = dir.path() / "Notes";
    const Note older = noteAt(1000, "older");
    const Note newer = noteAt(5000, "newer");
    Note crashed = noteAt(3000, "crashed", Note::Status::recording);
    // This note looks like one whose recording never finished: status recording and no end. The
    // stopped note below got as far as processing and has its end at 2060.
    crashed.end.reset();
    Note stopped = noteAt(2000, "stopped", Note::Status::processing);
    for (const auto& n : {older, newer, crashed, stopped}) writeNote(folder, n);
    // The crashed note's end comes from its microphone file.
    std::ofstream(folder / crashed.id.uuidString() / "mic.wav") << "RIFF";
    // Both the access and the modification time become 4242, a value that cannot be mistaken for
    // the current time. It is expected below as the recovered end.
    struct utimbuf times {4242, 4242};
    ::utime((folder / crashed.id.uuidString() / "mic.wav").c_str(), &times);
    // Not notes: the vocabulary, a stray file, a hidden entry, a folder with a broken or missing note.json.
    std::ofstream(folder / "vocabulary.json") << R"(["Elementor"])";
    std::ofstream(folder / "stray.txt") << "x";
    fs::create_directories(folder / ".hidden");
    fs::create_directories(folder / "broken");
    std::ofstream(folder / "broken" / "note.json") << R"({"id": 1})";
    fs::create_directories(folder / "empty");

    NoteStore store(folder);
    // Besides filling the store's notes, load returns the ids of those left recording or
    // processing. They come in the same newest-first order: crashed at 3000, then stopped at 2000.
    const auto interrupted = store.load();
    std::vector<std::string> titles;
    for (const auto& n : *store.notes) titles.push_back(n.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"newer", "crashed", "stopped", "older"}));
    EXPECT_EQ(interrupted, (std::vector<UUID>{crashed.id, stopped.id}));
    const auto recovered = store.note(crashed.id).value();
    // Recording turns into processing in memory only; the file still says recording, as checked
    // further down.
    EXPECT_EQ(recovered.status, Note::Status::processing);
    ASSERT_TRUE(recovered.end);
    EXPECT_EQ(recovered.end->secondsSince1970, 4242);
    // A note that already has an end keeps it.
    EXPECT_EQ(store.note(stopped.id)->end, stopped.end);
    EXPECT_EQ(*store.vocabulary, std::vector<std::string>{"Elementor"});
    // Nothing was written by loading; nothing stray was removed.
    EXPECT_EQ(decodeNote(readFile(folder / crashed.id.uuidString() / "note.json").value()).value().status,
              Note::Status::recording);
    EXPECT_TRUE(fs::exists(folder / "stray.txt"));
    EXPECT_TRUE(fs::exists(folder / "broken" / "note.json"));

    // Without a speech model the interrupted notes fail with the reason, and are saved so.
    store.failInterrupted(interrupted, "no models");
    for (const auto& id : interrupted) {
        // Decoded from the file and not taken from the store, which proves that the failed status
        // and the reason were saved.
        const auto saved = decodeNote(readFile(folder / id.uuidString() / "note.json").value()).value();
        EXPECT_EQ(saved.status, Note::Status::failed);
        EXPECT_EQ(saved.error, "no models");
    }
    // A crashed note without its audio keeps no end.
    Note lost = noteAt(6000, "lost", Note::Status::recording);
    // Without a mic.wav in the folder there is no file time to take an end from, so the note loads
    // with none.
    lost.end.reset();
    writeNote(folder, lost);
    NoteStore again(folder);
    again.load();
    EXPECT_FALSE(again.note(lost.id)->end);
}

// The launch's look for unfinished notes reads the folders and changes nothing in them.
TEST(NoteStore, FindsNotesAQuitLeftUnfinishedWithoutChangingAnything) {
    test::TempDir dir;
    // A notes folder that does not exist counts as having nothing unfinished.
    EXPECT_FALSE(NoteStore::hasInterrupted(dir.path() / "missing"));
    struct Case {
        std::string name;
        std::vector<Note::Status> statuses;
        bool interrupted;
    };
    const std::vector<Case> cases{
        {"finished and failed", {Note::Status::ready, Note::Status::failed}, false},
        {"left recording", {Note::Status::ready, Note::Status::recording}, true},
        {"left processing", {Note::Status::processing}, true},
        {"none", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = dir.path() / c.name;
        fs::create_directories(folder / "broken");
        // Every case contains this file, which says recording but lacks the rest of a note. The
        // cases that expect false would fail if the status alone were enough to count.
        std::ofstream(folder / "broken" / "note.json") << R"({"status": "recording"})";
        std::ofstream(folder / "vocabulary.json") << R"(["Elementor"])";
        for (const auto status : c.statuses) writeNote(folder, noteAt(1000, "n", status));
        ::chmod(folder.c_str(), 0755);
        // Path and content of each file are recorded before and after the call. Comparing the two
        // lists in order relies on an unchanged folder being listed the same way twice.
        std::vector<std::pair<std::string, std::string>> before;
        for (const auto& e : fs::recursive_directory_iterator(folder))
            if (e.is_regular_file()) before.emplace_back(e.path().string(), readFile(e.path()).value());
        EXPECT_EQ(NoteStore::hasInterrupted(folder), c.interrupted);
        std::vector<std::pair<std::string, std::string>> after;
        for (const auto& e : fs::recursive_directory_iterator(folder))
            if (e.is_regular_file()) after.emplace_back(e.path().string(), readFile(e.path()).value());
        EXPECT_EQ(after, before);
        // Saving through the store makes the folder 0700, so a mode still at 0755 is a further
        // sign that nothing was saved.
        EXPECT_EQ(modeOf(folder), 0755u);
    }
}

TEST(NoteStore, EqualStartsKeepTheListingOrder) {
    test::TempDir dir;
    std::vector<Note> notes;
    for (int i = 0; i < 6; ++i) {
        notes.push_back(noteAt(1000, "n" + std::to_string(i)));
        writeNote(dir.path(), notes.back());
    }
    // The order in which a directory lists its entries is unspecified and need not match the order
    // of creation. The expected order is therefore read from the folder itself. Since all six
    // starts are equal, sorting by start must leave notes with the same start in their listed
    // order.
    std::vector<UUID> listing;
    for (const auto& e : fs::directory_iterator(dir.path()))
        listing.push_back(UUID::fromString(e.path().filename().string()).value());
    NoteStore store(dir.path());
    store.load();
    std::vector<UUID> loaded;
    for (const auto& n : *store.notes) loaded.push_back(n.id);
    EXPECT_EQ(loaded, listing);
}

TEST(NoteStore, NoteFoldersAndFilesArePrivate) {
    test::TempDir dir;
    const auto folder = dir.path() / "Notes";
    NoteStore store(folder);
    Note n = noteAt(1000, "private");
    // Folders left readable by others are made private on the next save.
    fs::create_directories(folder / n.id.uuidString());
    ::chmod(folder.c_str(), 0755);
    ::chmod((folder / n.id.uuidString()).c_str(), 0755);
    // A single save has to tighten a note folder that already exists, not only one that it
    // creates.
    ASSERT_TRUE(store.replace(n));
    EXPECT_EQ(modeOf(folder / n.id.uuidString()), 0700u);
    EXPECT_EQ(modeOf(folder / n.id.uuidString() / "note.json"), 0600u);
    store.learn({"Kubernetes"});
    EXPECT_EQ(modeOf(folder / "vocabulary.json"), 0600u);
    // Checked after both replace and learn, so it shows the final mode but not which of the two
    // calls set it.
    EXPECT_EQ(modeOf(folder), 0700u);
}

TEST(NoteStore, AFailedSaveIsReportedAndLogged) {
    test::TempDir dir;
    AppLogWriter::useFolder(dir.path() / "Logs");
    // The notes folder is a file: nothing can be created below it.
    std::ofstream(dir.path() / "Notes") << "x";
    NoteStore store(dir.path() / "Notes");
    Note n = noteAt(1000, "n");
    EXPECT_FALSE(store.replace(n));
    // The note stays in the store's list although it could not be written, so a failed save does
    // not lose it from memory.
    EXPECT_EQ(store.notes->size(), 1u);
    // The log is drained before it is read, so that the check does not depend on when lines reach
    // the file.
    AppLogWriter::drain();
    EXPECT_NE(readFile(dir.path() / "Logs" / "lf.log").value_or("").find("[Notetaker] could not save a note: "),
              std::string::npos);
}

TEST(NoteStore, EditingOperations) {
    test::TempDir dir;
    NoteStore store(dir.path());
    Note n = noteAt(1000, "Call");
    n.speakers = {{"me", "Me", 0, true}, {"p2", "Person 2", 1, false}, {"p3", "Bob", 2, false}};
    n.lines = {line("p2", "we use elemental codes"), line("me", "ok"), line("p3", "fine")};
    NoteTodo todo;
    todo.text = "t";
    n.todos = {todo};
    store.replace(n);
    const auto id = n.id;
    // Reads note.json anew on each call, so every check below also proves that the edit was saved.
    // It needs the file to exist, which is why the checks after remove look at the folder instead.
    auto stored = [&] { return decodeNote(readFile(store.noteFolder(id) / "note.json").value()).value(); };

    // Titles: trimmed, blank and unchanged titles refused.
    store.renameTitle(id, "   ");
    store.renameTitle(id, "Call");
    // titleEdited is an optional, and this checks that it is still absent after the two refused
    // renames. The accepted rename sets it to true.
    EXPECT_FALSE(stored().titleEdited);
    store.renameTitle(id, "  Budget call \n");
    EXPECT_EQ(stored().title, "Budget call");
    EXPECT_EQ(stored().titleEdited, true);

    // A line edited twice keeps its first text in raw and teaches the new terms.
    store.edit(id, n.lines[0].id, "we use Elementor shortcodes");
    // The first edit turns "elemental codes" into "Elementor shortcodes" and teaches both new
    // words. This one only splits the second word and adds no term, and the third repeats the text
    // as it is. The vocabulary keeps "shortcodes" even though the line no longer contains it.
    store.edit(id, n.lines[0].id, "we use Elementor short codes");
    store.edit(id, n.lines[0].id, "we use Elementor short codes");
    EXPECT_EQ(stored().lines[0].raw, "we use elemental codes");
    EXPECT_EQ(stored().lines[0].text, "we use Elementor short codes");
    EXPECT_EQ(*store.vocabulary, (std::vector<std::string>{"Elementor", "shortcodes"}));

    // Assigning to an unknown speaker changes nothing; to a known one moves the line.
    store.assign(id, n.lines[1].id, "p9");
    EXPECT_EQ(stored().lines[1].speaker, "me");
    store.assign(id, n.lines[1].id, "p3");
    EXPECT_EQ(stored().lines[1].speaker, "p3");

    // Renaming a person to another person's name in other letter case merges them.
    store.renameSpeaker(id, "p2", "bob");
    auto merged = stored();
    ASSERT_EQ(merged.speakers.size(), 2u);
    // The name that was there first keeps its spelling, "Bob" and not "bob". The entry for p2
    // disappears, and its line moves to another speaker so that no line refers to an id that is
    // gone.
    EXPECT_EQ(merged.speakers[1].name, "Bob");
    for (const auto& l : merged.lines) EXPECT_NE(l.speaker, "p2");
    // The user's own speaker renamed to a person's name is only renamed, and nothing is learned.
    const auto vocabulary = *store.vocabulary;
    store.renameSpeaker(id, "me", "BOB");
    EXPECT_EQ(stored().speakers[0].name, "BOB");
    EXPECT_EQ(stored().speakers.size(), 2u);
    EXPECT_EQ(*store.vocabulary, vocabulary);

    store.toggle(id, todo.id);
    EXPECT_TRUE(stored().todos[0].done);
    store.deleteLine(id, n.lines[2].id);
    EXPECT_EQ(stored().lines.size(), 2u);

    // Busy and recording notes are never deleted.
    store.working = std::set<UUID>{id};
    // The note's status is ready, so here its id in the working set is the only thing that holds
    // it back. Once the set is emptied, the same call deletes the folder and the entry in the
    // list.
    store.remove(id);
    EXPECT_TRUE(fs::exists(store.noteFolder(id)));
    store.working = std::set<UUID>{};
    store.remove(id);
    EXPECT_FALSE(fs::exists(store.noteFolder(id)));
    EXPECT_TRUE(store.notes->empty());
}

TEST(NoteStore, VocabularyKeepsTheOldestThreeHundred) {
    test::TempDir dir;
    std::vector<std::string> many;
    for (int i = 0; i < 310; ++i) many.push_back("Term" + std::to_string(i));
    std::ofstream(dir.path() / "vocabulary.json") << nlohmann::json(many).dump();
    NoteStore store(dir.path());
    store.load();
    // Loading does not shorten a list that is over the limit; the cut happens when a new term is
    // learned and saved.
    EXPECT_EQ(store.vocabulary->size(), 310u);
    store.learn({"term5"});  // known in other case: nothing written
    EXPECT_EQ(nlohmann::json::parse(readFile(dir.path() / "vocabulary.json").value()).size(), 310u);
    store.learn({"Fresh"});
    const auto saved = nlohmann::json::parse(readFile(dir.path() / "vocabulary.json").value());
    ASSERT_EQ(saved.size(), 300u);
    // Term0 to Term299 already make up the 300 saved entries, so the cut is taken from the end. A
    // new term learned when the list is full does not displace an older one.
    EXPECT_EQ(saved.back(), "Term299");
}

TEST(NoteStore, MarkdownExportMatchesTheGoldenFile) {
    Note n;
    n.title = "Budget / Q3";
    n.start = Date(1'780'000'000);
    n.end = Date(1'780'000'000 + 150);
    n.speakers = {{"me", "Me", 0, true}, {"p2", "Ada", 1, false}};
    // No speaker has the id p7, so the last line tests the fallback: the id itself stands in for
    // the name, as the plain transcript below shows.
    n.lines = {line("me", "so the budget is fine", 1.5), line("p2", "great, ship it", 65), line("p7", "who?", 3700)};
    n.summary = "The budget holds.";
    n.keyPoints = {"Budget fine", "Ship Friday"};
    NoteTodo a, b, c;
    a.text = "Send the deck";
    a.owner = "Ada";
    a.due = "";
    a.done = true;
    b.text = "Book a room";
    b.owner = "Me";
    b.due = "Friday";
    c.text = "Nothing else";
    n.todos = {a, b, c};
    const NoteBuilder::MarkdownLabels labels{"Summary", "Key points", "To-dos", "Transcript"};
    // The caller supplies the date text, which keeps the result independent of locale and time
    // zone. The current time passed as Date(0) has no effect because the note has an end.
    const auto text = NoteBuilder::markdown(n, labels, Date(0), [](Date) { return std::string("Thursday 28 May"); });
    const auto golden = readFile(test::sourceDir() / "tests/fixtures/notes/note-export.md");
    ASSERT_TRUE(golden);
    EXPECT_EQ(text, *golden);
    // A slash separates folders in a path, so it cannot stay in a file name and becomes a hyphen.
    EXPECT_EQ(NoteBuilder::exportFileName(n), "Budget - Q3.md");

    // An empty note: heading and date line only; minutes at least 1, rounded.
    Note empty;
    empty.title = "T";
    empty.start = Date(100);
    // 89 seconds are 1.48 minutes and round to 1, while 150 seconds are 2.5 and round up to 3. A
    // length of 0 is raised to 1.
    for (auto [seconds, minutes] : std::vector<std::pair<double, std::string>>{{0, "1"}, {89, "1"}, {150, "3"}}) {
        empty.end = Date(100 + seconds);
        EXPECT_EQ(NoteBuilder::markdown(empty, labels, Date(0), [](Date) { return std::string("D"); }),
                  "# T\n\n_D · " + minutes + " min_\n\n");
    }
    // Still recording: the duration runs to now.
    empty.end.reset();
    EXPECT_EQ(NoteBuilder::markdown(empty, labels, Date(100 + 600), [](Date) { return std::string("D"); }),
              "# T\n\n_D · 10 min_\n\n");
    EXPECT_EQ(NoteBuilder::plainTranscript(n), "Me: so the budget is fine\nAda: great, ship it\np7: who?");

    test::TempDir dir;
    NoteStore store(dir.path());
    // The note was never added to this store: exporting works on the note passed in and writes the
    // same text that markdown returns for it.
    ASSERT_TRUE(store.exportMarkdown(n, dir.path() / "out.md"));
    EXPECT_EQ(readFile(dir.path() / "out.md").value(), store.markdown(n));
}

}  // namespace
}  // namespace lf
