#pragma once
// Internal to the view layer: nodes (view descriptions), elements (one frame's laid-out tree) and the graph that
// keeps state, animations and lifecycle across frames. Included by Platform/UI implementation files only.
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QTransform>
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Platform/UI/Canvas.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/Render.h"
#include "Platform/UI/View.h"

namespace lf::ui::detail {

inline uint64_t mix(uint64_t a, uint64_t b) {
    uint64_t x = a ^ (b + 0x9E3779B97F4A7C15ull + (a << 6) + (a >> 2));
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    return x;
}

class Graph;
struct KeptSurveyPainter;
struct Frame;
struct Element;
// In-place builds of every graph so far (Element::asBeforeAt).
extern std::atomic<uint32_t> g_inPlaceBuilds;
struct ScopeElement;
struct AnimRecord;
using AnimPtr = std::shared_ptr<const Animation>;

// A shared value a subtree inherits, as the contexts of a build pass it down: a pointer to the one pointer that owns
// it, held by whoever set it (the node that set it while it builds its content, the graph's build, or a kept
// context). Each view's context is a copy of its parent's, and counting a reference in each took a sixth of
// building. A build's contexts live inside the call that set what they inherit; one kept for later owns it
// (KeptBuildCtx).
template <class T>
class Inherited {
  public:
    using Ptr = std::shared_ptr<const T>;
    Inherited() = default;
    Inherited(const Ptr& owner) : owner_(&owner) {}
    Inherited(Ptr&&) = delete;  // a temporary would be gone before the contexts that read it
    Inherited& operator=(const Ptr& owner) {
        owner_ = &owner;
        return *this;
    }
    Inherited& operator=(Ptr&&) = delete;
    Inherited& operator=(std::nullptr_t) {
        owner_ = nullptr;
        return *this;
    }
    const Ptr& shared() const { return owner_ ? *owner_ : none(); }
    operator const Ptr&() const { return shared(); }
    const T* get() const { return owner_ ? owner_->get() : nullptr; }
    const T& operator*() const { return **owner_; }
    const T* operator->() const { return owner_->get(); }
    explicit operator bool() const { return get() != nullptr; }

  private:
    static const Ptr& none() {
        static const Ptr n;
        return n;
    }
    const Ptr* owner_ = nullptr;
};

// What building a subtree needs: where it is (identity), what it inherits (environment, transaction). Copied for
// each child without counting references (see Inherited): one kept past the build is a KeptBuildCtx.
struct BuildCtx {
    Graph* graph = nullptr;
    Frame* frame = nullptr;
    uint64_t id = 0;
    Inherited<Environment> env;
    Inherited<Animation> tx;  // the animation of changes here (null: none)
    bool txSet = false;       // a transaction modifier above decided the animation
    std::optional<Axis> stackAxis;
    ScopeElement* scope = nullptr;  // the nearest component around that can be built again in place
    BuildCtx child(uint64_t salt) const {
        BuildCtx c = *this;
        c.id = mix(id, salt);
        return c;
    }
};
static_assert(std::is_trivially_copyable_v<BuildCtx>);

// A context kept to build in later (a component built again in place, a lazy stack's rows, a geometry reader's and
// a timeline's content), when the nodes that owned what it inherits have returned: it owns those itself.
class KeptBuildCtx {
  public:
    KeptBuildCtx() = default;
    KeptBuildCtx(const KeptBuildCtx& o) { *this = o.ctx_; }
    KeptBuildCtx& operator=(const KeptBuildCtx& o) { return *this = o.ctx_; }
    KeptBuildCtx& operator=(const BuildCtx& c) {
        env_ = c.env.shared();
        tx_ = c.tx.shared();
        ctx_ = c;
        ctx_.env = env_;
        ctx_.tx = tx_;
        return *this;
    }
    const BuildCtx& operator*() const { return ctx_; }
    const BuildCtx* operator->() const { return &ctx_; }
    // Where it stands in the layout (the owned values stay).
    void setStackAxis(std::optional<Axis> a) { ctx_.stackAxis = a; }

  private:
    std::shared_ptr<const Environment> env_;
    AnimPtr tx_;
    BuildCtx ctx_;
};

class Node {
  public:
    virtual ~Node() = default;
    // Appends the elements this description makes (none, one, or several for groups).
    virtual void build(BuildCtx& ctx, std::vector<Element*>& out) const = 0;
};

// QRectF::intersects, inline: the walks test each view and each drawing against every part being painted.
inline bool overlaps(const QRectF& a, const QRectF& b) {
    double l1 = a.x(), r1 = l1, l2 = b.x(), r2 = l2;
    (a.width() < 0 ? l1 : r1) += a.width();
    (b.width() < 0 ? l2 : r2) += b.width();
    if (l1 == r1 || l2 == r2 || l1 >= r2 || l2 >= r1) return false;
    double t1 = a.y(), b1 = t1, t2 = b.y(), b2 = t2;
    (a.height() < 0 ? t1 : b1) += a.height();
    (b.height() < 0 ? t2 : b2) += b.height();
    return !(t1 == b1 || t2 == b2 || t1 >= b2 || t2 >= b1);
}

// Whether any of `rects` overlaps `b`: std::any_of(rects, overlaps(rect, b)), with b's edges worked out once (a
// canvas asks this of the parts being painted for each of its drawings).
inline bool anyOverlaps(const std::vector<QRectF>& rects, const QRectF& b) {
    double l2 = b.x(), r2 = l2, t2 = b.y(), b2 = t2;
    (b.width() < 0 ? l2 : r2) += b.width();
    (b.height() < 0 ? t2 : b2) += b.height();
    if (l2 == r2 || t2 == b2) return false;
    for (const QRectF& a : rects) {
        double l1 = a.x(), r1 = l1;
        (a.width() < 0 ? l1 : r1) += a.width();
        if (l1 >= r2 || l2 >= r1 || l1 == r1) continue;
        double t1 = a.y(), b1 = t1;
        (a.height() < 0 ? t1 : b1) += a.height();
        if (t1 >= b2 || t2 >= b1 || t1 == b1) continue;
        return true;
    }
    return false;
}

// Whether device pixels `at` lie within any of `rects` scaled by `k` (QRectF(x * k, y * k, width * k, height * k)),
// edges within `e` counted as on them, each rectangle's edges worked out as QRectF's from its scaled values.
inline bool withinAnyScaled(std::span<const QRectF> rects, double k, double e, const QRect& at) {
    const int l = at.left(), t = at.top(), r = at.left() + at.width(), b = at.top() + at.height();
    for (const QRectF& a : rects) {
        const double x = a.x() * k, y = a.y() * k;
        if (l >= x - e && t >= y - e && r <= x + a.width() * k + e && b <= y + a.height() * k + e) return true;
    }
    return false;
}

// The parts being painted (root coordinates) by bands of rows: which of them may reach a band, so that what the
// walks ask of them for each view and drawing they pass (whether it shows in any, which of it does) looks only at
// those. A frame repaints up to hundreds of parts (a light's dots), most of them far from any one view.
class PartsIndex {
  public:
    // Indexes `parts` as they are now (none when they have edges that are not finite numbers).
    void assign(const std::vector<QRectF>* parts);
    void clear() { parts_ = nullptr; }
    bool indexes(const std::vector<QRectF>* parts) const { return parts && parts == parts_ && parts->size() == size_; }
    // Calls f(part) for each of the parts that may reach rows `top` to `bottom` (every one that does, and maybe
    // others), in their order, until f returns true: whether one did.
    template <class F>
    bool any(double top, double bottom, F&& f) const {
        const int b0 = band(top), b1 = band(bottom);
        const uint64_t* row = bits_.data();
        for (size_t w = 0; w < words_; ++w) {
            uint64_t m = 0;
            for (int b = b0; b <= b1; ++b) m |= row[size_t(b) * words_ + w];
            for (; m; m &= m - 1)
                if (f((*parts_)[w * 64 + size_t(__builtin_ctzll(m))])) return true;
        }
        return false;
    }

  private:
    int band(double y) const {
        const double b = std::floor((y - origin_) / height_);
        return b <= 0 ? 0 : b >= bands_ - 1 ? bands_ - 1 : int(b);
    }
    const std::vector<QRectF>* parts_ = nullptr;
    size_t size_ = 0, words_ = 0;
    double origin_ = 0, height_ = 1;
    int bands_ = 1;
    std::vector<uint64_t> bits_;  // bands_ rows of words_ words, a bit for each part
};

// Calls f(part) for each of `parts` that may reach the rows of `r` (all of them, or those `index` finds when it
// indexes them), in their order, until f returns true: whether one did.
template <class F>
bool anyPartAcross(const std::vector<QRectF>& parts, const PartsIndex* index, const QRectF& r, F&& f) {
    if (index && index->indexes(&parts) && std::isfinite(r.top()) && std::isfinite(r.bottom()))
        return index->any(std::min(r.top(), r.bottom()), std::max(r.top(), r.bottom()), f);
    for (const QRectF& part : parts)
        if (f(part)) return true;
    return false;
}

// anyOverlaps, asking only the parts `index` finds across the rows of `b` when it indexes them.
inline bool anyPartOverlaps(const std::vector<QRectF>& parts, const PartsIndex* index, const QRectF& b) {
    if (!index || !index->indexes(&parts)) return anyOverlaps(parts, b);
    return anyPartAcross(parts, index, b, [&b](const QRectF& part) { return overlaps(part, b); });
}

// withinAnyScaled, likewise: each part that holds `at` within `e` reaches its rows (in root coordinates, with more
// than `e` to spare).
inline bool withinAnyPartScaled(const std::vector<QRectF>& parts, const PartsIndex* index, double k, double e,
                                const QRect& at) {
    if (!index || !index->indexes(&parts) || !(k > 0)) return withinAnyScaled(parts, k, e, at);
    const double spare = 1 + e / k;
    const QRectF rows(0, at.top() / k - spare, 1, at.height() / k + 2 * spare);
    return anyPartAcross(parts, index, rows,
                         [&](const QRectF& part) { return withinAnyScaled(std::span(&part, 1), k, e, at); });
}

// A few views, as a sorted list: the walks ask it about each view they pass (a hashed set cost more in its
// look-ups, and in making its nodes at every frame, than the walk of what it held).
class ElementSet {
  public:
    template <class It>
    void assign(It first, It last) {
        v_.assign(first, last);
        sort();
    }
    void clear() { v_.clear(); }
    // Views added one by one, asked about once sorted.
    void add(const Element* e) { v_.push_back(e); }
    void sort() { std::sort(v_.begin(), v_.end(), std::less<const Element*>()); }
    bool contains(const Element* e) const { return std::binary_search(v_.begin(), v_.end(), e, std::less<const Element*>()); }

