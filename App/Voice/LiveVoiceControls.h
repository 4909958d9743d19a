#pragma once
#include <functional>
#include <optional>
#include <string>

#include "App/Voice/VoiceActionRunner.h"

namespace lf {

class AppState;
class MainLoop;

// The two players as the live music seam drives them; every member may be left empty (it then does nothing).
struct LiveMusicPlayers {
    MainLoop* loop = nullptr;
    // Apple Music (on this desktop the user's other media player).
    std::function<bool()> musicRunning, musicIsPlaying;
    std::function<void()> musicPlay, musicPause, musicNext, musicPrevious;
    std::function<void(int)> musicAdjustVolume, musicSetVolume;
    std::function<Task<bool>(std::string)> musicPlaySearch, musicPlayPlaylist;
    // Spotify.
    std::function<bool()> spotifyRunning, spotifyIsPlaying;
    std::function<void()> spotifyPlay, spotifyPause, spotifyNext, spotifyPrevious;
    std::function<int()> spotifyVolume;
    std::function<void(int)> spotifySetVolume;
    // The desktop: starting a player, opening a web page.
    std::function<void()> launchMusic, launchSpotify;
    std::function<void(const std::string& url)> openURL;
};

// The players: the one that plays, else Apple Music whenever it runs, else Spotify (which ignores commands while it
// does not run).
class LiveMusicControl final : public MusicControlling {
  public:
    static constexpr int kVolumeStep = 25;
    static constexpr double kLaunchWait = 1.5;
    static constexpr const char* kSearchPage = "https://music.apple.com/search?term=";

    explicit LiveMusicControl(LiveMusicPlayers players) : p_(std::move(players)) {}
    bool isMusicRunning() override;
    bool isSpotifyRunning() override;
    void play() override;
    void pause() override;
    void nextTrack() override;
    void previousTrack() override;
    void volumeUp() override;
    void volumeDown() override;
    void setVolume(int level) override;
    Task<bool> playSearch(std::string query) override;
    Task<bool> playPlaylist(std::string name) override;
    Task<void> launchAndPlay() override;
    Task<void> launchSpotify() override;
    void openSearch(std::string query) override;

  private:
    static void call(const std::function<void()>& f) {
        if (f) f();
    }
    static bool ask(const std::function<bool()>& f) { return f && f(); }
    // Whether commands go to Apple Music rather than Spotify.
    bool musicFirst();
    LiveMusicPlayers p_;
};

// The island's pills in the central state; the state's own rules decide what changes.
class LivePillControl final : public PillControlling {
  public:
    explicit LivePillControl(AppState& state) : state_(state) {}
    std::set<std::string> activeIds() override;
    int activeCount() override;
    void toggleIntegration(const std::string& id) override;
    void setMainPill(const std::string& id) override;
    std::optional<std::string> mainPillId() override;

  private:
    AppState& state_;
};

}  // namespace lf
