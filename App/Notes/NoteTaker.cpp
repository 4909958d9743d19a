/*
 * Takes a call from the first sample to a finished note. start opens one file per channel and
 * feeds both from the captures, while liveTick adds provisional lines to the recording. stop
 * closes the files, and process rebuilds speakers and lines from them, replacing the live ones,
 * before correct and summarize put the text to a language model. The steps pass a note id along
 * and read the note from the store again after their waits, so changes made meanwhile are not
 * overwritten wholesale. The saved status is the recovery mechanism: a note left as recording or
 * processing is taken up by the next load.
 */
#include "App/Notes/NoteTaker.h"

#include <algorithm>

#include "Platform/Foundation/Json.h"

#include "App/Notes/NoteEcho.h"
#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/DateFormatter.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Foundation/Text.h"

namespace lf {

namespace {

// Read by the constructor and currentEngine and written by setSummaryEngine; a different text here
// would lose the choice already stored.
constexpr const char* kEngineKey = "noteSummaryEngine";
constexpr const char* kFallbackModel = "claude-haiku-4-5";
// Used when the model callback is missing or returns an empty text.
constexpr const char* kDefaultModel = "claude-sonnet-4-6";

std::string personName(long long n) { return L("notes.person %lld", n); }

// Compares with rawValue, so reading and writing share one spelling. Unknown text gives none and
// callers fall back to their default. A new engine has to join this list as well, or its stored
// value is never recognised.
std::optional<NoteSummaryEngine> engineFromRaw(const std::string& text) {
    for (auto e : {NoteSummaryEngine::claude, NoteSummaryEngine::apple, NoteSummaryEngine::off})
        if (rawValue(e) == text) return e;
    return std::nullopt;
}

// The pattern gives a title such as "5 Mar, 2:07 PM" in English.
std::string defaultTitle() {
    DateFormatter f;
    f.setDateFormat("d MMM, h:mm a");
    return L("notes.default-title %@", f.string(Date::now()));
}

}  // namespace

// These texts are both the stored setting and the tail of the localization keys, so changing one
// breaks saved choices and labels alike. A value outside the enum reads as "off".
std::string_view rawValue(NoteSummaryEngine engine) {
    switch (engine) {
        case NoteSummaryEngine::claude: return "claude";
        case NoteSummaryEngine::apple: return "apple";
        case NoteSummaryEngine::off: return "off";
    }
    return "off";
}

std::string noteSummaryEngineLabel(NoteSummaryEngine engine) {
    return L("notes.engine." + std::string(rawValue(engine)));
}

// A function-local static is created at first use, so it does not depend on the initialisation
// order of other files.
Installed<NoteTaker>& NoteTaker::installed() {
    static Installed<NoteTaker> slot("NoteTaker");
    return slot;
}

NoteTaker& NoteTaker::shared() { return installed().get(); }

// The folder is taken from services_, not from the parameter, which has been moved from by then.
// This relies on services_ being declared before store_ in the class. No note is read until load.
NoteTaker::NoteTaker(Services services) : services_(std::move(services)), store_(services_.folder) {
    // The stored engine, else Claude with a key; the on-device model does not exist here, so else off.
    std::optional<NoteSummaryEngine> stored;
    if (services_.defaults)
        if (auto raw = services_.defaults->findString(kEngineKey)) stored = engineFromRaw(*raw);
    // The default is not written to the settings, so it is worked out again at each construction
    // until the user picks an engine.
    summaryEngine.setSilently(stored ? *stored : (key() ? NoteSummaryEngine::claude : NoteSummaryEngine::off));
}

// The live loop holds its own reference to this flag and tests it after each sleep, before it
// touches a member. Cancelled processing leaves the note's status as it was, and shutdown then
// saves a recording still under way.
NoteTaker::~NoteTaker() {
    *alive_ = false;
    liveTask_.cancel();
    for (auto& t : tasks_) t.cancel();
    shutdown();
}

// Asked before each step, not once per note: an engine switched off while correct runs means
// process skips the summary.
NoteSummaryEngine NoteTaker::currentEngine() const {
    // The hub's settings write the setting directly: it is read at every use.
    if (services_.defaults)
        if (auto raw = services_.defaults->findString(kEngineKey))
            if (auto engine = engineFromRaw(*raw)) return *engine;
    return *summaryEngine;
}

// Both places are needed: observers follow the published value, while currentEngine prefers the
// stored one and would go on returning the old choice.
void NoteTaker::setSummaryEngine(NoteSummaryEngine engine) {
    summaryEngine = engine;
    if (services_.defaults) services_.defaults->setString(kEngineKey, std::string(rawValue(engine)));
}

// An empty key counts as none, so callers need only test for a value.
std::optional<std::string> NoteTaker::key() const {
    if (!services_.anthropicKey) return std::nullopt;
    auto k = services_.anthropicKey();
    if (!k || k->empty()) return std::nullopt;
    return k;
}

std::string NoteTaker::model() const {
    std::string m = services_.claudeModel ? services_.claudeModel() : std::string();
    return m.empty() ? kDefaultModel : m;
}

bool NoteTaker::canCorrect() const { return currentEngine() == NoteSummaryEngine::claude && key().has_value(); }

// The ids are a set, not a count: inserting twice is harmless and one erase clears the mark. A
// nested correct therefore clears it at its end and summarize sets it again.
void NoteTaker::setWorking(const UUID& id, bool on) {
    store_.working.mutate([&](std::set<UUID>& set) {
        if (on)
            set.insert(id);
        else
            set.erase(id);
    });
}

// Ended handles are dropped only when another task is added. The live loop has a handle of its own
// because stop must cancel it without touching the processing of earlier notes.
void NoteTaker::keep(TaskHandle task) {
    std::erase_if(tasks_, [](const TaskHandle& t) { return t.isDone(); });
    tasks_.push_back(std::move(task));
}

void NoteTaker::load() {
    const auto interrupted = store_.load();
    if (interrupted.empty()) return;
    if (services_.speech && services_.speech->ready()) {
        // One task awaits the notes in turn, so they are not transcribed side by side. An ordinary
        // transcription failure is recorded on its note and the next one still runs; a cancel ends
        // the whole sequence.
        keep(lf::start([this, interrupted]() -> Task<void> {
            for (const auto& id : interrupted) co_await process(id);
        }));
    } else {
        store_.failInterrupted(interrupted, L("notes.error.models"));
    }
}

// What can refuse a recording comes before anything is published, so a failed start adds no note
// to the list. The reason is left in startError and nothing is thrown for it.
Task<void> NoteTaker::start() {
    if (isRecording() || starting_) co_return;
    starting_ = true;
    startError = std::nullopt;
    // The destructor lowers starting_ on each way out, including an exception. Without it one
    // failed start would make later ones return at once.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{starting_};
    if (!services_.speech || !services_.speech->ready()) {
        startError = L("notes.error.models");
        co_return;
    }
    if (!services_.audio || !services_.audio->requestRecordPermission()) {
        startError = L("notes.error.mic");
        co_return;
    }
    Note note;
    note.title = defaultTitle();
    note.start = Date::now();
    note.status = Note::Status::recording;
    if (services_.frontApp) note.app = services_.frontApp();
    // The folder must exist before the recorders create their files in it.
    const auto folder = store_.noteFolder(note.id);
    if (auto error = ensureDirectory(folder, 0700)) {
        startError = error->message;
        co_return;
    }
    // Both recorders get the same zero point, so the start times of their chunks can be compared,
    // as the sort in liveTick does.
    const double origin = services_.monotonic();
    std::string error;
    // Ownership is shared because the capture callback, the member and later the closing task each
    // hold on to the recorder.
    std::shared_ptr<ChannelRecorder> micChannel = ChannelRecorder::make(
        store_.micFile(note.id), std::string(Bundle::identifier) + ".notetaker.mic", origin, services_.monotonic, &error);
    if (!micChannel) {
        startError = error;
        co_return;
    }
    std::shared_ptr<ChannelRecorder> sysChannel = ChannelRecorder::make(
        store_.systemFile(note.id), std::string(Bundle::identifier) + ".notetaker.sys", origin, services_.monotonic,
        &error);
    if (!sysChannel) {
        startError = error;
        co_return;
    }
    auto mic = std::make_unique<MicCapture>(*services_.audio);
    // The microphone is required. When it fails, the new folder goes too, so that no audio without
    // a note stays behind; the error code keeps a failed removal from throwing.
    if (!mic->start([micChannel](std::vector<float> block) { micChannel->append(std::move(block)); })) {
        startError = L("notes.error.mic");
        micChannel.reset();
        sysChannel.reset();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        co_return;
    }
    // The other side is optional: a missing or failing tap is logged and the microphone records
    // alone. The tap reports success as no error, so the missing factory supplies an error text of
    // its own to reach the same branch.
    std::unique_ptr<SystemAudioTap> tap;
    if (services_.makeSystemCapture) tap = std::make_unique<SystemAudioTap>(services_.makeSystemCapture());
    std::optional<std::string> tapError = tap ? tap->start([sysChannel](std::vector<float> block) {
        sysChannel->append(std::move(block));
    })
                                              : std::optional<std::string>("system audio (0)");
    if (tapError) {
        appendAppLog("[Notetaker] system audio unavailable: " + *tapError);
        tap.reset();
        sysChannel.reset();  // its file stays, with a header and no samples
    }
    mic_ = std::move(mic);
    tap_ = std::move(tap);
    micChannel_ = micChannel;
    systemChannel_ = sysChannel;
    // From here isRecording() is true. The recording collects the live lines, while the copy in
    // the list is saved with status recording, which is what lets a later launch find the note
    // after a crash.
    store_.recording = note;
    store_.insertAtTop(note);
    if (services_.pillSetNote) services_.pillSetNote(note.start.secondsSince1970);
    if (services_.playSound) services_.playSound("blip");
    liveTask_ = lf::start([this]() -> Task<void> { co_await liveLoop(); });
}

// The flag is copied because this object may be gone when the sleep ends, so it must be tested
// before isRecording(), which reads a member. The interval runs from the end of one tick to the
// next, so slow recognition delays ticks and does not pile them up.
Task<void> NoteTaker::liveLoop() {
    auto alive = alive_;
    while (true) {
        co_await sleepFor(services_.liveInterval);
        if (!*alive || !isRecording()) co_return;
        co_await liveTick();
    }
}

Task<void> NoteTaker::liveTick() {
    micLevel = micChannel_ ? micChannel_->level() : 0.f;
    systemLevel = systemChannel_ ? systemChannel_->level() : 0.f;
    // The array holds its own references, so the recorders outlive a stop that empties the members
    // while recognition is awaited.
    const std::pair<std::shared_ptr<ChannelRecorder>, const char*> channels[] = {{micChannel_, "me"},
                                                                                  {systemChannel_, "others"}};
    for (const auto& [recorder, speaker] : channels) {
        if (!recorder || !services_.speech) continue;
        auto chunk = recorder->takeChunk();
        if (!chunk) continue;
        std::string text;
        try {
            // A copy is given away because the number of samples is needed below for the end time.
            std::vector<float> samples = chunk->samples;
            text = co_await services_.speech->recognise(std::move(samples));
        } catch (const TaskCancelled&) {
            // A cancel must leave the loop; treated like other exceptions it would count as a lost
            // chunk and the loop would go on.
            throw;
        } catch (const std::exception&) {
            continue;  // the chunk is lost; its time has no live line
        }
        // Spaces and tabs only: line breaks stay.
        const auto first = text.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
        // The recording may have stopped during recognition, and then there is no note to add the
        // line to.
        if (!isRecording()) continue;
        NoteLine line;
        line.speaker = speaker;
        line.start = chunk->start;
        // Samples divided by samples per second: a chunk from 10 s with one and a half times kRate
        // samples ends at 11.5 s.
        line.end = chunk->start + double(chunk->samples.size()) / ChannelRecorder::kRate;
        line.text = text;
        // The channels are recognised one after the other, so a line may arrive after one that
        // began later; sorting restores the order of speech and equal starts keep their order of
        // arrival. Nothing is saved here: the live lines reach the disk when stop or shutdown
        // saves the note.
        store_.recording.mutate([&](std::optional<Note>& note) {
            note->lines.push_back(line);
            std::stable_sort(note->lines.begin(), note->lines.end(),
                             [](const NoteLine& a, const NoteLine& b) { return a.start < b.start; });
        });
    }
}

// Returns without waiting for the files: closing and transcription run in a task of their own.
void NoteTaker::stop() {
    if (!isRecording()) return;
    // Copied before the recording is cleared below, live lines included, so the list shows them
    // until process replaces them.
    Note note = **store_.recording;
    liveTask_.cancel();
    liveTask_ = {};
    if (mic_) mic_->stop();
    if (tap_) tap_->stop();
    mic_.reset();
    tap_.reset();
    // Moving the recorders out leaves the members empty for a new recording while the old files
    // are still being closed.
    auto mic = std::move(micChannel_);
    auto sys = std::move(systemChannel_);
    micLevel = 0.f;
    systemLevel = 0.f;
    note.end = Date::now();
    note.status = Note::Status::processing;
    store_.recording = std::nullopt;
    // Saved as processing before any work begins, so a quit from here on leaves a note that load
    // takes up again.
    store_.replace(note);
    if (services_.pillSetNote) services_.pillSetNote(std::nullopt);
    keep(lf::start([this, id = note.id, mic, sys]() -> Task<void> { co_await finishStopped(id, mic, sys); }));
}

// Both files must be complete before process reads them. The parameters are values because they
// have to last across the waits.
Task<void> NoteTaker::finishStopped(UUID id, std::shared_ptr<ChannelRecorder> mic, std::shared_ptr<ChannelRecorder> sys) {
    if (mic) co_await mic->close();
    if (sys) co_await sys->close();
    co_await process(id);
}

// The counterpart of stop for when no task can run any more: the files are closed in place and no
// processing starts. The recording is cleared, so a second call, such as the destructor's, does
// nothing.
void NoteTaker::shutdown() {
    if (!isRecording()) return;
    liveTask_.cancel();
    if (mic_) mic_->stop();
    if (tap_) tap_->stop();
    if (micChannel_) micChannel_->closeNow();
    if (systemChannel_) systemChannel_->closeNow();
    Note note = **store_.recording;
    note.end = Date::now();
    note.status = Note::Status::processing;
    store_.recording = std::nullopt;
    store_.replace(note);
}

void NoteTaker::toggleFromPill() {
    if (isRecording()) {
        stop();
        return;
    }
    // Checked here although start checks it too, because missing models get an announcement that
    // can open the settings, while other errors are shown as plain text.
    if (services_.speech && services_.speech->ready()) {
        keep(lf::start([this]() -> Task<void> {
            co_await start();
            if (*startError && services_.announce)
                services_.announce({UUID().uuidString(), "exclamationmark.circle.fill", "#FF6B6B", **startError, ""}, 8,
                                   {});
        }));
        return;
    }
    if (services_.announce)
        services_.announce({UUID().uuidString(), "arrow.down.circle.fill", "#3B9EFF", L("notes.error.models"),
                            L("hub.open-settings")},
                           8, services_.openSettings);
}

// Works from the audio files alone, so it serves a fresh recording, an interrupted one and a retry
// alike. An ordinary failure is written to the note and the audio stays; a cancel passes through
// and leaves the status unchanged.
Task<void> NoteTaker::process(UUID id) {
    auto start = store_.note(id);
    // A note already being worked on is refused, so two runs cannot overwrite each other's lines
    // or delete audio the other still reads.
    if (!start || store_.working->count(id)) co_return;
    setWorking(id, true);
    const auto micFile = store_.micFile(id);
    const auto sysFile = store_.systemFile(id);
    const std::string meName = L("notes.me");
    std::pair<std::vector<NoteSpeaker>, std::vector<NoteLine>> result;
    std::optional<std::string> failure;
    try {
        std::error_code ec;
        if (!std::filesystem::exists(micFile, ec)) throw NoteSpeechError(L("notes.error.no-audio"));
        if (!services_.speech || !services_.speech->ready()) throw NoteSpeechError(L("notes.error.models"));
        std::filesystem::path micPath = micFile;
        auto mine = co_await services_.speech->words(std::move(micPath));
        std::vector<TimedWord> others;
        if (std::filesystem::exists(sysFile, ec)) {
            std::filesystem::path sysPath = sysFile;
            others = co_await services_.speech->words(std::move(sysPath));
        }
        // A recording that gave no words at all is not finished: its audio stays and the note can be retried.
        if (mine.empty() && others.empty()) throw NoteSpeechError(L("notes.error.no-words"));
        // Fewer than five words from the system channel do not count as another side. With 300
        // microphone words and 4 others, the note is built from the microphone alone and the 4 are
        // left out.
        if (others.size() < 5) {
            std::vector<SpeakerTurn> turns;
            // Without a separator in this build, one microphone is the user alone.
            if (mine.size() >= 20 && services_.speech->canSeparate()) {
                std::filesystem::path micPath = micFile;
                auto separated = co_await services_.speech->diarize(std::move(micPath));
                turns = NoteBuilder::mergingFragments(separated);
            }
            std::set<std::string> labels;
            for (const auto& t : turns) labels.insert(t.speaker);
            // Turns labelled A, B, A make two labels: several people around one microphone, where
            // the channel no longer tells who the user is, so meName is not passed. With one label
            // or none, the words are the user's.
            result = labels.size() < 2 ? NoteBuilder::build(mine, {}, {}, meName, personName)
                                       : NoteBuilder::buildRoom(mine, turns, personName);
        } else {
            // Built before the wait: a lambda with captures made inside the co_await is destroyed twice by GCC 12.
            const auto echoJob = [micFile, sysFile, mine, others] {
                // Two passes: the first works with the levels of both files, the second compares
                // the remaining words with the others'. Reading levels from whole recordings is
                // kept off the main thread, and the captures are copies, so the worker shares no
                // data with this coroutine.
                auto removal = NoteEcho::removing(mine, fileLevels(micFile), fileLevels(sysFile));
                return NoteBuilder::removingEchoWords(removal.words, others, 1.2, 3);
            };
            auto kept = co_await runOnWorker(echoJob);
            appendAppLog("[Notetaker] echo: " + std::to_string(mine.size() - kept.size()) + " of " +
                         std::to_string(mine.size()) + " microphone words were the others");
            std::vector<SpeakerTurn> turns;
            // Here the system file is separated, not the microphone's: the channel already
            // identifies the user and only the others need telling apart. Without a separator the
            // turns stay empty.
            if (services_.speech->canSeparate()) {
                std::filesystem::path sysPath = sysFile;
                auto separated = co_await services_.speech->diarize(std::move(sysPath));
                turns = NoteBuilder::mergingFragments(separated);
            }
            result = NoteBuilder::build(kept, others, turns, meName, personName);
        }
    } catch (const TaskCancelled&) {
        // Being cancelled is not a failed transcript, so it must not reach the handler that marks
        // the note failed.
        throw;
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (failure) {
        appendAppLog("[Notetaker] transcript failed: " + *failure);
        if (auto note = store_.note(id)) {
            note->status = Note::Status::failed;
            note->error = *failure;
            store_.replace(*note);
        }
        setWorking(id, false);
        co_return;
    }
    // Read again after the long waits: a title changed meanwhile is kept, while speakers and lines
    // are replaced.
    auto note = store_.note(id);
    if (!note) {
        setWorking(id, false);
        co_return;
    }
    note->speakers = result.first;
    note->lines = result.second;
    note->status = Note::Status::ready;
    note->error.reset();
    // The recording goes only once the finished note is on disk: a failed save keeps it for another try.
    if (store_.replace(*note))
        store_.deleteAudio(id);
    else
        appendAppLog("[Notetaker] the recording is kept: the finished note could not be saved");
    const std::string storedTitle = note->title;
    appendAppLog("[Notetaker] transcript: " + std::to_string(note->lines.size()) + " lines, " +
                 std::to_string(note->speakers.size()) + " speakers");
    const bool hasLines = !result.second.empty();
    // Correction goes first so that the summary is written from the corrected text and speaker
    // names.
    if (currentEngine() == NoteSummaryEngine::claude && hasLines) co_await correct(id);
    if (currentEngine() != NoteSummaryEngine::off && hasLines) co_await summarize(id);
    // The title may have changed during the two steps, so the announcement uses the present one.
    const auto now = store_.note(id);
    const std::string title = now ? now->title : storedTitle;
    if (services_.announce)
        services_.announce({UUID().uuidString(), "checkmark.circle.fill", "#34D399", L("notes.ann.ready %@", title),
                            L("notes.ann.open")},
                           12, services_.openNotes);
    setWorking(id, false);
}

// Works on a snapshot and merges into the note as it is at the end. A batch without a usable reply
// is skipped and the rest still count.
Task<void> NoteTaker::correct(UUID id) {
    if (currentEngine() != NoteSummaryEngine::claude) co_return;
    auto snapshot = store_.note(id);
    if (!snapshot || snapshot->lines.empty()) co_return;
    auto k = key();
    if (!k) co_return;
    setWorking(id, true);
    const std::string m = model();
    const auto terms =
        NoteBuilder::termList(*store_.vocabulary, services_.dictionaryWords ? services_.dictionaryWords() : std::vector<std::string>{});
    NoteBuilder::Correction collected;
    for (const auto& range : NoteBuilder::batches(snapshot->lines, 2500)) {
        std::string system(NoteBuilder::correctionSystemText());
        std::string user = NoteBuilder::correctionUserText(terms, *snapshot, range);
        std::string keyText = *k, modelText = m;
        auto reply = co_await claude(std::move(system), std::move(user), std::move(keyText), std::move(modelText), 8000);
        if (!reply) continue;
        auto parsed = NoteBuilder::parseCorrection(*reply);
        if (!parsed) continue;
        for (const auto& [n, text] : parsed->lines)
            if (n >= static_cast<long long>(range.first) && n < static_cast<long long>(range.second))
                collected.lines[n] = text;
        // emplace keeps the first entry, so the earliest batch to name a speaker wins.
        for (const auto& [label, name] : parsed->speakers) collected.speakers.emplace(label, name);
    }
    auto current = store_.note(id);
    // Corrections are addressed by line number, so they fit only while the lines are the same ones
    // in the same order. If one was deleted during the requests, the whole result is dropped.
    bool same = current && current->lines.size() == snapshot->lines.size();
    for (size_t i = 0; same && i < current->lines.size(); ++i) same = current->lines[i].id == snapshot->lines[i].id;
    if (same) {
        NoteBuilder::Correction kept;
        kept.speakers = collected.speakers;
        // A line edited during the requests keeps the user's text: with corrections for 3 and 7
        // and an edit to 7, only 3 is applied.
        for (const auto& [n, text] : collected.lines)
            if (current->lines[size_t(n)].text == snapshot->lines[size_t(n)].text) kept.lines[n] = text;
        auto [changed, fixed] = NoteBuilder::applying(kept, *current, personName);
        store_.replace(changed);
        appendAppLog("[Notetaker] correction: " + std::to_string(fixed) + " of " +
                     std::to_string(snapshot->lines.size()) + " lines fixed");
    }
    setWorking(id, false);
}

// The summary is written again even when nothing was corrected; with the on-device engine correct
// returns at once and only the summary is redone.
Task<void> NoteTaker::correctAgain(UUID id) {
    co_await correct(id);
    if (currentEngine() != NoteSummaryEngine::off) co_await summarize(id);
}

// Without an answer the note keeps the summary it had.
Task<void> NoteTaker::summarize(UUID id) {
    auto note = store_.note(id);
    if (!note || note->lines.empty()) co_return;
    setWorking(id, true);
    const std::string transcript = NoteBuilder::plainTranscript(*note);
    std::optional<std::string> answer;
    if (currentEngine() == NoteSummaryEngine::claude) {
        if (auto k = key()) {
            std::string system(NoteBuilder::summaryInstructions());
            std::string user = NoteBuilder::summaryUserText(transcript);
            std::string keyText = *k, modelText = model();
            answer = co_await claude(std::move(system), std::move(user), std::move(keyText), std::move(modelText), 2048);
        }
    }
    if (currentEngine() == NoteSummaryEngine::apple) answer = co_await localSummary(transcript);
    if (answer) {
        // Applied to the present note, not to the copy the transcript came from, so edits made
        // during the request survive.
        if (auto current = store_.note(id)) store_.replace(NoteBuilder::applyingSummary(*current, *answer));
    }
    setWorking(id, false);
}

std::optional<std::string> NoteTaker::engineUnavailable(NoteSummaryEngine engine) const {
    if (engine == NoteSummaryEngine::apple && !(services_.localModel && services_.localModel())) return localModelMissingText();
    return std::nullopt;
}

Task<std::optional<std::string>> NoteTaker::localSummary(std::string transcript) {
    auto server = services_.localModel ? services_.localModel() : std::nullopt;
    if (!server) co_return std::nullopt;
    Http& http = services_.http ? *services_.http : Http::shared();
    std::vector<std::string> words;
    // Splits at spaces only and skips empty pieces: "a  b" gives two words, and a line break stays
    // inside its word, so joining the words later keeps the lines. At the last word the end of the
    // text stands in for the space, which moves start past the size and ends the loop.
    for (size_t start = 0; start <= transcript.size();) {
        size_t space = transcript.find(' ', start);
        if (space == std::string::npos) space = transcript.size();
        if (space > start) words.push_back(transcript.substr(start, space - start));
        start = space + 1;
    }
    const std::string instructions(NoteBuilder::summaryInstructions());
    // A short transcript is sent whole, as it was, not rejoined from the words.
    if (words.size() <= 1200) {
        LocalModelConversation single(http, *server, instructions, {}, 300);
        co_return co_await single.send(transcript, nullptr);
    }
    // A long meeting is condensed part by part, each part in a conversation of its own, then summarised.
    std::string notes;
    // 3200 words make three parts: 0 to 1499, 1500 to 2999 and 3000 to 3199. A part without an
    // answer is left out of the notes.
    for (size_t from = 0; from < words.size(); from += 1500) {
        std::string part;
        for (size_t i = from; i < std::min(words.size(), from + 1500); ++i) part += (i > from ? " " : "") + words[i];
        LocalModelConversation partial(http, *server, std::string(NoteBuilder::partInstructions()), {}, 300);
        auto written = co_await partial.send(std::move(part), nullptr);
        if (!written) continue;
        notes += (notes.empty() ? "" : "\n\n") + *written;
    }
    LocalModelConversation summary(http, *server, instructions, {}, 300);
    co_return co_await summary.send(std::move(notes), nullptr);
}

// Transport errors, other statuses, unexpected JSON and a reply without text all give none. The
// strings are references, so the caller must keep them alive until this has finished; claude does
// so by holding them as values.
Task<std::optional<std::string>> NoteTaker::call(const std::string& system, const std::string& user,
                                                 const std::string& key, const std::string& model, int maxTokens) {
    HttpRequest request;
    request.method = "POST";
    request.url = services_.anthropicBase + "/v1/messages";
    request.headers.add("x-api-key", key);
    request.headers.add("anthropic-version", "2023-06-01");
    request.headers.add("content-type", "application/json");
    const nlohmann::json body = {
        {"model", model},
        {"max_tokens", maxTokens},
        {"system", system},
        {"messages", nlohmann::json::array({{{"role", "user"}, {"content", user}}})},
    };
    // Invalid UTF-8 would make dump throw by default; here such bytes are replaced and the request
    // still goes out.
    request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    request.timeoutSeconds = 180;
    Http& http = services_.http ? *services_.http : Http::shared();
    HttpResponse response = co_await http.fetch(std::move(request));
    if (response.error || response.status != 200) co_return std::nullopt;
    // Parsing without exceptions gives a discarded value for bad JSON, which the object test below
    // turns away.
    auto j = nlohmann::json::parse(response.body, nullptr, false);
    if (!j.is_object()) co_return std::nullopt;
    auto content = j.find("content");
    if (content == j.end() || !content->is_array()) co_return std::nullopt;
    std::string text;
    // A reply may come in several blocks: their texts are joined in order and blocks without text
    // are passed over.
    for (const auto& block : *content)
        if (block.is_object() && block.contains("text") && block["text"].is_string())
            text += block["text"].get<std::string>();
    if (text.empty()) co_return std::nullopt;
    co_return text;
}

Task<std::optional<std::string>> NoteTaker::claude(std::string system, std::string user, std::string key,
                                                   std::string model, int maxTokens) {
    auto first = co_await call(system, user, key, model, maxTokens);
    // At most two requests: any kind of failure leads to the second, unless the small model was
    // the one that just failed.
    if (first || model == kFallbackModel) co_return first;
    const std::string fallback = kFallbackModel;
    auto second = co_await call(system, user, key, fallback, maxTokens);
    co_return second;
}

}  // namespace lf
