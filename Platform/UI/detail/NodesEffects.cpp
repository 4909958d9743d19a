#include "Platform/UI/detail/NodesShared.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numeric>

namespace lf::ui::detail {

// ---- Effects --------------------------------------------------------------------------------------------------

namespace {

// Walks a subtree for what it covers (the damage, as if drawn) without drawing it or taking hits in it: what a kept
// picture stands for, or a mask.
void walkUndrawn(Element* e, const PaintCtx& c) {
    PaintCtx walk = c;
    walk.draw = false;
    walk.hitTestable = false;
    paintChild(e, walk);
}

enum class EffectKind {
    opacity,
    scale,
    rotation,
    brightness,
    saturation,
    blur,
    shadow,
    clip,
    mask,
    blend,
    compositing,
    hidden
};

struct EffectElement : WrapperElement {
    bool clipsPainter(const PaintCtx&) const override { return true; }
    EffectKind kind = EffectKind::opacity;
    double a = 0, b = 0;  // opacity / scale x,y / angle / amount / radius
    double step = 0;      // an animated scale's step (0: none)
    bool shapeMoving = false;  // painting with a clip shape on its way to clipShape's parameters
    UnitPoint anchor;
    std::optional<Shape> clipShape;
    ShadowStyle shadow;
    BlendMode blend = BlendMode::normal;
    Element* maskElement = nullptr;
    Graph::HiddenWalk hiddenWalk;  // of the child under an opacity of 0
    Graph::RecordRef records[2];   // of its animated opacity, scale, angle or amount

    void paint(PaintCtx& c, Size s) override;
    void adoptWalk(const Element& old) override {
        const auto& o = static_cast<const EffectElement&>(old);
        if (kind != EffectKind::opacity || !o.hiddenWalk.frame) return;
        hiddenWalk = o.hiddenWalk;
        hiddenWalk.carried = true;
    }
    void children(std::vector<Element*>& out) const override {
        out.push_back(child);
        if (maskElement) out.push_back(maskElement);
    }
    // A shadow of no colour spreads nothing.
    bool casts() const { return kind == EffectKind::shadow && shadow.color.alpha > 0; }
    bool spreads() const override { return kind == EffectKind::blur || casts(); }
    OwnDrawing ownDrawing() const override {
        if (kind == EffectKind::opacity) return {OwnDrawing::Kind::nothing, {}};
        if (kind == EffectKind::clip && clipShape) return {OwnDrawing::Kind::clip, &*clipShape};
        return {};
    }
    bool showsChildOpaquely() const override {
        return (kind == EffectKind::opacity && a >= 1) || (kind == EffectKind::clip && clipShape);
    }
    bool laysOutLike(const Element&) const override { return true; }  // its child and mask fill it
    bool drawsLike(const Element& old, bool sameSize) const override {
        const auto& o = static_cast<const EffectElement&>(old);
        if (!sameSize || clipShape.has_value() != o.clipShape.has_value()) return false;
        if (clipShape && !sameOutline(*clipShape, *o.clipShape, {frame.width, frame.height})) return false;
        return kind == o.kind && a == o.a && b == o.b && step == o.step && anchor == o.anchor &&
               shadow.color == o.shadow.color &&
               shadow.radius == o.shadow.radius && shadow.x == o.shadow.x && shadow.y == o.shadow.y &&
               blend == o.blend && (maskElement == nullptr) == (o.maskElement == nullptr);
    }
    std::optional<double> textBaseline(bool last) const override {
        if (auto b = child->textBaseline(last)) return child->frame.y + *b;
        return std::nullopt;
    }
    void placeChildren(Size s) override {
        child->place({0, 0, s.width, s.height});
        if (maskElement) {
            Size ms = maskElement->sizeThatFits(s);
            maskElement->place({(s.width - ms.width) / 2, (s.height - ms.height) / 2, ms.width, ms.height});
        }
    }
    void paintLayered(PaintCtx& c, Size s, double margin);
    void paintClip(PaintCtx& c, Size s);
    bool paintBlurredDisc(PaintCtx& c, double k, double margin);
    bool paintCuttingCorners(PaintCtx& c, Size s);
    bool paintMaskAsClip(PaintCtx& c, Size s);
    bool paintScaledLayer(PaintCtx& c, Size s, double x, double y);
};

// How far past its frame what spreads inside a subtree (a blur, a shadow) may draw, at most: the widest margin of any
// of them.
double spreadInside(const Element* e) {
    double m = 0;
    if (const auto* fx = dynamic_cast<const EffectElement*>(e)) {
        if (fx->kind == EffectKind::blur) m = 3 * fx->a + 1;
        if (fx->casts()) m = 3 * fx->shadow.radius + std::max(std::abs(fx->shadow.x), std::abs(fx->shadow.y)) + 1;
    }
    std::vector<Element*> kids;
    e->children(kids);
    for (const Element* k : kids) m = std::max(m, spreadInside(k));
    return m;
}

// Whether a subtree draws what it drew last time: drawn before, nothing in it moved or ticked then, nothing ticks
// now, and it gathered nothing (input targets are gathered only by painting).
bool drawsAsBefore(const Element* e) {
    if (e->ticking || !e->drawn || e->drawn->moving || !e->drawn->quiet || e->transition) return false;
    std::vector<Element*> kids;
    e->children(kids);
    return std::all_of(kids.begin(), kids.end(), [](const Element* k) { return drawsAsBefore(k); });
}

// Whether a subtree covers the frame `s` of `top` with opaque paint: an opaque canvas of that frame, reached through
// views that draw it where it is, as it is.
bool coversFrameOpaquely(const Element* e, const Element* top, Size s) {
    if (e->anim || e->transition) return false;
    if (e->paintsFrameOpaquely())
        return std::abs(e->absOrigin.x - top->absOrigin.x) < 1e-6 && std::abs(e->absOrigin.y - top->absOrigin.y) < 1e-6 &&
               std::abs(e->frame.width - s.width) < 1e-6 && std::abs(e->frame.height - s.height) < 1e-6;
    // (Inside a scroll view's viewport it may be cut short.)
    if (!e->showsChildOpaquely() || e->clipsChildrenToFrame()) return false;
    std::vector<Element*> kids;
    e->children(kids);
    return std::any_of(kids.begin(), kids.end(), [&](const Element* k) { return coversFrameOpaquely(k, top, s); });
}

// Whether a clipped child paints an opaque fill of the clip's own shape, or of its whole frame, behind all else (the
// common `.background(RoundedRectangle(r).fill(colour)).clipShape(RoundedRectangle(r))` of a page or card, or
// `.background(colour).clipShape(shape)`): inside the shape, away from its corners, everything then lies over opaque
// paint.
bool fillsClipShapeOpaquely(const Graph& g, const Element* e, const Shape& clip, Size s) {
    // A transition shows nothing of itself once its insertion is over (a page's, as it is switched to). A view built
    // in an animated transaction holds still when it draws as it did and what animated it has run out (the island's
    // black, built as the island opened, while the pages in it are built in place).
    auto still = [&g](const Element* x, const std::vector<uint64_t>& salts) {
        return (!x->anim || (g.sameAsBefore(*x) && g.animationsOver(x->key, salts))) &&
               (!x->transition || g.insertionOver(x));
    };
    const auto* ov = dynamic_cast<const OverlayElement*>(e);
    if (!ov || !ov->background || !still(ov, {}) || std::abs(ov->frame.width - s.width) > 1e-6 ||
        std::abs(ov->frame.height - s.height) > 1e-6)
        return false;
    const auto* sh = dynamic_cast<const ShapeElement*>(ov->secondary);
    if (!sh || sh->mode != ShapeMode::fill) return false;
    // (Its colour's and its outline's animated values, as ShapeElement::paint keeps them.)
    std::vector<uint64_t> salts{31, 32, 33, 34};
    for (size_t i = 0; i < sh->shape.animatableData.size(); ++i) salts.push_back(kSaltShape + i);
    if (!still(sh, salts)) return false;
    // A rectangle of the frame covers whatever shape cuts it.
    if (sh->shape.kind != Shape::Kind::rectangle &&
        (sh->shape.kind != clip.kind || sh->shape.kind == Shape::Kind::custom ||
         sh->shape.cornerWidth != clip.cornerWidth || sh->shape.cornerHeight != clip.cornerHeight ||
         sh->shape.style != clip.style || sh->shape.animatableData != clip.animatableData))
        return false;
    const auto* colour = std::get_if<Color>(&sh->style);
    return colour && colour->alpha >= 1 && std::abs(sh->frame.x) < 1e-6 && std::abs(sh->frame.y) < 1e-6 &&
           std::abs(sh->frame.width - s.width) < 1e-6 && std::abs(sh->frame.height - s.height) < 1e-6;
}

// Pictures of a corner's pixels, kept per painting thread: each frame copies every corner it reaches twice, and a new
// image takes an allocation and, painted on, a new raster engine (its rasterizer and state buffers). A corner's
// pixels are few; the pool keeps a handful of them, one per size and use at a time.
class CornerPictures {
  public:
    // A picture of the pixels `px` of `image` (within it), at scale 1.
    static QImage copyOf(const QImage& image, const QRect& px) {
        auto& pool = kept();
        QImage out;
        for (size_t i = pool.size(); i-- > 0;)
            if (pool[i].size() == px.size()) {
                out = std::move(pool[i]);
                pool.erase(pool.begin() + long(i));
                break;
            }
        if (out.isNull()) out = QImage(px.size(), QImage::Format_ARGB32_Premultiplied);
        const qsizetype from = image.bytesPerLine(), to = out.bytesPerLine();
        const uchar* source = image.constBits() + px.top() * from + px.left() * 4;
        uchar* target = out.bits();
        for (int y = 0; y < px.height(); ++y) std::memcpy(target + y * to, source + y * from, size_t(px.width()) * 4);
        out.setDevicePixelRatio(1);
        return out;
    }
    static void giveBack(QImage&& picture) {
        constexpr size_t kPictures = 16;
        constexpr qsizetype kBytes = qsizetype(64) << 10;
        auto& pool = kept();
        if (picture.isNull() || picture.sizeInBytes() > kBytes || !picture.isDetached()) return;
        if (pool.size() >= kPictures) pool.erase(pool.begin());
        pool.push_back(std::move(picture));
    }

