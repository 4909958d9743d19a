#pragma once
// What the mascot hosts read from other subsystems. Each reading is a function so that tests (and the app's own
// wiring) can hand in theirs; an unset reading answers a neutral value.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Host/ScreenProvider.h"
#include "Platform/UI/Render.h"
#include "YarvoKit/BotEngine.h"
#include "YarvoKit/DudadMood.h"

namespace lf {

class AppState;
class MainLoop;
class NotificationCenter;

struct MascotEnvironment {
    MainLoop* loop = nullptr;                // MainLoop::shared() when null
    NotificationCenter* center = nullptr;    // NotificationCenter::shared() when null
    ScreenProvider* screens = nullptr;       // ScreenProvider::system() when null
    BotEngineDeps engineDeps;                // handed to every engine a host makes
    std::function<DudadMood()> mood;         // the machine vitals' mood
    std::function<bool()> updateHintActive;  // the updater's hint
    std::function<double()> micLevel;        // the voice engine's microphone level
    std::function<std::string()> commandTranscript;
    std::function<bool()> spotifyPlaying;
    // The colour text of the Codex plan gauge for a usage (plan card open on Codex).
    std::function<std::string(const AppState&)> codexPlanColor;
    // The island's screen: the current one when still connected, else the notch screen, else the main screen.
    std::function<std::optional<ScreenInfo>()> islandScreen;
    std::function<void(const std::string&)> playSound;
    std::function<void(const std::string&, double)> fadeOutSound;
    // The desktop's icon of a file (by its URL), 64 × 64 points; none draws the generic document.
    std::function<std::shared_ptr<const ui::Bitmap>(const std::string& url)> fileIcon;

    MainLoop& mainLoop() const;
    NotificationCenter& notifications() const;
    ScreenProvider& screenProvider() const;
    std::optional<ScreenInfo> screenForIsland() const;
    // The same, of a screen list already asked for (the island's mascot asks at every frame).
    std::optional<ScreenInfo> screenForIsland(const std::vector<ScreenInfo>& list) const;
    // The screen of that list screenForIsland answers when it is the island's current one (no copy); null otherwise.
    const ScreenInfo* currentIslandScreenIn(const std::vector<ScreenInfo>& list) const;
    void play(const std::string& name) const {
        if (playSound) playSound(name);
    }

    // The process's own; empty (every reading neutral) until the composition root fills it at start-up.
    static MascotEnvironment& shared();
};

}  // namespace lf
