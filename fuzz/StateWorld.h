#pragma once
// The central state as the app makes it at start-up, on a preferences file in a folder of its own and a
// virtual-time loop, without a sound engine (none keeps it silent; loading the sounds would be most of each run).
#include <memory>

#include "App/State/AppState.h"
#include "FuzzSupport.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/ManualMainLoop.h"

namespace lf::fuzz {

struct StateWorld {
    ManualMainLoop loop;
    InputDir dir;
    std::filesystem::path file = dir.path() / "defaults.json";
    std::unique_ptr<Defaults> defaults;
    std::unique_ptr<AppState> state;

    AppState& start() {
        defaults = std::make_unique<Defaults>(file);
        AppStateEnvironment env;
        env.defaults = defaults.get();
        env.clock = &loop.clock();
        env.loop = &loop;
        state = std::make_unique<AppState>(std::move(env));
        return *state;
    }
};

}  // namespace lf::fuzz
