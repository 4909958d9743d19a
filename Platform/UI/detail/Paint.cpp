#include <QConicalGradient>
#include <QFontDatabase>
#include <QHashFunctions>
#include <QImage>
#include <QLinearGradient>
#include <QRadialGradient>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "Platform/Foundation/FreeMemory.h"
#include "Platform/UI/detail/LruCache.h"
#include "Platform/UI/detail/Nodes.h"
#include "Platform/UI/detail/SharedCache.h"

namespace lf::ui::detail {

QColor toQColor(const Color& c) {
    return QColor::fromRgbF(float(std::clamp(c.red, 0.0, 1.0)), float(std::clamp(c.green, 0.0, 1.0)),
                            float(std::clamp(c.blue, 0.0, 1.0)), float(std::clamp(c.alpha, 0.0, 1.0)));
}

QPainterPath toQPath(const Path& path) {
    QPainterPath q;
    for (const auto& e : path.elements()) {
        switch (e.op) {
            case Path::Op::move:
                q.moveTo(e.p[0].x, e.p[0].y);
                break;
            case Path::Op::line:
                q.lineTo(e.p[0].x, e.p[0].y);
                break;
            case Path::Op::quad:
                q.quadTo(e.p[0].x, e.p[0].y, e.p[1].x, e.p[1].y);
                break;
            case Path::Op::cubic:
                q.cubicTo(e.p[0].x, e.p[0].y, e.p[1].x, e.p[1].y, e.p[2].x, e.p[2].y);
                break;
            case Path::Op::close:
                q.closeSubpath();
                break;
        }
    }
    return q;
}

bool polygonOf(const Path& path, std::vector<QPointF>& out) {
    out.clear();
    const std::vector<Path::Element>& elements = path.elements();
    if (elements.size() < 6 || elements[0].op != Path::Op::move) return false;
    // (Qt refuses a coordinate that is not finite or is beyond 1e128; such a path is left to it.)
    auto valid = [](const Point& p) { return std::abs(p.x) < 1e128 && std::abs(p.y) < 1e128; };
    out.reserve(elements.size() + 1);
    for (size_t i = 0; i < elements.size(); ++i) {
        const Path::Element& e = elements[i];
        if (!valid(e.p[0]) && e.op != Path::Op::close) return false;
        const QPointF p(e.p[0].x, e.p[0].y);
        if (i == 0) {
            out.push_back(p);
        } else if (e.op == Path::Op::line) {
            // QPainterPath::lineTo leaves out a point on the last (as QPointF compares them).
            if (!(p == out.back())) out.push_back(p);
        } else if (e.op == Path::Op::close && i + 1 == elements.size()) {
            // closeSubpath: a last point apart from the first by Qt's fuzz is put on it, any other joined to it.
            const QPointF first = out.front();
            QPointF& last = out.back();
            if (first.x() != last.x() || first.y() != last.y()) {
                if (qFuzzyCompare(first.x(), last.x()) && qFuzzyCompare(first.y(), last.y()))
                    last = first;
                else
                    out.push_back(first);
            }
        } else {
            return false;
        }
    }
    return out.size() >= 6;
}

namespace {

// Stops for Qt: a clear stop takes its neighbours' colour at alpha 0 (split in two when the neighbours differ),
// so fades never pass through grey.
QGradientStops toStops(const std::vector<GradientStop>& in, const std::function<double(double)>& remap) {
    QGradientStops out;
    auto push = [&](double pos, const Color& c) {
        pos = std::clamp(remap(pos), 0.0, 1.0);
        // Qt keeps one colour per position; nudge equal positions so a hard step survives.
        if (!out.isEmpty() && pos <= out.back().first) pos = std::min(1.0, out.back().first + 1e-6);
        out.push_back({pos, toQColor(c)});
    };
    for (size_t i = 0; i < in.size(); ++i) {
        const Color& c = in[i].color;
        if (c.alpha > 0) {
            push(in[i].location, c);
            continue;
        }
        const Color* prev = i > 0 && in[i - 1].color.alpha > 0 ? &in[i - 1].color : nullptr;
        const Color* next = i + 1 < in.size() && in[i + 1].color.alpha > 0 ? &in[i + 1].color : nullptr;
        if (prev) push(in[i].location, prev->opacity(0));
        if (next && (!prev || !(*next == *prev))) push(in[i].location, next->opacity(0));
        if (!prev && !next) push(in[i].location, c);
    }
    return out;
}

void sortStops(std::vector<GradientStop>& s) {
    std::stable_sort(s.begin(), s.end(), [](const auto& a, const auto& b) { return a.location < b.location; });
}

}  // namespace

QBrush toBrush(const ShapeStyle& style, const QRectF& b) {
    if (auto* c = std::get_if<Color>(&style)) return QBrush(toQColor(*c));
    if (auto* g = std::get_if<LinearGradient>(&style)) {
        auto stops = g->gradient.stops;
        sortStops(stops);
        QLinearGradient q(b.x() + g->startPoint.x * b.width(), b.y() + g->startPoint.y * b.height(),
                          b.x() + g->endPoint.x * b.width(), b.y() + g->endPoint.y * b.height());
        q.setStops(toStops(stops, [](double t) { return t; }));
        return QBrush(q);
    }
    if (auto* g = std::get_if<RadialGradient>(&style)) {
        auto stops = g->gradient.stops;
        sortStops(stops);
        QPointF c(b.x() + g->center.x * b.width(), b.y() + g->center.y * b.height());
        double r0 = std::max(0.0, g->startRadius), r1 = std::max(r0 + 1e-6, g->endRadius);
        QRadialGradient q(c, r1);
        // A start radius maps onto a concentric gradient whose stops begin at r0 / r1.
        auto remap = [r0, r1](double t) { return (r0 + t * (r1 - r0)) / r1; };
        QGradientStops qs = toStops(stops, remap);
        if (r0 > 0 && !qs.isEmpty()) qs.prepend({0.0, qs.front().second});
        q.setStops(qs);
        return QBrush(q);
    }
    auto& g = std::get<AngularGradient>(style);
    auto stops = g.gradient.stops;
    sortStops(stops);
    QPointF c(b.x() + g.center.x * b.width(), b.y() + g.center.y * b.height());
    double span = std::clamp((g.endAngle.radians - g.startAngle.radians) * 180.0 / M_PI, 0.0, 360.0);
    // Qt's conical gradient turns the other way: start at -startAngle and mirror the stop positions.
    QConicalGradient q(c, -g.startAngle.degrees());
    QGradientStops qs;
    std::vector<GradientStop> mirrored;
    for (auto it = stops.rbegin(); it != stops.rend(); ++it)
        mirrored.push_back({it->color, 1 - it->location * span / 360.0});
    if (span < 360 && !stops.empty()) {
        // Outside the sweep: the last colour, then the first colour at the seam.
        mirrored.insert(mirrored.begin(), {stops.back().color, 1e-6});
        mirrored.insert(mirrored.begin(), {stops.front().color, 0});
    }
    q.setStops(toStops(mirrored, [](double t) { return t; }));
    return QBrush(q);
}

QPen toPen(const ShapeStyle& style, const StrokeStyle& s, const QRectF& bounds) {
    QPen pen(toBrush(style, bounds), s.lineWidth);
    pen.setCapStyle(s.lineCap == LineCap::round    ? Qt::RoundCap
                    : s.lineCap == LineCap::square ? Qt::SquareCap
                                                   : Qt::FlatCap);
    pen.setJoinStyle(s.lineJoin == LineJoin::round   ? Qt::RoundJoin
                     : s.lineJoin == LineJoin::bevel ? Qt::BevelJoin
                                                     : Qt::SvgMiterJoin);
    // Qt measures the miter from the joint: half of the framework's ratio.
    pen.setMiterLimit(s.miterLimit / 2);
    if (!s.dash.empty() && s.lineWidth > 0) {
        QList<qreal> pattern;
        for (double d : s.dash) pattern.push_back(std::max(d, 1e-3) / s.lineWidth);
        if (pattern.size() % 2) pattern.append(QList<qreal>(pattern));
        pen.setDashPattern(pattern);
        pen.setDashOffset(s.dashPhase / s.lineWidth);
    }
    return pen;
}

QPainter::CompositionMode toComposition(BlendMode m) {
    switch (m) {
        case BlendMode::normal:
            return QPainter::CompositionMode_SourceOver;
        case BlendMode::multiply:
            return QPainter::CompositionMode_Multiply;
        case BlendMode::screen:
            return QPainter::CompositionMode_Screen;
        case BlendMode::overlay:
            return QPainter::CompositionMode_Overlay;
        case BlendMode::darken:
            return QPainter::CompositionMode_Darken;
        case BlendMode::lighten:
            return QPainter::CompositionMode_Lighten;
        case BlendMode::colorDodge:
            return QPainter::CompositionMode_ColorDodge;
        case BlendMode::colorBurn:
            return QPainter::CompositionMode_ColorBurn;
        case BlendMode::softLight:
            return QPainter::CompositionMode_SoftLight;
        case BlendMode::hardLight:
            return QPainter::CompositionMode_HardLight;
        case BlendMode::difference:
            return QPainter::CompositionMode_Difference;
        case BlendMode::exclusion:
            return QPainter::CompositionMode_Exclusion;
        case BlendMode::plusLighter:
            return QPainter::CompositionMode_Plus;
        case BlendMode::plusDarker:
            return QPainter::CompositionMode_Multiply;
        case BlendMode::destinationOver:
            return QPainter::CompositionMode_DestinationOver;
        case BlendMode::destinationOut:
            return QPainter::CompositionMode_DestinationOut;
        case BlendMode::sourceAtop:
            return QPainter::CompositionMode_SourceAtop;
    }
    return QPainter::CompositionMode_SourceOver;
}

namespace {
// Quicksand stands for the rounded design; without it the system font is used.
bool hasRoundedFamily() {
    static const bool has = QFontDatabase::hasFamily(QStringLiteral("Quicksand"));
    return has;
}
}  // namespace

QFont toQFont(const Font& f) {
    QFont q;
    if (!f.family.empty())
        q.setFamily(QString::fromStdString(f.family));
    else if (f.design == FontDesign::monospaced)
        q.setFamily(QStringLiteral("JetBrains Mono"));
    else if (f.design == FontDesign::serif)
        q.setFamily(QStringLiteral("Noto Serif"));
    else if (f.design == FontDesign::rounded && hasRoundedFamily())
        q.setFamily(QStringLiteral("Quicksand"));
    else
        q.setFamily(QStringLiteral("Inter"));
    // Points are pixels on the 72-dpi reference device; fractional sizes stay fractional.
    q.setPointSizeF(std::max(0.1, f.size));
    static const QFont::Weight weights[] = {QFont::Thin,   QFont::ExtraLight, QFont::Light,
                                            QFont::Normal, QFont::Medium,     QFont::DemiBold,
                                            QFont::Bold,   QFont::ExtraBold,  QFont::Black};
    q.setWeight(weights[int(f.weight)]);
    q.setItalic(f.italic);
    q.setHintingPreference(QFont::PreferNoHinting);
    q.setStyleStrategy(QFont::PreferAntialias);
    return q;
}

QPaintDevice* referenceDevice() {
    static QImage* device = [] {
        auto* img = new QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
        img->setDotsPerMeterX(2835);  // 72.009 dpi, rounds to 72
        img->setDotsPerMeterY(2835);
        return img;
    }();
    return device;
}

namespace {
// A layer kept for reuse, with the frame time it was last handed back at, the graphs whose frames used it, the frame
// time it was made at and whether frames reuse it.
struct KeptLayer {
    QImage image;
    double keptAt = 0;
    uint64_t owners = 0;
    double madeAt = 0;
    bool reused = false;
};
// Asked for by a frame this long or more after the one that made it, a layer is one that frames reuse: a spring
// settling, or an island easing over its last pixels, passes each size over a few frames (two layers of each), which
// the frames at rest never ask for again.
constexpr double kReuseSpanSeconds = 0.25;
thread_local std::vector<KeptLayer> t_layers;
// Kept layers handed out and not yet back: their size, owners, when they were made and whether frames reuse them,
// which they keep when they come back.
struct LentLayer {
    QSize size;
    uint64_t owners = 0;
    double madeAt = 0;
    bool reused = false;
};
thread_local std::vector<LentLayer> t_lentLayers;
thread_local uint64_t t_pictureOwner = 0;
std::atomic<uint64_t> g_layerPixels{0};
std::atomic<uint64_t> g_layersMade{0};

// Layers of sizes no frame has asked for in a while go: an opening island or a page's transition passes through
// sizes its frames at rest never ask for again. Those that no frame kReuseSpanSeconds or more after the one that made
// them has asked for, past the newest kUnusedLayerBytes of them, go sooner: a spring settling makes a new size at
// each frame or two, and those of one opening filled the pool for its whole idle time (a size that comes back with
// an event now and then stays among the few). (A frame clock that went back only keeps layers longer.)
size_t dropIdleLayers() {
    const double now = frameTime();
    size_t freed = 0, unused = 0;
    for (auto it = t_layers.rbegin(); it != t_layers.rend(); ++it) {
        if (it->reused) continue;
        unused += size_t(it->image.sizeInBytes());
        if (unused > kUnusedLayerBytes && now - it->keptAt > kUnusedLayerIdleSeconds) {
            freed += size_t(it->image.sizeInBytes());
            it->image = QImage();
        }
    }
    std::erase_if(t_layers, [now, &freed](const KeptLayer& l) {
        if (l.image.isNull()) return true;
        if (now - l.keptAt <= kLayerIdleSeconds) return false;
        freed += size_t(l.image.sizeInBytes());
        return true;
    });
    return freed;
}
}  // namespace

uint64_t pictureOwner() {
    return t_pictureOwner;
}

PictureOwnerScope::PictureOwnerScope(uint64_t owner) : before_(t_pictureOwner) {
    t_pictureOwner = owner;
}
PictureOwnerScope::~PictureOwnerScope() {
    t_pictureOwner = before_;
}

void releaseLayersOf(uint64_t owner) {
    std::erase_if(t_layers, [owner](KeptLayer& l) { return (l.owners & owner) && (l.owners &= ~owner) == 0; });
}

uint64_t layersMade() {
    return g_layersMade.load(std::memory_order_relaxed);
}

uint64_t layerPixelsAcquired() {
    return g_layerPixels.load(std::memory_order_relaxed);
}

namespace {
// Lends the kept layer at `i`, recorded for its return.
QImage lendLayer(size_t i) {
    QImage img = std::move(t_layers[i].image);
    // (A layer that is never handed back leaves its record here until 32 newer ones push it out.)
    if (t_lentLayers.size() >= 32) t_lentLayers.erase(t_lentLayers.begin());
    const bool reused = t_layers[i].reused || frameTime() - t_layers[i].madeAt >= kReuseSpanSeconds;
    t_lentLayers.push_back({img.size(), t_layers[i].owners, t_layers[i].madeAt, reused});
    t_layers.erase(t_layers.begin() + long(i));
    return img;
}

QImage newLayer(int w, int h) {
    g_layersMade.fetch_add(1, std::memory_order_relaxed);
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}
}  // namespace

QImage acquireLayer(int w, int h, bool clear) {
    g_layerPixels.fetch_add(uint64_t(std::max(0, w)) * uint64_t(std::max(0, h)), std::memory_order_relaxed);
    dropIdleLayers();
    for (size_t i = 0; i < t_layers.size(); ++i)
        if (t_layers[i].image.width() == w && t_layers[i].image.height() == h) {
            QImage img = lendLayer(i);
            if (clear) img.fill(Qt::transparent);
            return img;
        }
    return newLayer(w, h);
}

QImage acquireLayerWithin(int w, int h, QSize made, QSize most) {
    g_layerPixels.fetch_add(uint64_t(std::max(0, w)) * uint64_t(std::max(0, h)), std::memory_order_relaxed);
    dropIdleLayers();
    std::optional<size_t> best;
    for (size_t i = 0; i < t_layers.size(); ++i) {
        const QSize at = t_layers[i].image.size();
        if (at.width() < w || at.height() < h || at.width() > most.width() || at.height() > most.height()) continue;
        if (!best || qint64(at.width()) * at.height() < qint64(t_layers[*best].image.width()) * t_layers[*best].image.height())
            best = i;
    }
    return best ? lendLayer(*best) : newLayer(std::max(w, made.width()), std::max(h, made.height()));
}

QRect layerBoxOfKeptSize(const QRect& box, const QRect& bounds) {
    const QRect inside = box & bounds;
    if (inside.isEmpty()) return inside;
    // Along one side: the length rounded up to a step of an eighth of its highest power of two (8 at least), then
    // moved back within the bounds where it would stick out; the bounds' own length when that is all there is.
    auto fit = [](int at, int length, int from, int room) {
        if (length >= room) return std::pair(from, room);
        int step = 8;
        while (step * 16 <= length) step *= 2;
        const int grown = std::min(room, (length + step - 1) / step * step);
        return std::pair(std::min(at, from + room - grown), grown);
    };
    const auto [x, w] = fit(inside.x(), inside.width(), bounds.x(), bounds.width());
    const auto [y, h] = fit(inside.y(), inside.height(), bounds.y(), bounds.height());
    return QRect(x, y, w, h);
}

void releaseLayer(QImage&& image) {
    // Kept for the next frame within a budget of bytes per painting thread, the oldest going first: a frame's
    // layers are reused, and a burst of large ones (a capture, a whole-window blur) is not kept after.
    constexpr qsizetype kBudget = qsizetype(24) << 20;
    if (image.isNull() || image.sizeInBytes() > kBudget / 2) return;
    dropIdleLayers();
    qsizetype kept = image.sizeInBytes();
    for (const KeptLayer& l : t_layers) kept += l.image.sizeInBytes();
    while (!t_layers.empty() && (kept > kBudget || t_layers.size() >= 48)) {
        kept -= t_layers.front().image.sizeInBytes();
        t_layers.erase(t_layers.begin());
    }
    image.setDevicePixelRatio(1);
    uint64_t owners = t_pictureOwner;
    double madeAt = frameTime();
    bool reused = false;
    for (auto it = t_lentLayers.rbegin(); it != t_lentLayers.rend(); ++it)
        if (it->size == image.size()) {
            owners |= it->owners;
            madeAt = it->madeAt;
            reused = it->reused;
            t_lentLayers.erase(std::next(it).base());
            break;
        }
    t_layers.push_back({std::move(image), frameTime(), owners, madeAt, reused});
}

qsizetype keptLayerBytes() {
    qsizetype kept = 0;
    for (const KeptLayer& l : t_layers) kept += l.image.sizeInBytes();
    return kept;
}

namespace {
// Whether a path is one closed outline that does not cross itself (checked on its flattened polygon).
bool isSimpleOutline(const QPainterPath& path) {
    const QList<QPolygonF> polys = path.toSubpathPolygons();
    if (polys.size() != 1) return false;
    QPolygonF poly = polys.front();
    if (poly.size() > 1 && poly.front() == poly.back()) poly.removeLast();
    const qsizetype n = poly.size();
    if (n < 3) return true;  // encloses nothing
    if (n > 512) return false;
    auto cross = [](QPointF o, QPointF a, QPointF b) {
        return (a.x() - o.x()) * (b.y() - o.y()) - (a.y() - o.y()) * (b.x() - o.x());
    };
    for (qsizetype i = 0; i < n; ++i) {
        const QPointF a = poly[i], b = poly[(i + 1) % n];
        const QRectF ab = QRectF(a, b).normalized();
        for (qsizetype j = i + 2; j < n; ++j) {
            if (i == 0 && j == n - 1) continue;  // neighbours through the closing edge
            const QPointF c = poly[j], d = poly[(j + 1) % n];
            const QRectF cd = QRectF(c, d).normalized();
            if (ab.right() < cd.left() || cd.right() < ab.left() || ab.bottom() < cd.top() || cd.bottom() < ab.top())
                continue;
            const double d1 = cross(a, b, c), d2 = cross(a, b, d), d3 = cross(c, d, a), d4 = cross(c, d, b);
            // Touching counts as crossing: only clear-cut outlines take the cheap way.
            if (((d1 <= 0 && d2 >= 0) || (d1 >= 0 && d2 <= 0)) && ((d3 <= 0 && d4 >= 0) || (d3 >= 0 && d4 <= 0)))
                return false;
        }
    }
    return true;
}
}  // namespace

void narrowClip(QPainter& p, const QRectF& r) {
    // Qt makes a clip of its own for each narrowing, and one of many rectangles (a frame's repainted pieces, cut by a
    // card or a scroll view) takes a list of spans for each of its rectangles on every row at its first fill that
    // crosses their edges: over a megabyte for the hub's frames, made and freed several times a frame. A clip within
    // `r`, on whole pixels there, is the same pixels after it.
    const QTransform& t = p.deviceTransform();
    if (p.hasClipping() && t.type() <= QTransform::TxScale && t.m11() > 0 && t.m22() > 0) {
        const QRectF d = t.mapRect(r);
        auto whole = [](double v) { return std::abs(v - std::round(v)) < 1e-9; };
        if (whole(d.left()) && whole(d.top()) && whole(d.right()) && whole(d.bottom())) {
            const QRect narrowed(QPoint(int(std::lround(d.left())), int(std::lround(d.top()))),
                                 QPoint(int(std::lround(d.right())) - 1, int(std::lround(d.bottom())) - 1));
            // (At least the clip's pixels: its box mapped back and forth, rounded outwards.)
            const QRect clip = t.mapRect(p.clipBoundingRect()).toAlignedRect();
            if (!clip.isEmpty() && narrowed.contains(clip)) return;
        }
    }
    p.setClipRect(r, Qt::IntersectClip);
}

#if defined(__x86_64__)
namespace {
// Source over at a constant opacity, four pixels at a time, as Qt's copy computes it: each channel of the picture
// times the opacity, then the device's times 255 less that product's alpha, each product x·a rounded as
// (x·a + (x·a >> 8) + 128) >> 8, the two added. A row's last pixels are read and written under a mask. (In 128-bit
// registers: multiplying in 256-bit ones can lower the core's clock for a while after, on some processors.)
__attribute__((target("avx2"))) inline __m128i timesSse(__m128i x, __m128i m) {
    x = _mm_mullo_epi16(x, m);
    x = _mm_add_epi16(x, _mm_srli_epi16(x, 8));
    return _mm_srli_epi16(_mm_add_epi16(x, _mm_set1_epi16(0x80)), 8);
}
__attribute__((target("avx2"))) inline __m128i blendSse(__m128i s, __m128i d, __m128i a) {
    const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(0xff);
    const __m128i slo = timesSse(_mm_unpacklo_epi8(s, zero), a), shi = timesSse(_mm_unpackhi_epi8(s, zero), a);
    // Each pixel's alpha (its fourth channel) in all four of its channels, taken from 255.
    const __m128i ilo = _mm_sub_epi16(full, _mm_shufflehi_epi16(_mm_shufflelo_epi16(slo, 0xff), 0xff));
    const __m128i ihi = _mm_sub_epi16(full, _mm_shufflehi_epi16(_mm_shufflelo_epi16(shi, 0xff), 0xff));
    const __m128i dlo = timesSse(_mm_unpacklo_epi8(d, zero), ilo), dhi = timesSse(_mm_unpackhi_epi8(d, zero), ihi);
    return _mm_add_epi8(_mm_packus_epi16(slo, shi), _mm_packus_epi16(dlo, dhi));
}
__attribute__((target("avx2"))) void blendOverRows(uchar* to, qsizetype toStride, const uchar* from,
                                                   qsizetype fromStride, int w, int h, int alpha) {
    const __m128i a = _mm_set1_epi16(short(alpha)), lanes = _mm_setr_epi32(0, 1, 2, 3);
    for (int y = 0; y < h; ++y) {
        auto* d = reinterpret_cast<int*>(to + y * toStride);
        const auto* s = reinterpret_cast<const int*>(from + y * fromStride);
        int x = 0;
        for (; x + 4 <= w; x += 4) {
            auto* dp = reinterpret_cast<__m128i*>(d + x);
            _mm_storeu_si128(dp, blendSse(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x)), _mm_loadu_si128(dp), a));
        }
        if (x < w) {
            const __m128i mask = _mm_cmpgt_epi32(_mm_set1_epi32(w - x), lanes);
            _mm_maskstore_epi32(d + x, mask, blendSse(_mm_maskload_epi32(s + x, mask), _mm_maskload_epi32(d + x, mask), a));
        }
    }
}
}  // namespace
#endif

