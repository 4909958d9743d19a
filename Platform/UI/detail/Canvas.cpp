#include <QImage>
#include <QPaintEngine>
#include <QTextLayout>
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include "Platform/UI/detail/LruCache.h"

#include "Platform/UI/detail/Nodes.h"
#include "Platform/UI/detail/SharedCache.h"

namespace lf::ui {

struct GraphicsContext::Impl {
    QPainter* p = nullptr;  // none while summing
    // Summing a drawing up instead of painting it (CanvasRepaint::whenDrawingChanges): the sum, the device's pixels
    // per unit of `base` then, and whether the drawing is inside a layer of its own (drawLayer), whose pixel grid is
    // not the device's.
    DrawKey* sum = nullptr;
    double sumDeviceScale = 1;
    bool sumInLayer = false;
    double deviceScale() const {
        if (!p) return sumDeviceScale;
        return p->device() ? p->device()->devicePixelRatio() : 1;
    }
    QTransform base;  // the canvas origin in the painter's world coordinates
    double baseOpacity = 1;
    double scale = 1;
    Size size;
    // Painting only parts of the picture (root coordinates, on whole pixels): a drawing that lies outside all of
    // them shows nothing and is left out. `toRoot` takes the painter's world coordinates there.
    const std::vector<QRectF>* visibleParts = nullptr;
    const detail::PartsIndex* partsIndex = nullptr;  // the painting's, which may index them
    QTransform toRoot;
    bool misses(const QTransform& local, const QRectF& r) const {
        if (!visibleParts) return false;
        const QRectF inRoot = (local * base * toRoot).mapRect(r).adjusted(-0.5, -0.5, 0.5, 0.5);
        return !detail::anyPartOverlaps(*visibleParts, partsIndex, inRoot);
    }
    // The painter is clipped to the parts and otherwise by rectangles on the device's axes only
    // (Graph::clippedByRectanglesOnly); root coordinates are `rootScale` device pixels each, from the same origin.
    bool clippedByRectangles = false;
    double rootScale = 1;
    const QRegion* partsRegion = nullptr;  // the parts' clip region then (Graph::partsRegion)
    mutable std::optional<QRectF> clipBounds;  // the clip's bounding box in device pixels, once asked
    // Whether device pixels `at` lie inside the painter's clip: inside one part and inside the rectangles clipping
    // besides. A copy onto them then draws the same pixels without the clip, which Qt otherwise holds each row of
    // against each piece of a clip of many.
    bool insideClip(const QRect& at) const {
        if (!clippedByRectangles || !visibleParts || !p->hasClipping()) return false;
        if (!clipBounds) clipBounds = p->deviceTransform().mapRect(p->clipBoundingRect());
        // (A rectangle clip's edge off whole pixels clips at the nearest one: inside the unrounded box is inside.)
        constexpr double e = 1e-6;
        auto within = [&](const QRectF& r) {
            return at.left() >= r.left() - e && at.top() >= r.top() - e && at.left() + at.width() <= r.right() + e &&
                   at.top() + at.height() <= r.bottom() + e;
        };
        if (!within(*clipBounds)) return false;
        return detail::withinAnyPartScaled(*visibleParts, partsIndex, rootScale, e, at);
    }
};

namespace {
// The clip masks kept on this thread, the one asked for last at the back (see clipMask).
struct MadeMask {
    std::vector<uint64_t> from;
    QImage mask;
};
thread_local std::vector<MadeMask> t_masks;

// A clip's antialiased coverage on a layer's grid. A mascot's eyes drawn anew near its outline (in a blink, or cut by
// it) make one at every frame, of an outline that comes back at each level of its breath: the last few made on this
// thread are kept, by all that makes them (the outline's points, the transform and the size, bit for bit), within a
// small budget.
QImage clipMask(const QPainterPath& path, const QTransform& t, int w, int h) {
    constexpr size_t kBudget = 256 * 1024;
    thread_local std::vector<uint64_t> from;
    from.clear();
    auto add = [](double v) { from.push_back(std::bit_cast<uint64_t>(v)); };
    from.push_back(uint64_t(path.fillRule()));
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        from.push_back(uint64_t(e.type));
        add(e.x);
        add(e.y);
    }
    for (double v : {t.m11(), t.m12(), t.m13(), t.m21(), t.m22(), t.m23(), t.m31(), t.m32(), t.m33()}) add(v);
    from.push_back(uint64_t(w));
    from.push_back(uint64_t(h));
    for (size_t i = t_masks.size(); i-- > 0;)
        if (t_masks[i].from == from) {
            std::rotate(t_masks.begin() + long(i), t_masks.begin() + long(i) + 1, t_masks.end());
            return t_masks.back().mask;
        }
    QImage mask(w, h, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
        QPainter mp(&mask);
        mp.setRenderHint(QPainter::Antialiasing, true);
        mp.setWorldTransform(t);
        mp.fillPath(path, QColor(0, 0, 0));
    }
    const size_t bytes = size_t(mask.sizeInBytes());
    if (bytes > kBudget / 4) return mask;
    size_t held = bytes;
    for (const MadeMask& m : t_masks) held += size_t(m.mask.sizeInBytes());
    while (!t_masks.empty() && held > kBudget) {
        held -= size_t(t_masks.front().mask.sizeInBytes());
        t_masks.erase(t_masks.begin());
    }
    t_masks.push_back({from, mask});
    return mask;
}
}  // namespace

void detail::forgetClipMasks() {
    t_masks.clear();
}

struct GraphicsContext::ClipState {
    std::shared_ptr<const ClipState> parent;
    QPainterPath path;  // in canvas coordinates
    // Worked out at the first drawing under this clip and reused by the next ones (a pattern of dots under one
    // clip): the clip with its parents', and its antialiased coverage on the grid of the layer drawn under it.
    mutable std::optional<QPainterPath> combined;
    mutable QImage mask;
    mutable QTransform maskTransform;
    mutable std::optional<uint64_t> pathSum;  // its path summed up, once asked

    const QPainterPath& whole() const {
        if (!combined) combined = parent ? parent->whole().intersected(path) : path;
        return *combined;
    }
    const QImage& maskFor(const QTransform& canvasToLayer, int w, int h) const {
        if (mask.isNull() || mask.width() != w || mask.height() != h || maskTransform != canvasToLayer) {
            mask = clipMask(whole(), canvasToLayer, w, h);
            maskTransform = canvasToLayer;
        }
        return mask;
    }
};

struct GraphicsContext::FilterState {
    std::shared_ptr<const FilterState> parent;
    enum Kind { blur, shadow, brightness } kind;
    double radius = 0, x = 0, y = 0, amount = 0;
    Color color;
};

namespace {
QTransform toQ(const AffineTransform& t) {
    return QTransform(t.a, t.b, t.c, t.d, t.tx, t.ty);
}

// A context's coordinates on the device's pixels: its transform, then the canvas's base, then the device's scale.
// The values QTransform's products give (each sum in the same order; theirs leave out terms that are zero), without
// their dispatch on the transforms' kinds: asked for at each kept drawing's copy.
QTransform onDevice(const AffineTransform& t, const QTransform& base, double dpr) {
    if (base.type() == QTransform::TxProject) return toQ(t) * base * QTransform::fromScale(dpr, dpr);
    const double b11 = base.m11(), b12 = base.m12(), b21 = base.m21(), b22 = base.m22();
    return QTransform((t.a * b11 + t.b * b21) * dpr, (t.a * b12 + t.b * b22) * dpr, (t.c * b11 + t.d * b21) * dpr,
                      (t.c * b12 + t.d * b22) * dpr, (t.tx * b11 + t.ty * b21 + base.dx()) * dpr,
                      (t.tx * b12 + t.ty * b22 + base.dy()) * dpr);
}

// Folding what a call draws into a drawing's sum.
void fold(DrawKey& k, Point p) {
    k.add(p.x).add(p.y);
}
void fold(DrawKey& k, const Rect& r) {
    k.add(r.x).add(r.y).add(r.width).add(r.height);
}
void fold(DrawKey& k, const QTransform& t) {
    k.add(t.m11()).add(t.m12()).add(t.m21()).add(t.m22()).add(t.dx()).add(t.dy());
}
void fold(DrawKey& k, const Path& path) {
    k.add(uint64_t(path.elements().size()));
    for (const Path::Element& e : path.elements()) {
        k.add(int(e.op));
        const int points = e.op == Path::Op::cubic ? 3 : e.op == Path::Op::quad ? 2 : e.op == Path::Op::close ? 0 : 1;
        for (int i = 0; i < points; ++i) fold(k, e.p[i]);
    }
}
void fold(DrawKey& k, const Gradient& g) {
    k.add(uint64_t(g.stops.size()));
    for (const GradientStop& s : g.stops) k.add(s.color).add(s.location);
}
void fold(DrawKey& k, const ShapeStyle& style) {
    k.add(uint64_t(style.index()));
    std::visit(
        [&k](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Color>) {
                k.add(v);
            } else if constexpr (std::is_same_v<T, LinearGradient>) {
                fold(k, v.gradient);
                k.add(v.startPoint.x).add(v.startPoint.y).add(v.endPoint.x).add(v.endPoint.y);
            } else if constexpr (std::is_same_v<T, RadialGradient>) {
                fold(k, v.gradient);
                k.add(v.center.x).add(v.center.y).add(v.startRadius).add(v.endRadius);
            } else {
                fold(k, v.gradient);
                k.add(v.center.x).add(v.center.y).add(v.startAngle.radians).add(v.endAngle.radians);
            }
        },
        style);
}
void fold(DrawKey& k, const StrokeStyle& s) {
    k.add(s.lineWidth).add(int(s.lineCap)).add(int(s.lineJoin)).add(s.miterLimit).add(s.dashPhase);
    k.add(uint64_t(s.dash.size()));
    for (double d : s.dash) k.add(d);
}

