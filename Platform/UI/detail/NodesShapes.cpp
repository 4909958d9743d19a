#include "Platform/UI/detail/NodesShared.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numeric>
#include <optional>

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

// Keys of kept pictures asked for once: a picture is made at its second sight, so one whose key changes at each
// painting (a size, colour or place that animates) makes none.
struct Sightings {
    LruCache<uint64_t, bool> seen{512};
    // Whether `key` was asked for before; else it is noted.
    bool again(uint64_t key) {
        if (seen.find(key)) return true;
        seen.put(key, true);
        return false;
    }
};

// Pictures of one kind kept by key within a byte budget, shared by the threads that paint.
template <class Picture>
struct KeptPictures {
    KeptPictures(size_t budget, double idleSeconds)
        : lru{budget, [](const std::shared_ptr<const Picture>& p) { return p->bytes; }, idleSeconds, frameTime,
              pictureOwner} {}
    // The picture kept for `key`; null when it is to be made now; nullopt when it is not worth making yet (its first
    // sight, where `secondSight` asks for one).
    std::optional<std::shared_ptr<const Picture>> find(uint64_t key, bool secondSight = true) {
        std::lock_guard<std::mutex> g(lock);
        if (auto* found = lru.find(key)) return *found;
        if (secondSight && !seen.again(key)) return std::nullopt;
        return nullptr;
    }
    void put(uint64_t key, std::shared_ptr<const Picture> picture) {
        std::lock_guard<std::mutex> g(lock);
        lru.put(key, std::move(picture));
    }
    size_t used() {
        std::lock_guard<std::mutex> g(lock);
        return lru.used();
    }
    size_t trim() {
        std::lock_guard<std::mutex> g(lock);
        return lru.trim();
    }
    void releaseOwner(uint64_t owner) {
        std::lock_guard<std::mutex> g(lock);
        lru.releaseOwner(owner);
    }

private:
    std::mutex lock;
    LruCache<uint64_t, std::shared_ptr<const Picture>> lru;
    Sightings seen;
};

KeptPictures<StrokePieces>& strokePiecesCache() {
    static auto* cache = new KeptPictures<StrokePieces>(kStrokePiecesBudget, kPictureIdleSeconds);
    return *cache;
}

uint64_t hashDouble(uint64_t h, double v) {
    uint64_t bits = 0;
    static_assert(sizeof bits == sizeof v);
    std::memcpy(&bits, &v, sizeof v);
    return mix(h, bits);
}

// The image a painter draws into when kept pieces can stand in for its drawing: premultiplied pixels, plain
// antialiased source-over at full opacity, under a uniform positive scale and a move; else null.
QImage* plainScaledImage(QPainter& p) {
    auto* image = dynamic_cast<QImage*>(p.device());
    if (!image || image->format() != QImage::Format_ARGB32_Premultiplied || p.opacity() < 1 ||
        p.compositionMode() != QPainter::CompositionMode_SourceOver || !p.testRenderHint(QPainter::Antialiasing))
        return nullptr;
    const QTransform dt = p.deviceTransform();
    if (dt.type() > QTransform::TxScale || dt.m11() <= 0 || std::abs(dt.m11() - dt.m22()) > 1e-9) return nullptr;
    return image;
}

}  // namespace

size_t strokePiecesBytes() {
    return strokePiecesCache().used();
}

