#pragma once
// Elements that more than one of the Nodes*.cpp files use.
#include "Platform/UI/detail/Nodes.h"

namespace lf::ui::detail {

extern thread_local Point t_origin;  // the root-coordinate origin of the element being placed

struct ZStackElement : Element {
    std::vector<Element*> kids;
    Alignment alignment;
    Size measure(const ProposedSize& p) override {
        Size s{0, 0};
        for (auto* k : kids) {
            Size ks = k->sizeThatFits(p);
            s.width = std::max(s.width, ks.width);
            s.height = std::max(s.height, ks.height);
        }
        return s;
    }
    void placeChildren(Size s) override {
        for (auto* k : kids) {
            Size ks = k->sizeThatFits(s);
            k->place({alignX(alignment.horizontal, s.width, ks.width), alignY(alignment.vertical, s.height, ks.height),
                      ks.width, ks.height});
        }
    }
    void paint(PaintCtx& c, Size) override {
        for (auto* k : kids) paintChild(k, c);
    }
    void children(std::vector<Element*>& out) const override { out.insert(out.end(), kids.begin(), kids.end()); }
    bool drawsLike(const Element&, bool) const override { return true; }  // draws nothing itself
    OwnDrawing ownDrawing() const override { return {OwnDrawing::Kind::nothing, {}}; }
    bool laysOutLike(const Element& old) const override {
        return alignment == static_cast<const ZStackElement&>(old).alignment;
    }
};

struct OverlayElement : WrapperElement {
    Element* secondary = nullptr;
    Alignment alignment;
    bool background = false;
    void placeChildren(Size s) override {
        child->place({0, 0, s.width, s.height});
        Size ss = secondary->sizeThatFits(s);
        secondary->place({alignX(alignment.horizontal, s.width, ss.width),
                          alignY(alignment.vertical, s.height, ss.height), ss.width, ss.height});
    }
    bool clipsPainter(const PaintCtx& c) const override { return c.clipFill != nullptr; }
    void paint(PaintCtx& c, Size) override {
        if (c.partOf == this) {
            PaintCtx inner = c;
            inner.partOf = nullptr;
            if (!c.backgroundPart) inner.clipFill = nullptr;
            paintChild(c.backgroundPart ? secondary : child, inner);
            return;
        }
        if (c.clipFill) {
            paintChild(secondary, c);
            PaintCtx inner = c;
            inner.clipFill = nullptr;
            c.p->save();
            c.p->setClipPath(toRoot(c).inverted().map(*c.clipFill), Qt::IntersectClip);
            c.graph->clipsOffAxis(1);
            paintChild(child, inner);
            c.graph->clipsOffAxis(-1);
            c.p->restore();
            return;
        }
        if (background) paintChild(secondary, c);
        paintChild(child, c);
        if (!background) paintChild(secondary, c);
    }
    void children(std::vector<Element*>& out) const override {
        out.push_back(background ? secondary : child);
        out.push_back(background ? child : secondary);
    }
    std::optional<double> textBaseline(bool last) const override {
        if (auto b = child->textBaseline(last)) return child->frame.y + *b;
        return std::nullopt;
    }
    bool drawsLike(const Element&, bool) const override { return true; }  // draws nothing itself
    OwnDrawing ownDrawing() const override { return {OwnDrawing::Kind::nothing, {}}; }
    bool laysOutLike(const Element& old) const override {
        const auto& o = static_cast<const OverlayElement&>(old);
        return alignment == o.alignment && background == o.background;
    }
};

enum class ShapeMode { fill, stroke, strokeBorder };

// Two shapes outline the same path in a frame of this size. A custom one is asked for its path in both.
inline bool sameOutline(const Shape& a, const Shape& b, Size size) {
    if (a.kind != b.kind || a.cornerWidth != b.cornerWidth || a.cornerHeight != b.cornerHeight ||
        a.style != b.style || a.animatableData != b.animatableData)
        return false;
    if (a.kind != Shape::Kind::custom) return true;
    if (!a.custom || !b.custom) return false;
    const Rect r{0, 0, size.width, size.height};
    const Path pa = a.path(r), pb = b.path(r);
    const auto &x = pa.elements(), &y = pb.elements();
    return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](const Path::Element& m, const Path::Element& n) {
        return m.op == n.op && m.p[0] == n.p[0] && m.p[1] == n.p[1] && m.p[2] == n.p[2];
    });
}