bool blendOver(QImage& device, QPoint at, const QImage& image, double opacity) {
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (!avx2 || device.format() != QImage::Format_ARGB32_Premultiplied ||
        image.format() != QImage::Format_ARGB32_Premultiplied || !device.rect().contains(QRect(at, image.size())))
        return false;
    // The painter's opacity in 256ths (cut, not rounded), then in 255ths, as its copy takes it.
    const int alpha = (int(std::clamp(opacity, 0.0, 1.0) * 256) * 255) >> 8;
    if (alpha == 0) return true;
    // (The painter's own pixels, which it took when it began: constBits, as bits() could detach them.)
    uchar* to = const_cast<uchar*>(device.constBits()) + at.y() * device.bytesPerLine() + at.x() * 4;
    blendOverRows(to, device.bytesPerLine(), image.constBits(), image.bytesPerLine(), image.width(), image.height(),
                  alpha);
    return true;
#else
    (void)device, (void)at, (void)image, (void)opacity;
    return false;
#endif
}

bool copyWithinParts(QPainter& p, QPoint at, const QImage& image, const QRegion& parts) {
    const double dpr = p.device() ? p.device()->devicePixelRatio() : 1;
    const int k = int(std::lround(dpr));
    if (k < 1 || std::abs(dpr - k) > 1e-9 || !p.hasClipping()) return false;
    // The rectangles clipping besides the parts, on whole pixels: their bounds and the parts' are the clip's box.
    const QRectF box = p.deviceTransform().mapRect(p.clipBoundingRect());
    auto whole = [](double v) { return std::abs(v - std::round(v)) < 1e-6; };
    if (!whole(box.left()) || !whole(box.top()) || !whole(box.right()) || !whole(box.bottom())) return false;
    const QRect clip(QPoint(int(std::lround(box.left())), int(std::lround(box.top()))),
                     QPoint(int(std::lround(box.right())) - 1, int(std::lround(box.bottom())) - 1));
    const QRect target = QRect(at, image.size()) & clip;
    if (target.isEmpty()) return true;
    // A region's rectangles do not overlap and run in bands from the top down, each band's of one height: those
    // crossing the target's rows from the first band that reaches them. Many pieces cost more than one clipped copy.
    constexpr int kMostPieces = 8;
    const int top = target.top(), bottom = target.bottom(), left = target.left(), right = target.right();
    const QRect* first = std::lower_bound(parts.begin(), parts.end(), top,
                                          [k](const QRect& r, int y) { return (r.bottom() + 1) * k - 1 < y; });
    // An opaque picture at full opacity (a light's surface under the dots scattered over a card) goes row by row
    // straight into the device's pixels within each rectangle, whatever their number: what Qt's copy puts there (its
    // pixels, opaque), where its copy under the clip walks the clip's spans row by row and first lists them all.
    // (The painter's own pixels, which it took when it began: constBits, as bits() could detach them.)
    const QPainter::CompositionMode mode = p.compositionMode();
    auto* device = dynamic_cast<QImage*>(p.device());
    if (device && image.format() == QImage::Format_RGB32 && p.opacity() >= 1 &&
        (mode == QPainter::CompositionMode_SourceOver || mode == QPainter::CompositionMode_Source) &&
        (device->format() == QImage::Format_ARGB32_Premultiplied || device->format() == QImage::Format_RGB32) &&
        device->rect().contains(target)) {
        uchar* to = const_cast<uchar*>(device->constBits());
        const qsizetype toStride = device->bytesPerLine(), fromStride = image.bytesPerLine();
        const uchar* from = image.constBits();
        for (const QRect* r = first; r != parts.end() && r->top() * k <= bottom; ++r) {
            const int l = std::max(r->left() * k, left), rt = std::min((r->right() + 1) * k - 1, right);
            if (l > rt) continue;
            const int y0 = std::max(r->top() * k, top), y1 = std::min((r->bottom() + 1) * k - 1, bottom);
            // (An RGB32 picture's pixels are 0xffRRGGBB: opaque as they are.)
            const size_t bytes = size_t(rt - l + 1) * 4;
            for (int y = y0; y <= y1; ++y)
                std::memcpy(to + y * toStride + l * 4, from + (y - at.y()) * fromStride + (l - at.x()) * 4, bytes);
        }
        return true;
    }
    QRect pieces[kMostPieces];
    int n = 0;
    for (const QRect* r = first; r != parts.end() && r->top() * k <= bottom; ++r) {
        const int l = std::max(r->left() * k, left), rt = std::min((r->right() + 1) * k - 1, right);
        if (l > rt) continue;
        if (n == kMostPieces) return false;
        pieces[n++] = QRect(QPoint(l, std::max(r->top() * k, top)), QPoint(rt, std::min((r->bottom() + 1) * k - 1, bottom)));
    }
    const bool smooth = p.testRenderHint(QPainter::SmoothPixmapTransform);
    p.setClipping(false);
    if (smooth) p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    for (int i = 0; i < n; ++i) p.drawImage(pieces[i].topLeft(), image, pieces[i].translated(-at));
    if (smooth) p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.setClipping(true);
    return true;
}

