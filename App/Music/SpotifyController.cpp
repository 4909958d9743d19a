/*
 * Mirrors the player's bus properties into published fields and sends commands back over the same
 * bus. A property change or a refresh ends in apply, which sets the track, the position, the flags
 * and the volume and starts a cover load; a vanished player or a removed pill ends in clearState.
 * The position is not polled: an anchor and the time it was taken are stored, and position
 * extrapolates from them. Several commands write the expected state first, and the next apply
 * replaces it with the player's own. Volume sending and cover loading run as tasks that capture
 * this, so the destructor cancels them.
 */
#include "App/Music/SpotifyController.h"

#include <algorithm>
#include <cmath>

#include "Platform/Foundation/Json.h"

#include "App/State/AppState.h"
#include "App/State/IslandNotifications.h"
#include "App/State/SafeWebURL.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Http.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Url.h"
#include "Platform/Host/ApplicationPresence.h"
#include "Platform/Services/MprisPlayers.h"
#include "YarvoKit/PillCatalog.h"

namespace lf {

namespace {

const char* const kPill = PillId::spotify;
constexpr size_t kCacheSize = 12;

// Empty parts are dropped, so "a::b" gives two parts. At the last part start becomes size + 1,
// which ends the loop, and an empty id gives an empty list.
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
    // Callbacks and posted work hold a weak reference to alive_ and return early once it is gone,
    // so a late call does not reach a destroyed controller.
    std::weak_ptr<SpotifyController*> weak = alive_;
    // The player's own property changes stand for its notifications, its name on the bus for launch and quit.
    observers_.push_back(s_.players->observe([weak](const std::string& name, MprisChange change) {
        auto a = weak.lock();
        if (!a || name != busName) return;
        SpotifyController& c = **a;
        if (change == MprisChange::vanished) {
            c.clearState();
        } else if (auto p = c.s_.players->player(name)) {
            c.apply(*p);
        }
    }));
    observers_.push_back(s_.state->activeIntegrations.sink([weak](const std::set<std::string>& set) {
        auto a = weak.lock();
        if (!a) return;
        SpotifyController& c = **a;
        // The refresh belongs to the change from absent to present. An empty wasActive_ counts as
        // absent, so the first set delivered with the pill in it refreshes too.
        if (set.count(kPill)) {
            // After the central state has stored the set and added the pill.
            if (!c.wasActive_.value_or(false))
                c.s_.loop->post([weak] {
                    if (auto again = weak.lock()) (*again)->refresh();
                });
            c.wasActive_ = true;
        } else {
            c.clearState();
            c.wasActive_ = false;
        }
    }));
}

SpotifyController::~SpotifyController() {
    // Subscriptions go before the tasks, so no new change can start a task after the cancelling.
    // Resetting alive_ then turns a refresh still waiting in the loop into a no-op.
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

// Running means that a player with this name is on the bus. The commands test this first and do
// nothing without it.
bool SpotifyController::isRunning() const {
    return s_.players->player(busName).has_value();
}

bool SpotifyController::isInstalled() const {
    return isRunning() || s_.apps->applicationURL(bundleId).has_value();
}

void SpotifyController::openSpotify() {
    if (isRunning()) {
        // Its window when the desktop shows one; else the player's own Raise.
        if (!s_.apps->activate(bundleId, false)) s_.players->call(busName, "Raise");
        return;
    }
    if (auto url = s_.apps->applicationURL(bundleId)) s_.apps->openApplication(*url);
}

void SpotifyController::openDownloadPage() {
    s_.apps->openURL(spotify_web::downloadPage);
}

std::string SpotifyController::itemId(const std::string& mprisTrackId) {
    static const std::string prefix = "/com/spotify/";
    // An id without the prefix is returned as it came, so one already in colon form passes
    // through. "/com/spotify/ad/1" becomes "spotify:ad:1", the form isAdvertisement looks for.
    if (mprisTrackId.rfind(prefix, 0) != 0) return mprisTrackId;
    std::string rest = mprisTrackId.substr(prefix.size());
    std::replace(rest.begin(), rest.end(), '/', ':');
    return "spotify:" + rest;
}

std::string SpotifyController::coverAddress(const std::string& artUrl) {
    // Older players name covers on the web player's host; the same image lives on the image host.
    const std::string webImage = std::string("https://") + spotify_web::webPlayerHost + "/image/";
    if (artUrl.rfind(webImage, 0) == 0)
        return std::string("https://") + spotify_web::imageHost + "/image/" + artUrl.substr(webImage.size());
    return artUrl;
}

// ---- Mirror

void SpotifyController::refresh() {
    if (!active()) return;
    auto p = s_.players->player(busName);
    if (!p) return;
    // The mirrored copy is shown at once; what the reload changes arrives later through the
    // players observer.
    apply(*p);
    s_.players->reload(busName);
}

void SpotifyController::apply(const MprisPlayer& p) {
    if (!active()) return;
    // A title without an id is still shown; the state is cleared when both are missing or the
    // player has stopped.
    if (p.status == "Stopped" || (p.trackId.empty() && p.title.empty())) {
        clearState();
        return;
    }
    SpotifyTrack t;
    t.id = itemId(p.trackId);
    t.title = player_text::shortTitle(p.title);
    t.artist = player_text::featuredArtistCut(p.artist());
    t.album = p.album;
    t.duration = p.length;
    if (!p.artUrl.empty()) t.artworkURL = coverAddress(p.artUrl);
    setTrack(t);
    // Written before setPlaying, which on a change extrapolates from these two values: with a
    // fresh date that adds next to nothing. The track and position are also in place by the time
    // setPlaying posts the reveal.
    positionAnchor = std::max(p.position, 0.0);
    positionDate = now();
    setPlaying(p.playing());
    shuffling = p.shuffle;
    // Repeating one track counts as repeating too, while setRepeating asks for "Playlist" when
    // switched on.
    repeating = !p.loopStatus.empty() && p.loopStatus != "None";
    // While a value set here still waits to be sent, the player's volume is ignored; otherwise an
    // older report would overwrite the newer choice.
    if (!pendingVolume_ && p.volume) volume = int(std::round(*p.volume * 100));
    // Tried on every apply until a cover is there, so a failed load gets another chance at the
    // player's next change.
    if (!artwork.get() && track.get()) loadArtwork(*track.get());
}

// With an anchor of 30 taken at time 100, a playing item is at 42 at time 112, or at 40 when it
// lasts only 40 seconds. A time before the anchor adds nothing, and a duration of 0 means no upper
// limit.
double SpotifyController::position(double at) const {
    double elapsed = isPlaying.get() ? std::max(at - positionDate.get(), 0.0) : 0.0;
    double p = positionAnchor.get() + elapsed;
    if (track.get() && track.get()->duration > 0) return std::min(p, track.get()->duration);
    return p;
}

void SpotifyController::setTrack(SpotifyTrack t) {
    const bool sameId = track.get() && track.get()->id == t.id;
    // Copied out because t is moved from before the cache lookup.
    const std::string id = t.id;
    track = std::move(t);
    // A new item takes its cached cover or none at all, so the previous item's cover does not stay
    // beside the new title. The same id keeps the cover it has.
    if (!sameId) {
        auto it = cache_.find(id);
        artwork = it == cache_.end() ? nullptr : it->second;
    }
    syncTaskName();
}

void SpotifyController::setPlaying(bool p) {
    const bool was = isPlaying.get();
    if (p != was) {
        // Must run before isPlaying changes, because position reads it. Pausing 12 seconds after
        // an anchor of 30 stores 42; with the flag flipped first those 12 seconds would be lost.
        // On resuming, the new date keeps the paused time from being counted.
        positionAnchor = std::max(position(now()), 0.0);
        positionDate = now();
    }
    isPlaying = p;
    if (p && !was) s_.center->post(IslandNotification::musicReveal);
}

// The cover cache stays, so an item that comes back has its picture at once. A load still under
// way finishes into the cache, and its check of the current track keeps it off the screen.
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
    // The pill shows "Advertisement", else the track's title, else the catalog's name for the
    // pill, else "Spotify".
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
        // The index comes from the list read above, so it is checked again against the list handed
        // over here.
        if (index < list.size()) list[index].name = name;
    });
}