bool strokeFromPieces(QPainter& p, const Shape& shape, ShapeMode mode, const StrokeStyle& stroke, const Color& color,
                      Size size, const std::function<QPainterPath()>& outline, const QRegion* parts, bool secondSight) {
    using K = Shape::Kind;
    if (shape.kind != K::rectangle && shape.kind != K::roundedRectangle && shape.kind != K::capsule) return false;
    if (!stroke.dash.empty() || mode == ShapeMode::fill) return false;
    auto* image = plainScaledImage(p);
    if (!image) return false;
    const QTransform dt = p.deviceTransform();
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
    const auto kept = cache.find(key, secondSight);
    if (!kept) return false;
    std::shared_ptr<const StrokePieces> pieces = *kept;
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
        cache.put(key, pieces);
    }
    // Drawn on the device's pixel grid, each picture's pixels onto the picture's own.
    const double dpr = image->devicePixelRatio();
    // Only the transform is set and put back: saving the painter's whole state allocates a kilobyte.
    const QTransform world = p.worldTransform();
    p.setWorldTransform(QTransform::fromScale(1 / dpr, 1 / dpr));
    const QRect clip = p.hasClipping() ? p.clipBoundingRect().toAlignedRect() : image->rect();
    for (const auto& piece : pieces->pieces) {
        const QRect at(origin + piece.at, piece.pixels.size());
        if (!at.intersects(clip) || (parts && copyWithinParts(p, at.topLeft(), piece.pixels, *parts))) continue;
        // Under a clip of many rectangles, within the piece: Qt lists the spans of a clip narrowed so for the
        // piece's rows alone, where the first copy under the clip around it (a frame's repainted pieces) would list
        // them for each of its rectangles on every row of the window.
        const bool narrowed = parts && p.hasClipping();
        if (narrowed) {
            p.save();
            p.setClipRect(at, Qt::IntersectClip);
        }
        // A tall piece (a card's side) in bands of a few rows: under a clip of many rectangles Qt blends it span by
        // span, and hands a blend of 96 spans or more to its pool unless it runs there, a wake-up of another
        // thread and a wait for it. Each pixel is blended as in one copy.
        constexpr int kBand = 32;
        const int rows = piece.pixels.height();
        if (rows <= kBand || !p.hasClipping())
            p.drawImage(at.topLeft(), piece.pixels);
        else
            for (int y = 0; y < rows; y += kBand)
                p.drawImage(at.topLeft() + QPoint(0, y), piece.pixels,
                            QRect(0, y, piece.pixels.width(), std::min(kBand, rows - y)));
        if (narrowed) p.restore();
    }
    p.setWorldTransform(world);
    return true;
}

// ---- Fills copied from a picture of the shape with its straight middle cut out ----

namespace {

// A shape filled once with one colour into a picture of its device pixels, with its longest run of equal columns
// and its longest run of equal rows each cut to one: a card at any width keeps its corners and one column of its
// middle. Drawn back at whole pixels, each block as it was and the run's column or row repeated.
struct FillPieces {
    QImage picture;
    int w = 0, h = 0;              // the whole picture's size
    int runX = -1, runW = 0;       // the run of equal columns (in the whole picture): where it starts, how long
    int runY = -1, runH = 0;
    int tileW = 0, tileH = 0;      // how much of each run the picture keeps, copied again along it
    bool solidMiddle = false;      // the middle of both runs is the colour at full cover: filled as a rectangle
    size_t bytes = 0;
};

// Runs are kept this long: copying a picture at its own size is fast, stretching one is not.
constexpr int kFillTile = 256;

constexpr size_t kFillPiecesBudget = 4u << 20;

// A shape is kept from its second painting on, so one that animates its size or colour is filled as it is.
KeptPictures<FillPieces>& fillPiecesCache() {
    static auto* cache = new KeptPictures<FillPieces>(kFillPiecesBudget, kPictureIdleSeconds);
    return *cache;
}

// The longest run of equal columns (`columns`) or rows of a picture: its start and length.
std::pair<int, int> longestEqualRun(const QImage& img, bool columns) {
    const int n = columns ? img.width() : img.height();
    int bestAt = 0, bestLen = n > 0 ? 1 : 0, at = 0;
    for (int i = 1; i < n; ++i) {
        bool same = true;
        if (columns) {
            for (int y = 0; y < img.height() && same; ++y) {
                const auto* row = reinterpret_cast<const uint32_t*>(img.constScanLine(y));
                same = row[i] == row[i - 1];
            }
        } else {
            same = std::memcmp(img.constScanLine(i), img.constScanLine(i - 1), size_t(img.width()) * 4) == 0;
        }
        if (!same) at = i;
        else if (i - at + 1 > bestLen) bestAt = at, bestLen = i - at + 1;
    }
    return {bestAt, bestLen};
}

std::shared_ptr<const FillPieces> makeFillPieces(const QPainterPath& path, const QColor& colour, const QTransform& toBox,
                                                 QSize box) {
    QImage whole = acquireLayer(box.width(), box.height());
    {
        QPainter bp(&whole);
        bp.setRenderHint(QPainter::Antialiasing, true);
        bp.setTransform(toBox);
        bp.fillPath(path, colour);
    }
    auto made = std::make_shared<FillPieces>();
    made->w = box.width(), made->h = box.height();
    const auto [cx, cw] = longestEqualRun(whole, true);
    if (cw > kFillTile) made->runX = cx, made->runW = cw, made->tileW = kFillTile;
    const int cutW = made->runX < 0 ? 0 : made->runW - made->tileW;
    const int keepW = made->w - cutW;
    QImage narrow(keepW, made->h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < made->h; ++y) {
        const auto* from = reinterpret_cast<const uint32_t*>(whole.constScanLine(y));
        auto* to = reinterpret_cast<uint32_t*>(narrow.scanLine(y));
        if (made->runX < 0) {
            std::memcpy(to, from, size_t(made->w) * 4);
        } else {
            const int head = made->runX + made->tileW;
            std::memcpy(to, from, size_t(head) * 4);
            std::memcpy(to + head, from + made->runX + made->runW, size_t(made->w - made->runX - made->runW) * 4);
        }
    }
    releaseLayer(std::move(whole));
    const auto [ry, rh] = longestEqualRun(narrow, false);
    if (rh > kFillTile) made->runY = ry, made->runH = rh, made->tileH = kFillTile;
    if (made->runY < 0) {
        made->picture = std::move(narrow);
    } else {
        const int head = made->runY + made->tileH, cutH = made->runH - made->tileH;
        made->picture = QImage(keepW, made->h - cutH, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < made->picture.height(); ++y)
            std::memcpy(made->picture.scanLine(y), narrow.constScanLine(y < head ? y : y + cutH), size_t(keepW) * 4);
    }
    // Where both runs cross, one pixel everywhere: if it is what the colour fills at full cover, it is filled so.
    if (made->runX >= 0 && made->runY >= 0) {
        QImage solid(1, 1, QImage::Format_ARGB32_Premultiplied);
        solid.fill(Qt::transparent);
        {
            QPainter sp(&solid);
            sp.fillRect(QRect(0, 0, 1, 1), colour);
        }
        made->solidMiddle = made->picture.pixel(made->runX, made->runY) == solid.pixel(0, 0);
    }
    made->bytes = sizeof(FillPieces) + size_t(made->picture.sizeInBytes());
    return made;
}

}  // namespace

