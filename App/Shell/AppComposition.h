#pragma once
// The running app's one composition root: the objects behind the subsystems' `shared()` accessors and their
// environments are built and installed here, at start-up, in dependency order. Subsystems keep reading
// `X::shared()` and never pick their own collaborators; tests build their own objects and never go through here.
#include <string>
#include <type_traits>
#include <vector>

#include "App/AgentCards/AgentCardEnvironment.h"
#include "App/Chat/PromptView.h"
#include "App/ClaudeDesktop/ClaudeDesktopChatWatcher.h"
#include "App/Dictation/FlowDictation.h"
#include "App/Hooks/HookSessionModel.h"
#include "App/Mascot/DesktopDudad.h"
#include "App/Mascot/MascotEnvironment.h"
#include "App/Overview/OverviewServices.h"
#include "App/Settings/StandardSettingsSections.h"
#include "App/Shell/BridgeProcess.h"
#include "App/State/AppState.h"
#include "App/State/MacUpdater.h"
#include "App/State/SoundEngine.h"

namespace lf {

class IslandNeighbours;
class MainLoop;
class MachineVitals;
class NotInThisBuild;

// The shell's own services the feature wiring reads, built between the two phases.
struct AppCompositionParts {
    MachineVitals* vitals = nullptr;
    IslandNeighbours* neighbours = nullptr;
    NotInThisBuild* gaps = nullptr;
    // Ends the application's main loop (the settings' restart).
    std::function<void()> quit;
};

// One collaborator an environment cannot do without: its member's name, whether it is set, and how to unset it.
template <class Env>
struct Required {
    const char* name;
    bool (*isSet)(const Env&);
    void (*unset)(Env&);
};

// Set: a pointer, function or optional that holds something, a path that is not empty.
template <class T>
constexpr bool isSetValue(const T& value) {
    if constexpr (requires { static_cast<bool>(value); })
        return static_cast<bool>(value);
    else
        return !value.empty();
}

template <class Env, auto Member>
constexpr Required<Env> required(const char* name) {
    return {name, [](const Env& e) { return isSetValue(e.*Member); }, [](Env& e) {
                e.*Member = std::remove_reference_t<decltype(e.*Member)>{};
            }};
}

namespace host {
class X11Workspace;
}

namespace AppComposition {

// The required collaborators of each environment the root builds; missing() and the root's test read the same list.
// Members not listed are optional and say so where they are declared.
template <class Env>
const std::vector<Required<Env>>& requirements();
template <>
const std::vector<Required<AppStateEnvironment>>& requirements();
template <>
const std::vector<Required<SoundEngine::Options>>& requirements();
template <>
const std::vector<Required<HookSessionEnvironment>>& requirements();
template <>
const std::vector<Required<AgentCardEnvironment>>& requirements();
template <>
const std::vector<Required<MacUpdater::Environment>>& requirements();
template <>
const std::vector<Required<BridgeProcessEnvironment>>& requirements();
template <>
const std::vector<Required<DesktopDudadEnvironment>>& requirements();
template <>
const std::vector<Required<MascotEnvironment>>& requirements();
template <>
const std::vector<Required<OverviewServices>>& requirements();
template <>
const std::vector<Required<ClaudeDesktopChatEnvironment>>& requirements();
template <>
const std::vector<Required<SettingsEnvironment>>& requirements();
template <>
const std::vector<Required<FlowDictationServices>>& requirements();
template <>
const std::vector<Required<ChatPageEnvironment>>& requirements();

// The required collaborators an environment still lacks, by member name, in the list's order.
template <class Env>
std::vector<std::string> missing(const Env& env) {
    std::vector<std::string> out;
    for (const Required<Env>& r : requirements<Env>())
        if (!r.isSet(env)) out.emplace_back(r.name);
    return out;
}

// What the root handed each object it built, kept so the wiring can be checked after start-up.
struct Composed {
    SoundEngine::Options sound;
    AppStateEnvironment state;
    HookSessionEnvironment hooks;
    MacUpdater::Environment updater;
    BridgeProcessEnvironment bridge;
    DesktopDudadEnvironment dudad;
    ClaudeDesktopChatEnvironment chatWatcher;
    FlowDictationServices dictation;
    SettingsEnvironment settings;
};
const Composed& composed();

// The desktop's workspace where there is a window list (an X11 session), else none.
host::X11Workspace* desktopWorkspace();

// Before anything else, once the application's main loop exists: the hook server, listening. The server thread
// acknowledges ordinary events by itself; what it reads waits for the main loop, which takes it once the launch
// is over, by when composeCore has handed the server to the hook model.
void listenForHooks(MainLoop& loop);
// Phase one, before the shell's services: the desktop, the central state and its services, the hook model and
// server (the one listenForHooks started, or a new one the launch sequence starts), the cards' environment, the
// updater, the bridge and the desktop mascot's maker.
void composeCore();
// Phase two, once the shell's services exist: the mascot's readings, the island pages' services, the desktop
// chat watcher and dictation.
void composeFeatures(const AppCompositionParts& parts);

// The mascot's readings on the given sound engine and shell services.
void composeMascot(MascotEnvironment& env, SoundEngine& sound, const AppCompositionParts& parts);

// Every object the root installs that is still not installed, by its name, then every required collaborator of
// the process's environments still unset, as "Environment.member".
std::vector<std::string> missingShared();

}  // namespace AppComposition

}  // namespace lf
