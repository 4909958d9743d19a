#pragma once
// The Spotify player, mirrored and driven for the island through its MPRIS interface on the session bus: the
// current item, position, shuffle, repeat, volume and cover from the player's properties, the Spotify pill's name,
// and the transport, seek, shuffle, repeat and throttled volume commands. Main-thread only.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Music/PlayerScripts.h"
#include "App/State/Installed.h"
#include "Platform/Foundation/Published.h"
#include "Platform/Foundation/Task.h"
#include "Platform/UI/View.h"

namespace lf {

class AppState;
class ApplicationPresence;
class Http;
class MainLoop;
class MprisPlayers;
class NotificationCenter;
struct MprisPlayer;

// One playing item of Spotify.
struct SpotifyTrack {
    std::string id;  // "spotify:<kind>:<id>"; an advertisement's begins with "spotify:ad:"
    std::string title;
    std::string artist;
    std::string album;
    double duration = 0;  // seconds
    std::optional<std::string> artworkURL;

    // The item's page on the web player, for tracks and episodes only.
    std::optional<std::string> webURL() const;
    bool isAdvertisement() const { return id.rfind("spotify:ad:", 0) == 0; }
    bool operator==(const SpotifyTrack&) const = default;
};

namespace spotify_web {
inline constexpr const char* webPlayerHost = "open.spotify.com";
inline constexpr const char* imageHost = "i.scdn.co";
inline constexpr const char* imageCdnDomain = "scdn.co";
inline constexpr const char* secondCdnDomain = "spotifycdn.com";
inline constexpr const char* downloadPage = "https://www.spotify.com/download/";
}  // namespace spotify_web

class SpotifyController final : public ObservableObject {
  public:
    static constexpr const char* bundleId = "com.spotify.client";
    static constexpr const char* busName = "org.mpris.MediaPlayer2.spotify";

    struct Services {
        AppState* state = nullptr;
        NotificationCenter* center = nullptr;
        MainLoop* loop = nullptr;
        MprisPlayers* players = nullptr;
        ApplicationPresence* apps = nullptr;
        Http* http = nullptr;
    };

    explicit SpotifyController(Services services);
    ~SpotifyController() override;

    static SpotifyController& shared();
    static Installed<SpotifyController>& installed();

    Published<std::optional<SpotifyTrack>> track{std::nullopt, this};
    Published<bool> isPlaying{false, this};
    Published<double> positionAnchor{0, this};
    Published<double> positionDate{0, this};
    Published<bool> shuffling{false, this};
    Published<bool> repeating{false, this};
    Published<int> volume{50, this};
    Published<std::shared_ptr<const ui::Bitmap>> artwork{nullptr, this};

    // The live position in seconds at a wall time.
    double position(double at) const;
    // Takes the player's mirrored state and has it read again.
    void refresh();
    bool isRunning() const;
    bool isInstalled() const;
    void openSpotify();
    void openDownloadPage();

    // Commands.
    void play();
    void pause();
    void playPause();
    void nextTrack();
    void previousTrack();
    void seek(double seconds);
    void setShuffling(bool on);
    void setRepeating(bool on);
    void setVolume(int v);

    static std::optional<std::string> spotifyImageURL(const std::string& text);
    static std::string oEmbedURL(const std::string& page);
    // The item id the player's MPRIS track id stands for ("/com/spotify/track/<id>" gives "spotify:track:<id>").
    static std::string itemId(const std::string& mprisTrackId);
    // The cover address the player gives, on the image host when it names the web player's image path.
    static std::string coverAddress(const std::string& artUrl);
    // The cached ids, stored longest ago first.
    const std::vector<std::string>& artworkCacheOrder() const { return cacheOrder_; }
    bool artworkLoading() const { return artworkLoadingId_.has_value(); }

  private:
    void send(const char* method);
    void apply(const MprisPlayer& player);
    void setTrack(SpotifyTrack t);
    void setPlaying(bool p);
    void clearState();
    void syncTaskName();
    bool active() const;
    double now() const;
    void loadArtwork(const SpotifyTrack& t);
    Task<std::optional<std::string>> oEmbedThumbnail(std::string page);
    void cacheArtwork(std::shared_ptr<const ui::Bitmap> image, const std::string& id);

    Services s_;
    std::shared_ptr<SpotifyController*> alive_;
    std::vector<Subscription> observers_;
    std::optional<bool> wasActive_;
    std::map<std::string, std::shared_ptr<const ui::Bitmap>> cache_;
    std::vector<std::string> cacheOrder_;
    std::optional<std::string> artworkLoadingId_;
    std::optional<int> pendingVolume_;
    bool volumeSending_ = false;
    TaskSet tasks_;
};

}  // namespace lf
