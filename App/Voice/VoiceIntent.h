#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lf {

enum class MusicTarget { appleMusic, spotify };

// The data topics a spoken question can be about; raw values equal the case names.
enum class VoiceTopic {
    stripe,
    github,
    vercel,
    resend,
    n8n,
    notion,
    calcom,
    agents,
    claudePlan,
    codexPlan,
    music,
    pills,
    weatherToday,
    weatherTomorrow,
};

namespace VoiceTopics {
const std::vector<VoiceTopic>& allCases();
std::string_view rawValue(VoiceTopic topic);
// Exact, case-sensitive match of a raw value.
std::optional<VoiceTopic> fromRawValue(std::string_view raw);
}  // namespace VoiceTopics

// A mail command as spoken: who it goes to, what to attach and what it should say.
struct MailRequest {
    enum class Folder { downloads, desktop, documents, pictures };

    std::string recipient;  // a name as spoken or an address; empty when nobody was named
    std::optional<std::string> file;
    std::optional<Folder> folder;
    std::optional<std::string> subject;
    std::optional<std::string> body;
    std::optional<std::string> instruction;

    bool operator==(const MailRequest&) const = default;
};

std::string_view rawValue(MailRequest::Folder folder);

// One understood command. Only the fields of the kind's payload are set; the rest keep their defaults, so the
// defaulted equality compares case and payload.
struct VoiceIntent {
    enum class Kind {
        musicPlay,
        musicPlaySearch,
        musicPlayPlaylist,
        musicSetVolume,
        pillAdd,
        pillAddMultiple,
        pillRemove,
        pillRemoveMultiple,
        pillSetMain,
        pillReplace,
        pillOnly,
        query,
        mail,
        openApp,
        webSearch,
        musicPause,
        musicNext,
        musicPrevious,
        musicVolumeUp,
        musicVolumeDown,
        unknown,
    };

    Kind kind = Kind::unknown;
    std::optional<MusicTarget> target;  // musicPlay
    std::string text;                   // search or playlist name, app name, web query; single pill id; old id
    std::string other;                  // pillReplace: the new id
    std::vector<std::string> ids;       // pillAddMultiple, pillRemoveMultiple, pillOnly
    int volume = 0;                     // musicSetVolume
    VoiceTopic topic = VoiceTopic::stripe;  // query
    MailRequest mail;                   // mail

    bool operator==(const VoiceIntent&) const = default;

    static VoiceIntent musicPlay(std::optional<MusicTarget> target = std::nullopt);
    static VoiceIntent musicPlaySearch(std::string name);
    static VoiceIntent musicPlayPlaylist(std::string name);
    static VoiceIntent musicSetVolume(int value);
    static VoiceIntent pillAdd(std::string id);
    static VoiceIntent pillAddMultiple(std::vector<std::string> ids);
    static VoiceIntent pillRemove(std::string id);
    static VoiceIntent pillRemoveMultiple(std::vector<std::string> ids);
    static VoiceIntent pillSetMain(std::string id);
    static VoiceIntent pillReplace(std::string oldId, std::string newId);
    static VoiceIntent pillOnly(std::vector<std::string> ids);
    static VoiceIntent query(VoiceTopic topic);
    static VoiceIntent mailRequest(MailRequest request);
    static VoiceIntent openApp(std::string name);
    static VoiceIntent webSearch(std::string query);
    static VoiceIntent of(Kind kind);  // the cases without payload
    static VoiceIntent unknown() { return of(Kind::unknown); }

    // The case name with its payload, as the transcript history shows it: pillAdd(id: "integration_github").
    std::string description() const;
};

struct PendingVoiceQuestion {
    enum class MailField { recipient, subject, body, attachment };
    struct Kind {
        enum class Case { removeWhich, whichPill, switchLanguage, mailStep, whichPlaylist, webQuery };
        Case which = Case::whichPlaylist;
        std::string toAdd;      // removeWhich
        bool add = false;       // whichPill
        std::string language;   // switchLanguage
        MailField field = MailField::recipient;  // mailStep
    };

    Kind kind;
    std::string text;
    bool askedAgain = false;
};

}  // namespace lf