  private:
    static std::vector<QImage>& kept() {
        thread_local std::vector<QImage> pool;
        return pool;
    }
};

// A clip whose child covers its frame opaquely (or fills the clip's shape opaquely behind the rest), on whole device
// pixels: the child is drawn straight into the picture (as when all that is painted lies inside the shape), its
// corners onto cleared pixels as into a layer of their own, and only those are cut by the shape and drawn back over
// what they held before. The same pixels as a layer's, without clearing, drawing back and masking the whole frame
// (at every frame of an animation inside), and whole frames draw what lies inside as the frames that repaint part
// of it do.
bool EffectElement::paintCuttingCorners(PaintCtx& c, Size s) {
    QPainter& p = *c.p;
    auto* image = dynamic_cast<QImage*>(p.device());
    if (!image || image->format() != QImage::Format_ARGB32_Premultiplied || p.opacity() < 1 ||
        p.compositionMode() != QPainter::CompositionMode_SourceOver || c.ghost || !clipShape || c.drawsAll)
        return false;
    const QTransform dt = p.deviceTransform();
    if (dt.type() > QTransform::TxScale || dt.m11() <= 0 || dt.m22() <= 0) return false;
    const QRectF local(0, 0, s.width, s.height);
    const QRectF dev = dt.mapRect(local);
    auto whole = [](double v) { return std::abs(v - std::round(v)) < 1e-6; };
    if (!whole(dev.left()) || !whole(dev.top()) || !whole(dev.right()) || !whole(dev.bottom())) return false;
    const auto reach = cornerReach(*clipShape, local);
    if (!reach || !(coversFrameOpaquely(child, this, s) || fillsClipShapeOpaquely(*c.graph, child, *clipShape, s))) return false;
    // The corners, with a pixel more for the edge's smoothing.
    const QRect d = dev.toRect();
    const int cw = int(std::ceil(*reach * dt.m11())) + 1, ch = int(std::ceil(*reach * dt.m22())) + 1;
    if (2 * cw > d.width() || 2 * ch > d.height()) return false;
    const QRect bounds = p.hasClipping() ? dt.mapRect(p.clipBoundingRect()).toAlignedRect() & image->rect() : image->rect();
    const QTransform back = dt.inverted();
    // Painting parts of the picture: a corner none of them reaches is not drawn into at all (dots scattered over a
    // card reach its corners' box, seldom the corners).
    std::vector<QRect> parts;
    if (c.visibleParts) {
        bool invertible = false;
        const QTransform rootToDevice = (p.worldTransform() * c.base).inverted(&invertible) * dt;
        if (!invertible) return false;
        for (const QRectF& r : *c.visibleParts) parts.push_back(rootToDevice.mapRect(r).toAlignedRect());
    }
    auto reached = [&](const QRect& px) {
        return !c.visibleParts || std::any_of(parts.begin(), parts.end(), [&px](const QRect& r) { return r.intersects(px); });
    };
    struct Corner {
        QRect px;
        QRectF at;  // in the painter's coordinates
        QImage before;
    };
    std::vector<Corner> corners;
    for (const QPoint from : {d.topLeft(), QPoint(d.right() + 1 - cw, d.top()), QPoint(d.left(), d.bottom() + 1 - ch),
                              QPoint(d.right() + 1 - cw, d.bottom() + 1 - ch)})
        if (const QRect px = QRect(from, QSize(cw, ch)) & bounds; !px.isEmpty() && reached(px))
            corners.push_back({px, back.mapRect(QRectF(px)), CornerPictures::copyOf(*image, px)});
    p.save();
    // The corners are cleared and put back whole, without the clip: every pixel of them that the child does not draw
    // gets what it held back (the child draws nothing outside the clip, and what it left clear is drawn over nothing),
    // where a clip of many rectangles (a frame's repainted pieces) takes a list of spans for each of its rectangles on
    // every row at its first fill that crosses their edges (over two megabytes at each frame of the idle hub).
    p.setClipping(false);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    for (const Corner& k : corners) p.fillRect(k.at, Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setClipping(true);
    narrowClip(p, local);
    // (A custom shape's content, the island's, was drawn into a layer of its own before it could be cut at its
    // corners: its clips inside still paint as they did there.)
    PaintCtx inner = c;
    inner.asInOwnLayer = clipShape->kind == Shape::Kind::custom;
    paintChild(child, inner);
    p.restore();
    if (corners.empty()) return true;
    const QPainterPath path = toQPath(clipShape->path({0, 0, s.width, s.height}));
    const bool simple = clipShape->kind != Shape::Kind::custom;
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.setClipping(false);
    for (Corner& k : corners) {
        QImage cut = CornerPictures::copyOf(*image, k.px);  // pixels, as a layer's
        maskWithKeptCut(cut, dt * QTransform::fromTranslate(-k.px.x(), -k.px.y()), path, simple);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(k.at, k.before);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.drawImage(k.at, cut);
        CornerPictures::giveBack(std::move(cut));
        CornerPictures::giveBack(std::move(k.before));
    }
    p.restore();
    return true;
}

bool onWholePixels(const QTransform& t) {
    return std::abs(t.dx() - std::round(t.dx())) < 1e-6 && std::abs(t.dy() - std::round(t.dy())) < 1e-6;
}

// The rectangle a mask subtree fills (this element's coordinates): one rectangle fill whose style `accepts` takes,
// reached through views that only place it, with nothing animating (and, unless `ticking` is allowed, no timeline);
// none for any other mask. Views built inside a transaction keep its animation: they count as still when they did
// not move at the last painting and stand where they stood then.
template <class Accepts>
std::optional<QRectF> filledRectangleOf(const Element* e, Point origin, bool ticking, Accepts accepts) {
    for (;;) {
        if (e->transition || (e->ticking && !ticking)) return std::nullopt;
        if (e->anim && (!e->drawn || e->drawn->moving || std::abs(e->drawn->origin.x() - e->absOrigin.x) > 1e-6 ||
                        std::abs(e->drawn->origin.y() - e->absOrigin.y) > 1e-6))
            return std::nullopt;
        if (const auto* sh = dynamic_cast<const ShapeElement*>(e)) {
            if (sh->mode != ShapeMode::fill || sh->shape.kind != Shape::Kind::rectangle || !accepts(sh->style))
                return std::nullopt;
            return QRectF(e->absOrigin.x - origin.x, e->absOrigin.y - origin.y, e->frame.width, e->frame.height);
        }
        std::vector<Element*> kids;
        e->children(kids);
        if (kids.size() != 1 || e->ownDrawing().kind != Element::OwnDrawing::Kind::nothing) return std::nullopt;
        e = kids.front();
    }
}

// The opaque rectangle a mask subtree fills: a fill of a solid colour.
std::optional<QRectF> opaqueRectangleOf(const Element* e, Point origin) {
    return filledRectangleOf(e, origin, /*ticking=*/true, [](const auto& style) {
        const auto* colour = std::get_if<Color>(&style);
        return colour && colour->alpha >= 1;
    });
}

// A mask that is an opaque rectangle on whole device pixels, over a painter at full opacity: the layer it would
// take keeps the child's pixels inside the rectangle (and the frame) and clears the rest, which a clip does without
// the layer. The child is then drawn straight into the picture, as a view without the mask is.
bool EffectElement::paintMaskAsClip(PaintCtx& c, Size s) {
    QPainter& p = *c.p;
    if (!maskElement || c.ghost || p.opacity() < 1 || p.compositionMode() != QPainter::CompositionMode_SourceOver)
        return false;
    const QTransform dt = p.deviceTransform();
    if (dt.type() > QTransform::TxScale || dt.m11() <= 0 || dt.m22() <= 0) return false;
    const auto rect = opaqueRectangleOf(maskElement, absOrigin);
    if (!rect) return false;
    const QRectF shown = *rect & QRectF(0, 0, s.width, s.height);
    const QRectF dev = dt.mapRect(shown);
    auto whole = [](double v) { return std::abs(v - std::round(v)) < 1e-6; };
    if (!whole(dev.left()) || !whole(dev.top()) || !whole(dev.right()) || !whole(dev.bottom())) return false;
    p.save();
    narrowClip(p, shown);
    paintChild(child, c);
    p.restore();
    // The mask is walked for what it covers, as when it is drawn into its layer.
    walkUndrawn(maskElement, c);
    return true;
}

// The rectangle a mask subtree fills with a gradient that runs from top to bottom (this element's coordinates).
std::optional<QRectF> verticalGradientRectangleOf(const Element* e, Point origin) {
    return filledRectangleOf(e, origin, /*ticking=*/false, [](const auto& style) {
        const auto* g = std::get_if<LinearGradient>(&style);
        return g && std::abs(g->startPoint.x - g->endPoint.x) <= 1e-9;
    });
}

std::atomic<uint64_t> maskRowsLeft{0};
std::atomic<uint64_t> maskRowsScaled{0};

using RowPixels = uint32_t __attribute__((vector_size(16)));
using RowChannels = uint16_t __attribute__((vector_size(16)));

// A premultiplied pixel times `a` over 255, rounded, channel by channel: what a mask pixel of alpha `a` leaves of it
// composed in destination-in (Qt's own arithmetic).
uint32_t timesAlpha(uint32_t x, uint32_t a) {
    uint64_t t = ((uint64_t(x) | (uint64_t(x) << 24)) & 0x00ff00ff00ff00ffull) * a;
    t = (t + ((t >> 8) & 0x00ff00ff00ff00ffull) + 0x0080008000800080ull) >> 8;
    t &= 0x00ff00ff00ff00ffull;
    return uint32_t(t) | uint32_t(t >> 24);
}

// timesAlpha over the `n` pixels from `row`, four at a time, each channel in a lane of its own; sixteen clear ones
// (a layer's rows are clear where nothing was drawn) are left as they are.
void scaleRow(uint32_t* row, int n, uint32_t alpha) {
    if (alpha == 255) return;
    const RowPixels low = {0x00ff00ffu, 0x00ff00ffu, 0x00ff00ffu, 0x00ff00ffu};
    const uint16_t a16 = uint16_t(alpha);
    const RowChannels a = {a16, a16, a16, a16, a16, a16, a16, a16};
    const RowChannels half = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
    auto scale = [&](RowPixels x) {
        RowChannels rb = RowChannels(x & low) * a, ag = RowChannels((x >> 8) & low) * a;
        rb = (rb + (rb >> 8) + half) >> 8;
        ag = (ag + (ag >> 8) + half) >> 8;
        return RowPixels(rb) | (RowPixels(ag) << 8);
    };
    using Halves = uint64_t __attribute__((vector_size(16)));
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        RowPixels x0, x1, x2, x3;
        std::memcpy(&x0, row + i, sizeof x0);
        std::memcpy(&x1, row + i + 4, sizeof x1);
        std::memcpy(&x2, row + i + 8, sizeof x2);
        std::memcpy(&x3, row + i + 12, sizeof x3);
        const Halves any = Halves(x0 | x1 | x2 | x3);
        if ((any[0] | any[1]) == 0) continue;
        x0 = scale(x0), x1 = scale(x1), x2 = scale(x2), x3 = scale(x3);
        std::memcpy(row + i, &x0, sizeof x0);
        std::memcpy(row + i + 4, &x1, sizeof x1);
        std::memcpy(row + i + 8, &x2, sizeof x2);
        std::memcpy(row + i + 12, &x3, sizeof x3);
    }
    for (; i + 4 <= n; i += 4) {
        RowPixels x;
        std::memcpy(&x, row + i, sizeof x);
        x = scale(x);
        std::memcpy(row + i, &x, sizeof x);
    }
    for (; i < n; ++i) row[i] = timesAlpha(row[i], alpha);
}

// Whether the `n` pixels from `row` are all `v`.
bool allOf(const uint32_t* row, int n, uint32_t v) {
    const RowPixels all = {v, v, v, v};
    RowPixels differ = {0, 0, 0, 0};
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        RowPixels x;
        std::memcpy(&x, row + i, sizeof x);
        differ |= x ^ all;
    }
    uint32_t rest = differ[0] | differ[1] | differ[2] | differ[3];
    for (; i < n; ++i) rest |= row[i] ^ v;
    return rest == 0;
}

// Masks a layer (its painter in DestinationIn, untransformed) with its mask picture. `fadesDown`: the mask is a
// top-to-bottom gradient filling the layer's box from its top left corner, so each row is one value but for the
// last column, which the box's edge may cut: a row opaque in the middle is opaque but there, and left as it is; a
// row one value across but there (`byRowAlpha`) has its pixels scaled by that value in place, as compositing the
// mask's row would scale them, without going through the mask's pixels one by one.
void maskRows(QPainter& lp, QImage& layer, const QImage& m, bool fadesDown, bool byRowAlpha) {
    if (!fadesDown || m.width() < 3) return lp.drawImage(0, 0, m);
    const int last = m.width() - 1, middle = m.width() / 2;
    auto opaque = [&](int y) { return qAlpha(reinterpret_cast<const QRgb*>(m.constScanLine(y))[middle]) == 255; };
    byRowAlpha = byRowAlpha && layer.format() == QImage::Format_ARGB32_Premultiplied &&
                 m.format() == QImage::Format_ARGB32_Premultiplied && layer.width() >= m.width() &&
                 layer.height() >= m.height();
    for (int y = 0; y < m.height();) {
        int end = y + 1;
        const bool keep = opaque(y);
        while (end < m.height() && opaque(end) == keep) ++end;
        if (keep) {
            lp.drawImage(QPoint(last, y), m, QRect(last, y, 1, end - y));
            maskRowsLeft.fetch_add(uint64_t(end - y), std::memory_order_relaxed);
        } else if (byRowAlpha) {
            for (int r = y; r < end; ++r) {
                const auto* mask = reinterpret_cast<const uint32_t*>(m.constScanLine(r));
                if (!allOf(mask, last, mask[middle])) {
                    lp.drawImage(QPoint(0, r), m, QRect(0, r, m.width(), 1));
                    continue;
                }
                auto* row = reinterpret_cast<uint32_t*>(layer.scanLine(r));
                scaleRow(row, last, qAlpha(mask[middle]));
                row[last] = timesAlpha(row[last], qAlpha(mask[last]));
                maskRowsScaled.fetch_add(1, std::memory_order_relaxed);
            }
        } else {
            lp.drawImage(QPoint(0, y), m, QRect(0, y, m.width(), end - y));
        }
        y = end;
    }
}

}  // namespace