// A stroke of one colour along the edges of a rectangle, rounded rectangle or capsule, copied from pictures of its
// corners and edges drawn once for that shape, size, line and offset within a device pixel: the same pixels as
// stroking it (each is the line's colour at its coverage, drawn over what lies there), without tracing the whole
// outline at every frame that repaints part of it; the clear inside is not touched. False when it cannot be (another
// kind of shape, a transform that is not a plain scale, a translucent painter): the caller strokes it. `parts`: the
// clip region of the parts being painted (Graph::partsRegion), which the pictures are copied within unclipped.
// `secondSight`: pictures are made only at the second painting of the same stroke (one under a moving ancestor is a
// new stroke at each frame); until then the caller strokes it.
bool strokeFromPieces(QPainter& p, const Shape& shape, ShapeMode mode, const StrokeStyle& stroke, const Color& color,
                      Size size, const std::function<QPainterPath()>& outline, const QRegion* parts = nullptr,
                      bool secondSight = false);
// The bytes the stroke pictures hold now (they are kept within a budget).
size_t strokePiecesBytes();
// The bytes the element pools of all threads took from the heap (they never give them back): a thread's pool reuses
// only the blocks freed on that thread, so elements freed on another one make their thread take more.
size_t elementPoolBytes();
// A fill of one colour copied from a picture of the shape drawn once for its outline (`outlineKey` sums it up),
// size, colour and offset within a device pixel, its straight middle repeated: the same pixels as filling it,
// without tracing the outline at every frame that repaints part of it. Kept from the second time a key is asked for;
// false the first time and when it cannot be (a transform that is not a plain scale, a translucent painter): the
// caller fills it.
bool fillFromPieces(QPainter& p, uint64_t outlineKey, const Color& color, Size size,
                    const std::function<QPainterPath()>& outline);
size_t fillPiecesBytes();
// A fill of a radial gradient with some translucency (a card's glow) on whole device pixels copied from a picture of it
// drawn once for its outline, gradient and scale: each pixel the gradient's colour at its coverage, drawn over what
// lies there, as filling it sets it. Kept from the second time it is asked for; false the first time and when it
// cannot be (another gradient, an opaque one, off whole pixels, a clip that cuts into it, a transform that is not a
// plain scale, a translucent painter, a picture too large): the caller fills it.
bool fillGradientFromPicture(QPainter& p, const QPainterPath& path, const QBrush& brush);
size_t gradientFillBytes();

// What a shape's outline in a frame comes to, for keeping pictures of it: its kind and corners, and the points of
// a custom path.
uint64_t outlineKey(const Shape& shape, const Path& path);