// ---- Commands

void SpotifyController::send(const char* method) {
    // The player's property changes bring the new state back.
    s_.players->call(busName, method);
}

void SpotifyController::play() {
    if (isRunning()) send("Play");
}

void SpotifyController::pause() {
    if (isRunning()) send("Pause");
}

void SpotifyController::playPause() {
    if (!isRunning()) return;
    // Flipped before the player answers so that the change shows at once; the next apply sets
    // whatever the player reports.
    setPlaying(!isPlaying.get());
    send("PlayPause");
}

void SpotifyController::nextTrack() {
    if (isRunning()) send("Next");
}

void SpotifyController::previousTrack() {
    if (isRunning()) send("Previous");
}

void SpotifyController::seek(double seconds) {
    if (!isRunning() || !track.get() || track.get()->isAdvertisement()) return;
    // The target stays at least a second before the end: in a 180 second item 500 becomes 179 and
    // -5 becomes 0. An item with duration 0 gives 0 for every request.
    const double target = std::min(std::max(seconds, 0.0), std::max(track.get()->duration - 1, 0.0));
    positionAnchor = target;
    positionDate = now();
    s_.players->setPosition(busName, std::round(target));
}

void SpotifyController::setShuffling(bool on) {
    if (!isRunning()) return;
    shuffling = on;
    s_.players->setShuffle(busName, on);
}

