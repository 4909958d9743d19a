/*
 * Turns image files, encoded bytes and named symbols into views, and draws them with Qt. Decoding
 * happens as soon as an image is created from a file or bytes, through a size-bounded cache that
 * also remembers failures. At build time a node emits either a symbol element or a bitmap element,
 * taking size and colour from the environment's font and foreground. Painting a bitmap goes
 * through a second cache of premultiplied QImage copies, held only weakly to their bitmaps. Each
 * cache has its own mutex, since several threads may use it.
 */
#include <QBuffer>
#include <QDateTime>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <cstdio>
#include <mutex>
#include <unordered_map>

#include "Platform/UI/detail/LruCache.h"
#include "Platform/UI/detail/Nodes.h"

namespace lf::ui::detail {

QPainterPath symbolPath(const std::string& name);

namespace {

// Decoded images by what they were decoded from. Bounded by the decoded bytes; an undecodable source is
// remembered as such (cheaply) until it falls out, so it is neither decoded every frame nor failed forever.
constexpr size_t kDecodedBudget = 64u << 20;
// Also the minimum charge for a decoded bitmap, so tiny images cannot pile up almost for free: 64
// MiB / 256 covers at most 262,144 entries.
constexpr size_t kFailureCost = 256;

struct DecodedCache {
    std::mutex mutex;
    LruCache<uint64_t, std::shared_ptr<const Bitmap>> lru{kDecodedBudget, [](const std::shared_ptr<const Bitmap>& b) {
                                                               return b ? std::max(kFailureCost, b->rgba.size())
                                                                        : kFailureCost;
                                                           }};
};
DecodedCache& decodedCache() {
    static DecodedCache* cache = new DecodedCache;  // outlives views destroyed during exit
    return *cache;
}

std::shared_ptr<const Bitmap> decodeWith(QImageReader& reader) {
    // The first frame of an animation; Qt caps the decoded size (allocation limit) against hostile headers.
    QImage img = reader.read();
    if (img.isNull()) return nullptr;
    return std::make_shared<Bitmap>(fromQImage(img, 1));
}

// Runs decode only on a miss, and outside the lock, so a slow image does not hold up lookups of
// others. The price is that two threads missing on the same key may both decode it.
template <class Decode>
std::shared_ptr<const Bitmap> cachedDecode(uint64_t key, Decode decode) {
    DecodedCache& c = decodedCache();
    {
        std::lock_guard lock(c.mutex);
        // A hit may hold a null pointer: that is a remembered failure, returned without decoding
        // or logging again.
        if (auto* hit = c.lru.find(key)) return *hit;
    }
    std::shared_ptr<const Bitmap> b = decode();
    std::lock_guard lock(c.mutex);
    c.lru.put(key, b);
    return b;
}

std::shared_ptr<const Bitmap> decodedData(std::string_view bytes) {
    if (bytes.empty()) return nullptr;
    // Data and file keys start from different constants because both kinds share one cache.
    uint64_t key = mix(mix(0xDA7A, qHashBits(bytes.data(), bytes.size(), 0x5EED)), bytes.size());
    return cachedDecode(key, [bytes] {
        // fromRawData does not copy. That works because decode runs before cachedDecode returns,
        // while the caller's bytes are still alive; deferring it would leave the buffer dangling.
        QByteArray data = QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()));
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        auto b = decodeWith(reader);
        if (!b) std::fprintf(stderr, "[UI] image data not decoded (%zu bytes)\n", bytes.size());
        return b;
    });
}

std::shared_ptr<const Bitmap> decodedFile(const std::string& path) {
    // Keyed by the file's identity as well: a file that changes, or appears after a failed read, is read again.
    QFileInfo info(QString::fromStdString(path));
    // A missing file returns before the cache is touched, so no failure is stored for it.
    if (!info.exists()) return nullptr;
    // A new modification time or size gives a new key; the old decoding is not removed here and
    // stays until the cache evicts it.
    uint64_t key = mix(mix(mix(0xF11E, hashString(path)), uint64_t(info.lastModified().toMSecsSinceEpoch())),
                       uint64_t(info.size()));
    return cachedDecode(key, [&] {
        QImageReader reader(QString::fromStdString(path));
        auto b = decodeWith(reader);
        if (!b) std::fprintf(stderr, "[UI] image not decoded: %s\n", path.c_str());
        return b;
    });
}

