/*
 * Fetches spoken audio for a text from the ElevenLabs service. audio reads the key and asks voice
 * for a voice of the gender in the settings, which comes from chosen_ or from the downloaded list
 * by way of pick; a second request then posts the text to speechPath and hands the bytes to the
 * callback. chosen_ keeps a voice together with the gender it was picked for, so changing the
 * setting leads to a new download. One cancel handle covers the whole chain, and a failure reaches
 * the callback as an empty optional.
 */
#include "App/Voice/ElevenLabsTTS.h"

#include <algorithm>
#include <cctype>

#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Http.h"
#include "Platform/Foundation/Url.h"

namespace lf {

namespace {

std::string lower(std::string s) {
    // tolower is undefined for negative values other than EOF, and bytes of UTF-8 text can be
    // negative as plain char, hence the unsigned parameter.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::string label(const nlohmann::json& voice, const char* name) {
    const auto labels = voice.find("labels");
    if (labels == voice.end() || !labels->is_object()) return "";
    // Labels count only as a map of strings; one value of another kind drops them all.
    for (const auto& [k, v] : labels->items())
        if (!v.is_string()) return "";
    const auto it = labels->find(name);
    return it == labels->end() ? "" : lower(it->get<std::string>());
}

// Tells an absent label from an empty one, which label reports alike as "". It applies the same
// all-strings rule, so the two agree on when labels count.
bool hasLabel(const nlohmann::json& voice, const char* name) {
    const auto labels = voice.find("labels");
    if (labels == voice.end() || !labels->is_object()) return false;
    for (const auto& [k, v] : labels->items())
        if (!v.is_string()) return false;
    return labels->contains(name);
}

// A language label settles the matter: "en-us" passes by its prefix, and "fr" fails whatever the
// accent says. The accent is consulted only without one, and a voice with neither label counts as
// English.
bool isEnglish(const nlohmann::json& voice) {
    if (hasLabel(voice, "language")) return label(voice, "language").rfind("en", 0) == 0;
    const std::string accent = label(voice, "accent");
    if (accent.empty()) return true;
    for (const char* part : {"american", "british", "australian", "irish", "english", "us", "uk"})
        if (accent.find(part) != std::string::npos) return true;
    return false;
}

}  // namespace

ElevenLabsTTS::ElevenLabsTTS(Services services) : services_(std::move(services)) {}

std::string ElevenLabsTTS::gender() const {
    return services_.defaults ? services_.defaults->stringValue("voiceElevenGender", "female") : "female";
}

// Prefers English voices of the gender, then voices of that gender in any language, then the first
// in the list. Labels are lower-cased before the comparison, so gender has to be given in lower
// case. The pointers gathered here refer into voices, while the result is a copy.
std::optional<ElevenLabsTTS::Voice> ElevenLabsTTS::pick(const nlohmann::json& voices, const std::string& gender) {
    if (!voices.is_array() || voices.empty()) return std::nullopt;
    std::vector<const nlohmann::json*> sameGender, english;
    for (const auto& v : voices)
        if (v.is_object() && label(v, "gender") == gender) sameGender.push_back(&v);
    for (const auto* v : sameGender)
        if (isEnglish(*v)) english.push_back(v);
    const nlohmann::json* choice = nullptr;
    // Only for "male" does a young voice go ahead of the other English ones; otherwise the order
    // of the list decides.
    if (gender == "male")
        for (const auto* v : english)
            if (label(*v, "age").find("young") != std::string::npos) {
                choice = v;
                break;
            }
    if (!choice) choice = !english.empty() ? english.front() : !sameGender.empty() ? sameGender.front() : &voices.front();
    // The first voice of the list can be chosen without having passed the object test above, so it
    // is tested here.
    if (!choice->is_object()) return std::nullopt;
    const auto id = choice->find("voice_id");
    if (id == choice->end() || !id->is_string()) return std::nullopt;
    // The id stands in as the name until a textual name is found.
    Voice voice{id->get<std::string>(), id->get<std::string>()};
    if (const auto name = choice->find("name"); name != choice->end() && name->is_string())
        voice.name = name->get<std::string>();
    return voice;
}

std::string ElevenLabsTTS::speechPath(const std::string& voiceId) {
    // The id is the service's, but it lands in our request line: one encoded segment, and never a dot segment
    // that the client would fold into the parent path.
    std::string segment = Url::encodePathSegment(voiceId);
    if (segment == "." || segment == "..") {
        std::string dots;
        for (size_t i = 0; i < segment.size(); ++i) dots += "%2E";
        segment = dots;
    }
    return "/v1/text-to-speech/" + segment;
}

void ElevenLabsTTS::voice(const std::string& key, CancelHandle cancel,
                          std::function<void(std::optional<Voice>)> done) {
    const std::string wanted = gender();
    if (chosen_ && chosen_->first == wanted) {
        // The remembered voice is delivered through the loop, not by a direct call, so that done
        // runs later, as after a download. Cancellation is tested when the posted call runs and so
        // covers the time in between.
        MainLoop::shared().post([cancel, done, v = chosen_->second] {
            if (!cancel.isCancelled()) done(v);
        });
        return;
    }
    HttpRequest request;
    request.url = services_.endpoint + "/v1/voices";
    request.headers.add("xi-api-key", key);
    request.timeoutSeconds = kTimeout;
    // wanted is captured so that the voice is stored under the gender it was picked for, even if
    // the setting changes during the download. The callback uses this only after the cancel test.
    services_.http->send(std::move(request), [this, wanted, cancel, done](HttpResponse response) {
        if (cancel.isCancelled()) return;
        std::optional<nlohmann::json> list;
        if (!response.error && response.status == 200) {
            auto body = nlohmann::json::parse(response.body, nullptr, false);
            // A single entry that isn't an object discards the list. An empty list passes, and
            // pick then finds nothing.
            if (body.is_object() && body.contains("voices") && body["voices"].is_array() &&
                std::all_of(body["voices"].begin(), body["voices"].end(), [](const auto& v) { return v.is_object(); }))
                list = body["voices"];
        }
        if (!list) {
            appendAppLog("[Voice] ElevenLabs voice list unavailable");
            done(std::nullopt);
            return;
        }
        auto picked = pick(*list, wanted);
        // Only a successful pick is remembered, so after a failure the next call downloads the
        // list again.
        if (picked) chosen_ = std::make_pair(wanted, *picked);
        done(picked);
    });
}

CancelHandle ElevenLabsTTS::audio(const std::string& text, ClipCallback done) {
    CancelHandle cancel = CancelHandle::make();
    const auto key = services_.apiKey ? services_.apiKey() : std::nullopt;
    if (!key) {
        // The missing key is also reported through the loop, which lets the caller receive its
        // handle and still cancel before done runs.
        MainLoop::shared().post([cancel, done] {
            if (!cancel.isCancelled()) done(std::nullopt);
        });
        return cancel;
    }
    // Key and text are captured by value because the callback can run after audio has returned and
    // its references are gone. voice has already tested for cancellation by the time it calls
    // this.
    voice(*key, cancel, [this, key = *key, text, cancel, done](std::optional<Voice> v) {
        if (!v) {
            done(std::nullopt);
            return;
        }
        HttpRequest request;
        request.method = "POST";
        request.url = services_.endpoint + speechPath(v->id) + "?output_format=" + kFormat;
        request.headers.add("xi-api-key", key);
        request.headers.add("Content-Type", "application/json");
        request.headers.add("Accept", "audio/mpeg");
        request.timeoutSeconds = kTimeout;
        // Invalid UTF-8 in the text is replaced, since dump would otherwise throw.
        request.body = nlohmann::json{{"text", text}, {"model_id", kModel}}.dump(
            -1, ' ', false, nlohmann::json::error_handler_t::replace);
        services_.http->send(std::move(request), [cancel, done](HttpResponse response) {
            if (cancel.isCancelled()) return;
            // An empty body counts as a failure even with status 200, so a clip that is delivered
            // always has bytes in it.
            if (response.error || response.status != 200 || response.body.empty()) {
                appendAppLog("[Voice] ElevenLabs request failed, the system voice used");
                done(std::nullopt);
                return;
            }
            done(std::move(response.body));
        });
    });
    return cancel;
}

}  // namespace lf
