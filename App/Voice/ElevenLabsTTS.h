#pragma once
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "Platform/Foundation/Json.h"

#include "Platform/Foundation/MainLoop.h"

namespace lf {

class Defaults;
class Http;

// Replies spoken by the user's own ElevenLabs account: a voice picked from the account's list by the gender
// setting ("voiceElevenGender") and remembered for the run, and one MP3 clip per reply. Every failure gives no
// clip (the speaker then uses the system voice). The key travels only in the "xi-api-key" header. Main thread.
class ElevenLabsTTS {
  public:
    static constexpr const char* kEndpoint = "https://api.elevenlabs.io";
    static constexpr const char* kModel = "eleven_flash_v2_5";
    static constexpr const char* kFormat = "mp3_44100_128";
    static constexpr double kTimeout = 8;

    struct Voice {
        std::string id;
        std::string name;
        bool operator==(const Voice&) const = default;
    };
    struct Services {
        Http* http = nullptr;
        Defaults* defaults = nullptr;
        std::function<std::optional<std::string>()> apiKey;  // the "elevenlabs-api-key" item
        std::string endpoint = kEndpoint;
    };
    using ClipCallback = std::function<void(std::optional<std::string> mp3)>;

    explicit ElevenLabsTTS(Services services);

    // The clip of the text, or none. Cancelling the handle drops the answer (and any request not yet sent);
    // otherwise `done` runs exactly once, on the main loop, never from inside this call.
    CancelHandle audio(const std::string& text, ClipCallback done);
    // The voice for the current gender: the remembered one, or a pick from the account's list.
    void voice(const std::string& key, CancelHandle cancel, std::function<void(std::optional<Voice>)> done);

    // The choice over a voice list (an array of voice objects), in the service's order.
    static std::optional<Voice> pick(const nlohmann::json& voices, const std::string& gender);
    // The speech path for a voice id, the id encoded as one path segment.
    static std::string speechPath(const std::string& voiceId);

    const std::optional<std::pair<std::string, Voice>>& chosen() const { return chosen_; }
    // The next reply picks its voice again (the key, gender or language changed in the settings).
    void forgetVoice() { chosen_.reset(); }

  private:
    std::string gender() const;
    Services services_;
    std::optional<std::pair<std::string, Voice>> chosen_;
};

}  // namespace lf