uint64_t outlineKey(const Shape& shape, const Path& path) {
    uint64_t key = mix(uint64_t(shape.kind) + 1, uint64_t(shape.style) + 7);
    key = hashDouble(hashDouble(key, shape.cornerWidth), shape.cornerHeight);
    if (shape.kind == Shape::Kind::custom)
        for (const auto& e : path.elements()) {
            key = mix(key, uint64_t(e.op) + 3);
            const int points = e.op == Path::Op::cubic ? 3 : e.op == Path::Op::quad ? 2 : e.op == Path::Op::close ? 0 : 1;
            for (int i = 0; i < points; ++i) key = hashDouble(hashDouble(key, e.p[i].x), e.p[i].y);
        }
    return key;
}

size_t fillPiecesBytes() {
    return fillPiecesCache().used();
}

// ---- Gradient fills copied from a picture of them ----

namespace {

// A shape filled with a gradient, drawn once into a picture of its device pixels (cut to the pixels it sets).
struct GradientFill {
    QImage picture;
    QPoint at;  // device pixels from the whole-pixel origin
    size_t bytes = 0;
};

// A card's glow at scale 2 is some 600 KB; held for longer than other pictures, since a card shown again after a
// while (the next request of an agent) asks for the same one.
constexpr size_t kGradientFillBudget = 2u << 20;
constexpr double kGradientFillIdleSeconds = 10 * kPictureIdleSeconds;

KeptPictures<GradientFill>& gradientFillCache() {
    static auto* cache = new KeptPictures<GradientFill>(kGradientFillBudget, kGradientFillIdleSeconds);
    return *cache;
}

uint64_t hashGradientBrush(uint64_t key, const QBrush& brush) {
    const QGradient* g = brush.gradient();
    key = mix(key, uint64_t(g->type()) * 64 + uint64_t(g->spread()) * 8 + uint64_t(g->coordinateMode()) * 2 +
                       uint64_t(g->interpolationMode()));
    for (const auto& [at, colour] : g->stops()) key = mix(hashDouble(key, at), colour.rgba64());
    auto points = [&key](std::initializer_list<double> vs) {
        for (double v : vs) key = hashDouble(key, v);
    };
    if (g->type() == QGradient::LinearGradient) {
        const auto* l = static_cast<const QLinearGradient*>(g);
        points({l->start().x(), l->start().y(), l->finalStop().x(), l->finalStop().y()});
    } else if (g->type() == QGradient::RadialGradient) {
        const auto* r = static_cast<const QRadialGradient*>(g);
        points({r->center().x(), r->center().y(), r->radius(), r->focalPoint().x(), r->focalPoint().y(),
                r->focalRadius()});
    } else {
        const auto* c = static_cast<const QConicalGradient*>(g);
        points({c->center().x(), c->center().y(), c->angle()});
    }
    const QTransform& t = brush.transform();
    points({t.m11(), t.m12(), t.m21(), t.m22(), t.dx(), t.dy()});
    return key;
}

}  // namespace

