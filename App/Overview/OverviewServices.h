#pragma once
// What the island's pages and cards reach outside the view tree: the notification centre, the desktop, the
// Keychain cache, sounds, and the services of subsystems that are not part of this build yet. The composition root
// fills shared() at start-up. An unset centre, desktop or store is the process's own (Platform's); any other unset
// member answers its "nothing there" value and plays nothing. Tests set the members they drive on shared() and call
// reset() afterwards.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace lf {

class Defaults;
class NotificationCenter;
class SoundEngine;
class Workspace;

struct OverviewServices {
    NotificationCenter* center = nullptr;
    Workspace* workspace = nullptr;
    Defaults* defaults = nullptr;
    SoundEngine* sound = nullptr;
    std::function<std::optional<std::string>(const std::string& item)> keychainGet;
    // The agent hook and plug-in checks by name ("claude", "codex", "gemini", "agy", "copilot", "muse", "opencode",
    // "amp", "hermes"); each reads the agent's configuration file.
    std::function<bool(const std::string& check)> hooksInstalled;
    // The user's home folder (Claude Code's settings file lives there).
    std::function<std::filesystem::path()> home;

    // Neighbours of other subsystems.
    std::function<bool()> mailRunning;
    std::function<void()> openMail;
    // The name of the application that opens mailto: links; none when the desktop has none.
    std::function<std::optional<std::string>()> mailClientName;
    std::function<std::optional<std::string>()> musicTrackTitle;
    // The name of the player "Open" brings forward or starts; none when no player runs or is installed.
    std::function<std::optional<std::string>()> musicPlayerName;
    std::function<void()> openMusic, openSpotify;
    std::function<void(double maxAge)> githubRefreshIfStale, githubRefreshActivityIfStale;
    std::function<bool()> portfolioHasAnyAccount;
    std::function<bool()> demoActive, demoPollerPaused;
    std::function<void(const std::string& key)> stripeFetch;  // balance, then charges
    std::function<void()> calcomPoll;
    // The trade page of the first watched coin, if any.
    std::function<std::optional<std::string>()> cryptoTradeURL;

    NotificationCenter& notifications() const;
    Workspace& desktop() const;
    Defaults& store() const;
    void play(const std::string& name) const;
    std::optional<std::string> keychain(const std::string& item) const;
    bool hookCheck(const std::string& check) const;
    std::filesystem::path homeFolder() const;

    static OverviewServices& shared();
    // Back to nothing set.
    static void reset();
};

}  // namespace lf