uint64_t maskRowsLeftAsTheyAre() { return maskRowsLeft.load(std::memory_order_relaxed); }
uint64_t maskRowsScaledInPlace() { return maskRowsScaled.load(std::memory_order_relaxed); }

namespace {

// The one shape of a blurred subtree when it is a circle filled with a radial gradient about its centre and every
// view between only places it (the mascot's glow); `keys` gathers the views down to it.
const ShapeElement* radialDiscUnder(const Element* e, std::vector<uint64_t>& keys) {
    while (true) {
        if (e->transition || e->ticking) return nullptr;
        keys.push_back(e->key);
        if (const auto* sh = dynamic_cast<const ShapeElement*>(e)) {
            const auto* g = std::get_if<RadialGradient>(&sh->style);
            if (sh->mode != ShapeMode::fill || sh->shape.kind != Shape::Kind::circle ||
                !sh->shape.animatableData.empty() || !g || !(g->center == UnitPoint::center()))
                return nullptr;
            return sh;
        }
        if (!e->onlyPlacesChild()) return nullptr;
        e = static_cast<const WrapperElement*>(e)->child;
    }
}

// A blurred disc whose gradient fades out inside its circle: its blurred picture depends on the gradient, the scale,
// the blur and where the disc's centre falls between pixels, not on the circle's size or where it lies, so it is
// blurred once for each of a few places between pixels and drawn where a layer of this frame would have drawn it,
// while the disc moves and resizes (the mascot's glow as a card opens). Its centre is then off by at most an eighth
// of a pixel (a quarter at two pixels a point): the blurred gradient, smooth over several pixels, differs from the
// layer's by a level or so. A circle that cuts the gradient short is kept for its exact place. False when the subtree
// is not such a disc.
bool EffectElement::paintBlurredDisc(PaintCtx& c, double k, double margin) {
    if (!blurredDiscsKept() || c.ghost || c.clipFill || c.surveying) return false;
    QPainter& p = *c.p;
    const QTransform wt = p.worldTransform();
    if (wt.type() > QTransform::TxScale) return false;
    std::vector<uint64_t> keys{key};
    const ShapeElement* disc = radialDiscUnder(child, keys);
    if (!disc || c.graph->hasGhostsUnder(keys)) return false;
    // The gradient as the shape fills it, about its centre; it shows nothing past its last colour's fade to clear.
    const QBrush brush = toBrush(disc->style, QRectF());
    const auto* radial = static_cast<const QRadialGradient*>(brush.gradient());
    if (!radial || radial->type() != QGradient::RadialGradient || radial->spread() != QGradient::PadSpread) return false;
    const QGradientStops stops = radial->stops();
    if (stops.isEmpty() || stops.back().second.alpha() > 0) return false;
    double reach = 0;
    for (qsizetype i = stops.size() - 1; i > 0; --i)
        if (stops[i - 1].second.alpha() > 0) {
            reach = radial->radius() * stops[i].first;
            break;
        }
    // Where the shape lies and how large, as the walk finds it (its frame may be moving); the walk also counts it
    // for the damage and the input targets, as drawing it into a layer would.
    ShapeProbe probe;
    PaintCtx walk = c;
    walk.probe = &probe;
    walk.drawsAll = true;
    paintChild(child, walk);
    if (probe.shapes != 1 || reach <= 0) return true;  // nothing shows, as nothing would in a layer
    const double radius = std::min(probe.size.width, probe.size.height) / 2;
    // A circle that cuts the gradient short before it fades out is part of the picture.
    const double circle = radius * k < reach * k + 2 ? radius : 0;
    const double extent = circle > 0 ? circle : reach;
    const double sigma = sigmaForRadius(c.graph->animate(mix(key, 1), a, anim)) * k;
    const int size = 2 * int(std::ceil(extent * k + 3 * sigma + 3));
    if (size > 16384) return true;
    // The disc's centre on the grid of the layer this frame would blur it in: whole pixels, and the fraction.
    const QPointF centre = (probe.world * wt.inverted()).map(QPointF(probe.size.width / 2, probe.size.height / 2));
    const double step = circle > 0 ? 0 : k < 1.5 ? 0.25 : 0.5;
    auto onGrid = [&](double at) {
        const double px = (at + margin) * k, whole = std::floor(px);
        const double part = step > 0 ? std::round((px - whole) / step) * step : px - whole;
        return std::pair{whole + std::floor(part), part - std::floor(part)};
    };
    const auto [x, fx] = onGrid(centre.x());
    const auto [y, fy] = onGrid(centre.y());
    const QImage picture = blurredDiscOf(*radial, circle, k, sigma, size, QPointF(fx, fy));
    // Where that layer's pixels would have gone, moved by whole pixels, so they are drawn onto the picture alike.
    const double half = size / 2.0;
    QRectF target(-margin + (x - half) / k, -margin + (y - half) / k, size / k, size / k);
    if (const QTransform dt = p.deviceTransform(); dt.type() <= QTransform::TxTranslate) {
        // Drawn at whole pixels: the layer would have started at its corner's nearest pixel.
        target.moveTo(std::round(-margin + dt.dx()) + (x - half) - dt.dx(), std::round(-margin + dt.dy()) + (y - half) - dt.dy());
    }
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawImage(target, picture);
    p.restore();
    return true;
}

// Four premultiplied pixels, and their channels two to each half of a pixel (blue and red, green and alpha).
using FourPixels = uint32_t __attribute__((vector_size(16)));
using PixelChannels = uint16_t __attribute__((vector_size(16)));

// Between pixels `a` and `b`, `b` weighing `wb` 256ths (and `a` `wa`, the rest), pixel by pixel: as the scalar
// `mixedPixel`, each pair of channels in a lane of its own.
FourPixels mixedPixels(FourPixels a, FourPixels b, PixelChannels wa, PixelChannels wb) {
    const FourPixels low = {0x00ff00ffu, 0x00ff00ffu, 0x00ff00ffu, 0x00ff00ffu};
    const PixelChannels high = {0xff00, 0xff00, 0xff00, 0xff00, 0xff00, 0xff00, 0xff00, 0xff00};
    const PixelChannels rb = (PixelChannels(a & low) * wa + PixelChannels(b & low) * wb) >> 8;
    const PixelChannels ag = (PixelChannels((a >> 8) & low) * wa + PixelChannels((b >> 8) & low) * wb) & high;
    return FourPixels(rb) | FourPixels(ag);
}
uint32_t mixedPixel(uint32_t a, uint32_t b, uint32_t wb) {
    const uint32_t wa = 256 - wb;
    const uint32_t rb = (((a & 0x00ff00ffu) * wa + (b & 0x00ff00ffu) * wb) >> 8) & 0x00ff00ffu;
    const uint32_t ag = (((a >> 8) & 0x00ff00ffu) * wa + ((b >> 8) & 0x00ff00ffu) * wb) & 0xff00ff00u;
    return rb | ag;
}
PixelChannels channelWeights(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) {
    return PixelChannels{uint16_t(w0), uint16_t(w0), uint16_t(w1), uint16_t(w1),
                         uint16_t(w2), uint16_t(w2), uint16_t(w3), uint16_t(w3)};
}

// A picture of premultiplied pixels drawn through a scale and a move that keep the axes (device = layer × k + t
// along each), smoothed as a bilinear filter samples it (each pixel's centre between the four nearest, to a 256th)
// into `out` from its top left corner, for the device's pixels `box`. Qt's own filter gathers each pixel's four
// from memory in a way that costs several times this on the processors here.
void scaleSmoothly(const QImage& layer, double kx, double tx, double ky, double ty, const QRect& box, QImage& out) {
    const int w = layer.width(), h = layer.height();
    struct Tap {
        int from, to;     // the two columns (or rows), within the picture
        uint32_t weight;  // of the second, 0 to 256
    };
    auto taps = [](int first, int count, double k, double t, int size) {
        std::vector<Tap> out(size_t(std::max(0, count)));
        for (int i = 0; i < count; ++i) {
            const double u = (first + i + 0.5 - t) / k - 0.5;
            int at = int(std::floor(u));
            int weight = int(std::lround((u - at) * 256));
            if (weight >= 256) ++at, weight = 0;
            out[size_t(i)] = {std::clamp(at, 0, size - 1), std::clamp(at + 1, 0, size - 1), uint32_t(weight)};
        }
        return out;
    };
    const std::vector<Tap> xs = taps(box.x(), box.width(), kx, tx, w), ys = taps(box.y(), box.height(), ky, ty, h);
    const size_t n = xs.size(), fours = n / 4 * 4;
    std::vector<PixelChannels> xWeights, xRest;
    // Four columns in a row of the picture, each read with the next: near a scale of 1, most fours are.
    std::vector<uint8_t> side;
    for (size_t i = 0; i < fours; i += 4) {
        bool together = true;
        for (size_t k = 0; k < 4; ++k)
            together = together && xs[i + k].from == xs[i].from + int(k) && xs[i + k].to == xs[i + k].from + 1;
        side.push_back(together);
        xWeights.push_back(channelWeights(xs[i].weight, xs[i + 1].weight, xs[i + 2].weight, xs[i + 3].weight));
        xRest.push_back(channelWeights(256 - xs[i].weight, 256 - xs[i + 1].weight, 256 - xs[i + 2].weight,
                                       256 - xs[i + 3].weight));
    }
    // Each row of the picture a row drawn reads, sampled along it once: consecutive rows read one or two alike.
    std::vector<uint32_t> rows[2];
    int rowOf[2] = {-1, -1};
    // (`keep`: a row whose samples are still read.)
    auto sampled = [&](int y, int keep) -> const uint32_t* {
        for (int i = 0; i < 2; ++i)
            if (rowOf[i] == y) return rows[i].data();
        const int slot = rowOf[0] == keep ? 1 : 0;
        std::vector<uint32_t>& row = rows[slot];
        row.resize(n);
        const auto* from = reinterpret_cast<const uint32_t*>(layer.constScanLine(y));
        for (size_t i = 0; i < fours; i += 4) {
            FourPixels a, b;
            if (side[i / 4]) {
                std::memcpy(&a, from + xs[i].from, sizeof a);
                std::memcpy(&b, from + xs[i].from + 1, sizeof b);
            } else {
                a = FourPixels{from[xs[i].from], from[xs[i + 1].from], from[xs[i + 2].from], from[xs[i + 3].from]};
                b = FourPixels{from[xs[i].to], from[xs[i + 1].to], from[xs[i + 2].to], from[xs[i + 3].to]};
            }
            const FourPixels m = mixedPixels(a, b, xRest[i / 4], xWeights[i / 4]);
            std::memcpy(row.data() + i, &m, sizeof m);
        }
        for (size_t i = fours; i < n; ++i) row[i] = mixedPixel(from[xs[i].from], from[xs[i].to], xs[i].weight);
        rowOf[slot] = y;
        return row.data();
    };
    for (size_t j = 0; j < ys.size(); ++j) {
        auto* to = reinterpret_cast<uint32_t*>(out.scanLine(int(j)));
        const Tap& y = ys[j];
        const uint32_t* first = sampled(y.from, -1);
        if (y.weight == 0) {
            std::copy(first, first + n, to);
            continue;
        }
        const uint32_t* second = sampled(y.to, y.from);
        const uint16_t wb = uint16_t(y.weight), wa = uint16_t(256 - y.weight);
        const PixelChannels weights = {wb, wb, wb, wb, wb, wb, wb, wb}, rest = {wa, wa, wa, wa, wa, wa, wa, wa};
        for (size_t i = 0; i < fours; i += 4) {
            FourPixels a, b;
            std::memcpy(&a, first + i, sizeof a);
            std::memcpy(&b, second + i, sizeof b);
            const FourPixels m = mixedPixels(a, b, rest, weights);
            std::memcpy(to + i, &m, sizeof m);
        }
        for (size_t i = fours; i < n; ++i) to[i] = mixedPixel(first[i], second[i], y.weight);
    }
}

// A scale on its way to 1 (a page that grows to its size as it fades in): the child is drawn at its own size into a
// layer on the device's pixels, where what it keeps (fill pieces, glyphs, clip layers) is what it draws at rest, and
// the layer is drawn back scaled and smoothed. Drawn at each scale it passes, every fill and glyph would be made anew
// at a size in device pixels no later frame asks for again. Its pixels differ from that drawing only in how the
// smoothing spreads the edges (by a few levels on the whole, more at single pixels of a glyph's edge); over what lies
// under it the layer adds up to what drawing the child there adds (source over is associative). False when it
// cannot be (a scale more than 5 % from 1 or aimed elsewhere, a transform that turns, another painter): it is drawn
// scaled.
bool EffectElement::paintScaledLayer(PaintCtx& c, Size s, double x, double y) {
    Graph& g = *c.graph;
    QPainter& p = *c.p;
    if (!g.scalesThroughLayers || a != 1 || b != 1 || (x == 1 && y == 1) || c.ghost || c.clipFill || c.partOf ||
        c.probe || c.surveying)
        return false;
    // Further from its size, the smoothing would show: an edge spread over more than a pixel, or pixels left out.
    if (std::abs(x - 1) > 0.05 || std::abs(y - 1) > 0.05) return false;
    auto* image = dynamic_cast<QImage*>(p.device());
    if (!image || image->format() != QImage::Format_ARGB32_Premultiplied ||
        p.compositionMode() != QPainter::CompositionMode_SourceOver)
        return false;
    const QTransform dt = p.deviceTransform();
    if (dt.type() > QTransform::TxScale || dt.m11() <= 0 || dt.m22() <= 0) return false;
    // A child at no opacity yet (a page waiting to fade in) draws nothing.
    if (const auto* fx = dynamic_cast<const EffectElement*>(child);
        fx && fx->kind == EffectKind::opacity && g.animatedNow(mix(fx->key, 1), fx->a) <= 0)
        return false;
    // Its frame and what its subtree drew past it at its last painting, with a clear pixel around for the smoothing.
    QRectF local(0, 0, s.width, s.height);
    if (child->drawn) local |= child->drawn->extent.translated(child->frame.x, child->frame.y);
    const QRectF dev = dt.mapRect(local);
    const QPoint origin(int(std::floor(dev.left())) - 1, int(std::floor(dev.top())) - 1);
    const int w = int(std::ceil(dev.right())) + 1 - origin.x(), h = int(std::ceil(dev.bottom())) + 1 - origin.y();
    if (w <= 0 || h <= 0 || w > 8192 || h > 8192) return false;
    const double ax = anchor.x * s.width, ay = anchor.y * s.height;
    p.save();
    p.translate(ax, ay);
    p.scale(x, y);
    p.translate(-ax, -ay);
    const QTransform scaled = p.worldTransform();
    QImage layer = acquireLayer(w, h, true);
    {
        QPainter lp(&layer);
        lp.setRenderHint(QPainter::Antialiasing, true);
        lp.setRenderHint(QPainter::TextAntialiasing, true);
        lp.setRenderHint(QPainter::SmoothPixmapTransform, true);
        lp.setOpacity(p.opacity());
        lp.setWorldTransform(dt * QTransform::fromTranslate(-origin.x(), -origin.y()));
        PaintCtx lc = c;
        lc.p = &lp;
        lc.asInOwnLayer = false;
        lc.scale = 1;  // lp's transform holds the device's scale
        lc.drawsAll = true;  // the smoothing reads the pixels around what is drawn
        // What it gathers and damages lies where the scaled child does.
        lc.base = lp.worldTransform().inverted() * scaled * c.base;
        paintChild(child, lc);
    }
    // Each pixel of the layer onto where the scaled child's would be: sampled into a picture of the device's pixels
    // the scaled layer reaches (within the painter's clip), copied onto them.
    const QTransform toDevice = QTransform::fromTranslate(origin.x(), origin.y()) * dt.inverted() * p.deviceTransform();
    const double dpr = image->devicePixelRatio();
    p.setWorldTransform(QTransform::fromScale(1 / dpr, 1 / dpr));
    p.setOpacity(1);
    QRect box = toDevice.mapRect(QRectF(0, 0, w, h)).toAlignedRect() & image->rect();
    if (p.hasClipping()) box &= p.clipBoundingRect().toAlignedRect().adjusted(-1, -1, 1, 1);
    if (!box.isEmpty()) {
        // (Of a size a few pixels more than this frame's asks for: the next one's box may be larger by one or two.)
        QImage out = acquireLayerWithin(box.width(), box.height(), box.size() + QSize(16, 8), box.size() * 2);
        scaleSmoothly(layer, toDevice.m11(), toDevice.dx(), toDevice.m22(), toDevice.dy(), box, out);
        p.drawImage(box.topLeft(), out, QRect(QPoint(0, 0), box.size()));
        releaseLayer(std::move(out));
    }
    p.restore();
    releaseLayer(std::move(layer));
    return true;
}

// Paints the child into an offscreen layer, processes it, and composites it back.
void EffectElement::paintLayered(PaintCtx& c, Size s, double margin) {
    QPainter& p = *c.p;
    // Wholly outside the part being drawn: no layer; the subtree still takes part (input, tags), clipped away.
    if (QRectF bounds(-margin, -margin, s.width + 2 * margin, s.height + 2 * margin); c.outside(bounds)) {
        p.save();
        p.setClipRect(bounds, Qt::IntersectClip);
        paintChild(child, c);
        p.restore();
        return;
    }
    QTransform wt = p.worldTransform();
    double k = c.scale * std::sqrt(std::max(std::abs(wt.determinant()), 1e-6));
    k = std::clamp(k, 0.05, 16.0);
    if (kind == EffectKind::blur && paintBlurredDisc(c, k, margin)) return;
    int w = int(std::ceil((s.width + 2 * margin) * k)), h = int(std::ceil((s.height + 2 * margin) * k));
    if (w <= 0 || h <= 0 || w > 16384 || h > 16384) return;
    // When only part of the picture is drawn, an effect that works pixel by pixel needs only the layer's pixels
    // under that part (and two more around it for the smoothing when it is drawn back), on the whole layer's grid.
    int ox = 0, oy = 0;
    if (c.visible && kind != EffectKind::blur && kind != EffectKind::shadow) {
        QRectF seen = c.visibleIn(QRectF(-margin, -margin, s.width + 2 * margin, s.height + 2 * margin));
        int x0 = std::max(0, int(std::floor((seen.left() + margin) * k)) - 2);
        int y0 = std::max(0, int(std::floor((seen.top() + margin) * k)) - 2);
        int x1 = std::min(w, int(std::ceil((seen.right() + margin) * k)) + 2);
        int y1 = std::min(h, int(std::ceil((seen.bottom() + margin) * k)) + 2);
        if (x1 > x0 && y1 > y0) {
            const QRect part = layerBoxOfKeptSize(QRect(x0, y0, x1 - x0, y1 - y0), QRect(0, 0, w, h));
            ox = part.x(), oy = part.y(), w = part.width(), h = part.height();
        }
    }
    // Drawn parts far apart (the two ends of a viewport): a clip works only on the layer's pixels under them.
    QRegion sparse;
    if (c.visibleParts && c.visibleParts->size() > 1 && kind == EffectKind::clip) {
        bool invertible = false;
        const QTransform back = (p.worldTransform() * c.base).inverted(&invertible);
        const QRectF local(-margin, -margin, s.width + 2 * margin, s.height + 2 * margin);
        double area = 0;
        for (const QRectF& part : *c.visibleParts) {
            const QRectF seen = invertible ? back.mapRect(part) & local : QRectF();
            if (seen.isEmpty()) continue;
            const QRect px = QRect(QPoint(int(std::floor((seen.left() + margin) * k)) - 2 - ox,
                                          int(std::floor((seen.top() + margin) * k)) - 2 - oy),
                                   QPoint(int(std::ceil((seen.right() + margin) * k)) + 1 - ox,
                                          int(std::ceil((seen.bottom() + margin) * k)) + 1 - oy)) &
                             QRect(0, 0, w, h);
            sparse += px;
            area += double(px.width()) * px.height();
        }
        if (!invertible || area > 0.6 * double(w) * double(h)) sparse = QRegion();
    }
    // A blur or shadow over a subtree that draws as before, in the same layout: its kept pictures are drawn back
    // without drawing the subtree again (the mascot's glow under each frame of its animation). A tree built anew
    // keeps them where this view and all under it lay out and draw as before (the glow after a pill's change).
    Graph& g = *c.graph;
    const uint64_t layout = g.layoutGeneration();
    const bool asBefore = g.subtreeAsBefore(*this) && g.matchedInThisLayout();
    if ((kind == EffectKind::blur || casts()) && !c.ghost && !g.hasGhosts() && !g.gatherTags &&
        drawsAsBefore(child)) {
        const double sigma = kind == EffectKind::blur ? sigmaForRadius(g.animate(mix(key, 1), a, anim)) * k
                                                      : sigmaForRadius(shadow.radius) * k;
        const std::optional<QRgb> tint =
            kind == EffectKind::shadow ? std::optional<QRgb>(toQColor(shadow.color).rgba()) : std::nullopt;
        if (auto kept = g.blurCache().unchanged(key, QSize(w, h), sigma, tint, layout, asBefore)) {
            QRectF target(-margin, -margin, w / k, h / k);
            p.save();
            p.setRenderHint(QPainter::SmoothPixmapTransform, true);
            if (kind == EffectKind::shadow) {
                p.drawImage(target.translated(shadow.x, shadow.y), *kept->result);
                p.drawImage(target, *kept->source);
            } else {
                p.drawImage(target, *kept->result);
            }
            p.restore();
            walkUndrawn(child, c);
            return;
        }
    }
    // A clip whose content draws as before, or a mask whose mask does, at the same box of its layer and scale: the
    // layer kept from the painting before holds what this one would make (the header's tab buttons beside a mascot,
    // the ticker's fade under its shimmering line). Kept only for the part of the picture that was painted then.
    const bool clips = kind == EffectKind::clip && clipShape, masks = kind == EffectKind::mask && maskElement;
    const bool keeps = g.keepLayers && (clips || masks) && !shapeMoving && sparse.isEmpty() && !c.ghost && !g.hasGhosts() &&
                       !g.gatherTags && drawsAsBefore(clips ? child : maskElement);
    const KeptLayers::Box box{ox, oy, w, h, k, margin};
    QRegion drawnPart;
    if (keeps) {
        if (c.visible && !c.drawsAll) {
            bool invertible = false;
            const QTransform back = (p.worldTransform() * c.base).inverted(&invertible);
            const QRectF local(-margin, -margin, s.width + 2 * margin, s.height + 2 * margin);
            auto add = [&](const QRectF& part) {
                const QRectF seen = back.mapRect(part) & local;
                if (seen.isEmpty()) return;
                drawnPart += QRect(QPoint(int(std::floor((seen.left() + margin) * k)) - 2 - ox,
                                          int(std::floor((seen.top() + margin) * k)) - 2 - oy),
                                   QPoint(int(std::ceil((seen.right() + margin) * k)) + 1 - ox,
                                          int(std::ceil((seen.bottom() + margin) * k)) + 1 - oy)) &
                             QRect(0, 0, w, h);
            };
            if (!invertible) {
                drawnPart = QRegion(0, 0, w, h);
            } else if (c.visibleParts) {
                for (const QRectF& part : *c.visibleParts) add(part);
            } else {
                add(*c.visible);
            }
        } else {
            drawnPart = QRegion(0, 0, w, h);
        }
    }
    const bool asKept = keeps && g.subtreeAsBefore(*(clips ? child : maskElement)) && g.matchedInThisLayout();
    if (clips && keeps) {
        if (const QImage* kept = g.keptLayers().find(key, box, drawnPart, layout, asKept)) {
            p.save();
            p.setRenderHint(QPainter::SmoothPixmapTransform, true);
            p.drawImage(QRectF(-margin + ox / k, -margin + oy / k, w / k, h / k), *kept);
            p.restore();
            walkUndrawn(child, c);
            return;
        }
    }
    if ((clips || masks) && !keeps) g.keptLayers().forget(key);
    // A mask filling the box with a top-to-bottom gradient: its rows that are opaque across keep the layer's
    // pixels as they are, so only the rows where it fades are masked (the middle of a ticker's fade).
    bool fadesDown = false;
    if (masks && g.fadeMasksInBands && margin == 0)
        if (const auto r = verticalGradientRectangleOf(maskElement, absOrigin))
            fadesDown = std::abs(r->x()) < 1e-6 && std::abs(r->y()) < 1e-6 && std::abs(r->width() - s.width) < 1e-6 &&
                        std::abs(r->height() - s.height) < 1e-6;
    // A clip or mask whose size moves (a view on its way to its layout's size: the island's outline and its mascot's
    // mask as a spring opens or closes it) takes a layer of one of a few sizes, rounded up from its own (for all of it,
    // from the larger of its size now and the one it goes to), or a larger one kept, and draws back only its top left
    // w x h: at each frame of a spring the size is a new one, and a layer of exactly that size would be made anew
    // every frame, none reused.
    std::optional<QSize> room;
    if (g.layersOfKeptSize && (clips || masks) && !keeps && sparse.isEmpty() && !fadesDown && margin == 0 &&
        (std::abs(s.width - frame.width) > 1e-6 || std::abs(s.height - frame.height) > 1e-6)) {
        int rw = w, rh = h;
        if (ox == 0 && oy == 0 && w == int(std::ceil(s.width * k)) && h == int(std::ceil(s.height * k))) {
            rw = std::clamp(int(std::ceil(frame.width * k)), w, 16384);
            rh = std::clamp(int(std::ceil(frame.height * k)), h, 16384);
        }
        room = layerBoxOfKeptSize(QRect(0, 0, rw, rh), QRect(0, 0, 16384, 16384)).size();
    }
    const QRect used(0, 0, w, h);
    // (What lies past the part used is neither cleared nor drawn back.)
    auto acquire = [&](bool clear) { return room ? acquireLayerWithin(w, h, *room, *room * 2) : acquireLayer(w, h, clear); };
    auto clearUsed = [&](QPainter& painter) {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(used, Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    };
    QImage layer = acquire(sparse.isEmpty());
    {
        QPainter lp(&layer);
        if (room) clearUsed(lp);
        if (!sparse.isEmpty()) {
            lp.setClipRegion(sparse);
            lp.setCompositionMode(QPainter::CompositionMode_Source);
            lp.fillRect(QRect(0, 0, w, h), Qt::transparent);
            lp.setCompositionMode(QPainter::CompositionMode_SourceOver);
        }
        lp.setRenderHint(QPainter::Antialiasing, true);
        lp.setRenderHint(QPainter::TextAntialiasing, true);
        lp.setRenderHint(QPainter::SmoothPixmapTransform, true);
        lp.translate(-ox, -oy);
        lp.scale(k, k);
        lp.translate(margin, margin);
        PaintCtx lc = c;
        lc.p = &lp;
        lc.asInOwnLayer = false;
        lc.scale = 1;  // lp's transform holds k: a layer or canvas inside is made at k, not k times the scale again
        lc.base = lp.worldTransform().inverted() * wt * c.base;
        if (margin > 0) lc.drawsAll = true;  // what lies outside the part drawn spreads into it
        paintChild(child, lc);
        if (clips) {
            maskWithPath(lp, layer, toQPath(clipShape->path({0, 0, s.width, s.height})),
                         clipShape->kind != Shape::Kind::custom, used);
        } else if (masks) {
            const QImage* kept = keeps ? g.keptLayers().find(key, box, drawnPart, layout, asKept) : nullptr;
            if (kept) {
                // The mask is walked for what it covers, as when it is drawn.
                walkUndrawn(maskElement, lc);
                lp.resetTransform();
                lp.setCompositionMode(QPainter::CompositionMode_DestinationIn);
                maskRows(lp, layer, *kept, fadesDown, g.fadeMasksByRowAlpha);
            } else {
                QImage m = acquire(true);
                QPainter mp(&m);
                if (room) clearUsed(mp);
                mp.setRenderHint(QPainter::Antialiasing, true);
                mp.translate(-ox, -oy);
                mp.scale(k, k);
                mp.translate(margin, margin);
                PaintCtx mc = lc;
                mc.p = &mp;
                mc.hitTestable = false;
                paintChild(maskElement, mc);
                mp.end();
                lp.resetTransform();
                lp.setCompositionMode(QPainter::CompositionMode_DestinationIn);
                if (room)
                    lp.drawImage(QPoint(0, 0), m, used);
                else
                    maskRows(lp, layer, m, fadesDown, g.fadeMasksByRowAlpha);
                if (keeps) g.keptLayers().keep(key, box, m, drawnPart, layout);
                releaseLayer(std::move(m));
            }
        }
        // A copy at whole pixels may take the row and column just past the part it copies, which a layer of the
        // exact size does not have: they are left clear.
        if (room) {
            lp.resetTransform();
            lp.setCompositionMode(QPainter::CompositionMode_Source);
            lp.fillRect(QRect(w, 0, 1, h + 1), Qt::transparent);
            lp.fillRect(QRect(0, h, w, 1), Qt::transparent);
        }
    }
    if (clips && keeps) g.keptLayers().keep(key, box, layer, drawnPart, layout);
    if (kind == EffectKind::brightness || kind == EffectKind::saturation) {
        double amount = c.graph->animate(mix(key, 1), a, anim);
        for (int y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<QRgb*>(layer.scanLine(y));
            for (int x = 0; x < w; ++x) {
                QRgb px = row[x];
                int al = qAlpha(px);
                if (!al) continue;
                double r = qRed(px), g = qGreen(px), bl = qBlue(px);
                if (kind == EffectKind::brightness) {
                    r += amount * al, g += amount * al, bl += amount * al;
                } else {
                    double lum = 0.2126 * r + 0.7152 * g + 0.0722 * bl;
                    r = lum + (r - lum) * amount, g = lum + (g - lum) * amount, bl = lum + (bl - lum) * amount;
                }
                auto cl = [al](double v) { return int(std::clamp(v, 0.0, double(al))); };
                row[x] = qRgba(cl(r), cl(g), cl(bl), al);
            }
        }
    }
    QRectF target(-margin + ox / k, -margin + oy / k, w / k, h / k);
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    if (kind == EffectKind::blur) {
        double sigma = sigmaForRadius(c.graph->animate(mix(key, 1), a, anim)) * k;
        p.drawImage(target, c.graph->blurCache().blurred(key, layer, sigma, std::nullopt, layout));
    } else {
        if (casts()) {
            const QImage& sh = c.graph->blurCache().blurred(key, layer, sigmaForRadius(shadow.radius) * k,
                                                            toQColor(shadow.color).rgba(), layout);
            p.drawImage(target.translated(shadow.x, shadow.y), sh);
        } else if (kind == EffectKind::blend) {
            p.setCompositionMode(toComposition(blend));
        }
        p.drawImage(target, layer, used);
    }
    p.restore();
    releaseLayer(std::move(layer));
}

// Whether a clipped child is a rectangle fill, or content over a rectangle fill, covering the clip's bounds: the
// common `.background(colour).clipShape(shape)`, which paints as a filled shape without a layer. `bare`: only a fill,
// with nothing over it (nothing then needs the shape as a clip of the painter's, so any clip it has may stay).
bool fillsUnderClip(Element* e, Size s, bool bare = false) {
    auto covers = [s](Element* x) {
        auto* sh = dynamic_cast<ShapeElement*>(x);
        return sh && sh->mode == ShapeMode::fill && sh->shape.kind == Shape::Kind::rectangle && !sh->transition &&
               std::abs(sh->frame.x) < 1e-6 && std::abs(sh->frame.y) < 1e-6 &&
               std::abs(sh->frame.width - s.width) < 1e-6 && std::abs(sh->frame.height - s.height) < 1e-6;
    };
    if (e->transition) return false;
    if (covers(e)) return true;
    if (bare) return false;
    auto* ov = dynamic_cast<OverlayElement*>(e);
    return ov && ov->background && std::abs(ov->frame.width - s.width) < 1e-6 &&
           std::abs(ov->frame.height - s.height) < 1e-6 && covers(ov->secondary);
}

void EffectElement::paintClip(PaintCtx& c, Size s) {
    QPainter& p = *c.p;
    // A rectangle under a move or a scale clips as a rectangle (QTransform::isScaling is false for a move
    // alone, which would send every plain clip through a layer in whole frames only).
    if (clipShape && clipShape->kind == Shape::Kind::rectangle && p.worldTransform().type() <= QTransform::TxScale) {
        p.save();
        narrowClip(p, QRectF(0, 0, s.width, s.height));
        paintChild(child, c);
        p.restore();
        return;
    }
    if (!c.draw) return paintChild(child, c);
    // Only part of the picture is drawn and all of it lies inside the shape: the shape cuts nothing there,
    // so no layer is needed (an animation inside a rounded card repaints without masking the card). Off
    // whole pixels a whole painting draws the layer back at the nearest pixel, and so must this one.
    if (clipShape && c.visible && !c.drawsAll && p.worldTransform().type() <= QTransform::TxScale &&
        onWholePixels(p.deviceTransform())) {
        const QRectF seen = c.visibleIn(QRectF(0, 0, s.width, s.height));
        const QRectF frame(0, 0, s.width, s.height);
        // The outline is asked only about what reaches into a corner.
        std::optional<QPainterPath> outline;
        auto contains = [&](const QRectF& r) {
            if (insideClearOfCorners(*clipShape, frame, r)) return true;
            if (!outline) outline = toQPath(clipShape->path({0, 0, s.width, s.height}));
            return outline->contains(r);
        };
        // Each part drawn on its own: parts far apart may each lie inside while their box reaches a corner.
        bool inside = !seen.isEmpty() && contains(seen);
        if (!inside && !seen.isEmpty() && c.visibleParts && c.visibleParts->size() > 1) {
            bool invertible = false;
            const QTransform back = (p.worldTransform() * c.base).inverted(&invertible);
            inside = invertible && std::all_of(c.visibleParts->begin(), c.visibleParts->end(), [&](const QRectF& r) {
                         const QRectF part = back.mapRect(r) & frame;
                         return part.isEmpty() || contains(part);
                     });
        }
        if (inside) {
            p.save();
            narrowClip(p, seen);
            paintChild(child, c);
            p.restore();
            return;
        }
    }
    // A bare fill (a card's clipped glow) is its shape filled, within whatever else clips the painter. (Content over
    // a fill is clipped so only without one, and for a custom shape as it is in frames that repaint part of it.)
    const bool bare = (p.hasClipping() && !c.asInOwnLayer) || (clipShape && clipShape->kind == Shape::Kind::custom);
    if (clipShape && fillsUnderClip(child, s, bare)) {
        QPainterPath path = toRoot(c).map(toQPath(clipShape->path({0, 0, s.width, s.height})));
        PaintCtx cc = c;
        cc.clipFill = &path;
        paintChild(child, cc);
        return;
    }
    if (paintCuttingCorners(c, s)) return;
    // A colour behind the content of a custom shape (the island's black), off whole pixels or while the shape moves
    // (the views' frames are then where they go): the colour is the shape filled, its edge smoothed once as a filled
    // shape's, and only the content takes the layer; the fill's own smoothed edge cut again by the layer's would thin
    // the outline.
    if (auto* ov = dynamic_cast<OverlayElement*>(child);
        clipShape && clipShape->kind == Shape::Kind::custom && ov && ov->background && !c.ghost && !c.partOf &&
        fillsUnderClip(child, shapeMoving ? Size{frame.width, frame.height} : s, false)) {
        QPainterPath path = toRoot(c).map(toQPath(clipShape->path({0, 0, s.width, s.height})));
        PaintCtx bc = c;
        bc.clipFill = &path;
        bc.partOf = ov;
        bc.backgroundPart = true;
        paintChild(child, bc);
        PaintCtx lc = c;
        lc.partOf = ov;
        lc.backgroundPart = false;
        return paintLayered(lc, s, 0);
    }
    return paintLayered(c, s, 0);
}

void EffectElement::paint(PaintCtx& c, Size s) {
    QPainter& p = *c.p;
    switch (kind) {
        case EffectKind::hidden: {
            PaintCtx hc = c;
            hc.draw = false;
            hc.shown = false;
            hc.hitTestable = false;
            paintChild(child, hc);
            return;
        }
        case EffectKind::opacity: {
            double o = std::clamp(c.graph->animate(mix(key, 1), a, anim, records[0]), 0.0, 1.0);
            double saved = p.opacity();
            p.setOpacity(saved * o);
            if (o <= 0) {
                PaintCtx oc = c;
                oc.draw = false, oc.shown = false, oc.hitTestable = false;
                c.graph->paintHidden(child, oc, hiddenWalk);
            } else {
                if (hiddenWalk.frame) hiddenWalk = {};  // (only a walk of it hidden sets it)
                paintChild(child, c);
            }
            p.setOpacity(saved);
            return;
        }
        case EffectKind::scale:
        case EffectKind::rotation: {
            double x = c.graph->animate(mix(key, 1), a, anim, records[0]);
            double y = kind == EffectKind::scale ? c.graph->animate(mix(key, 2), b, anim, records[1]) : 0;
            if (step > 0) {
                x = a + std::round((x - a) / step) * step;
                y = b + std::round((y - b) / step) * step;
            }
            if (kind == EffectKind::scale && c.draw && paintScaledLayer(c, s, x, y)) return;
            double ax = anchor.x * s.width, ay = anchor.y * s.height;
            p.save();
            p.translate(ax, ay);
            if (kind == EffectKind::scale)
                p.scale(x, y);
            else
                p.rotate(x * 180.0 / M_PI);
            p.translate(-ax, -ay);
            // (A rectangle clipped to under a turn is a path.)
            const int turned = p.worldTransform().type() > QTransform::TxScale;
            c.graph->clipsOffAxis(turned);
            paintChild(child, c);
            c.graph->clipsOffAxis(-turned);
            p.restore();
            return;
        }
        case EffectKind::clip: {
            // A shape of its own that lies inside its frame: nothing under it shows outside that frame.
            if (clipShape && clipShape->kind != Shape::Kind::custom) {
                const QRectF box = toRoot(c).mapRect(QRectF(0, 0, s.width, s.height));
                PaintCtx cc = c;
                cc.clipBox = c.clipBox ? (*c.clipBox & box) : box;
                return paintClip(cc, s);
            }
            // A shape whose parameters animate (the island's outline as it opens and closes) clips where it is now,
            // as a fill of it draws, not where it goes.
            if (clipShape && !clipShape->animatableData.empty()) {
                Shape now = *clipShape;
                for (size_t i = 0; i < now.animatableData.size(); ++i)
                    now.animatableData[i] = c.graph->animate(mix(key, kSaltShape + i), now.animatableData[i], anim);
                if (now.animatableData != clipShape->animatableData) {
                    std::swap(*clipShape, now);
                    shapeMoving = true;
                    paintClip(c, s);
                    shapeMoving = false;
                    std::swap(*clipShape, now);
                    return;
                }
            }
            return paintClip(c, s);
        }
        case EffectKind::blur: {
            double m = 3 * a + 1;
            c.graph->spreadsTo(toRoot(c).mapRect(QRectF(-m, -m, s.width + 2 * m, s.height + 2 * m)));
            return c.draw ? paintLayered(c, s, m) : paintChild(child, c);
        }
        case EffectKind::shadow: {
            // No colour, no shadow: the child as it is, through a layer only under an opacity, which the layer
            // applies to the child as a whole.
            if (!casts() && (!c.draw || p.opacity() >= 1)) return paintChild(child, c);
            double m = 3 * shadow.radius + std::max(std::abs(shadow.x), std::abs(shadow.y)) + 1;
            c.graph->spreadsTo(toRoot(c).mapRect(QRectF(-m, -m, s.width + 2 * m, s.height + 2 * m)));
            return c.draw ? paintLayered(c, s, m) : paintChild(child, c);
        }
        case EffectKind::mask:
            if (c.draw && paintMaskAsClip(c, s)) return;
            return c.draw ? paintLayered(c, s, 0) : paintChild(child, c);
        case EffectKind::brightness:
        case EffectKind::saturation: {
            if (!c.draw) return paintChild(child, c);
            // No change of colour (a pill's brightening while it is not hovered): the child as it is, through a layer
            // only under an opacity, which the layer applies to the child as a whole.
            const double amount = c.graph->animate(mix(key, 1), a, anim, records[0]);
            if (amount == (kind == EffectKind::brightness ? 0.0 : 1.0) && p.opacity() >= 1) return paintChild(child, c);
            // The layer reaches as far as what spreads inside it (a shadow's glow is not cut at the child's frame).
            return paintLayered(c, s, spreadInside(child));
        }
        default:
            return c.draw ? paintLayered(c, s, 0) : paintChild(child, c);
    }
}

template <class Setup>
View effect(const View& v, EffectKind kind, Setup setup) {
    return wrap<EffectElement>(v, uint64_t(kSaltEffect) + uint64_t(kind),
                               [kind, setup](EffectElement& e, BuildCtx& ctx) {
                                   e.kind = kind;
                                   setup(e, ctx);
                               });
}

}  // namespace

}  // namespace lf::ui::detail