  private:
    std::vector<const Element*> v_;
};

// QRectF::operator|, inline: the walks unite each view's bounds into its parent's. The same numbers: a null
// rectangle (no width and no height) gives the other, and a negative size reaches back from the corner.
inline QRectF united(const QRectF& a, const QRectF& b) {
    if (a.width() == 0 && a.height() == 0) return b;
    if (b.width() == 0 && b.height() == 0) return a;
    auto span = [](double p, double e, double q, double f, double& lo, double& hi) {
        lo = p, hi = p;
        (e < 0 ? lo : hi) += e;
        const double q0 = f < 0 ? q + f : q, q1 = f < 0 ? q : q + f;
        lo = lo < q0 ? lo : q0;
        hi = hi < q1 ? q1 : hi;
    };
    double left, right, top, bottom;
    span(a.x(), a.width(), b.x(), b.width(), left, right);
    span(a.y(), a.height(), b.y(), b.height(), top, bottom);
    return QRectF(left, top, right - left, bottom - top);
}

// QRectF::operator&, inline: the same numbers (empty, as a default rectangle, when either has no width or height or
// they do not overlap), for what of each view the parts being painted show.
inline QRectF intersected(const QRectF& a, const QRectF& b) {
    double l1 = a.x(), r1 = l1, l2 = b.x(), r2 = l2;
    (a.width() < 0 ? l1 : r1) += a.width();
    (b.width() < 0 ? l2 : r2) += b.width();
    if (l1 == r1 || l2 == r2 || l1 >= r2 || l2 >= r1) return QRectF();
    double t1 = a.y(), b1 = t1, t2 = b.y(), b2 = t2;
    (a.height() < 0 ? t1 : b1) += a.height();
    (b.height() < 0 ? t2 : b2) += b.height();
    if (t1 == b1 || t2 == b2 || t1 >= b2 || t2 >= b1) return QRectF();
    const double x = l1 < l2 ? l2 : l1, y = t1 < t2 ? t2 : t1;
    return QRectF(x, y, (r1 < r2 ? r1 : r2) - x, (b1 < b2 ? b1 : b2) - y);
}

// A transform to the root coordinates as the walks use it for each view: where it only moves or scales (most
// views), its rectangles and points are mapped here, to the same numbers Qt's mapRect, map and inverted().mapRect
// give, without a call into Qt for each. (A transform Qt takes for none may still move by a hair, which its map
// leaves out and its mapRect does not: only exact ones are moved here.)
struct RootMap {
    const QTransform& t;
    QTransform::TransformationType type;
    bool moves, scales;
    explicit RootMap(const QTransform& m)
        : t(m), type(m.type()),
          moves(type == QTransform::TxTranslate || (type == QTransform::TxNone && m.dx() == 0 && m.dy() == 0)),
          scales(type == QTransform::TxScale) {}
    static QRectF scaled(double sx, double sy, double dx, double dy, const QRectF& r) {
        double x = sx * r.x() + dx, y = sy * r.y() + dy, w = sx * r.width(), h = sy * r.height();
        if (w < 0) x += w, w = -w;
        if (h < 0) y += h, h = -h;
        return QRectF(x, y, w, h);
    }
    QRectF map(const QRectF& r) const {
        if (moves) return QRectF(r.x() + t.dx(), r.y() + t.dy(), r.width(), r.height());
        return scales ? scaled(t.m11(), t.m22(), t.dx(), t.dy(), r) : t.mapRect(r);
    }
    QPointF origin() const {
        if (moves) return QPointF(t.dx() + 0.0, t.dy() + 0.0);
        return scales ? QPointF(t.m11() * 0.0 + t.dx(), t.m22() * 0.0 + t.dy()) : t.map(QPointF());
    }
    bool invertible() const {
        if (moves) return true;
        return scales ? !qFuzzyIsNull(t.m11()) && !qFuzzyIsNull(t.m22()) : t.isInvertible();
    }
    // From root coordinates back to this view's (as Qt's inverse maps it, the identity when there is none).
    QRectF back(const QRectF& r) const {
        if (moves) {
            const bool none = type == QTransform::TxNone;
            return QRectF(r.x() + (none ? 0.0 : -t.dx()), r.y() + (none ? 0.0 : -t.dy()), r.width(), r.height());
        }
        if (!scales || !invertible()) return t.inverted().mapRect(r);
        const double sx = 1.0 / t.m11(), sy = 1.0 / t.m22();
        return scaled(sx, sy, -t.dx() * sx, -t.dy() * sy, r);
    }
};

// What the walk of a blurred disc's subtree learns of the one shape in it (EffectElement::paintBlurredDisc): the
// shape records where and how large it is drawn instead of filling.
struct ShapeProbe {
    int shapes = 0;
    QTransform world;  // the shape's painter transform
    Size size;
};

struct PaintCtx {
    QPainter* p = nullptr;
    ShapeProbe* probe = nullptr;
    QTransform base;  // from this painter's world coordinates to the root's
    bool draw = true;
    Graph* graph = nullptr;
    double now = 0;
    // Device pixels per unit of the painter's world coordinates: the picture's scale at the root, 1 inside an
    // offscreen layer, whose painter's transform carries the scale itself.
    double scale = 1;
    bool hitTestable = true;
    // Set under a clip shape whose content is a rectangle fill behind other content: that fill paints this path
    // (root coordinates, antialiased) and the content is clipped to it, without an offscreen layer.
    const QPainterPath* clipFill = nullptr;
    // Set while a clip's content is drawn straight into the picture as into a layer of the clip's own, whose
    // corners are cut afterwards (EffectElement::paintCuttingCorners): clips inside paint as they would in that
    // layer, whose painter clips nothing but the parts drawn.
    bool asInOwnLayer = false;
    // Set to draw only the background (true) or only the content (false) of this overlay: a clip that moves off
    // whole pixels fills its shape with the background itself and takes only the content into its layer.
    const Element* partOf = nullptr;
    bool backgroundPart = false;
    bool ghost = false;  // painting a removed view's last frame
    // False inside a subtree that is not seen (hidden, or at no opacity): what changes there changes no pixel, so it
    // damages nothing. Unlike `draw`, which the damage walk clears everywhere.
    bool shown = true;
    // Set when only part of the picture is drawn: the rectangles of that part and their bounds, in root
    // coordinates. Offscreen layers wholly outside it are not made, and canvases outside it do not run.
    std::optional<QRectF> visible;
    const std::vector<QRectF>* visibleParts = nullptr;
    // Set by a scroll view around its content: its viewport (root coordinates). Views that drew wholly outside it
    // at their last painting and hold nothing that moves are walked without drawing.
    std::optional<QRectF> cull;
    // Set under a clip to a shape inside its frame: that frame (root coordinates). Nothing drawn under it shows
    // outside it, so what moves there damages only inside it.
    std::optional<QRectF> clipBox;
    // Where what changes here can show: inside the scroll view's viewport and the clip around it.
    std::optional<QRectF> shownWithin() const {
        if (!clipBox) return cull;
        return cull ? (*cull & *clipBox) : *clipBox;
    }
    bool surveying = false;  // walking only to learn what moves (Graph::damage)
    // Set while surveying the content of a scroll view whose pixels may be moved instead of drawn again: how far
    // its content moved (root coordinates). Views that did not move by as much are damaged where they were and are.
    std::optional<QPointF> shifted;
    bool drawsAll = false;   // inside a layer whose pixels spread (blur, shadow): nothing in it is left out
    // The opaque canvases (Graph::covers_) whose parts were left out of `visibleParts` for what is drawn under them.
    uint32_t coversLeftOut = 0;
    bool outside(const QRectF& local) const { return visible && visibleIn(local).isEmpty(); }
    // The part of a local rectangle (as root-aligned bounds, in local coordinates) that is drawn; all of it when
    // everything is drawn, empty when none is.
    QRectF visibleIn(const QRectF& local) const;
};

struct Element {
    // (What the walks read of every view at each frame comes first, together: a view at rest then takes a few
    // cache lines to walk.)
    uint64_t key = 0;
    AnimPtr anim;
    std::shared_ptr<const Transition> transition;
    Rect frame;  // in the parent's coordinates (target of layout)
    Frame* owner = nullptr;
    bool ticking = false;  // drawn anew at each tick of a timeline
    // Set when a rebuilt frame is compared with the one before (Graph::reconcile): the element of this identity
    // before, of the same kind, lay in the same frame and drew the same itself (`sameAsBefore`), and so did
    // everything under it (`subtreeAsBefore`); where that element's subtree lay, in root coordinates.
    // Read through Graph::sameAsBefore / subtreeAsBefore: a view an in-place build kept beside the content it built
    // anew is left as it was, with the count of in-place builds when it was made or last written (`asBeforeAt`).
    bool sameAsBefore = false;
    bool subtreeAsBefore = false;
    bool isSpacer = false;
    uint32_t asBeforeAt = g_inPlaceBuilds.load(std::memory_order_relaxed);
    // The graph's animation records of its frame (Graph::animateFrame), kept from the first painting rather than
    // looked up in the graph's map at each one: valid while the graph has let no records go since (`frameRecordsAt`).
    std::array<AnimRecord, 4>* frameRecords = nullptr;
    uint64_t frameRecordsAt = 0;
    // What those records stood at, nothing running, when this view last found them so, and the graph's count of
    // changes to frame records then (Graph::frameMoves_): while it holds, they stand there still, unread.
    std::array<double, 4> restingAt{};
    uint64_t restingMoves = 0;
    // What this element and its subtree covered when last drawn (its own coordinates), and whether anything in it
    // moved then; none before it is first drawn.
    struct Drawn {
        QRectF extent;
        bool moving = false;
        bool quiet = false;  // it gathered nothing while painted (Graph::gatheredCount)
        QRectF root;         // the extent in root coordinates, where it then lay
        QPointF origin;      // where its own (0, 0) then lay, in root coordinates
        uint64_t walked = 0;  // the frame (Graph's generation) whose walk tracked whether it moved
        bool animated = false;  // then an animation ran in it (it moved not only as timelines ticked)
    };
    std::optional<Drawn> drawn;
    // Where the input and scroll targets its subtree gathered at its last painting lie in its frame's lists (as
    // `drawn`, of a subtree that gathered some and nothing else): a painting of part of the picture that leaves the
    // subtree out takes them over from the painting before instead of walking it for them.
    struct Gathered {
        uint64_t painting = 0;  // the painting whose lists hold them (Graph::paintings_); 0: none
        uint64_t layout = 0;    // in this layout generation
        QPointF origin;         // its origin then, root coordinates, under a transform that only translates
        uint32_t taps = 0, tapsEnd = 0, scrolls = 0, scrollsEnd = 0;
        bool hitTestable = false;
        bool beyondViewport = false;  // it held a scroll view with content beyond its viewport
    };
    Gathered gathered;
    std::optional<QRectF> rootBefore;  // (see sameAsBefore)
    double priority = 0;
    double spacerMin = 8;
    std::optional<Axis> stackAxis;  // set on children of stacks (spacers and dividers follow it)

