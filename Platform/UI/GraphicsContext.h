#pragma once
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/UI/Color.h"
#include "Platform/UI/Font.h"
#include "Platform/UI/Path.h"

namespace lf::ui {

class Text;
struct Bitmap;
enum class BlendMode;

// An affine transform: x' = a·x + c·y + tx, y' = b·x + d·y + ty.
struct AffineTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
    static AffineTransform translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
    static AffineTransform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    static AffineTransform rotation(Angle angle);
    // This transform applied after `first`.
    AffineTransform concat(const AffineTransform& first) const;
    Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    bool operator==(const AffineTransform&) const = default;
};

// Where a fill's gradient points lie: the unit square of the filled path's bounds, or this context's own
// coordinates in points (start and end points, centres; radii are points either way).
enum class GradientSpace { pathBounds, context };

// Pixels a context drew once, to draw again cheaply at later frames: the still parts of an animated canvas, sprites.
// Made at the pixel density of the context that recorded it.
class CachedPicture {
  public:
    Size size;           // points
    double density = 0;  // pixels per point
    bool empty() const { return !pixels_; }

  private:
    friend class GraphicsContext;
    struct Pixels;
    std::shared_ptr<const Pixels> pixels_;
};

// A digest of what a kept drawing shows (GraphicsContext::drawKept): fold in every value the drawing reads.
struct DrawKey {
    uint64_t value = 0xcbf29ce484222325ull;
    DrawKey& add(uint64_t v) {
        value = (value ^ v) * 0x100000001b3ull;
        value ^= value >> 29;
        return *this;
    }
    DrawKey& add(double v);
    DrawKey& add(int v) { return add(uint64_t(int64_t(v)) + uint64_t(0x9e3779b97f4a7c15ull)); }
    DrawKey& add(bool v) { return add(uint64_t(v ? 0x51 : 0x17)); }
    DrawKey& add(const Color& c) { return add(c.red).add(c.green).add(c.blue).add(c.alpha); }
};

namespace detail {
struct KeptDrawingCache;
}

// Kept drawings held apart from those every canvas shares, within a budget of their own: many small drawings of
// one view at many places (dots of light) would crowd the others out. Copies share the store.
class KeptDrawingStore {
  public:
    // `trialBytes`: drawings wait in a trial part of that many bytes until asked for again (as the shared kept
    // drawings do), so that many drawn once do not push out those asked for again and again.
    explicit KeptDrawingStore(size_t budgetBytes, size_t trialBytes = 0);
    struct Use {
        size_t bytes = 0, budget = 0, entries = 0;
        uint64_t hits = 0, misses = 0;  // drawings copied, and drawn into a new picture
    };
    Use use() const;
    struct Impl;
    std::shared_ptr<Impl> impl;
};

// Kept drawings of which each stands at one place a frame (a light's dots, one slot each): a slot keeps a picture for
// each place of the origin across a device pixel, found by its index instead of searched for among thousands, so a
// frame's many copies cost no look-ups in memory gone cold between frames. A slot's place holds its last drawing;
// another key there draws anew. Within a budget of bytes: a drawing that would exceed it is drawn without being
// kept. Copies share the slots; one painting thread uses them at a time.
class KeptDrawingSlots {
  public:
    explicit KeptDrawingSlots(size_t budgetBytes);
    struct Use {
        size_t bytes = 0, budget = 0, pictures = 0;
        uint64_t hits = 0, misses = 0;  // drawings copied, and drawn anew
    };
    Use use() const;
    struct Impl;
    std::shared_ptr<Impl> impl;
};

// The pixels of a picture within one region at each step of an animation that comes back to its steps (a glow's
// pulse), kept row by row as runs of equal pixels, within a budget of bytes: a step shown again is copied back
// instead of drawn. Copies share the steps; one painting thread uses them at a time.
class PictureSteps {
  public:
    explicit PictureSteps(size_t budgetBytes = 0);
    struct Use {
        size_t bytes = 0, budget = 0, steps = 0;
        uint64_t hits = 0, misses = 0;  // steps copied back, and drawn
    };
    Use use() const;
    struct Impl;
    std::shared_ptr<Impl> impl;
};

