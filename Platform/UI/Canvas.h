#pragma once
#include <functional>
#include <vector>

#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/View.h"

namespace lf::ui {

// A view that draws with a GraphicsContext; it takes the size it is offered. `opaque` promises that every drawing
// covers the whole frame with opaque paint: what lies under it is then not cleared before it is drawn again.
View Canvas(std::function<void(GraphicsContext&, Size)> renderer, bool opaque = false);
// A canvas whose drawing depends only on what `drawKey` sums up (and its size): where the canvas of the same
// identity in the frame before had the same key, it is taken to draw the same pixels and is not drawn again.
View Canvas(uint64_t drawKey, std::function<void(GraphicsContext&, Size)> renderer);

// When an animated canvas (one in a running timeline) is painted again.
enum class CanvasRepaint {
    // At every frame.
    always,
    // Only when what it draws changes. At each frame its drawing is first run without painting, every call summed
    // up with all it is drawn with: its arguments, the context's transform, clip, opacity, blend mode and filters,
    // and where the canvas lies on the device's pixels. A frame whose sum is the one before paints nothing of it.
    // A kept drawing counts by its key and where it is copied to (its body is not run), so its key must hold all
    // it shows, as drawKept asks anyway. Text, bitmaps and recorded pictures are not summed: a drawing that draws
    // one is painted at every frame.
    whenDrawingChanges,
};
View Canvas(std::function<void(GraphicsContext&, Size)> renderer, CanvasRepaint repaint);

// What an animated canvas draws at one moment, as far as what changes from frame to frame goes: a still base that
// `base` sums up, and the rectangles (local coordinates) that hold all the pixels each item drawn over it touches.
// `baseReach`, when given, holds every pixel where one base of the canvas may differ from another (a glow that
// pulses in a corner): a new base then repaints only there and the items, not the whole canvas.
struct CanvasParts {
    uint64_t base = 0;
    std::vector<Rect> items;
    std::vector<Rect> baseReach;
};
// An animated canvas that tells its parts: from one frame to the next with the same base (and the same place and
// size), only where its items were and are is painted again; with another base, also its base's reach (all of it
// without one). `parts` is asked once for each walk of a frame, at
// the moment the renderer then draws, and must describe that drawing.
View Canvas(std::function<void(GraphicsContext&, Size)> renderer, bool opaque,
            std::function<CanvasParts(Size)> parts);

// When a TimelineView redraws.
struct TimelineSchedule {
    enum class Kind { animation, periodic, everyMinute };
    Kind kind = Kind::animation;
    double minimumInterval = 0;  // animation: 0 = every display frame
    bool paused = false;
    double start = 0, period = 1;  // periodic
    static TimelineSchedule animation(double minimumInterval = 0, bool paused = false) {
        return {Kind::animation, minimumInterval, paused};
    }
    static TimelineSchedule periodic(double from, double by) { return {Kind::periodic, 0, false, from, by}; }
    static TimelineSchedule everyMinute() { return {Kind::everyMinute}; }
};

struct TimelineContext {
    double date;  // the display clock's time of this entry (seconds)
};

View TimelineView(TimelineSchedule schedule, std::function<View(const TimelineContext&)> content);

// A timeline that shows one canvas drawn by the same renderer at every entry, `step` told each entry's date first
// (an engine stepping its pose): draws as TimelineView(schedule, [](t) { step(t); return Canvas(renderer, repaint);
// }) does, without building the canvas anew for each entry.
View TimelineCanvas(TimelineSchedule schedule, std::function<void(const TimelineContext&)> step,
                    std::function<void(GraphicsContext&, Size)> renderer, CanvasRepaint repaint);
// The same for a canvas that tells its parts: draws as TimelineView(schedule, [](t) { step(t); return
// Canvas(renderer, opaque, parts); }) does.
View TimelineCanvas(TimelineSchedule schedule, std::function<void(const TimelineContext&)> step,
                    std::function<void(GraphicsContext&, Size)> renderer, bool opaque,
                    std::function<CanvasParts(Size)> parts);

}  // namespace lf::ui