    virtual ~Element() = default;
    // Every rebuilt frame makes its elements anew and lets those of the frame before go, by the thousand: they come
    // from free lists per size instead of the general heap.
    static void* operator new(size_t size);
    static void operator delete(void* p, size_t size);
    Size sizeThatFits(const ProposedSize& p);
    void place(Rect r);
    // Places this element in a parent whose origin (root coordinates) is given, outside a layout pass.
    void placeIn(Point parentOrigin, Rect r);
    Point absOrigin;  // in the root's coordinates, from layout
    ProposedSize placedProposal;
    bool placed = false;
    virtual Size measure(const ProposedSize& p) = 0;
    virtual void placeChildren(Size) {}
    // Draws this element in its own coordinates (0, 0 at its top-leading corner, presented size given).
    virtual void paint(PaintCtx&, Size) {}
    virtual void children(std::vector<Element*>&) const {}
    // The first or last text baseline from the top, once placed; none for views without text.
    virtual std::optional<double> textBaseline(bool last) const;
    // Whether it lays out its children by their text baselines.
    virtual bool readsBaselines() const { return false; }
    // The frame (root coordinates) of the row with this identity in a lazy stack, whether built or not.
    virtual std::optional<Rect> lazyFrameOfId(uint64_t) const { return std::nullopt; }
    // The text this subtree shows, for inspection.
    virtual std::string displayText() const;
    // Whether what this element draws itself (not its children) in its frame is what `old`, an element of the same
    // type and identity in the frame before, drew in its own (`sameSize`: of the same size). False when it cannot
    // tell.
    virtual bool drawsLike(const Element& /*old*/, bool /*sameSize*/) const { return false; }
    // Takes over what the walk of the element it matches, whose subtree draws as this one's, left for later walks.
    virtual void adoptWalk(const Element& /*old*/) {}
    // Whether it spreads what its children draw beyond where they draw it (a blur, a shadow): a change under it
    // changes it all.
    virtual bool spreads() const { return false; }
    // Whether it measures and places its children as `old`, an element of the same type and identity in the frame
    // before, did: the same layout parameters, with sizes and places that follow from its children's alone (no
    // state, time, viewport or position read while laying out). False when it cannot tell.
    virtual bool laysOutLike(const Element& /*old*/) const { return false; }
    // Where its children's frames start, in root coordinates, once it is placed (an offset moves them).
    virtual Point childOrigin() const { return absOrigin; }
    // What it draws itself, around what its children draw, as far as moving a scroll view's pixels under it goes:
    // nothing (it draws only its children, at most moved by whole translations), a clip to its frame by a shape,
    // or something else (its pixels may move differently). `clip` points at the element's own shape, for as long as
    // the element lives (walks of covers ask every ancestor, and a shape is too large to copy each time).
    struct OwnDrawing {
        enum class Kind : uint8_t { other, nothing, clip } kind = Kind::other;
        const Shape* clip = nullptr;
    };
    virtual OwnDrawing ownDrawing() const { return {}; }
    // Whether it draws nothing itself and draws its one child as it is, at most moved (the layout modifiers).
    virtual bool onlyPlacesChild() const { return false; }
    // Whether a child that paints its frame opaquely still shows opaque there (inside this element's clip, if it
    // has one): it draws its children at whole translations, at full opacity, straight into the picture.
    virtual bool showsChildOpaquely() const { return ownDrawing().kind != OwnDrawing::Kind::other; }
    // Whether what its children draw shows only inside its own frame (a scroll view's viewport).
    virtual bool clipsChildrenToFrame() const { return false; }
    // Whether painting it may clip the painter its children draw with otherwise than a scroll view clips its
    // content to its viewport (PaintCtx::cull): a clip shape or effect, a text editor's lines.
    virtual bool clipsPainter(const PaintCtx&) const { return false; }
    // Whether it covers its whole frame with opaque paint whenever it is drawn (an opaque canvas).
    virtual bool paintsFrameOpaquely() const { return false; }
    // The shape of its frame that it covers with opaque paint when it tells the survey it covers opaquely
    // (Graph::coversOpaquely) without covering the whole frame: an opaque fill of a rounded rectangle.
    virtual std::optional<Shape> coversWithin() const { return std::nullopt; }
    // Whether, ticking, it tells the damage its parts make instead of being damaged whole (a canvas that tells its
    // parts, or a timeline that shows one).
    virtual bool damagesInParts() const { return false; }
    // Whether those parts are all of it, told only when its drawing changes (CanvasRepaint::whenDrawingChanges).
    virtual bool damagedWhenDrawingChanges() const { return false; }

    // Set before layout (Graph::matchLayout) when this subtree lays out as the one of its identity in the frame
    // before: that one's sizes answer its measuring, and placed at the same size for the same proposal its
    // children take the places they had there.
    const Element* layoutBefore = nullptr;
    struct CacheEntry {
        ProposedSize p;
        Size s;
    };
    static constexpr int kCacheSize = 4;
    // What it remembers of being measured, to be put back (a trial of a layout that failed, Graph::laysOutAsBefore).
    struct Measures {
        CacheEntry cache[kCacheSize];
        int count = 0, next = 0;
        bool forgot = false;
    };
    // Forgets the sizes it was asked for, and what it kept of measuring its children: it measures anew.
    virtual void forgetMeasures() {
        cacheCount_ = cacheNext_ = 0;
        forgotMeasures_ = false;
    }
    Measures keptMeasures() const {
        Measures m;
        std::copy(cache_, cache_ + cacheCount_, m.cache);
        m.count = cacheCount_, m.next = cacheNext_, m.forgot = forgotMeasures_;
        return m;
    }
    void restoreMeasures(const Measures& m) {
        forgetMeasures();
        std::copy(m.cache, m.cache + m.count, cache_);
        cacheCount_ = m.count, cacheNext_ = m.next, forgotMeasures_ = m.forgot;
    }
    // Whether it was asked more than one size, some of which the layout around may no longer ask.
    bool askedSeveralSizes() const { return forgotMeasures_ || cacheCount_ > 1; }
    void adoptMeasures(const Element& old) {
        for (int i = 0; i < old.cacheCount_; ++i) cache_[i] = old.cache_[i];
        cacheCount_ = old.cacheCount_;
        cacheNext_ = old.cacheNext_;
        forgotMeasures_ = old.forgotMeasures_;
    }
    // Whether `other` answers every size this element was asked for as it did (false when it was asked for more
    // than it remembers).
    bool measuresAs(Element& other) const {
        if (forgotMeasures_) return false;
        for (int i = 0; i < cacheCount_; ++i) {
            const Size s = other.sizeThatFits(cache_[i].p);
            if (s.width != cache_[i].s.width || s.height != cache_[i].s.height) return false;
        }
        return true;
    }

  private:
    void adoptPlacement(const Element& old);
    ProposedSize proposalFor(Size s) const;
    bool placeOnTrial(Rect r);
    CacheEntry cache_[kCacheSize];
    int cacheCount_ = 0, cacheNext_ = 0;
    bool forgotMeasures_ = false;  // a measure was let go for a newer one
};

// Draws a child element: animated geometry, translation, then the element itself.
void paintChild(Element* e, PaintCtx& ctx);
void walkChild(Element* e, PaintCtx& ctx);

struct TapTarget {
    uint64_t key = 0;
    QTransform toLocal;
    QPainterPath region;
    int count = 1;  // the clicks in a row the action takes; 0: every click, whatever the count
    std::function<void(Point)> action;
    std::function<void(bool)> onPress;
    std::function<void(Point, int count)> pressAt;  // where a press lands (local), with the click count
    std::function<void(bool)> hover;
    std::function<void(std::optional<Point>)> continuousHover;
    double dragMinimum = 10;
    std::function<void(const DragValue&)> dragChanged, dragEnded;
    std::function<void(Point)> secondary;
    std::string tooltip;
    std::optional<PointerStyle> cursor;  // none: the arrow
    bool takesPointer() const { return action || onPress || pressAt || dragChanged || dragEnded; }
    // Moved, not copied, as a list of them grows: QPainterPath has no move constructor (its copy only counts a
    // reference, and cannot throw), which left the implicit move not noexcept, and each std::function was copied.
    TapTarget() = default;
    TapTarget(const TapTarget&) = default;
    TapTarget(TapTarget&&) noexcept = default;
    TapTarget& operator=(const TapTarget&) = default;
    TapTarget& operator=(TapTarget&&) noexcept = default;
};
static_assert(std::is_nothrow_move_constructible_v<TapTarget>);

// A view that takes keyboard focus (text fields, selectable text, keyboard-operable controls).
struct FocusTarget {
    uint64_t id = 0;
    std::function<KeyPressResult(const KeyEvent&)> onKey;
    std::function<void(const std::string&)> onText;
    std::function<void(const std::string&, int cursor)> onPreedit;  // text an input method is composing
    Binding<bool> binding;
    bool keyboardControl = false;  // a button, toggle, picker, slider or stepper (Focus.cpp)
    std::function<std::optional<Rect>()> caret;  // the caret's line box (root coordinates), for input methods
};

struct Frame {
    std::deque<std::unique_ptr<Element>> elements;
    size_t scoped = 0;                  // elements of content that a component around it owns (ScopeElement::own)
    std::vector<ScopeElement*> scopes;  // the components that can be built in place, in the order built
    template <class T, class... A>
    T* make(A&&... a) {
        auto e = std::make_unique<T>(std::forward<A>(a)...);
        T* raw = e.get();
        raw->owner = this;
        elements.push_back(std::move(e));
        return raw;
    }
    std::vector<std::pair<uint64_t, std::function<void()>>> appear;
    std::unordered_map<uint64_t, std::function<void()>> disappear;
    std::unordered_set<uint64_t> alive;
    std::vector<std::function<void()>> afterBuild;  // onChange actions
    std::vector<TaggedFrame> tags;
    std::vector<TapTarget> taps;
    std::vector<FocusTarget> focusables;
    std::vector<std::pair<KeyboardShortcut, std::function<void()>>> shortcuts;
    std::vector<std::function<KeyPressResult(const KeyEvent&)>> keyHandlers;
    std::vector<std::function<void()>> exitCommands;
    std::unordered_map<uint64_t, Element*> ids;  // ForEach and .id() identities to their first element
    struct ScrollTarget {
        QTransform toLocal;
        QRectF region;
        std::function<bool(double dx, double dy)> scrollBy;
    };
    std::vector<ScrollTarget> scrolls;
    std::vector<Presentation> presentations;
    // Drop targets in build order, an inner target after the one around it (DragDrop.cpp).
    struct DropTarget {
        uint64_t key = 0;
        Element* element = nullptr;  // its laid-out frame is where it takes drags
        std::vector<DropType> types;
        DropDelegate delegate;
    };
    std::vector<DropTarget> drops;
    // Controls as assistive technology sees them, in build order (Accessibility.cpp).
    struct Accessible {
        uint64_t id = 0;
        AccessibilityRole role = AccessibilityRole::button;
        Element* element = nullptr;
        std::shared_ptr<Element*> label;  // the element whose text names it; none: the name, else its own text
        std::string name;
        std::string value;
        std::function<std::string()> currentValue;  // the value now, before the next frame shows it
        std::optional<bool> checked;
        std::optional<AccessibilityRange> range;
        bool enabled = true;
        uint64_t focusId = 0;  // 0: takes no keyboard focus
        std::function<void()> press, increment, decrement;
        std::function<void(const std::string&)> setValue;
    };
    std::vector<Accessible> accessibles;
    std::vector<ObservableObject*> observed;
    // Objects observed through a key: a change of one builds the frame anew only when a key of it now differs.
    struct KeyedObservation {
        ObservableObject* object = nullptr;
        std::function<AnyValue()> key;
        AnyValue value;  // when this frame was built
        ScopeElement* scope = nullptr;  // the component whose body observes it, when it can be built in place
    };
    std::vector<KeyedObservation> keyed;
    std::optional<double> timelineNext;  // earliest time a timeline wants to redraw
    AnimPtr rootTx;
    bool timelineEveryFrame = false;
    // A frame that only time changes (nothing invalidated) keeps this frame: the timelines in it rebuild their
    // content in place (false: it cannot, build the frame anew). `timeOnly` is false when something was built
    // that such a frame could not refresh.
    std::vector<std::function<bool()>> retick;
    std::vector<const Element*> tickers;  // the timelines `retick` refreshes, each one's element
    bool timeOnly = true;
    // How many things building has registered here (identities, handlers, lifecycle): content that registers
    // any cannot be rebuilt in place.
    size_t buildRegistrations() const {
        return appear.size() + disappear.size() + alive.size() + afterBuild.size() + focusables.size() +
               shortcuts.size() + keyHandlers.size() + exitCommands.size() + ids.size() + drops.size() +
               accessibles.size() + observed.size() + keyed.size() + retick.size();
    }
    QTransform rootTransform;
    // Views measured anew (not answered from what they or the frame before measured), the first layout and any
    // later one of this frame together.
    uint64_t measures = 0;
};

struct AnimRecord {
    // What each walk reads and writes of a record at rest comes first, together (a line or two fewer to fetch per
    // record per frame); the rest is used only while it runs or is retargeted.
    double to = 0;
    uint64_t gen = 0;
    AnimPtr anim;
    double from = 0, start = 0;
    double v0 = 0;  // initial velocity of a retargeted spring, progress units per second
    AnimPtr blendFrom;  // the spring this one replaced, blended out over the new one's blend duration
    double valueAt(double t) const;
};

// Blurred layers by identity: while a view's layer and blur stay the same from one frame to the next, its blurred
// picture is reused instead of blurred again. Entries not asked for go after some frames, or sooner past a memory
// budget.
class BlurCache {
  public:
    // The blurred `source` (first filled with `tint` where it is opaque, for shadows).
    // `layout`: the graph's layout generation the source was drawn in (Graph::layoutGeneration).
    const QImage& blurred(uint64_t key, const QImage& source, double sigma, std::optional<QRgb> tint = std::nullopt,
                          uint64_t layout = 0);
    // The entry for a layer not drawn again, since nothing under it can have changed since it was drawn in this
    // layout generation at this size, blur and tint: its source and its blurred picture. Null when there is none.
    struct Kept {
        const QImage* source;
        const QImage* result;
    };
    // `anyLayout`: the view and its subtree lie and draw as they did (a tree built anew matched the one before),
    // so an entry of an earlier layout generation holds, and is carried into this one.
    std::optional<Kept> unchanged(uint64_t key, QSize size, double sigma, std::optional<QRgb> tint, uint64_t layout,
                                  bool anyLayout = false);
    void endFrame();
    // Lets go of every entry (its graph's window went out of sight: what it draws next is blurred anew).
    void clear() { entries_.clear(); }
    size_t bytes() const;
    uint64_t hits() const { return hits_; }

