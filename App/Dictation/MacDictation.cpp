/*
 * Records speech, has up to three recognisers for different languages hear the same audio, and
 * keeps the text of one. start makes the candidates, runs the engine and starts their tasks;
 * reports are posted to the main loop, where update stores them and picks whose words to show.
 * finish ends the audio, waits for the last reports or a timeout, and lets bestCandidate choose
 * before tearDown clears up. generation_ changes with each start of a recording and each tearDown,
 * which tells a late report from a current one. The language functions decide which recognisers to
 * try when the setting is "auto".
 */
#include "App/Dictation/MacDictation.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <numeric>
#include <set>

#include "App/Dictation/FlowAudioBands.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Locale.h"
#include "Platform/Foundation/LocaleText.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Services/AudioIn.h"
#include "Platform/Services/SpeechRecognizer.h"

namespace lf {

namespace {

constexpr const char* kLanguageKey = "dictationLanguage";
constexpr const char* kLastLocaleKey = "dictationLastLocale";

std::string lowered(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// For comparing only: "pt_BR" and "pt-br" become equal, while match returns the supported
// identifier in its own spelling.
std::string normalizedId(std::string id) {
    std::replace(id.begin(), id.end(), '_', '-');
    return lowered(id);
}

// The language and region of an identifier ("pt-BR", "zh_Hans_CN", "en"): a script (four letters) is skipped.
struct IdParts {
    std::string language;
    std::string region;
};
IdParts parts(const std::string& id) {
    IdParts p;
    auto pieces = Text::split(normalizedId(id), "-");
    if (pieces.empty()) return p;
    p.language = pieces[0];
    for (size_t i = 1; i < pieces.size(); ++i) {
        const std::string& piece = pieces[i];
        // A region is two letters or three digits, as in "es-419". The first such piece ends the
        // search, so "en-US-POSIX" gives US.
        const bool alpha2 = piece.size() == 2 && std::isalpha((unsigned char)piece[0]) && std::isalpha((unsigned char)piece[1]);
        const bool digits3 = piece.size() == 3 && std::all_of(piece.begin(), piece.end(), [](unsigned char c) {
                                 return std::isdigit(c);
                             });
        if (alpha2 || digits3) {
            for (char c : piece) p.region.push_back(char(std::toupper((unsigned char)c)));
            break;
        }
    }
    return p;
}

size_t wordCount(const std::string& s) {
    return Text::split(s, " ").size();
}

// "fr_FR.UTF-8" or "fr_FR" as "fr-FR".
std::string fromPosix(std::string name) {
    // The suffixes go before the test for "C", so "C.UTF-8" also yields nothing.
    // "de_DE.UTF-8@euro" becomes "de-DE".
    if (auto at = name.find('@'); at != std::string::npos) name.erase(at);
    if (auto dot = name.find('.'); dot != std::string::npos) name.erase(dot);
    if (name.empty() || name == "C" || name == "POSIX") return {};
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

// Works on whole characters, so a first letter of several bytes is not cut: "íslenska" gives
// "Íslenska".
std::string firstUppercased(const std::string& s) {
    auto chars = Text::characters(s);
    if (chars.empty()) return s;
    std::string out = Text::uppercased(chars[0]);
    for (size_t i = 1; i < chars.size(); ++i) out += chars[i];
    return out;
}

}  // namespace

DictationLanguageSources DictationLanguageSources::desktop() {
    DictationLanguageSources s;
    s.globalLanguages = [] {
        std::vector<std::string> out;
        // A list such as "fr_FR:de_DE", in order of preference. Entries that name no language are
        // dropped.
        if (const char* list = std::getenv("LANGUAGE"))
            for (const auto& piece : Text::split(list, ":"))
                if (auto id = fromPosix(piece); !id.empty()) out.push_back(id);
        return out;
    };
    // X keyboard layouts carry no language; there is nothing to read.
    s.keyboardLanguages = [] { return std::vector<std::string>{}; };
    s.preferredLanguages = [] {
        const Locale current = Locale::current();
        // fromPosix would turn this into "en-US-POSIX", which would then pass for a wish for
        // English.
        if (current.identifier == "en_US_POSIX") return std::vector<std::string>{};
        return std::vector<std::string>{fromPosix(current.identifier)};
    };
    s.currentRegion = [] { return parts(fromPosix(Locale::current().identifier)).region; };
    s.displayName = [](const std::string& id) { return LocaleText::displayName(id, Locale::current()).value_or(""); };
    return s;
}

// One recogniser and what it has reported so far. Its index in candidates_ identifies it in the
// reports, so the list must keep its order during a recording.
struct MacDictation::Candidate {
    std::string locale;
    std::unique_ptr<SpeechRecognizer> recognizer;
    std::shared_ptr<SpeechAudioRequest> request;
    std::shared_ptr<SpeechRecognitionTask> task;
    DictationTranscript heard;
    float confidence = 0;
    // Set by a final result and by an error alike: either way finish no longer waits for this
    // candidate.
    bool finished = false;
    std::string words() const { return heard.words(); }
};

Installed<MacDictation::Services>& MacDictation::Services::installed() {
    static Installed<Services> slot("MacDictation::Services");
    return slot;
}

MacDictation::Services& MacDictation::Services::shared() {
    return installed().get();
}

MacDictation::MacDictation() : MacDictation(Services::shared()) {}

// The services are taken by value, so an instance keeps the set it was made with.
MacDictation::MacDictation(Services services) : services_(std::move(services)) {
    engine_ = services_.audio->makeEngine();
    // Loaded silently and before the observer is set, so reading the stored choice does not write
    // it back. With nothing stored the choice is "auto".
    language.setSilently(services_.defaults->findString(kLanguageKey).value_or("auto"));
    language.setDidSet([this](const std::string&) { services_.defaults->setString(kLanguageKey, *language); });
}

// Cancels the timer and the tasks and stops the audio, but unlike tearDown it posts no
// notification and changes no published value.
MacDictation::~MacDictation() {
    finishTimer_.cancel();
    for (auto& c : candidates_)
        if (c->task) c->task->cancel();
    if (engine_) {
        engine_->removeTap();
        engine_->stop();
    }
}

// Assigns only on a change, so setting an equal value does not count as a new one.
void MacDictation::setIf(Published<bool>& p, bool v) {
    if (*p != v) p = v;
}
void MacDictation::setIf(Published<std::string>& p, const std::string& v) {
    if (*p != v) p = v;
}

size_t MacDictation::candidateCount() const {
    return candidates_.size();
}

std::vector<std::string> MacDictation::candidateLocales() const {
    std::vector<std::string> out;
    for (auto& c : candidates_) out.push_back(c->locale);
    return out;
}

// ---------------------------------------------------------------------------------------------------------------
// Languages

std::optional<std::string> MacDictation::match(const std::string& wanted, const std::vector<std::string>& supported,
                                               const std::string& currentRegion) {
    // First choice is the same identifier, whatever its letter case or separator.
    const std::string want = normalizedId(wanted);
    for (const auto& s : supported)
        if (normalizedId(s) == want) return s;
    const IdParts w = parts(wanted);
    std::vector<std::string> same;
    for (const auto& s : supported)
        if (parts(s).language == w.language) same.push_back(s);
    if (same.empty()) return std::nullopt;
    // The current region stands in only when the wanted identifier has none: "fr" with current
    // region CA prefers "fr-CA".
    const std::string region = w.region.empty() ? currentRegion : w.region;
    for (const auto& s : same)
        if (parts(s).region == region) return s;
    // No region fits, so the first in text order is taken, which does not depend on the order of
    // the supported list: "fr-LU" with "fr-FR" and "fr-CA" gives "fr-CA".
    return *std::min_element(same.begin(), same.end());
}

std::vector<std::string> MacDictation::automaticLocales() {
    return automaticLocales(Services::shared());
}

// Collects wishes in order of preference: the language that won last, the three sources, then
// English. The order matters later, since the first candidate leads at the start and is the one
// that may need a server.
std::vector<std::string> MacDictation::automaticLocales(Services& services) {
    std::vector<std::string> wanted;
    if (auto last = services.defaults->findString(kLastLocaleKey)) wanted.push_back(*last);
    auto append = [&](const std::function<std::vector<std::string>()>& source) {
        if (!source) return;
        for (auto& id : source()) wanted.push_back(id);
    };
    append(services.languages.globalLanguages);
    append(services.languages.keyboardLanguages);
    append(services.languages.preferredLanguages);
    wanted.push_back("en-US");

    const auto supported = services.speech->supportedLocales();
    const std::string region = services.languages.currentRegion ? services.languages.currentRegion() : "";
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& id : wanted) {
        auto matched = match(id, supported, region);
        if (!matched) continue;
        const IdParts p = parts(*matched);
        // One locale per language, the earliest wish winning. With "fr-FR" stored and
        // "fr_CA:de_DE" in LANGUAGE, all supported, the result is fr-FR, de-DE, en-US.
        const std::string key = p.language.empty() ? *matched : p.language;
        if (!seen.insert(key).second) continue;
        out.push_back(*matched);
        if (out.size() == 3) break;
    }
    return out;
}

std::vector<std::string> MacDictation::unheardLanguages(Services& services) {
    return unheardLanguages(services, services.speech->supportedLocales());
}

// Languages the user's sources name but none of the given locales covers, as lower-case codes in
// source order without repeats. With "gl:es_ES" in LANGUAGE and only "es-ES" heard, the answer
// holds "gl".
std::vector<std::string> MacDictation::unheardLanguages(Services& services, const std::vector<std::string>& heardLocales) {
    std::set<std::string> spoken;
    for (const auto& id : heardLocales) spoken.insert(parts(id).language);
    std::vector<std::string> out;
    for (const auto* source : {&services.languages.globalLanguages, &services.languages.keyboardLanguages,
                               &services.languages.preferredLanguages}) {
        if (!*source) continue;
        for (const auto& id : (*source)()) {
            const std::string language = parts(id).language;
            // "C" and "POSIX" name no language.
            if (language.size() < 2 || language.size() > 3 || language == "posix") continue;
            if (spoken.count(language) || std::find(out.begin(), out.end(), language) != out.end()) continue;
            out.push_back(language);
        }
    }
    return out;
}

std::string MacDictation::name(const std::string& identifier) {
    return name(identifier, Services::shared().languages);
}

std::string MacDictation::name(const std::string& identifier, const DictationLanguageSources& languages) {
    std::string shown = languages.displayName ? languages.displayName(identifier) : "";
    // An unknown name falls back to the identifier, so the result is not blank for a real
    // identifier.
    if (shown.empty()) shown = identifier;
    return firstUppercased(shown);
}

std::vector<std::string> MacDictation::allLanguages() {
    return allLanguages(Services::shared());
}

std::vector<std::string> MacDictation::allLanguages(Services& services) {
    auto ids = services.speech->supportedLocales();
    // Names are looked up once per locale, before sorting, rather than in each comparison.
    std::vector<std::pair<std::string, std::string>> named;
    for (auto& id : ids) named.emplace_back(name(id, services.languages), id);
    const Locale current = Locale::current();
    // Stable, so locales with equal names keep the order the speech service gave them.
    std::stable_sort(named.begin(), named.end(), [&current](const auto& a, const auto& b) {
        return LocaleText::compareCaseInsensitive(a.first, b.first, current) < 0;
    });
    std::vector<std::string> out;
    for (auto& n : named) out.push_back(n.second);
    return out;
}

// ---------------------------------------------------------------------------------------------------------------
// Recording

std::vector<std::shared_ptr<MacDictation::Candidate>> MacDictation::makeCandidates(
    const std::vector<std::string>& locales) {
    std::vector<std::shared_ptr<Candidate>> out;
    auto accept = [&](std::unique_ptr<SpeechRecognizer> recognizer) {
        auto c = std::make_shared<Candidate>();
        c->locale = recognizer->locale();
        c->request = recognizer->makeRequest();
        c->request->shouldReportPartialResults = true;
        // A recogniser able to work on the device is held to that. The others, at most the first
        // of the list or the fallback, may use a server.
        c->request->requiresOnDeviceRecognition = recognizer->supportsOnDeviceRecognition();
        c->recognizer = std::move(recognizer);
        out.push_back(std::move(c));
    };
    for (const auto& locale : locales) {
        auto recognizer = services_.speech->makeRecognizer(locale);
        // A language without a usable recogniser is passed over, and the next one can then become
        // the first. For fr and de needing a server and en running here, the result is fr and en.
        if (!recognizer || !recognizer->isAvailable()) continue;
        // Only the first language may need a server; the others run here or not at all.
        if (!out.empty() && !recognizer->supportsOnDeviceRecognition()) continue;
        accept(std::move(recognizer));
    }
    // Reached only when none of the wanted languages can be used. The result may still be empty,
    // and start then gives up before touching the audio.
    if (out.empty()) {
        auto fallback = services_.speech->makeDefaultRecognizer();
        if (fallback && fallback->isAvailable()) accept(std::move(fallback));
    }
    return out;
}

// Needs candidates_ filled, because the tap is given their requests. On failure no tap is left
// behind, and tapInstalled_ stays false for the caller.
bool MacDictation::startEngine() {
    auto format = engine_->inputFormat();
    if (!format) return false;
    std::vector<std::shared_ptr<SpeechAudioRequest>> requests;
    for (auto& c : candidates_) requests.push_back(c->request);
    // The tap holds its own copies of the request pointers and of bands, so it does not read
    // candidates_, which tearDown clears. Bands set during a recording are not picked up until the
    // next one.
    engine_->installTap(1024, [requests, bands = bands](const AudioPCMBuffer& buffer) {
        for (auto& r : requests) r->append(buffer);
        if (bands) bands->consume(buffer);
    });
    if (!engine_->start()) {
        engine_->removeTap();
        return false;
    }
    return true;
}

Task<void> MacDictation::start(std::string from) {
    if (*isRecording) co_return;
    // Speech is checked first, so the microphone permission is not requested when speech is not
    // authorised.
    if (!services_.speech->authorized() || !services_.audio->requestRecordPermission()) co_return;
    const auto locales = *language == "auto" ? automaticLocales(services_) : std::vector<std::string>{*language};
    auto made = makeCandidates(locales);
    if (made.empty()) co_return;
    candidates_ = std::move(made);
    if (!startEngine()) {
        candidates_.clear();
        co_return;
    }
    tapInstalled_ = true;
    // The space joins earlier text and new words: "Hello" becomes "Hello ", and finish returns the
    // two put together.
    setIf(prefix, from.empty() || from.back() == ' ' ? from : from + " ");
    setIf(transcript, "");
    lead_ = 0;
    // From here on, reports posted for an earlier recording no longer match and are dropped.
    ++generation_;
    setIf(isRecording, true);
    services_.center->post(kDictationDidStart);

    std::weak_ptr<MacDictation> weak = weak_from_this();
    MainLoop* loop = &MainLoop::shared();
    for (size_t i = 0; i < candidates_.size(); ++i) {
        const uint64_t generation = generation_;
        auto& c = *candidates_[i];
        // The callback holds a weak pointer and an index, so a task does not keep the instance
        // alive. It does no more than copy the result and post it, leaving candidates_ to the main
        // loop.
        c.task = c.recognizer->recognitionTask(
            c.request, [weak, loop, i, generation](const std::optional<SpeechRecognitionResult>& result,
                                                   const std::optional<std::string>& error) {
                std::optional<std::string> words;
                std::vector<DictationTranscript::Piece> pieces;
                float confidence = 0;
                if (result) {
                    words = result->formattedString;
                    for (const auto& s : result->segments)
                        pieces.push_back({s.timestamp, s.timestamp + s.duration, s.substring});
                    if (!result->segments.empty()) {
                        // The mean over the segments: 0.9 and 0.5 give 0.7. Without segments it
                        // stays 0, which update takes as no news and keeps the earlier value.
                        float sum = 0;
                        for (const auto& s : result->segments) sum += s.confidence;
                        confidence = sum / float(result->segments.size());
                    }
                }
                const bool final = result && result->isFinal;
                const bool failed = error.has_value();
                loop->post([weak, i, generation, words, pieces, confidence, final, failed] {
                    auto self = weak.lock();
                    // A report of an earlier recording of this instance is as stale as one after tear-down.
                    if (!self || self->generation_ != generation) return;
                    self->update(i, words, pieces, confidence, final, failed);
                });
            });
    }
}

void MacDictation::update(size_t index, const std::optional<std::string>& words,
                          const std::vector<DictationTranscript::Piece>& pieces, float confidence, bool final,
                          bool failed) {
    if (index >= candidates_.size()) return;
    auto& c = *candidates_[index];
    // A report without words, such as a bare error, leaves what was heard so far in place.
    if (words) c.heard.absorb(*words, pieces);
    if (confidence > 0) c.confidence = confidence;
    if (final || failed) c.finished = true;
    const bool allFinished =
        std::all_of(candidates_.begin(), candidates_.end(), [](const auto& x) { return x->finished; });

    // Once finish has begun, reports are only stored. The shown text stays put until finish picks
    // the winner, and the last report wakes it before the timeout.
    if (isFinishing_) {
        if (allFinished) resumeFinishing();
        return;
    }
    const size_t lead = size_t(lead_);
    // A leader that ended without a word hands over to the first candidate still listening.
    // Returning is right here: one is unfinished, so there is nothing to tear down.
    if (index == lead && c.finished && c.words().empty()) {
        for (size_t j = 0; j < candidates_.size(); ++j)
            if (!candidates_[j]->finished) {
                lead_ = int(j);
                setIf(transcript, candidates_[j]->words());
                return;
            }
    }
    if (index == lead) {
        setIf(transcript, c.words());
    } else if (lead < candidates_.size() && c.confidence > candidates_[lead]->confidence + 0.15f &&
               wordCount(c.words()) > 2) {
        lead_ = int(index);
        setIf(transcript, c.words());
    }
    // All recognisers ended by themselves, so the recording ends without finish. This clears
    // candidates_, and c must not be used after it.
    if (allFinished) tearDown();
}

// Compares candidates that have words, and a tie stays with the leader. The pointer belongs to
// candidates_ and is valid until tearDown clears the list.
MacDictation::Candidate* MacDictation::bestCandidate() {
    if (lead_ < 0 || size_t(lead_) >= candidates_.size()) return nullptr;
    Candidate* leader = candidates_[size_t(lead_)].get();
    Candidate* best = nullptr;
    for (auto& c : candidates_)
        if (!c->words().empty() && (!best || c->confidence > best->confidence)) best = c.get();
    if (best && best->confidence > leader->confidence) return best;
    return leader;
}

// Called by the last report, the timer and tearDown, whichever comes first. The signal is taken
// out before it is fulfilled, so later calls find nothing and the wait ends once.
void MacDictation::resumeFinishing() {
    if (!finishing_) return;
    Signal<bool> signal = *finishing_;
    finishing_.reset();
    signal.fulfill(true);
}

Task<std::string> MacDictation::finish() {
    // Without a recording the last text is given again, which covers one that ended by itself.
    if (!*isRecording) co_return *prefix + *transcript;
    auto self = shared_from_this();  // the wait below must not outlive the instance
    // A finish already under way: join it rather than replace its wait, which would leave its caller waiting.
    if (isFinishing_ && finished_) {
        // A copy, because the first call resets finished_ when it ends.
        Signal<std::string> pending = *finished_;
        auto text = co_await pending.wait();
        co_return text.value_or(*prefix + *transcript);
    }
    Signal<std::string> done;
    finished_ = done;
    // Answers the joined callers on whichever path this call leaves by, as its destructor runs at
    // each return. It is declared after self and so destroyed first, while the instance is still
    // held.
    struct Answer {
        MacDictation& d;
        Signal<std::string> done;
        ~Answer() {
            done.fulfill(*d.prefix + *d.transcript);
            d.finished_.reset();
        }
    } answer{*this, done};
    // Set before the audio ends, so the reports that follow are stored by update and do not move
    // the lead.
    isFinishing_ = true;
    engine_->stop();
    if (tapInstalled_) engine_->removeTap();
    tapInstalled_ = false;
    // Tells the recognisers that no more audio comes, which lets them send their final results.
    for (auto& c : candidates_) c->request->endAudio();

    // With all candidates finished no report is left to come, and waiting would last the full
    // timeout.
    const bool waiting = std::any_of(candidates_.begin(), candidates_.end(), [](const auto& c) { return !c->finished; });
    if (waiting) {
        Signal<bool> signal;
        // Must be in place before the timer and the wait, since resumeFinishing does nothing
        // without it.
        finishing_ = signal;
        std::weak_ptr<MacDictation> weak = self;
        // Bounds the wait when a recogniser sends no final result; the words it gave so far still
        // count. The weak pointer keeps the timer from holding the instance.
        finishTimer_ = lf::start([weak, timeout = services_.finishTimeout]() -> Task<void> {
            co_await sleepFor(timeout);
            if (auto s = weak.lock()) s->resumeFinishing();
        });
        co_await signal.wait();
        finishTimer_.cancel();
    }
    // Torn down meanwhile (thrown away): nothing to choose and nothing more to end.
    if (!*isRecording) co_return *prefix + *transcript;
    if (Candidate* winner = bestCandidate()) {
        setIf(transcript, winner->words());
        // With a single candidate there was no choice to remember. Otherwise the winner becomes
        // the first wish of automaticLocales next time.
        if (candidates_.size() > 1) services_.defaults->setString(kLastLocaleKey, winner->locale);
    }
    tearDown();
    co_return *prefix + *transcript;
}

// Ends a recording from any state, also after finish has already stopped the engine. The flag
// keeps the tap from being removed twice.
void MacDictation::tearDown() {
    engine_->stop();
    if (tapInstalled_) engine_->removeTap();
    tapInstalled_ = false;
    for (auto& c : candidates_) {
        c->request->endAudio();
        if (c->task) c->task->cancel();
    }
    candidates_.clear();
    lead_ = 0;
    // Reports already posted but not yet run become stale, so their indexes are not applied to a
    // later list.
    ++generation_;
    // Posted while isRecording is still true; the value changes just after.
    services_.center->post(kDictationDidEnd);
    setIf(isRecording, false);
    isFinishing_ = false;
    // Comes last, after isRecording is false: a finish still waiting sees that and returns without
    // choosing or tearing down again.
    resumeFinishing();
}

}  // namespace lf