// What cannot be summed up (text, bitmaps, pictures): a value no other sum takes, so the drawing is painted again.
std::atomic<uint64_t> g_unsummed{0};
void foldUnsummable(DrawKey& k) {
    k.add(uint64_t(0x75c0ffee) ^ (g_unsummed.fetch_add(1, std::memory_order_relaxed) << 20));
}
}  // namespace

bool GraphicsContext::summed(uint64_t call) const {
    DrawKey* k = impl_->sum;
    if (!k) return false;
    k->add(call).add(transform.a).add(transform.b).add(transform.c).add(transform.d).add(transform.tx).add(transform.ty);
    k->add(opacity).add(int(blendMode));
    int clips = 0;
    for (const ClipState* c = clip_.get(); c; c = c->parent.get(), ++clips) {
        if (!c->pathSum) {
            DrawKey p;
            p.add(uint64_t(c->path.elementCount())).add(int(c->path.fillRule()));
            for (int i = 0; i < c->path.elementCount(); ++i) {
                const QPainterPath::Element e = c->path.elementAt(i);
                p.add(int(e.type)).add(e.x).add(e.y);
            }
            c->pathSum = p.value;
        }
        k->add(*c->pathSum);
    }
    k->add(clips);
    int filters = 0;
    for (const FilterState* f = filters_.get(); f; f = f->parent.get(), ++filters)
        k->add(int(f->kind)).add(f->radius).add(f->x).add(f->y).add(f->amount).add(f->color);
    k->add(filters);
    return true;
}

AffineTransform AffineTransform::rotation(Angle angle) {
    double c = std::cos(angle.radians), s = std::sin(angle.radians);
    return {c, s, -s, c, 0, 0};
}
AffineTransform AffineTransform::concat(const AffineTransform& f) const {
    // (this ∘ f)(p) = this(f(p))
    return {a * f.a + c * f.b, b * f.a + d * f.b,        a * f.c + c * f.d,
            b * f.c + d * f.d, a * f.tx + c * f.ty + tx, b * f.tx + d * f.ty + ty};
}

GraphicsContext::GraphicsContext(std::shared_ptr<Impl> impl) : blendMode(BlendMode::normal), impl_(std::move(impl)) {}
GraphicsContext::~GraphicsContext() = default;
GraphicsContext::GraphicsContext(const GraphicsContext&) = default;
GraphicsContext& GraphicsContext::operator=(const GraphicsContext&) = default;

void GraphicsContext::translateBy(double x, double y) {
    transform = transform.concat(AffineTransform::translation(x, y));
}
void GraphicsContext::scaleBy(double x, double y) {
    transform = transform.concat(AffineTransform::scale(x, y));
}
void GraphicsContext::rotate(Angle angle) {
    transform = transform.concat(AffineTransform::rotation(angle));
}
void GraphicsContext::concatenate(const AffineTransform& t) {
    transform = transform.concat(t);
}

void GraphicsContext::clip(const Path& path) {
    auto s = std::make_shared<ClipState>();
    s->parent = clip_;
    s->path = toQ(transform).map(detail::toQPath(path));
    clip_ = s;
}

void GraphicsContext::addBlur(double radius) {
    auto f = std::make_shared<FilterState>();
    f->parent = filters_;
    f->kind = FilterState::blur;
    f->radius = radius;
    filters_ = f;
}
void GraphicsContext::addShadow(Color color, double radius, double x, double y) {
    auto f = std::make_shared<FilterState>();
    f->parent = filters_;
    f->kind = FilterState::shadow;
    f->color = color, f->radius = radius, f->x = x, f->y = y;
    filters_ = f;
}
void GraphicsContext::addBrightness(double amount) {
    auto f = std::make_shared<FilterState>();
    f->parent = filters_;
    f->kind = FilterState::brightness;
    f->amount = amount;
    filters_ = f;
}

namespace {
void brighten(QImage& img, double amount) {
    for (int y = 0; y < img.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            int a = qAlpha(row[x]);
            if (!a) continue;
            auto cl = [a](double v) { return int(std::clamp(v, 0.0, double(a))); };
            row[x] = qRgba(cl(qRed(row[x]) + amount * a), cl(qGreen(row[x]) + amount * a),
                           cl(qBlue(row[x]) + amount * a), a);
        }
    }
}

// Draws with a context's transform, opacity and blend mode, smoothed, and puts back only what it set, for a drawing
// that changes no state of the painter but its pen and brush: saving the painter's whole state allocates a kilobyte
// (past the allocator's per-thread cache) for each of a mascot's fills.
template <class Draw>
void drawPlain(QPainter& p, const QTransform& world, double alpha, BlendMode blend, const Draw& draw) {
    const QTransform world0 = p.worldTransform();
    const double alpha0 = p.opacity();
    const QPainter::CompositionMode mode0 = p.compositionMode();
    const bool smooth0 = p.testRenderHint(QPainter::Antialiasing);
    const QPen pen0 = p.pen();
    const QBrush brush0 = p.brush();
    p.setWorldTransform(world);
    p.setOpacity(alpha);
    p.setCompositionMode(detail::toComposition(blend));
    p.setRenderHint(QPainter::Antialiasing, true);
    draw(p);
    p.setBrush(brush0);
    p.setPen(pen0);
    p.setRenderHint(QPainter::Antialiasing, smooth0);
    p.setCompositionMode(mode0);
    p.setOpacity(alpha0);
    p.setWorldTransform(world0);
}
}  // namespace

// Runs one drawing operation with this context's state. With a clip, filters or as a layer it draws through a
// transparency buffer covering the canvas (plus what the filters can spread) in canvas coordinates, so the current
// transform never decides what the buffer can hold; the clip is applied there with an antialiased edge (QPainter's
// clip paths are not antialiased on raster), and the buffer is composited with the opacity and blend mode.
void GraphicsContext::perform(const std::function<void(void*)>& draw, bool asLayer, const Rect* drawn) const {
    Impl& im = *impl_;
    // A summing pass has no painter: a call that does not fold itself into the sum makes the drawing paint anew at
    // every frame rather than read a null painter.
    if (im.sum) return foldUnsummable(*im.sum);
    QPainter& p = *im.p;
    if (drawn && !asLayer && !filters_ && im.misses(toQ(transform), QRectF(drawn->x, drawn->y, drawn->width, drawn->height)))
        return;
    p.save();
    std::vector<const FilterState*> filters;
    for (auto f = filters_.get(); f; f = f->parent.get()) filters.insert(filters.begin(), f);
    if (!asLayer && !clip_ && filters.empty()) {
        p.setWorldTransform(toQ(transform) * im.base);
        p.setOpacity(im.baseOpacity * opacity);
        p.setCompositionMode(detail::toComposition(blendMode));
        p.setRenderHint(QPainter::Antialiasing, true);
        draw(&p);
        p.restore();
        return;
    }
    double k = im.scale * std::sqrt(std::max(std::abs(im.base.determinant()), 1e-6));
    // Room for what the filters spread beyond the drawing; a Gaussian fades out by three sigmas, about 1.5 radii.
    double m = 0;
    for (const FilterState* f : filters) {
        if (f->kind == FilterState::blur) m += 1.5 * std::abs(f->radius);
        if (f->kind == FilterState::shadow) m += 1.5 * std::abs(f->radius) + std::max(std::abs(f->x), std::abs(f->y));
    }
    m = std::ceil(m);
    int w = int(std::ceil((im.size.width + 2 * m) * k)), h = int(std::ceil((im.size.height + 2 * m) * k));
    if (w <= 0 || h <= 0 || w > 16384 || h > 16384) {
        p.restore();
        return;
    }
    const QPainterPath clip = clip_ ? clip_->whole() : QPainterPath();
    // Without filters nothing shows outside the clip: the buffer covers only the clip's bounds, on the same grid.
    QTransform canvasToLayer(k, 0, 0, k, k * m, k * m);
    int ox = 0, oy = 0;
    // The clip's mask covers the clip's bounds (kept with the clip for the draws under it); the layer may be a part.
    QTransform canvasToMask;
    QRect maskBox;
    if (clip_ && filters.empty()) {
        maskBox = detail::layerBoxOfKeptSize(
            canvasToLayer.map(clip).boundingRect().toAlignedRect().adjusted(-2, -2, 2, 2), QRect(0, 0, w, h));
        QRect box = maskBox;
        // A small drawing under a large clip (dots on a hat) needs a layer of its own size only.
        if (drawn)
            box = detail::layerBoxOfKeptSize(box & (toQ(transform) * canvasToLayer)
                                                       .mapRect(QRectF(drawn->x, drawn->y, drawn->width, drawn->height))
                                                       .toAlignedRect()
                                                       .adjusted(-2, -2, 2, 2),
                                             maskBox);
        if (box.isEmpty()) {
            p.restore();
            return;
        }
        canvasToMask = canvasToLayer * QTransform::fromTranslate(-maskBox.x(), -maskBox.y());
        ox = box.x(), oy = box.y(), w = box.width(), h = box.height();
        canvasToLayer *= QTransform::fromTranslate(-ox, -oy);
    }
    QImage layer = detail::acquireLayer(w, h);
    {
        QPainter lp(&layer);
        lp.setRenderHint(QPainter::Antialiasing, true);
        lp.setRenderHint(QPainter::TextAntialiasing, true);
        lp.setWorldTransform(toQ(transform) * canvasToLayer);
        draw(&lp);
        if (clip_) {
            lp.resetTransform();
            lp.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            if (filters.empty())
                lp.drawImage(QPoint(0, 0), clip_->maskFor(canvasToMask, maskBox.width(), maskBox.height()),
                             QRect(ox - maskBox.x(), oy - maskBox.y(), w, h));
            else
                lp.drawImage(0, 0, clip_->maskFor(canvasToLayer, w, h));
        }
    }
    for (const FilterState* f : filters) {
        if (f->kind == FilterState::blur) {
            detail::blurImage(layer, detail::sigmaForRadius(f->radius) * k);
        } else if (f->kind == FilterState::brightness) {
            brighten(layer, f->amount);
        } else {
            QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
            out.fill(Qt::transparent);
            const QImage shadow =
                detail::shadowOf(layer, detail::sigmaForRadius(f->radius) * k, detail::toQColor(f->color));
            QPainter op(&out);
            op.drawImage(QPointF(f->x * k, f->y * k), shadow);
            op.drawImage(0, 0, layer);
            op.end();
            layer = out;
        }
    }
    p.setWorldTransform(im.base);
    p.setOpacity(im.baseOpacity * opacity);
    p.setCompositionMode(detail::toComposition(blendMode));
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawImage(QRectF(-m + ox / k, -m + oy / k, w / k, h / k), layer);
    p.restore();
    detail::releaseLayer(std::move(layer));
}

