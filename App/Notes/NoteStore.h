#pragma once
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "App/Notes/NoteBuilder.h"
#include "App/Notes/NoteModels.h"
#include "Platform/Foundation/Published.h"

namespace lf {

// The notes on disk and in memory: one folder per note (named by its id) holding "note.json" and, until
// processing succeeded, "mic.wav" and "system.wav"; "vocabulary.json" beside them. Folders are private to the user
// (0700) and files too (0600): recordings and transcripts of calls. Main thread.
class NoteStore : public ObservableObject {
  public:
    // Application Support/LedgeFinch/Notes.
    static std::filesystem::path defaultFolder();

    explicit NoteStore(std::filesystem::path folder);

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path noteFolder(const UUID& id) const;
    std::filesystem::path micFile(const UUID& id) const { return noteFolder(id) / "mic.wav"; }
    std::filesystem::path systemFile(const UUID& id) const { return noteFolder(id) / "system.wav"; }

    Published<std::vector<Note>> notes{{}, this};
    // The note being recorded, with its live lines.
    Published<std::optional<Note>> recording{std::nullopt, this};
    // Notes that processing, correction or summary work on: shown busy, never deleted.
    Published<std::set<UUID>> working{{}, this};
    Published<std::vector<std::string>> vocabulary{{}, this};

    // Reads every note (newest first; equal starts keep the listing order) and the vocabulary. Interrupted notes
    // (recording or processing) come back as processing, their end taken from "mic.wav" when missing; their ids
    // are returned in list order for the caller to process or fail.
    std::vector<UUID> load();
    // Whether a note in the folder was left recording or processing by a quit or crash. Only reads: the launch asks
    // it to decide whether the note taker must be made now to take such notes up.
    static bool hasInterrupted(const std::filesystem::path& folder);
    // Marks the interrupted notes failed with the reason and saves them.
    void failInterrupted(const std::vector<UUID>& ids, const std::string& reason);

    // Writes "note.json" atomically; false (and a log line) when it could not.
    bool save(const Note& note);
    // Updates the list (in place, or at the top when new) and saves; returns whether the save succeeded.
    bool replace(const Note& note);
    // Adds a new note at the top and saves it.
    bool insertAtTop(const Note& note);

    std::optional<Note> note(const UUID& id) const;
    // The same note without a copy; valid until the notes or the recording change.
    const Note* find(const UUID& id) const;

    void renameTitle(const UUID& id, const std::string& title);
    void renameSpeaker(const UUID& id, const std::string& speaker, const std::string& name);
    void edit(const UUID& id, const UUID& line, const std::string& text);
    void assign(const UUID& id, const UUID& line, const std::string& speaker);
    void deleteLine(const UUID& id, const UUID& line);
    void toggle(const UUID& id, const UUID& todo);
    // Refused for the recording note and for notes being worked on.
    void remove(const UUID& id);
    bool hasAudio(const UUID& id) const;
    // Deletes both channel files of a note.
    void deleteAudio(const UUID& id);

    // Adds the terms that are new (ignoring case), up to 300 in all, and saves the vocabulary.
    void learn(const std::vector<std::string>& terms);

    static NoteBuilder::MarkdownLabels markdownLabels();
    std::string markdown(const Note& note) const;
    // The title with "/" made "-", and ".md": the name an export proposes.
    static std::string exportFileName(const Note& note);
    // Writes the Markdown of the note to a file; false (and a log line) when it could not.
    bool exportMarkdown(const Note& note, const std::filesystem::path& file) const;

  private:
    std::filesystem::path folder_;
};

}  // namespace lf
