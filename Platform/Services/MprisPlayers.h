#pragma once
// The desktop's media players through MPRIS on the session bus: a mirror of every player's root and player
// properties (kept current by their PropertiesChanged and Seeked signals and by the bus's NameOwnerChanged), and the
// player's own methods and writable properties for commands. Main thread only; changes are told on the main thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/Published.h"

namespace lf {

// One player as last read from the bus.
struct MprisPlayer {
    static constexpr const char* namePrefix = "org.mpris.MediaPlayer2.";

    std::string busName;       // "org.mpris.MediaPlayer2.<player>[.instance…]"
    std::string identity;      // the player's own display name
    std::string desktopEntry;  // its desktop file id without ".desktop", when it names one
    bool canRaise = false;
    std::string status;  // "Playing", "Paused" or "Stopped"; empty until read
    std::string trackId;  // mpris:trackid (an object path for conforming players)
    std::string title;
    std::vector<std::string> artists;
    std::string album;
    std::string artUrl;
    double length = 0;    // seconds; 0 when the player does not say
    double position = 0;  // seconds, as read with the newest change
    bool canSeek = false;
    bool shuffle = false;
    bool hasShuffle = false;
    std::string loopStatus;  // "None", "Track" or "Playlist"; empty when the player has none
    std::optional<double> volume;  // 0…1; none when the player has no volume
    // Larger is more recent: the order in which players appeared or started playing.
    std::uint64_t activity = 0;

    std::string artist() const;  // the artists joined by ", "
    bool playing() const { return status == "Playing"; }
};

enum class MprisChange {
    appeared,  // a player took its name and its properties have been read
    changed,   // its properties changed (the position is read again with every change)
    seeked,    // it jumped to another position
    vanished,  // it left the bus
};

class MprisPlayers {
  public:
    struct Options {
        // None: the session bus the environment names (never one launched for the purpose).
        std::optional<std::string> sessionBusAddress;
    };
    explicit MprisPlayers(Options options);
    ~MprisPlayers();
    MprisPlayers(const MprisPlayers&) = delete;
    MprisPlayers& operator=(const MprisPlayers&) = delete;

    // Whether a session bus answered.
    bool connected() const;
    // The players whose properties have been read, the most recently active first.
    std::vector<MprisPlayer> players() const;
    std::optional<MprisPlayer> player(const std::string& busName) const;
    [[nodiscard]] Subscription observe(std::function<void(const std::string& busName, MprisChange)> fn);

    // Commands. Each returns at once; `done` gets whether the player answered without an error, on the main thread.
    using Done = std::function<void(bool ok)>;
    // A method of the player interface without arguments ("PlayPause", "Play", "Pause", "Next", "Previous",
    // "Stop"), or "Raise" of the root interface.
    void call(const std::string& busName, const std::string& method, Done done = {});
    // To an absolute position: SetPosition for the current track when its id is an object path, else a relative Seek
    // from the mirrored position.
    void setPosition(const std::string& busName, double seconds, Done done = {});
    void setShuffle(const std::string& busName, bool on, Done done = {});
    void setLoopStatus(const std::string& busName, const std::string& status, Done done = {});
    void setVolume(const std::string& busName, double volume, Done done = {});
    // Starts the player's playlist of that name (the Playlists interface, compared without case); false when the
    // player has no such interface or no such playlist.
    void activatePlaylist(const std::string& busName, const std::string& name, Done done);
    // Reads the player's properties again; the answer comes as a change.
    void reload(const std::string& busName);

    // The session bus's players, made on first use.
    static MprisPlayers& shared();
    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace lf
