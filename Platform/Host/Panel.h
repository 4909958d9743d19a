#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/UI/Animation.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/Render.h"

class QWidget;

namespace lf {
class Defaults;
}

namespace lf::host {

// Ordered window levels: a window stays above every window of a lower level. Levels are integers, so a window can
// sit a few levels above a named one (`WindowLevel::mainMenu + 2`). Levels above normal stay above ordinary windows.
struct WindowLevel {
    int value = 0;
    constexpr WindowLevel() = default;
    constexpr explicit WindowLevel(int v) : value(v) {}
    static const WindowLevel normal, floating, mainMenu, statusBar, popUpMenu, screenSaver;
    constexpr WindowLevel operator+(int n) const { return WindowLevel(value + n); }
    constexpr WindowLevel operator-(int n) const { return WindowLevel(value - n); }
    constexpr auto operator<=>(const WindowLevel&) const = default;
};
inline constexpr WindowLevel WindowLevel::normal{0};
inline constexpr WindowLevel WindowLevel::floating{3};
inline constexpr WindowLevel WindowLevel::mainMenu{24};
inline constexpr WindowLevel WindowLevel::statusBar{25};
inline constexpr WindowLevel WindowLevel::popUpMenu{101};
inline constexpr WindowLevel WindowLevel::screenSaver{1000};

// The app's global points are bottom-left based, with the first screen's height as reference; Qt's are top-left.
ui::Rect fromBottomLeft(const ui::Rect& r, double firstScreenHeight);
double firstScreenHeight();

// A window that hosts a root view. It draws only when something shown changed or an animation or timeline runs,
// at the screen's device-pixel ratio.
class HostWindow {
  public:
    struct Impl;
    enum class Kind { panel, titled };
    explicit HostWindow(Kind kind);
    virtual ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    void setRoot(ui::View root);
    void setRoot(std::function<ui::View()> root);
    ui::ViewGraph& graph();

    // Frame in top-left screen points.
    void setFrame(const ui::Rect& frame);
    ui::Rect frame() const;
    // Moves along `curve` (its y may leave 0…1: the frame overshoots and settles).
    void animateFrame(const ui::Rect& to, double duration, ui::UnitCurve curve = ui::UnitCurve::easeInOut());
    void setAlpha(double alpha);
    double alpha() const;
    void animateAlpha(double to, double duration, ui::UnitCurve curve = ui::UnitCurve::linear());
    void setLevel(WindowLevel level);
    WindowLevel level() const;
    // Placed by itself, at exactly its frame and above the desktop's panels and docks: the window manager neither
    // moves it into the work area nor stacks its panels over it (an override-redirect window on X11). For a picker
    // drawn over a still picture of the whole screen. Set before the window is shown.
    void setCoversScreen(bool covers);
    // Clicks outside these rectangles (window points) pass through to what lies below; none: the whole window.
    void setInputRegions(std::vector<ui::Rect> regions);
    // While set, every click passes through to what lies below, whatever the input regions.
    void setIgnoresMouseEvents(bool ignores);
    bool ignoresMouseEvents() const;
    void setTitle(const std::string& title);
    // Called when the user closes the window (its close button).
    void setOnClose(std::function<void()> fn);
    // Called with false when the window goes out of sight (closed, hidden, minimised, wholly covered) and with true
    // when it can be seen again; only changes are reported.
    void setOnVisibilityChange(std::function<void(bool)> fn);

    // The smallest size (points) the user can resize the window to; the window grows to it when smaller.
    void setMinimumSize(ui::Size size);
    ui::Size minimumSize() const;
    // A window that is not resizable keeps the size its frame gives it; the window manager offers no resizing.
    void setResizable(bool resizable);
    bool isResizable() const;
    // Keeps the frame in the defaults (the shared store unless another is given) under this name: saved shortly
    // after the window moves or is resized, and when it hides; restored now when one was saved, fitted onto the
    // screens there are now and no smaller than the minimum size. True when a saved frame was restored. The store
    // outlives the window.
    bool setFrameAutosaveName(const std::string& name, Defaults* store = nullptr);
    // Centres the window on the first screen's available area, a little above the middle.
    void center();

    void show();
    void hide();
    bool isVisible() const;
    // Takes keyboard focus (a panel shows without activating until asked).
    void makeKey();
    // Gives the keyboard focus up; a panel hands it back to the window that had it before.
    void resignKey();
    // A panel that takes the keyboard when the user clicks into it (a panel never takes it by itself).
    void setTakesKeyboardOnClick(bool takes);
    bool isKey() const;

    // Frames painted so far.
    uint64_t paintCount() const;
    // What the window painted: each frame paints into a kept picture only what changed, and the window is sent
    // only that part.
    struct PaintStats {
        uint64_t frames = 0;           // frames built and painted into the picture
        ui::Rect lastRepainted;        // bounds of what the last frame painted anew (points)
        double lastRepaintedArea = 0;  // its area (square points), which may lie in several pieces
        uint64_t copies = 0;           // times part of the picture was shown (a paint event, or sent by the window)
        ui::Rect lastCopied;           // bounds of what the last of them showed (points)
        double lastCopiedArea = 0;     // what it copied into the window's picture (square points; 0: painted there)
        double lastShownArea = 0;      // what it showed (square points)
        uint64_t lastShapeReadPixels = 0;  // pixels the last frame read again for the window's cut (no compositor)
        uint64_t paintEvents = 0;      // Qt's paint events (an expose, a new picture; none for a frame sent)
    };
    PaintStats paintStats() const;
    // Frames follow each other at most this often; none: the screen's refresh interval.
    void setFrameInterval(std::optional<double> seconds);
    // The X11 window id, 0 elsewhere.
    uint64_t nativeId() const;

  protected:
    std::unique_ptr<Impl> impl_;

  private:
    friend QWidget& hostWidget(HostWindow& window);
};

// The Qt widget behind a host window, for Platform's own files.
QWidget& hostWidget(HostWindow& window);

// Borderless, transparent, shadowless, on all desktops (sticky), out of the task bar and the pager,
// non-activating yet able to take focus.
class Panel : public HostWindow {
  public:
    Panel() : HostWindow(Kind::panel) {}
};

// A titled application window (hub, settings).
class Window : public HostWindow {
  public:
    explicit Window(const std::string& title = "") : HostWindow(Kind::titled) { setTitle(title); }
};

}  // namespace lf::host