  private:
    struct Entry {
        QImage source, result;
        double sigma = 0;
        std::optional<QRgb> tint;
        uint64_t gen = 0;
        uint64_t layout = 0;
    };
    std::unordered_map<uint64_t, Entry> entries_;
    uint64_t gen_ = 0, hits_ = 0;
};

// Finished layers of clips and masks by identity (a clip's content cut by its shape; a mask's own picture), kept while
// what they were drawn from draws as before: drawn back instead of drawn, cut or masked again at every frame of an
// animation beside them. Each holds the layer's box within the view's whole layer (device pixels), its scale, and
// the part of it that was drawn (only that part of the picture was painted). Entries not asked for go after some
// frames, or sooner past a memory budget.
class KeptLayers {
  public:
    struct Box {
        int x = 0, y = 0, width = 0, height = 0;
        double scale = 0, margin = 0;
        bool operator==(const Box&) const = default;
    };
    // The layer kept for `key` at this box that holds `needed` (layer pixels) and was drawn in this layout generation
    // (or, `anyLayout`: the tree was built anew and this view's subtree matched, the one before); null when there is
    // none.
    const QImage* find(uint64_t key, const Box& box, const QRegion& needed, uint64_t layout, bool anyLayout);
    void keep(uint64_t key, const Box& box, const QImage& layer, const QRegion& drawn, uint64_t layout);
    // A layer drawn anew from what may not draw as before: what was kept of it no longer holds.
    void forget(uint64_t key) { entries_.erase(key); }
    void clear() { entries_.clear(); }
    void endFrame();
    uint64_t hits() const { return hits_; }

  private:
    struct Entry {
        Box box;
        QImage layer;
        QRegion drawn;
        uint64_t layout = 0, gen = 0;
    };
    std::unordered_map<uint64_t, Entry> entries_;
    uint64_t gen_ = 0, hits_ = 0;
};

// Which parts of the picture change from one frame to the next without a rebuild of what is shown: views drawn
// at every tick of a timeline and views whose animations run. Each such view's painted bounds (root coordinates)
// are kept by identity, so the next frame repaints where it was and where it is.
class DamageTracker {
  public:
    void begin();
    void push(bool ticking);
    void markMoving() {
        if (!stack_.empty()) stack_.back().moving = stack_.back().animated = true;
    }
    void addBounds(const QRectF& r) {
        if (!stack_.empty()) stack_.back().bounds = united(stack_.back().bounds, r);
    }
    // Ends the current view, whose pixels show only inside `shown` when given (root coordinates); returns its
    // bounds and whether it or anything in it moved.
    std::pair<QRectF, bool> pop(uint64_t key, const std::optional<QRectF>& shown = std::nullopt);
    // Whether the view last ended had an animation of its own running (or taking its last step).
    bool poppedAnimated() const { return poppedAnimated_; }
    // Whether an animation of it or of a view in it ran.
    bool poppedAnimatedInside() const { return poppedAnimatedInside_; }
    // Keeps the current view's bounds within a rectangle (a view that clips what it holds).
    void clipBounds(const QRectF& r) {
        if (!stack_.empty()) stack_.back().bounds &= r;
    }
    // A part of this frame that changed in place (root coordinates), repainted with the rest of the damage.
    void addChanged(const QRectF& r) { changed_.push_back(r); }
    // Whether what moved since begin() moved only because timelines ticked (no animation, nothing changed in place).
    bool movedOnlyByTicking() const { return onlyTicking_ && changed_.empty(); }
    // The region to repaint against the last committed frame; commit() makes this frame the last.
    std::vector<QRectF> damageSince() const;
    void commit();
    // Where the views that moved at the last committed frame then were (root coordinates).
    template <class F>
    void forEachLast(F&& f) const {
        for (const auto& [key, bounds] : last_) f(bounds);
    }
    void forget() {
        last_.clear();
        partsLast_.clear();
    }
    void forget(uint64_t key) { last_.erase(key); }
    // The parts told at `before`'s last commit by canvases this one's left out.
    void keepPartsOf(const DamageTracker& before) {
        for (const auto& [key, parts] : before.partsLast_) partsLast_.try_emplace(key, parts);
    }
    // The current view is a ticking canvas that tells its parts (root coordinates): `place` where it lies, `shown`
    // what of it can be seen, `items` where its items draw, within it. It then counts as not moving.
    // `baseReach`: where its base may change (none: all of it).
    void addParts(uint64_t key, uint64_t base, const QRectF& place, const QRectF& shown, std::vector<QRectF> items,
                  std::optional<std::vector<QRectF>> baseReach = std::nullopt);

  private:
    struct Entry {
        QRectF bounds;
        bool moving = false;
        bool movingInside = false;
        bool animated = false;
        bool animatedInside = false;
    };
    std::vector<Entry> stack_;
    bool onlyTicking_ = true;
    bool poppedAnimated_ = false;
    bool poppedAnimatedInside_ = false;
    std::unordered_map<uint64_t, QRectF> current_, last_;
    std::vector<QRectF> changed_;
    struct Parts {
        uint64_t base = 0;
        QRectF place, shown;
        std::vector<QRectF> items;
        std::optional<std::vector<QRectF>> baseReach;
    };
    // Canvases that told their parts: at this walk, at the survey before this painting, at the last committed one.
    using PartsMap = std::unordered_map<uint64_t, Parts>;
    PartsMap partsCurrent_, partsSurveyed_, partsLast_;
    // The entries of those emptied, kept for the next ones told (each walk tells those of every ticking canvas); a
    // copy of the tracker starts without any.
    struct SpareParts {
        std::vector<PartsMap::node_type> nodes;
        SpareParts() = default;
        SpareParts(const SpareParts&) {}
        SpareParts& operator=(const SpareParts&) { return *this; }
    };
    SpareParts spareParts_;
    void emptyParts(PartsMap& m);
};

class Graph {
  public:
    Graph();
    ~Graph();

    std::function<View()> root;
    std::function<void(Environment&)> envFn;
    std::function<void()> onInvalidate;
    std::function<double()> clock;

    // One frame: build, lifecycle, layout. Keeps the frame for painting and hit-testing.
    Frame& frame(Size size);
    // Paints the whole frame, or with `parts`, only what lies in those rectangles (root coordinates; the painter
    // is expected to be clipped to them).
    void paint(QPainter& p, Size size, double scale, const std::vector<QRectF>* parts = nullptr);
    // After frame(): the rectangle (root coordinates) that differs from the last painted frame, when only timelines
    // and running animations changed it; none when the whole picture must be painted.
    std::optional<std::vector<QRectF>> damage(Size size, double scale);
    // A kept frame in which nothing but timelines ticked, each of which draws straight into `image` over a kept
    // picture of what lies under them: walks them alone and gives the device pixels to repaint (empty: nothing
    // changed, the frame is ended), or none when the frame cannot be painted so (damage() and paint() then).
    std::optional<QRegion> surveyOverUnderlays(QImage& image, Size size, double scale);
    // Then copies those pixels back from the kept pictures and paints the timelines there, in their order.
    void paintOverUnderlays(QImage& image, double scale, const QRegion& pixels);
    // After damage() found that a kept frame, whose timelines alone were walked, changes nothing on screen (mascots
    // at rest between their steps): keeps what the last painting gathered and ends the frame without painting.
    // False when the frame must be painted (paint() then, with no parts).
    bool keepQuietFrame();
    uint64_t quietFramesKept() const { return quietFramesKept_; }
    // Kept frames in the layout of the frame before (a window at rest, its animations alone moving) are painted on
    // the thread that asks, not handed to the painting thread, while doing so hands nothing to Qt's pool
    // (paintFrame): those painted so, and how often one was found to hand work to that pool, after which such frames
    // go to the painting thread for a while.
    uint64_t restingFramesHere() const { return restingHere_; }
    uint64_t restingFramesRefused() const { return restingRefused_; }
    // Where paintFrame keeps that: the layout its last kept frame was in, and the frame until which such frames go to
    // the painting thread again.
    struct RestingHere {
        uint64_t layout = ~uint64_t(0);
        uint64_t refusedUntil = 0;
    };
    RestingHere& restingHereState() { return restingHereState_; }
    void countRestingHere(bool refused) { ++(refused ? restingRefused_ : restingHere_); }
    // After the last painting of a frame, on the thread that painted: what the frame before gathered, set aside by
    // a time-only frame, is released there, where the paintings just moved the input targets out of it (released at
    // the next frame instead, the window's thread read every emptied target again from memory it had not touched).
    void releaseSetAside();
    size_t setAsideTargets() const { return gatheredBefore_.taps.size(); }
    // Whether what lies under the ticking timelines is kept, for surveyOverUnderlays to try.
    bool keepsUnderlay() const { return !underlays_.empty(); }
    size_t underlaysKept() const { return underlays_.size(); }
    // Paints part of a kept frame (painter clipped to `parts`) as paint() does. When only timelines tick and `parts`
    // are all they draw, what lies under them is kept for surveyOverUnderlays (more walks that leave them out: one,
    // and one for each timeline with all painted after it).
    void paintKeepingUnderlay(QPainter& p, QImage& image, Size size, double scale, const std::vector<QRectF>& parts,
                              const QRegion& region);
    double now() const { return now_; }
    uint64_t tickerAloneFrames() const { return tickerAloneFrames_; }  // frames painted over kept underlays
    uint64_t tickerSurveys() const { return tickerSurveys_; }  // damage found by walking the timelines alone
    uint64_t moverSurveys() const { return moverSurveys_; }  // by walking the animated views and timelines alone
    uint64_t surveys() const { return surveys_; }  // walks of the whole tree without drawing
    // Views that surveys of the moving views took where they lie now, without walking what they hold.
    uint64_t stillSkips() const { return stillSkips_; }
    // Moving views that surveys of the moving views took as the box of the clip around them, not walked.
    uint64_t clippedSkips() const { return clippedSkips_; }
    uint64_t recordedWalks() const { return recordedWalkCount_; }  // walks of the timelines alone, or of movers