bool fillGradientFromPicture(QPainter& p, const QPainterPath& path, const QBrush& brush) {
    // An opaque gradient's smoothed edge is mixed with what lies under it in one step where a picture of it would be
    // drawn over it in another, a level apart: only a radial gradient with some translucency (a glow) is kept (a
    // linear one's colours come out a level apart at places in a picture).
    const QGradient* gradient = brush.gradient();
    if (!gradient || gradient->type() != QGradient::RadialGradient) return false;
    const QGradientStops stops = gradient->stops();
    if (std::all_of(stops.begin(), stops.end(), [](const QGradientStop& s) { return s.second.alpha() == 255; }))
        return false;
    auto* image = plainScaledImage(p);
    if (!image) return false;
    const QTransform dt = p.deviceTransform();
    const double k = dt.m11();
    // On whole device pixels only: Qt works a gradient's colour out at each pixel from where it lies, and off them
    // the picture's pixels lie at places that differ in their last bits from those of the picture it is drawn onto.
    if (dt.dx() != std::floor(dt.dx()) || dt.dy() != std::floor(dt.dy())) return false;
    const QPoint origin(int(dt.dx()), int(dt.dy()));
    // The path's device pixels from the origin, a pixel more on each side for the smoothing.
    const QTransform toPixels(k, 0, 0, k, 0, 0);
    const QRectF dev = toPixels.mapRect(path.controlPointRect());
    if (dev.isEmpty() || dev.width() > 4096 || dev.height() > 4096) return false;
    const QRect box(QPoint(int(std::floor(dev.left())) - 1, int(std::floor(dev.top())) - 1),
                    QPoint(int(std::ceil(dev.right())), int(std::ceil(dev.bottom()))));
    if (size_t(box.width()) * size_t(box.height()) * 4 > kGradientFillBudget / 2) return false;
    // Only where no clip cuts into it: Qt works a gradient out along each run of pixels from the run's first, and a
    // run a clip starts lands a level apart here and there from the picture's.
    const double dpr = image->devicePixelRatio();
    if (p.hasClipping()) {
        // (The clip without the painter's own transform lies in the picture's points.)
        p.save();
        p.resetTransform();
        const QRegion clip = p.clipRegion();
        p.restore();
        const QRectF at(QPointF(origin + box.topLeft()) / dpr, QSizeF(box.size()) / dpr);
        if (!(QRegion(at.toAlignedRect()) - clip).isEmpty()) return false;
    }
    uint64_t key = hashGradientBrush(mix(0x96AD1E47, uint64_t(path.fillRule()) + 1), brush);
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        key = hashDouble(hashDouble(mix(key, uint64_t(e.type) + 1), e.x), e.y);
    }
    key = hashDouble(key, k);

    auto& cache = gradientFillCache();
    const auto kept = cache.find(key);
    if (!kept) return false;
    std::shared_ptr<const GradientFill> fill = *kept;
    if (!fill) {
        // Filled as onto the picture (each pixel the gradient's colour at its coverage over nothing), then cut to the
        // pixels it set: a gradient fading out inside its shape leaves much of it clear.
        QImage whole = acquireLayer(box.width(), box.height());
        {
            QPainter bp(&whole);
            bp.setRenderHint(QPainter::Antialiasing, true);
            bp.setTransform(toPixels * QTransform::fromTranslate(-box.x(), -box.y()));
            bp.fillPath(path, brush);
        }
        int top = whole.height(), bottom = -1, left = whole.width(), right = -1;
        for (int y = 0; y < whole.height(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(whole.constScanLine(y));
            int x0 = 0, x1 = whole.width() - 1;
            while (x0 <= x1 && !row[x0]) ++x0;
            if (x0 > x1) continue;
            while (!row[x1]) --x1;
            top = std::min(top, y), bottom = y;
            left = std::min(left, x0), right = std::max(right, x1);
        }
        auto made = std::make_shared<GradientFill>();
        if (bottom >= 0) {
            const QRect set(QPoint(left, top), QPoint(right, bottom));
            made->picture = whole.copy(set);
            made->at = box.topLeft() + set.topLeft();
            made->bytes = size_t(made->picture.sizeInBytes());
        }
        releaseLayer(std::move(whole));
        fill = made;
        cache.put(key, fill);
    }
    if (fill->picture.isNull()) return true;
    // Drawn at whole pixels: its pixels onto the ones it was made for.
    const QTransform world = p.worldTransform();
    p.setWorldTransform(QTransform::fromScale(1 / dpr, 1 / dpr));
    p.drawImage(origin + fill->at, fill->picture);
    p.setWorldTransform(world);
    return true;
}

