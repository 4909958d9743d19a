#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/Published.h"
#include "Platform/UI/Geometry.h"

namespace lf {

// One connected screen. Rectangles and points are global screen points with the origin at the bottom-left of the
// first screen (y grows upwards), the height of the first screen being the reference.
struct ScreenInfo {
    std::string id;  // stable while the screen stays connected
    ui::Rect frame;
    ui::Rect visibleFrame;        // the frame without the desktop's top and bottom panels
    double safeAreaTopInset = 0;  // > 0 only for a screen with a camera notch
    // The menu-bar regions left and right of a notch, when the screen reports them.
    std::optional<ui::Rect> auxiliaryTopLeftArea;
    std::optional<ui::Rect> auxiliaryTopRightArea;
    std::optional<std::string> displayUUID;
    bool operator==(const ScreenInfo&) const = default;
};

// The screens, the pointer and screen-configuration changes. Main thread only.
class ScreenProvider {
  public:
    virtual ~ScreenProvider() = default;
    // In the system's order; the first one is the coordinate reference.
    virtual std::vector<ScreenInfo> screens() const = 0;
    // The same list, shared while it stays the same where the provider keeps it (the island's mascot reads it at
    // every frame): no copy of each screen's texts.
    virtual std::shared_ptr<const std::vector<ScreenInfo>> sharedScreens() const {
        return std::make_shared<const std::vector<ScreenInfo>>(screens());
    }
    virtual std::optional<ScreenInfo> mainScreen() const = 0;
    virtual ui::Point mouseLocation() const = 0;
    // A mark that changes whenever the pointer may have moved or a button changed since it was last read; none
    // where the desktop does not report pointer input (then the pointer may have moved at any time).
    virtual std::optional<std::uint64_t> pointerActivity() const { return std::nullopt; }
    // The height of the desktop's menu bar when a screen does not report one.
    virtual double statusBarThickness() const = 0;
    // Called after screens were added, removed, rearranged or resized.
    [[nodiscard]] virtual Subscription observeScreenChanges(std::function<void()> fn) = 0;

    // The desktop's screens (Qt).
    static ScreenProvider& system();
};

// A display UUID where the desktop has none: name-based (SHA-256) on the monitor's maker, model and serial number,
// else on the output's name, so the same monitor keeps its UUID across sessions; none without any of them.
std::optional<std::string> derivedDisplayUUID(const std::string& manufacturer, const std::string& model,
                                              const std::string& serialNumber, const std::string& outputName);

}  // namespace lf
