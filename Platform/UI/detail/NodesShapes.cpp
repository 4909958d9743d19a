#include "Platform/UI/detail/NodesShared.h"

#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numeric>

#include "Platform/UI/detail/LruCache.h"

namespace lf::ui::detail {

// ---- Strokes copied from pictures of their corners and edges ----

namespace {

struct StrokePieces {
    struct Piece {
        QPoint at;  // device pixels from the shape's whole-pixel origin
        QImage pixels;
    };
    std::vector<Piece> pieces;
    size_t bytes = 0;
};

// Every stroke picture a window keeps: a card's border at scale 2 is a few tens of kilobytes.
constexpr size_t kStrokePiecesBudget = 8u << 20;

struct StrokePiecesCache {
    std::mutex lock;
    LruCache<uint64_t, std::shared_ptr<const StrokePieces>> lru{
        kStrokePiecesBudget, [](const std::shared_ptr<const StrokePieces>& s) { return s->bytes; }};
};

StrokePiecesCache& strokePiecesCache() {
    static auto* cache = new StrokePiecesCache;
    return *cache;
}

uint64_t hashDouble(uint64_t h, double v) {
    uint64_t bits = 0;
    static_assert(sizeof bits == sizeof v);
    std::memcpy(&bits, &v, sizeof v);
    return mix(h, bits);
}

}  // namespace

size_t strokePiecesBytes() {
    auto& c = strokePiecesCache();
    std::lock_guard<std::mutex> g(c.lock);
    return c.lru.used();
}

bool strokeFromPieces(QPainter& p, const Shape& shape, ShapeMode mode, const StrokeStyle& stroke, const Color& color,
                      Size size, const std::function<QPainterPath()>& outline) {
    using K = Shape::Kind;
    if (shape.kind != K::rectangle && shape.kind != K::roundedRectangle && shape.kind != K::capsule) return false;
    if (!stroke.dash.empty() || mode == ShapeMode::fill) return false;
    auto* image = dynamic_cast<QImage*>(p.device());
    if (!image || image->format() != QImage::Format_ARGB32_Premultiplied || p.opacity() < 1 ||
        p.compositionMode() != QPainter::CompositionMode_SourceOver || !p.testRenderHint(QPainter::Antialiasing))
        return false;
    const QTransform dt = p.deviceTransform();
    if (dt.type() > QTransform::TxScale || dt.m11() <= 0 || std::abs(dt.m11() - dt.m22()) > 1e-9) return false;
    const double k = dt.m11();
    const QRectF local(0, 0, size.width, size.height);
    const auto reach = cornerReach(shape, local);
    if (!reach) return false;
    const QRectF dev = dt.mapRect(local);
    if (dev.width() > 8192 || dev.height() > 8192) return false;
    const double line = stroke.lineWidth;
    // How far the line reaches out of the shape (a mitred corner the furthest), and into it along the straight
    // edges and at the corners, with two points more for the smoothing.
    const double out = (mode == ShapeMode::stroke ? line / 2 * std::max(1.0, stroke.miterLimit) : 0) + 2;
    const double edgeIn = line + 2, cornerIn = *reach + line + 2;
    const QPoint origin(int(std::floor(dev.left())), int(std::floor(dev.top())));
    const QPointF frac = dev.topLeft() - QPointF(origin);
    // In device pixels from the origin: the outer box, and the insides of the edges' and the corners' bands.
    const QRectF d(frac, dev.size());
    const int ol = int(std::floor(d.left() - out * k)), ot = int(std::floor(d.top() - out * k));
    const int orr = int(std::ceil(d.right() + out * k)), ob = int(std::ceil(d.bottom() + out * k));
    const int el = int(std::ceil(d.left() + edgeIn * k)), et = int(std::ceil(d.top() + edgeIn * k));
    const int er = int(std::floor(d.right() - edgeIn * k)), eb = int(std::floor(d.bottom() - edgeIn * k));
    int cl = int(std::ceil(d.left() + cornerIn * k)), ct = int(std::ceil(d.top() + cornerIn * k));
    int cr = int(std::floor(d.right() - cornerIn * k)), cb = int(std::floor(d.bottom() - cornerIn * k));
    // Corners that meet (a capsule's ends) share the line between them.
    if (cr < cl) cl = cr = (cl + cr) / 2;
    if (cb < ct) ct = cb = (ct + cb) / 2;
    // Too small for a clear inside: stroked as it is.
    if (er <= el || eb <= et || (cr == cl && cb == ct)) return false;

    uint64_t key = mix(uint64_t(shape.kind) + 1, uint64_t(shape.style) + 7);
    key = mix(key, uint64_t(mode) + 11);
    key = mix(key, uint64_t(stroke.lineJoin) * 16 + uint64_t(stroke.lineCap));
    key = mix(key, toQColor(color).rgba64());
    for (double v : {shape.cornerWidth, shape.cornerHeight, size.width, size.height, line, stroke.miterLimit, k,
                     frac.x(), frac.y()})
        key = hashDouble(key, v);

    auto& cache = strokePiecesCache();
    std::shared_ptr<const StrokePieces> pieces;
    {
        std::lock_guard<std::mutex> g(cache.lock);
        if (auto* found = cache.lru.find(key)) pieces = *found;
    }
    if (!pieces) {
        auto made = std::make_shared<StrokePieces>();
        const QPainterPath path = outline();
        const QPen pen = toPen(color, stroke, local);
        const QRect boxes[] = {
            QRect(QPoint(ol, ot), QPoint(cl - 1, ct - 1)),   // corners
            QRect(QPoint(cr, ot), QPoint(orr - 1, ct - 1)),
            QRect(QPoint(ol, cb), QPoint(cl - 1, ob - 1)),
            QRect(QPoint(cr, cb), QPoint(orr - 1, ob - 1)),
            QRect(QPoint(cl, ot), QPoint(cr - 1, et - 1)),   // top and bottom edges between the corners
            QRect(QPoint(cl, eb), QPoint(cr - 1, ob - 1)),
            QRect(QPoint(ol, ct), QPoint(el - 1, cb - 1)),   // the sides between the corners
            QRect(QPoint(er, ct), QPoint(orr - 1, cb - 1)),
        };
        // Stroked once whole, as into the picture (a thin line's stroker works along the lines it is not cut
        // short of), then cut into the pieces kept.
        const QRect outer(QPoint(ol, ot), QPoint(orr - 1, ob - 1));
        QImage whole = acquireLayer(outer.width(), outer.height());
        {
            QPainter bp(&whole);
            bp.setRenderHint(QPainter::Antialiasing, true);
            bp.setTransform(dt * QTransform::fromTranslate(-origin.x() - outer.x(), -origin.y() - outer.y()));
            bp.strokePath(path, pen);
        }
        for (const QRect& box : boxes) {
            if (box.isEmpty()) continue;
            QImage img = whole.copy(box.translated(-outer.topLeft()));
            made->bytes += size_t(img.sizeInBytes());
            made->pieces.push_back({box.topLeft(), std::move(img)});
        }
        releaseLayer(std::move(whole));
        pieces = made;
        std::lock_guard<std::mutex> g(cache.lock);
        cache.lru.put(key, pieces);
    }
    // Drawn on the device's pixel grid, each picture's pixels onto the picture's own.
    const double dpr = image->devicePixelRatio();
    p.save();
    p.setWorldTransform(QTransform::fromScale(1 / dpr, 1 / dpr));
    const QRect clip = p.hasClipping() ? p.clipBoundingRect().toAlignedRect() : image->rect();
    for (const auto& piece : pieces->pieces) {
        const QRect at(origin + piece.at, piece.pixels.size());
        if (at.intersects(clip)) p.drawImage(at.topLeft(), piece.pixels);
    }
    p.restore();
    return true;
}

// ---- Shapes and colours as views ----------------------------------------------------------------------------

namespace {

class ShapeNode : public Node {
  public:
    Shape shape;
    ShapeMode mode = ShapeMode::fill;
    std::optional<ShapeStyle> style;  // none: the environment's foreground
    StrokeStyle stroke;
    void build(BuildCtx& ctx, std::vector<Element*>& out) const override {
        auto* e = ctx.frame->make<ShapeElement>();
        e->key = ctx.id;
        e->anim = ctx.tx;
        e->transition = ctx.transition;
        e->shape = shape;
        e->mode = mode;
        e->style = style ? *style : ctx.env->foreground;
        e->stroke = stroke;
        out.push_back(e);
    }
};

View shapeView(Shape s, ShapeMode mode, std::optional<ShapeStyle> style, StrokeStyle stroke = {}) {
    auto n = std::make_shared<ShapeNode>();
    n->shape = std::move(s);
    n->mode = mode;
    n->style = std::move(style);
    n->stroke = std::move(stroke);
    return View(n);
}

}  // namespace

}  // namespace lf::ui::detail