struct ShapeElement : Element {
    // When only parts of the picture are drawn and each lies well inside the line of a stroked convex shape (inside
    // the shape shrunk by the line and a point for smoothing): stroking would change no pixel there. Saves tracing a
    // card's border at every frame of an animation in it.
    bool missesPartsDrawn(const PaintCtx& c, const Shape& sh, Size s) const {
        if (!c.visible || c.drawsAll || c.ghost) return false;
        using K = Shape::Kind;
        if (sh.kind != K::rectangle && sh.kind != K::roundedRectangle && sh.kind != K::capsule && sh.kind != K::circle)
            return false;
        const double inset = (mode == ShapeMode::strokeBorder ? stroke.lineWidth : stroke.lineWidth / 2) + 1;
        if (s.width <= 2 * inset || s.height <= 2 * inset) return false;
        // A narrower inner shape of the same corners lies inside the line's inner edge. Clear of its corners (where
        // its edges are straight) a part lies inside it; only one reaching into a corner asks the outline.
        const QRectF innerFrame(inset, inset, s.width - 2 * inset, s.height - 2 * inset);
        // The inner shape is kept from the painting before while it has the same corners and frame (a card's border
        // asked at every frame of an animation in it), rather than traced again.
        InnerShape& kept = innerShape_;
        const bool same = kept.path && kept.kind == sh.kind && kept.cornerWidth == sh.cornerWidth &&
                          kept.cornerHeight == sh.cornerHeight && kept.style == sh.style && kept.frame == innerFrame;
        if (!same) kept = InnerShape{sh.kind, sh.cornerWidth, sh.cornerHeight, sh.style, innerFrame, std::nullopt};
        std::optional<QPainterPath>& inner = kept.path;
        const double out = stroke.lineWidth * std::max(1.0, stroke.miterLimit) / 2 + 2;
        const QRectF reach = QRectF(0, 0, s.width, s.height).adjusted(-out, -out, out, out);
        bool invertible = false;
        const QTransform back = (c.p->worldTransform() * c.base).inverted(&invertible);
        if (!invertible) return false;
        auto misses = [&](const QRectF& part) {
            const QRectF local = back.mapRect(part) & reach;
            if (local.isEmpty() || insideClearOfCorners(sh, innerFrame, local)) return true;
            if (!inner) inner = toQPath(sh.path({innerFrame.x(), innerFrame.y(), innerFrame.width(), innerFrame.height()}));
            return inner->contains(local);
        };
        if (!c.visibleParts) return misses(*c.visible);
        // A part clear of the reach's rows (in root coordinates, a point to spare) misses it, where the painter only
        // moves and scales: only those across them are asked.
        const QTransform toRootT = c.p->worldTransform() * c.base;
        if (toRootT.type() <= QTransform::TxScale && c.graph)
            return !anyPartAcross(*c.visibleParts, &c.graph->partsIndex(), toRootT.mapRect(reach).adjusted(0, -1, 0, 1),
                                  [&](const QRectF& part) { return !misses(part); });
        return std::all_of(c.visibleParts->begin(), c.visibleParts->end(), misses);
    }
    struct InnerShape {
        Shape::Kind kind = Shape::Kind::rectangle;
        double cornerWidth = 0, cornerHeight = 0;
        RoundedCornerStyle style = RoundedCornerStyle::continuous;
        QRectF frame;
        std::optional<QPainterPath> path;
    };
    mutable InnerShape innerShape_;
    // When only parts of the picture are drawn, a fill of one opaque colour whose parts all lie on whole device
    // pixels inside it, clear of its corners, covers each of them whole: it fills them as rectangles instead of
    // tracing the whole shape under a clip of many pieces (a page's background and its cards under the dots of a
    // light). False when it must be filled as a shape.
    bool fillsPartsAsRectangles(const PaintCtx& c, const Shape& sh, const Color& color, Size s) const {
        if (!c.visibleParts || c.drawsAll || c.ghost || color.alpha < 1) return false;
        QPainter& p = *c.p;
        if (p.opacity() < 1 || p.compositionMode() != QPainter::CompositionMode_SourceOver) return false;
        const QTransform t = p.worldTransform() * c.base;
        if (t.type() > QTransform::TxTranslate) return false;
        const QRectF f(t.dx(), t.dy(), s.width, s.height);  // root coordinates
        const auto reach = cornerReach(sh, f);
        if (!reach) return false;
        // (Named apart: clang 15 takes no structured binding into a lambda.)
        const std::array<QRectF, 2> clear = clearOfCorners(f, *reach);
        const QRectF& across = clear[0];
        const QRectF& down = clear[1];
        auto whole = [&c](double v) { return std::abs(v * c.scale - std::round(v * c.scale)) < 1e-6; };
        std::vector<QRectF> rects;
        // Each inside the painter's clip: no clip is needed to fill it (Qt holds every row of a fill against each
        // piece of a clip of many, and makes a list of the clip's spans of some megabytes for it). So it is when the
        // painter is clipped to the parts alone but by the scroll views around (inside `cull`), or to the parts and
        // otherwise by rectangles on the device's axes (inside the clip's box, on root coordinates that are device
        // pixels scaled from the same origin): each rectangle lies inside one part.
        bool unclipped = c.graph->clippedToPartsOnly(p);
        std::optional<QRectF> box;
        double k = 0;
        if (!unclipped && p.hasClipping() && c.graph->clippedByRectanglesOnly(p)) {
            const QTransform d = t.inverted() * p.deviceTransform();
            k = d.m11();
            if (d.type() <= QTransform::TxScale && k > 0 && std::abs(d.m22() - k) < 1e-9 && std::abs(d.dx()) < 1e-9 &&
                std::abs(d.dy()) < 1e-9)
                box = p.deviceTransform().mapRect(p.clipBoundingRect());
        }
        bool insideBox = bool(box);
        // (Only the parts across the fill's rows reach it.)
        const bool refused = anyPartAcross(*c.visibleParts, c.graph ? &c.graph->partsIndex() : nullptr, f, [&](const QRectF& part) {
            const QRectF q = intersected(part, f);
            if (q.isEmpty()) return false;
            if (!whole(q.left()) || !whole(q.top()) || !whole(q.right()) || !whole(q.bottom()) ||
                !((!across.isEmpty() && across.contains(q)) || (!down.isEmpty() && down.contains(q))))
                return true;
            if (c.cull && !c.cull->contains(q)) unclipped = false;
            if (insideBox) {
                // (A rectangle clip's edge off whole pixels clips at the nearest one: inside the unrounded box is inside.)
                constexpr double e = 1e-6;
                const QRectF at(q.x() * k, q.y() * k, q.width() * k, q.height() * k);
                insideBox = at.left() >= box->left() - e && at.top() >= box->top() - e &&
                            at.right() <= box->right() + e && at.bottom() <= box->bottom() + e;
            }
            rects.push_back(q.translated(-t.dx(), -t.dy()));
            return false;
        });
        if (refused) return false;
        unclipped = unclipped || insideBox;
        // Opaque paint over whole pixels: where two parts overlap, the second fill changes nothing.
        const QColor q = toQColor(color);
        if (unclipped && p.hasClipping()) {
            p.setClipping(false);
            for (const QRectF& r : rects) p.fillRect(r, q);
            p.setClipping(true);
        } else {
            for (const QRectF& r : rects) p.fillRect(r, q);
        }
        return true;
    }
    Shape shape;
    ShapeMode mode = ShapeMode::fill;
    ShapeStyle style;
    StrokeStyle stroke;
    Size measure(const ProposedSize& p) override { return p.replacingUnspecified(); }
    bool laysOutLike(const Element&) const override { return true; }  // takes what it is offered
    bool drawsLike(const Element& old, bool sameSize) const override {
        const auto& o = static_cast<const ShapeElement&>(old);
        return sameSize && mode == o.mode && style == o.style && stroke.lineWidth == o.stroke.lineWidth &&
               stroke.lineCap == o.stroke.lineCap && stroke.lineJoin == o.stroke.lineJoin &&
               stroke.miterLimit == o.stroke.miterLimit && stroke.dash == o.stroke.dash &&
               stroke.dashPhase == o.stroke.dashPhase && sameOutline(shape, o.shape, {frame.width, frame.height});
    }
    // A fill of one opaque colour, not animated, covers its frame clear of its corners (a card's background).
    bool fillsOpaquely() const {
        const auto* colour = std::get_if<Color>(&style);
        if (mode != ShapeMode::fill || anim || !colour || colour->alpha < 1) return false;
        using K = Shape::Kind;
        return shape.kind == K::rectangle || shape.kind == K::roundedRectangle || shape.kind == K::capsule;
    }
    std::optional<Shape> coversWithin() const override {
        if (!fillsOpaquely()) return std::nullopt;
        Shape sh = shape;
        if (sh.kind == Shape::Kind::roundedRectangle && !sh.animatableData.empty()) {
            sh.cornerWidth = sh.animatableData[0];
            sh.cornerHeight = sh.animatableData.size() > 1 ? sh.animatableData[1] : sh.animatableData[0];
        }
        return sh;
    }
    void paint(PaintCtx& c, Size s) override {
        // (Not where it fills the outline of a clip around it instead, nor while its colour or corners still run an
        // animation of an earlier build.)
        if (c.surveying && c.shown && !c.ghost && !c.clipFill && c.graph && fillsOpaquely()) {
            std::vector<uint64_t> salts{31, 32, 33, 34};
            for (size_t i = 0; i < shape.animatableData.size(); ++i) salts.push_back(kSaltShape + i);
            if (c.graph->animationsOver(key, salts)) c.graph->coversOpaquely(this);
        }
        if (!c.draw) return;
        if (c.probe) {
            ++c.probe->shapes;
            c.probe->world = c.p->worldTransform();
            c.probe->size = s;
            return;
        }
        Shape sh = shape;
        for (size_t i = 0; i < sh.animatableData.size(); ++i)
            sh.animatableData[i] = c.graph->animate(mix(key, kSaltShape + i), sh.animatableData[i], anim);
        if (sh.kind == Shape::Kind::roundedRectangle && !sh.animatableData.empty()) {
            sh.cornerWidth = sh.animatableData[0];
            sh.cornerHeight = sh.animatableData.size() > 1 ? sh.animatableData[1] : sh.animatableData[0];
        }
        ShapeStyle st = style;
        if (auto* col = std::get_if<Color>(&st)) {
            col->red = c.graph->animate(mix(key, 31), col->red, anim);
            col->green = c.graph->animate(mix(key, 32), col->green, anim);
            col->blue = c.graph->animate(mix(key, 33), col->blue, anim);
            col->alpha = c.graph->animate(mix(key, 34), col->alpha, anim);
            if (col->alpha <= 0) return;
        }
        Rect r{0, 0, s.width, s.height};
        QRectF bounds(0, 0, s.width, s.height);
        // Wholly outside the part of the picture being drawn: tracing its outline would touch no pixel (within a
        // layer whose pixels spread, all of it is drawn).
        const double out = mode == ShapeMode::fill ? 1 : stroke.lineWidth * std::max(1.0, stroke.miterLimit) / 2 + 2;
        if (!c.drawsAll && !c.ghost && c.outside(bounds.adjusted(-out, -out, out, out))) return;
        QPainter& p = *c.p;
        p.setRenderHint(QPainter::Antialiasing, true);
        if (mode == ShapeMode::fill) {
            if (c.clipFill) {
                const QPainterPath path = toRoot(c).inverted().map(*c.clipFill);
                const QBrush brush = toBrush(st, bounds);
                if (!fillGradientFromPicture(p, path, brush)) p.fillPath(path, brush);
                return;
            }
            if (const auto* col = std::get_if<Color>(&st); col && fillsPartsAsRectangles(c, sh, *col, s)) return;
            if (sh.kind == Shape::Kind::rectangle && std::holds_alternative<Color>(st)) {
                p.fillRect(bounds, toQColor(std::get<Color>(st)));
                return;
            }
            if (std::holds_alternative<Color>(st)) {
                const Path path = sh.path(r);
                if (fillFromPieces(p, outlineKey(sh, path), std::get<Color>(st), s, [&] { return toQPath(path); }))
                    return;
                p.fillPath(toQPath(path), toBrush(st, bounds));
                return;
            }
            const QPainterPath path = toQPath(sh.path(r));
            const QBrush brush = toBrush(st, bounds);
            if (!fillGradientFromPicture(p, path, brush)) p.fillPath(path, brush);
            return;
        }
        if (stroke.lineWidth <= 0 || missesPartsDrawn(c, sh, s)) return;
        auto outline = [&] {
            Path path = mode == ShapeMode::strokeBorder ? sh.insetPath(r, stroke.lineWidth / 2) : sh.path(r);
            return toQPath(path);
        };
        // Built under an animation (a page shown by one): once its own line, corners and frame have stopped
        // moving it strokes as any other, from the second painting on, since what it lies in may still move. Only
        // a line wider than a device pixel, whose pictures set the very pixels stroking it sets: whether it is seen
        // again depends on what was painted before.
        bool still = !anim;
        if (!still && stroke.lineWidth * p.deviceTransform().m11() > 1) {
            std::vector<uint64_t> salts{31, 32, 33, 34};
            for (size_t i = 0; i < shape.animatableData.size(); ++i) salts.push_back(kSaltShape + i);
            still = c.graph->animationsOver(key, salts);
        }
        if (still && std::holds_alternative<Color>(st) &&
            strokeFromPieces(p, sh, mode, stroke, std::get<Color>(st), s, outline, c.graph->partsRegion(p),
                             anim != nullptr))
            return;
        p.strokePath(outline(), toPen(st, stroke, bounds));
    }
};

}  // namespace lf::ui::detail