size_t gradientFillBytes() {
    return gradientFillCache().used();
}

size_t trimShapePieces() {
    return strokePiecesCache().trim() + gradientFillCache().trim() + fillPiecesCache().trim();
}

void releaseShapePiecesOf(uint64_t owner) {
    strokePiecesCache().releaseOwner(owner);
    gradientFillCache().releaseOwner(owner);
    fillPiecesCache().releaseOwner(owner);
}

bool fillFromPieces(QPainter& p, uint64_t outlineKey, const Color& color, Size size,
                    const std::function<QPainterPath()>& outline) {
    auto* image = plainScaledImage(p);
    if (!image) return false;
    const QTransform dt = p.deviceTransform();
    const double k = dt.m11();
    const QRectF dev = dt.mapRect(QRectF(0, 0, size.width, size.height));
    if (dev.width() < 8 || dev.height() < 8 || dev.width() > 4096 || dev.height() > 4096) return false;
    const QPoint origin(int(std::floor(dev.left())) - 1, int(std::floor(dev.top())) - 1);
    const QPointF frac = dev.topLeft() - QPointF(origin);
    const QSize box(int(std::ceil(dev.right())) + 1 - origin.x(), int(std::ceil(dev.bottom())) + 1 - origin.y());
    const QColor colour = toQColor(color);
    uint64_t key = mix(outlineKey, colour.rgba64());
    for (double v : {size.width, size.height, k, frac.x(), frac.y()}) key = hashDouble(key, v);

    auto& cache = fillPiecesCache();
    const auto kept = cache.find(key);
    if (!kept) return false;
    std::shared_ptr<const FillPieces> pieces = *kept;
    if (!pieces) {
        pieces = makeFillPieces(outline(), colour,
                                dt * QTransform::fromTranslate(-origin.x(), -origin.y()), box);
        cache.put(key, pieces);
    }
    // Drawn on the device's pixel grid: each block of the picture onto its own pixels, a run's one column or row
    // repeated (nearest pixel: a copy).
    const double dpr = image->devicePixelRatio();
    p.save();
    p.setWorldTransform(QTransform::fromScale(1 / dpr, 1 / dpr));
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    const QRect clip = p.hasClipping() ? p.clipBoundingRect().toAlignedRect() : image->rect();
    const FillPieces& f = *pieces;
    // Along each axis: the part before the run, the run (its kept tile copied again along it), the part after.
    struct Span {
        int from, length, source, sourceLength;
    };
    auto spans = [](int whole, int run, int runLength, int tile, Span out[3]) {
        if (run < 0) {
            out[0] = {0, whole, 0, whole};
            return 1;
        }
        out[0] = {0, run, 0, run};
        out[1] = {run, runLength, run, tile};
        out[2] = {run + runLength, whole - run - runLength, run + tile, whole - run - runLength};
        return 3;
    };
    Span xs[3], ys[3];
    const int nx = spans(f.w, f.runX, f.runW, f.tileW, xs), ny = spans(f.h, f.runY, f.runH, f.tileH, ys);
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const Span &sx = xs[i], &sy = ys[j];
            if (sx.length <= 0 || sy.length <= 0) continue;
            const QRect at(origin.x() + sx.from, origin.y() + sy.from, sx.length, sy.length);
            const QRect seen = at & clip;
            if (seen.isEmpty()) continue;
            if (f.solidMiddle && i == 1 && j == 1) {
                p.fillRect(seen, colour);
                continue;
            }
            // Copies of the block's source at its own size, over the pixels seen.
            const int x0 = at.x() + (seen.x() - at.x()) / sx.sourceLength * sx.sourceLength;
            const int y0 = at.y() + (seen.y() - at.y()) / sy.sourceLength * sy.sourceLength;
            for (int y = y0; y <= seen.bottom(); y += sy.sourceLength)
                for (int x = x0; x <= seen.right(); x += sx.sourceLength) {
                    const int cw = std::min(sx.sourceLength, at.right() + 1 - x);
                    const int ch = std::min(sy.sourceLength, at.bottom() + 1 - y);
                    p.drawImage(QPoint(x, y), f.picture, QRect(sx.source, sy.source, cw, ch));
                }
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
