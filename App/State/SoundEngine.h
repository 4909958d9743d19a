#pragma once
#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/MainLoop.h"
#include "Platform/Services/AudioOut.h"
#include "App/State/Installed.h"

namespace lf {

// The interface sounds, by name. Each sound has up to three prepared players so that it can overlap itself; a
// file of the same name in the user's Sounds folder replaces the built-in sound. Main thread only.
class SoundEngine {
  public:
    struct Options {
        AudioOut* out = nullptr;
        // The user's folder of replacement sounds; none when there is no such place.
        std::optional<std::filesystem::path> customFolder;
        // The built-in "<name>.wav" files.
        std::filesystem::path builtInFolder;
        // Runs the end of a fade.
        MainLoop* loop = nullptr;
        // The user's sound switch, read on every play.
        std::function<bool()> soundEnabled;
        // Shows a folder in the desktop's file manager.
        std::function<void(const std::filesystem::path&)> reveal;
    };

    static constexpr std::array<std::string_view, 29> soundNames{
        "peek",   "open",  "close",    "hover",    "blip",    "slap",   "annoyed", "dizzy", "greet",   "work",
        "finish", "error", "approval", "question", "approve", "gulp",   "tick",    "send",  "love",    "pop",
        "proud",  "wink",  "yawn",     "attach",   "think",   "search", "rate",    "sleep", "greeting"};

    // Builds the players at once.
    explicit SoundEngine(Options options);
    SoundEngine(const SoundEngine&) = delete;
    SoundEngine& operator=(const SoundEngine&) = delete;

    // The process's own, installed by the composition root at start-up.
    static SoundEngine& shared();
    static Installed<SoundEngine>& installed();
    // Application Support/LedgeFinch/Sounds.
    static std::optional<std::filesystem::path> customFolder();

    // The engine's own master switch.
    bool enabled = true;

    float volume() const { return volume_; }
    // Gives every prepared player of every sound the new volume at once.
    void setVolume(float volume);

    // The names whose players come from a user file, in load order.
    const std::vector<std::string>& customized() const { return customized_; }

    // Plays one sound: the first of its players that is idle, else the first one, restarted.
    void play(std::string_view name);
    // Fades every playing player of the sound to silence, then stops it and restores its volume.
    void fadeOut(std::string_view name, double duration);
    // (Re)builds every sound's players from the user folder and the built-in sounds.
    void preload();
    // Creates the user folder (errors ignored) and shows it.
    void revealCustomFolder();

    // The prepared players of a sound; empty when it has none.
    std::vector<std::shared_ptr<AudioPlayer>> players(std::string_view name) const;

  private:
    static constexpr std::array<std::string_view, 6> customExtensions{"wav", "aiff", "aif", "caf", "m4a", "mp3"};
    static constexpr int kPlayersPerSound = 3;

    std::vector<std::shared_ptr<AudioPlayer>> makePlayers(const std::filesystem::path& file);

    Options options_;
    float volume_ = 0.12f;
    std::map<std::string, std::vector<std::shared_ptr<AudioPlayer>>, std::less<>> players_;
    std::vector<std::string> customized_;
    // The end of a fade holds this weakly.
    std::shared_ptr<SoundEngine*> lifetime_ = std::make_shared<SoundEngine*>(this);
};

}  // namespace lf
