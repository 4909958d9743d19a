/*
 * Keeps the list of notes in memory and on disk, one folder per note named by its UUID, plus a
 * shared vocabulary file. The edit methods follow one path: note gives a copy, the method changes
 * it, and replace puts it into the list and saves it. load fills the list at the start and reports
 * notes whose recording or processing was cut short, for the caller to resume or pass to
 * failInterrupted. The recording and working state guards notes in use against removal.
 */
#include "App/Notes/NoteStore.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "Platform/Foundation/Json.h"

#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/Text.h"

namespace lf {

namespace {

std::optional<Date> modificationDate(const std::filesystem::path& file) {
    struct stat st {};
    // Fails for a missing file, which leaves an interrupted note without an end time.
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    return Date(double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9);
}

}  // namespace

std::filesystem::path NoteStore::defaultFolder() { return Paths::appSupportDir() / "Notes"; }

NoteStore::NoteStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path NoteStore::noteFolder(const UUID& id) const { return folder_ / id.uuidString(); }

std::vector<UUID> NoteStore::load() {
    std::error_code ec;
    std::vector<std::filesystem::path> entries;
    // A missing folder sets ec and gives no entries; an error midway ends the walk but keeps the
    // entries found so far.
    for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    // The vocabulary, read whole (a longer hand-written list is kept until the next learning).
    if (auto bytes = readFile(folder_ / "vocabulary.json")) {
        auto j = nlohmann::json::parse(*bytes, nullptr, false);
        // One element that isn't a string rejects the entire list and leaves the vocabulary as it
        // was.
        if (j.is_array() && std::all_of(j.begin(), j.end(), [](const auto& v) { return v.is_string(); }))
            vocabulary = j.get<std::vector<std::string>>();
    }
    std::vector<Note> loaded;
    for (const auto& entry : entries) {
        auto bytes = readFile(entry / "note.json");
        // Entries without a readable, valid note.json are skipped but stay on disk.
        if (!bytes) continue;
        auto decoded = decodeNote(*bytes);
        if (!decoded) continue;
        Note n = decoded.value();
        // A note still marked as recording or processing on disk was cut off. The last write to
        // mic.wav stands in for its missing end. These changes are made in memory and aren't saved
        // here.
        if (n.status == Note::Status::recording || n.status == Note::Status::processing) {
            if (!n.end) n.end = modificationDate(entry / "mic.wav");
            n.status = Note::Status::processing;
        }
        loaded.push_back(std::move(n));
    }
    std::stable_sort(loaded.begin(), loaded.end(), [](const Note& a, const Note& b) { return a.start > b.start; });
    std::vector<UUID> interrupted;
    // Must run before the move below empties loaded. The ids come out newest first, like the list.
    for (const auto& n : loaded)
        if (n.status == Note::Status::processing) interrupted.push_back(n.id);
    notes = std::move(loaded);
    return interrupted;
}

// Answers from the folder alone, without filling any list, and stops at the first unfinished note.
bool NoteStore::hasInterrupted(const std::filesystem::path& folder) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        auto bytes = readFile(it->path() / "note.json");
        if (!bytes) continue;
        auto decoded = decodeNote(*bytes);
        if (decoded && (decoded.value().status == Note::Status::recording || decoded.value().status == Note::Status::processing))
            return true;
    }
    return false;
}

// Ids that no longer match a note are skipped.
void NoteStore::failInterrupted(const std::vector<UUID>& ids, const std::string& reason) {
    for (const auto& id : ids) {
        auto n = note(id);
        if (!n) continue;
        n->status = Note::Status::failed;
        n->error = reason;
        replace(*n);
    }
}

bool NoteStore::save(const Note& note) {
    const auto dir = noteFolder(note.id);
    std::optional<FileError> error = ensureDirectory(dir, 0700);
    // Folders made by an older build may be readable by others: recordings and transcripts stay private.
    if (!error) {
        ::chmod(folder_.c_str(), 0700);
        ::chmod(dir.c_str(), 0700);
    }
    if (!error) error = writeFileAtomically(dir / "note.json", encodeNote(note), {.newFileMode = 0600});
    // The mode given to the write is for a new file; this also narrows one that already existed. A
    // failed chmod doesn't make the save fail.
    if (!error) ::chmod((dir / "note.json").c_str(), 0600);
    if (error) {
        appendAppLog("[Notetaker] could not save a note: " + error->message);
        return false;
    }
    return true;
}

