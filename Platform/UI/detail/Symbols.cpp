/*
 * Turns symbol names into outlines in a 24 x 24 box and paints them in a given colour. A name is
 * looked up in a fixed table, whose entry either points to a drawing function here or gives a
 * codepoint in the icon font. Font outlines are made on first use through the calling thread's raw
 * font, then kept in a map that every thread reads under a lock. drawSymbol scales the outline
 * into the caller's box, and draws a placeholder when it comes back empty. The name lookup is
 * separate from the font, so a name can be known while its glyph can't be drawn.
 */
#include <QFile>
#include <QRawFont>
#include <cstdio>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "Platform/UI/detail/Nodes.h"
#include "Platform/UI/detail/ThreadBound.h"

namespace lf::ui::detail {

namespace {

// Own drawings, in a 24 x 24 box, for symbols the icon font has no glyph for.
void sparklesPath(QPainterPath& p) {
    // Adds a four-pointed star with its tips at distance r from the centre. The control points lie
    // only k from the centre on each axis, which pulls the sides inward. For the first star, r = 8
    // gives k = 1.76: the top tip is (10, 5), the right tip (18, 13), and the curve between them
    // bends toward (11.76, 11.24).
    auto star = [&p](double cx, double cy, double r) {
        double k = r * 0.22;
        p.moveTo(cx, cy - r);
        p.quadTo(cx + k, cy - k, cx + r, cy);
        p.quadTo(cx + k, cy + k, cx, cy + r);
        p.quadTo(cx - k, cy + k, cx - r, cy);
        p.quadTo(cx - k, cy - k, cx, cy - r);
        p.closeSubpath();
    };
    star(10, 13, 8);
    star(18.5, 5.5, 3.8);
    star(19, 18.5, 2.8);
}

// Seven bars centred on y = 12, their middles 3 apart from x = 3 to x = 21. The corner radius is
// half the bar width of 1.8, so the ends are round. The third bar, 16 high at x = 9, runs from y =
// 4 to y = 20.
void waveformPath(QPainterPath& p) {
    const double heights[] = {4, 10, 16, 8, 13, 6, 3};
    for (int i = 0; i < 7; ++i) {
        double x = 3 + i * 3, h = heights[i];
        p.addRoundedRect(QRectF(x - 0.9, 12 - h / 2, 1.8, h), 0.9, 0.9);
    }
}

// A non-null `path` wins over the codepoint, which is then not read. Rows without one need a
// codepoint of the icon font.
struct Entry {
    const char* name;
    char32_t codepoint;
    void (*path)(QPainterPath&);
};

// Every symbol name the app's views use, mapped onto Material Design Icons or an own drawing.
const Entry kTable[] = {
    {"arrow.branch", 0xF62C, nullptr},
    {"arrow.clockwise", 0xF450, nullptr},
    {"arrow.down.circle.fill", 0xF047, nullptr},
    {"arrow.right", 0xF054, nullptr},
    {"arrow.triangle.pull", 0xF4C2, nullptr},
    {"arrow.up", 0xF05D, nullptr},
    {"arrow.up.circle.fill", 0xF05F, nullptr},
    {"arrow.up.right", 0xF05C, nullptr},
    {"arrow.uturn.backward", 0xF54C, nullptr},
    {"backward.fill", 0xF45F, nullptr},
    {"bell", 0xF09C, nullptr},
    {"bell.badge.fill", 0xF09E, nullptr},
    {"bolt", 0xF241, nullptr},
    {"bolt.fill", 0xF241, nullptr},
    {"brain", 0xF336, nullptr},
    {"bubble.left.and.bubble.right", 0xF28C, nullptr},
    {"bubble.left.and.bubble.right.fill", 0xF28C, nullptr},
    {"bubble.left.fill", 0xF361, nullptr},
    {"checklist", 0xF5C7, nullptr},
    {"checkmark", 0xF12C, nullptr},
    {"checkmark.circle.fill", 0xF5E0, nullptr},
    {"checkmark.seal.fill", 0xF133, nullptr},
    {"chevron.down", 0xF140, nullptr},
    {"chevron.left", 0xF141, nullptr},
    {"chevron.left.forwardslash.chevron.right", 0xF174, nullptr},
    {"chevron.right", 0xF142, nullptr},
    {"chevron.up.chevron.down", 0xF54F, nullptr},
    {"circle.fill", 0xF12F, nullptr},
    {"clock", 0xF150, nullptr},
    {"clock.fill", 0xF150, nullptr},
    {"command", 0xF633, nullptr},
    {"doc", 0xF224, nullptr},
    {"doc.on.clipboard.fill", 0xF14E, nullptr},
    {"doc.on.doc", 0xF18F, nullptr},
    {"doc.text", 0xF219, nullptr},
    {"ellipsis", 0xF1D8, nullptr},
    {"ellipsis.bubble", 0xF366, nullptr},
    {"envelope.fill", 0xF1EE, nullptr},
    {"exclamationmark", 0xF205, nullptr},
    {"exclamationmark.circle", 0xF5D6, nullptr},
    {"exclamationmark.circle.fill", 0xF028, nullptr},
    {"exclamationmark.triangle.fill", 0xF026, nullptr},
    {"eye", 0xF208, nullptr},
    {"eye.fill", 0xF208, nullptr},
    {"face.smiling", 0xF1F5, nullptr},
    {"forward.fill", 0xF211, nullptr},
    {"gearshape", 0xF493, nullptr},
    {"gearshape.fill", 0xF493, nullptr},
    {"globe", 0xF59F, nullptr},
    {"heart", 0xF2D5, nullptr},
    {"heart.fill", 0xF2D1, nullptr},
    {"house.fill", 0xF2DC, nullptr},
    {"iphone", 0xF11C, nullptr},
    {"key", 0xF30B, nullptr},
    {"keyboard", 0xF313, nullptr},
    {"keyboard.fill", 0xF30C, nullptr},
    {"ladybug.fill", 0xF0E4, nullptr},
    {"lock", 0xF341, nullptr},
    {"lock.fill", 0xF33E, nullptr},
    {"lock.shield", 0xF483, nullptr},
    {"lock.shield.fill", 0xF483, nullptr},
    {"macwindow", 0xF614, nullptr},
    {"magnifyingglass", 0xF349, nullptr},
    {"mic", 0xF36E, nullptr},
    {"mic.badge.plus", 0xF370, nullptr},
    {"mic.fill", 0xF36C, nullptr},
    {"mic.slash.fill", 0xF36D, nullptr},
    {"music.note", 0xF387, nullptr},
    {"note.text", 0xF39E, nullptr},
    {"paintpalette.fill", 0xF3D8, nullptr},
    {"pause", 0xF3E4, nullptr},
    {"pause.fill", 0xF3E4, nullptr},
    {"pencil", 0xF3EB, nullptr},
    {"pencil.tip", 0xF3EA, nullptr},
    {"person.2.fill", 0xF00E, nullptr},
    {"person.crop.circle", 0xF009, nullptr},
    {"person.fill", 0xF004, nullptr},
    {"phone", 0xF3F2, nullptr},
    {"phone.fill", 0xF3F2, nullptr},
    {"play", 0xF40A, nullptr},
    {"play.fill", 0xF40A, nullptr},
    {"plus", 0xF415, nullptr},
    {"puzzlepiece.extension", 0xF431, nullptr},
    {"puzzlepiece.extension.fill", 0xF431, nullptr},
    {"record.circle", 0xF44A, nullptr},
    {"rectangle", 0xF131, nullptr},
    {"repeat", 0xF456, nullptr},
    {"shield", 0xF499, nullptr},
    {"shippingbox.fill", 0xF3D7, nullptr},
    {"shuffle", 0xF49F, nullptr},
    {"slider.horizontal.3", 0xF62E, nullptr},
    {"sparkles", 0, &sparklesPath},
    {"speaker", 0xF57F, nullptr},
    {"speaker.slash", 0xF581, nullptr},
    {"speaker.slash.fill", 0xF581, nullptr},
    {"speaker.wave.1.fill", 0xF57F, nullptr},
    {"speaker.wave.2", 0xF580, nullptr},
    {"speaker.wave.2.fill", 0xF580, nullptr},
    {"speaker.wave.3.fill", 0xF57E, nullptr},
    {"square.grid.2x2", 0xF570, nullptr},
    {"square.grid.2x2.fill", 0xF570, nullptr},
    {"square.stack.fill", 0xF328, nullptr},
    {"star", 0xF4D2, nullptr},
    {"star.fill", 0xF4CE, nullptr},
    {"stop", 0xF4DB, nullptr},
    {"target", 0xF4FE, nullptr},
    {"terminal", 0xF18D, nullptr},
    {"terminal.fill", 0xF18D, nullptr},
    {"timer", 0xF51B, nullptr},
    {"trash", 0xF1C0, nullptr},
    {"video", 0xF567, nullptr},
    {"waveform", 0, &waveformPath},
    {"xmark", 0xF156, nullptr},
    {"xmark.circle.fill", 0xF159, nullptr},
    {"xmark.octagon.fill", 0xF15C, nullptr},
};

// The map points into kTable, which lives as long as the program. It is filled once, on first use,
// and not changed after, so threads read it without a lock. Were a name listed twice, emplace
// would keep the first row.
const std::unordered_map<std::string, const Entry*>& table() {
    static const auto map = [] {
        std::unordered_map<std::string, const Entry*> m;
        for (const auto& e : kTable) m.emplace(e.name, &e);
        return m;
    }();
    return map;
}

// Read at run time. Without this file, symbols that have a codepoint show the placeholder, while
// the own drawings still work.
const char* kFontPath = "/usr/share/fonts/truetype/materialdesignicons-webfont/materialdesignicons-webfont.ttf";

// The font file's bytes are plain data and shared; the raw font made from them is bound to its thread.
const QByteArray& iconFontData() {
    // The file is read once per process. A failed open leaves the bytes empty for good, so a font
    // installed later is seen only after a restart.
    static const QByteArray data = [] {
        QFile file(kFontPath);
        QByteArray bytes;
        if (file.open(QIODevice::ReadOnly)) bytes = file.readAll();
        return bytes;
    }();
    return data;
}

struct IconFont {
    QRawFont font;
    IconFont() {
        // Loaded at 24 pixels to match the box, and without hinting, so that outlines meant for
        // scaling are not fitted to the pixel grid of that size. With no data the font stays
        // invalid, which glyphPath tests for.
        if (!iconFontData().isEmpty()) font.loadFromData(iconFontData(), 24, QFont::PreferNoHinting);
    }
};

QRawFont& iconFont() {
    return perThread<IconFont>().font;
}

void logUnavailableOnce() {
    static std::once_flag once;
    std::call_once(once, [] { std::fprintf(stderr, "[UI] icon font unavailable: %s\n", kFontPath); });
}

// The outline of a glyph of the icon font, scaled into the 24 x 24 box.
QPainterPath glyphPath(char32_t codepoint) {
    QPainterPath path;
    QRawFont& font = iconFont();
    if (!font.isValid()) {
        logUnavailableOnce();
        return path;
    }
    QString s = QString::fromUcs4(&codepoint, 1);
    auto indexes = font.glyphIndexesForString(s);
    if (indexes.isEmpty()) return path;
    path = font.pathForGlyph(indexes.front());
    // Glyphs sit on the baseline; move the em box to the top.
    path.translate(0, font.ascent());
    // The shift above comes first because the ascent is in the font's unscaled units. Ascent plus
    // descent is then brought to 24: were it 30, the scale would be 0.8 and a point at y = 30
    // would land on 24. A difference within 0.01 is left alone.
    double em = font.ascent() + font.descent();
    if (em > 0 && std::abs(em - 24) > 0.01) {
        QTransform t;
        t.scale(24 / em, 24 / em);
        path = t.map(path);
    }
    return path;
}

// Drawing repeats, so each name is reported only the first time: insert tells whether it was new.
// The lock is needed because the set is shared by the threads that paint.
void logUnknownOnce(const std::string& name) {
    static std::mutex mutex;
    static std::unordered_set<std::string> logged;
    std::lock_guard lock(mutex);
    if (logged.insert(name).second) std::fprintf(stderr, "[UI] unknown symbol name \"%s\"\n", name.c_str());
}

}  // namespace

// Null for an unknown name. The pointer stays valid because the map is not altered once made. The
// answer comes from the table alone and does not load the font.
const SymbolGlyph* lookupSymbol(const std::string& name) {
    static std::unordered_map<std::string, SymbolGlyph> glyphs = [] {
        std::unordered_map<std::string, SymbolGlyph> m;
        for (const auto& e : kTable) m.emplace(e.name, SymbolGlyph{e.codepoint, e.path ? "own" : nullptr});
        return m;
    }();
    auto it = glyphs.find(name);
    return it == glyphs.end() ? nullptr : &it->second;
}

// The symbol's outline in a 24 x 24 box; empty when unknown or unavailable.
QPainterPath symbolPath(const std::string& name) {
    auto it = table().find(name);
    QPainterPath path;
    if (it == table().end()) return path;
    const Entry* e = it->second;
    // Own drawings return before the cache below. Their rows share codepoint 0, so keyed by it
    // they would be taken for one another.
    if (e->path) {
        e->path(path);
        return path;
    }
    // Outlines are plain data: made once on whichever thread asks first, then shared by all.
    static std::mutex mutex;
    // Keyed by codepoint and not by name, so names with the same glyph, such as "bolt" and
    // "bolt.fill", share one outline.
    static std::unordered_map<char32_t, QPainterPath> outlines;
    {
        std::lock_guard lock(mutex);
        auto hit = outlines.find(e->codepoint);
        if (hit != outlines.end()) return hit->second;
    }
    // Made outside the lock, so other threads need not wait for the font. Two threads may make the
    // same outline at once; emplace keeps the first and each returns its own equal path. An empty
    // result is kept too, so it is not tried again.
    path = glyphPath(e->codepoint);
    std::lock_guard lock(mutex);
    outlines.emplace(e->codepoint, path);
    return path;
}

void drawSymbol(QPainter& p, const std::string& name, const QRectF& box, const QColor& color, double) {
    QPainterPath path = symbolPath(name);
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    if (path.isEmpty()) {
        // Only a name missing from the table is logged here. A known name with an empty outline
        // gets the same placeholder, and glyphPath has already reported an invalid font.
        if (!table().count(name)) logUnknownOnce(name);
        // A visible placeholder: a crossed box.
        QPen pen(QColor(255, 0, 255), std::max(1.0, box.width() / 12));
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // The inset keeps the pen's width inside the box: for a box 24 wide the pen is 2 and the
        // sides move in by 3.6.
        QRectF r = box.adjusted(box.width() * 0.15, box.height() * 0.15, -box.width() * 0.15, -box.height() * 0.15);
        p.drawRect(r);
        p.drawLine(r.topLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomLeft());
        p.restore();
        return;
    }
    // The square outline is fitted to the shorter side and centred along the longer. A 40 x 20 box
    // gives side 20, an offset of 10 in x and a scale of 20 / 24. The translation precedes the
    // scale so that the offset counts in the caller's units.
    double side = std::min(box.width(), box.height());
    p.translate(box.x() + (box.width() - side) / 2, box.y() + (box.height() - side) / 2);
    p.scale(side / 24, side / 24);
    p.fillPath(path, color);
    p.restore();
}

}  // namespace lf::ui::detail

namespace lf::ui {
bool hasSymbol(const std::string& name) {
    return detail::lookupSymbol(name) != nullptr;
}
}  // namespace lf::ui