// What a drawing keeps between frames in objects of its own (pictures it recorded, stores of kept drawings), let go
// of as the shared caches' pictures are: when a window whose frames drew it goes out of sight (releasePicturesOf),
// `release` runs on the main thread between frames, and the next frame draws it anew.
class HeldPictures {
  public:
    explicit HeldPictures(std::function<void()> release);
    ~HeldPictures();
    HeldPictures(const HeldPictures&) = delete;
    HeldPictures& operator=(const HeldPictures&) = delete;
    // While drawing: the window whose frame is painted holds what is kept.
    void drawn() const;
    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// Immediate-mode drawing for Canvas views. A copy carries its own transform, clip, opacity, blend mode and
// filters: changing a copy never changes the original. Opacity multiplies the inherited one.
class GraphicsContext {
  public:
    struct Impl;
    explicit GraphicsContext(std::shared_ptr<Impl> impl);
    ~GraphicsContext();
    GraphicsContext(const GraphicsContext&);
    GraphicsContext& operator=(const GraphicsContext&);

    double opacity = 1;
    BlendMode blendMode;  // normal unless set
    AffineTransform transform;

    void translateBy(double x, double y);
    void scaleBy(double x, double y);
    void rotate(Angle angle);
    void concatenate(const AffineTransform& t);
    // Intersects the clip with a path (antialiased edges).
    void clip(const Path& path);
    // Filters applied to what this context draws from now on.
    void addBlur(double radius);
    void addShadow(Color color, double radius, double x = 0, double y = 0);
    void addBrightness(double amount);

    void fill(const Path& path, const ShapeStyle& style, bool evenOdd = false);
    void fill(const Path& path, const ShapeStyle& style, GradientSpace space, bool evenOdd = false);
    // What fill(path, style, space) draws, pixel for pixel, for a style clear (nothing shown) outside `shows` (this
    // context's coordinates): in a picture of its own without a clip, the pixels wholly outside it, which the fill
    // leaves as they are, are left out of it (a gradient that fades out within part of its shape).
    void fillShown(const Path& path, const ShapeStyle& style, GradientSpace space, Rect shows);
    // What fill(Path::roundedRect(r, radius), color) draws, pixel for pixel; a rectangle whose corners take their
    // whole radius as quarter circles (a pill, an eye) is drawn without building its path.
    void fillRoundedRect(Rect r, double radius, Color color);
    void stroke(const Path& path, const ShapeStyle& style, double lineWidth = 1);
    void stroke(const Path& path, const ShapeStyle& style, const StrokeStyle& stroke);
    // Text with its top-leading corner (anchor 0, 0) or another anchor at `at`.
    void draw(const Text& text, Point at, UnitPoint anchor = UnitPoint::center());
    void draw(const Bitmap& image, Rect in);
    void drawSymbol(const std::string& name, Rect in, Color color);
    // The pixels per point this context draws at (screen scale and view transforms).
    double pixelDensity() const;
    // Draws `body` (from the origin, onto transparency) into a picture of `size` points at this context's density.
    // `opaque`: the body covers every pixel, which makes drawing the picture a plain copy.
    CachedPicture record(Size size, const std::function<void(GraphicsContext&)>& body, bool opaque = false) const;
    // Records `picture` anew, into its own pixels when nothing else holds them and they fit (a picture redrawn at
    // the steps of an animation takes no fresh memory at each).
    void rerecord(CachedPicture& picture, Size size, const std::function<void(GraphicsContext&)>& body,
                  bool opaque = false) const;
    // Draws `body` again into `picture`'s own pixels within `within` (the picture's points, widened to whole pixels),
    // leaving the rest as it was: for a picture of which only a part changes (a light's glow over its still wash).
    // Where its pixels are held elsewhere too, or it is empty or of another size, density or kind, it is recorded
    // anew (rerecord): `body` must then draw the whole picture, as it would for rerecord.
    void redrawWithin(CachedPicture& picture, Size size, Rect within, const std::function<void(GraphicsContext&)>& body,
                      bool opaque = false) const;
    // Shows `picture` at step `step` of an animation of which each step changes it only within `region` (its
    // points, widened to whole pixels): the step's pixels copied back from `steps` when kept there, else `redraw`
    // run (which must leave the whole picture at that step, e.g. through redrawWithin) and what it left within the
    // region kept. Where its pixels are held elsewhere too, or it is empty or of another size or density than
    // `size` at this context's density, `redraw` runs, and what it left is kept where it has pixels of its own.
    void redrawStep(CachedPicture& picture, Size size, Rect region, int64_t step, const PictureSteps& steps,
                    const std::function<void()>& redraw) const;
    // Draws a picture into a rectangle. One drawn at its own size on whole pixels is copied as it is.
    void draw(const CachedPicture& picture, Rect in);
    // Draws `body` as one picture kept by `key` (a digest of everything the drawing shows, apart from where it stands)
    // and this context's scale: a drawing that comes back where it was, or moved by whole device pixels, is copied
    // instead of drawn. Its origin stands on the nearest eighth of a device pixel, so a drawing that moves by
    // fractions comes back too. `bounds`: where body draws, in this context's coordinates. Composited as one, like
    // drawLayer; under a clip, filters or a turned transform it is drawn as a layer each time.
    void drawKept(uint64_t key, Rect bounds, const std::function<void(GraphicsContext&)>& body);
    // The same, kept in `store`, with the origin on the nearest of `phases` places across a device pixel.
    void drawKept(uint64_t key, Rect bounds, const std::function<void(GraphicsContext&)>& body,
                  const KeptDrawingStore& store, int phases);
    // The same, kept in slot `slot` of `slots`.
    void drawKept(uint64_t key, Rect bounds, const std::function<void(GraphicsContext&)>& body,
                  const KeptDrawingSlots& slots, size_t slot, int phases);
    // One of several drawings kept in slots: drawn at `at` (this context's coordinates) with the opacity given, in
    // the slot given; `key` and `bounds` as drawKept takes them, from `at`.
    struct KeptItem {
        uint64_t key = 0;
        Point at;
        double opacity = 1;
        Rect bounds;
        size_t slot = 0;
    };
    // For each item in turn, what drawKept(key, bounds, body, slots, slot, phases) draws from a copy of this context
    // moved to `at` at that opacity, `body` told the item's index: the same pixels, with the painter's state set for
    // the copies once rather than around each. Items in rising order of their slots.
    void drawKept(const std::vector<KeptItem>& items, const std::function<void(GraphicsContext&, size_t)>& body,
                  const KeptDrawingSlots& slots, int phases);
    // Where `p` shows in a kept drawing at this context's origin when it is put, like that origin, on the nearest
    // eighth of a device pixel: a part of a kept drawing that moves on its own (a hat's swinging tip) takes a few
    // places instead of one at every step. Where drawKept would draw as a layer, `p` itself.
    Point keptPlace(Point p) const;
    // The grid keptPlace puts points on, worked out once for many: device pixels a point and where the origin stands
    // on the device; nothing where drawKept would draw a layer.
    struct KeptGrid {
        double k, dx, dy;
        static double eighth(double v) { return std::round(v * 8) / 8; }
        // keptPlace(p).
        Point place(Point p) const { return {(eighth(dx + p.x * k) - eighth(dx)) / k, (eighth(dy + p.y * k) - eighth(dy)) / k}; }
    };
    std::optional<KeptGrid> keptGrid() const;
    // Where drawKept with `phases` puts this context's origin on the device's pixels (the nearest of its places
    // across a pixel); nothing where it would draw a layer.
    std::optional<Point> keptOrigin(int phases) const;
    // Draws into a transparency layer composited as one with this context's opacity, blend mode, clip and filters.
    // The inner context starts with this context's transform and full opacity.
    void drawLayer(const std::function<void(GraphicsContext&)>& body);

