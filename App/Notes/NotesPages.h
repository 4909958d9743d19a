#pragma once
// The hub's notes pages: the list with the recording controls, the live note while recording and a note's page.
// They read and change notes only through the note taker. Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "App/Notes/NoteTaker.h"
#include "Platform/Foundation/Published.h"
#include "Platform/UI/View.h"

namespace lf {

class Parakeet;

// The note the user picked in the list; none: the recording, else the newest note.
struct NotesPageModel : ObservableObject {
    Published<std::optional<UUID>> selected{std::nullopt, this};
};

struct NotesPageEnvironment {
    std::function<void(const std::string&)> copy;
    std::function<Date()> now = [] { return Date::now(); };
    // Asks where to export a note, proposing a file name; none when the user cancels.
    std::function<std::optional<std::string>(const std::string& proposedName)> chooseExportFile;
};

// Two columns: on the left the record button and the notes grouped by day; on the right the live note while it is
// shown, else the page of the picked (or newest) note.
struct NotesPage {
    NoteTaker* taker = nullptr;
    std::shared_ptr<NotesPageModel> model;
    NotesPageEnvironment environment;
    // The on-device speech model, for the set-up card; none: the card offers no download.
    Parakeet* parakeet = nullptr;
    ui::View body(ui::Context& ctx) const;
    // The note the right column is about.
    std::optional<UUID> shown() const;
    // No recogniser can run, there are no notes and nothing records: the right column asks for a speech model.
    bool needsSetup() const;

  private:
    ui::View listColumn() const;
    ui::View rightColumn() const;
};

// What the right column shows before any note exists when no recogniser is ready: the model's state and, where it
// can be fetched, the button that fetches it.
struct NotesSetupCard {
    Parakeet* parakeet = nullptr;
    ui::View body(ui::Context& ctx) const;
};

// One channel's level: its caption and a bar filled by the square root of the level, full from 1/9 on.
struct NoteLevelMeter {
    std::string label;
    float level = 0;
    ui::Color color;
    ui::View body(ui::Context& ctx) const;
    // The filled share of the bar (before the 4-point minimum).
    static double fill(float level);
};

// A transcript line: the speaker's initial on a badge, name and time over the text.
struct NoteLineView {
    std::string name;
    ui::Color color;
    NoteLine line;
    ui::View body(ui::Context& ctx) const;
};

// The running recording: the elapsed time and stop, the two channels' levels and the live lines, following the
// newest line as lines arrive.
struct LiveNoteView {
    NoteTaker* taker = nullptr;
    NotesPageEnvironment environment;
    ui::View body(ui::Context& ctx) const;
};

// A transcript line of a finished note; a click on its text edits it, Return stores the edit. Its menu (the ellipsis
// shown on hover, or a secondary click) edits it, gives it to another speaker or deletes it.
struct EditableNoteLine {
    NoteTaker* taker = nullptr;
    UUID note;
    NoteLine line;
    std::shared_ptr<const std::vector<NoteSpeaker>> speakers;
    std::string speakerName;
    int color = 0;
    ui::View body(ui::Context& ctx) const;
};

struct NoteDetailView {
    NoteTaker* taker = nullptr;
    UUID id;
    NotesPageEnvironment environment;
    ui::View body(ui::Context& ctx) const;

  private:
    ui::View speakerRow(ui::Context& ctx, const Note& note) const;
    ui::View summaryTab(const Note& note, bool busy, NoteSummaryEngine engine) const;
    ui::View transcriptTab(const Note& note) const;
};

}  // namespace lf