void GraphicsContext::fill(const Path& path, const ShapeStyle& style, bool evenOdd) {
    fill(path, style, GradientSpace::pathBounds, evenOdd);
}
void GraphicsContext::fill(const Path& path, const ShapeStyle& style, GradientSpace space, bool evenOdd) {
    if (summed(0xf111)) {
        fold(*impl_->sum, path);
        fold(*impl_->sum, style);
        impl_->sum->add(int(space)).add(evenOdd);
        return;
    }
    if (!clip_ && !filters_) {
        // A run of lines (a mascot's body, drawn at every frame it walks) goes to Qt as a polygon: the outline its
        // rasterizer gets from the path, without building the path.
        thread_local std::vector<QPointF> polygon;
        if (detail::polygonOf(path, polygon)) {
            Impl& im = *impl_;
            double x0 = polygon[0].x(), x1 = x0, y0 = polygon[0].y(), y1 = y0;
            for (const QPointF& p : polygon) {
                x0 = std::min(x0, p.x()), x1 = std::max(x1, p.x());
                y0 = std::min(y0, p.y()), y1 = std::max(y1, p.y());
            }
            // (QPainterPath::boundingRect's arithmetic.)
            const QRectF bounds(x0, y0, x1 - x0, y1 - y0);
            if (im.misses(toQ(transform), bounds)) return;
            const QBrush brush = detail::toBrush(style, space == GradientSpace::context ? QRectF(0, 0, 1, 1) : bounds);
            return drawPlain(*im.p, toQ(transform) * im.base, im.baseOpacity * opacity, blendMode, [&](QPainter& p) {
                p.setPen(Qt::NoPen);
                p.setBrush(brush);
                p.drawPolygon(polygon.data(), int(polygon.size()), evenOdd ? Qt::OddEvenFill : Qt::WindingFill);
            });
        }
    }
    QPainterPath q = detail::toQPath(path);
    q.setFillRule(evenOdd ? Qt::OddEvenFill : Qt::WindingFill);
    // In context space the gradient's unit points are read as points: a unit square at the origin.
    const QRectF bounds = q.boundingRect();
    QRectF b = space == GradientSpace::context ? QRectF(0, 0, 1, 1) : bounds;
    const Rect drawn{bounds.x(), bounds.y(), bounds.width(), bounds.height()};
    if (!clip_ && !filters_) {
        Impl& im = *impl_;
        if (im.misses(toQ(transform), bounds)) return;
        return drawPlain(*im.p, toQ(transform) * im.base, im.baseOpacity * opacity, blendMode,
                         [&](QPainter& p) { p.fillPath(q, detail::toBrush(style, b)); });
    }
    perform([&](void* pp) { static_cast<QPainter*>(pp)->fillPath(q, detail::toBrush(style, b)); }, false, &drawn);
}
void GraphicsContext::fillShown(const Path& path, const ShapeStyle& style, GradientSpace space, Rect shows) {
    if (summed(0xf5e0)) {
        fold(*impl_->sum, path);
        fold(*impl_->sum, style);
        impl_->sum->add(int(space));
        fold(*impl_->sum, shows);
        return;
    }
    QPainter& p = *impl_->p;
    const QTransform m = toQ(transform) * impl_->base;
    // Clipped to a rectangle of whole device pixels, a fill's pixels inside it take the colours they would
    // unclipped; a clear colour leaves those outside as they are, in the normal blend only.
    if (clip_ || filters_ || blendMode != BlendMode::normal || p.hasClipping() || m.type() > QTransform::TxScale ||
        !p.device() || p.device()->devicePixelRatio() != 1)
        return fill(path, style, space);
    p.save();
    p.resetTransform();
    p.setClipRect(m.mapRect(QRectF(shows.x, shows.y, shows.width, shows.height)).toAlignedRect());
    fill(path, style, space);
    p.restore();
}

void GraphicsContext::fillRoundedRect(Rect r, double radius, Color color) {
    if (summed(0xf1ec)) {
        fold(*impl_->sum, r);
        impl_->sum->add(radius).add(color);
        return;
    }
    const double half = std::min(r.width, r.height) / 2;
    if (!(r.width > 0 && r.height > 0 && radius > 0 && radius * Path::kContinuousCornerExtent > half))
        return fill(Path::roundedRect(r, radius), color);
    // Qt's own rounded rectangle takes the same quarter-circle curves as the path, from its points worked out once.
    const double corner = std::min(radius, half);
    auto draw = [&](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(detail::toQColor(color));
        p.drawRoundedRect(QRectF(r.x, r.y, r.width, r.height), corner, corner);
    };
    if (!clip_ && !filters_) {
        Impl& im = *impl_;
        if (im.misses(toQ(transform), QRectF(r.x, r.y, r.width, r.height))) return;
        return drawPlain(*im.p, toQ(transform) * im.base, im.baseOpacity * opacity, blendMode, draw);
    }
    const Rect drawn = r;
    perform([&](void* pp) { draw(*static_cast<QPainter*>(pp)); }, false, &drawn);
}
void GraphicsContext::stroke(const Path& path, const ShapeStyle& style, double lineWidth) {
    StrokeStyle s;
    s.lineWidth = lineWidth;
    stroke(path, style, s);
}
void GraphicsContext::stroke(const Path& path, const ShapeStyle& style, const StrokeStyle& s) {
    if (s.lineWidth <= 0) return;
    if (summed(0x57e0)) {
        fold(*impl_->sum, path);
        fold(*impl_->sum, style);
        fold(*impl_->sum, s);
        return;
    }
    QPainterPath q = detail::toQPath(path);
    QRectF b = q.boundingRect();
    if (!clip_ && !filters_) {
        Impl& im = *impl_;
        return drawPlain(*im.p, toQ(transform) * im.base, im.baseOpacity * opacity, blendMode,
                         [&](QPainter& p) { p.strokePath(q, detail::toPen(style, s, b)); });
    }
    perform([&](void* pp) { static_cast<QPainter*>(pp)->strokePath(q, detail::toPen(style, s, b)); });
}

void GraphicsContext::draw(const Text& text, Point at, UnitPoint anchor) {
    if (impl_->sum) return foldUnsummable(*impl_->sum);
    // Text is laid out as a view would lay it out at its ideal size.
    ViewGraph g;
    g.setRoot(text);
    auto& graph = g.graph();
    graph.frame({1e6, 1e6});
    detail::Element* root = graph.rootElement();
    Size s = root->sizeThatFits(ProposedSize::unspecified());
    root->place({0, 0, s.width, s.height});
    perform([&](void* pp) {
        auto* p = static_cast<QPainter*>(pp);
        detail::PaintCtx c;
        c.p = p;
        c.graph = &graph;
        c.scale = impl_->scale;
        c.hitTestable = false;
        p->translate(at.x - anchor.x * s.width, at.y - anchor.y * s.height);
        root->paint(c, s);
    });
}

void GraphicsContext::draw(const Bitmap& image, Rect in) {
    if (impl_->sum) return foldUnsummable(*impl_->sum);
    QImage img = detail::toQImage(image);
    perform([&](void* pp) {
        auto* p = static_cast<QPainter*>(pp);
        p->setRenderHint(QPainter::SmoothPixmapTransform, true);
        p->drawImage(QRectF(in.x, in.y, in.width, in.height), img);
    });
}

struct CachedPicture::Pixels {
    QImage image;  // device pixels, no pixel ratio of its own
};

double GraphicsContext::pixelDensity() const {
    // Inside a layer the density is the layer's, worked out from its painter.
    if (impl_->sum && impl_->sumInLayer) foldUnsummable(*impl_->sum);
    return impl_->scale * std::sqrt(std::max(std::abs((toQ(transform) * impl_->base).determinant()), 1e-12));
}

CachedPicture GraphicsContext::record(Size size, const std::function<void(GraphicsContext&)>& body, bool opaque) const {
    CachedPicture picture;
    rerecord(picture, size, body, opaque);
    return picture;
}

