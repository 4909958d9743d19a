/*
 * A screen source whose answers are plain fields the test sets. Changing a field tells nobody:
 * observers run only when the test calls `screensChanged()`. The two builders make screens in
 * coordinates whose y grows upwards, so a menu bar is cut off the top by lowering the height.
 */
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/Host/ScreenProvider.h"

namespace lf::test {

// Screens a test can rearrange, including notched ones that no Linux desktop reports.
class FakeScreenProvider final : public ScreenProvider {
  public:
    std::vector<ScreenInfo> list;
    std::optional<ScreenInfo> main;
    ui::Point mouse;
    double statusBar = 24;

    std::vector<ScreenInfo> screens() const override { return list; }
    std::optional<ScreenInfo> mainScreen() const override { return main; }
    ui::Point mouseLocation() const override { return mouse; }
    // Set, the desktop reports pointer input: a test bumps it with each move it plays.
    std::optional<std::uint64_t> activity;
    std::optional<std::uint64_t> pointerActivity() const override { return activity; }
    double statusBarThickness() const override { return statusBar; }
    Subscription observeScreenChanges(std::function<void()> fn) override {
        auto holder = std::make_shared<std::function<void()>>(std::move(fn));
        observers_.push_back(holder);
        // The list alone owns the callback and the subscription holds it weakly. Ending a
        // subscription after the provider is gone finds nothing to lock and so doesn't touch
        // `this`.
        std::weak_ptr<std::function<void()>> weak = holder;
        return Subscription([this, weak] {
            if (auto h = weak.lock()) std::erase(observers_, h);
        });
    }
    void screensChanged() {
        // Iterates over a copy, so a callback may subscribe or unsubscribe meanwhile. One removed
        // during the round is still called in it.
        auto copy = observers_;
        for (auto& o : copy) (*o)();
    }

    // A 1512 × 982 screen with a 32-point notch between two 650-point menu-bar halves.
    static ScreenInfo notched(std::string id, double x = 0, std::optional<std::string> uuid = std::nullopt) {
        ScreenInfo s;
        s.id = std::move(id);
        s.frame = {x, 0, 1512, 982};
        s.visibleFrame = {x, 0, 1512, 950};
        s.safeAreaTopInset = 32;
        s.auxiliaryTopLeftArea = ui::Rect{x, 950, 650, 32};
        // The right half starts at 650 + 212 = 862, which leaves a notch 212 wide: 650 + 212 + 650
        // = 1512. Both halves sit at 982 - 32 = 950.
        s.auxiliaryTopRightArea = ui::Rect{x + 862, 950, 650, 32};
        s.displayUUID = std::move(uuid);
        return s;
    }
    static ScreenInfo plain(std::string id, ui::Rect frame, double menuBar = 24,
                            std::optional<std::string> uuid = std::nullopt) {
        ScreenInfo s;
        s.id = std::move(id);
        s.frame = frame;
        s.visibleFrame = {frame.x, frame.y, frame.width, frame.height - menuBar};
        s.displayUUID = std::move(uuid);
        return s;
    }

  private:
    std::vector<std::shared_ptr<std::function<void()>>> observers_;
};

}  // namespace lf::test
