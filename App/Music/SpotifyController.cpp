#include "App/Music/SpotifyController.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "App/State/AppState.h"
#include "App/State/IslandNotifications.h"
#include "App/State/SafeWebURL.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Http.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Url.h"
#include "Platform/Host/ApplicationPresence.h"
#include "Platform/Services/ScriptRunner.h"
#include "YarvoKit/PillCatalog.h"

namespace lf {

namespace {

const char* const kPill = PillId::spotify;
constexpr size_t kCacheSize = 12;

std::vector<std::string> splitColons(const std::string& id) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= id.size()) {
        size_t at = id.find(':', start);
        if (at == std::string::npos) at = id.size();
        if (at > start) parts.push_back(id.substr(start, at - start));
        start = at + 1;
    }
    return parts;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::optional<std::string> SpotifyTrack::webURL() const {
    auto parts = splitColons(id);
    if (parts.size() != 3 || parts[0] != "spotify" || (parts[1] != "track" && parts[1] != "episode"))
        return std::nullopt;
    return std::string("https://") + spotify_web::webPlayerHost + "/" + parts[1] + "/" + parts[2];
}

SpotifyController::SpotifyController(Services services)
    : s_(services), alive_(std::make_shared<SpotifyController*>(this)) {
    positionDate.setSilently(now());
    std::weak_ptr<SpotifyController*> weak = alive_;
    MainLoop* loop = s_.loop;
    auto later = [weak, loop](std::function<void(SpotifyController&)> fn) {
        loop->post([weak, fn = std::move(fn)] {
            if (auto a = weak.lock()) fn(**a);
        });
    };
    observers_.push_back(
        s_.apps->observeBroadcast("com.spotify.client.PlaybackStateChanged", [later](const BroadcastInfo& info) {
            auto st = broadcastText(info, "Player State");
            auto tid = broadcastText(info, "Track ID");
            auto name = broadcastText(info, "Name");
            auto ar = broadcastText(info, "Artist");
            auto al = broadcastText(info, "Album");
            auto du = broadcastNumber(info, "Duration");
            auto pos = broadcastNumber(info, "Playback Position");
            later([=](SpotifyController& c) { c.handleNotification(st, tid, name, ar, al, du, pos); });
        }));
    observers_.push_back(s_.apps->observeLaunches([later](const std::string& id, bool launched) {
        if (id != bundleId) return;
        if (launched)
            later([](SpotifyController& c) {
                if (c.s_.defaults->boolValue(grantKey)) c.refresh();
            });
        else
            later([](SpotifyController& c) { c.clearState(); });
    }));
    observers_.push_back(s_.state->activeIntegrations.sink([weak, later](const std::set<std::string>& set) {
        auto a = weak.lock();
        if (!a) return;
        SpotifyController& c = **a;
        if (set.count(kPill)) {
            const bool first = !c.wasActive_.has_value();
            if ((first && c.s_.defaults->boolValue(grantKey)) || (!first && !*c.wasActive_))
                later([](SpotifyController& c2) { c2.refresh(); });
            c.wasActive_ = true;
        } else {
            c.clearState();
            c.wasActive_ = false;
        }
    }));
}

SpotifyController::~SpotifyController() {
    observers_.clear();
    tasks_.cancelAll();
    alive_.reset();
}

Installed<SpotifyController>& SpotifyController::installed() {
    static Installed<SpotifyController> slot("SpotifyController");
    return slot;
}

SpotifyController& SpotifyController::shared() {
    return installed().get();
}

double SpotifyController::now() const {
    return s_.loop->clock().now();
}

bool SpotifyController::active() const {
    return s_.state->activeIntegrations.get().count(kPill) > 0;
}

bool SpotifyController::isRunning() const {
    return s_.apps->isRunning(bundleId);
}

bool SpotifyController::isInstalled() const {
    return s_.apps->applicationURL(bundleId).has_value();
}

void SpotifyController::openSpotify() {
    if (s_.apps->activate(bundleId, false)) return;
    if (auto url = s_.apps->applicationURL(bundleId)) s_.apps->openApplication(*url);
}

void SpotifyController::openAutomationSettings() {
    s_.apps->openURL(kAutomationSettingsURL);
}

void SpotifyController::openDownloadPage() {
    s_.apps->openURL(spotify_web::downloadPage);
}

// ---- Scripts

std::string SpotifyController::command(const std::string& verb) {
    return "tell application id \"com.spotify.client\" to " + verb;
}

std::string SpotifyController::stateScript() {
    static const char* const lines[] = {
        "    tell application id \"com.spotify.client\"",
        "        set ps to player state as string",
        "        if ps is \"stopped\" then return {ps}",
        "        try",
        "            set tr to current track",
        "            set tid to id of tr",
        "        on error",
        "            return {\"stopped\"}",
        "        end try",
        "        set n to \"\"",
        "        set ar to \"\"",
        "        set al to \"\"",
        "        set du to 0",
        "        set au to \"\"",
        "        set pp to 0",
        "        try",
        "            set n to name of tr",
        "        end try",
        "        try",
        "            set ar to artist of tr",
        "        end try",
        "        try",
        "            set al to album of tr",
        "        end try",
        "        try",
        "            set du to duration of tr",
        "        end try",
        "        try",
        "            set au to artwork url of tr",
        "        end try",
        "        try",
        "            set pp to player position",
        "        end try",
        "        return {ps, tid, n, ar, al, du, pp, shuffling, repeating, sound volume, au}",
        "    end tell",
    };
    std::string out;
    for (const char* l : lines) {
        if (!out.empty()) out += '\n';
        out += l;
    }
    return out;
}

CallbackAwait<SpotifyController::ScriptResult> SpotifyController::submit(std::string source) {
    ScriptRunner* runner = s_.scripts;
    SerialQueue* queue = &queue_;
    return awaitCallback<ScriptResult>([=](std::function<void(ScriptResult)> done) {
        queue->async([=] {
            ScriptOutcome outcome = runner->run(source);
            ScriptResult r;
            if (outcome.error || !outcome.result) {
                if (outcome.error && outcome.error->number == kScriptNotPermitted) r.kind = ScriptResult::Kind::denied;
                done(r);
                return;
            }
            r.kind = ScriptResult::Kind::success;
            auto value = [](const ScriptDescriptor& d) {
                return ScriptValue{d.stringValue.value_or(""), d.doubleValue, d.booleanValue};
            };
            const ScriptDescriptor& d = *outcome.result;
            if (d.items.empty())
                r.values.push_back(value(d));
            else
                for (const auto& item : d.items) r.values.push_back(value(item));
            done(r);
        });
        return CancelHandle{};
    });
}

Task<SpotifyController::ScriptResult> SpotifyController::runAppleScript(std::string source) {
    ScriptResult r = co_await submit(std::move(source));
    // The permission outcome is recorded here, back on the main thread, before the caller sees the answer.
    if (r.kind == ScriptResult::Kind::success) {
        s_.defaults->setBool(grantKey, true);
        automationDenied = false;
    } else if (r.kind == ScriptResult::Kind::denied) {
        s_.defaults->setBool(grantKey, false);
        automationDenied = true;
    }
    co_return r;
}

// ---- Mirror

void SpotifyController::refresh() {
    if (!active() || !isRunning()) return;
    tasks_.start(
        [this]() -> Task<void> {
            std::string text = stateScript();
            ScriptResult r = co_await runAppleScript(std::move(text));
            if (r.kind != ScriptResult::Kind::success || r.values.empty()) co_return;
            apply(r.values);
        },
        *s_.loop);
}

void SpotifyController::apply(const std::vector<ScriptValue>& v) {
    if (!active()) return;
    if (v[0].text == "stopped" || v.size() <= 10) {
        clearState();
        return;
    }
    SpotifyTrack t;
    t.id = v[1].text;
    t.title = player_text::shortTitle(v[2].text);
    t.artist = player_text::featuredArtistCut(v[3].text);
    t.album = v[4].text;
    t.duration = v[5].number / 1000;
    if (!v[10].text.empty()) t.artworkURL = v[10].text;
    setTrack(t);
    positionAnchor = std::max(v[6].number, 0.0);
    positionDate = now();
    setPlaying(v[0].text == "playing");
    shuffling = v[7].flag;
    repeating = v[8].flag;
    if (!pendingVolume_) volume = int(std::round(v[9].number));
    if (!artwork.get() && track.get()) loadArtwork(*track.get());
}

void SpotifyController::handleNotification(std::optional<std::string> state, std::optional<std::string> trackId,
                                           std::optional<std::string> name, std::optional<std::string> artistText,
                                           std::optional<std::string> albumText, std::optional<double> durationMs,
                                           std::optional<double> pos) {
    if (!active()) return;
    if (state == std::optional<std::string>("Stopped")) {
        clearState();
        return;
    }
    if (trackId && !trackId->empty()) {
        SpotifyTrack t;
        t.id = *trackId;
        t.title = player_text::shortTitle(name.value_or(""));
        t.artist = player_text::featuredArtistCut(artistText.value_or(""));
        t.album = albumText.value_or("");
        t.duration = durationMs ? *durationMs / 1000 : 0;
        if (track.get() && track.get()->id == t.id) t.artworkURL = track.get()->artworkURL;
        setTrack(t);
    }
    if (pos) {
        positionAnchor = std::max(*pos, 0.0);
        positionDate = now();
    }
    setPlaying(state == std::optional<std::string>("Playing"));
    if (s_.defaults->boolValue(grantKey)) {
        refresh();
    } else if (track.get() && !artwork.get()) {
        loadArtwork(*track.get());
    }
}

double SpotifyController::position(double at) const {
    double elapsed = isPlaying.get() ? std::max(at - positionDate.get(), 0.0) : 0.0;
    double p = positionAnchor.get() + elapsed;
    if (track.get() && track.get()->duration > 0) return std::min(p, track.get()->duration);
    return p;
}

void SpotifyController::setTrack(SpotifyTrack t) {
    const bool sameId = track.get() && track.get()->id == t.id;
    const std::string id = t.id;
    track = std::move(t);
    if (!sameId) {
        auto it = cache_.find(id);
        artwork = it == cache_.end() ? nullptr : it->second;
    }
    syncTaskName();
}

void SpotifyController::setPlaying(bool p) {
    const bool was = isPlaying.get();
    if (p != was) {
        positionAnchor = std::max(position(now()), 0.0);
        positionDate = now();
    }
    isPlaying = p;
    if (p && !was) s_.center->post(IslandNotification::musicReveal);
}

void SpotifyController::clearState() {
    track = std::nullopt;
    artwork = nullptr;
    isPlaying = false;
    positionAnchor = 0;
    positionDate = now();
    syncTaskName();
}

void SpotifyController::syncTaskName() {
    const auto& tasks = s_.state->tasks.get();
    auto it = std::find_if(tasks.begin(), tasks.end(), [](const AgentTask& t) { return t.id == kPill; });
    if (it == tasks.end()) return;
    const size_t index = size_t(it - tasks.begin());
    std::string name;
    if (track.get() && track.get()->isAdvertisement()) {
        name = "Advertisement";
    } else {
        name = track.get() ? track.get()->title : "";
        if (name.empty()) {
            const PillDefinition* def = PillCatalog::definition(kPill);
            name = def ? def->name : "Spotify";
        }
    }
    s_.state->tasks.mutate([&](std::vector<AgentTask>& list) {
        if (index < list.size()) list[index].name = name;
    });
}

// ---- Commands

void SpotifyController::commandTask(std::string verb, bool refreshAfter) {
    tasks_.start(
        [this, verb, refreshAfter]() -> Task<void> {
            std::string text = command(verb);
            ScriptResult r = co_await runAppleScript(std::move(text));
            if (!refreshAfter || r.kind != ScriptResult::Kind::success) co_return;
            co_await sleepFor(0.35);
            refresh();
        },
        *s_.loop);
}

void SpotifyController::play() {
    if (isRunning()) commandTask("play", false);
}

void SpotifyController::pause() {
    if (isRunning()) commandTask("pause", false);
}

void SpotifyController::playPause() {
    if (!isRunning()) return;
    setPlaying(!isPlaying.get());
    commandTask("playpause", true);
}

void SpotifyController::nextTrack() {
    if (isRunning()) commandTask("next track", true);
}

void SpotifyController::previousTrack() {
    if (isRunning()) commandTask("previous track", true);
}

void SpotifyController::seek(double seconds) {
    if (!isRunning() || !track.get() || track.get()->isAdvertisement()) return;
    const double target = std::min(std::max(seconds, 0.0), std::max(track.get()->duration - 1, 0.0));
    positionAnchor = target;
    positionDate = now();
    commandTask("set player position to " + std::to_string(static_cast<long long>(std::round(target))), false);
}

void SpotifyController::setShuffling(bool on) {
    if (!isRunning()) return;
    shuffling = on;
    commandTask(std::string("set shuffling to ") + (on ? "true" : "false"), false);
}

void SpotifyController::setRepeating(bool on) {
    if (!isRunning()) return;
    repeating = on;
    commandTask(std::string("set repeating to ") + (on ? "true" : "false"), false);
}

void SpotifyController::setVolume(int v) {
    if (!isRunning()) return;
    const int c = std::clamp(v, 0, 100);
    volume = c;
    pendingVolume_ = c;
    if (volumeSending_) return;
    volumeSending_ = true;
    // One sender: the first value goes at once, values given meanwhile collapse into the newest, sent after the
    // answer and a short pause.
    tasks_.start(
        [this]() -> Task<void> {
            while (pendingVolume_) {
                const int value = *std::exchange(pendingVolume_, std::nullopt);
                std::string text = command("set sound volume to " + std::to_string(value));
                co_await runAppleScript(std::move(text));
                co_await sleepFor(0.12);
            }
            volumeSending_ = false;
        },
        *s_.loop);
}

// ---- Artwork

std::optional<std::string> SpotifyController::spotifyImageURL(const std::string& text) {
    auto url = safeWebURL(text);
    if (!url || url->scheme() != std::optional<std::string>("https") || !url->host()) return std::nullopt;
    const std::string host = lower(*url->host());
    if (host == spotify_web::imageHost || endsWith(host, std::string(".") + spotify_web::imageCdnDomain) ||
        endsWith(host, std::string(".") + spotify_web::secondCdnDomain))
        return url->toString();
    return std::nullopt;
}

std::string SpotifyController::oEmbedURL(const std::string& page) {
    return std::string("https://") + spotify_web::webPlayerHost + "/oembed?url=" + Url::encodeQueryComponent(page);
}

Task<std::optional<std::string>> SpotifyController::oEmbedThumbnail(std::string page) {
    HttpRequest request;
    request.url = oEmbedURL(page);
    HttpResponse response = co_await s_.http->fetch(std::move(request));
    if (response.error || response.status != 200) co_return std::nullopt;
    nlohmann::json j = nlohmann::json::parse(response.body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) co_return std::nullopt;
    auto it = j.find("thumbnail_url");
    if (it == j.end() || !it->is_string()) co_return std::nullopt;
    co_return spotifyImageURL(it->get<std::string>());
}

void SpotifyController::loadArtwork(const SpotifyTrack& t) {
    if (auto it = cache_.find(t.id); it != cache_.end()) {
        artwork = it->second;
        return;
    }
    if (artworkLoadingId_ == t.id) return;
    artworkLoadingId_ = t.id;
    tasks_.start(
        [this, id = t.id, artworkURL = t.artworkURL, web = t.webURL()]() -> Task<void> {
            std::optional<std::string> url;
            if (artworkURL) url = spotifyImageURL(*artworkURL);
            if (!url && web) {
                std::string page = *web;
                url = co_await oEmbedThumbnail(std::move(page));
            }
            if (url) {
                HttpRequest request;
                request.url = *url;
                HttpResponse response = co_await s_.http->fetch(std::move(request));
                if (!response.error && response.status == 200) {
                    if (auto image = ui::Image::decode(response.body)) {
                        cacheArtwork(image, id);
                        if (track.get() && track.get()->id == id) artwork = image;
                    }
                }
            }
            if (artworkLoadingId_ == id) artworkLoadingId_.reset();
        },
        *s_.loop);
}

void SpotifyController::cacheArtwork(std::shared_ptr<const ui::Bitmap> image, const std::string& id) {
    cache_[id] = std::move(image);
    std::erase(cacheOrder_, id);
    cacheOrder_.push_back(id);
    while (cacheOrder_.size() > kCacheSize) {
        cache_.erase(cacheOrder_.front());
        cacheOrder_.erase(cacheOrder_.begin());
    }
}

}  // namespace lf