namespace {
// Premultiplied copies of the bitmaps shown, shared by the painting threads; entries go with their bitmaps.
struct BitmapCopies {
    std::mutex mutex;
    std::unordered_map<const Bitmap*, std::pair<std::weak_ptr<const Bitmap>, QImage>> cache;
};
BitmapCopies& bitmapCopies() {
    static auto* copies = new BitmapCopies;
    return *copies;
}
}  // namespace

// Needs a non-null bitmap. The lock is held during conversion, so painting threads that want the
// same bitmap wait for one copy instead of each making their own.
QImage cachedQImage(const std::shared_ptr<const Bitmap>& b) {
    auto& [mutex, cache] = bitmapCopies();
    std::lock_guard lock(mutex);
    auto it = cache.find(b.get());
    // The address alone is not enough: a freed bitmap's address can be reused by a new one.
    // Comparing the locked weak pointer with b rejects such a stale entry, which is then replaced
    // below.
    if (it != cache.end() && it->second.first.lock() == b) return it->second.second;
    std::erase_if(cache, [](const auto& kv) { return kv.second.first.expired(); });
    QImage img = toQImage(*b).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    cache[b.get()] = {b, img};
    return img;
}

struct SymbolElement : Element {
    std::string name;
    double side = 13;
    ShapeStyle style;
    Size measure(const ProposedSize&) override { return {side, side}; }
    // The cast relies on the caller passing an element of the same type.
    bool laysOutLike(const Element& old) const override { return side == static_cast<const SymbolElement&>(old).side; }
    bool drawsLike(const Element& old, bool sameSize) const override {
        const auto& o = static_cast<const SymbolElement&>(old);
        return sameSize && name == o.name && side == o.side && style == o.style;
    }
    void paint(PaintCtx& c, Size s) override {
        if (!c.draw) return;
        QColor color = toQColor(std::holds_alternative<Color>(style) ? std::get<Color>(style) : Color::white());
        // A plain colour goes straight to drawSymbol. Other styles need a path to fill with a
        // brush; if the symbol has none, it is drawn in white instead.
        if (!std::holds_alternative<Color>(style)) {
            QPainterPath path = symbolPath(name);
            if (!path.isEmpty()) {
                QTransform t;
                // Paths are laid out in a 24 by 24 box, so a 48-point-wide element scales by 2.
                t.scale(s.width / 24, s.height / 24);
                c.p->fillPath(t.map(path), toBrush(style, QRectF(0, 0, s.width, s.height)));
                return;
            }
        }
        drawSymbol(*c.p, name, QRectF(0, 0, s.width, s.height), color, side);
    }
};

struct BitmapElement : Element {
    Image::Data data;
    std::optional<ShapeStyle> tint;
    bool sameData(const BitmapElement& o) const {
        // Bitmaps are compared by pointer, not by pixels, which keeps the check cheap.
        return data.bitmap == o.data.bitmap && data.scale == o.data.scale && data.resizable == o.data.resizable &&
               data.templated == o.data.templated && data.interpolation == o.data.interpolation;
    }
    bool laysOutLike(const Element& old) const override { return sameData(static_cast<const BitmapElement&>(old)); }
    bool drawsLike(const Element& old, bool sameSize) const override {
        const auto& o = static_cast<const BitmapElement&>(old);
        return sameSize && sameData(o) && tint == o.tint;
    }
    Size measure(const ProposedSize& p) override {
        // Pixels divided by scale: 200 pixels at scale 2 measure 100.
        Size natural{data.bitmap ? data.bitmap->width / data.scale : 0,
                     data.bitmap ? data.bitmap->height / data.scale : 0};
        if (!data.resizable) return natural;
        return p.replacingUnspecified(natural);
    }
    void paint(PaintCtx& c, Size s) override {
        if (!c.draw || !data.bitmap || data.bitmap->width == 0) return;
        QImage img = cachedQImage(data.bitmap);
        QPainter& p = *c.p;
        p.save();
        p.setRenderHint(QPainter::SmoothPixmapTransform, data.interpolation != Image::Interpolation::none);
        if (tint) {
            // Tint a deep copy, since img shares its pixels with the cache. SourceIn keeps the
            // image's alpha and replaces its colours. The result is not cached, so this runs on
            // each tinted paint.
            QImage t = img.copy();
            QPainter tp(&t);
            tp.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tp.fillRect(t.rect(), toBrush(*tint, QRectF(0, 0, t.width(), t.height())));
            tp.end();
            img = t;
        }
        p.drawImage(QRectF(0, 0, s.width, s.height), img);
        p.restore();
    }
};