void GraphicsContext::rerecord(CachedPicture& picture, Size size, const std::function<void(GraphicsContext&)>& body,
                               bool opaque) const {
    std::shared_ptr<CachedPicture::Pixels> pixels;
    // Its own pixels when no one else holds them; they are drawn over whole below.
    if (picture.pixels_ && picture.pixels_.use_count() == 1)
        pixels = std::const_pointer_cast<CachedPicture::Pixels>(std::move(picture.pixels_));
    picture = CachedPicture{};
    picture.size = size;
    picture.density = pixelDensity();
    const int w = int(std::ceil(size.width * picture.density - 1e-6)), h = int(std::ceil(size.height * picture.density - 1e-6));
    if (w <= 0 || h <= 0 || w > 16384 || h > 16384) return;
    // Without alpha the raster engine copies rows instead of blending them.
    const QImage::Format format = opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
    if (!pixels || pixels->image.width() != w || pixels->image.height() != h || pixels->image.format() != format) {
        pixels = std::make_shared<CachedPicture::Pixels>();
        pixels->image = QImage(w, h, format);
    }
    pixels->image.fill(opaque ? Qt::black : Qt::transparent);
    {
        QPainter lp(&pixels->image);
        lp.setRenderHint(QPainter::Antialiasing, true);
        lp.setRenderHint(QPainter::TextAntialiasing, true);
        auto inner = std::make_shared<Impl>();
        inner->p = &lp;
        inner->base = QTransform::fromScale(picture.density, picture.density);
        inner->size = size;
        GraphicsContext ctx(inner);
        body(ctx);
    }
    picture.pixels_ = std::move(pixels);
}

void GraphicsContext::redrawWithin(CachedPicture& picture, Size size, Rect within,
                                   const std::function<void(GraphicsContext&)>& body, bool opaque) const {
    const double density = pixelDensity();
    const int w = int(std::ceil(size.width * density - 1e-6)), h = int(std::ceil(size.height * density - 1e-6));
    const QImage::Format format = opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
    const bool own = picture.pixels_ && picture.pixels_.use_count() == 1 && picture.density == density &&
                     picture.size.width == size.width && picture.size.height == size.height;
    QImage* image = own ? &std::const_pointer_cast<CachedPicture::Pixels>(picture.pixels_)->image : nullptr;
    if (!image || image->width() != w || image->height() != h || image->format() != format) {
        rerecord(picture, size, body, opaque);
        return;
    }
    const QRect pixels =
        QRectF(within.x * density, within.y * density, within.width * density, within.height * density).toAlignedRect() &
        image->rect();
    if (pixels.isEmpty()) return;
    QPainter lp(image);
    lp.setRenderHint(QPainter::Antialiasing, true);
    lp.setRenderHint(QPainter::TextAntialiasing, true);
    // In device pixels, before the body's scale: the clip stands on whole pixels.
    lp.setClipRect(pixels);
    auto inner = std::make_shared<Impl>();
    inner->p = &lp;
    inner->base = QTransform::fromScale(density, density);
    inner->size = size;
    GraphicsContext ctx(inner);
    body(ctx);
}

struct PictureSteps::Impl {
    // One step's pixels within its rectangle, row after row: runs of up to 255 opaque pixels, each the pixel with
    // its count in place of its alpha, or the pixels themselves where some are not opaque or runs would take more.
    struct Step {
        QRect rect;
        bool runs = false;
        std::vector<uint32_t> data;
    };
    static size_t bytesOf(const Step& s) { return sizeof(Step) + 64 + s.data.size() * sizeof(uint32_t); }
    explicit Impl(size_t budget) : steps(budget, bytesOf) {
        // A window going out of sight lets go of the steps its frames drew.
        if (budget) held.emplace([this] { steps.clear(); });
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    detail::LruCache<int64_t, Step> steps;
    uint64_t hits = 0, misses = 0;
    std::optional<HeldPictures> held;
};

namespace {
std::mutex& heldPicturesLock() {
    static auto* lock = new std::mutex;
    return *lock;
}
std::vector<HeldPictures::Impl*>& heldPictures() {
    static auto* all = new std::vector<HeldPictures::Impl*>;
    return *all;
}
}  // namespace

struct HeldPictures::Impl {
    std::function<void()> release;
    std::atomic<uint64_t> owners{0};  // the window graphs whose frames drew (pictureOwner)
};

HeldPictures::HeldPictures(std::function<void()> release) : impl_(std::make_unique<Impl>()) {
    impl_->release = std::move(release);
    std::lock_guard hold(heldPicturesLock());
    heldPictures().push_back(impl_.get());
}
HeldPictures::~HeldPictures() {
    std::lock_guard hold(heldPicturesLock());
    std::erase(heldPictures(), impl_.get());
}
void HeldPictures::drawn() const {
    if (const uint64_t owner = detail::pictureOwner(); owner && !(impl_->owners.load(std::memory_order_relaxed) & owner))
        impl_->owners.fetch_or(owner, std::memory_order_relaxed);
}

void detail::releaseHeldPicturesOf(uint64_t owner) {
    std::vector<HeldPictures::Impl*> drawnBy;
    {
        std::lock_guard hold(heldPicturesLock());
        for (HeldPictures::Impl* held : heldPictures())
            if (held->owners.load(std::memory_order_relaxed) & owner) drawnBy.push_back(held);
    }
    // Each runs unlocked: what it lets go of may hold such objects of its own (a light's kept steps), which leave
    // the list as they go, so each is asked for again first.
    for (HeldPictures::Impl* held : drawnBy) {
        {
            std::lock_guard hold(heldPicturesLock());
            if (std::find(heldPictures().begin(), heldPictures().end(), held) == heldPictures().end()) continue;
        }
        held->owners.store(0, std::memory_order_relaxed);
        held->release();
    }
}

PictureSteps::PictureSteps(size_t budgetBytes) : impl(std::make_shared<Impl>(budgetBytes)) {}

PictureSteps::Use PictureSteps::use() const {
    return {impl->steps.used(), impl->steps.budget(), impl->steps.size(), impl->hits, impl->misses};
}

void GraphicsContext::redrawStep(CachedPicture& picture, Size size, Rect region, int64_t step,
                                 const PictureSteps& steps, const std::function<void()>& redraw) const {
    const double density = pixelDensity();
    // The picture's own pixels, as redrawWithin would draw into them; null where it would record anew.
    auto own = [&]() -> QImage* {
        if (!picture.pixels_ || picture.pixels_.use_count() != 1 || picture.density != density ||
            picture.size.width != size.width || picture.size.height != size.height)
            return nullptr;
        QImage* image = &std::const_pointer_cast<CachedPicture::Pixels>(picture.pixels_)->image;
        if (image->depth() != 32 || image->width() != int(std::ceil(size.width * density - 1e-6)) ||
            image->height() != int(std::ceil(size.height * density - 1e-6)))
            return nullptr;
        return image;
    };
    auto rectIn = [&](const QImage& image) {
        return QRectF(region.x * density, region.y * density, region.width * density, region.height * density)
                   .toAlignedRect() &
               image.rect();
    };
    PictureSteps::Impl& kept = *steps.impl;
    if (kept.held) kept.held->drawn();
    if (QImage* image = own()) {
        const QRect rect = rectIn(*image);
        if (const PictureSteps::Impl::Step* s = kept.steps.find(step); s && s->rect == rect) {
            ++kept.hits;
            const uint32_t* from = s->data.data();
            for (int y = rect.top(); y <= rect.bottom(); ++y) {
                uint32_t* row = reinterpret_cast<uint32_t*>(image->scanLine(y)) + rect.left();
                if (!s->runs) {
                    std::copy_n(from, rect.width(), row);
                    from += rect.width();
                    continue;
                }
                // Runs are short: eight pixels are put at once where the row has room for them, and the next run
                // writes over what went past this one.
                using Four = uint32_t __attribute__((vector_size(16)));
                const int w = rect.width();
                for (int x = 0; x < w; ++from) {
                    const int n = int(*from >> 24);
                    const uint32_t v = *from | 0xff000000u;
                    if (x + 8 <= w) {
                        const Four four = {v, v, v, v};
                        std::memcpy(row + x, &four, sizeof four);
                        std::memcpy(row + x + 4, &four, sizeof four);
                        if (n > 8) std::fill_n(row + x + 8, n - 8, v);
                    } else {
                        std::fill_n(row + x, n, v);
                    }
                    x += n;
                }
            }
            return;
        }
    }
    ++kept.misses;
    redraw();
    QImage* image = own();
    if (!image) return;
    const QRect rect = rectIn(*image);
    if (rect.isEmpty()) return;
    PictureSteps::Impl::Step s{rect, true, {}};
    const size_t raw = size_t(rect.width()) * size_t(rect.height());
    s.data.reserve(raw / 8);
    bool opaque = true;
    for (int y = rect.top(); y <= rect.bottom() && opaque && s.data.size() < raw; ++y) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(image->constScanLine(y)) + rect.left();
        for (int x = 0; x < rect.width() && opaque;) {
            int n = 1;
            while (n < 255 && x + n < rect.width() && row[x + n] == row[x]) ++n;
            opaque = row[x] >> 24 == 0xff;
            s.data.push_back(uint32_t(n) << 24 | (row[x] & 0xffffffu));
            x += n;
        }
    }
    if (!opaque || s.data.size() >= raw) {
        s.runs = false;
        s.data.clear();
        s.data.reserve(raw);
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            const uint32_t* row = reinterpret_cast<const uint32_t*>(image->constScanLine(y)) + rect.left();
            s.data.insert(s.data.end(), row, row + rect.width());
        }
    }
    s.data.shrink_to_fit();
    kept.steps.put(step, std::move(s));
}

namespace {
// A picture copied straight onto the painter (a light's many dots, kept drawings) sets only the state it draws with
// and puts it back, which costs far less than saving the painter's whole state around each copy.
struct CopyState {
    CopyState(QPainter& painter, const QTransform& drawWorld, double drawOpacity, BlendMode blend)
        : p(painter), world(p.worldTransform()), alpha(p.opacity()), mode(p.compositionMode()) {
        p.setWorldTransform(drawWorld);
        p.setOpacity(drawOpacity);
        p.setCompositionMode(detail::toComposition(blend));
    }
    ~CopyState() {
        p.setCompositionMode(mode);
        p.setOpacity(alpha);
        p.setWorldTransform(world);
    }
    CopyState(const CopyState&) = delete;
    CopyState& operator=(const CopyState&) = delete;
    QPainter& p;
    const QTransform world;
    const double alpha;
    const QPainter::CompositionMode mode;
};
}  // namespace

