/*
 * Supplies the mascot hosts with their dependencies, using a process-wide default wherever a
 * pointer was left null, and chooses the island's screen. Both screenForIsland overloads let
 * islandScreen decide alone when it is set, even if it answers nothing.
 */
#include "App/Mascot/MascotEnvironment.h"

#include "App/Island/IslandGeometry.h"
#include "App/Island/IslandWindowController.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Foundation/NotificationCenter.h"

namespace lf {

MainLoop& MascotEnvironment::mainLoop() const {
    return loop ? *loop : MainLoop::shared();
}

NotificationCenter& MascotEnvironment::notifications() const {
    return center ? *center : NotificationCenter::shared();
}

ScreenProvider& MascotEnvironment::screenProvider() const {
    return screens ? *screens : ScreenProvider::system();
}

std::optional<ScreenInfo> MascotEnvironment::screenForIsland() const {
    if (islandScreen) return islandScreen();
    return screenForIsland(screenProvider().screens());
}

std::optional<ScreenInfo> MascotEnvironment::screenForIsland(const std::vector<ScreenInfo>& list) const {
    if (islandScreen) return islandScreen();
    if (const ScreenInfo* current = currentIslandScreenIn(list)) return *current;
    const ScreenProvider& provider = screenProvider();
    if (auto notch = IslandScreens::notchScreen(provider)) return notch;
    return provider.mainScreen();
}

const ScreenInfo* MascotEnvironment::currentIslandScreenIn(const std::vector<ScreenInfo>& list) const {
    // An override need not answer an element of this list, so the caller gets null and must ask
    // screenForIsland. Otherwise the result points into the caller's vector and holds only while
    // that vector lives unchanged.
    if (islandScreen) return nullptr;
    if (const auto& current = IslandWindowController::currentScreen) {
        for (const auto& s : list)
            if (s.id == current->id) return &s;
    }
    return nullptr;
}

MascotEnvironment& MascotEnvironment::shared() {
    static MascotEnvironment env;
    return env;
}

}  // namespace lf
