#pragma once
// The meeting notes the notes list is measured over: a half-hour weekly sync every hour going back from one date.
#include <string>
#include <vector>

#include "App/Notes/NotesPages.h"

namespace lf::bench {

inline std::vector<Note> weeklySyncNotes(int count, const std::string& summary = {}) {
    std::vector<Note> notes;
    for (int i = 0; i < count; ++i) {
        Note n;
        n.title = "Weekly sync " + std::to_string(i);
        n.start = Date(1'780'000'000 - 3600.0 * i);
        n.end = Date(1'780'000'000 - 3600.0 * i + 1800);
        n.status = Note::Status::ready;
        n.summary = summary;
        notes.push_back(std::move(n));
    }
    return notes;
}

// What a summarised note of that list says.
inline const std::string kWeeklySyncSummary = "The team went over the budget and the launch date.";

}  // namespace lf::bench