void GraphicsContext::draw(const CachedPicture& picture, Rect in) {
    if (picture.empty() || in.width <= 0 || in.height <= 0) return;
    if (impl_->sum) return foldUnsummable(*impl_->sum);
    const QImage& img = picture.pixels_->image;
    QPainter& p = *impl_->p;
    if (!filters_ && impl_->misses(toQ(transform), QRectF(in.x, in.y, in.width, in.height))) return;
    if (!clip_ && !filters_) {
        // Where the picture's pixels land on the device: on whole pixels at its own density they are copied.
        const double dpr = p.device() ? p.device()->devicePixelRatio() : 1;
        const QTransform m = onDevice(transform, impl_->base, dpr);
        const QPointF at = m.map(QPointF(in.x, in.y));
        auto whole = [](double v) { return std::abs(v - std::round(v)) < 1e-3; };
        if (m.type() <= QTransform::TxScale && m.m11() > 0 && m.m22() > 0 &&
            std::abs(in.width * m.m11() - img.width()) < 1e-3 && std::abs(in.height * m.m22() - img.height()) < 1e-3 &&
            whole(at.x()) && whole(at.y())) {
            const CopyState put(p, QTransform::fromScale(1 / dpr, 1 / dpr), impl_->baseOpacity * opacity, blendMode);
            const QPoint to(int(std::lround(at.x())), int(std::lround(at.y())));
            if (!impl_->partsRegion || !detail::copyWithinParts(p, to, img, *impl_->partsRegion)) p.drawImage(to, img);
            return;
        }
    }
    if (!clip_ && !filters_) {
        // Drawn scaled, straight onto the painter (a light's many dots): only the state it draws with is set and put
        // back, without saving the painter's whole state around each one.
        const CopyState put(p, toQ(transform) * impl_->base, impl_->baseOpacity * opacity, blendMode);
        const QPainter::RenderHints hints = p.renderHints();
        p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform, true);
        p.drawImage(QRectF(in.x, in.y, in.width, in.height), img);
        p.setRenderHints(~hints & (QPainter::Antialiasing | QPainter::SmoothPixmapTransform), false);
        return;
    }
    const Rect drawn = in;
    perform(
        [&](void* pp) {
            auto* q = static_cast<QPainter*>(pp);
            q->setRenderHint(QPainter::SmoothPixmapTransform, true);
            q->drawImage(QRectF(in.x, in.y, in.width, in.height), img);
        },
        false, &drawn);
}

void GraphicsContext::drawSymbol(const std::string& name, Rect in, Color color) {
    if (summed(0x5e7b)) {
        impl_->sum->add(uint64_t(std::hash<std::string>{}(name)));
        fold(*impl_->sum, in);
        impl_->sum->add(color);
        return;
    }
    perform([&](void* pp) {
        detail::drawSymbol(*static_cast<QPainter*>(pp), name, QRectF(in.x, in.y, in.width, in.height),
                           detail::toQColor(color), in.height);
    });
}

DrawKey& DrawKey::add(double v) {
    return add(std::bit_cast<uint64_t>(v == 0 ? 0.0 : v));  // -0 and +0 draw alike
}

namespace detail {
struct KeptDrawing {
    uint64_t key = 0;
    QImage image;
};
inline size_t keptDrawingBytes(const KeptDrawing& d) {
    return sizeof(KeptDrawing) + size_t(d.image.sizeInBytes());
}
struct KeptDrawingCache : SharedCache<KeptDrawing> {
    explicit KeptDrawingCache(size_t budget, size_t trial = 0) : SharedCache(budget, keptDrawingBytes) {
        if (trial) entries.setTrial(trial, kKeptDrawingsGoneKeys);
    }
};
}  // namespace detail

namespace {
// Kept drawings of every canvas, shared by the painting threads.
using KeptDrawings = detail::KeptDrawingCache;
KeptDrawings& keptDrawings() {
    static KeptDrawings kept{detail::kKeptDrawingBudget, detail::kKeptDrawingTrialBudget};
    return kept;
}
}  // namespace

size_t detail::trimKeptDrawings() {
    return keptDrawings().trim();
}

struct KeptDrawingStore::Impl {
    Impl(size_t budget, size_t trial) : kept(budget, trial) {}
    detail::KeptDrawingCache kept;
};

KeptDrawingStore::KeptDrawingStore(size_t budgetBytes, size_t trialBytes)
    : impl(std::make_shared<Impl>(budgetBytes, trialBytes)) {}

KeptDrawingStore::Use KeptDrawingStore::use() const {
    const detail::CacheUse u = impl->kept.use();
    return {u.bytes, u.budget, u.entries, u.hits, u.misses};
}

struct KeptDrawingSlots::Impl {
    explicit Impl(size_t budget) : budget(budget) {}
    struct Picture {
        uint64_t key = 0;
        QImage image;
    };
    // Slot after slot, each with its places across a device pixel.
    std::vector<Picture> pictures;
    size_t budget, bytes = 0, kept = 0;
    uint64_t hits = 0, misses = 0;
};

KeptDrawingSlots::KeptDrawingSlots(size_t budgetBytes) : impl(std::make_shared<Impl>(budgetBytes)) {}

KeptDrawingSlots::Use KeptDrawingSlots::use() const {
    return {impl->bytes, impl->budget, impl->kept, impl->hits, impl->misses};
}

void GraphicsContext::drawKept(uint64_t key, Rect bounds, const std::function<void(GraphicsContext&)>& body) {
    drawKeptIn(&keptDrawings(), nullptr, 0, 8, key, bounds, body);
}

void GraphicsContext::drawKept(uint64_t key, Rect bounds, const std::function<void(GraphicsContext&)>& body,
                               const KeptDrawingStore& store, int phases) {
    drawKeptIn(&store.impl->kept, nullptr, 0, std::max(phases, 1), key, bounds, body);
}

void GraphicsContext::drawKept(uint64_t key, Rect bounds, const std::function<void(GraphicsContext&)>& body,
                               const KeptDrawingSlots& slots, size_t slot, int phases) {
    drawKeptIn(nullptr, slots.impl.get(), slot, std::max(phases, 1), key, bounds, body);
}

// One kept drawing's copy, worked out before it is made: the picture, where on the device's pixels, at what opacity,
// and whether it lies wholly inside the painter's clip (copied unclipped then).
struct GraphicsContext::KeptCopy {
    const QImage* slotPicture = nullptr;  // a slot's own, which stays in place while it is copied
    QImage own;                           // or one held here
    QPoint at;
    double opacity = 1;
    bool inside = false;
    const QImage& picture() const { return slotPicture ? *slotPicture : own; }
};

void GraphicsContext::drawKeptIn(detail::KeptDrawingCache* kept, KeptDrawingSlots::Impl* slots, size_t slot,
                                 int phases, uint64_t key, Rect bounds,
                                 const std::function<void(GraphicsContext&)>& body) {
    KeptCopy copy;
    switch (prepareKept(kept, slots, slot, phases, key, bounds, body, copy)) {
        case KeptWork::none:
            return;
        case KeptWork::layer:
            drawLayer(body);
            return;
        case KeptWork::copy:
            break;
    }
    Impl& im = *impl_;
    QPainter& p = *im.p;
    // Only the state the copy draws with is set and put back (a light's many dots are copied at every frame).
    const CopyState put(p, QTransform::fromScale(1 / im.deviceScale(), 1 / im.deviceScale()), copy.opacity, blendMode);
    const QImage& picture = copy.picture();
    if (copy.inside) {
        // Unclipped and unsmoothed (nothing is scaled), Qt blends the rows straight from the picture.
        const bool smooth = p.testRenderHint(QPainter::SmoothPixmapTransform);
        p.setClipping(false);
        if (smooth) p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        p.drawImage(copy.at, picture);
        if (smooth) p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        p.setClipping(true);
    } else if (!im.partsRegion || !detail::copyWithinParts(p, copy.at, picture, *im.partsRegion)) {
        p.drawImage(copy.at, picture);
    }
}

