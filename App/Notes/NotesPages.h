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
    ui::View body(ui::Context& ctx) const;
    // The note the right column is about.
    std::optional<UUID> shown() const;

  private:
    ui::View listColumn() const;
    ui::View rightColumn() const;
};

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