void maskWithPath(QPainter& p, QImage& layer, const QPainterPath& path, bool simple, QRect area) {
    if (area.isEmpty()) area = layer.rect();
    const QPainterPath device = p.worldTransform().map(path);
    // Even-odd paths (what shapes make) are exactly the complement of the rectangle plus themselves, even-odd.
    if (!simple) simple = device.fillRule() == Qt::OddEvenFill || isSimpleOutline(device);
    // Only what this sets is put back: saving the painter's whole state allocates a kilobyte.
    const QTransform world = p.worldTransform();
    const bool smooth = p.testRenderHint(QPainter::Antialiasing);
    const QPainter::CompositionMode mode = p.compositionMode();
    auto putBack = [&] {
        p.setCompositionMode(mode);
        p.setRenderHint(QPainter::Antialiasing, smooth);
        p.setWorldTransform(world);
    };
    p.resetTransform();
    p.setRenderHint(QPainter::Antialiasing, true);
    if (simple) {
        // One outline that does not cross itself: clearing what lies outside it touches only the corners, where a
        // mask would run over every pixel of the layer twice. Rectangle plus outline, even-odd, is the outside.
        QPainterPath outside;
        outside.setFillRule(Qt::OddEvenFill);
        outside.addRect(QRectF(area).adjusted(-1, -1, 1, 1));
        outside.addPath(device);
        p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        p.fillPath(outside, QColor(0, 0, 0));
        putBack();
        return;
    }
    // Beyond the path's bounds everything goes; the mask covers only those bounds (composition modes act only
    // where the source draws).
    const QRect box = layerBoxOfKeptSize(device.boundingRect().toAlignedRect().adjusted(-1, -1, 1, 1), area);
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    const QRect all = area;
    if (box.isEmpty()) {
        p.fillRect(all, Qt::transparent);
    } else {
        for (const QRect& band : {QRect(QPoint(all.left(), all.top()), QPoint(all.right(), box.top() - 1)),
                                  QRect(QPoint(all.left(), box.bottom() + 1), QPoint(all.right(), all.bottom())),
                                  QRect(QPoint(all.left(), box.top()), QPoint(box.left() - 1, box.bottom())),
                                  QRect(QPoint(box.right() + 1, box.top()), QPoint(all.right(), box.bottom()))})
            if (!band.isEmpty()) p.fillRect(band, Qt::transparent);
    }
    if (!box.isEmpty()) {
        QImage mask = acquireLayer(box.width(), box.height());
        {
            QPainter mp(&mask);
            mp.setRenderHint(QPainter::Antialiasing, true);
            mp.translate(-box.x(), -box.y());
            mp.fillPath(device, QColor(0, 0, 0));
        }
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.drawImage(box.topLeft(), mask);
        releaseLayer(std::move(mask));
    }
    putBack();
}

