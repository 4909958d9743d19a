/*
 * Follows the first media player on the bus that is not Spotify and mirrors its track and play
 * state into published fields, the app state and the music pill's name. Each player change leads
 * through follow() and apply() to syncTaskName(). Commands go the other way: they look up the
 * player again at each call and leave the mirror alone, so it changes when the player reports
 * back. While the music integration is off, no track data is taken over.
 */
#include "App/Music/MusicController.h"

#include <algorithm>
#include <cmath>

#include "App/Music/SpotifyController.h"
#include "App/State/AppState.h"
#include "App/State/IslandNotifications.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Host/ApplicationPresence.h"
#include "Platform/Host/LinuxApps.h"
#include "Platform/Services/MprisPlayers.h"
#include "YarvoKit/PillCatalog.h"

namespace lf {

namespace {

const char* const kPill = PillId::music;

// Further instances of a player add a dot and a suffix to its bus name. Comparing with the dot
// included catches those but not another player whose name merely begins the same way.
bool isSpotify(const std::string& busName) {
    const std::string spotify = SpotifyController::busName;
    return busName == spotify || busName.rfind(spotify + ".", 0) == 0;
}

}  // namespace

MusicController::MusicController(Services services)
    : s_(std::move(services)), alive_(std::make_shared<MusicController*>(this)) {
    // A list passed in is kept; an empty one is filled with the known players other than Spotify.
    if (s_.launchable.empty())
        for (const host::LinuxApp& app : host::linuxApps())
            if (app.kind == "player" && app.id != SpotifyController::bundleId) s_.launchable.push_back(app.id);
    // Callbacks hold this weak handle instead of `this`, so one that runs after destruction finds
    // nothing and returns.
    std::weak_ptr<MusicController*> weak = alive_;
    // The players' property changes stand for the player's notifications, their names on the bus for launch and
    // quit; any of them may change which player is followed.
    observers_.push_back(s_.players->observe([weak](const std::string& name, MprisChange) {
        auto a = weak.lock();
        if (!a || isSpotify(name)) return;
        (*a)->follow();
    }));
    observers_.push_back(s_.state->activeIntegrations.sink([weak](const std::set<std::string>& set) {
        auto a = weak.lock();
        if (!a) return;
        MusicController& c = **a;
        // Switching the integration off clears the mirror at once, while switching it on has to
        // wait for the next turn of the loop.
        if (!set.count(kPill)) {
            c.clearState();
        } else {
            // After the central state has stored the set and added the pill.
            c.s_.loop->post([weak] {
                if (auto again = weak.lock()) (*again)->follow();
            });
        }
    }));
}

MusicController::~MusicController() {
    // The observers go first so that no new work begins, then the running tasks, which use `this`.
    // Dropping the handle last disarms callbacks already posted to the loop.
    observers_.clear();
    tasks_.cancelAll();
    alive_.reset();
}

Installed<MusicController>& MusicController::installed() {
    // The slot has no fallback maker, so a controller has to be installed before shared() is used.
    static Installed<MusicController> slot("MusicController");
    return slot;
}

MusicController& MusicController::shared() {
    return installed().get();
}

// The order of the player list decides, not which player is playing. None is returned when Spotify
// is the only one or the list is empty.
std::optional<std::string> MusicController::followedPlayer() const {
    for (const MprisPlayer& p : s_.players->players())
        if (!isSpotify(p.busName)) return p.busName;
    return std::nullopt;
}

bool MusicController::isMusicRunning() const {
    return followedPlayer().has_value();
}

bool MusicController::integrationActive() const {
    return s_.state->activeIntegrations.get().count(kPill) > 0;
}

std::optional<std::string> MusicController::cleanArtist(const std::optional<std::string>& artist) {
    // Missing and empty both become none, so views have one case to check.
    if (!artist || artist->empty()) return std::nullopt;
    return player_text::featuredArtistCut(*artist);
}

// ---- The mirror

void MusicController::follow() {
    followed_ = followedPlayer();
    std::optional<MprisPlayer> p;
    // The player can be gone from the bus by now; that is handled like having no player.
    if (followed_) p = s_.players->player(*followed_);
    if (!p) {
        // Cleared before clearState(), because that renames the pill and would otherwise pick up
        // the old player's name.
        playerName = std::nullopt;
        clearState();
        return;
    }
    // Set before apply() for the same reason: the pill falls back to this name when there is no
    // title.
    playerName = p->identity.empty() ? std::nullopt : std::optional(p->identity);
    apply(*p);
}

void MusicController::apply(const MprisPlayer& p) {
    if (!integrationActive()) return;
    const bool playing = p.playing();
    // Read before applyPlaying() overwrites it, as the reveal depends on the change from paused to
    // playing.
    const bool wasPlaying = s_.state->musicPlaying.get();
    // A stopped player has no current track, whatever it still lists.
    const bool stopped = p.status == "Stopped" || p.title.empty();
    // A player that plays without giving a title counts as playing but has no track, so the pill
    // shows the player's name.
    trackTitle = stopped ? std::nullopt : std::optional(shortTitle(p.title));
    artist = stopped ? std::nullopt : cleanArtist(p.artist());
    album = stopped || p.album.empty() ? std::nullopt : std::optional(p.album);
    applyPlaying(playing, wasPlaying);
}

void MusicController::applyPlaying(bool playing, bool wasPlaying) {
    isPlaying = playing;
    s_.state->musicPlaying = playing;
    syncTaskName();
    // Posted last, so receivers find the new state and pill name in place. Repeated reports during
    // playback do not reveal the island again.
    if (playing && !wasPlaying) s_.center->post(IslandNotification::musicReveal);
}

void MusicController::clearState() {
    trackTitle = std::nullopt;
    artist = std::nullopt;
    album = std::nullopt;
    isPlaying = false;
    s_.state->musicPlaying = false;
    syncTaskName();
}

// The name is the track title, else the player's name while the integration is on, else the
// catalogue's name, else a fixed text.
void MusicController::syncTaskName() {
    const auto& tasks = s_.state->tasks.get();
    auto it = std::find_if(tasks.begin(), tasks.end(), [](const AgentTask& t) { return t.id == kPill; });
    // Without a music pill there is nothing to rename; the task list is left untouched.
    if (it == tasks.end()) return;
    const size_t index = size_t(it - tasks.begin());
    std::string name;
    if (trackTitle.get() && !trackTitle.get()->empty()) {
        name = *trackTitle.get();
    } else if (playerName.get() && integrationActive()) {
        name = *playerName.get();
    } else if (const PillDefinition* def = PillCatalog::definition(kPill)) {
        name = def->name;
    } else {
        name = "Apple Music";
    }
    s_.state->tasks.mutate([&](std::vector<AgentTask>& list) {
        // The position was found before the mutation, so it is checked against the list handed in
        // here.
        if (index < list.size()) list[index].name = name;
    });
}

// ---- Commands

void MusicController::transport(const char* method) {
    // With no player to follow, the command is dropped silently.
    if (auto name = followedPlayer()) s_.players->call(*name, method);
}

void MusicController::playPause() {
    transport("PlayPause");
}
void MusicController::play() {
    transport("Play");
}
void MusicController::pause() {
    transport("Pause");
}
void MusicController::nextTrack() {
    transport("Next");
}
void MusicController::previousTrack() {
    transport("Previous");
}

void MusicController::setVolume(int level) {
    // Percent is limited first and then turned into the player's 0 to 1 scale: 35 becomes 0.35 and
    // 150 becomes 1.0.
    level = std::clamp(level, 0, 100);
    if (auto name = followedPlayer()) s_.players->setVolume(*name, level / 100.0);
}

void MusicController::adjustVolume(int delta) {
    auto name = followedPlayer();
    if (!name) return;
    auto p = s_.players->player(*name);
    if (!p || !p->volume) return;
    // Rounded rather than cut off, since 0.29 * 100 comes out just below 29 in floating point and
    // would lose a step. A volume of 0.47 with a delta of 10 is sent as 0.57.
    const int now = int(std::lround(*p->volume * 100));
    s_.players->setVolume(*name, std::clamp(now + delta, 0, 100) / 100.0);
}

Task<std::optional<int>> MusicController::getVolume() {
    auto name = followedPlayer();
    if (!name) co_return std::nullopt;
    auto p = s_.players->player(*name);
    if (!p || !p->volume) co_return std::nullopt;
    co_return int(std::lround(*p->volume * 100));
}

void MusicController::getVolume(std::function<void(std::optional<int>)> done) {
    // The task is held by tasks_, which the destructor cancels, so `this` stays valid while it
    // runs.
    tasks_.start(
        [this, done]() -> Task<void> {
            std::optional<int> v = co_await getVolume();
            done(v);
        },
        *s_.loop);
}

// Ignores the text and reports false, so callers learn that nothing was started.
Task<bool> MusicController::playSearch(std::string) {
    co_return false;
}

Task<bool> MusicController::playPlaylist(std::string name) {
    auto player = followedPlayer();
    if (!player) co_return false;
    MprisPlayers* players = s_.players;
    // Bus name and playlist name are held by value, because the coroutine is suspended until the
    // player's answer arrives.
    const std::string bus = *player;
    // A local, not a temporary in the co_await (GCC 12 would destroy it twice).
    std::function<CancelHandle(std::function<void(bool)>)> activate = [players, bus, name](std::function<void(bool)> done) {
        players->activatePlaylist(bus, name, std::move(done));
        return CancelHandle{};
    };
    co_return co_await awaitCallback<bool>(std::move(activate));
}

// Has to choose in the same order as openMusic(), or the name shown would not be the app that
// opens. A running player without an identity gives none.
std::optional<std::string> MusicController::openableName() const {
    if (isMusicRunning()) return playerName.get();
    for (const std::string& id : s_.launchable) {
        if (!s_.apps->applicationURL(id)) continue;
        for (const host::LinuxApp& app : host::linuxApps())
            if (app.id == id) return app.name;
        // An app that can be opened but is not in the table is shown by its id.
        return id;
    }
    return std::nullopt;
}

void MusicController::openMusic() {
    if (auto name = followedPlayer()) {
        // A running player is brought forward and no other one is started, even if it shows no
        // window.
        auto p = s_.players->player(*name);
        // The player's window by its desktop entry when the desktop shows one; else its own Raise.
        if (p && !p->desktopEntry.empty() &&
            s_.apps->activate(host::appIdForLinuxId(p->desktopEntry).value_or(p->desktopEntry), true))
            return;
        s_.players->call(*name, "Raise");
        return;
    }
    for (const std::string& id : s_.launchable) {
        // Entries that are not installed are skipped; the first one found is opened and the search
        // ends. If none is found, nothing happens.
        if (auto url = s_.apps->applicationURL(id)) {
            s_.apps->openApplication(*url);
            return;
        }
    }
}

}  // namespace lf