namespace lf::ui {

using namespace detail;

View View::opacity(double value) const {
    return effect(*this, EffectKind::opacity, [value](EffectElement& e, BuildCtx&) { e.a = value; });
}
View View::scaleEffect(double s, UnitPoint anchor) const {
    return scaleEffect(s, s, anchor);
}
View View::scaleEffect(double x, double y, UnitPoint anchor) const {
    return effect(*this, EffectKind::scale, [=](EffectElement& e, BuildCtx&) {
        e.a = x;
        e.b = y;
        e.anchor = anchor;
    });
}
View View::scaleEffect(double s, UnitPoint anchor, double step) const {
    return effect(*this, EffectKind::scale, [=](EffectElement& e, BuildCtx&) {
        e.a = e.b = s;
        e.anchor = anchor;
        e.step = step;
    });
}
View View::rotationEffect(Angle angle, UnitPoint anchor) const {
    return effect(*this, EffectKind::rotation, [=](EffectElement& e, BuildCtx&) {
        e.a = angle.radians;
        e.anchor = anchor;
    });
}
View View::brightness(double amount) const {
    return effect(*this, EffectKind::brightness, [amount](EffectElement& e, BuildCtx&) { e.a = amount; });
}
View View::saturation(double amount) const {
    return effect(*this, EffectKind::saturation, [amount](EffectElement& e, BuildCtx&) { e.a = amount; });
}
View View::blur(double radius) const {
    return effect(*this, EffectKind::blur, [radius](EffectElement& e, BuildCtx&) { e.a = radius; });
}
View View::shadow(Color color, double radius, double x, double y) const {
    return effect(*this, EffectKind::shadow, [=](EffectElement& e, BuildCtx&) {
        e.shadow = ShadowStyle{color, radius, x, y};
    });
}
View View::clipShape(Shape shape) const {
    return effect(*this, EffectKind::clip, [shape](EffectElement& e, BuildCtx&) { e.clipShape = shape; });
}
View View::clipped() const {
    return clipShape(Rectangle());
}
View View::mask(View m) const {
    return effect(*this, EffectKind::mask, [m](EffectElement& e, BuildCtx& ctx) {
        BuildCtx c = ctx.child(0x3A5);
        c.stackAxis.reset();
        e.maskElement = buildSingle(m, c);
    });
}
View View::blendMode(BlendMode mode) const {
    return effect(*this, EffectKind::blend, [mode](EffectElement& e, BuildCtx&) { e.blend = mode; });
}
View View::compositingGroup() const {
    return effect(*this, EffectKind::compositing, [](EffectElement&, BuildCtx&) {});
}
View View::hidden() const {
    return effect(*this, EffectKind::hidden, [](EffectElement&, BuildCtx&) {});
}

}  // namespace lf::ui