// Memory changes first, so after a failed save the list shows the new state while the disk keeps
// the old one. A note not yet in the list goes to the top.
bool NoteStore::replace(const Note& note) {
    notes.mutate([&](std::vector<Note>& list) {
        auto it = std::find_if(list.begin(), list.end(), [&](const Note& n) { return n.id == note.id; });
        if (it != list.end())
            *it = note;
        else
            list.insert(list.begin(), note);
    });
    return save(note);
}

// Doesn't look for an existing note with the same id, so the caller must pass a new one; replace
// handles both cases.
bool NoteStore::insertAtTop(const Note& note) {
    notes.mutate([&](std::vector<Note>& list) { list.insert(list.begin(), note); });
    return save(note);
}

// Returns a copy that callers can change freely before replace writes to the list that find points
// into.
std::optional<Note> NoteStore::note(const UUID& id) const {
    if (const Note* n = find(id)) return *n;
    return std::nullopt;
}

const Note* NoteStore::find(const UUID& id) const {
    // The note being recorded wins over a list entry with the same id. The pointer is valid until
    // recording or notes changes.
    if (recording->has_value() && (*recording)->id == id) return &**recording;
    for (const auto& n : *notes)
        if (n.id == id) return &n;
    return nullptr;
}

void NoteStore::renameTitle(const UUID& id, const std::string& title) {
    auto n = note(id);
    if (!n) return;
    const auto t = Text::trimmed(title);
    // An empty or unchanged title returns before titleEdited is set, so confirming the old title
    // doesn't count as an edit.
    if (t.empty() || t == n->title) return;
    n->title = t;
    n->titleEdited = true;
    replace(*n);
}

void NoteStore::renameSpeaker(const UUID& id, const std::string& speaker, const std::string& name) {
    auto n = note(id);
    if (!n) return;
    auto it = std::find_if(n->speakers.begin(), n->speakers.end(), [&](const NoteSpeaker& s) { return s.id == speaker; });
    if (it == n->speakers.end()) return;
    const auto newName = Text::trimmed(name);
    if (newName.empty()) return;
    // Giving another speaker a name already in use merges the two. If p1 is "Anna" and p2 is
    // renamed "anna", p2's lines move to p1, p2 disappears and the spelling "Anna" stays. The
    // user's own entry takes no part in merging, and its name isn't learned.
    if (!it->isMe) {
        auto other = std::find_if(n->speakers.begin(), n->speakers.end(), [&](const NoteSpeaker& s) {
            // Without the first test, changing just the case of a name would match the speaker
            // itself and erase it.
            return &s != &*it && !s.isMe && Text::equals(s.name, newName, Text::caseInsensitive);
        });
        if (other != n->speakers.end()) {
            const std::string target = other->id;
            for (auto& line : n->lines)
                if (line.speaker == speaker) line.speaker = target;
            n->speakers.erase(it);
            learn({newName});
            replace(*n);
            return;
        }
    }
    it->name = newName;
    if (!it->isMe) learn({newName});
    replace(*n);
}

void NoteStore::edit(const UUID& id, const UUID& lineId, const std::string& text) {
    auto n = note(id);
    if (!n) return;
    auto it = std::find_if(n->lines.begin(), n->lines.end(), [&](const NoteLine& l) { return l.id == lineId; });
    if (it == n->lines.end()) return;
    const auto t = Text::trimmed(text);
    if (t.empty() || t == it->text) return;
    // Compares old and new text, so it must run before the line is overwritten.
    learn(NoteBuilder::newTerms(it->text, t));
    // Set on the first edit and then kept: after "helo", "hello", "Hello" it still holds "helo".
    if (!it->raw) it->raw = it->text;
    it->text = t;
    replace(*n);
}

