/*
 * Converts notes to and from their stored JSON and holds small helpers for talk shares, speaker
 * lookup and clock text. Decoding goes through typed readers that throw Refused at the first bad
 * value; decodeNote catches it and returns the reason, so callers get a whole note or none.
 * encodeNote writes the same keys that decodeNote reads, and a key changed in one must change in
 * the other. Status names go through rawValue in both directions.
 */
#include "App/Notes/NoteModels.h"

#include <cmath>
#include <cstdio>

#include "Platform/Foundation/Json.h"

namespace lf {

namespace {

using json = nlohmann::json;

// Decoding failures: the whole document is refused with the first reason.
struct Refused {
    std::string reason;
};

// A null value counts as present here and is then refused by the type check of the caller's
// reader. The reference points into the object, which must outlive it.
const json& member(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) throw Refused{std::string("missing \"") + key + "\""};
    return *it;
}

// An optional key: absent or null gives nothing.
const json* optionalMember(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// Checked before the members are read, because find on a non-object just reports nothing found and
// the reason would misleadingly be a missing key.
const json& objectValue(const json& v, const char* what) {
    if (!v.is_object()) throw Refused{std::string(what) + " is not an object"};
    return v;
}

std::string text(const json& v, const char* key) {
    if (!v.is_string()) throw Refused{std::string("\"") + key + "\" is not a string"};
    return v.get<std::string>();
}

bool boolean(const json& v, const char* key) {
    if (!v.is_boolean()) throw Refused{std::string("\"") + key + "\" is not true or false"};
    return v.get<bool>();
}

// Takes whole numbers as well as fractions, so a time written as 3 or 3.0 reads the same.
double number(const json& v, const char* key) {
    if (!v.is_number()) throw Refused{std::string("\"") + key + "\" is not a number"};
    return v.get<double>();
}

// Stricter than number: 2.0 is refused, since the JSON library stores it as floating point.
std::int64_t integer(const json& v, const char* key) {
    if (!v.is_number_integer()) throw Refused{std::string("\"") + key + "\" is not an integer"};
    return v.get<std::int64_t>();
}

UUID uuid(const json& v, const char* key) {
    auto parsed = UUID::fromString(text(v, key));
    if (!parsed) throw Refused{std::string("\"") + key + "\" is not a UUID"};
    return *parsed;
}

Date date(const json& v, const char* key) {
    auto parsed = parseISO8601(text(v, key));
    if (!parsed) throw Refused{std::string("\"") + key + "\" is not an internet date"};
    return *parsed;
}

const json& array(const json& v, const char* key) {
    if (!v.is_array()) throw Refused{std::string("\"") + key + "\" is not an array"};
    return v;
}

NoteSpeaker decodeSpeaker(const json& j) {
    objectValue(j, "a speaker");
    NoteSpeaker s;
    s.id = text(member(j, "id"), "id");
    s.name = text(member(j, "name"), "name");
    s.color = integer(member(j, "color"), "color");
    s.isMe = boolean(member(j, "isMe"), "isMe");
    return s;
}

// The times are checked for type but not for order; shares copes with an end before its start.
NoteLine decodeLine(const json& j) {
    objectValue(j, "a line");
    NoteLine l;
    l.id = uuid(member(j, "id"), "id");
    l.speaker = text(member(j, "speaker"), "speaker");
    l.start = number(member(j, "start"), "start");
    l.end = number(member(j, "end"), "end");
    l.text = text(member(j, "text"), "text");
    if (auto* raw = optionalMember(j, "raw")) l.raw = text(*raw, "raw");
    return l;
}

// The due value stays free text and isn't parsed as a date.
NoteTodo decodeTodo(const json& j) {
    objectValue(j, "a to-do");
    NoteTodo t;
    t.id = uuid(member(j, "id"), "id");
    t.text = text(member(j, "text"), "text");
    t.done = boolean(member(j, "done"), "done");
    if (auto* owner = optionalMember(j, "owner")) t.owner = text(*owner, "owner");
    if (auto* due = optionalMember(j, "due")) t.due = text(*due, "due");
    return t;
}

// Whole seconds only: the stored form has no fraction.
std::string wholeSecondDate(Date d) {
    // Floor, not truncation, so times before 1970 also move to the earlier second: 10.9 becomes 10
    // and -1.5 becomes -2. A decoded note can therefore differ from the encoded one by a fraction
    // of a second.
    return formatISO8601(Date(std::floor(d.secondsSince1970)));
}

}  // namespace

// These names are stored in note.json; renaming one makes notes already saved with it undecodable.
std::string_view rawValue(Note::Status status) {
    switch (status) {
        case Note::Status::recording: return "recording";
        case Note::Status::processing: return "processing";
        case Note::Status::ready: return "ready";
        case Note::Status::failed: return "failed";
    }
    // Reached when the value is none of the enumerators, for example after a cast from a number.
    return "failed";
}

std::optional<Note::Status> noteStatusFromRaw(std::string_view text) {
    // Searches through rawValue, so the names exist in one place. A new status must join this list
    // too, or notes saved with it would be refused on reading. The match is case-sensitive.
    for (auto s : {Note::Status::recording, Note::Status::processing, Note::Status::ready, Note::Status::failed})
        if (rawValue(s) == text) return s;
    return std::nullopt;
}

std::map<std::string, double> Note::shares() const {
    std::map<std::string, double> sums;
    double total = 0;
    for (const auto& line : lines) {
        // The floor of 0.1 s gives very short or reversed lines some weight. One line of 3 s and
        // another of 0 s weigh 3 and 0.1, so the shares are about 0.97 and 0.03.
        const double weight = std::max(line.end - line.start, 0.1);
        sums[line.speaker] += weight;
        total += weight;
    }
    // Written as a negation so that a NaN total also gives an empty result.
    if (!(total > 0)) return {};
    for (auto& [id, sum] : sums) sum /= total;
    return sums;
}

// The pointer leads into speakers and is void once that vector changes or the note goes away.
const NoteSpeaker* Note::speaker(std::string_view id) const {
    for (const auto& s : speakers)
        if (s.id == id) return &s;
    return nullptr;
}

// Line times must be finite: the JSON library writes NaN and infinity as null, which decodeNote
// refuses. Text must be valid UTF-8, or dump throws.
std::string encodeNote(const Note& note) {
    json j = json::object();
    j["id"] = note.id.uuidString();
    j["title"] = note.title;
    if (note.titleEdited) j["titleEdited"] = *note.titleEdited;
    j["start"] = wholeSecondDate(note.start);
    if (note.end) j["end"] = wholeSecondDate(*note.end);
    if (note.app) j["app"] = *note.app;
    j["status"] = std::string(rawValue(note.status));
    j["speakers"] = json::array();
    for (const auto& s : note.speakers)
        j["speakers"].push_back({{"id", s.id}, {"name", s.name}, {"color", s.color}, {"isMe", s.isMe}});
    j["lines"] = json::array();
    for (const auto& l : note.lines) {
        json line = {{"id", l.id.uuidString()}, {"speaker", l.speaker}, {"start", l.start}, {"end", l.end},
                     {"text", l.text}};
        if (l.raw) line["raw"] = *l.raw;
        j["lines"].push_back(std::move(line));
    }
    if (note.summary) j["summary"] = *note.summary;
    j["keyPoints"] = note.keyPoints;
    j["todos"] = json::array();
    for (const auto& t : note.todos) {
        json todo = {{"id", t.id.uuidString()}, {"text", t.text}, {"done", t.done}};
        if (t.owner) todo["owner"] = *t.owner;
        if (t.due) todo["due"] = *t.due;
        j["todos"].push_back(std::move(todo));
    }
    if (note.error) j["error"] = *note.error;
    return j.dump(2);
}

Result<Note, std::string> decodeNote(std::string_view document) {
    // With exceptions off, bad syntax yields a discarded value instead of a throw.
    json j = json::parse(document, nullptr, false);
    if (j.is_discarded()) return Err<std::string>{"not JSON"};
    try {
        // Members are read in a fixed order, so a note lacking both id and title reports the id.
        // Keys not read here are ignored and are lost when the note is next saved.
        objectValue(j, "the note");
        Note n;
        n.id = uuid(member(j, "id"), "id");
        n.title = text(member(j, "title"), "title");
        if (auto* v = optionalMember(j, "titleEdited")) n.titleEdited = boolean(*v, "titleEdited");
        n.start = date(member(j, "start"), "start");
        if (auto* v = optionalMember(j, "end")) n.end = date(*v, "end");
        if (auto* v = optionalMember(j, "app")) n.app = text(*v, "app");
        auto status = noteStatusFromRaw(text(member(j, "status"), "status"));
        if (!status) throw Refused{"unknown status"};
        n.status = *status;
        for (const auto& s : array(member(j, "speakers"), "speakers")) n.speakers.push_back(decodeSpeaker(s));
        for (const auto& l : array(member(j, "lines"), "lines")) n.lines.push_back(decodeLine(l));
        if (auto* v = optionalMember(j, "summary")) n.summary = text(*v, "summary");
        for (const auto& k : array(member(j, "keyPoints"), "keyPoints")) n.keyPoints.push_back(text(k, "keyPoints"));
        for (const auto& t : array(member(j, "todos"), "todos")) n.todos.push_back(decodeTodo(t));
        if (auto* v = optionalMember(j, "error")) n.error = text(*v, "error");
        return n;
    } catch (const Refused& r) {
        return Err<std::string>{r.reason};
    }
}

namespace NoteBuilder {

std::string clock(double seconds) {
    // Infinity and NaN become 0 first, because converting them to an integer is undefined.
    long long s = std::isfinite(seconds) ? static_cast<long long>(std::trunc(seconds)) : 0;
    char buf[48];
    // Compares the truncated value: 3599.9 gives "59:59" and 3725.9 gives "1:02:05".
    if (s > 3599) {
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, (s % 3600) / 60, s % 60);
    } else {
        if (s < 0) s = 0;
        std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
    }
    return buf;
}

}  // namespace NoteBuilder

}  // namespace lf