namespace {
// A premultiplied pixel times `a` over 255, rounded, channel by channel: what the raster engine's compositions that
// keep part of the device's pixels (destination-out at a coverage, destination-in) leave of it.
uint32_t byteTimes(uint32_t x, uint32_t a) {
    uint64_t t = ((uint64_t(x) | (uint64_t(x) << 24)) & 0x00ff00ff00ff00ffull) * a;
    t = (t + ((t >> 8) & 0x00ff00ff00ff00ffull) + 0x0080008000800080ull) >> 8;
    t &= 0x00ff00ff00ff00ffull;
    return uint32_t(t) | uint32_t(t >> 24);
}

// What maskWithPath leaves of each pixel of a layer, as the factor it multiplies the pixel by, for one path on one
// layer's size: kept by the path's own numbers, so that the same numbers rasterize as they did.
struct KeptCut {
    QSize size;
    bool simple = false;
    Qt::FillRule rule = Qt::WindingFill;
    std::vector<QPainterPath::Element> elements;
    std::vector<uint8_t> factors;  // row by row; empty when a pixel's channels were not all cut alike
    bool same(QSize s, bool simp, const QPainterPath& device) const {
        if (s != size || simp != simple || device.fillRule() != rule || int(elements.size()) != device.elementCount())
            return false;
        for (int i = 0; i < device.elementCount(); ++i) {
            const QPainterPath::Element& a = elements[size_t(i)];
            const QPainterPath::Element b = device.elementAt(i);
            if (a.type != b.type || std::memcmp(&a.x, &b.x, sizeof a.x) != 0 || std::memcmp(&a.y, &b.y, sizeof a.y) != 0)
                return false;
        }
        return true;
    }
};
}  // namespace

