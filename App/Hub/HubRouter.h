#pragma once
#include "App/Hub/HubPage.h"
#include "Platform/Foundation/Published.h"
#include "Platform/UI/View.h"

namespace lf {

// The page the hub window shows. One lives as long as the process, owned by the hub's controller. Main thread.
class HubRouter final : public ObservableObject {
  public:
    Published<HubPage> page{HubPage::dictation, this};
};

// Whether the hub window can be seen: its animated views stop their clocks while it cannot. Main thread.
class HubWindowState final : public ObservableObject {
  public:
    Published<bool> visible{true, this};
    // Publishes only a change, so an unchanged value redraws nothing.
    void update(bool seen) {
        if (*visible != seen) visible = seen;
    }
};

// What the hub window hands to every view below it; outside the window the defaults hold.
inline const ui::EnvironmentKey<HubPage> kHubPage{"hubPage", HubPage::dictation};
inline const ui::EnvironmentKey<bool> kHubVisible{"hubVisible", true};

}  // namespace lf
