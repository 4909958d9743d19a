#include "App/Shell/AppComposition.h"

#include "App/AgentCards/AgentCardEnvironment.h"
#include "App/Hooks/HookServer.h"
#include "App/Hooks/HookSessionModel.h"
#include "App/Island/IslandHost.h"
#include "App/Island/MachineVitals.h"
#include "App/Mascot/MascotEnvironment.h"
#include "App/Shell/NotInThisBuild.h"
#include "App/State/AppState.h"
#include "App/State/SoundEngine.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Host/Workspace.h"
#include "Platform/Host/WindowList.h"
#include "Platform/Host/X11Workspace.h"

namespace lf::AppComposition {

namespace {

void need(std::vector<std::string>& out, bool set, const char* name) {
    if (!set) out.emplace_back(name);
}

void prefixed(std::vector<std::string>& out, const char* prefix, std::vector<std::string> names) {
    for (auto& n : names) out.push_back(std::string(prefix) + "." + n);
}

}  // namespace

host::X11Workspace* desktopWorkspace() {
    if (dynamic_cast<host::UnavailableWindowList*>(&host::WindowList::shared())) return nullptr;
    return &host::X11Workspace::shared();
}

void composeCore() {
    // The desktop's workspace first, where there is a window list (an X11 session): the hook model and the terminal
    // jump capture Workspace::shared() when they are made.
    if (auto* workspace = desktopWorkspace()) Workspace::setShared(workspace);
    // The central state and its sound engine read each other only through lazy readings, so either order works;
    // the state comes first because everything after it observes it.
    AppState::shared();
    SoundEngine::shared();
    // The hook model takes the state, loop, defaults, notifications, sounds and workspace above.
    HookSessionModel::shared();
    // The hook server hands its messages to the model; it is made here and started by the launch sequence.
    HookServer::shared();
    // The cards answer through the hook model.
    AgentCardEnvironment::shared();
}

void composeMascot(MascotEnvironment& env, SoundEngine& sound, const AppCompositionParts& parts) {
    env.playSound = [&sound](const std::string& name) { sound.play(name); };
    env.fadeOutSound = [&sound](const std::string& name, double seconds) { sound.fadeOut(name, seconds); };
    MachineVitals* vitals = parts.vitals;
    env.mood = [vitals] { return vitals->mood.get(); };
    IslandNeighbours* neighbours = parts.neighbours;
    env.updateHintActive = [neighbours] { return neighbours->updateHintActive(); };
    // Subsystems this build does not have: the readings answer what an idle one would, and the gap is logged once.
    NotInThisBuild* gaps = parts.gaps;
    env.micLevel = [] { return 0.0; };  // no voice pipeline: the microphone is never open
    env.commandTranscript = [] { return std::string(); };
    env.spotifyPlaying = [] { return false; };  // no music control
    env.codexPlanColor = [gaps](const AppState&) {
        gaps->report("PlanUsage", "Codex plan gauge");
        return std::string("#6B7079");  // the gauge's colour without a reading
    };
    env.fileIcon = [](const std::string&) { return std::shared_ptr<const ui::Bitmap>(); };  // the generic document
}

void composeFeatures(const AppCompositionParts& parts) {
    // The mascot plays through the app's sound engine and reads the machine vitals and the island's neighbours,
    // all of which exist by now.
    composeMascot(MascotEnvironment::shared(), SoundEngine::shared(), parts);
}

std::vector<std::string> missing(const MascotEnvironment& env) {
    std::vector<std::string> out;
    need(out, bool(env.mood), "mood");
    need(out, bool(env.updateHintActive), "updateHintActive");
    need(out, bool(env.micLevel), "micLevel");
    need(out, bool(env.commandTranscript), "commandTranscript");
    need(out, bool(env.spotifyPlaying), "spotifyPlaying");
    need(out, bool(env.codexPlanColor), "codexPlanColor");
    need(out, bool(env.playSound), "playSound");
    need(out, bool(env.fadeOutSound), "fadeOutSound");
    need(out, bool(env.fileIcon), "fileIcon");
    return out;
}

std::vector<std::string> missing(const HookSessionEnvironment& env) {
    std::vector<std::string> out;
    need(out, env.state, "state");
    need(out, env.loop, "loop");
    need(out, env.defaults, "defaults");
    need(out, env.center, "center");
    need(out, env.sound, "sound");
    need(out, env.workspace, "workspace");
    return out;
}

std::vector<std::string> missing(const AgentCardEnvironment& env) {
    std::vector<std::string> out;
    need(out, env.hooks, "hooks");
    need(out, env.center, "center");
    need(out, env.workspace, "workspace");
    need(out, bool(env.playSound), "playSound");
    need(out, bool(env.secret), "secret");
    need(out, bool(env.launch), "launch");
    need(out, bool(env.openURL), "openURL");
    need(out, bool(env.openFile), "openFile");
    need(out, bool(env.openSystemTerminal), "openSystemTerminal");
    need(out, bool(env.openClaudeDesktop), "openClaudeDesktop");
    return out;
}

std::vector<std::string> missingShared() {
    std::vector<std::string> out;
    prefixed(out, "HookSessionEnvironment", missing(HookSessionModel::shared().environment()));
    prefixed(out, "AgentCardEnvironment", missing(AgentCardEnvironment::shared()));
    prefixed(out, "MascotEnvironment", missing(MascotEnvironment::shared()));
    return out;
}

}  // namespace lf::AppComposition