    void invalidate();
    // Dirty also while a keyed observation waits to be compared (it may need a rebuild).
    bool dirty() const { return dirty_ || !relayouts_.empty() || rebuildWhenSettled_ || !keyedChanged_.empty(); }
    // Compares the keys of the objects observed through keys that announced a change since; one that differs
    // makes the tree dirty. False when only such changes asked for a frame, none of them changed a key, and no
    // animation frame is due: a host then draws no frame.
    bool settleKeyedChanges();
    // Asks for the tree to be built anew at the first frame with no work in place to do.
    void rebuildWhenSettled();
    bool animating() const { return animating_; }
    bool rebuiltThisFrame() const { return wholeFrame_; }  // the last frame() built the tree anew
    std::optional<double> nextFrameTime() const;
    uint64_t frames() const { return frameCount_; }
    uint64_t builds() const { return buildCount_; }  // frames whose tree was built anew, whole or in part
    // Of those, the frames that built only the components whose keys changed, in place (rebuildInPlace).
    uint64_t buildsInPlace() const { return inPlaceBuilds_; }
    // Counts the frames that built the tree or laid part of it out again: within one generation, a view whose
    // subtree neither moved nor ticked at its last painting draws the same pixels.
    uint64_t layoutGeneration() const { return layoutGen_; }
    // Whether the elements' sameAsBefore / subtreeAsBefore hold for the present layout: set when the tree was
    // built anew and matched against the one before, and nothing was laid out again in place since.
    bool matchedInThisLayout() const { return reconciled_ && reconciledLayoutGen_ == layoutGen_; }
    // A view's answers: after an in-place build, one made before it that it did not write draws as before.
    bool sameAsBefore(const Element& e) const { return e.asBeforeAt < keptBefore_ || e.sameAsBefore; }
    bool subtreeAsBefore(const Element& e) const { return e.asBeforeAt < keptBefore_ || e.subtreeAsBefore; }
    bool hasGhosts() const { return !ghosts_.empty(); }
    // A subtree under no opacity as its last walk left it. One walked once in this layout, at the same place, that
    // gathered nothing and had nothing moving or ticking in it is not walked again: that walk would learn nothing,
    // and the animation records it touched are kept for when it shows.
    struct HiddenWalk {
        const Frame* frame = nullptr;
        uint64_t layout = 0;
        uint64_t used = 0;  // the frame (gen_) it was last walked or left out in
        QTransform at;
        std::vector<AnimRecord*> records;
        bool carried = false;  // from the element of the tree before that this one matches
    };
    void paintHidden(Element* child, PaintCtx& c, HiddenWalk& w);
    uint64_t hiddenSkips() const { return hiddenSkips_; }  // walks of such subtrees left out
    // Whether a removed view still fading out is drawn under one of these views.
    bool hasGhostsUnder(const std::vector<uint64_t>& parents) const {
        for (const Ghost& g : ghosts_)
            if (!g.drawn && std::find(parents.begin(), parents.end(), g.parent) != parents.end()) return true;
        return false;
    }
    Frame* lastFrame() { return current_.get(); }
    Element* rootElement() { return rootElement_; }
    BlurCache& blurCache() { return blurCache_; }
    // This graph's bit among the owners of kept pictures (pictureOwner), taken at its first painted frame; 0 before.
    uint64_t pictureOwnerBit() const { return ownerBit_; }
    uint64_t takePictureOwnerBit();
    // Lets go of the pictures this graph keeps for its next frames (blurs, kept layers, the underlay of a timeline);
    // the next frame paints the whole picture anyway, as its window's picture went with them.
    void releasePictures();
    KeptLayers& keptLayers() { return keptLayers_; }
    // Widens the painted bounds of the view being painted (root coordinates), for effects that spread past it.
    void spreadsTo(const QRectF& root) {
        if (tracking_) damage_.addBounds(root);
    }
    // While painting: the view being painted changed in place (a scroll view's content moved), and what it drew
    // keeps within `clip` (root coordinates).
    void changedInPlace() {
        if (tracking_) damage_.markMoving();
    }
    // While painting: whether `p` is clipped to the parts being painted and no further, but by the scroll views
    // around the view being painted (PaintCtx::cull). Opaque paint on whole pixels inside a part and inside `cull`
    // then needs no clip.
    bool clippedToPartsOnly(const QPainter& p) const { return partsPainter_ == &p && foreignClips_ == 0; }
    // While painting: whether `p` is clipped to the parts being painted and otherwise by rectangles on the device's
    // axes alone (no path clip, nothing turned). A copy onto device pixels inside one part and inside the clip's
    // bounding box then needs no clip.
    bool clippedByRectanglesOnly(const QPainter& p) const { return partsPainter_ == &p && offAxisClips_ == 0; }
    // While painting: a view clips the painter by a path, or turns it so that rectangles clip as paths (+1), or no
    // longer (-1).
    void clipsOffAxis(int change) { offAxisClips_ += change; }
    // While painting parts of the picture: the painter's clip region they make (in root coordinates, points), for a
    // copy that goes without the clip piece by piece (copyWithinParts); none where the painter may clip otherwise
    // than by rectangles on the device's axes.
    const QRegion* partsRegion(const QPainter& p) const { return clippedByRectanglesOnly(p) ? partsRegion_ : nullptr; }
    void setPartsRegion(const QRegion* region) { partsRegion_ = region; }
    // The parts this painting draws, by bands of rows (while it lasts).
    const PartsIndex& partsIndex() const { return partsIndex_; }
    void clipPaintedBounds(const QRectF& clip) {
        if (tracking_) damage_.clipBounds(clip);
    }
    // While surveying a kept frame: part of the view being walked (root coordinates) changed in place since it was
    // last drawn (an editor's edited lines), and only that part of it is repainted.
    void changedPart(const QRectF& root) {
        if (tracking_) damage_.addChanged(root);
    }
    // While painting: a scroll view holds more than its viewport shows.
    void holdsContentBeyondViewport() { scrolledContent_ = true; }
    // While surveying a kept frame: a scroll view whose content moved by `delta` (root coordinates) in its
    // viewport asks to have its pixels moved instead of drawn again. True when it may be: it then marks nothing as
    // moving, and what did not move with the content is damaged (shiftMismatch). Only one scroll view a frame.
    bool offerShift(const Element* scroller, const QRectF& viewport, QPointF delta, std::vector<QRectF> own);
    // While painting: the pixels of this scroll view were moved for this frame.
    bool shifted(const Element* scroller) const { return shift_ && shift_->applied && shift_->scroller == scroller; }
    // While surveying moved content: something in it lay at `before` (moved with the content) and lies at `now`.
    void shiftMismatch(const QRectF& before, const QRectF& now) {
        if (!shift_) return;
        shift_->mismatch.push_back(before);
        shift_->mismatch.push_back(now);
    }
    // The pixels to move before painting this frame (device pixels), once damage() has found that they may be.
    struct PixelShift {
        QRect rect;
        int dx = 0, dy = 0;
    };
    // While surveying: a canvas that promises to cover its frame with opaque paint, or a fill of one opaque colour,
    // was walked.
    void coversOpaquely(const Element* e) {
        if (tracking_) opaque_.push_back({e, elementStack_, {}, false});
    }
    // While walking a frame: a ticking canvas drew its parts (see DamageTracker::addParts).
    void drewInParts(uint64_t key, uint64_t base, const QRectF& place, const QRectF& shown, std::vector<QRectF> items,
                     std::optional<std::vector<QRectF>> baseReach = std::nullopt) {
        if (tracking_) damage_.addParts(key, base, place, shown, std::move(items), std::move(baseReach));
    }
    // After damage(): the device pixels that the surveyed opaque canvases are sure to cover at this painting, so
    // what lies there before need not be cleared.
    // `within`: the device pixels that will be painted (only covers reaching into them are asked).
    // What it finds for each cover is kept for the painting that follows (its covers_), which asks the same.
    QRegion opaqueCover(double scale, const QRegion& within);
    // The device pixels one surveyed opaque canvas, found at the end of `path`, is sure to cover.
    // `reaches`: the corners' reach of the clips on the way, as far as found for other canvases in the same walk
    // (the covers share their ancestors, and a custom clip's outline is read to find it).
    using ClipReaches = std::vector<std::pair<const Element*, std::optional<double>>>;
    std::vector<QRect> coveredBy(const Element* e, const std::vector<const Element*>& path, double scale,
                                 ClipReaches& reaches) const;
    // While painting parts: an opaque canvas not yet drawn, the parts it covers (root coordinates) and the views
    // down to it. What is drawn before it off that path lies under it there, so those parts are left out for it.
    struct Cover {
        const Element* element;
        const std::vector<const Element*>* path;
        const std::vector<QRectF>* covered;  // (its OpaqueFound's, in points)
        QRectF bounds;
        bool reached = false;
    };
    std::vector<Cover> covers_;
    std::optional<PixelShift> pixelShift() const {
        if (!shift_ || !shift_->applied) return std::nullopt;
        return shift_->pixels;
    }
    // Work a kept frame does in place of a rebuild before it is painted again (a scroll view moving its content);
    // each returns false when it cannot, and the tree is then built anew. Without rebuildOnlyWhenInvalidated (or
    // inside a transaction) this only invalidates.
    void relayoutInPlace(std::function<bool()> fn);
    // What painting has gathered so far into a frame: input targets, presentations, tags, transitions.
    size_t gatheredCount(const Frame& f) const {
        return f.taps.size() + f.scrolls.size() + f.presentations.size() + f.tags.size() + transitional_.size();
    }
    void setPendingTransaction(const std::optional<Animation>& a) { pendingTx_ = a; }
    // A host whose root reads nothing that is not observed sets this: the tree is then built anew only when
    // something it observes (or its state) changes, or the size does; the frames in between only move time on
    // (animations while painting, timelines rebuilding their own content in place).
    bool rebuildOnlyWhenInvalidated = false;
    // There, a change of the keys of some components alone builds those components in place (false: the whole
    // tree, as a reference).
    bool buildInPlace = true;
    // Painting gathers tagged frames (with the text under them) only for inspection, which reads them.
    bool gatherTags = false;
    bool repaintWhole = false;  // every frame paints the whole picture (a reference for tests)
    bool keepLayers = true;     // false: every clip and mask layer is drawn anew (a reference for tests)
    // false: a clip's or mask's layer is of its exact size while that size moves (a reference for tests)
    bool layersOfKeptSize = true;
    // false: a mask fading from top to bottom is composited over all of its layer's rows (a reference for tests)
    bool fadeMasksInBands = true;
    // false: there, the rows where it fades are composited with the mask's picture, not scaled by their alpha in place
    // (a reference for tests)
    bool fadeMasksByRowAlpha = true;
    // false: text filled with a gradient is laid out again for each new gradient (a reference for tests)
    bool keepTextLayoutAcrossFills = true;
    // false: a view whose scale moves towards 1 is drawn at each scale it passes (a reference for tests)
    bool scalesThroughLayers = true;

    // Identity-keyed storage.
    using StateSlots = std::vector<std::pair<const std::type_info*, std::shared_ptr<void>>>;
    StateSlots& componentState(uint64_t id);
    AnyValue* previousValue(uint64_t id);  // null on first sight
    void storeValue(uint64_t id, AnyValue v);
    double animate(uint64_t key, double target, const AnimPtr& anim);
    // The record of one of a view's own animated values, kept on the view rather than looked up in the graph's map
    // at each walk (as animateFrame keeps the frame's): valid while the graph has let no records go since.
    struct RecordRef {
        AnimRecord* record = nullptr;
        uint64_t at = 0;
    };
    double animate(uint64_t key, double target, const AnimPtr& anim, RecordRef& kept);
    // Like animate, but a value seen for the first time starts at `from` when an animation is given.
    double animateFrom(uint64_t key, double from, double target, const AnimPtr& anim);
    // The value the record of `key` holds now, as it stands (no step, no new target); `none` without one.
    double animatedNow(uint64_t key, double none) const;
    std::function<void()> invalidator();

    // Hit-testing on the last frame.
    bool click(Point at, int count);
    void hover(std::optional<Point> at);
    bool pointerDown(Point at, int count);
    void pointerMove(Point at);
    void pointerUp(Point at);
    bool secondaryClick(Point at);
    std::string tooltipAt(Point at) const;
    PointerStyle pointerStyleAt(Point at) const;

