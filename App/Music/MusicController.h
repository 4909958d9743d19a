#pragma once
// The Apple Music player, mirrored and driven for the island: the current track's title, artist and album from
// the player's broadcast and its state script, the playing and refused flags of the central state, the music
// pill's name, and the transport, volume, search and playlist commands. Every script runs on the controller's own
// serial queue, one at a time, never on the main thread; everything else is main-thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Music/PlayerScripts.h"
#include "App/State/Installed.h"
#include "Platform/Foundation/Published.h"
#include "Platform/Foundation/SerialQueue.h"
#include "Platform/Foundation/Task.h"

namespace lf {

class AppState;
class ApplicationPresence;
class Defaults;
class MainLoop;
class NotificationCenter;
class ScriptRunner;

class MusicController final : public ObservableObject {
  public:
    static constexpr const char* bundleId = "com.apple.Music";
    static constexpr const char* grantKey = "vimbel.musicAutomationGranted";

    struct Services {
        AppState* state = nullptr;
        Defaults* defaults = nullptr;
        NotificationCenter* center = nullptr;
        MainLoop* loop = nullptr;
        ScriptRunner* scripts = nullptr;
        ApplicationPresence* apps = nullptr;
    };

    struct ScriptResult {
        enum class Kind { success, denied, error } kind = Kind::error;
        std::vector<std::string> items;
    };

    explicit MusicController(Services services);
    ~MusicController() override;

    static MusicController& shared();
    static Installed<MusicController>& installed();

    Published<std::optional<std::string>> trackTitle{std::nullopt, this};
    Published<std::optional<std::string>> artist{std::nullopt, this};
    Published<std::optional<std::string>> album{std::nullopt, this};

    void playPause();
    void play();
    void pause();
    void nextTrack();
    void previousTrack();
    void setVolume(int level);
    void adjustVolume(int delta);
    // None when Music does not run (no script is sent), refuses, fails or answers something else than an integer.
    Task<std::optional<int>> getVolume();
    // The same for callers outside a task: the answer comes on the main thread.
    void getVolume(std::function<void(std::optional<int>)> done);
    Task<bool> playSearch(std::string query);
    Task<bool> playPlaylist(std::string name);
    void openMusic();
    void openAutomationSettings();

    bool isMusicRunning() const;
    static std::string shortTitle(const std::string& name) { return player_text::shortTitle(name); }
    static std::optional<std::string> cleanArtist(const std::optional<std::string>& artist);

    // The texts sent to Music.
    static std::string command(const std::string& verb);
    static std::string stateScript();
    static std::string searchScript(const std::string& query);
    static std::string playlistScript(const std::string& name);

    // The player's broadcast, as its observer hands it over.
    void handlePlayerInfo(std::optional<std::string> playerState, std::optional<std::string> name,
                          std::optional<std::string> artist, std::optional<std::string> album);
    void fetchAndApply();
    Task<ScriptResult> runAppleScript(std::string source);
    // Waits until every script submitted so far has answered (its answer is then posted to the loop).
    void waitForScripts() { queue_.drain(); }

  private:
    CallbackAwait<ScriptResult> submit(std::string source);
    void runDropped(std::string source);
    void transport(const std::string& verb);
    void applyPlaying(bool playing, bool wasPlaying);
    void clearState();
    void syncTaskName();
    bool integrationActive() const;

    Services s_;
    std::shared_ptr<MusicController*> alive_;
    std::vector<Subscription> observers_;
    TaskSet tasks_;
    // Last, so that it finishes its scripts first when the controller goes.
    SerialQueue queue_{"fr.vaskeldrune.LedgeFinch.music"};
};

}  // namespace lf