GraphicsContext::KeptWork GraphicsContext::prepareKept(detail::KeptDrawingCache* kept, KeptDrawingSlots::Impl* slots,
                                                       size_t slot, int phases, uint64_t key, Rect bounds,
                                                       const std::function<void(GraphicsContext&)>& body,
                                                       KeptCopy& out) {
    if (bounds.width <= 0 || bounds.height <= 0) return KeptWork::none;
    Impl& im = *impl_;
    // Inside a layer, whose grid is its own: by all that places it, unrounded.
    if (im.sumInLayer && summed(0x6e97)) {
        im.sum->add(key).add(uint64_t(uintptr_t(kept))).add(uint64_t(uintptr_t(slots))).add(uint64_t(slot)).add(phases);
        fold(*im.sum, bounds);
        return KeptWork::none;
    }
    const double dpr = im.deviceScale();
    // This context's coordinates on the device's pixels.
    const QTransform m = onDevice(transform, im.base, dpr);
    const double k = m.m11();
    if (clip_ || filters_ || m.type() > QTransform::TxScale || !(k > 0) || std::abs(m.m22() - k) > 1e-9 * k)
        return KeptWork::layer;
    if (im.misses(toQ(transform), QRectF(bounds.x, bounds.y, bounds.width, bounds.height))) return KeptWork::none;
    // The origin on the nearest eighth (or phase) of a pixel: `whole` pixels and a `phase` the picture is drawn at.
    const double ox = std::round(m.dx() * phases) / phases, oy = std::round(m.dy() * phases) / phases;
    const double wholeX = std::floor(ox), wholeY = std::floor(oy);
    const double phaseX = ox - wholeX, phaseY = oy - wholeY;
    // The picture's pixels from the whole origin, with one to spare on each side for antialiased edges.
    const double left = std::floor(bounds.x * k + phaseX) - 1, top = std::floor(bounds.y * k + phaseY) - 1;
    const double right = std::ceil(bounds.maxX() * k + phaseX) + 1, bottom = std::ceil(bounds.maxY() * k + phaseY) + 1;
    const int w = int(right - left), h = int(bottom - top);
    if (w <= 0 || h <= 0) return KeptWork::none;
    // Too large a picture to keep: drawn each time rather than left out.
    if (w > 4096 || h > 4096) return KeptWork::layer;
    const uint64_t full = DrawKey{}
                              .add(key)
                              .add(k)
                              .add(phaseX)
                              .add(phaseY)
                              .add(left)
                              .add(top)
                              .add(w)
                              .add(h)
                              .value;
    // Summed: the picture it copies and where to, on the device's pixels, and how it is composited; that is all the
    // copy draws (no clip or filters here), wherever within a pixel's eighth the transform puts it.
    if (im.sum) {
        im.sum->add(uint64_t(0x6e97)).add(full).add(uint64_t(uintptr_t(kept))).add(uint64_t(uintptr_t(slots)));
        im.sum->add(uint64_t(slot)).add(wholeX + left).add(wholeY + top);
        im.sum->add(opacity).add(int(blendMode));
        return KeptWork::none;
    }
    QImage& image = out.own;
    // The picture copied: a slot's own, which stays in place while it is copied (no count of its users to touch), or
    // `image`.
    const QImage* copied = &image;
    // The slot's picture for this place across a pixel.
    const size_t place = slot * size_t(phases) * size_t(phases) +
                         size_t(std::min(int(std::lround(phaseX * phases)), phases - 1)) * size_t(phases) +
                         size_t(std::min(int(std::lround(phaseY * phases)), phases - 1));
    if (slots) {
        if (place < slots->pictures.size() && slots->pictures[place].key == full &&
            !slots->pictures[place].image.isNull()) {
            copied = &slots->pictures[place].image;
            ++slots->hits;
        } else {
            ++slots->misses;
        }
    } else {
        std::lock_guard hold(kept->lock);
        if (detail::KeptDrawing* hit = kept->entries.find(full); hit && hit->key == full) {
            image = hit->image;
            ++kept->hits;
        } else {
            ++kept->misses;
        }
    }
    if (copied->isNull()) {
        image = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter lp(&image);
            lp.setRenderHint(QPainter::Antialiasing, true);
            lp.setRenderHint(QPainter::TextAntialiasing, true);
            // The picture's own coordinates are its pixels over k, so that what the body draws through layers
            // lands on the picture's grid.
            auto inner = std::make_shared<Impl>();
            inner->p = &lp;
            inner->base = QTransform::fromScale(k, k);
            inner->size = Size{w / k, h / k};
            GraphicsContext ctx(inner);
            ctx.translateBy((phaseX - left) / k, (phaseY - top) / k);
            body(ctx);
        }
        if (slots) {
            if (place >= slots->pictures.size()) slots->pictures.resize(place + 1);
            KeptDrawingSlots::Impl::Picture& at = slots->pictures[place];
            const size_t before = size_t(at.image.sizeInBytes()), after = size_t(image.sizeInBytes());
            if (slots->bytes - before + after <= slots->budget) {
                slots->bytes = slots->bytes - before + after;
                slots->kept += at.image.isNull() ? 1 : 0;
                at = {full, image};
            } else if (!at.image.isNull()) {
                slots->bytes -= before;
                --slots->kept;
                at = {};
            }
        } else {
            std::lock_guard hold(kept->lock);
            kept->entries.put(full, detail::KeptDrawing{full, image});
        }
    }
    if (copied != &image) out.slotPicture = copied;
    out.at = QPoint(int(wholeX + left), int(wholeY + top));
    out.opacity = im.baseOpacity * opacity;
    // (The picture is w by h pixels: asked of it, its cold record would be read here as well as by the copy.)
    out.inside = im.insideClip(QRect(out.at, QSize(w, h)));
    return KeptWork::copy;
}

void GraphicsContext::drawKept(const std::vector<KeptItem>& items,
                               const std::function<void(GraphicsContext&, size_t)>& body, const KeptDrawingSlots& slots,
                               int phases) {
    phases = std::max(phases, 1);
    KeptDrawingSlots::Impl* at = slots.impl.get();
    auto itemContext = [&](const KeptItem& item) {
        GraphicsContext d = *this;
        d.opacity = item.opacity;
        d.translateBy(item.at.x, item.at.y);
        return d;
    };
    Impl& im = *impl_;
    bool apart = !im.p || im.sum;
    for (size_t i = 1; i < items.size() && !apart; ++i) apart = items[i].slot <= items[i - 1].slot;
    if (apart) {
        for (size_t i = 0; i < items.size(); ++i)
            itemContext(items[i]).drawKeptIn(nullptr, at, items[i].slot, phases, items[i].key, items[i].bounds,
                                             [&](GraphicsContext& r) { body(r, i); });
        return;
    }
    // Every slot's places in the list before any is looked up, so that the slots' pictures the copies point to stay
    // in place while new ones are kept.
    if (!items.empty()) {
        const size_t places = (items.back().slot + 1) * size_t(phases) * size_t(phases);
        if (at->pictures.size() < places) at->pictures.resize(places);
    }
    // First each copy is worked out (new pictures drawn on their own painters), then all are made in their order
    // under the state they share, set once: the same copies onto the same pixels as one drawKept after another, but
    // for the painter's state set and put back around each. The pictures' records are fetched ahead of the copies.
    // (The thread's list, kept from frame to frame; a drawing of a new picture that hands over drawings of its own
    // finds it taken and makes another.)
    thread_local std::vector<KeptCopy> spare;
    std::vector<KeptCopy> copies = std::move(spare);
    copies.clear();
    QPainter& p = *im.p;
    auto copyAll = [&] {
        if (copies.empty()) return;
        for (const KeptCopy& c : copies) {
            const char* d = reinterpret_cast<const char*>(const_cast<QImage&>(c.picture()).data_ptr());
            __builtin_prefetch(d);
            __builtin_prefetch(d + 64);
        }
        const CopyState put(p, QTransform::fromScale(1 / im.deviceScale(), 1 / im.deviceScale()), copies.front().opacity,
                            blendMode);
        const bool smooth = p.testRenderHint(QPainter::SmoothPixmapTransform);
        bool clipping = true, smoothing = smooth;
        // A copy wholly inside the clip onto an image's pixels, source over, blended straight into them: Qt's copy
        // of each sets the painter's opacity, looks through its state and blends a few pixels at each row's ends one
        // by one (a light's dots are fifteen pixels wide).
        auto* device = dynamic_cast<QImage*>(p.device());
        const bool straight = device && p.compositionMode() == QPainter::CompositionMode_SourceOver &&
                              p.paintEngine() && p.paintEngine()->systemClip().isEmpty();
        for (const KeptCopy& c : copies) {
            const QImage& picture = c.picture();
            if (c.inside && straight && detail::blendOver(*device, c.at, picture, c.opacity)) continue;
            if (p.opacity() != c.opacity) p.setOpacity(c.opacity);
            if (c.inside) {
                if (clipping) p.setClipping(clipping = false);
                if (smoothing) p.setRenderHint(QPainter::SmoothPixmapTransform, smoothing = false);
                p.drawImage(c.at, picture);
                continue;
            }
            if (!clipping) p.setClipping(clipping = true);
            if (smoothing != smooth) p.setRenderHint(QPainter::SmoothPixmapTransform, smoothing = smooth);
            if (!im.partsRegion || !detail::copyWithinParts(p, c.at, picture, *im.partsRegion)) p.drawImage(c.at, picture);
        }
        if (!clipping) p.setClipping(true);
        if (smoothing != smooth) p.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
        copies.clear();
    };
    for (size_t i = 0; i < items.size(); ++i) {
        GraphicsContext d = itemContext(items[i]);
        auto draw = [&](GraphicsContext& r) { body(r, i); };
        KeptCopy c;
        switch (d.prepareKept(nullptr, at, items[i].slot, phases, items[i].key, items[i].bounds, draw, c)) {
            case KeptWork::none:
                break;
            case KeptWork::copy:
                copies.push_back(std::move(c));
                break;
            case KeptWork::layer:
                copyAll();
                d.drawLayer(draw);
                break;
        }
    }
    copyAll();
    spare = std::move(copies);
}

Point GraphicsContext::keptPlace(Point at) const {
    const std::optional<KeptGrid> grid = keptGrid();
    return grid ? grid->place(at) : at;
}

std::optional<GraphicsContext::KeptGrid> GraphicsContext::keptGrid() const {
    const Impl& im = *impl_;
    if (im.sum && im.sumInLayer) foldUnsummable(*im.sum);
    const double dpr = im.deviceScale();
    const QTransform m = onDevice(transform, im.base, dpr);
    const double k = m.m11();
    if (clip_ || filters_ || m.type() > QTransform::TxScale || !(k > 0) || std::abs(m.m22() - k) > 1e-9 * k)
        return std::nullopt;
    // A point and the origin both on eighths, as drawKept puts the origin: their difference, in eighths over k, is
    // the same at every place of the origin that puts the point on the same eighth from it.
    return KeptGrid{k, m.dx(), m.dy()};
}

