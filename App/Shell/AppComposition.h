#pragma once
// The running app's one composition root: the objects behind the subsystems' `shared()` accessors and their
// environments are built and installed here, at start-up, in dependency order. Subsystems keep reading
// `X::shared()`; tests build their own objects and never go through here.
#include <string>
#include <vector>

namespace lf {

class IslandNeighbours;
class MachineVitals;
class NotInThisBuild;
class SoundEngine;
struct AgentCardEnvironment;
struct HookSessionEnvironment;
struct MascotEnvironment;

// The shell's own services the feature wiring reads, built between the two phases.
struct AppCompositionParts {
    MachineVitals* vitals = nullptr;
    IslandNeighbours* neighbours = nullptr;
    NotInThisBuild* gaps = nullptr;
};

namespace host {
class X11Workspace;
}

namespace AppComposition {

// The desktop's workspace where there is a window list (an X11 session), else none.
host::X11Workspace* desktopWorkspace();

// Phase one, before the shell's services: the desktop, the central state and its services, the hook model and the
// cards' environment.
void composeCore();
// Phase two, once the shell's services exist: the mascot's readings.
void composeFeatures(const AppCompositionParts& parts);

// The mascot's readings on the given sound engine and shell services.
void composeMascot(MascotEnvironment& env, SoundEngine& sound, const AppCompositionParts& parts);

// The required collaborators an environment still lacks, by member name.
std::vector<std::string> missing(const MascotEnvironment& env);
std::vector<std::string> missing(const HookSessionEnvironment& env);
std::vector<std::string> missing(const AgentCardEnvironment& env);
// Every required collaborator of the process's shared environments still unset, as "Environment.member".
std::vector<std::string> missingShared();

}  // namespace AppComposition

}  // namespace lf
