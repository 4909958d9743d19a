#pragma once
// A session bus of the test's own, and a media player on it (tests/support/fake-mpris-player.py): the test drives
// the player with JSON commands and reads back every call the player received.
#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace lf::test {

// A dbus-daemon of the test's own, ended with the object.
class PrivateSessionBus {
  public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;
    bool ready() const { return !address_.empty(); }
    const std::string& address() const { return address_; }

  private:
    std::string address_;
    pid_t pid_ = 0;
};

class FakeMprisPlayer {
  public:
    // Takes org.mpris.MediaPlayer2.<name> on the bus at that address.
    FakeMprisPlayer(const std::string& busAddress, const std::string& name, const std::string& identity,
                    const std::string& desktopEntry = "");
    ~FakeMprisPlayer();
    FakeMprisPlayer(const FakeMprisPlayer&) = delete;
    FakeMprisPlayer& operator=(const FakeMprisPlayer&) = delete;

    // Whether the player took its name (waits for it).
    bool ready();
    // Sends one command and waits until the player applied it and sent its signals.
    bool send(const nlohmann::json& command);
    // Shorthands: a track (length in seconds, artists one text) and the playback state.
    bool track(const std::string& id, const std::string& title, const std::string& artist, const std::string& album,
               double lengthSeconds, const std::string& artUrl = "");
    bool status(const std::string& playbackStatus) { return send({{"status", playbackStatus}}); }
    // Leaves the bus and ends; waits for the end.
    void quit();

    // The calls received so far, each {"call": name, "args": [...]}, including every call the player has
    // answered: the record comes over the player's own pipe and could otherwise trail the reply on the bus.
    std::vector<nlohmann::json> calls() const;
    // How many calls of that name came.
    int count(const std::string& call) const;

  private:
    void readOutput(int fd);
    bool waitFor(const std::function<bool()>& pred, int ms = 10000) const;
    bool write(const nlohmann::json& command) const;
    // An empty command's acknowledgement: every line the player wrote before it has been read.
    void catchUp() const;

    pid_t pid_ = 0;
    int input_ = -1;
    mutable int sent_ = 0;
    std::thread reader_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool ready_ = false;
    bool ended_ = false;
    int done_ = 0;
    std::vector<nlohmann::json> calls_;
};

}  // namespace lf::test
