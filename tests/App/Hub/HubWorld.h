/*
 * Builds a self-contained world for hub tests: a store and a dictation controller wired to fakes,
 * a temporary directory and a manual clock, with both installed as shared instances. Construction
 * also replaces the shared neighbours with test values, and destruction puts the old ones back.
 * Tests set the flags, add dictations, then render views to image files.
 */
#pragma once
// A dictation store and controller of their own, installed behind shared() for the hub's views, on a manual clock.
#include <memory>
#include <string>
#include <vector>

#include "App/Dictation/FlowDictation.h"
#include "App/Dictation/FlowStore.h"
#include "App/Hub/HubPages.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Services/DictationKeyEvents.h"
#include "Platform/UI/Render.h"
#include "support/FakeDictation.h"
#include "support/FakeWorkspace.h"
#include "support/InstalledFor.h"
#include "support/ScopedTimeZone.h"
#include "support/TempHome.h"

namespace lf::test {

struct HubNoKeys final : DictationKeyEvents {
    Subscription subscribe(std::function<void(const DictationKeyEvent&)>) override { return {}; }
    bool available() const override { return true; }
};

struct HubWorld {
    ScopedTimeZone tz{"Europe/Paris"};
    ManualMainLoop loop;
    TempDir dir;
    Defaults defaults{dir.path() / "defaults.json"};
    // Noon UTC is 13:00 in Paris on this date, since summer time has not begun.
    ManualClock clock{utcInstant(2026, 3, 10, 12)};
    FlowStore store{dir.path() / "Flow", defaults, clock};
    RecordingPill pill;
    FakeWorkspace workspace;
    HubNoKeys keys;
    bool trusted = false;
    std::unique_ptr<FlowDictation> flow;
    std::unique_ptr<InstalledFor<FlowStore>> installedStore;
    // Declared after the store and controller, so both installations are undone before the objects
    // they point to are destroyed.
    std::unique_ptr<InstalledFor<FlowDictation>> installedFlow;
    // Copied before the constructor body overwrites the shared value.
    HubNeighbours savedNeighbours = HubNeighbours::shared();
    bool hasKey = false;

    HubWorld() {
        FlowDictationServices s;
        s.defaults = &defaults;
        s.store = &store;
        s.pill = &pill;
        s.workspace = &workspace;
        s.keys = &keys;
        // Reads the flag at each call, so a test can change it after construction.
        s.checkTrust = [this](bool) { return trusted; };
        flow = std::make_unique<FlowDictation>(std::move(s));
        installedStore = std::make_unique<InstalledFor<FlowStore>>(store);
        installedFlow = std::make_unique<InstalledFor<FlowDictation>>(*flow);
        HubNeighbours& n = HubNeighbours::shared();
        n = HubNeighbours{};
        n.engineDeps.loop = &loop;
        n.firstName = [] { return std::optional<std::string>("Ada"); };
        n.hasAnthropicKey = [this] { return hasKey; };
    }
    ~HubWorld() { HubNeighbours::shared() = savedNeighbours; }

    // A dictation `hoursAgo` before the clock's present.
    void dictate(const std::string& text, double hoursAgo, const std::optional<std::string>& app = std::nullopt,
                 double seconds = 4) {
        // Rewinds so the store stamps the entry in the past, then returns to the present; 14 hours
        // ago gives 22:00 UTC the day before.
        clock.advance(-hoursAgo * 3600);
        store.record(text, app, seconds);
        clock.advance(hoursAgo * 3600);
    }

    static void save(const ui::View& view, ui::Size size, const std::string& name) {
        ui::Bitmap b = ui::renderToImage(ui::ZStack({ui::View(ui::Color::black()), view}).frame(size.width, size.height).foregroundColor(HubTheme::text()),
                                         size, 1);
        // A failed write marks the test as failed but lets it continue.
        EXPECT_TRUE(b.savePNG(artifactsDir() / name)) << name;
    }
};

}  // namespace lf::test
