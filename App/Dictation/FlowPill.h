#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/Published.h"
#include "Platform/Foundation/Task.h"
#include "Platform/UI/Geometry.h"
#include "Platform/UI/View.h"

namespace lf {

class FlowAudioBands;
class ScreenProvider;

// The screen edge of the floating pill.
enum class FlowPillEdge { bottom, left, right };
inline constexpr FlowPillEdge kAllFlowPillEdges[] = {FlowPillEdge::bottom, FlowPillEdge::left, FlowPillEdge::right};
const char* rawValue(FlowPillEdge edge);
std::optional<FlowPillEdge> flowPillEdgeFromRaw(const std::string& raw);
// The localized name ("flow.edge.bottom", ...).
std::string label(FlowPillEdge edge);

// A short message card on the pill; texts arrive localized.
struct FlowAnnouncement {
    std::string id;      // a fresh UUID for every announcement
    std::string symbol;  // symbol name, e.g. "mic.slash.fill"
    std::string tint;    // "#RRGGBB"
    std::string text;
    std::optional<std::string> action;  // the action button's title; none: no button
    bool operator==(const FlowAnnouncement&) const = default;

    // With a fresh id.
    static FlowAnnouncement make(std::string symbol, std::string tint, std::string text,
                                 std::optional<std::string> action = std::nullopt);
};

// What the pill shows. Written by its owners, read by its views. Main thread.
class FlowPillModel : public ObservableObject {
  public:
    enum class Phase { idle, listening, locked, thinking, failed, pastedAgain };

    Published<Phase> phase{Phase::idle, this};
    // Seconds since 1970 of the running meeting note's start.
    Published<std::optional<double>> noteStartedAt{std::nullopt, this};
    Published<bool> hovered{false, this};
    Published<std::optional<std::string>> tooltip{std::nullopt, this};
    Published<std::optional<FlowAnnouncement>> announcement{std::nullopt, this};
    Published<std::string> keyLabel{"", this};
    Published<FlowPillEdge> edge{FlowPillEdge::bottom, this};
    Published<bool> noteHours{false, this};

    // Filled in by the owners; an absent one does nothing.
    std::function<void()> stopNote;
    std::function<void()> toggleNote;
    std::function<void()> dictate;
    std::function<void()> finishDictation;
    std::function<void()> cancelDictation;
    std::function<void()> openHub;
    std::function<void()> announcementAction;
    std::function<void()> dismissAnnouncement;
};

// Smooths the nine levels into bar heights (0 … about 1), one call per animation frame.
class FlowLevelSmoother {
  public:
    std::vector<double> values = std::vector<double>(9, 0.0);
    std::optional<double> last;  // seconds since 1970 of the previous frame

    void reset() {
        values.assign(9, 0.0);
        last.reset();
    }
    // date: seconds since 1970; target: the meter's levels (none while thinking).
    const std::vector<double>& frame(double date, const std::optional<std::vector<float>>& target, bool thinking);
};

// The pill's window as the controller drives it. Rectangles are global points, bottom-left origin.
class FlowPillPanel {
  public:
    virtual ~FlowPillPanel() = default;
    virtual ui::Rect frame() const = 0;
    virtual void setFrameOrigin(ui::Point origin) = 0;
    virtual void setContentSize(ui::Size size) = 0;
    virtual bool isVisible() const = 0;
    // To the front, whichever application is active, without taking the keyboard.
    virtual void orderFrontRegardless() = 0;
    virtual void orderOut() = 0;
    virtual void setIgnoresMouseEvents(bool ignores) = 0;
    virtual bool ignoresMouseEvents() const = 0;
};

// What the pill controller uses of the desktop.
struct FlowPillDesktop {
    // Makes the borderless panel (status-bar level, all desktops, clear, no shadow, mouse ignored) hosting the
    // root view, with its content size.
    std::function<std::unique_ptr<FlowPillPanel>(ui::Size size, std::function<ui::View()> root)> makePanel;
    ScreenProvider* screens = nullptr;
    // Pointer moves and drags anywhere (global) and in this app (local); each subscription ends on destruction.
    std::function<Subscription(std::function<void()>)> watchGlobalMouse;
    std::function<Subscription(std::function<void()>)> watchLocalMouse;
    // Seconds since 1970 (note timer).
    std::function<double()> now;
    // The meeting note's stop, for the note timer's stop button.
    std::function<void()> stopNote;
};

// The floating dictation pill: its panel, when it shows, where it sits, where it takes the mouse, and when it
// rests. Main thread; one per process, made by the dictation controller.
class FlowPillController {
  public:
    FlowPillController(std::shared_ptr<FlowAudioBands> bands, FlowPillDesktop desktop);
    ~FlowPillController();
    FlowPillController(const FlowPillController&) = delete;
    FlowPillController& operator=(const FlowPillController&) = delete;

    FlowPillModel& model() { return *model_; }
    FlowLevelSmoother& smoother() { return *smoother_; }
    const std::shared_ptr<FlowAudioBands>& bands() const { return bands_; }

    void setDictationOn(bool on);
    void listen();
    void rest(double seconds);
    void setEdge(FlowPillEdge edge);
    // start: seconds since 1970; none when the note stopped.
    void setNote(std::optional<double> start);
    void announce(FlowAnnouncement announcement, double seconds, std::function<void()> action = {});
    void dismissAnnouncement();
    // Cancels a pending return to rest (the owner is about to set a message phase).
    void cancelRest();

    // The panel size for an edge (points).
    static ui::Size size(FlowPillEdge edge);
    // The panel's mouse-sensitive rectangles for a panel frame and the model's state.
    std::vector<ui::Rect> hotRects(ui::Rect frame) const;
    bool shouldShow() const;
    // The panel, once made.
    FlowPillPanel* panel() { return panel_.get(); }
    bool watchingMouse() const { return !mouseMonitors_.empty(); }
    // Re-reads the pointer against the hot rectangles (the mouse monitors call it).
    void updateMouse();

  private:
    void makePanelIfNeeded();
    void place(bool onMouseScreen);
    void updateVisibility();
    void watchMouse();
    void stopWatchingMouse();

    std::shared_ptr<FlowPillModel> model_;
    std::shared_ptr<FlowLevelSmoother> smoother_;
    std::shared_ptr<FlowAudioBands> bands_;
    FlowPillDesktop desktop_;
    std::unique_ptr<FlowPillPanel> panel_;
    TaskHandle restTask_;
    TaskHandle announceTask_;
    TaskHandle unhoverTask_;
    TaskHandle noteHoursTask_;
    Subscription screenObserver_;
    std::vector<Subscription> mouseMonitors_;
    bool dictationOn_ = false;
    std::shared_ptr<FlowPillController*> alive_;
};

}  // namespace lf
