/*
 * Carries voice commands out on the two players and on the island's pills. Each transport or
 * volume command asks musicFirst for its target at that moment, so the choice follows the player
 * that is heard and not a stored setting. Player callbacks are tested before they are called, so
 * one left empty makes its command a no-op or a false result. The launch methods wait, then ask
 * again whether the player runs before they start playback.
 */
#include "App/Voice/LiveVoiceControls.h"

#include <algorithm>

#include "App/State/AppState.h"
#include <cctype>
#include <string_view>

namespace lf {

bool LiveMusicControl::isMusicRunning() { return p_.musicRunning && p_.musicRunning(); }
bool LiveMusicControl::isSpotifyRunning() { return p_.spotifyRunning && p_.spotifyRunning(); }

// Gives false at once when Apple Music is not running. With both running, Spotify wins only if it
// plays and Apple Music does not; with both paused, Apple Music gets the command.
bool LiveMusicControl::musicFirst() {
    if (!isMusicRunning()) return false;
    // Both run: the command is for the one the user hears.
    return ask(p_.musicIsPlaying) || !(isSpotifyRunning() && ask(p_.spotifyIsPlaying));
}

void LiveMusicControl::play() { call(musicFirst() ? p_.musicPlay : p_.spotifyPlay); }
void LiveMusicControl::pause() { call(musicFirst() ? p_.musicPause : p_.spotifyPause); }
void LiveMusicControl::nextTrack() { call(musicFirst() ? p_.musicNext : p_.spotifyNext); }
void LiveMusicControl::previousTrack() { call(musicFirst() ? p_.musicPrevious : p_.spotifyPrevious); }

void LiveMusicControl::volumeUp() {
    if (musicFirst()) {
        if (p_.musicAdjustVolume) p_.musicAdjustVolume(kVolumeStep);
    } else if (p_.spotifySetVolume) {
        // Spotify offers no relative step here, so the new level is built from the current one: 50
        // becomes 75. Without a volume reader the current level counts as 0.
        p_.spotifySetVolume((p_.spotifyVolume ? p_.spotifyVolume() : 0) + kVolumeStep);
    }
}

void LiveMusicControl::volumeDown() {
    if (musicFirst()) {
        if (p_.musicAdjustVolume) p_.musicAdjustVolume(-kVolumeStep);
    } else if (p_.spotifySetVolume) {
        p_.spotifySetVolume((p_.spotifyVolume ? p_.spotifyVolume() : 0) - kVolumeStep);
    }
}

void LiveMusicControl::setVolume(int level) {
    if (musicFirst()) {
        if (p_.musicSetVolume) p_.musicSetVolume(std::clamp(level, 0, 100));
    } else if (p_.spotifySetVolume) {
        p_.spotifySetVolume(level);
    }
}

Task<bool> LiveMusicControl::playSearch(std::string query) {
    if (!isMusicRunning() || !p_.musicPlaySearch) co_return false;
    co_return co_await p_.musicPlaySearch(std::move(query));
}

Task<bool> LiveMusicControl::playPlaylist(std::string name) {
    if (!isMusicRunning() || !p_.musicPlayPlaylist) co_return false;
    co_return co_await p_.musicPlayPlaylist(std::move(name));
}

Task<void> LiveMusicControl::launchAndPlay() {
    if (!isMusicRunning()) {
        call(p_.launchMusic);
        try {
            // Cancelling ends only the wait: the exception is swallowed and the check below still
            // decides whether to play.
            co_await sleepFor(kLaunchWait);
        } catch (const TaskCancelled&) {
        }
    }
    if (isMusicRunning()) call(p_.musicPlay);
}

Task<void> LiveMusicControl::launchSpotify() {
    if (isSpotifyRunning()) {
        call(p_.spotifyPlay);
        co_return;
    }
    call(p_.launchSpotify);
    try {
        co_await sleepFor(kLaunchWait);
    } catch (const TaskCancelled&) {
    }
    if (isSpotifyRunning()) call(p_.spotifyPlay);
}

void LiveMusicControl::openSearch(std::string query) {
    // Characters a query may hold stay as they are; the rest (spaces, accented letters) is percent-encoded.
    static constexpr std::string_view allowed = "-._~!$&'()*+,;=:@/?";
    std::string encoded;
    for (unsigned char c : query) {
        if (std::isalnum(c) || allowed.find(static_cast<char>(c)) != std::string_view::npos) {
            encoded += static_cast<char>(c);
        } else {
            static constexpr char hex[] = "0123456789ABCDEF";
            // One byte becomes three characters, high half first: a space (0x20) gives %20, and é,
            // two bytes in UTF-8, gives %C3%A9.
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 15];
        }
    }
    if (p_.openURL) p_.openURL(kSearchPage + encoded);
}

std::set<std::string> LivePillControl::activeIds() { return state_.activeIntegrations.get(); }
int LivePillControl::activeCount() { return static_cast<int>(state_.activeIntegrations.get().size()); }
void LivePillControl::toggleIntegration(const std::string& id) { state_.toggleIntegration(id); }
void LivePillControl::setMainPill(const std::string& id) { state_.setMainPill(id); }
std::optional<std::string> LivePillControl::mainPillId() { return state_.mainPillId.get(); }

}  // namespace lf
