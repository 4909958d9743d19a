#pragma once
// The desktop mascot's controller on the test's display as the app builds it: central state on the Qt main loop with
// its defaults in a temporary folder, host panels, the desktop's mouse monitors; the sounds it plays are recorded.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "App/Mascot/DesktopDudad.h"
#include "App/Mascot/DesktopPanelHost.h"
#include "App/State/AppState.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/QtMainLoop.h"
#include "Platform/Host/EventMonitors.h"
#include "support/TempHome.h"

namespace lf::test {

struct DesktopMascotOnDisplay {
    QtMainLoop loop;
    TempDir dir;
    Defaults defaults{dir.path() / "defaults.json"};
    std::unique_ptr<AppState> state;
    MascotEnvironment env;
    std::vector<std::string> sounds;
    HostMouseMonitors mouse{host::EventMonitors::shared()};
    std::unique_ptr<DesktopDudadController> controller;

    explicit DesktopMascotOnDisplay(double doubleClickInterval = 0.3) {
        AppStateEnvironment se;
        se.defaults = &defaults;
        se.clock = &loop.clock();
        se.loop = &loop;
        state = std::make_unique<AppState>(std::move(se));
        env.loop = &loop;
        env.engineDeps.loop = &loop;
        env.engineDeps.playSound = [this](const std::string& s) { sounds.push_back(s); };
        DesktopDudadEnvironment e;
        e.state = state.get();
        e.defaults = &defaults;
        e.mascot = &env;
        e.makePanel = [](ui::Rect r) { return std::make_unique<HostDesktopPanel>(r); };
        e.mouse = &mouse;
        e.doubleClickInterval = doubleClickInterval;
        controller = std::make_unique<DesktopDudadController>(std::move(e));
    }

    long played(const std::string& sound) const { return std::count(sounds.begin(), sounds.end(), sound); }
};

}  // namespace lf::test