void NoteStore::assign(const UUID& id, const UUID& lineId, const std::string& speaker) {
    auto n = note(id);
    // An unknown speaker is refused, as the line would otherwise refer to nobody. A speaker left
    // without lines stays in the note.
    if (!n || !n->speaker(speaker)) return;
    auto it = std::find_if(n->lines.begin(), n->lines.end(), [&](const NoteLine& l) { return l.id == lineId; });
    if (it == n->lines.end()) return;
    it->speaker = speaker;
    replace(*n);
}

void NoteStore::deleteLine(const UUID& id, const UUID& lineId) {
    auto n = note(id);
    if (!n) return;
    std::erase_if(n->lines, [&](const NoteLine& l) { return l.id == lineId; });
    replace(*n);
}

void NoteStore::toggle(const UUID& id, const UUID& todo) {
    auto n = note(id);
    if (!n) return;
    auto it = std::find_if(n->todos.begin(), n->todos.end(), [&](const NoteTodo& t) { return t.id == todo; });
    if (it == n->todos.end()) return;
    it->done = !it->done;
    replace(*n);
}

void NoteStore::remove(const UUID& id) {
    // A note being recorded or worked on is left alone, since its folder would vanish under that
    // work.
    if (recording->has_value() && (*recording)->id == id) return;
    if (working->count(id)) return;
    notes.mutate([&](std::vector<Note>& list) { std::erase_if(list, [&](const Note& n) { return n.id == id; }); });
    std::error_code ec;
    // Errors are ignored; if note.json survives, the next load lists the note again.
    std::filesystem::remove_all(noteFolder(id), ec);
}

bool NoteStore::hasAudio(const UUID& id) const {
    std::error_code ec;
    // The microphone file alone decides; a remaining system file doesn't count as audio.
    return std::filesystem::exists(micFile(id), ec);
}

void NoteStore::deleteAudio(const UUID& id) {
    std::error_code ec;
    // A file already gone is no error, so this can be repeated; the transcript in note.json isn't
    // touched.
    std::filesystem::remove(micFile(id), ec);
    std::filesystem::remove(systemFile(id), ec);
}

void NoteStore::learn(const std::vector<std::string>& terms) {
    std::vector<std::string> fresh;
    for (const auto& term : terms) {
        const bool known = std::any_of(vocabulary->begin(), vocabulary->end(), [&](const std::string& v) {
            return Text::equals(v, term, Text::caseInsensitive);
        });
        if (!known) fresh.push_back(term);
    }
    if (fresh.empty()) return;
    auto list = *vocabulary;
    list.insert(list.end(), fresh.begin(), fresh.end());
    // New terms sit at the end, so they are the first to be cut: 298 known plus 5 new keeps 2 of
    // the new ones. A longer list read by load shrinks to 300 here.
    if (list.size() > 300) list.resize(300);
    vocabulary = list;
    std::optional<FileError> error = ensureDirectory(folder_, 0700);
    if (!error) error = writeFileAtomically(folder_ / "vocabulary.json", nlohmann::json(list).dump());
    if (error) appendAppLog("[Notetaker] could not save the vocabulary: " + error->message);
}

NoteBuilder::MarkdownLabels NoteStore::markdownLabels() {
    // The labels are matched by position, so their order must follow the fields of MarkdownLabels.
    return {L("notes.summary"), L("notes.key-points"), L("notes.todos"), L("notes.transcript")};
}

std::string NoteStore::markdown(const Note& note) const { return NoteBuilder::markdown(note, markdownLabels()); }

std::string NoteStore::exportFileName(const Note& note) {
    std::string name = note.title;
    // A slash would be read as a folder separator: "Q1/Q2 plan" becomes "Q1-Q2 plan.md".
    std::replace(name.begin(), name.end(), '/', '-');
    return name + ".md";
}

bool NoteStore::exportMarkdown(const Note& note, const std::filesystem::path& file) const {
    // Written beside the target and renamed over it: a failed export leaves a file already there as it was.
    if (auto error = writeFileAtomically(file, markdown(note), {.newFileMode = 0644})) {
        appendAppLog("[Notetaker] could not export a note: " + error->message);
        return false;
    }
    return true;
}

}  // namespace lf
