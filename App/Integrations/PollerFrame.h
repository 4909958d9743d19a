#pragma once
// What every integration poller shares: the services' public addresses, the demo pause, the environment a poller
// works with, its repeating timer, the key read and the small readers of the services' JSON answers.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/Json.h"

#include "Platform/Foundation/Http.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Foundation/Timer.h"

namespace lf {

class AppState;
class KeychainStore;
class NotificationCenter;
class SoundEngine;

// The public API of each service. Tests point them at loopback servers through Http's host overrides.
namespace integration_api {
inline constexpr const char* github = "https://api.github.com";
inline constexpr const char* stripe = "https://api.stripe.com";
inline constexpr const char* vercel = "https://api.vercel.com";
inline constexpr const char* notion = "https://api.notion.com";
inline constexpr const char* calcom = "https://api.cal.com";
inline constexpr const char* resend = "https://api.resend.com";
// The Notion web site, the link of a page the answer gave none for.
inline constexpr const char* notionWeb = "https://www.notion.so";
}  // namespace integration_api

// While demo mode runs, every poller tick sends nothing. Readable from any thread.
bool isPollerPaused();
void setPollerPaused(bool paused);

// The collaborators of a poller. Unset members are the process's own (`shared()`); the sound may stay unset in
// tests that do not listen.
struct PollerEnvironment {
    AppState* state = nullptr;
    MainLoop* loop = nullptr;
    Http* http = nullptr;
    KeychainStore* keys = nullptr;
    NotificationCenter* center = nullptr;
    SoundEngine* sound = nullptr;

    AppState& appState() const;
    MainLoop& mainLoop() const;
    Http& client() const;
    NotificationCenter& notifications() const;
    void play(const std::string& name) const;
    // The Keychain item as stored. A value holding CR or LF could never travel in a header, so it counts as no
    // key at all: nothing is sent with it, and it is never logged.
    std::optional<std::string> key(const std::string& item) const;
};

// A poller's timer: the first tick after `first` seconds, then one every `repeat` seconds, on the main loop.
// Starting it again does nothing.
class PollerTimer {
  public:
    explicit PollerTimer(MainLoop& loop) : loop_(loop), repeat_(loop) {}
    ~PollerTimer() { first_.cancel(); }
    PollerTimer(const PollerTimer&) = delete;
    PollerTimer& operator=(const PollerTimer&) = delete;

    // False when the timer was already running.
    bool start(double first, double repeat, std::function<void()> tick);
    bool started() const { return started_; }

  private:
    MainLoop& loop_;
    Timer repeat_;
    CancelHandle first_;
    bool started_ = false;
};

namespace poller {

using Json = nlohmann::ordered_json;

// The answer's body as a JSON object; none when it is not JSON or not an object.
std::optional<Json> object(std::string_view body);
// A member of the given kind; none when it is absent or of another kind.
const Json* member(const Json& object, const char* name);
std::optional<std::string> string(const Json& object, const char* name);
std::optional<int64_t> integer(const Json& object, const char* name);
std::optional<bool> boolean(const Json& object, const char* name);
const Json* objectMember(const Json& object, const char* name);
// An array whose every element is an object; none otherwise.
const Json* objectArray(const Json& object, const char* name);

// An ISO 8601 internet date-time, with fractional seconds first and then without (seconds since 1970).
std::optional<double> internetDate(std::string_view text);

// The failure text of an answer that is not a usable one: "Invalid API key (401)", "API error <status>", the
// transport error's description, or "No connection".
std::string errorText(const HttpResponse& response);

// A GET or POST with the poller's common settings.
HttpRequest request(std::string method, std::string url, HttpHeaders headers, double timeout = 10);

// Assigns a failure text to an optional member only when it differs from the one shown.
template <class P>
void setErrorIfChanged(P& member, const std::string& text) {
    if (member.get() != std::optional<std::string>(text)) member = text;
}

}  // namespace poller

// Whether the request reached the service at all: an answer with a status (any), rather than a transport failure.
inline bool answered(const HttpResponse& r) {
    return !r.error && r.status != 0;
}

}  // namespace lf
