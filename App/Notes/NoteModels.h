#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/Result.h"
#include "Platform/Foundation/UUID.h"

namespace lf {

// One speaker of a note: "me" for the user at the microphone, "p<n>" for every other voice.
struct NoteSpeaker {
    std::string id;
    std::string name;
    std::int64_t color = 0;  // palette index; views take it modulo their palette
    bool isMe = false;
    bool operator==(const NoteSpeaker&) const = default;
};

// One transcript line: the words of one speaker without a long pause. Times in seconds from the recording's origin.
struct NoteLine {
    UUID id;
    std::string speaker;
    double start = 0;
    double end = 0;
    std::string text;
    std::optional<std::string> raw;  // the text before its first change
    bool operator==(const NoteLine&) const = default;
};

struct NoteTodo {
    UUID id;
    std::string text;
    std::optional<std::string> owner;
    std::optional<std::string> due;
    bool done = false;
    bool operator==(const NoteTodo&) const = default;
};

struct Note {
    enum class Status { recording, processing, ready, failed };

    UUID id;
    std::string title;
    std::optional<bool> titleEdited;
    Date start;
    std::optional<Date> end;
    std::optional<std::string> app;
    Status status = Status::recording;
    std::vector<NoteSpeaker> speakers;
    std::vector<NoteLine> lines;
    std::optional<std::string> summary;
    std::vector<std::string> keyPoints;
    std::vector<NoteTodo> todos;
    std::optional<std::string> error;

    bool operator==(const Note&) const = default;

    // Each speaker id's share of the talk time (lines weigh at least 0.1 s); empty without lines.
    std::map<std::string, double> shares() const;
    // The first speaker with exactly this id.
    const NoteSpeaker* speaker(std::string_view id) const;
};

std::string_view rawValue(Note::Status status);
std::optional<Note::Status> noteStatusFromRaw(std::string_view text);

// One recognised word of one channel.
struct TimedWord {
    std::string text;
    double start = 0;
    double end = 0;
    bool operator==(const TimedWord&) const = default;
};

// One segment of a speaker separation.
struct SpeakerTurn {
    std::string speaker;
    double start = 0;
    double end = 0;
    std::vector<float> embedding;
    bool operator==(const SpeakerTurn&) const = default;
};

// note.json: indented, dates as whole-second internet dates, absent optionals left out.
std::string encodeNote(const Note& note);
// Refuses the whole document on a missing required key, a wrong type, an unknown status, a bad UUID or date.
Result<Note, std::string> decodeNote(std::string_view json);

namespace NoteBuilder {
// "m:ss" below an hour, "h:mm:ss" from 3600 s on; whole seconds truncated, negatives as 0.
std::string clock(double seconds);
}  // namespace NoteBuilder

}  // namespace lf
