#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/UI/View.h"

namespace lf::ui {

// Pixels in straight (not premultiplied) RGBA, row by row, `scale` pixels per point.
struct Bitmap {
    int width = 0, height = 0;
    double scale = 1;
    std::vector<uint8_t> rgba;
    Color pixel(int x, int y) const;
    // The colour at a point (in points), sampled at the pixel under it.
    Color at(double x, double y) const { return pixel(int(x * scale), int(y * scale)); }
    bool savePNG(const std::filesystem::path& path) const;
    static std::optional<Bitmap> loadPNG(const std::filesystem::path& path);
};

struct TaggedFrame {
    std::string tag;
    Rect frame;        // in the root's coordinates, points
    std::string text;  // the text the tagged view shows (a secure field shows its bullets)
};

// What assistive technology sees of a control or a text: its role, name, value and state, and what it can be asked
// to do. Static texts are named by what they show.
enum class AccessibilityRole {
    button,
    toggle,
    picker,
    slider,
    stepper,
    textField,
    secureField,
    textEditor,
    tab,
    staticText
};
enum class AccessibilityAction { press, increment, decrement, focus };
// The number a slider or stepper holds, within its bounds, and how far one step moves it.
struct AccessibilityRange {
    double value = 0, minimum = 0, maximum = 1, step = 0;
};
struct AccessibilityElement {
    uint64_t id = 0;  // stable while the control keeps its identity
    AccessibilityRole role = AccessibilityRole::button;
    std::string name, value;  // a secure field's value is always empty
    Rect frame;               // in the root's coordinates, points
    bool enabled = true, focused = false, focusable = false;
    std::optional<bool> checked;  // toggles and tabs
    std::optional<AccessibilityRange> range;  // sliders and steppers
    std::vector<AccessibilityAction> actions;
};

// The pointer's look over a view: a hand over links, a text cursor over text that can be selected or edited, a
// left-right arrow over a divider that can be dragged.
enum class PointerStyle { arrow, pointingHand, iBeam, resizeLeftRight };

// A rendered view tree with its state, animations and observation: what a window hosts. Not thread-safe: main
// thread only.
class ViewGraph {
  public:
    ViewGraph();
    ~ViewGraph();
    ViewGraph(const ViewGraph&) = delete;
    ViewGraph& operator=(const ViewGraph&) = delete;

    void setRoot(View root);
    void setRoot(std::function<View()> root);  // rebuilt at each frame
    void setEnvironment(std::function<void(Environment&)> fn);
    // Called (once per change) when something shown changed and a new frame is wanted.
    void setOnInvalidate(std::function<void()> fn);
    // The time source (seconds, monotonic); the shared Clock by default.
    void setClock(std::function<double()> now);

    // Builds, lays out and draws one frame into a new bitmap.
    Bitmap render(Size size, double scale = 1);
    // Builds, lays out and draws one frame into the graph's own reusable buffer (see snapshot()).
    void draw(Size size, double scale = 1);
    Bitmap snapshot() const;
    // The part of the picture the last draw() painted anew (points): all of it after a change of what is shown,
    // only where timelines and running animations moved things otherwise.
    Rect lastRepainted() const;
    // The area (square points) of what the last draw() painted anew, which may lie in several pieces.
    double lastRepaintedArea() const;
    // Builds and lays out one frame and reports tagged frames, without pixels.
    std::vector<TaggedFrame> inspect(Size size);
    // Sends a click at a point (in points) to the topmost tap target of the last frame. True when one took it.
    bool click(Point at, int clickCount = 1);
    void hover(std::optional<Point> at);
    // The pointer step by step (presses, drags), secondary clicks and tooltips.
    bool pointerDown(Point at, int clickCount = 1);
    void pointerMove(Point at);
    void pointerUp(Point at);
    bool secondaryClick(Point at);
    std::string tooltipAt(Point at) const;
    // How the pointer looks at a point (while a press lasts, as over the view pressed).
    PointerStyle pointerStyleAt(Point at) const;
    // Wheel or touchpad scrolling by a distance in points (positive: towards the end). True when a view scrolled.
    bool scroll(Point at, double dx, double dy);
    // A drag from outside over the view (entering or moving; positions in points). True when a drop target under
    // the point accepts it; the targets' enter, update and exit callbacks follow the pointer.
    bool dragMoved(Point at, const DropInfo& info);
    void dragExited();
    // Drops on the target under the point. True when it took the drop.
    bool performDrop(Point at, const DropInfo& info);
    // The controls and static texts of the last frame, in the order they are laid out in the tree. A text that is
    // part of a control (its label, a field's placeholder) is not listed on its own.
    std::vector<AccessibilityElement> accessibilityElements();
    // False when no control of the last frame has the id or it cannot do that.
    bool performAccessibilityAction(uint64_t id, AccessibilityAction action);
    // Sets a text field's text, or a slider's or stepper's number (kept within its bounds).
    bool setAccessibilityValue(uint64_t id, const std::string& value);
    // A control's value as its model holds it now (an edit shows in the elements only from the next frame); none
    // for an id not shown. A secure field's is empty.
    std::optional<std::string> accessibilityValue(uint64_t id) const;
    // Keys go to the focused view, then key handlers, shortcuts and the exit command. True when taken.
    bool key(const KeyEvent& e);
    // Committed text of an input method, for the focused view.
    void insertText(const std::string& text);
    // Text an input method is composing (shown in place, not yet committed), with its caret counted in UTF-16
    // units of that text; empty: none.
    void setPreedit(const std::string& text, int cursor);
    bool hasFocusedView() const;
    // The caret of the focused text field or editor (points, root coordinates): where an input method shows the
    // text it composes. None when no view with a caret has focus.
    std::optional<Rect> caretRect() const;
    // Shows menus (context menus, menu buttons, menu pickers) at a point of the view.
    void setMenuPresenter(std::function<void(const std::vector<MenuItem>&, Point)> present);
    // Receives after each frame the alerts, sheets and popovers the views present now.
    void setPresenter(std::function<void(const std::vector<struct Presentation>&)> present);

    // Whether a change or a running animation needs another frame.
    bool needsFrame() const;
    // The time of the next frame an animation or timeline wants, if any.
    std::optional<double> nextFrameTime() const;
    bool isDirty() const;
    // For a root that reads only what it observes (or its views' state): the tree is built anew only when that
    // changes, or the size does; other frames move time on and scroll in place, repainting only what changed.
    void setRebuildOnlyWhenInvalidated(bool on);
    // Paints the whole picture at every frame instead of only what differs from the frame before: the reference
    // that the picture kept between frames is checked against.
    void setRepaintsWhole(bool on);
    // Its window went out of sight: lets go of the pictures kept for its next frames (blurs, layers, kept drawings
    // and text that no other graph asked for, its own picture of draw()); the next frame paints all of it anew.
    void releasePictures();
    // Frames drawn so far.
    uint64_t frameCount() const;
    // Frames so far whose tree was built anew (the others only moved time on).
    uint64_t buildCount() const;

    detail::Graph& graph() { return *graph_; }

  private:
    std::unique_ptr<detail::Graph> graph_;
    struct Buffer;
    std::unique_ptr<Buffer> buffer_;
};

// One frame of a view in a fresh graph.
Bitmap renderToImage(const View& view, Size size, double scale = 2);
std::vector<TaggedFrame> inspect(const View& view, Size size);
std::optional<Rect> frameOfTag(const std::vector<TaggedFrame>& frames, const std::string& tag);

}  // namespace lf::ui
