/*
 * Turns a parsed voice intent into actions on the player, the pills and the information services,
 * and into the message that reports the outcome. run handles a fresh command; when something is
 * missing, ask stores a question in pendingQuestion, and the user's next words go to handleAnswer,
 * which clears it and resumes through run, webSearch or answerMail. A mail is built over several
 * such turns: continueMail asks for the first missing part, answerMail fills it in and calls
 * continueMail again. After a pill is switched on, the active set is read again, so the message
 * follows the state and not the request.
 */
#include "App/Voice/VoiceActionRunner.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "Platform/Foundation/Json.h"

#include "App/Voice/EntityResolver.h"
#include "App/Voice/IntentParser.h"
#include "App/Voice/VoiceQuery.h"
#include "App/Voice/VoiceText.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/Localization.h"

namespace lf {

namespace {

using Case = PendingVoiceQuestion::Kind::Case;
using MailField = PendingVoiceQuestion::MailField;

VoiceActionResult success(std::string message) { return {voice_outcome::Success{}, std::move(message)}; }
VoiceActionResult failure(std::string message) { return {voice_outcome::Failure{}, std::move(message)}; }

// Stands in until configure supplies a player. It reports that nothing runs, so play, pause, track
// and volume commands end in noPlayer without a null check anywhere.
class NullMusic final : public MusicControlling {
  public:
    bool isMusicRunning() override { return false; }
    bool isSpotifyRunning() override { return false; }
    void play() override {}
    void pause() override {}
    void nextTrack() override {}
    void previousTrack() override {}
    void volumeUp() override {}
    void volumeDown() override {}
    void setVolume(int) override {}
    Task<bool> playSearch(std::string) override { co_return false; }
    Task<bool> playPlaylist(std::string) override { co_return false; }
    Task<void> launchAndPlay() override { co_return; }
    Task<void> launchSpotify() override { co_return; }
    void openSearch(std::string) override {}
};

// Its toggles change nothing and its active set stays empty, so an add is reported as not added
// and a removal as not active.
class NullPills final : public PillControlling {
  public:
    std::set<std::string> activeIds() override { return {}; }
    int activeCount() override { return 0; }
    void toggleIntegration(const std::string&) override {}
    void setMainPill(const std::string&) override {}
};

// Each empty result leads the runner to its fallback: an empty answer becomes a failure message,
// and a missing draft becomes a simple mail. An address spoken in full is still understood, since
// that needs no contacts.
class NullInfo final : public VoiceInfoProviding {
  public:
    Task<std::string> answer(VoiceTopic, VoiceLocale) override { co_return std::string(); }
    VoiceActionResult openApp(const std::string&, VoiceLocale) override { return failure(""); }
    Task<std::optional<std::string>> resolveEmail(std::string name) override { co_return VoiceQuery::spokenEmail(name); }
    std::optional<std::string> findFile(const std::string&, std::optional<MailRequest::Folder>) override {
        return std::nullopt;
    }
    Task<std::optional<std::string>> draftBody(std::string, std::string) override { co_return std::nullopt; }
    void showMailCard(const std::string&, const std::string&, const std::string&,
                      const std::optional<std::string>&) override {}
    bool webSearchEnabled() override { return false; }
    bool hasWebKey() override { return false; }
    Task<std::optional<std::string>> webAnswer(std::string, std::vector<VoiceWebTurn>, bool) override {
        co_return std::nullopt;
    }
};

// Entries must be written the way IntentParser::normalise leaves text, or they can never match: no
// capitals, no accents, and a space for an apostrophe or hyphen. So "d'accord" stands here as "d
// accord" and "bien sûr" as "bien sur".
const std::vector<std::string> kYesWords = {"oui",       "ouais", "ouai",   "yes",      "yeah",         "yep",
                                            "sure",      "ok",    "okay",   "d accord", "vas y",        "volontiers",
                                            "carrement", "please", "absolument", "bien sur", "go", "of course",
                                            "why not",   "pourquoi pas", "allez"};
// These outrank the yes words, because isYes asks isNo first: "ok, garde" counts as a no.
const std::vector<std::string> kNoWords = {"non",  "no",    "nope", "nah",  "pas besoin",         "garde", "keep",
                                           "laisse", "c est bon comme ca", "stay", "reste", "don t", "dont"};
// Compared with one word of the transcript at a time, so an entry made of two words would never
// match. The same holds for the remove words.
const std::set<std::string> kAddWords = {"ajoute",   "ajoutes", "ajouter", "rajoute", "rajoutes",
                                         "rajouter", "active",  "actives", "activer", "add"};
const std::set<std::string> kRemoveWords = {"enleve",    "enleves",   "enlever", "retire", "retires", "retirer",
                                            "supprime",  "supprimes", "supprimer", "vire", "virer",   "remove"};
// The trailing blank makes sure a whole word was matched, and it is cut away with the prefix.
const std::vector<std::string> kPlaylistPrefixes = {"la playlist ", "ma playlist ", "playlist ", "the playlist "};
// The whole normalised answer must equal one of these. "Stop" cancels the mail, while a body such
// as "stop by at noon" is kept as text.
const std::set<std::string> kMailCancels = {"annule",       "annuler",     "annule le mail", "annule tout",
                                            "laisse tomber", "oublie",     "stop",           "cancel",
                                            "cancel it",    "never mind",  "forget it"};

// Finds whole words or phrases only, because both sides carry blanks: " no " is not found in " i
// know ". The caller must pad the text with a blank at each end, or its first and last words would
// be missed.
bool padMatch(const std::string& padded, const std::vector<std::string>& words) {
    for (const auto& w : words)
        if (padded.find(" " + w + " ") != std::string::npos) return true;
    return false;
}

// One string table per language file, read once.
const nlohmann::json* voiceTable(const std::string& name) {
    static std::mutex mutex;
    static std::map<std::string, std::optional<nlohmann::json>> tables;
    // Held while the file is read too, so two threads asking for the same new table cannot both
    // load it.
    std::lock_guard lock(mutex);
    auto it = tables.find(name);
    if (it == tables.end()) {
        std::optional<nlohmann::json> table;
        if (auto text = readFile(Bundle::resource("Localization/Voice/" + name + ".json"))) {
            // With exceptions switched off, broken JSON yields a discarded value. That is not an
            // object, so the table stays empty.
            auto parsed = nlohmann::json::parse(*text, nullptr, false);
            if (parsed.is_object()) table = std::move(parsed);
        }
        // A missing or unreadable file is remembered as well, as an empty entry, and the disk is
        // not tried again for that name.
        it = tables.emplace(name, std::move(table)).first;
    }
    // The pointer stays valid after the lock is released: map nodes do not move when others are
    // inserted, and entries are neither changed nor erased once stored.
    return it->second ? &*it->second : nullptr;
}

std::string lastPathComponent(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    // Trailing slashes are already gone, so "/docs/cv.pdf/" gives "cv.pdf". A path without a slash
    // is returned whole.
    auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace

std::string voicePillName(const std::string& id, const std::vector<PillDefinition>& pills) {
    for (const auto& p : pills)
        if (p.id == id) return p.name;
    // An id that is not in the list is shown as it is, so a message always has something to name.
    return id;
}

VoiceActionRunner::VoiceActionRunner()
    : music_(std::make_shared<NullMusic>()), pills_(std::make_shared<NullPills>()), info_(std::make_shared<NullInfo>()) {}
VoiceActionRunner::~VoiceActionRunner() = default;

Installed<VoiceActionRunner>& VoiceActionRunner::installed() {
    static Installed<VoiceActionRunner> slot("VoiceActionRunner");
    return slot;
}

// A null part leaves the present one in place, so the three members are never null. The language
// callback is different: it is replaced on each call, and an empty function removes the earlier
// one.
void VoiceActionRunner::configure(std::shared_ptr<MusicControlling> music, std::shared_ptr<PillControlling> pills,
                                  std::shared_ptr<VoiceInfoProviding> info,
                                  std::function<void(const std::string&)> languageSwitch) {
    if (music) music_ = std::move(music);
    if (pills) pills_ = std::move(pills);
    if (info) info_ = std::move(info);
    onLanguageSwitch = std::move(languageSwitch);
}

// Looks a text up in the command's language first, then in the app's, and falls back to the key
// itself, so the result is usable even with no table at all. Callers that need a placeholder must
// therefore check that the text has one.
std::string VoiceActionRunner::localizedString(std::string_view key, const VoiceLocale& locale) {
    auto lookup = [&](const std::string& name) -> std::optional<std::string> {
        const nlohmann::json* table = voiceTable(name);
        if (!table) return std::nullopt;
        auto it = table->find(std::string(key));
        if (it == table->end() || !it->is_string()) return std::nullopt;
        std::string text = it->get<std::string>();
        // A text equal to its own key counts as not translated, so the search goes on to the next
        // table.
        if (text == key) return std::nullopt;
        return text;
    };
    if (locale) {
        std::string dashed = *locale;
        std::replace(dashed.begin(), dashed.end(), '_', '-');
        std::string underscored = *locale;
        std::replace(underscored.begin(), underscored.end(), '-', '_');
        std::string language = locale->substr(0, locale->find_first_of("-_"));
        // From the most exact name to the broadest: "fr-FR" tries "fr_FR", then "fr-FR", then
        // "fr". A locale without a separator gives the same name three times, which costs only a
        // repeated lookup.
        for (const std::string& candidate : {underscored, dashed, language}) {
            if (candidate.empty()) continue;
            if (auto text = lookup(candidate)) return *text;
        }
    }
    if (auto text = lookup(appLanguage())) return *text;
    return std::string(key);
}

// Compares only the part before the separator, so "fr", "fr-FR" and "fr_CA" all count. With no
// command locale set the answer is false, and the fixed sentences come out in English.
bool VoiceActionRunner::answersFrench() const {
    return commandLocale && commandLocale->substr(0, commandLocale->find_first_of("-_")) == "fr";
}

std::string VoiceActionRunner::filled(std::string_view k, const std::string& arg) const {
    std::string text = key(k);
    // Without a placeholder the argument would be lost, so it is returned alone. This also covers
    // a key with no translation: the user then sees the pill's name and not a raw key.
    if (text.find("%@") == std::string::npos) return arg;
    return formatString(text, {FormatArg(arg)});
}

// The one text is both stored and returned, so that handleAnswer can repeat the question word for
// word. A new question replaces one that is still open.
VoiceActionResult VoiceActionRunner::ask(PendingVoiceQuestion::Kind kind, std::string text, bool askedAgain) {
    pendingQuestion = PendingVoiceQuestion{kind, text, askedAgain};
    return {voice_outcome::Question{text}, text};
}

bool VoiceActionRunner::playerRuns() { return music_->isMusicRunning() || music_->isSpotifyRunning(); }

VoiceActionResult VoiceActionRunner::noPlayer() const { return failure(key("voice.no-music-app")); }

// The arguments are taken by value because this is a coroutine: its frame keeps them alive across
// each co_await, where a reference to the caller's object could dangle.
Task<VoiceActionResult> VoiceActionRunner::run(VoiceIntent intent, std::vector<PillDefinition> pills,
                                               std::string rawTranscript) {
    using K = VoiceIntent::Kind;
    auto name = [&](const std::string& id) { return voicePillName(id, pills); };
    auto joined = [&](const std::vector<std::string>& ids) {
        std::string out;
        for (const auto& id : ids) out += (out.empty() ? "" : ", ") + name(id);
        return out;
    };
    switch (intent.kind) {
        // A player that could not be started is said so, never reported as playing.
        case K::musicPlay:
            if (intent.target == MusicTarget::appleMusic) {
                if (music_->isMusicRunning()) {
                    music_->play();
                    co_return success(key("voice.music-playing"));
                }
                // Launching reports nothing back, so the player is asked again afterwards, and
                // that answer picks the message.
                co_await music_->launchAndPlay();
                co_return music_->isMusicRunning() ? success(key("voice.music-launch")) : noPlayer();
            }
            if (intent.target == MusicTarget::spotify) {
                if (music_->isSpotifyRunning()) {
                    music_->play();
                    co_return success(key("voice.music-playing"));
                }
                co_await music_->launchSpotify();
                co_return music_->isSpotifyRunning() ? success(key("voice.music-launch")) : noPlayer();
            }
            if (playerRuns()) {
                music_->play();
                co_return success(key("voice.music-playing"));
            }
            // No player was named and none runs, so Apple Music is started. Either player running
            // afterwards counts as success.
            co_await music_->launchAndPlay();
            co_return playerRuns() ? success(key("voice.music-launch")) : noPlayer();
        case K::musicPlaySearch: {
            if (!playerRuns()) co_await music_->launchAndPlay();
            const bool found = co_await music_->playSearch(intent.text);
            if (found) co_return success(key("voice.music-playing"));
            // A search that could not be played is opened as a page instead, and the message says
            // so rather than claiming that music plays.
            music_->openSearch(intent.text);
            co_return success(filled("voice.music-search-opened", intent.text));
        }
        case K::musicPlayPlaylist: {
            // The answer to this question comes back here through handleAnswer, this time with a
            // name.
            if (voicetext::trimBlanksTabs(intent.text).empty())
                co_return ask({Case::whichPlaylist}, key("voice.ask-which-playlist"));
            if (!playerRuns()) co_await music_->launchAndPlay();
            const bool found = co_await music_->playPlaylist(intent.text);
            if (found) co_return success(key("voice.music-playing"));
            co_return failure(filled("voice.music-artist-err", intent.text));
        }
        case K::musicSetVolume: {
            if (!playerRuns()) co_return noPlayer();
            // Set only after the check for a running player, so a volume command that is turned
            // down leaves the flag as it was.
            volumeCommandExecuted = true;
            music_->setVolume(intent.volume);
            std::string text = key("voice.music-vol-set");
            // A text without a format mark cannot show the level, so the number is reported alone,
            // such as "40%".
            if (text.find('%') == std::string::npos) co_return success(std::to_string(intent.volume) + "%");
            co_return success(formatString(text, {FormatArg(static_cast<long long>(intent.volume))}));
        }
        case K::pillAdd: {
            // Must come before the toggle, which would switch an active pill off. It also comes
            // before the limit, so asking for a pill that is already on does not raise a needless
            // question.
            if (pills_->activeIds().contains(intent.text)) co_return success(key("voice.pill-already-active"));
            // Four active pills are the limit: with three on, a fourth is added at once; with four
            // on, the user is asked which one to give up. The wanted id travels in the question as
            // toAdd.
            if (pills_->activeCount() > 3)
                co_return ask({Case::removeWhich, intent.text}, key("voice.ask-which-remove"));
            pills_->toggleIntegration(intent.text);
            // The central state may refuse (the main pill, an unknown id): say what happened, not what was asked.
            if (!pills_->activeIds().contains(intent.text))
                co_return failure(filled("voice.pill-not-added", name(intent.text)));
            co_return success(filled("voice.pill-added", name(intent.text)));
        }
        case K::pillAddMultiple: {
            std::vector<std::string> added;
            for (const auto& id : intent.ids) {
                // This also handles an id listed twice: the second time it is already active, and
                // a toggle would switch it off again.
                if (pills_->activeIds().contains(id)) continue;
                // A list does not raise the question about which pill to remove; what finds no
                // room is left out. With three active and two requested, only the first can go on.
                if (pills_->activeCount() > 3) continue;
                pills_->toggleIntegration(id);
                if (pills_->activeIds().contains(id)) added.push_back(id);
            }
            if (added.empty()) co_return failure(key("voice.unknown"));
            co_return success(filled("voice.pill-added", joined(added)));
        }
        case K::pillRemove: {
            // The toggle works both ways, so removing a pill that is off would switch it on. This
            // check prevents that.
            if (!pills_->activeIds().contains(intent.text)) co_return failure(key("voice.pill-not-active"));
            pills_->toggleIntegration(intent.text);
            if (pills_->activeIds().contains(intent.text))
                co_return failure(filled("voice.pill-not-removed", name(intent.text)));
            co_return success(filled("voice.pill-removed", name(intent.text)));
        }
        case K::pillRemoveMultiple: {
            std::vector<std::string> removed;
            for (const auto& id : intent.ids) {
                if (!pills_->activeIds().contains(id)) continue;
                pills_->toggleIntegration(id);
                if (!pills_->activeIds().contains(id)) removed.push_back(id);
            }
            if (removed.empty()) co_return failure(key("voice.unknown"));
            co_return success(filled("voice.pill-removed", joined(removed)));
        }
        case K::pillSetMain: {
            pills_->setMainPill(intent.text);
            auto main = pills_->mainPillId();
            // Only a different main pill counts as a refusal. A pill control that reports no main
            // pill at all is taken at its word.
            if (main && *main != intent.text) co_return failure(filled("voice.pill-main-refused", name(intent.text)));
            co_return success(filled("voice.pill-main", name(intent.text)));
        }
        case K::pillReplace: {
            const std::string& oldId = intent.text;
            const std::string& newId = intent.other;
            // The old pill goes first, so that its place is free for the new one when four are
            // active.
            if (pills_->activeIds().contains(oldId)) pills_->toggleIntegration(oldId);
            bool refused = false;
            if (!pills_->activeIds().contains(newId)) {
                pills_->toggleIntegration(newId);
                refused = !pills_->activeIds().contains(newId);
            }
            if (refused) {
                std::string text = filled("voice.pill-not-added", name(newId));
                co_return failure(text);
            }
            std::string text = key("voice.pill-replaced");
            if (text.find("%@") == std::string::npos)
                co_return success(name(oldId) + " \u2192 " + name(newId));
            co_return success(formatString(text, {FormatArg(name(oldId)), FormatArg(name(newId))}));
        }
        case K::pillOnly: {
            // A copy taken beforehand, because the toggles in the loop change the active set.
            // Unwanted pills go off before the wanted ones go on, which makes room under the
            // limit.
            const std::set<std::string> active = pills_->activeIds();
            for (const auto& id : active)
                if (std::find(intent.ids.begin(), intent.ids.end(), id) == intent.ids.end())
                    pills_->toggleIntegration(id);
            std::vector<std::string> on;
            for (const auto& id : intent.ids) {
                if (!pills_->activeIds().contains(id)) pills_->toggleIntegration(id);
                if (pills_->activeIds().contains(id)) on.push_back(id);
            }
            // Only the pills that are on now are named: the central state keeps the main pill out of the list
            // and refuses past its limit.
            if (on.size() != intent.ids.size() && !intent.ids.empty() && on.empty())
                co_return failure(key("voice.unknown"));
            // Reached with an empty list as well: that asks for everything to go off, and there is
            // no pill to name.
            co_return success(filled("voice.pill-only", joined(on)));
        }
        case K::query: {
            std::string answer = co_await info_->answer(intent.topic, commandLocale);
            if (answer.empty()) co_return failure(key("voice.unknown"));
            co_return success(std::move(answer));
        }
        case K::mail:
            co_return co_await startMail(intent.mail);
        case K::openApp:
            co_return info_->openApp(intent.text, commandLocale);
        case K::webSearch:
            co_return co_await webSearch(intent.text);
        case K::musicPause:
            if (!playerRuns()) co_return noPlayer();
            music_->pause();
            co_return success(key("voice.music-paused"));
        case K::musicNext:
            if (!playerRuns()) co_return noPlayer();
            music_->nextTrack();
            co_return success(key("voice.music-next"));
        case K::musicPrevious:
            if (!playerRuns()) co_return noPlayer();
            music_->previousTrack();
            co_return success(key("voice.music-prev"));
        case K::musicVolumeUp:
            if (!playerRuns()) co_return noPlayer();
            volumeCommandExecuted = true;
            music_->volumeUp();
            co_return success(key("voice.music-vol-up"));
        case K::musicVolumeDown:
            if (!playerRuns()) co_return noPlayer();
            volumeCommandExecuted = true;
            music_->volumeDown();
            co_return success(key("voice.music-vol-down"));
        case K::unknown:
            break;
    }
    // Unknown commands arrive here. The transcript is quoted when there is one, so the user sees
    // what was heard; handleAnswer passes none.
    if (rawTranscript.empty()) co_return failure(key("voice.unknown"));
    co_return failure(filled("voice.unknown-transcript", rawTranscript));
}

// ---- Follow-up questions

bool VoiceActionRunner::isNo(std::string_view text) {
    // The added blanks let padMatch see the first and last words as whole words.
    return padMatch(" " + IntentParser::normalise(text) + " ", kNoWords);
}

bool VoiceActionRunner::isYes(std::string_view text) {
    // A refusal wins over an agreement in the same sentence, so a mixed answer never counts as a
    // yes.
    if (isNo(text)) return false;
    return padMatch(" " + IntentParser::normalise(text) + " ", kYesWords);
}

bool VoiceActionRunner::cancelsMail(std::string_view text) {
    return kMailCancels.contains(IntentParser::normalise(text));
}

// For a command that has a pill verb but no usable pill, such as "ajoute" alone: it asks which
// pill is meant. Remove verbs are tested first, so a sentence with both kinds asks what to remove.
// With neither kind nothing is asked, and pendingQuestion keeps its value.
std::optional<VoiceActionResult> VoiceActionRunner::askIfIncomplete(std::string_view transcript) {
    const voicetext::Words words = voicetext::splitSpaces(IntentParser::normalise(transcript));
    auto shares = [&](const std::set<std::string>& set) {
        return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return set.contains(w); });
    };
    if (shares(kRemoveWords)) return ask({Case::whichPill, {}, false}, key("voice.ask-which-pill-remove"));
    if (shares(kAddWords)) return ask({Case::whichPill, {}, true}, key("voice.ask-which-pill-add"));
    return std::nullopt;
}

// Only makes the offer, worded in the language in use now. Nothing changes until handleAnswer
// receives a yes; the wanted code waits in the question until then.
std::string VoiceActionRunner::offerLanguageSwitch(const std::string& code) {
    const bool currentFrench = answersFrench();
    std::string text;
    if (code == "fr")
        text = currentFrench ? "Tu veux que je te réponde en français ?"
                             : "By the way, you're speaking French. Want me to answer in French?";
    else
        text = currentFrench ? "Au fait, tu me parles en anglais. Tu veux que je te réponde en anglais ?"
                             : "Want me to answer in English?";
    PendingVoiceQuestion::Kind kind{Case::switchLanguage};
    kind.language = code;
    pendingQuestion = PendingVoiceQuestion{kind, text, false};
    return text;
}

// Finds the pill meant by a free answer in three steps: as a full command, as a pill name, then as
// a name somewhere inside the sentence. Nothing is returned when all three fail, and the caller
// then repeats its question.
std::optional<std::string> VoiceActionRunner::answerEntity(std::string_view answer, const std::set<std::string>& active,
                                                           const std::vector<PillDefinition>& pills) {
    const VoiceIntent parsed = IntentParser::parse(answer, pills);
    // Only the id is taken and the verb is ignored, because the question has already settled
    // whether the pill is added or removed.
    if (parsed.kind == VoiceIntent::Kind::pillAdd || parsed.kind == VoiceIntent::Kind::pillRemove) return parsed.text;
    if (parsed.kind == VoiceIntent::Kind::pillRemoveMultiple && !parsed.ids.empty()) return parsed.ids.front();
    const std::string norm = IntentParser::normalise(answer);
    if (auto id = EntityResolver::resolve(norm, pills, std::nullopt)) return id;
    const voicetext::Words words = voicetext::splitSpaces(norm);
    std::vector<std::string> candidates;
    // Longer phrases come first, so a name of several words is tried before its parts. Four words
    // give two phrases of three, then three pairs, then four single words. An empty answer starts
    // the width at 0 and the loop does not run.
    for (std::size_t w = std::min<std::size_t>(words.size(), 3); w >= 1; --w) {
        for (std::size_t start = 0; start + w <= words.size(); ++start) {
            const std::string phrase = voicetext::join(words, " ", start, start + w);
            // Phrases under three bytes, such as "le" or "my", are too short to point to a pill.
            if (phrase.size() < 3) continue;
            if (auto id = EntityResolver::resolve(phrase, pills, std::nullopt))
                if (std::find(candidates.begin(), candidates.end(), *id) == candidates.end()) candidates.push_back(*id);
        }
        // The first width that finds anything ends the search, so shorter and vaguer phrases
        // cannot add candidates.
        if (!candidates.empty()) break;
    }
    // An active pill is preferred to one named earlier in the sentence, which fits a question
    // about what to remove. Without an active one, the first candidate is taken.
    for (const auto& id : candidates)
        if (active.contains(id)) return id;
    if (!candidates.empty()) return candidates.front();
    return std::nullopt;
}

Task<VoiceActionResult> VoiceActionRunner::handleAnswer(std::string answer, std::vector<PillDefinition> pills) {
    if (!pendingQuestion) co_return failure(key("voice.unknown"));
    // Copied and cleared before anything acts on it: the steps below may ask a new question, and
    // clearing afterwards would wipe that one out.
    const PendingVoiceQuestion question = *pendingQuestion;
    pendingQuestion.reset();
    // Mail answers leave before the test for a blank answer, since silence means something else
    // there: for the attachment it means to go on without one.
    if (question.kind.which == Case::mailStep)
        co_return co_await answerMail(question.kind.field, std::move(answer), question);
    if (voicetext::trimBlanksTabs(answer).empty()) co_return success(key("voice.question-cancelled"));
    bool understood = true;
    switch (question.kind.which) {
        case Case::webQuery:
            co_return co_await webSearch(answer);
        case Case::whichPlaylist: {
            const VoiceIntent parsed = IntentParser::parse(answer, pills);
            // A full command such as "mets la playlist Rock" already yields the name; anything
            // else is taken as the name itself.
            std::string name = parsed.kind == VoiceIntent::Kind::musicPlayPlaylist && !parsed.text.empty()
                                   ? parsed.text
                                   : voicetext::trimWhite(answer);
            for (const auto& prefix : kPlaylistPrefixes)
                if (voicetext::lowercased(name).starts_with(prefix)) {
                    // Drop as many code points as the prefix has (all ASCII).
                    auto cps = voicetext::codePoints(name);
                    // The prefix was compared in lower case but is cut from the original, so the
                    // name keeps its capitals: "Ma playlist Rock" loses 12 characters and leaves
                    // "Rock". The min keeps the start within the string, since substr throws
                    // beyond its end.
                    name = voicetext::utf8(cps.substr(std::min(cps.size(), prefix.size())));
                }
            VoiceIntent next = VoiceIntent::musicPlayPlaylist(name);
            co_return co_await run(std::move(next), pills, "");
        }
        case Case::switchLanguage: {
            const std::string code = question.kind.language;
            if (isYes(answer)) {
                if (onLanguageSwitch) onLanguageSwitch(code);
                // answersFrench reads this value, so the fixed sentences change language from the
                // next command on.
                commandLocale = code == "fr" ? "fr-FR" : "en-US";
                co_return success(code == "fr" ? "D'accord, je te réponds en français maintenant."
                                               : "Sure, I'll answer in English from now on.");
            }
            if (isNo(answer))
                co_return success(answersFrench() ? "OK, je continue en français."
                                                  : "Okay, I'll keep answering in English.");
            // Neither a yes nor a no: the offer is repeated once below.
            understood = false;
            break;
        }
        case Case::removeWhich:
        case Case::whichPill: {
            auto id = answerEntity(answer, pills_->activeIds(), pills);
            if (!id) {
                understood = false;
                break;
            }
            if (question.kind.which == Case::whichPill)
            {
                // Going back through run applies its checks again. If four pills are on, an add
                // leads to a second question, about which one to remove.
                VoiceIntent next = question.kind.add ? VoiceIntent::pillAdd(*id) : VoiceIntent::pillRemove(*id);
                co_return co_await run(std::move(next), pills, "");
            }
            const std::string& toAdd = question.kind.toAdd;
            if (pills_->activeIds().contains(*id)) pills_->toggleIntegration(*id);
            // Counted after the removal: four active pills minus one leaves three, so the new one
            // fits. If the user named a pill that was not active, four are still on, the toggle is
            // skipped and the failure below is reported.
            if (!pills_->activeIds().contains(toAdd) && pills_->activeCount() <= 3) pills_->toggleIntegration(toAdd);
            if (!pills_->activeIds().contains(toAdd))
                co_return failure(filled("voice.pill-not-added", voicePillName(toAdd, pills)));
            std::string text = key("voice.pill-replaced");
            if (text.find("%@") == std::string::npos)
                co_return success(voicePillName(*id, pills) + " \u2192 " + voicePillName(toAdd, pills));
            co_return success(
                formatString(text, {FormatArg(voicePillName(*id, pills)), FormatArg(voicePillName(toAdd, pills))}));
        }
        case Case::mailStep:
            break;
    }
    // The same question is put once more, now marked as repeated; a second unclear answer ends the
    // exchange.
    if (!understood && !question.askedAgain) co_return ask(question.kind, question.text, true);
    co_return failure(key("voice.unknown"));
}

// ---- Web search

Task<VoiceActionResult> VoiceActionRunner::webSearch(std::string query) {
    const bool fr = answersFrench();
    // A search needs both the switch and the key. When one is missing, the messages at the end
    // tell the user what to set up.
    if (info_->webSearchEnabled() && info_->hasWebKey()) {
        const std::string trimmed = voicetext::trimWhite(query);
        if (trimmed.empty())
            co_return ask({Case::webQuery}, fr ? "Qu'est-ce que je cherche ?" : "What should I look up?");
        // Holds only the earlier turns. The current question is passed separately and joins the
        // history once it has an answer, so failed searches leave no trace there.
        std::vector<VoiceWebTurn> history = webHistory;
        std::optional<std::string> answer = co_await info_->webAnswer(trimmed, std::move(history), fr);
        if (answer && !answer->empty()) {
            webHistory.push_back({trimmed, *answer});
            if (webHistory.size() > kWebHistoryLimit)
                webHistory.erase(webHistory.begin(), webHistory.end() - kWebHistoryLimit);
            co_return success(*answer);
        }
        co_return failure(fr ? "Je n'arrive pas à chercher sur internet là, réessaie dans un instant."
                             : "I can't reach the web right now, try again in a moment.");
    }
    // The key is checked first, so a user who lacks both is told about both steps in one message.
    if (!info_->hasWebKey())
        co_return failure(fr ? "Pour chercher sur internet, ajoute ta clé API Anthropic dans Réglages, puis active la "
                               "recherche web dans Voix."
                             : "To search the web, add your Anthropic API key in Settings, then turn on web search in "
                               "Voice.");
    co_return failure(fr ? "La recherche web est coupée. Active-la dans Réglages, Voix."
                         : "Web search is off. Turn it on in Settings, Voice.");
}

// ---- Mail dialogue

Task<VoiceActionResult> VoiceActionRunner::startMail(MailRequest request) {
    // Begins a new mail and drops an unfinished one. The address, the file and the attachment flag
    // belong to the earlier mail and must be cleared too, or they would end up in this one.
    mail_ = std::move(request);
    mailAddress_.reset();
    mailFile_.reset();
    mailAttachmentAsked_ = false;
    co_return co_await continueMail();
}

// A drop answers the attachment question, so that question is closed and will not be asked later.
// The dropped file also wins over a file named in the request, because continueMail searches for
// one only while mailFile_ is empty.
Task<VoiceActionResult> VoiceActionRunner::attachDroppedFile(std::string path) {
    pendingQuestion.reset();
    mailFile_ = std::move(path);
    mailAttachmentAsked_ = true;
    co_return co_await continueMail();
}

// Runs from the top each time, passes over what is already known and stops at the first gap:
// recipient, named file, subject, body, attachment. When nothing is missing it shows the card.
// Details given in the first command are therefore not asked for again.
Task<VoiceActionResult> VoiceActionRunner::continueMail() {
    const bool fr = answersFrench();
    auto askMail = [&](MailField field, std::string text) {
        PendingVoiceQuestion::Kind kind{Case::mailStep};
        kind.field = field;
        return ask(kind, std::move(text));
    };
    if (!mail_) co_return failure(key("voice.unknown"));
    if (!mailAddress_) {
        const std::string recipient = voicetext::trimChars(mail_->recipient, U" ");
        if (recipient.empty())
            co_return askMail(MailField::recipient, fr ? "À qui j'envoie le mail ? Dis son nom ou son adresse."
                                                       : "Who should I send it to? Say a name or an email address.");
        std::optional<std::string> address = co_await info_->resolveEmail(recipient);
        if (!mail_) co_return failure(key("voice.unknown"));  // cancelled while the contacts were searched
        if (address) {
            mailAddress_ = *address;
        } else {
            // Emptied so that the next pass asks for a recipient instead of searching for the same
            // unknown name; answerMail fills it in again.
            mail_->recipient.clear();
            co_return askMail(MailField::recipient,
                              fr ? "Je ne trouve pas " + recipient + " dans tes contacts. Dis-moi son adresse mail."
                                 : "I can't find " + recipient + " in your contacts. What's the email address?");
        }
    }
    if (mail_->file && !mailFile_) {
        // Naming a file settles the attachment, found or not, so the general question further down
        // is skipped.
        mailAttachmentAsked_ = true;
        const std::string name = *mail_->file;
        // Cleared so that a later pass does not repeat the search. The name was copied first, as
        // the message below still needs it.
        mail_->file.reset();
        if (auto found = info_->findFile(name, mail_->folder))
            mailFile_ = *found;
        else
            co_return askMail(MailField::attachment,
                              fr ? "Je ne trouve pas « " + name + " ». Glisse-le sur le notch, ou dis non."
                                 : "I can't find \u201C" + name + "\u201D. Drop it on the notch, or say no.");
    }
    if (!mail_->subject) co_return askMail(MailField::subject, fr ? "Quel est l'objet ?" : "What's the subject?");
    if (!mail_->body) {
        if (mail_->instruction) {
            MailRequest copy = *mail_;
            std::optional<std::string> body = co_await info_->draftBody(copy.recipient, *copy.instruction);
            // Without a draft the instruction itself becomes a plain mail, so there is a body in
            // either case and the dialogue moves on.
            if (!body) body = VoiceQuery::simpleMail(*copy.instruction);
            copy.body = *body;
            mail_ = copy;
        } else {
            co_return askMail(MailField::body, fr ? "Qu'est-ce que je lui dis ? Je l'écris pour toi."
                                                  : "What should the email say? I'll write it for you.");
        }
    }
    if (!mailAttachmentAsked_) {
        // Set before the answer is known: a no, or silence, then leads straight to the card on the
        // next pass.
        mailAttachmentAsked_ = true;
        co_return askMail(MailField::attachment, fr ? "Une pièce jointe ? Glisse-la sur le notch, ou dis non."
                                                    : "Any attachment? Drop it on the notch, or say no.");
    }
    info_->showMailCard(mailAddress_.value_or(mail_->recipient), mail_->subject.value_or(""),
                        mail_->body.value_or(""), mailFile_);
    // Ends the dialogue, since the card now holds the content. mailFile_ stays for the message
    // below and is cleared when the next mail starts.
    mail_.reset();
    std::string with;
    if (mailFile_) with = (fr ? " avec " : " with ") + lastPathComponent(*mailFile_);
    co_return success(fr ? "Voilà ton mail" + with + ". Relis-le et clique sur Envoyer."
                         : "Here's your email" + with + ". Check it and click Send.");
}

// Stores one answer in the request and hands over to continueMail, which finds the next gap. The
// field comes from the question that was open, so it decides how the words are read.
Task<VoiceActionResult> VoiceActionRunner::answerMail(MailField field, std::string answer,
                                                      PendingVoiceQuestion pending) {
    const bool fr = answersFrench();
    if (!mail_) co_return failure(key("voice.unknown"));
    const std::string text = VoiceQuery::collapseRepeat(voicetext::trimWhite(answer));
    auto cancel = [&] {
        mail_.reset();
        return success(fr ? "OK, j'annule le mail." : "Okay, I cancelled the email.");
    };
    if (text.empty()) {
        // Silence means no attachment here; for the other fields, which the mail cannot do
        // without, it cancels the mail.
        if (field == MailField::attachment) co_return co_await continueMail();
        co_return cancel();
    }
    if (cancelsMail(text)) co_return cancel();
    // Changes go into a copy that replaces mail_ in one step at the end.
    MailRequest copy = *mail_;
    switch (field) {
        case MailField::recipient: {
            const std::string cleaned = VoiceQuery::recipientAnswer(text);
            // An address spoken aloud is used directly. Anything else is kept as a name, which
            // continueMail then looks up.
            copy.recipient = VoiceQuery::spokenEmail(cleaned).value_or(cleaned);
            // Without this, continueMail would keep an address found earlier and skip the lookup
            // for the new recipient.
            mailAddress_.reset();
            break;
        }
        case MailField::subject:
            copy.subject = VoiceQuery::subjectAnswer(text);
            break;
        case MailField::body: {
            // Either the exact text or an instruction to write it from; with only an instruction,
            // continueMail has the body drafted.
            auto parts = VoiceQuery::bodyAnswer(text);
            copy.body = parts.body;
            copy.instruction = parts.instruction;
            break;
        }
        case MailField::attachment: {
            // Nothing to store: the attachment flag is already set, so the next pass goes on
            // without a file.
            if (isNo(text)) break;
            auto name = VoiceQuery::attachmentAnswer(text);
            if (!name) break;
            if (auto found = info_->findFile(*name, std::nullopt)) {
                mailFile_ = *found;
            } else if (!pending.askedAgain) {
                mail_ = copy;
                PendingVoiceQuestion::Kind kind{Case::mailStep};
                kind.field = MailField::attachment;
                co_return ask(kind,
                              fr ? "Je ne trouve pas « " + *name + " ». Glisse-le sur le notch, ou dis non."
                                 : "I can't find \u201C" + *name + "\u201D. Drop it on the notch, or say no.",
                              true);
            }
            break;
        }
    }
    mail_ = copy;
    co_return co_await continueMail();
}

}  // namespace lf