void maskWithKeptCut(QImage& layer, const QTransform& toLayer, const QPainterPath& path, bool simple) {
    auto cut = [&](QImage& into) {
        QPainter cp(&into);
        cp.setRenderHint(QPainter::Antialiasing, true);
        cp.setTransform(toLayer);
        maskWithPath(cp, into, path, simple);
    };
    if (layer.format() != QImage::Format_ARGB32_Premultiplied) return cut(layer);
    // (The path as maskWithPath takes it onto the layer.)
    const QPainterPath device = toLayer.map(path);
    uint64_t key = mix(uint64_t(layer.width()) << 32 | uint32_t(layer.height()), uint64_t(simple) << 1 | device.fillRule());
    for (int i = 0; i < device.elementCount(); ++i) {
        const QPainterPath::Element e = device.elementAt(i);
        key = mix(mix(key, uint64_t(e.type)), mix(std::bit_cast<uint64_t>(e.x), std::bit_cast<uint64_t>(e.y)));
    }
    // A few kilobytes: the corners of the cards on screen, a pixel of each at most.
    thread_local LruCache<uint64_t, KeptCut> kept(size_t(256) << 10, [](const KeptCut& k) {
        return k.factors.size() + k.elements.size() * sizeof(QPainterPath::Element) + sizeof(KeptCut);
    });
    KeptCut* k = kept.find(key);
    if (!k || !k->same(layer.size(), simple, device)) {
        // Worked out by cutting a white layer: 255 times a factor over 255 rounds to the factor.
        QImage white(layer.size(), QImage::Format_ARGB32_Premultiplied);
        white.fill(0xffffffffu);
        cut(white);
        KeptCut made{layer.size(), simple, device.fillRule(), {}, {}};
        made.elements.reserve(size_t(device.elementCount()));
        for (int i = 0; i < device.elementCount(); ++i) made.elements.push_back(device.elementAt(i));
        made.factors.resize(size_t(layer.width()) * size_t(layer.height()));
        bool alike = true;
        for (int y = 0; y < white.height() && alike; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(white.constScanLine(y));
            for (int x = 0; x < white.width(); ++x) {
                const uint32_t a = row[x] >> 24;
                if (row[x] != (a << 24 | a << 16 | a << 8 | a)) alike = false;
                made.factors[size_t(y) * size_t(white.width()) + size_t(x)] = uint8_t(a);
            }
        }
        if (!alike) made.factors.clear();
        kept.put(key, std::move(made));
        k = kept.find(key);
        if (!k) return cut(layer);
    }
    if (k->factors.empty()) return cut(layer);
    const uint8_t* f = k->factors.data();
    for (int y = 0; y < layer.height(); ++y) {
        auto* row = reinterpret_cast<uint32_t*>(layer.scanLine(y));
        for (int x = 0; x < layer.width(); ++x, ++f)
            if (*f != 255) row[x] = *f ? byteTimes(row[x], *f) : 0;
    }
}

// Shadows and blurs: the framework's radius is twice the Gaussian's standard deviation.
double sigmaForRadius(double radius) {
    return std::max(0.0, radius) / 2.0;
}

namespace {
// Divides by the box width with one multiply: (sum * inv + half) >> 24 rounds as sum / width would.
struct BoxDivisor {
    uint64_t inv;
    explicit BoxDivisor(int width) : inv(((uint64_t(1) << 24) + uint64_t(width) - 1) / uint64_t(width)) {}
    uint32_t operator()(uint32_t sum) const { return uint32_t((sum * inv + (uint64_t(1) << 23)) >> 24); }
};

// A box's running sum of the four channels, one lane each.
struct ScalarSum {
    uint32_t c[4] = {0, 0, 0, 0};
    void add(uint32_t p) { c[0] += p & 0xFF, c[1] += (p >> 8) & 0xFF, c[2] += (p >> 16) & 0xFF, c[3] += p >> 24; }
    void sub(uint32_t p) { c[0] -= p & 0xFF, c[1] -= (p >> 8) & 0xFF, c[2] -= (p >> 16) & 0xFF, c[3] -= p >> 24; }
    // The box moved on by one: `in` comes into it, `out` leaves it (either transparent past the picture's edge).
    void move(uint32_t in, uint32_t out) { add(in), sub(out); }
    struct Divisor {
        BoxDivisor div;
        explicit Divisor(int width) : div(width) {}
    };
    uint32_t average(const Divisor& d) const {
        return std::min(d.div(c[0]), 255u) | (std::min(d.div(c[1]), 255u) << 8) |
               (std::min(d.div(c[2]), 255u) << 16) | (std::min(d.div(c[3]), 255u) << 24);
    }
};

#if defined(__SSE2__)
// The same sum in one vector register. For an odd box width w up to kMaxVectorBox, BoxDivisor rounds each sum (at
// most 255 w) as sum / w rounded half up: its multiplier errs by less than 255 w / 2^24, short of the 1 / (2 w) that
// keeps sum / w from a half; a float reciprocal errs less still, so (sum * (1 / w) + 0.5) truncated is that value.
constexpr int kMaxVectorBox = 161;
struct VectorSum {
    __m128i v = _mm_setzero_si128();
    static __m128i lanes(uint32_t p) {
        const __m128i zero = _mm_setzero_si128();
        return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(p)), zero), zero);
    }
    void add(uint32_t p) { v = _mm_add_epi32(v, lanes(p)); }
    void sub(uint32_t p) { v = _mm_sub_epi32(v, lanes(p)); }
    void move(uint32_t in, uint32_t out) { v = _mm_add_epi32(v, _mm_sub_epi32(lanes(in), lanes(out))); }
    struct Divisor {
        __m128 inv;
        explicit Divisor(int width) : inv(_mm_set1_ps(1.0f / float(width))) {}
    };
    uint32_t average(const Divisor& d) const {
        const __m128i q = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(v), d.inv), _mm_set1_ps(0.5f)));
        const __m128i w = _mm_packs_epi32(q, q);
        return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(w, w)));
    }
};
#endif

