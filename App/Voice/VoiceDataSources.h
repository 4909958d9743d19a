#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/Json.h"

#include "App/PlanUsage/PlanUsage.h"
#include "App/Voice/VoiceActionRunner.h"
#include "App/Voice/VoiceAnswer.h"
#include "Platform/Foundation/Task.h"
#include "YarvoKit/StateRecords.h"

namespace lf {

class AppState;
class Clock;
class Defaults;
class Http;

// The web services' addresses of the spoken answers; tests redirect them to loopback.
namespace VoiceDataHosts {
inline constexpr const char* stripe = "https://api.stripe.com";
inline constexpr const char* geocoding = "https://geocoding-api.open-meteo.com";
inline constexpr const char* forecast = "https://api.open-meteo.com";
}  // namespace VoiceDataHosts

// Today's Stripe charges, asked for at the moment a spoken sales question is asked.
namespace StripeToday {
struct Total {
    long long amount = 0;  // minor units, refunds taken off
    int count = 0;
    std::optional<std::string> currency;
    bool operator==(const Total&) const = default;
};
// Nothing without a key or on any failure. dayStart: local midnight of today, seconds since 1970.
Task<std::optional<Total>> fetch(Http& http, std::optional<std::string> key, double dayStart);
// The answer's body read into a total; nothing when it is not the expected JSON.
std::optional<Total> parse(const std::string& body);
}  // namespace StripeToday

// The forecast for the city of the spoken weather answers, with one geocoding and one forecast kept in memory.
class WeatherSource {
  public:
    static constexpr double kCacheSeconds = 900;

    WeatherSource(Http& http, Clock& clock) : http_(http), clock_(clock) {}
    Task<std::optional<VoiceSnapshot::Weather>> forecast(std::string city, bool tomorrow, bool french);
    // The record of one forecast object; nothing without "daily".
    static std::optional<VoiceSnapshot::Weather> read(const nlohmann::json& object, bool tomorrow, std::string city);

  private:
    struct Place {
        std::string query, name;
        double lat = 0, lon = 0;
    };
    struct Cached {
        std::string key;
        double at = 0;
        nlohmann::json json;
    };
    Task<std::optional<Place>> geocode(std::string query, bool fr);

    Http& http_;
    Clock& clock_;
    std::optional<Place> place_;
    std::optional<Cached> cache_;
};

// The live data seam of the action runner: spoken answers about the user's data, and the mail, application and
// web requests handed on to their services. Main loop only.
struct LiveVoiceEnvironment {
    AppState* state = nullptr;
    Defaults* defaults = nullptr;
    Http* http = nullptr;
    Clock* clock = nullptr;
    WeatherSource* weather = nullptr;
    std::function<std::optional<std::string>(const std::string&)> secret;  // a Keychain item
    // What plays: Apple Music's track while it plays; Spotify's while it plays.
    std::function<std::optional<VoiceSnapshot::NowPlaying>()> appleMusicTrack;
    std::function<std::optional<VoiceSnapshot::NowPlaying>()> spotifyTrack;
    std::function<VoiceActionResult(const std::string& name, VoiceLocale locale)> openApp;
    std::function<Task<std::optional<std::string>>(std::string name)> contactEmail;
    std::function<std::optional<std::string>(const std::string&, std::optional<MailRequest::Folder>)> findFile;
    std::function<Task<std::optional<std::string>>(std::string to, std::string about)> draftBody;
    std::function<Task<std::optional<std::string>>(std::string, std::vector<VoiceWebTurn>, bool)> webAnswer;
    // Puts the draft (and its attachment, a path, or none) on the island's mail card.
    std::function<void(VoiceMailDraft, std::optional<std::string>)> showMailCard;
};

class LiveVoiceInfo final : public VoiceInfoProviding {
  public:
    explicit LiveVoiceInfo(LiveVoiceEnvironment environment) : env_(std::move(environment)) {}

    Task<std::string> answer(VoiceTopic topic, VoiceLocale locale) override;
    VoiceActionResult openApp(const std::string& name, VoiceLocale locale) override;
    Task<std::optional<std::string>> resolveEmail(std::string name) override;
    std::optional<std::string> findFile(const std::string& name, std::optional<MailRequest::Folder> folder) override;
    Task<std::optional<std::string>> draftBody(std::string to, std::string about) override;
    void showMailCard(const std::string& to, const std::string& subject, const std::string& body,
                      const std::optional<std::string>& file) override;
    bool webSearchEnabled() override;
    bool hasWebKey() override;
    Task<std::optional<std::string>> webAnswer(std::string question, std::vector<VoiceWebTurn> history,
                                               bool french) override;

    Task<VoiceSnapshot> snapshot(VoiceTopic topic, bool french);

    static bool isFrench(const VoiceLocale& locale);
    static std::string money(long long amount, const std::string& currency, bool fr);
    // Elapsed time since the date, at least a minute, in one unit.
    static std::string ago(double date, double now, bool fr);
    static std::string when(double date, bool fr);
    static std::optional<VoiceSnapshot::Plan> plan(const std::optional<PlanUsage>& usage, double now, bool fr);

  private:
    bool has(const char* item) const;
    LiveVoiceEnvironment env_;
};

}  // namespace lf
