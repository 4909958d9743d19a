/*
 * Completes a fragment of speech into a whole intent with the help of the last one recorded.
 * resolveRelative normalises the text, strips the linking words, looks the rest up among the pills
 * and has applyLastIntent repeat the last pill action on the result. If either step gives nothing,
 * resolveReverse checks for an undo phrase and inverse builds the opposite action. These methods
 * only read lastIntent; storing it, after asking isRecordable, is up to the caller.
 */
#include "App/Voice/ConversationContext.h"

#include "App/Voice/EntityResolver.h"
#include "App/Voice/IntentParser.h"
#include "App/Voice/VoiceText.h"

namespace lf {

namespace {

using K = VoiceIntent::Kind;

// Written in lower case without accents, because they are compared with text that has been through
// normalise.
const std::vector<std::string> kUndoPhrases{"remets la", "remets le", "annule ca",   "undo",
                                            "defait",    "cancel that", "undo this"};

}  // namespace

// Recordable doesn't mean reversible: pillSetMain can be repeated on another pill but has no
// inverse, and pillReplace has neither.
bool ConversationContext::isRecordable(const VoiceIntent& intent) {
    switch (intent.kind) {
        case K::musicPlay:
        case K::musicPause:
        case K::musicVolumeUp:
        case K::musicVolumeDown:
        case K::pillAdd:
        case K::pillAddMultiple:
        case K::pillRemove:
        case K::pillRemoveMultiple:
        case K::pillSetMain:
        case K::pillReplace: return true;
        default: return false;
    }
}

std::optional<VoiceIntent> ConversationContext::resolveRelative(std::string_view text,
                                                                const std::vector<PillDefinition>& pills) const {
    const std::string norm = IntentParser::normalise(text);
    const auto w = voicetext::splitSpaces(norm);
    const std::size_t n = w.size();
    std::optional<std::string> target;
    auto from = [&](std::size_t i) { return voicetext::join(w, " ", i); };
    // For "et github aussi" the index of "aussi" is 2, so the words from 1 up to 2 give "github".
    // An index of at least 2 guarantees a word in between. The npos test is needed because npos
    // would also pass that comparison.
    if (n >= 1 && w[0] == "et" && voicetext::indexOf(w, "aussi") != std::string::npos &&
        voicetext::indexOf(w, "aussi") >= 2) {
        target = voicetext::join(w, " ", 1, voicetext::indexOf(w, "aussi"));
    } else if (n >= 2 && w[0] == "aussi") {
        target = from(1);
    } else if (n >= 2 && w[0] == "et") {
        target = from(1);
    } else if (n >= 2 && w[n - 1] == "aussi") {
        target = voicetext::join(w, " ", 0, n - 1);
    } else if (n >= 3 && w[0] == "ajoute" && w[1] == "aussi") {
        target = from(2);
    } else if (n >= 1 && w[0] == "pareil" && (n >= 2)) {
        // "pareil pour github" drops two words and "pareil github" one. The linking word is
        // dropped only when a third word follows, so the target is never empty.
        target = (n >= 3 && (w[1] == "pour" || w[1] == "avec" || w[1] == "de")) ? from(2) : from(1);
    } else if (n >= 1 && w[0] == "idem" && (n >= 2)) {
        target = (n >= 3 && (w[1] == "pour" || w[1] == "avec")) ? from(2) : from(1);
    } else if (n >= 2 && w[0] == "also") {
        target = from(1);
    } else if (n >= 3 && w[0] == "same" && w[1] == "for") {
        target = from(2);
    } else {
        target = norm;
    }
    // A pill that is found may still give no intent, for instance after musicPlay; the text then
    // gets its chance as an undo phrase.
    if (auto id = EntityResolver::resolve(*target, pills))
        if (auto intent = applyLastIntent(*id)) return intent;
    return resolveReverse(norm);
}

std::optional<VoiceIntent> ConversationContext::applyLastIntent(const std::string& id) const {
    // With nothing recorded yet, just naming a pill adds it.
    if (!lastIntent) return VoiceIntent::pillAdd(id);
    switch (lastIntent->kind) {
        case K::pillAdd:
        case K::pillAddMultiple: return VoiceIntent::pillAdd(id);
        case K::pillRemove:
        case K::pillRemoveMultiple: return VoiceIntent::pillRemove(id);
        case K::pillSetMain: return VoiceIntent::pillSetMain(id);
        default: return std::nullopt;
    }
}

std::optional<VoiceIntent> ConversationContext::resolveReverse(const std::string& norm) const {
    bool undo = false;
    // The phrase must be the whole text or be followed by a space: "undo please" matches,
    // "undoing" doesn't.
    for (const auto& phrase : kUndoPhrases)
        if (norm == phrase || norm.rfind(phrase + " ", 0) == 0) {
            undo = true;
            break;
        }
    if (!undo || !lastIntent) return std::nullopt;
    return inverse(*lastIntent);
}

std::optional<VoiceIntent> ConversationContext::inverse(const VoiceIntent& intent) {
    switch (intent.kind) {
        case K::musicPlay: return VoiceIntent::of(K::musicPause);
        case K::musicPause: return VoiceIntent::musicPlay();
        case K::musicVolumeUp: return VoiceIntent::of(K::musicVolumeDown);
        case K::musicVolumeDown: return VoiceIntent::of(K::musicVolumeUp);
        // For a single add or remove, text carries the pill id, so the opposite can be built from
        // it. The multiple forms fall to the default and can't be undone here.
        case K::pillAdd: return VoiceIntent::pillRemove(intent.text);
        case K::pillRemove: return VoiceIntent::pillAdd(intent.text);
        default: return std::nullopt;
    }
}

}  // namespace lf