namespace lf::ui {

using namespace detail;

View::View(Shape shape) : View(shapeView(std::move(shape), ShapeMode::fill, std::nullopt)) {}
View::View(Color color) : View(shapeView(Rectangle(), ShapeMode::fill, ShapeStyle(color))) {}
View::View(LinearGradient g) : View(shapeView(Rectangle(), ShapeMode::fill, ShapeStyle(std::move(g)))) {}
View::View(RadialGradient g) : View(shapeView(Rectangle(), ShapeMode::fill, ShapeStyle(std::move(g)))) {}
View::View(AngularGradient g) : View(shapeView(Rectangle(), ShapeMode::fill, ShapeStyle(std::move(g)))) {}
View Shape::fill(ShapeStyle style) const {
    return shapeView(*this, ShapeMode::fill, std::move(style));
}
View Shape::stroke(ShapeStyle style, double lineWidth) const {
    StrokeStyle s;
    s.lineWidth = lineWidth;
    return stroke(std::move(style), s);
}
View Shape::stroke(ShapeStyle style, StrokeStyle s) const {
    return shapeView(*this, ShapeMode::stroke, std::move(style), std::move(s));
}
View Shape::strokeBorder(ShapeStyle style, double lineWidth) const {
    StrokeStyle s;
    s.lineWidth = lineWidth;
    return strokeBorder(std::move(style), s);
}
View Shape::strokeBorder(ShapeStyle style, StrokeStyle s) const {
    return shapeView(*this, ShapeMode::strokeBorder, std::move(style), std::move(s));
}

}  // namespace lf::ui