std::optional<Point> GraphicsContext::keptOrigin(int phases) const {
    const Impl& im = *impl_;
    if (im.sum && im.sumInLayer) foldUnsummable(*im.sum);
    const QTransform m = onDevice(transform, im.base, im.deviceScale());
    const double k = m.m11();
    if (clip_ || filters_ || m.type() > QTransform::TxScale || !(k > 0) || std::abs(m.m22() - k) > 1e-9 * k)
        return std::nullopt;
    phases = std::max(phases, 1);
    return Point{std::round(m.dx() * phases) / phases, std::round(m.dy() * phases) / phases};
}

void GraphicsContext::drawLayer(const std::function<void(GraphicsContext&)>& body) {
    if (summed(0x1a7e)) {
        auto inner = std::make_shared<Impl>(*impl_);
        inner->sumInLayer = true;
        GraphicsContext ctx(inner);
        ctx.transform = transform;
        body(ctx);
        impl_->sum->add(uint64_t(0x1a7e0));
        return;
    }
    perform(
        [&](void* pp) {
            auto* p = static_cast<QPainter*>(pp);
            // The buffer's painter carries this context's transform; the inner context starts from the canvas
            // origin and carries the transform itself, so it can draw anywhere on the canvas.
            bool invertible = false;
            QTransform own = toQ(transform).inverted(&invertible);
            if (!invertible) return;
            auto inner = std::make_shared<Impl>(*impl_);
            inner->p = p;
            inner->visibleParts = nullptr;
            inner->clippedByRectangles = false;
            inner->clipBounds.reset();
            inner->partsRegion = nullptr;
            inner->base = own * p->worldTransform();
            inner->baseOpacity = 1;
            inner->scale = 1;
            GraphicsContext ctx(inner);
            ctx.transform = transform;
            body(ctx);
        },
        true);
}

}  // namespace lf::ui

namespace lf::ui::detail {

void clearKeptDrawings() {
    KeptDrawings& kept = keptDrawings();
    std::lock_guard hold(kept.lock);
    kept.entries.clear();
}

CacheUse keptDrawingCacheUse() {
    return keptDrawings().use();
}

namespace {

// The state behind the context of one canvas's drawing or sum: the one the last of them on this thread let go, as
// new, where nothing kept a copy of its context; else a new one. Handed back at the end unless a copy is kept.
class CanvasContextState {
  public:
    CanvasContextState() : impl(std::move(spare())) {
        if (impl)
            *impl = GraphicsContext::Impl{};
        else
            impl = std::make_shared<GraphicsContext::Impl>();
    }
    ~CanvasContextState() {
        if (impl.use_count() == 1 && !spare()) spare() = std::move(impl);
    }
    CanvasContextState(const CanvasContextState&) = delete;
    CanvasContextState& operator=(const CanvasContextState&) = delete;
    std::shared_ptr<GraphicsContext::Impl> impl;

  private:
    static std::shared_ptr<GraphicsContext::Impl>& spare() {
        thread_local std::shared_ptr<GraphicsContext::Impl> s;
        return s;
    }
};

struct CanvasElement : Element {
    bool clipsPainter(const PaintCtx&) const override { return true; }
    std::function<void(GraphicsContext&, Size)> renderer;
    bool opaque = false;  // its renderer covers the whole frame with opaque paint
    std::optional<uint64_t> drawKey;
    std::function<CanvasParts(Size)> parts;
    bool summed = false;  // CanvasRepaint::whenDrawingChanges
    // Its drawing summed up, at the first walk of its frame that asked (the state it draws holds until the next
    // frame's content is built), with where it was summed for.
    std::optional<uint64_t> sum;
    QTransform summedFor;
    Size summedSize;
    Size measure(const ProposedSize& p) override { return p.replacingUnspecified(); }
    // As one made anew for a timeline's next entry (TimelineCanvas): the same description, nothing left in it by the
    // walks, the layout and the sum of the entry before.
    void renew() {
        CanvasElement fresh;
        fresh.key = key;
        fresh.anim = std::move(anim);
        fresh.stackAxis = stackAxis;
        fresh.owner = owner;
        fresh.renderer = std::move(renderer);
        fresh.opaque = opaque;
        fresh.drawKey = drawKey;
        fresh.parts = std::move(parts);
        fresh.summed = summed;
        *this = std::move(fresh);
    }
    bool paintsFrameOpaquely() const override { return opaque && renderer; }
    bool damagesInParts() const override { return bool(parts) || summed; }
    bool damagedWhenDrawingChanges() const override { return summed && !parts; }
    // The drawing run without painting, summed up, on the device's pixels of the root (`toRoot`, then `scale`).
    uint64_t sumOfDrawing(const QTransform& toRoot, double scale, Size s) const {
        DrawKey k;
        k.add(uint64_t(0x5a3d)).add(scale).add(s.width).add(s.height);
        fold(k, toRoot);
        CanvasContextState state;
        GraphicsContext::Impl* impl = state.impl.get();
        impl->sum = &k;
        impl->base = toRoot;
        impl->sumDeviceScale = scale;
        impl->scale = scale;
        impl->size = s;
        GraphicsContext ctx(state.impl);
        renderer(ctx, s);
        return k.value;
    }
    // Ticking, it tells where it lies and where its items draw (root coordinates; what it shows is clipped to its
    // frame and to the scroll view around it).
    void tellParts(PaintCtx& c, Size s) {
        if (!ticking || !(parts || (summed && renderer)) || !c.graph || c.ghost || !c.shown) return;
        const QTransform toRootT = c.p->worldTransform() * c.base;
        if (summed) {
            if (!sum || summedFor != toRootT || !(summedSize == s)) {
                sum = sumOfDrawing(toRootT, c.scale, s);
                summedFor = toRootT;
                summedSize = s;
            }
            uint64_t base = *sum;
            // Painted where the device's pixels are not the root's, but for whole pixels (into a layer that does
            // not lie on them): the sum, worked out on the root's, does not tell what it paints; painted again at
            // every frame.
            if (c.draw && !c.surveying) {
                const double dpr = c.p->device() ? c.p->device()->devicePixelRatio() : 1;
                const QTransform painted = c.p->worldTransform() * QTransform::fromScale(dpr, dpr);
                const QTransform summedOn = toRootT * QTransform::fromScale(c.scale, c.scale);
                auto whole = [](double v) { return std::abs(v - std::round(v)) < 1e-9; };
                if (std::abs(painted.m11() - summedOn.m11()) > 1e-12 || std::abs(painted.m12() - summedOn.m12()) > 1e-12 ||
                    std::abs(painted.m21() - summedOn.m21()) > 1e-12 || std::abs(painted.m22() - summedOn.m22()) > 1e-12 ||
                    !whole(painted.dx() - summedOn.dx()) || !whole(painted.dy() - summedOn.dy())) {
                    DrawKey fresh;
                    foldUnsummable(fresh);
                    base = fresh.value;
                }
            }
            const QRectF place = toRootT.mapRect(QRectF(0, 0, s.width, s.height));
            const std::optional<QRectF> within = c.shownWithin();
            const QRectF shown = within ? (place & *within) : place;
            c.graph->drewInParts(key, base, place, shown, {}, std::nullopt);
            return;
        }
        const CanvasParts now = parts(s);
        const QRectF place = toRootT.mapRect(QRectF(0, 0, s.width, s.height));
        const std::optional<QRectF> within = c.shownWithin();
        const QRectF shown = within ? (place & *within) : place;
        std::vector<QRectF> items;
        items.reserve(now.items.size());
        for (const Rect& r : now.items) items.push_back(toRootT.mapRect(QRectF(r.x, r.y, r.width, r.height)));
        std::optional<std::vector<QRectF>> reach;
        if (!now.baseReach.empty()) {
            reach.emplace();
            for (const Rect& r : now.baseReach) reach->push_back(toRootT.mapRect(QRectF(r.x, r.y, r.width, r.height)));
        }
        c.graph->drewInParts(key, now.base, place, shown, std::move(items), std::move(reach));
    }
    bool drawsLike(const Element& old, bool sameSize) const override {
        auto* o = dynamic_cast<const CanvasElement*>(&old);
        return sameSize && o && drawKey && o->drawKey == drawKey;
    }
    void paint(PaintCtx& c, Size s) override {
        if (opaque && renderer && c.surveying && c.shown && !c.ghost && c.graph) c.graph->coversOpaquely(this);
        tellParts(c, s);
        if (!c.draw || !renderer || c.outside(QRectF(0, 0, s.width, s.height))) return;
        CanvasContextState state;
        GraphicsContext::Impl* impl = state.impl.get();
        impl->p = c.p;
        impl->base = c.p->worldTransform();
        impl->baseOpacity = c.p->opacity();
        impl->scale = c.scale;
        impl->size = s;
        if (!c.ghost && !c.drawsAll) {
            impl->visibleParts = c.visibleParts;
            if (c.graph) impl->partsIndex = &c.graph->partsIndex();
            impl->toRoot = c.base;
            if (c.graph && c.graph->clippedByRectanglesOnly(*c.p)) {
                // From the root to the device: a scale alike on both axes, from the same origin.
                const QTransform d = (c.p->worldTransform() * c.base).inverted() * c.p->deviceTransform();
                const double k = d.m11();
                impl->clippedByRectangles = d.type() <= QTransform::TxScale && k > 0 && std::abs(d.m22() - k) < 1e-9 &&
                                            std::abs(d.dx()) < 1e-9 && std::abs(d.dy()) < 1e-9;
                impl->rootScale = k;
                if (impl->clippedByRectangles) impl->partsRegion = c.graph->partsRegion(*c.p);
            }
        }
        GraphicsContext ctx(state.impl);
        c.p->save();
        // A canvas shows what it draws inside its bounds only.
        narrowClip(*c.p, QRectF(0, 0, s.width, s.height));
        renderer(ctx, s);
        c.p->restore();
    }
};

class CanvasNode : public Node {
  public:
    std::function<void(GraphicsContext&, Size)> renderer;
    bool opaque = false;
    std::optional<uint64_t> drawKey;
    std::function<CanvasParts(Size)> parts;
    bool summed = false;
    void build(BuildCtx& ctx, std::vector<Element*>& out) const override {
        auto* e = ctx.frame->make<CanvasElement>();
        e->key = ctx.id;
        e->anim = ctx.tx;
        e->renderer = renderer;
        e->opaque = opaque;
        e->drawKey = drawKey;
        e->parts = parts;
        e->summed = summed;
        out.push_back(e);
    }
};

// The date a timeline shows now, and when it wants to be drawn next.
double timelineDate(const TimelineSchedule& schedule, double now, Frame& f) {
    auto want = [&f](double t) { f.timelineNext = f.timelineNext ? std::min(*f.timelineNext, t) : t; };
    switch (schedule.kind) {
        case TimelineSchedule::Kind::animation:
            if (!schedule.paused) {
                if (schedule.minimumInterval <= 0)
                    f.timelineEveryFrame = true;
                else
                    want(now + schedule.minimumInterval);
            }
            return now;
        case TimelineSchedule::Kind::periodic: {
            double period = schedule.period > 0 ? schedule.period : 1;
            if (now < schedule.start) {
                want(schedule.start);
                return schedule.start;
            }
            double date = schedule.start + std::floor((now - schedule.start) / period) * period;
            want(date + period);
            return date;
        }
        case TimelineSchedule::Kind::everyMinute: {
            double date = std::floor(now / 60) * 60;
            want(date + 60);
            return date;
        }
    }
    return now;
}

// A timeline's content, built so that a frame only time changes can build it again in place: one element that
// registers nothing with the frame and has no transitions. It owns the elements of its content, so the content
// it replaces goes at once.
struct TimelineElement : WrapperElement {
    OwnDrawing ownDrawing() const override { return {}; }
    bool drawsLike(const Element&, bool) const override { return true; }  // its content draws
    bool showsChildOpaquely() const override { return true; }
    bool damagesInParts() const override { return child && child->damagesInParts(); }
    bool damagedWhenDrawingChanges() const override { return child && child->damagedWhenDrawingChanges(); }
    TimelineSchedule schedule;
    std::function<View(const TimelineContext&)> content;
    // A TimelineCanvas: its one canvas, stepped and renewed for each entry instead of built anew.
    std::function<void(const TimelineContext&)> step;
    CanvasElement* canvas = nullptr;
    KeptBuildCtx ctx;
    std::vector<std::unique_ptr<Element>> own;
    double date = 0;  // of the content shown