#if defined(__SSE2__)
// SSE instructions run after code that left the upper halves of the AVX registers in use (as some in this process
// does) each wait on the instruction before them that wrote their register: the passes took four times as long.
// Cleared where the processor has them.
inline void clearUpperHalves() {
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx")) asm volatile("vzeroupper");
#endif
}
#endif

// Where a picture's pixels may be other than transparent: columns x0..x1 of rows y0..y1 (empty when x1 < x0).
struct Span {
    int x0, x1, y0, y1;
    Span grownAcross(int r, int w) const { return {std::max(0, x0 - r), std::min(w - 1, x1 + r), y0, y1}; }
    Span grownDown(int r, int h) const { return {x0, x1, std::max(0, y0 - r), std::min(h - 1, y1 + r)}; }
};

Span opaqueSpan(const uint32_t* px, int w, int h) {
    Span s{w, -1, h, -1};
    for (int y = 0; y < h; ++y) {
        const uint32_t* row = px + size_t(y) * size_t(w);
        int first = 0;
        while (first < w && !row[first]) ++first;
        if (first == w) continue;
        int last = w - 1;
        while (!row[last]) --last;
        s.x0 = std::min(s.x0, first), s.x1 = std::max(s.x1, last);
        s.y0 = std::min(s.y0, y), s.y1 = y;
    }
    return s;
}

// One box pass along rows; what lies outside the image counts as transparent. Only `in`'s rows and the columns its
// pixels reach are written: the rest of `dst` must be transparent already (a box of nothing averages to nothing).
template <class Sum>
void boxBlurRows(const uint32_t* src, uint32_t* dst, int w, int r, const Span& in) {
    const typename Sum::Divisor div(2 * r + 1);
    const Span out = in.grownAcross(r, w);
    for (int y = in.y0; y <= in.y1; ++y) {
        const uint32_t* s = src + size_t(y) * size_t(w);
        uint32_t* d = dst + size_t(y) * size_t(w);
        Sum acc;
        for (int x = std::max(0, out.x0 - r); x <= std::min(out.x0 + r, w - 1); ++x) acc.add(s[x]);
        for (int x = out.x0; x <= out.x1; ++x) {
            d[x] = acc.average(div);
            acc.move(x + r + 1 < w ? s[x + r + 1] : 0, x - r >= 0 ? s[x - r] : 0);
        }
    }
}

// One box pass down the columns, row by row so memory is read in order; written as boxBlurRows writes.
template <class Sum>
void boxBlurColumns(const uint32_t* src, uint32_t* dst, int w, int h, int r, const Span& in, std::vector<Sum>& acc) {
    const typename Sum::Divisor div(2 * r + 1);
    const Span out = in.grownDown(r, h);
    const int x0 = in.x0, n = in.x1 - in.x0 + 1;
    acc.assign(size_t(n), Sum());
    for (int y = std::max(0, out.y0 - r); y <= std::min(out.y0 + r, h - 1); ++y) {
        const uint32_t* s = src + size_t(y) * size_t(w) + x0;
        for (int i = 0; i < n; ++i) acc[size_t(i)].add(s[i]);
    }
    // Past the picture's top and bottom the rows that come in and leave are transparent.
    const std::vector<uint32_t> none(size_t(n), 0);
    for (int y = out.y0; y <= out.y1; ++y) {
        uint32_t* d = dst + size_t(y) * size_t(w) + x0;
        const uint32_t* comes = y + r + 1 < h ? src + size_t(y + r + 1) * size_t(w) + x0 : none.data();
        const uint32_t* goes = y - r >= 0 ? src + size_t(y - r) * size_t(w) + x0 : none.data();
        for (int i = 0; i < n; ++i) {
            Sum& a = acc[size_t(i)];
            d[i] = a.average(div);
            a.move(comes[i], goes[i]);
        }
    }
}

template <class Sum>
void boxBlur(std::vector<uint32_t>& a, int w, int h, int r) {
    Span span = opaqueSpan(a.data(), w, h);
    if (span.x1 < span.x0) return;  // all transparent: so is its blur
    // Each pass reaches r further than the one before, and writes all it reaches: what it leaves of the buffer it
    // writes into lies inside what it writes, or is still transparent.
    std::vector<uint32_t> b(a.size(), 0);
    std::vector<Sum> acc;
    for (int pass = 0; pass < 3; ++pass) {
        boxBlurRows<Sum>(a.data(), b.data(), w, r, span);
        span = span.grownAcross(r, w);
        std::swap(a, b);
    }
    for (int pass = 0; pass < 3; ++pass) {
        boxBlurColumns<Sum>(a.data(), b.data(), w, h, r, span, acc);
        span = span.grownDown(r, h);
        std::swap(a, b);
    }
}
}  // namespace

namespace {
// The radius of each of the three box passes that approximate a Gaussian of this sigma (0: no blur).
int boxRadius(double sigma) {
    if (sigma < 0.3) return 0;
    double ideal = std::sqrt(12.0 * sigma * sigma / 3 + 1);
    return std::max(1, int(std::floor((ideal - 1) / 2)));
}
}  // namespace

void blurImage(QImage& image, double sigma) {
    const int r = boxRadius(sigma);
    if (r == 0) return;
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int w = image.width(), h = image.height();
    if (w <= 0 || h <= 0) return;
    std::vector<uint32_t> a(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) std::memcpy(&a[size_t(y) * size_t(w)], image.constScanLine(y), size_t(w) * 4);
#if defined(__SSE2__)
    if (2 * r + 1 <= kMaxVectorBox) {
        clearUpperHalves();
        boxBlur<VectorSum>(a, w, h, r);
    }
    else
#endif
        boxBlur<ScalarSum>(a, w, h, r);
    for (int y = 0; y < h; ++y) std::memcpy(image.scanLine(y), &a[size_t(y) * size_t(w)], size_t(w) * 4);
}

namespace {
// The longest run of equal neighbours (same[i]: item i equals item i - 1): its first item and its length.
std::pair<int, int> longestRun(const std::vector<uint8_t>& same) {
    int bestAt = 0, bestLen = same.empty() ? 0 : 1, at = 0;
    for (int i = 1; i < int(same.size()); ++i) {
        if (!same[i]) at = i;
        else if (i - at + 1 > bestLen) bestAt = at, bestLen = i - at + 1;
    }
    return {bestAt, bestLen};
}

// A run of equal columns (or rows) shortened to what the blur reaches from its middle: the items up to the middle
// stay where they are, the `cut` after it go.
struct RunCut {
    int mid = 0, cut = 0;
    int toFull(int i) const { return i <= mid ? i : i + cut; }
    int toShort(int i) const { return i <= mid ? i : i <= mid + cut ? mid : i - cut; }
};
RunCut cutRun(std::pair<int, int> run, int reach) {
    const int keep = 2 * reach + 1;
    if (run.second <= keep) return {};
    return {run.first + reach, run.second - keep};
}

// Shadows by the alpha of the shortened layer they come from (so by outline, whatever its size or position),
// blur and colour; within a budget of bytes, the least recently used going first.
struct ShadowPieces {
    int w = 0, h = 0;
    double sigma = 0;
    uint64_t tint = 0;
    QByteArray alpha;
    QImage blurred;
};
size_t piecesBytes(const ShadowPieces& p) {
    return sizeof(ShadowPieces) + size_t(p.alpha.size()) + size_t(p.blurred.sizeInBytes());
}
using ShadowPieceCache = SharedCache<ShadowPieces>;
ShadowPieceCache& shadowPieceCache() {
    static ShadowPieceCache c{kShadowPieceBudget, piecesBytes};
    return c;
}
}  // namespace