    // Keyboard: the focused view first, then key handlers, shortcuts and the exit command.
    bool key(const KeyEvent& e);
    void insertText(const std::string& text);
    void setPreedit(const std::string& text, int cursor);
    void setFocus(uint64_t id);
    uint64_t focusedId() const { return focused_; }
    // Drags from outside (DragDrop.cpp).
    bool dragMoved(Point at, const DropInfo& info);
    void dragExited();
    bool performDrop(Point at, const DropInfo& info);
    uint64_t dragTarget = 0;  // the drop target the drag is over
    // Tab and Shift+Tab: focus to the next or previous stop, wrapping around. False when nothing takes focus.
    bool moveFocus(bool backward);
    // The focused view's caret (root coordinates), where an input method shows what it composes.
    std::optional<Rect> focusedCaret() const;
    std::function<void(const std::vector<MenuItem>&, Point)> menuPresenter;
    std::function<void(const std::vector<Presentation>&)> presenter;
    void deliverPresentations();  // main thread, after painting
    std::weak_ptr<bool> aliveToken() const { return alive_; }
    // Scrolling: wheel deltas at a point, and scroll-to requests consumed by the scroll views' layout.
    bool scroll(Point at, double dx, double dy);
    struct ScrollRequest {
        uint64_t id;
        std::optional<UnitPoint> anchor;
    };
    std::optional<ScrollRequest> scrollRequest;
    Point lastPointer() const { return lastPointer_; }
    // A view with a transition whose insertion is over: nothing of the transition is drawn any more.
    bool insertionOver(const Element* e) const { return transitionSettled(e->key, e); }
    // Whether no animation runs any more on a view's frame or on its values kept under `salts` (mix(key, salt)): a
    // view built in an animated transaction that draws as it did then holds still once they have run out.
    bool animationsOver(uint64_t key, const std::vector<uint64_t>& salts) const;

