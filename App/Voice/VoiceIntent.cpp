/*
 * Builds voice commands as plain values and turns them into readable text. Each factory starts
 * from a default intent of the right kind and fills in just that kind's payload, which is what
 * lets two intents be compared field by field. One table pairs the topics with their raw names and
 * serves listing and lookup in both directions. The description switches on the kind and prints
 * the payload through the small quoting helpers.
 */
#include "App/Voice/VoiceIntent.h"

#include <array>
#include <utility>

namespace lf {

namespace {

// The single source for topic names and their order. The size is fixed, so it must grow with the
// list: an entry left out would be value-initialised to the first topic with an empty name, and
// looking up an empty string would then find it.
constexpr std::array<std::pair<VoiceTopic, std::string_view>, 14> kTopics{{
    {VoiceTopic::stripe, "stripe"},
    {VoiceTopic::github, "github"},
    {VoiceTopic::vercel, "vercel"},
    {VoiceTopic::resend, "resend"},
    {VoiceTopic::n8n, "n8n"},
    {VoiceTopic::notion, "notion"},
    {VoiceTopic::calcom, "calcom"},
    {VoiceTopic::agents, "agents"},
    {VoiceTopic::claudePlan, "claudePlan"},
    {VoiceTopic::codexPlan, "codexPlan"},
    {VoiceTopic::music, "music"},
    {VoiceTopic::pills, "pills"},
    {VoiceTopic::weatherToday, "weatherToday"},
    {VoiceTopic::weatherTomorrow, "weatherTomorrow"},
}};

// Puts a backslash before quotes and backslashes so that the end of the text stays recognisable:
// say "hi" becomes "say \"hi\"". Working byte by byte leaves UTF-8 intact, as neither character
// occurs inside a multi-byte sequence. Line breaks pass through unchanged.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Two items give ["a", "b"]; an empty list gives [].
std::string quotedList(const std::vector<std::string>& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + quoted(list[i]);
    return out + "]";
}

// An absent value prints as nil without quotes, so it differs from the text "nil", which keeps
// them.
std::string optionalQuoted(const std::optional<std::string>& s) { return s ? quoted(*s) : "nil"; }

}  // namespace

namespace VoiceTopics {

// Built from the table on the first call and then shared, so the order is the table's and the
// reference stays valid until the program exits.
const std::vector<VoiceTopic>& allCases() {
    static const std::vector<VoiceTopic> all = [] {
        std::vector<VoiceTopic> v;
        for (const auto& [topic, raw] : kTopics) v.push_back(topic);
        return v;
    }();
    return all;
}

// A topic missing from the table yields an empty view. The views point at string literals, so
// callers may keep them.
std::string_view rawValue(VoiceTopic topic) {
    for (const auto& [t, raw] : kTopics)
        if (t == topic) return raw;
    return {};
}

std::optional<VoiceTopic> fromRawValue(std::string_view raw) {
    for (const auto& [t, r] : kTopics)
        if (r == raw) return t;
    return std::nullopt;
}

}  // namespace VoiceTopics

std::string_view rawValue(MailRequest::Folder folder) {
    switch (folder) {
        case MailRequest::Folder::downloads: return "downloads";
        case MailRequest::Folder::desktop: return "desktop";
        case MailRequest::Folder::documents: return "documents";
        case MailRequest::Folder::pictures: return "pictures";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new folder is not handled.
    return {};
}

// The other factories start here. Payload fields stay at their defaults, so topic reads as stripe
// for every kind that does not set it; check kind before reading a payload field.
VoiceIntent VoiceIntent::of(Kind kind) {
    VoiceIntent i;
    i.kind = kind;
    return i;
}

VoiceIntent VoiceIntent::musicPlay(std::optional<MusicTarget> target) {
    auto i = of(Kind::musicPlay);
    i.target = target;
    return i;
}

VoiceIntent VoiceIntent::musicPlaySearch(std::string name) {
    auto i = of(Kind::musicPlaySearch);
    i.text = std::move(name);
    return i;
}

VoiceIntent VoiceIntent::musicPlayPlaylist(std::string name) {
    auto i = of(Kind::musicPlayPlaylist);
    i.text = std::move(name);
    return i;
}

// The value is stored as given, with no clamping to a range.
VoiceIntent VoiceIntent::musicSetVolume(int value) {
    auto i = of(Kind::musicSetVolume);
    i.volume = value;
    return i;
}

VoiceIntent VoiceIntent::pillAdd(std::string id) {
    auto i = of(Kind::pillAdd);
    i.text = std::move(id);
    return i;
}

// Order and duplicates are kept, and equality compares the lists element by element, so the same
// ids in another order make a different intent.
VoiceIntent VoiceIntent::pillAddMultiple(std::vector<std::string> ids) {
    auto i = of(Kind::pillAddMultiple);
    i.ids = std::move(ids);
    return i;
}

VoiceIntent VoiceIntent::pillRemove(std::string id) {
    auto i = of(Kind::pillRemove);
    i.text = std::move(id);
    return i;
}

VoiceIntent VoiceIntent::pillRemoveMultiple(std::vector<std::string> ids) {
    auto i = of(Kind::pillRemoveMultiple);
    i.ids = std::move(ids);
    return i;
}

VoiceIntent VoiceIntent::pillSetMain(std::string id) {
    auto i = of(Kind::pillSetMain);
    i.text = std::move(id);
    return i;
}

// The old id goes into text and the new one into other. Both parameters are strings, so swapped
// arguments would still compile.
VoiceIntent VoiceIntent::pillReplace(std::string oldId, std::string newId) {
    auto i = of(Kind::pillReplace);
    i.text = std::move(oldId);
    i.other = std::move(newId);
    return i;
}

VoiceIntent VoiceIntent::pillOnly(std::vector<std::string> ids) {
    auto i = of(Kind::pillOnly);
    i.ids = std::move(ids);
    return i;
}

VoiceIntent VoiceIntent::query(VoiceTopic topic) {
    auto i = of(Kind::query);
    i.topic = topic;
    return i;
}

VoiceIntent VoiceIntent::mailRequest(MailRequest request) {
    auto i = of(Kind::mail);
    i.mail = std::move(request);
    return i;
}

VoiceIntent VoiceIntent::openApp(std::string name) {
    auto i = of(Kind::openApp);
    i.text = std::move(name);
    return i;
}

VoiceIntent VoiceIntent::webSearch(std::string query) {
    auto i = of(Kind::webSearch);
    i.text = std::move(query);
    return i;
}

// Follows the kind alone and ignores fields that belong to other kinds. A volume of 40 gives
// musicSetVolume(40), and kinds without a payload give their bare name.
std::string VoiceIntent::description() const {
    switch (kind) {
        case Kind::musicPlay:
            return std::string("musicPlay(target: ") +
                   (target ? (*target == MusicTarget::spotify ? "spotify" : "appleMusic") : "nil") + ")";
        case Kind::musicPlaySearch: return "musicPlaySearch(name: " + quoted(text) + ")";
        case Kind::musicPlayPlaylist: return "musicPlayPlaylist(name: " + quoted(text) + ")";
        case Kind::musicSetVolume: return "musicSetVolume(" + std::to_string(volume) + ")";
        case Kind::pillAdd: return "pillAdd(id: " + quoted(text) + ")";
        case Kind::pillAddMultiple: return "pillAddMultiple(ids: " + quotedList(ids) + ")";
        case Kind::pillRemove: return "pillRemove(id: " + quoted(text) + ")";
        case Kind::pillRemoveMultiple: return "pillRemoveMultiple(ids: " + quotedList(ids) + ")";
        case Kind::pillSetMain: return "pillSetMain(id: " + quoted(text) + ")";
        case Kind::pillReplace: return "pillReplace(old: " + quoted(text) + ", new: " + quoted(other) + ")";
        case Kind::pillOnly: return "pillOnly(" + quotedList(ids) + ")";
        case Kind::query: return "query(" + std::string(VoiceTopics::rawValue(topic)) + ")";
        case Kind::mail:
            // The recipient is printed even when empty, as "", while absent optional parts show
            // nil. The folder name is a string_view and has to become a string before it can be
            // joined to the others.
            return "mail(recipient: " + quoted(mail.recipient) + ", file: " + optionalQuoted(mail.file) +
                   ", folder: " + (mail.folder ? std::string(rawValue(*mail.folder)) : "nil") +
                   ", subject: " + optionalQuoted(mail.subject) + ", body: " + optionalQuoted(mail.body) +
                   ", instruction: " + optionalQuoted(mail.instruction) + ")";
        case Kind::openApp: return "openApp(name: " + quoted(text) + ")";
        case Kind::webSearch: return "webSearch(query: " + quoted(text) + ")";
        case Kind::musicPause: return "musicPause";
        case Kind::musicNext: return "musicNext";
        case Kind::musicPrevious: return "musicPrevious";
        case Kind::musicVolumeUp: return "musicVolumeUp";
        case Kind::musicVolumeDown: return "musicVolumeDown";
        case Kind::unknown: return "unknown";
    }
    return "unknown";
}

}  // namespace lf