CacheUse shadowPieceCacheUse() {
    return shadowPieceCache().use();
}

QImage shadowOf(const QImage& layer, double sigma, const QColor& colour) {
    const uint64_t tint = colour.rgba64();
    const QImage src = layer.format() == QImage::Format_ARGB32_Premultiplied
                           ? layer
                           : layer.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = src.width(), h = src.height();
    if (w <= 0 || h <= 0) return src.copy();
    // Only the layer's alpha counts. A column deeper than the blur's reach inside a run of equal columns (the
    // straight middle of a rounded rectangle or a capsule) blurs to the same pixels as every other such column:
    // the run is shortened to that reach on each side of its middle, blurred, and stretched back, exactly.
    const int reach = 3 * boxRadius(sigma);
    std::vector<uint8_t> same(size_t(w), 1);
    same[0] = 0;
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(src.constScanLine(y));
        for (int x = 1; x < w; ++x) same[size_t(x)] &= uint8_t(((row[x] ^ row[x - 1]) >> 24) == 0);
    }
    const RunCut cols = cutRun(longestRun(same), reach);
    const int sw = w - cols.cut;
    QByteArray narrow(qsizetype(sw) * h, Qt::Uninitialized);
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(src.constScanLine(y));
        auto* out = reinterpret_cast<uint8_t*>(narrow.data()) + size_t(y) * size_t(sw);
        for (int x = 0; x < sw; ++x) out[x] = uint8_t(row[cols.toFull(x)] >> 24);
    }
    same.assign(size_t(h), 1);
    same[0] = 0;
    for (int y = 1; y < h; ++y)
        same[size_t(y)] = std::memcmp(narrow.constData() + size_t(y) * size_t(sw),
                                      narrow.constData() + size_t(y - 1) * size_t(sw), size_t(sw)) == 0;
    const RunCut rows = cutRun(longestRun(same), reach);
    const int sh = h - rows.cut;
    QByteArray alpha(qsizetype(sw) * sh, Qt::Uninitialized);
    for (int y = 0; y < sh; ++y)
        std::memcpy(alpha.data() + size_t(y) * size_t(sw), narrow.constData() + size_t(rows.toFull(y)) * size_t(sw),
                    size_t(sw));

    uint64_t sigmaBits = 0;
    std::memcpy(&sigmaBits, &sigma, sizeof sigmaBits);
    const uint64_t key = mix(mix(mix(uint64_t(qHashBits(alpha.constData(), size_t(alpha.size()))), sigmaBits), tint),
                             (uint64_t(uint32_t(sw)) << 32) | uint32_t(sh));
    ShadowPieceCache& cache = shadowPieceCache();
    QImage blurred;
    {
        std::lock_guard hold(cache.lock);
        if (ShadowPieces* hit = cache.entries.find(key);
            hit && hit->w == sw && hit->h == sh && hit->sigma == sigma && hit->tint == tint && hit->alpha == alpha) {
            blurred = hit->blurred;
            ++cache.hits;
        } else {
            ++cache.misses;
        }
    }
    if (blurred.isNull()) {
        // Filled with the colour where the layer is opaque, as a fill in SourceIn does (it reads only the alpha).
        blurred = QImage(sw, sh, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < sh; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(blurred.scanLine(y));
            const auto* a = reinterpret_cast<const uint8_t*>(alpha.constData()) + size_t(y) * size_t(sw);
            for (int x = 0; x < sw; ++x) row[x] = uint32_t(a[x]) << 24;
        }
        {
            QPainter sp(&blurred);
            sp.setCompositionMode(QPainter::CompositionMode_SourceIn);
            sp.fillRect(blurred.rect(), colour);
        }
        blurImage(blurred, sigma);
        std::lock_guard hold(cache.lock);
        cache.entries.put(key, ShadowPieces{sw, sh, sigma, tint, alpha, blurred});
    }
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(layer.devicePixelRatio());
    const size_t left = size_t(cols.mid + 1), right = size_t(sw) - left;
    for (int y = 0; y < h; ++y) {
        const auto* from = reinterpret_cast<const uint32_t*>(blurred.constScanLine(rows.toShort(y)));
        auto* to = reinterpret_cast<uint32_t*>(out.scanLine(y));
        if (cols.cut == 0) {
            std::memcpy(to, from, size_t(w) * 4);
            continue;
        }
        std::memcpy(to, from, left * 4);
        std::fill(to + left, to + left + size_t(cols.cut), from[cols.mid]);
        std::memcpy(to + left + size_t(cols.cut), from + left, right * 4);
    }
    return out;
}

namespace {
bool samePixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.format() != b.format()) return false;
    const size_t row = size_t(a.width()) * 4;
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.constScanLine(y), b.constScanLine(y), row) != 0) return false;
    return true;
}

// Blurred pictures by what they show and their blur, whichever view drew them: a glow whose colour goes back and
// forth with its agent's state is blurred once for each colour. Within a budget of bytes, least recently used first.
struct BlurredPicture {
    double sigma = 0;
    QImage source, blurred;
};
size_t pictureBytes(const BlurredPicture& p) {
    return sizeof(BlurredPicture) + size_t(p.source.sizeInBytes()) + size_t(p.blurred.sizeInBytes());
}
using BlurredPictureCache = SharedCache<BlurredPicture>;
BlurredPictureCache& blurredPictureCache() {
    static BlurredPictureCache c{kBlurredPictureBudget, pictureBytes};
    return c;
}
uint64_t pictureKey(const QImage& image, double sigma) {
    uint64_t h = mix(uint64_t(image.width()), uint64_t(image.height()));
    for (int y = 0; y < image.height(); ++y)
        h = mix(h, uint64_t(qHashBits(image.constScanLine(y), size_t(image.width()) * 4)));
    uint64_t sigmaBits = 0;
    std::memcpy(&sigmaBits, &sigma, sizeof sigmaBits);
    return mix(h, sigmaBits);
}
}  // namespace

CacheUse blurredPictureCacheUse() {
    return blurredPictureCache().use();
}

QImage blurredOf(const QImage& picture, double sigma) {
    // Shared, not copied: an image written after this detaches from what is kept.
    QImage source = picture.format() == QImage::Format_ARGB32_Premultiplied
                        ? picture
                        : picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const uint64_t key = pictureKey(source, sigma);
    BlurredPictureCache& cache = blurredPictureCache();
    {
        std::lock_guard hold(cache.lock);
        if (BlurredPicture* hit = cache.entries.find(key); hit && hit->sigma == sigma && samePixels(hit->source, source)) {
            ++cache.hits;
            return hit->blurred;
        }
        ++cache.misses;
    }
    QImage blurred = source;
    blurImage(blurred, sigma);
    std::lock_guard hold(cache.lock);
    cache.entries.put(key, BlurredPicture{sigma, std::move(source), blurred});
    return blurred;
}

namespace {
// What a blurred disc's picture shows: its gradient (stops, radii), circle, scale, blur and size.
struct BlurredDisc {
    std::vector<double> what;
    QImage picture;
};
size_t discBytes(const BlurredDisc& d) {
    return sizeof(BlurredDisc) + d.what.size() * sizeof(double) + size_t(d.picture.sizeInBytes());
}
using BlurredDiscCache = SharedCache<BlurredDisc>;
BlurredDiscCache& blurredDiscCache() {
    static BlurredDiscCache c{kBlurredDiscBudget, discBytes};
    return c;
}
std::atomic<bool> discsKept{true};
}  // namespace

void setBlurredDiscsKept(bool kept) {
    discsKept = kept;
}
bool blurredDiscsKept() {
    return discsKept;
}
CacheUse blurredDiscCacheUse() {
    return blurredDiscCache().use();
}