    // Drawn anew in this frame or not: the damage follows.
    void setTicking(bool on) {
        ticking = on;
        child->ticking = on;
    }

    // Builds the content at `date` into the frame: the single element it makes, owning what was made, or null when
    // the content cannot be kept in place (what it made is then appended to `spill`, owned by the frame).
    static Element* buildContent(const std::function<View(const TimelineContext&)>& content, double date, BuildCtx& c,
                                 std::vector<std::unique_ptr<Element>>& made, std::vector<Element*>* spill) {
        Frame& f = *c.frame;
        const size_t elements = f.elements.size(), registrations = f.buildRegistrations();
        std::vector<Element*> out;
        buildView(content(TimelineContext{date}), c, out);
        for (Element* e : out) e->ticking = true;
        bool keep = out.size() == 1 && !out[0]->isSpacer && f.buildRegistrations() == registrations;
        // The content's own element may carry the transition of where the timeline stands (its wrapper takes it).
        for (size_t i = elements; keep && i < f.elements.size(); ++i)
            if (f.elements[i]->transition && f.elements[i].get() != out[0]) keep = false;
        if (!keep) {
            f.timeOnly = false;
            if (spill) spill->insert(spill->end(), out.begin(), out.end());
            return nullptr;
        }
        made.clear();
        for (size_t i = elements; i < f.elements.size(); ++i) made.push_back(std::move(f.elements[i]));
        f.elements.erase(f.elements.begin() + long(elements), f.elements.end());
        return out[0];
    }

    bool retick() {
        Frame& f = *ctx->frame;
        const double at = timelineDate(schedule, ctx->graph->now(), f);
        // A periodic schedule shows the same entry until its next date: the content stays, and damages nothing.
        // (Animation schedules are built anew each tick, as their content may read the clock itself.)
        if (schedule.kind != TimelineSchedule::Kind::animation && at == date) {
            setTicking(false);
            return true;
        }
        std::vector<std::unique_ptr<Element>> made;
        Element* next = canvas;
        const Size was = child->frame.size();
        if (canvas) {
            step(TimelineContext{at});
            canvas->renew();
        } else {
            BuildCtx c = *ctx;
            next = buildContent(content, at, c, made, nullptr);
        }
        // The content keeps the size it had; one that changes it changes the layout around it.
        if (!next) return false;
        Size now = next->sizeThatFits(placedProposal);
        if (std::abs(now.width - was.width) > 1e-9 || std::abs(now.height - was.height) > 1e-9) return false;
        next->placeIn(absOrigin, {0, 0, frame.width, frame.height});
        if (!canvas) {
            child = next;
            own = std::move(made);
        }
        date = at;
        setTicking(true);
        return true;
    }
};

class TimelineNode : public Node {
  public:
    TimelineSchedule schedule;
    std::function<View(const TimelineContext&)> content;
    // A TimelineCanvas: the step and its canvas (`content` none).
    std::function<void(const TimelineContext&)> step;
    CanvasNode canvas;
    void build(BuildCtx& ctx, std::vector<Element*>& out) const override {
        Frame& f = *ctx.frame;
        const double date = timelineDate(schedule, ctx.graph->now(), f);
        BuildCtx c = ctx.child(0x71E);
        c.stackAxis = ctx.stackAxis;
        std::vector<std::unique_ptr<Element>> made;
        // A paused animation keeps what it shows until it runs again, which takes a change (and a new build).
        const bool paused = schedule.kind == TimelineSchedule::Kind::animation && schedule.paused;
        const size_t before = out.size();
        Element* inner = nullptr;
        if (step) {
            // What buildContent makes of a canvas, taken out of the frame's elements as it takes them.
            step(TimelineContext{date});
            std::vector<Element*> built;
            canvas.build(c, built);
            if (c.stackAxis) built[0]->stackAxis = c.stackAxis;
            built[0]->ticking = true;
            made.push_back(std::move(f.elements.back()));
            f.elements.pop_back();
            inner = built[0];
        } else {
            inner = TimelineElement::buildContent(content, date, c, made, &out);
        }
        if (!inner) {
            for (size_t i = before; paused && i < out.size(); ++i) out[i]->ticking = false;
            return;
        }
        auto* t = wrapElement<TimelineElement>(ctx, inner, 0x71E);
        t->stackAxis = inner->stackAxis;
        t->schedule = schedule;
        t->content = content;
        if (step) {
            t->step = step;
            t->canvas = static_cast<CanvasElement*>(inner);
        }
        t->ctx = c;
        t->own = std::move(made);
        t->date = date;
        t->setTicking(!paused);
        if (!paused) {
            f.retick.push_back([t] { return t->retick(); });
            f.tickers.push_back(t);
        }
        out.push_back(t);
    }
};

}  // namespace

}  // namespace lf::ui::detail

namespace lf::ui {

View Canvas(std::function<void(GraphicsContext&, Size)> renderer, bool opaque) {
    auto n = std::make_shared<detail::CanvasNode>();
    n->renderer = std::move(renderer);
    n->opaque = opaque;
    return View(n);
}

View Canvas(uint64_t drawKey, std::function<void(GraphicsContext&, Size)> renderer) {
    auto n = std::make_shared<detail::CanvasNode>();
    n->renderer = std::move(renderer);
    n->drawKey = drawKey;
    return View(n);
}

View Canvas(std::function<void(GraphicsContext&, Size)> renderer, CanvasRepaint repaint) {
    auto n = std::make_shared<detail::CanvasNode>();
    n->renderer = std::move(renderer);
    n->summed = repaint == CanvasRepaint::whenDrawingChanges;
    return View(n);
}

View Canvas(std::function<void(GraphicsContext&, Size)> renderer, bool opaque, std::function<CanvasParts(Size)> parts) {
    auto n = std::make_shared<detail::CanvasNode>();
    n->renderer = std::move(renderer);
    n->opaque = opaque;
    n->parts = std::move(parts);
    return View(n);
}

View TimelineView(TimelineSchedule schedule, std::function<View(const TimelineContext&)> content) {
    auto n = std::make_shared<detail::TimelineNode>();
    n->schedule = schedule;
    n->content = std::move(content);
    return View(n);
}

View TimelineCanvas(TimelineSchedule schedule, std::function<void(const TimelineContext&)> step,
                    std::function<void(GraphicsContext&, Size)> renderer, CanvasRepaint repaint) {
    auto n = std::make_shared<detail::TimelineNode>();
    n->schedule = schedule;
    n->step = step ? std::move(step) : [](const TimelineContext&) {};
    n->canvas.renderer = std::move(renderer);
    n->canvas.summed = repaint == CanvasRepaint::whenDrawingChanges;
    return View(n);
}

View TimelineCanvas(TimelineSchedule schedule, std::function<void(const TimelineContext&)> step,
                    std::function<void(GraphicsContext&, Size)> renderer, bool opaque,
                    std::function<CanvasParts(Size)> parts) {
    auto n = std::make_shared<detail::TimelineNode>();
    n->schedule = schedule;
    n->step = step ? std::move(step) : [](const TimelineContext&) {};
    n->canvas.renderer = std::move(renderer);
    n->canvas.opaque = opaque;
    n->canvas.parts = std::move(parts);
    return View(n);
}

}  // namespace lf::ui
