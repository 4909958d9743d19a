#pragma once
// Stand-ins for the island's desktop window and event monitors, until the desktop ones land: the app wires them in
// DesktopAppServices only, so swapping them is a change here and at that one place.
#include <memory>

#include "App/Island/IslandHost.h"
#include "Platform/Foundation/MainLoop.h"
#include "YarvoKit/IslandConst.h"

namespace lf {

class NotificationCenter;

// A panel that keeps the frame it is given and shows nothing.
class StandInPanelHost final : public IslandPanelHost {
  public:
    StandInPanelHost();
    ui::Rect frame() const override { return frame_; }
    void setFrame(ui::Rect frame) override { frame_ = frame; }
    void dress() override {}
    void setIgnoresMouseEvents(bool) override {}
    void invalidateCursorRects() override {}
    void show() override {}
    void makeKey() override { key_ = true; }
    void resignKey() override { key_ = false; }
    bool isKeyWindow() const override { return key_; }
    bool sendCancelOperation() override { return false; }

  private:
    ui::Rect frame_;
    bool key_ = false;
};

// Event sources that never fire.
class StandInIslandEvents final : public IslandEvents {
  public:
    StandInIslandEvents();
    Subscription addGlobalKeyMonitor(std::function<void(const IslandKeyEvent&)>) override { return {}; }
    Subscription addLocalKeyMonitor(std::function<bool(const IslandKeyEvent&)>) override { return {}; }
    Subscription addGlobalMouseMonitor(IslandMouseEvent, std::function<void()>) override { return {}; }
    Subscription addLocalMouseMonitor(IslandMouseEvent, std::function<void()>) override { return {}; }
    Subscription observeDesktop(DesktopEvent, std::function<void()>) override { return {}; }
    Subscription observeActivatedApplication(std::function<void(const RunningApplication&)>) override { return {}; }
};

// With no panel on screen no greeting scene plays, so the greeting ends as soon as it starts: "greetComplete" is
// posted on the next turn of the loop after the island opens on its greeting page, and the island folds as it
// does after a real greeting. Goes when the panel shows the island's views.
class StandInGreetingEnd {
  public:
    StandInGreetingEnd(Published<IslandView>& page, NotificationCenter& center, MainLoop& loop);

  private:
    Subscription watch_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace lf