    // The painter state behind this context (for the view layer's own use).
    Impl& impl() const { return *impl_; }

  private:
    // While a canvas's drawing is summed up rather than painted (Canvas with CanvasRepaint::whenDrawingChanges):
    // folds the call and the state it draws with (transform, opacity, blend mode, clip, filters) into the sum and
    // returns true, and the call then paints nothing.
    bool summed(uint64_t call) const;
    // Kept in `kept`, or in `slots` at `slot` when given.
    void drawKeptIn(detail::KeptDrawingCache* kept, KeptDrawingSlots::Impl* slots, size_t slot, int phases,
                    uint64_t key, Rect bounds, const std::function<void(GraphicsContext&)>& body);
    // What drawKeptIn does but for the copy onto the painter: nothing left to draw, a copy worked out into `out` (a
    // new picture drawn and kept), or the drawing to be made as a layer instead.
    enum class KeptWork { none, copy, layer };
    struct KeptCopy;
    KeptWork prepareKept(detail::KeptDrawingCache* kept, KeptDrawingSlots::Impl* slots, size_t slot, int phases,
                         uint64_t key, Rect bounds, const std::function<void(GraphicsContext&)>& body, KeptCopy& out);
    // `drawn`, when given: the bounds (this context's coordinates) outside which the drawing leaves nothing.
    void perform(const std::function<void(void* painter)>& draw, bool asLayer = false,
                 const Rect* drawn = nullptr) const;
    std::shared_ptr<Impl> impl_;
    struct ClipState;
    std::shared_ptr<const ClipState> clip_;
    struct FilterState;
    std::shared_ptr<const FilterState> filters_;
};

}  // namespace lf::ui