QImage blurredDiscOf(const QRadialGradient& gradient, double circle, double scale, double sigma, int size,
                     QPointF offset) {
    std::vector<double> what{gradient.center().x(), gradient.center().y(), gradient.focalPoint().x(),
                             gradient.focalPoint().y(), gradient.radius(), gradient.focalRadius(),
                             double(gradient.spread()), double(gradient.interpolationMode()), circle, scale, sigma,
                             double(size), offset.x(), offset.y()};
    for (const auto& [at, colour] : gradient.stops()) {
        what.push_back(at);
        what.push_back(double(colour.rgba64()));
    }
    uint64_t key = 0x5D15C;
    for (double v : what) {
        uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        key = mix(key, bits);
    }
    BlurredDiscCache& cache = blurredDiscCache();
    {
        std::lock_guard hold(cache.lock);
        if (BlurredDisc* hit = cache.entries.find(key); hit && hit->what == what) {
            ++cache.hits;
            return hit->picture;
        }
        ++cache.misses;
    }
    // Drawn as a layer of the blurred view draws it, the disc's centre on the picture's middle.
    QImage picture(size, size, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    {
        QPainter p(&picture);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.translate(size / 2.0 + offset.x(), size / 2.0 + offset.y());
        p.scale(scale, scale);
        if (circle > 0) {
            p.fillPath(toQPath(Path::ellipse({-circle, -circle, 2 * circle, 2 * circle})), QBrush(gradient));
        } else {
            const double half = size / 2.0 / scale;
            p.fillRect(QRectF(-half, -half, 2 * half, 2 * half), QBrush(gradient));
        }
    }
    blurImage(picture, sigma);
    std::lock_guard hold(cache.lock);
    cache.entries.put(key, BlurredDisc{std::move(what), picture});
    return picture;
}

std::optional<BlurCache::Kept> BlurCache::unchanged(uint64_t key, QSize size, double sigma, std::optional<QRgb> tint,
                                                   uint64_t layout, bool anyLayout) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    Entry& e = it->second;
    if (e.result.isNull() || (e.layout != layout && !anyLayout) || e.source.size() != size || e.sigma != sigma ||
        e.tint != tint)
        return std::nullopt;
    e.gen = gen_;
    e.layout = layout;
    ++hits_;
    return Kept{&e.source, &e.result};
}

const QImage& BlurCache::blurred(uint64_t key, const QImage& source, double sigma, std::optional<QRgb> tint,
                                 uint64_t layout) {
    Entry& e = entries_[key];
    e.gen = gen_;
    e.layout = layout;
    if (!e.result.isNull() && e.sigma == sigma && e.tint == tint && samePixels(e.source, source)) {
        ++hits_;
        return e.result;
    }
    e.source = source.copy();
    e.sigma = sigma;
    e.tint = tint;
    if (tint) {
        e.result = shadowOf(source, sigma, QColor::fromRgba(*tint));
    } else {
        e.result = blurredOf(e.source, sigma);
    }
    return e.result;
}

size_t BlurCache::bytes() const {
    size_t bytes = 0;
    for (const auto& [key, e] : entries_) bytes += size_t(e.source.sizeInBytes() + e.result.sizeInBytes());
    return bytes;
}

void BlurCache::endFrame() {
    // A frame that repaints only part of the picture does not ask for the layers outside it: they are kept a while,
    // so the whole repaint of the next change finds them, within a budget of memory (the oldest go first).
    const uint64_t keptFrames = 600;
    const qsizetype budget = 24 << 20;
    std::erase_if(entries_, [this, keptFrames](const auto& kv) { return gen_ - kv.second.gen >= keptFrames; });
    qsizetype bytes = 0;
    for (const auto& [key, e] : entries_) bytes += e.source.sizeInBytes() + e.result.sizeInBytes();
    while (bytes > budget && !entries_.empty()) {
        auto oldest = entries_.begin();
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            if (it->second.gen < oldest->second.gen) oldest = it;
        bytes -= oldest->second.source.sizeInBytes() + oldest->second.result.sizeInBytes();
        entries_.erase(oldest);
    }
    ++gen_;
}

const QImage* KeptLayers::find(uint64_t key, const Box& box, const QRegion& needed, uint64_t layout, bool anyLayout) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return nullptr;
    Entry& e = it->second;
    // Of another layout only of the one just before, which the tree built anew was matched against: one older may
    // have been drawn over since by a way that keeps nothing (a clip filled as its shape).
    if (!(e.box == box) || (e.layout != layout && !(anyLayout && e.layout + 1 == layout)) ||
        !(needed - e.drawn).isEmpty())
        return nullptr;
    e.gen = gen_;
    e.layout = layout;
    ++hits_;
    return &e.layer;
}

void KeptLayers::keep(uint64_t key, const Box& box, const QImage& layer, const QRegion& drawn, uint64_t layout) {
    Entry& e = entries_[key];
    e.box = box;
    e.layer = layer.copy();
    e.drawn = drawn;
    e.layout = layout;
    e.gen = gen_;
}

void KeptLayers::endFrame() {
    // As the blurred layers: kept a while for the frames that repaint only part of the picture, within a budget.
    const uint64_t keptFrames = 600;
    const qsizetype budget = 8 << 20;
    std::erase_if(entries_, [this, keptFrames](const auto& kv) { return gen_ - kv.second.gen >= keptFrames; });
    qsizetype bytes = 0;
    for (const auto& [key, e] : entries_) bytes += e.layer.sizeInBytes();
    while (bytes > budget && !entries_.empty()) {
        auto oldest = entries_.begin();
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            if (it->second.gen < oldest->second.gen) oldest = it;
        bytes -= oldest->second.layer.sizeInBytes();
        entries_.erase(oldest);
    }
    ++gen_;
}

void dropIdlePictures() {
    const size_t freed = dropIdleLayers() + shadowPieceCache().trim() + blurredPictureCache().trim() +
                         blurredDiscCache().trim() + trimKeptDrawings() + trimShapePieces();
    dropCopiesOfGoneBitmaps();
    // A card's pictures going at rest, long after it closed: the pieces are small, and the heap would keep their pages.
    // At most once in an idle time, for what went since the last time: under an agent's traffic what its steps
    // showed goes every few seconds.
    static std::atomic<size_t> owed{0};
    static std::atomic<double> trimmedAt{-1e300};
    const size_t due = owed.fetch_add(freed, std::memory_order_relaxed) + freed;
    const double now = frameTime(), last = trimmedAt.load(std::memory_order_relaxed);
    if (due >= kFreedForTrim && (now < last || now - last >= kPictureIdleSeconds)) {
        trimmedAt.store(now, std::memory_order_relaxed);
        owed.store(0, std::memory_order_relaxed);
        returnFreeMemory();
    }
}

namespace {
std::mutex& sharedCachesLock() {
    static auto* lock = new std::mutex;
    return *lock;
}
std::vector<SharedCacheBase*>& sharedCaches() {
    static auto* caches = new std::vector<SharedCacheBase*>;
    return *caches;
}
}  // namespace

SharedCacheBase::SharedCacheBase() {
    std::lock_guard hold(sharedCachesLock());
    sharedCaches().push_back(this);
}
SharedCacheBase::~SharedCacheBase() {
    std::lock_guard hold(sharedCachesLock());
    std::erase(sharedCaches(), this);
}

void releaseSharedPicturesOf(uint64_t owner) {
    std::lock_guard hold(sharedCachesLock());
    for (SharedCacheBase* c : sharedCaches()) c->releaseOwner(owner);
}

void releasePicturesOf(Graph& g) {
    g.releasePictures();
    const uint64_t owner = g.pictureOwnerBit();
    if (owner) {
        releaseSharedPicturesOf(owner);
        releaseShapePiecesOf(owner);
        // Layers and laid-out text are each painting thread's own: the frames are painted here or on the one
        // painting thread (runOnPaintThread), and this thread waits for that one anyway.
        auto mine = [owner] {
            releaseLayersOf(owner);
            releaseTextOf(owner);
        };
        mine();
        runOnPaintThread(mine);
        releaseHeldPicturesOf(owner);
    }
    dropCopiesOfGoneBitmaps();
}

}  // namespace lf::ui::detail
