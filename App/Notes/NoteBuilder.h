#pragma once
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "App/Notes/NoteModels.h"

namespace lf {

// Pure functions over the note records: Markdown, speakers and lines, echo on words and lines, correction batches
// and checks, summary parsing, and the language-model texts.
namespace NoteBuilder {

struct MarkdownLabels {
    std::string summary;
    std::string keyPoints;
    std::string todos;
    std::string transcript;
};

// The note as Markdown. `now` stands for the end of a note still recording; `dateText` writes the start date
// (the locale's complete date and short time when not given).
std::string markdown(const Note& note, const MarkdownLabels& labels, Date now = Date::now(),
                     const std::function<std::string(Date)>& dateText = {});
// "Name: text" per line, joined by line feeds.
std::string plainTranscript(const Note& note);
// The proposed export file name: the title with "/" as "-", then ".md".
std::string exportFileName(const Note& note);

// Lower-case runs of letters and numbers.
std::vector<std::string> tokens(std::string_view text);

using LabelledWord = std::pair<std::string, TimedWord>;
using PersonName = std::function<std::string(long long)>;

std::vector<SpeakerTurn> mergingFragments(const std::vector<SpeakerTurn>& turns);
std::vector<LabelledWord> assign(const std::vector<TimedWord>& words, const std::vector<SpeakerTurn>& turns,
                                 const std::string& fallback);
std::vector<NoteLine> lines(const std::vector<LabelledWord>& words);
std::pair<std::vector<NoteSpeaker>, std::vector<NoteLine>> build(const std::vector<TimedWord>& mine,
                                                                 const std::vector<TimedWord>& others,
                                                                 const std::vector<SpeakerTurn>& turns,
                                                                 const std::string& meName,
                                                                 const PersonName& personName);
std::pair<std::vector<NoteSpeaker>, std::vector<NoteLine>> buildRoom(const std::vector<TimedWord>& words,
                                                                     const std::vector<SpeakerTurn>& turns,
                                                                     const PersonName& personName);

// Echo on words: microphone runs that repeat, within `window` seconds, at least `minRun` far-side words.
std::vector<TimedWord> removingEchoWords(const std::vector<TimedWord>& words, const std::vector<TimedWord>& others,
                                         double window, int minRun);
// Echo on lines: microphone lines whose words mostly repeat nearby far-side lines are dropped.
std::vector<NoteLine> removingEcho(const std::vector<NoteLine>& mine, const std::vector<NoteLine>& others);

// Correction.
struct Correction {
    std::map<long long, std::string> lines;
    std::map<std::string, std::string> speakers;
    bool operator==(const Correction&) const = default;
};
const std::set<std::string>& fillers();
std::vector<std::pair<size_t, size_t>> batches(const std::vector<NoteLine>& lines, size_t words);
std::string numberedTranscript(const Note& note, std::pair<size_t, size_t> range);
std::optional<Correction> parseCorrection(std::string_view reply);
std::pair<Note, int> applying(const Correction& correction, Note note, const PersonName& personName);
bool plausibleFix(std::string_view current, std::string_view proposed);
size_t editDistance(const std::vector<std::string>& a, const std::vector<std::string>& b);
std::vector<std::string> newTerms(std::string_view oldText, std::string_view newText);
// Learned terms first, then the dictionary's, each lower-cased form once.
std::vector<std::string> termList(const std::vector<std::string>& vocabulary, const std::vector<std::string>& dictionary);
std::string correctionUserText(const std::vector<std::string>& terms, const Note& note,
                               std::pair<size_t, size_t> range);
std::string_view correctionSystemText();

// Summary.
struct Summary {
    std::optional<std::string> title;
    std::string summary;
    std::vector<std::string> keyPoints;
    std::vector<NoteTodo> todos;
};
std::optional<Summary> parseSummary(std::string_view reply);
std::string_view summaryInstructions();
std::string_view partInstructions();
// "<transcript>\n" + the first 400,000 characters + "\n</transcript>".
std::string summaryUserText(std::string_view transcript);
// Applies an answer to a note: a parsed summary sets its fields (title unless the user set one), anything else
// becomes the summary text.
Note applyingSummary(Note note, std::string_view answer);

}  // namespace NoteBuilder

}  // namespace lf