  private:
    std::shared_ptr<Frame> current_, previous_;
    struct Painted {
        Element* element;
        QTransform world;  // painter world transform at the element's origin, root coordinates
        double opacity;
        std::vector<uint64_t> ancestors;
    };
    std::unordered_map<uint64_t, Painted> transitional_, transitionalPrev_;
    // Removed views that fade out with their transition, drawn where they stood among their siblings.
    struct Ghost {
        std::shared_ptr<Frame> frame;
        Painted painted;
        double start;
        AnimPtr anim;
        uint64_t parent = 0, before = 0;  // drawn under `parent` just before the sibling `before` (0: last)
        bool drawn = false;
    };
    std::vector<Ghost> ghosts_;
    // The frames of ghosts that finished while painting, freed at the next build.
    std::vector<std::shared_ptr<Frame>> endedGhostFrames_;
    std::vector<uint64_t> ancestorStack_;
    std::vector<const Element*> elementStack_;  // the views being walked, from the root (with ancestorStack_)
    std::vector<std::pair<uint64_t, uint64_t>> paintSeq_, paintSeqPrev_;  // (element, parent) in paint order
    void collectGhosts();
    void drawGhosts(uint64_t parent, uint64_t before, PaintCtx& c, bool remaining);
    void drawGhost(Ghost& g, PaintCtx& c);
    Element* rootElement_ = nullptr;
    struct StateEntry {
        StateSlots slots;
        uint64_t gen = 0;
    };
    std::unordered_map<uint64_t, StateEntry> state_;
    struct ValueEntry {
        AnyValue value;
        uint64_t gen = 0;
    };
    std::unordered_map<uint64_t, ValueEntry> values_;
    std::unordered_map<uint64_t, AnimRecord> anims_;
    // Each view's place and size (x, y, width, height), animated together, under the view's identity.
    std::unordered_map<uint64_t, std::array<AnimRecord, 4>> frameAnims_;
    // Stamps frameAnims_ as it is since it last let records go (what Element::frameRecords holds is then looked up
    // anew); a stamp is never given twice, to this graph or another one.
    static uint64_t newRecordsStamp();
    uint64_t frameAnimsStamp_ = newRecordsStamp();
    uint64_t animsStamp_ = newRecordsStamp();  // anims_'s, as frameAnimsStamp_
    // Counts the steps that may have changed frame records (Element::restingMoves); never 0.
    uint64_t frameMoves_ = 1;
    // The first records of frames stepped at rest by this generation, unread, and the records of hidden subtrees
    // whose walk was left out: their generation is written only when records are let go.
    std::vector<AnimRecord*> restingStamps_;
    uint64_t restingGen_ = 0;
    std::array<double, 4> animateFrame(Element* e, const Rect& target, const AnimPtr& anim);
    double step(AnimRecord& r, bool inserted, double target, const AnimPtr& anim);
    BlurCache blurCache_;
    uint64_t ownerBit_ = 0;
    KeptLayers keptLayers_;
    DamageTracker damage_;
    bool tracking_ = false;  // painting updates damage_
    bool wholeFrame_ = true;  // this frame was rebuilt for a change, not only for time
    bool treeKept_ = false;   // this frame kept the tree of the one before
    bool builtInPlace_ = false;  // this frame built components in place (rebuildInPlace), keeping the tree around
    bool relayoutFailed_ = false;
    bool rebuildWhenSettled_ = false;  // work in place of a rebuild could not be done: the frame was built anew
    uint64_t layoutGen_ = 0;
    bool scrolledContent_ = false;  // the last painting held a scroll view with content beyond its viewport
    // A rebuilt frame compared with the one before, element by element (reconcile): its damage is where they differ.
    bool reconciled_ = false;
    uint64_t reconciledLayoutGen_ = 0;
    // After an in-place build, the count of in-place builds it started at: the views made before it that it did
    // not write (Element::asBeforeAt) lie outside its paths and what it built. 0 after a whole build.
    uint32_t keptBefore_ = 0;
    bool diffing_ = false;  // surveying such a frame
    // A survey of the moving views alone (surveyMovers): a view in them that was still at the last frame's walk moves
    // only with them, unless a ticking timeline or an opaque canvas lies in it (on one of the paths from the root
    // walkedThrough_ points to; opaque canvases' own are kept in walkedPaths_ for the survey). Only the views'
    // addresses are compared: a path is the views from the root, so a view lies on one just where its own depth is.
    bool stillMoveWithMovers_ = false;
    std::vector<const std::vector<const Element*>*> walkedThrough_;
    std::vector<std::vector<const Element*>> walkedPaths_;
    bool walkedThrough(const Element* e) const {
        const size_t depth = elementStack_.size();
        for (const std::vector<const Element*>* path : walkedThrough_)
            if (depth < path->size() && (*path)[depth] == e) return true;
        return false;
    }
    uint64_t stillSkips_ = 0;
    bool skipped_ = false;  // this painting left subtrees that draw as before unwalked
    bool pruneNext_ = false;  // animation records of views gone piled up: the next painting is whole
    struct Shift {
        const Element* scroller = nullptr;
        QRectF viewport;
        QPointF delta;
        std::vector<QRectF> own;       // what the scroll view draws over its content (indicators), before and after
        std::vector<QRectF> mismatch;  // what did not move with the content
        bool applied = false;
        PixelShift pixels;
    };
    std::optional<Shift> shift_;
    // Opaque canvases the last survey walked, each with the views from the root down to it, and the device pixels
    // it covers (coveredBy) when `known`, with the same in points and their bounds: found by opaqueCover for the
    // painting that follows it, until that painting's walk or the next survey (coversKnown_). Kept past that walk
    // when the frame's survey walked only what time moved (coversHold_): one it did not walk, as all on its way,
    // lies where it lay (one it walked is found anew).
    struct OpaqueFound {
        const Element* element;
        std::vector<const Element*> path;
        std::vector<QRect> covered;
        bool known;
        std::vector<QRectF> coveredPoints = {};
        QRectF bounds = {};
    };
    std::vector<OpaqueFound> opaque_;
    bool coversKnown_ = false;
    bool coversHold_ = false;
    double coversScale_ = 0;
    ClipReaches reaches_;  // (kept for its room)
    // The device pixels `o` covers at `scale`: those opaqueCover found, else found now.
    const std::vector<QRect>& coveredNow(OpaqueFound& o, double scale, ClipReaches& reaches);
    void forgetCovers() {
        if (!coversKnown_) return;
        coversKnown_ = false;
        for (OpaqueFound& o : opaque_) o.known = false;
    }
    bool shiftOffered_ = false;  // the survey under way may take a shift
    // Whether the offered shift can be made, and the damage it leaves (appended to `damage`).
    bool planShift(double scale, std::vector<QRectF>& damage);
    // Where each ticking timeline was walked at the last survey of the whole tree (the painter's transform there,
    // the walk's context and the views above it), for frames in which nothing but timelines moved: those walk the
    // timelines alone to learn their damage (surveyTickers).
    struct TickerWalk {
        QTransform world;
        PaintCtx ctx;
        std::vector<uint64_t> ancestors;
        std::vector<const Element*> elements;
    };
    std::unordered_map<const Element*, TickerWalk> tickerWalks_;
    // The painter of the walks that draw nothing, kept open from one to the next (Graph.cpp, SurveyPainting).
    std::unique_ptr<KeptSurveyPainter> surveyPainter_;
    uint64_t surveyed_ = 0;
    ElementSet tickerSet_;  // the frame's timelines, while a survey records their walks
    // What the walks of the timelines and animated views alone walk at a frame (kept for their room), and of
    // those the ones walked.
    std::vector<std::pair<Element*, const TickerWalk*>> recordedWalks_;
    std::vector<std::pair<const Element*, size_t>> recordedRoots_;  // each with its depth in the tree
    const Frame* tickerWalksFrame_ = nullptr;
    uint64_t tickerWalksGen_ = 0;
    bool recordTickers_ = false;
    std::vector<AnimRecord*>* walkRecords_ = nullptr;  // the animation records a walk of a hidden subtree touches
    uint64_t hiddenSkips_ = 0;
    uint64_t prunedAt_ = 0;  // the last frame (gen_) whose painting let go of the animation records it did not touch
    bool paintedOnlyTicking_ = false;  // the last painting moved nothing but timelines
    uint64_t tickerSurveys_ = 0;
    // A survey of the ticking timelines alone, when nothing else can have moved since the last painting; false
    // when the whole tree must be surveyed.
    bool surveyTickers(double scale);
    // Adds where the last whole survey walked each ticking timeline; false when one was not walked then.
    bool addTickerWalks(std::vector<std::pair<Element*, const TickerWalk*>>& walks) const;
    // The recorded walks of surveyTickers and surveyMovers, tracking damage.
    void walkRecorded(const std::vector<std::pair<Element*, const TickerWalk*>>& walks, double scale,
                      const std::vector<QRectF>& changed = {});
    // The boxes of the clips whose moving views the last survey of the moving views took whole instead of walking
    // them (clippedMoversLeft_: some were); the timelines in those views were not found where they are then.
    std::vector<QRectF> clippedBoxes_;
    bool clippedMoversLeft_ = false;
    uint64_t clippedSkips_ = 0;
    // The views whose own animations ran at that same survey, outermost last, each where it was walked: in the
    // frames after it, while only time moves, nothing else can start to move (an animation starts at a build).
    // One inside a timeline's content is not among them: the timeline's next entry frees it, the tree kept. Such a
    // timeline is kept instead (moverTimelines_), walked whole in those frames whether it ticks or not, so that every
    // view a survey of the movers starts from lies outside any timeline's content and lives as long as the tree.
    std::vector<std::pair<const Element*, TickerWalk>> moverWalks_;
    std::vector<const Element*> moverTimelines_;
    bool recordMovers_ = false;
    // The components the last in-place build built (rebuildInPlace), for the survey of its frame.
    std::vector<const Element*> builtScopes_;
    // Whether that survey records the walks of the timelines and moving views for the frames after it: the records
    // before it hold for the tree it keeps.
    bool keepRecordsAroundBuild() const;
    // Adds to what that survey found the opaque views found before that lie outside what was built and in no
    // timeline's content (those it did not walk, which draw as before).
    void keepOpaqueFoundOutside(std::vector<OpaqueFound>& before);
    uint64_t moverSurveys_ = 0;
    uint64_t surveys_ = 0;
    uint64_t recordedWalkCount_ = 0;
    // A survey of those views and the ticking timelines alone, in a frame where only time moved since the survey
    // that found them; false when the whole tree must be surveyed.
    bool surveyMovers(double scale);
    void reconcile(Element* now, Element* before, std::vector<Element*>& scratch);
    bool matchLayout(Element* now, const Element* before, std::vector<Element*>& scratch);
    void survey(double scale);
    // Every view painted with a transition at the last painting is in the tree just built (none becomes a ghost).
    bool transitionalAllShown() const;
    // A view with a transition in this frame and `before` whose insertion has ended and draws nothing more of it.
    bool transitionSettled(uint64_t key, const Element* before) const;
    static constexpr uint64_t kSaltInsertion = 0x7A;  // the animation record of a view's insertion
    Size paintedSize_{-1, -1};
    double paintedScale_ = 0;
    std::unordered_map<ObservableObject*, Subscription> subscriptions_;
    std::unordered_map<ObservableObject*, Subscription> keyedSubscriptions_;
    std::unordered_set<ObservableObject*> keyedChanged_;  // announced a change since their keys were compared
    std::optional<Animation> keyedTx_;  // the transaction of such a change, for the rebuild it may cause
    void compareKeys();
    // The components whose keys differ since the last build, when nothing but such keys changed (else
    // wholeNeeded_): the next frame may build them alone, in place.
    std::vector<ScopeElement*> changedScopes_;
    bool wholeNeeded_ = true;
    // Builds those components' content again in place of what they showed, the rest of the tree kept as it is
    // laid out and drawn; false (having changed nothing that a whole build does not set again) when it cannot.
    bool rebuildInPlace();
    // Content replaced in place, kept until the next frame.
    std::vector<std::unique_ptr<Element>> retired_;
    uint64_t inPlaceBuilds_ = 0;
    // While building in place: the remembered values it replaces, to put back if the build is given up.
    bool journaling_ = false;
    std::vector<std::pair<uint64_t, std::optional<ValueEntry>>> valueJournal_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    uint64_t gen_ = 0, frameCount_ = 0, buildCount_ = 0;
    double now_ = 0;
    bool dirty_ = true, animating_ = false, notified_ = false;
    std::optional<Animation> pendingTx_;
    std::vector<std::function<bool()>> relayouts_;
    uint64_t hoveredKey_ = 0;
    std::function<void(bool)> hoveredFn_;
    std::optional<TapTarget> active_;
    Point downAt_, lastPointer_;
    bool dragging_ = false;
    uint64_t focused_ = 0;
    void resolveFocus();
    void revealFocused();  // scrolls the scroll views around the focused view so that it shows
    bool timeOnlyFrame();
    Size builtSize_{-1, -1};
    // What lies under a ticking timeline (surveyOverUnderlays), with no timeline drawn, and the painter's state it
    // was drawn in.
    struct Underlay {
        const Element* element = nullptr;
        const Frame* frame = nullptr;
        uint64_t layoutGen = 0;
        double scale = 0;
        QRect box;     // device pixels
        QImage pixels;  // of the box, without the timeline
        QTransform world;  // at the timeline: its parent's coordinates to the root's
        double opacity = 1;
        bool clipped = false;
        QRegion shows;  // the pixels of the box the painter's clip there let through (device pixels), when clipped
        bool hitTestable = true;
        std::vector<uint64_t> ancestors;
        std::vector<const Element*> elements;
    };
    // One for each timeline that ticks, in the order they paint.
    std::vector<Underlay> underlays_;
    // The timelines (the first of them and how many, in their frame, layout and scale) whose underlays could not be
    // kept (something is drawn over one, or one stands where a copy cannot stand in for its painting, or draws past
    // its box): their frames paint as any other until the tree or its layout changes, not several times over to find
    // that again.
    struct Refusal {
        const Element* element = nullptr;
        size_t count = 0;
        const Frame* frame = nullptr;
        uint64_t layoutGen = 0;
        double scale = 0;
        bool operator==(const Refusal&) const = default;
    };
    std::optional<Refusal> underlayRefused_;
    // A walk that leaves out some views (and with suppressAfter_ everything painted after that one), and one that
    // records the painter's state at views painted straight into `captureDevice_`.
    std::vector<const Element*> suppress_;
    const Element* suppressAfter_ = nullptr;
    bool suppressReached_ = false;
    std::vector<const Element*> capture_;
    const QPaintDevice* captureDevice_ = nullptr;
    QImage* captureImage_ = nullptr;  // the same, and the boxes of those views in it
    std::vector<QRect> captureBoxes_;
    std::vector<Underlay> captured_;
    // The last painting moved nothing but ticking timelines.
    bool quietButTickers_ = false;
    // What the last painting gathered, kept by a time-only frame until it knows whether it walks the tree.
    struct Gathered {
        std::vector<TaggedFrame> tags;
        std::vector<TapTarget> taps;
        std::vector<Frame::ScrollTarget> scrolls;
        std::vector<Presentation> presentations;
    };
    Gathered gatheredBefore_;
    // Paintings counted (each walk of Graph::paint), the one whose gathering the current frame's lists hold, and
    // the one whose gathering gatheredBefore_ holds (0: none, or lists changed since). Element::Gathered refers to
    // these.
    uint64_t paintings_ = 0, listsPainting_ = 0, gatheredBeforePainting_ = 0;
    bool gatheredBeforeTaken_ = false;  // some of gatheredBefore_ was taken over (moved out)
    // The painter of a painting of parts of the picture, whose clip is those parts, and how many views being painted
    // may have clipped it further (Element::clipsPainter).
    const QPainter* partsPainter_ = nullptr;
    int foreignClips_ = 0;
    int offAxisClips_ = 0;  // of those, the ones that clip by a path or turn the painter (clipsOffAxis)
    const QRegion* partsRegion_ = nullptr;
    PartsIndex partsIndex_;
    bool drawnFirst_ = false;  // the subtree being painted holds a view drawn for the first time
    // Takes over what a subtree left out of this painting gathered at the one before, where it lies and reads as
    // then (`at`: its transform to the root now). False when it cannot: it is walked.
    bool takeGathered(Element* e, const QTransform& at, const PaintCtx& ctx);
    uint64_t tickerAloneFrames_ = 0;
    bool tickersQuiet_ = false;  // the last damage() walked the timelines alone and found no damage
    uint64_t quietFramesKept_ = 0;
    RestingHere restingHereState_;
    uint64_t restingHere_ = 0, restingRefused_ = 0;
    // The timelines that tick now, in the frame's order (into a list kept from frame to frame).
    const std::vector<const Element*>& tickingNow();
    std::vector<const Element*> tickingNow_;
    Refusal refusalOf(const std::vector<const Element*>& ticking, double scale) const;
    void refuseUnderlays(const std::vector<const Element*>& ticking, double scale);
    // Copies `pixels` back from the kept pictures and paints the timelines there (the painting of the frame's
    // damage tracks it around this).
    void paintTimelinesOver(QPainter& p, QImage& image, double scale, const QRegion& pixels);
    void noteQuiet();
    friend void paintChild(Element*, PaintCtx&);
    friend void walkChild(Element*, PaintCtx&);  // paintChild's walk of the view, once its parts are settled
};

// Conversions to Qt.
QColor toQColor(const Color& c);
QPainterPath toQPath(const Path& p);
// For a path that is one run of lines of six points or more (a polygon, closed or not): the points toQPath's path
// holds, a point on the one before it and a closing point on the first taken as it takes them, for
// QPainter::drawPolygon, which gives the rasterizer the same outline without building the path. False for any other
// path (curves, several runs, four or five points, which Qt may take for a rectangle, a coordinate it would refuse).
bool polygonOf(const Path& p, std::vector<QPointF>& points);
QBrush toBrush(const ShapeStyle& style, const QRectF& bounds);
QPen toPen(const ShapeStyle& style, const StrokeStyle& s, const QRectF& bounds);
QPainter::CompositionMode toComposition(BlendMode m);
QFont toQFont(const Font& f);
// A paint device at 72 dots per inch, so that point sizes are pixel sizes.
QPaintDevice* referenceDevice();
// Gaussian-like blur of a premultiplied image in place; sigma in pixels. The one radius-to-sigma rule:
double sigmaForRadius(double radius);
// Narrows the painter's clip to `r` (its coordinates), as setClipRect(r, Qt::IntersectClip) does, but leaves a clip
// that lies inside `r` already as it is.
void narrowClip(QPainter& p, const QRectF& r);
// Copies `image` onto device pixels from `at` (p drawing on device pixels, nothing scaled), where p's clip is the
// region `parts` (points of the device's pixel ratio, set as the clip with no transform) cut by rectangles on whole
// device pixels (Graph::partsRegion): as copies of the pieces that lie in each rectangle of `parts`, unclipped,
// which Qt blends row by row from the picture instead of holding each row against each piece of the clip. False
// (nothing drawn) where the clip's other rectangles are not on whole pixels.
bool copyWithinParts(QPainter& p, QPoint at, const QImage& image, const QRegion& parts);
// What a painter on `device` at `opacity`, source over, unclipped and on device pixels, puts there copying
// premultiplied `image` to `at`, the pixels worked out here straight into the device's. False (nothing drawn) where
// the formats, the place or the processor do not allow it.
bool blendOver(QImage& device, QPoint at, const QImage& image, double opacity);
// Keeps only what lies inside the path (antialiased edge) of what `p` has drawn into `layer`; the path is in p's
// current coordinates. `simple`: the path is one outline that does not cross itself (a rectangle, rounded
// rectangle, capsule or ellipse), which is masked more cheaply. `area`: the part of the layer that is drawn back
// (all of it when empty); what lies past it is left as it is.
void maskWithPath(QPainter& p, QImage& layer, const QPainterPath& path, bool simple = false, QRect area = QRect());
// maskWithPath over the whole of `layer`, drawn by a new painter whose transform is `toLayer` and that smooths its
// edges: the same pixels, from what that cut left of each pixel kept by the path's numbers (the corners of cards
// at rest, cut at every frame).
void maskWithKeptCut(QImage& layer, const QTransform& toLayer, const QPainterPath& path, bool simple);
// How far into a shape from its edge its corners reach (none: it has no straight edges). A custom shape's is read
// from its outline in the frame's size: one that runs along the frame's sides, once around, but within boxes at the
// corners (none for any other, nor for corners that leave no straight stretch of the frame's width or height). It may
// pass half of one side (the compact island's rounded ends on a low bar): see clearOfCorners.
std::optional<double> cornerReach(const Shape& shape, const QRectF& f);
// The two bands of frame `f` clear of corners that reach `reach` into it: across it between the corners, and down
// it; a band the corners leave no room for is empty (corners reaching past half the height of a wide shape leave
// only the band across it). Qt reads an inverted rectangle as its normalised one, a band it is not.
inline std::array<QRectF, 2> clearOfCorners(const QRectF& f, double reach) {
    return {2 * reach < f.width() ? f.adjusted(reach, 0, -reach, 0) : QRectF(),
            2 * reach < f.height() ? f.adjusted(0, reach, 0, -reach) : QRectF()};
}
// Whether `r` lies inside the shape in frame `f` where its edges run straight (clear of the corners' reach): then
// inside it for certain, without asking its outline. False says nothing.
inline bool insideClearOfCorners(const Shape& shape, const QRectF& f, const QRectF& r) {
    const std::optional<double> reach = cornerReach(shape, f);
    if (!reach) return false;
    const auto [across, down] = clearOfCorners(f, *reach);
    return (!across.isEmpty() && across.contains(r)) || (!down.isEmpty() && down.contains(r));
}
// Transparent offscreen images, reused across frames so layers cost no fresh pages each time; one not asked for
// again within kLayerIdleSeconds of frame time (frameTime) goes.
// Not `clear`: its pixels are left as they are, for a caller that clears the part it uses.
QImage acquireLayer(int w, int h, bool clear = true);
// A layer of at least w x h and at most `most`, its pixels left as they are: the smallest such one kept, else a new
// one of `made` (at least w x h), cleared. For a caller that draws back only its top left w x h (a clip whose size
// moves from frame to frame).
QImage acquireLayerWithin(int w, int h, QSize made, QSize most);
void releaseLayer(QImage&& image);
// Clip masks of outlines that come back (a breathing mascot's) are kept per thread; this lets the calling thread's go.
void forgetClipMasks();
// The part of a layer a frame works on, grown within `bounds` to one of a few sizes (about eight to each doubling):
// what a frame draws (a bobbing mascot, a damaged strip, a moving clip) changes by a few pixels from frame to
// frame, and a layer of exactly the size of each would be made anew every frame, none reused.
QRect layerBoxOfKeptSize(const QRect& box, const QRect& bounds);
inline constexpr double kLayerIdleSeconds = 10;
// Those that frames have not reused since they were made (sizes an animation passed through over a few frames) go
// after this, past the newest kUnusedLayerBytes of them.
inline constexpr double kUnusedLayerIdleSeconds = 1;
inline constexpr size_t kUnusedLayerBytes = size_t(2) << 20;
// The bytes of the layers this thread keeps for reuse (within a budget).
qsizetype keptLayerBytes();
// The pixels of every layer acquired so far, on any thread (what frames spend on offscreen layers).
uint64_t layerPixelsAcquired();
// The layers made anew so far, none of their size being kept for reuse, on any thread.
uint64_t layersMade();
// The rows of mask layers left unmasked as opaque across (a top-to-bottom fade's middle), on any thread.
uint64_t maskRowsLeftAsTheyAre();
// The rows of mask layers scaled in place by the alpha of a fade's row, on any thread.
uint64_t maskRowsScaledInPlace();
void blurImage(QImage& image, double sigma);
// A layer's shadow: `tint` wherever the layer is opaque, blurred as blurImage blurs it. Blurred once for each outline
// (what the layer's alpha is, its straight middles cut short), blur and colour, not for each size or position.
QImage shadowOf(const QImage& layer, double sigma, const QColor& tint);
// What one of the view layer's bounded caches holds and may hold, in bytes, and how often it was asked.
struct CacheUse {
    size_t bytes = 0, budget = 0, entries = 0;
    uint64_t hits = 0, misses = 0;
};
// The pictures the painting threads keep (shadow pieces, blurred pictures, kept drawings, the pieces of strokes and
// fills) go once no frame has asked for them within this much frame time: what an opening card, a transition or a
// window's visit asked for once would otherwise stay until their budgets filled, over a long run.
inline constexpr double kPictureIdleSeconds = 30;
inline constexpr size_t kFreedForTrim = size_t(1) << 20;
// At the end of each frame's painting, on the thread that painted it: the kept pictures and this thread's layers that
// no frame asked for in a while go, so that a card closed or a window left lets them go without another asking; when
// that is a megabyte or more, the heap gives its free pages back (returnFreeMemory), at most once in
// kPictureIdleSeconds of frame time.
void dropIdlePictures();
// Each returns the bytes it let go of.
size_t trimKeptDrawings();
size_t trimShapePieces();
// The window graph whose frame the calling thread builds or paints, as one bit of a mask (0: none). The kept
// pictures, layers and laid-out text remember the graphs that asked for them, so that a window that goes out of sight
// lets go of what it alone asked for (releasePicturesOf) instead of holding it until its idle time runs out.
uint64_t pictureOwner();
class PictureOwnerScope {
  public:
    explicit PictureOwnerScope(uint64_t owner);
    ~PictureOwnerScope();
    PictureOwnerScope(const PictureOwnerScope&) = delete;
    PictureOwnerScope& operator=(const PictureOwnerScope&) = delete;

