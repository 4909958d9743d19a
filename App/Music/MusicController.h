#pragma once
// The user's other media player (not Spotify), mirrored and driven for the island's music pill through MPRIS on the
// session bus: the most recently active player's current track title, artist and album, its name, the playing flag
// of the central state, the music pill's name, and the transport, volume and playlist commands. Main-thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Music/PlayerScripts.h"
#include "App/State/Installed.h"
#include "Platform/Foundation/Published.h"
#include "Platform/Foundation/Task.h"

namespace lf {

class AppState;
class ApplicationPresence;
class MainLoop;
class MprisPlayers;
class NotificationCenter;
struct MprisPlayer;

class MusicController final : public ObservableObject {
  public:
    struct Services {
        AppState* state = nullptr;
        NotificationCenter* center = nullptr;
        MainLoop* loop = nullptr;
        MprisPlayers* players = nullptr;
        ApplicationPresence* apps = nullptr;
        // The desktop's players to start when none runs, in order of preference (bundle ids of the application
        // table); none: the table's players but Spotify.
        std::vector<std::string> launchable;
    };

    explicit MusicController(Services services);
    ~MusicController() override;

    static MusicController& shared();
    static Installed<MusicController>& installed();

    Published<std::optional<std::string>> trackTitle{std::nullopt, this};
    Published<std::optional<std::string>> artist{std::nullopt, this};
    Published<std::optional<std::string>> album{std::nullopt, this};
    // Whether the followed player plays (the central state's flag is shared with Spotify).
    Published<bool> isPlaying{false, this};
    // The followed player's own name ("Rhythmbox"); none while no player is on the bus.
    Published<std::optional<std::string>> playerName{std::nullopt, this};

    void playPause();
    void play();
    void pause();
    void nextTrack();
    void previousTrack();
    void setVolume(int level);
    void adjustVolume(int delta);
    // None when no player runs or it has no volume.
    Task<std::optional<int>> getVolume();
    // The same for callers outside a task: the answer comes on the main thread.
    void getVolume(std::function<void(std::optional<int>)> done);
    // A player offers no search of its library over the bus: always false, so the caller falls back.
    Task<bool> playSearch(std::string query);
    // Starts the player's playlist of that name; true when the player did.
    Task<bool> playPlaylist(std::string name);
    // Brings the player forward, or starts an installed one.
    void openMusic();
    // The name of the player openMusic() would bring forward or start; none when there is none.
    std::optional<std::string> openableName() const;

    bool isMusicRunning() const;
    // The bus name of the followed player: the most recently active one that is not Spotify.
    std::optional<std::string> followedPlayer() const;
    static std::string shortTitle(const std::string& name) { return player_text::shortTitle(name); }
    static std::optional<std::string> cleanArtist(const std::optional<std::string>& artist);

  private:
    void follow();
    void apply(const MprisPlayer& player);
    void transport(const char* method);
    void applyPlaying(bool playing, bool wasPlaying);
    void clearState();
    void syncTaskName();
    bool integrationActive() const;

    Services s_;
    std::shared_ptr<MusicController*> alive_;
    std::vector<Subscription> observers_;
    std::optional<std::string> followed_;
    TaskSet tasks_;
};

}  // namespace lf