void SpotifyController::setRepeating(bool on) {
    if (!isRunning()) return;
    repeating = on;
    s_.players->setLoopStatus(busName, on ? "Playlist" : "None");
}

void SpotifyController::setVolume(int v) {
    if (!isRunning()) return;
    const int c = std::clamp(v, 0, 100);
    volume = c;
    pendingVolume_ = c;
    // A sender is already looping and will pick up the value just stored, so a second one must not
    // start.
    if (volumeSending_) return;
    volumeSending_ = true;
    // One sender: the first value goes at once, values given meanwhile collapse into the newest, sent after the
    // answer and a short pause.
    tasks_.start(
        [this]() -> Task<void> {
            while (pendingVolume_) {
                // The slot is emptied before the awaits, so a value set meanwhile is seen by the
                // next loop test. If 50 and then 60 arrive while 40 is being sent, 50 is skipped
                // and 60 goes next.
                const int value = *std::exchange(pendingVolume_, std::nullopt);
                MprisPlayers* players = s_.players;
                // A local, not a temporary in the co_await (GCC 12 would destroy it twice).
                std::function<CancelHandle(std::function<void(bool)>)> send = [players, value](auto done) {
                    players->setVolume(busName, value / 100.0, std::move(done));
                    return CancelHandle{};
                };
                co_await awaitCallback<bool>(std::move(send));
                co_await sleepFor(0.12);
            }
            // There is no suspension between the last test of pendingVolume_ and this line, so on
            // the main thread no value can arrive in between and stay unsent.
            volumeSending_ = false;
        },
        *s_.loop);
}

// ---- Artwork

std::optional<std::string> SpotifyController::spotifyImageURL(const std::string& text) {
    auto url = safeWebURL(text);
    if (!url || url->scheme() != std::optional<std::string>("https") || !url->host()) return std::nullopt;
    const std::string host = lower(*url->host());
    // The dot put before each domain makes the suffix match whole host labels: "a.scdn.co" passes
    // and "myscdn.co" does not.
    if (host == spotify_web::imageHost || endsWith(host, std::string(".") + spotify_web::imageCdnDomain) ||
        endsWith(host, std::string(".") + spotify_web::secondCdnDomain))
        return url->toString();
    return std::nullopt;
}

std::string SpotifyController::oEmbedURL(const std::string& page) {
    return std::string("https://") + spotify_web::webPlayerHost + "/oembed?url=" + Url::encodeQueryComponent(page);
}

// Asks the oEmbed service for the page's thumbnail. Transport errors, a status other than 200,
// malformed JSON (parsed without exceptions) and a missing field all give nothing, and an address
// found must still pass spotifyImageURL.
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
    // Applies come often, so a load already under way for this item is not started twice. Another
    // item may load beside it and then takes over the marker.
    if (artworkLoadingId_ == t.id) return;
    artworkLoadingId_ = t.id;
    tasks_.start(
        [this, id = t.id, artworkURL = t.artworkURL, web = t.webURL()]() -> Task<void> {
            std::optional<std::string> url;
            if (artworkURL) url = spotifyImageURL(*artworkURL);
            // The page lookup is the fallback when the player gave no cover address or gave one
            // that spotifyImageURL refused.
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
                        // The track may have changed during the awaits; the image is cached either
                        // way but published only if its item is still current.
                        if (track.get() && track.get()->id == id) artwork = image;
                    }
                }
            }
            // Cleared only if the marker is still this task's, because a later item's load may
            // have replaced it.
            if (artworkLoadingId_ == id) artworkLoadingId_.reset();
        },
        *s_.loop);
}

// Storing an id again moves it to the back, while reading a cover does not. When a 13th id comes
// in, the one stored longest ago leaves both the map and the order list, which must hold the same
// ids.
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