  private:
    uint64_t before_;
};
// A graph's own pictures (its blurs, the underlay it keeps) and, on every painting thread, whatever only it asked
// for: kept pictures, layers, pieces of strokes and fills, laid-out text; with the premultiplied copies of bitmaps
// that are gone. Main thread, between frames.
void releasePicturesOf(Graph& g);
// The calling thread's share of that: its layers and laid-out text that only `owner` asked for.
void releaseLayersOf(uint64_t owner);
void releaseTextOf(uint64_t owner);
// What objects of the drawings keep of their own (HeldPictures) where frames of `owner` drew it. Main thread, between
// frames, the painting thread waiting.
void releaseHeldPicturesOf(uint64_t owner);
// The shared caches' share: kept pictures (shadow pieces, blurred pictures, kept drawings) and shape pieces.
void releaseSharedPicturesOf(uint64_t owner);
void releaseShapePiecesOf(uint64_t owner);
// Lets go of the premultiplied copies kept for bitmaps that no longer exist.
void dropCopiesOfGoneBitmaps();
size_t bitmapCopyBytes();
inline constexpr size_t kShadowPieceBudget = size_t(8) << 20;
CacheUse shadowPieceCacheUse();
// A picture blurred as blurImage blurs it, kept by its pixels and blur: the same picture is blurred once.
QImage blurredOf(const QImage& picture, double sigma);
inline constexpr size_t kBlurredPictureBudget = size_t(8) << 20;
CacheUse blurredPictureCacheUse();
// A disc filled with a radial gradient centred in it, blurred as blurImage blurs it: `size` pixels square with the
// disc's centre `offset` pixels past the middle, drawn at `scale` pixels a point, `circle` its radius (points) where
// it cuts the gradient short (0: it cuts nothing). Kept by all of these: the same disc is blurred once, however it
// moves by whole pixels.
QImage blurredDiscOf(const QRadialGradient& gradient, double circle, double scale, double sigma, int size,
                     QPointF offset);
inline constexpr size_t kBlurredDiscBudget = size_t(4) << 20;
CacheUse blurredDiscCacheUse();
// Off: a blurred disc is blurred in a layer of its own at every frame, as any other blurred view (for comparisons).
void setBlurredDiscsKept(bool kept);
bool blurredDiscsKept();
// Drawings a canvas keeps to copy at later frames (GraphicsContext::drawKept), shared by the painting threads.
inline constexpr size_t kKeptDrawingBudget = size_t(4) << 20;
// Of which the drawings not asked for again since they were drawn may take this much: a mascot that looks around
// (the desktop mascot walking, a waiting card's) draws a pose at every frame that no later frame asks for, some 60 a
// second, and these filled the whole budget within seconds, 4 MB the heap held for nothing. A few frames' worth at
// scale 2, so that a pose held still is found at the next frame.
inline constexpr size_t kKeptDrawingTrialBudget = size_t(1) << 20;
// The keys of the last drawings that went from that part unused: one asked for again is kept as a drawing used again.
inline constexpr size_t kKeptDrawingsGoneKeys = 512;
CacheUse keptDrawingCacheUse();
void clearKeptDrawings();
// The calling thread's text caches: measured layouts, and the laid-out text that painting draws. Entries unused for
// kTextIdleSeconds of frame time go: agents' steps, each shown once, would otherwise fill the budgets over hours.
inline constexpr size_t kTextFitCacheBudget = size_t(2) << 20;
inline constexpr size_t kPaintedTextCacheBudget = size_t(6) << 20;
inline constexpr double kTextIdleSeconds = 20;
// The time (its graph's clock) of the frame the calling thread last built or painted.
double frameTime();
void setFrameTime(double now);
CacheUse textFitCacheUse();
CacheUse paintedTextCacheUse();
// How many times text was laid out on its ideal lines or wrapped at a width, on any thread.
uint64_t textLayoutsMade();
// Whether a text of one line measured at several widths is shaped once for them all (true), or laid out anew at
// each (the way the other is held to). For tests.
void setOpenLineLayouts(bool on);
// Whether a text whose drawing would change no pixel (outside the clip around it or the part drawn, or at an opacity
// the raster engine takes to none) is left undrawn (true), or drawn (the way the other is held to); how many were
// left so, on any thread. For tests.
void setLeaveUnseenText(bool on);
uint64_t textsLeftUndrawn();
// Whether texts whose line is cut to the same string in the same font draw it from one layout on a thread (true),
// or each from its own (the way the other is held to); how many layouts were shared so, on any thread. For tests.
void setShareCutLineLayouts(bool on);
uint64_t cutLineLayoutsShared();
// Whether a line's cuts measure each string once (true: in one layout, and across layouts on a thread), or anew at
// each cut (the way the other is held to); how many measurings were spared so, on any thread, and how many of those
// by what another layout measured. For tests.
void setKeepCutWidths(bool on);
uint64_t cutWidthsReused();
uint64_t cutWidthsKeptAcrossLayouts();
// A text element's layout at a proposal, worked out anew: the size measured, its size, its lines and the line that
// replaces a cut one; empty for another view. `cached`: measured first as layout measures it, then taken as drawing
// takes it, both through what measuring kept. For tests.
std::string textLayoutAt(const Element* e, const ProposedSize& p, bool cached = false);

// The text fits (layouts at a width) of the calling thread, lent (LentTextFits) to a thread that paints for it while
// it waits: text is drawn as its frame's layout measured it, and the same text at the same width fits alike on every
// thread, so the painting thread reads a fit there before shaping and cutting the text again itself.
const void* textFitsOfThisThread();
class LentTextFits {
  public:
    explicit LentTextFits(const void* fits);
    ~LentTextFits();
    LentTextFits(const LentTextFits&) = delete;
    LentTextFits& operator=(const LentTextFits&) = delete;

  private:
    const void* before_;
};
// Whether lent fits are read (true), or every thread fits its texts itself (the way the other is held to); how many
// fits were read so, on any thread. For tests.
void setReadLentTextFits(bool on);
uint64_t lentTextFitsRead();

// Runs one frame's painting on a thread of Qt's global pool and waits for it. Qt's raster engine hands large fills
// to that pool unless the painting thread belongs to it; a frame then costs one hand-off instead of hundreds.
void runOnPaintThread(const std::function<void()>& paint);
// The processor time the painting thread has run so far (ns): unchanged over a painting done elsewhere when that
// painting handed nothing to Qt's pool, whose one thread it is.
int64_t paintThreadRunTime();

// The device pixels that hold a rectangle of root coordinates, within bounds.
QRect pixelsCovering(const QRectF& r, double scale, const QRect& bounds);
// Fewer, larger rectangles covering the same ones: two with at most `gap` units between them become their bounds
// when that adds at most `slack` square units to what they cover. A region of a few rectangles is cheap to clip to
// and to send, where dots scattered over a window make hundreds.
std::vector<QRect> mergedNear(std::vector<QRect> rects, double slack, int gap);
// Paints the frame just built into an image of its size at a scale: only what changed when `kept` says the image
// holds the frame before, else all of it. Returns the bounds of the part repainted (points) and, in `pixels`, how
// many pixels were painted, in `region` which (device pixels), and in `pieces` the rectangles it painted them as
// (device pixels; they may overlap). `afterPainting`, when given, is called with those rectangles on the thread that
// painted, right after it painted (the pixels still in that processor's cache), or with none for a frame that
// painted nothing.
Rect paintFrame(Graph& g, QImage& image, Size size, double scale, bool kept, double* pixels = nullptr,
                QRegion* region = nullptr, std::vector<QRect>* pieces = nullptr,
                const std::function<void(const std::vector<QRect>&)>* afterPainting = nullptr);
// The pixels every painted frame so far cleared before painting, on any thread.
uint64_t pixelsClearedBeforePainting();
// The walks down to opaque canvases and fills so far that found what each covers (Graph::coveredBy), on any thread.
uint64_t coverWalks();

// Builds a view into elements under a context.
void buildView(const View& v, BuildCtx& ctx, std::vector<Element*>& out);
// Builds a single element (wrapping several in a z-stack, none as an empty element).
Element* buildSingle(const View& v, BuildCtx& ctx);

// Text measurement and drawing (Text.cpp).
struct TextElementData;
Element* makeTextElement(Frame& f, const Text& text, const Environment& env);
// Symbol images (Symbols.cpp).
struct SymbolGlyph {
    char32_t codepoint = 0;
    const char* pathSvg = nullptr;  // own path in a 24 x 24 box when no glyph fits
};
const SymbolGlyph* lookupSymbol(const std::string& name);
void drawSymbol(QPainter& p, const std::string& name, const QRectF& box, const QColor& color, double fontSize);
QImage toQImage(const Bitmap& b);
Bitmap fromQImage(const QImage& img, double scale);

}  // namespace lf::ui::detail