class ImageNode : public Node {
  public:
    explicit ImageNode(Image::Data d) : data(std::move(d)) {}
    Image::Data data;
    void build(BuildCtx& ctx, std::vector<Element*>& out) const override {
        // A symbol name wins over a bitmap, and the resizable, template and interpolation settings
        // are not consulted for it.
        if (!data.symbol.empty()) {
            auto* e = ctx.frame->make<SymbolElement>();
            e->key = ctx.id;
            e->anim = ctx.tx;
            e->name = data.symbol;
            // Symbols size with the font, as text does; the glyph's em box is a little taller than the font size.
            e->side = ctx.env->font.size * 1.2;
            e->style = ctx.env->foreground;
            out.push_back(e);
            return;
        }
        auto* e = ctx.frame->make<BitmapElement>();
        e->key = ctx.id;
        e->anim = ctx.tx;
        e->data = data;
        if (data.templated) e->tint = ctx.env->foreground;
        out.push_back(e);
    }
};

}  // namespace

// cachedQImage sweeps the same way, but only on a miss; this frees copies when no new bitmap is
// being shown. A bitmap still held by the decoded cache is not gone, so its copy stays.
void dropCopiesOfGoneBitmaps() {
    BitmapCopies& c = bitmapCopies();
    std::lock_guard lock(c.mutex);
    std::erase_if(c.cache, [](const auto& kv) { return kv.second.first.expired(); });
}

// Includes copies whose bitmaps have expired but have not been swept yet.
size_t bitmapCopyBytes() {
    BitmapCopies& c = bitmapCopies();
    std::lock_guard lock(c.mutex);
    size_t bytes = 0;
    for (const auto& [key, entry] : c.cache) bytes += size_t(entry.second.sizeInBytes());
    return bytes;
}

}  // namespace lf::ui::detail

namespace lf::ui {

// The base is initialised before data_, so the node gets its copy before d is moved from.
Image::Image(Data d) : View(std::make_shared<detail::ImageNode>(d)), data_(std::move(d)) {}
Image Image::systemName(const std::string& name) {
    Data d;
    d.symbol = name;
    return Image(d);
}
Image Image::file(const std::string& path) {
    auto b = detail::decodedFile(path);
    // Failure becomes an empty Bitmap, not null; callers who must detect it can use decode for
    // in-memory data.
    return bitmap(b ? b : std::make_shared<Bitmap>(), 1);
}
Image Image::fromData(std::string_view bytes, double scale) {
    auto b = decode(bytes);
    return bitmap(b ? b : std::make_shared<Bitmap>(), scale);
}
std::shared_ptr<const Bitmap> Image::decode(std::string_view bytes) {
    return detail::decodedData(bytes);
}
Image Image::bitmap(std::shared_ptr<const Bitmap> b, double scale) {
    Data d;
    d.bitmap = std::move(b);
    // Zero, negative and NaN scales become 1, because measure divides by this value.
    d.scale = scale > 0 ? scale : 1;
    return Image(d);
}
// Like the modifiers below, returns a new Image with its own node and leaves this one unchanged;
// the pixels stay shared.
Image Image::resizable() const {
    Data d = data_;
    d.resizable = true;
    return Image(d);
}
Image Image::interpolation(Interpolation i) const {
    Data d = data_;
    d.interpolation = i;
    return Image(d);
}
Image Image::renderingModeTemplate(bool templated) const {
    Data d = data_;
    d.templated = templated;
    return Image(d);
}

}  // namespace lf::ui
