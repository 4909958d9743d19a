#include <QFontMetricsF>
#include <cstdio>
#include <QTextBoundaryFinder>
#include <QGlyphRun>
#include <QPaintEngine>
#include <QRawFont>
#include <QTextLayout>
#include <algorithm>
#include <atomic>
#include <optional>
#include <tuple>
#include <cmath>
#include <cstring>

#include "Platform/Foundation/Localization.h"
#include "Platform/UI/OpenURL.h"
#include "Platform/UI/detail/Accessibility.h"
#include "Platform/UI/detail/LruCache.h"
#include "Platform/UI/detail/Nodes.h"
#include "Platform/UI/detail/ThreadBound.h"

Q_GUI_EXPORT int qt_defaultDpiY();

namespace lf::ui {

namespace {
std::function<std::string(const std::string&)>& localizer() {
    static std::function<std::string(const std::string&)> fn;
    return fn;
}
}  // namespace

void setLocalizer(std::function<std::string(const std::string&)> lookup) {
    localizer() = std::move(lookup);
}
std::string localized(const std::string& key) {
    auto& fn = localizer();
    return fn ? fn(key) : L(key);
}

}  // namespace lf::ui

namespace lf::ui::detail {

namespace {

struct TextRun {
    QString text;
    Font font;
    std::optional<ShapeStyle> style;
    bool underline = false, strike = false, monoDigits = false;
    std::optional<double> tracking;
    std::optional<Color> decoration;
    std::string link;
};

// Inline markdown of localized texts: **bold**, *italic* or _italic_, `code`, ~~strikethrough~~, [label](url).
void appendMarkdown(const std::string& src, const TextRun& base, std::vector<TextRun>& out) {
    bool bold = false, italic = false, code = false, strike = false;
    std::string cur;
    auto flush = [&] {
        if (cur.empty()) return;
        TextRun r = base;
        r.text = QString::fromStdString(cur);
        if (bold) r.font.weight = Weight::bold;
        if (italic) r.font.italic = true;
        if (code) r.font.design = FontDesign::monospaced;
        if (strike) r.strike = true;
        out.push_back(r);
        cur.clear();
    };
    for (size_t i = 0; i < src.size(); ++i) {
        char c = src[i];
        if (c == '\\' && i + 1 < src.size()) {
            cur += src[++i];
            continue;
        }
        if (code && c != '`') {
            cur += c;
            continue;
        }
        if (c == '`') {
            flush();
            code = !code;
        } else if (c == '*' && i + 1 < src.size() && src[i + 1] == '*') {
            flush();
            bold = !bold;
            ++i;
        } else if (c == '~' && i + 1 < src.size() && src[i + 1] == '~') {
            flush();
            strike = !strike;
            ++i;
        } else if (c == '*' || (c == '_' && (italic || i == 0 || !std::isalnum((unsigned char)src[i - 1])))) {
            flush();
            italic = !italic;
        } else if (c == '[') {
            size_t close = src.find(']', i);
            if (close != std::string::npos && close + 1 < src.size() && src[close + 1] == '(' &&
                src.find(')', close) != std::string::npos) {
                flush();
                cur = src.substr(i + 1, close - i - 1);
                TextRun link = base;
                link.underline = true;
                link.link = src.substr(close + 2, src.find(')', close) - close - 2);
                link.text = QString::fromStdString(cur);
                if (bold) link.font.weight = Weight::bold;
                out.push_back(link);
                cur.clear();
                i = src.find(')', close);
            } else {
                cur += c;
            }
        } else {
            cur += c;
        }
    }
    flush();
}

struct Line {
    double x, y, width, height, ascent;
    int start, length;
};

struct Laid {
    std::vector<Line> lines;
    Size size;
    double scale = 1;
    bool truncated = false;
    QString elided;  // replaces the last line when truncated
    // Cut at no width, only its size is worked out (it is no width whatever is shown): what measuring asks. Its
    // lines' extents and the cut line's text are not.
    bool sizeOnly = false;
};

uint64_t hashDouble(uint64_t h, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return mix(h, bits);
}
uint64_t hashColor(uint64_t h, const Color& c) {
    return hashDouble(hashDouble(hashDouble(hashDouble(h, c.red), c.green), c.blue), c.alpha);
}
uint64_t hashGradient(uint64_t h, const Gradient& g) {
    for (const auto& s : g.stops) h = hashDouble(hashColor(h, s.color), s.location);
    return h;
}
uint64_t hashStyle(uint64_t h, const ShapeStyle& st) {
    h = mix(h, st.index());
    if (auto* c = std::get_if<Color>(&st)) return hashColor(h, *c);
    if (auto* g = std::get_if<LinearGradient>(&st))
        return hashDouble(
            hashDouble(hashDouble(hashDouble(hashGradient(h, g->gradient), g->startPoint.x), g->startPoint.y),
                       g->endPoint.x),
            g->endPoint.y);
    if (auto* g = std::get_if<RadialGradient>(&st))
        return hashDouble(
            hashDouble(hashDouble(hashDouble(hashGradient(h, g->gradient), g->center.x), g->center.y), g->startRadius),
            g->endRadius);
    auto& g = std::get<AngularGradient>(st);
    return hashDouble(
        hashDouble(hashDouble(hashDouble(hashGradient(h, g.gradient), g.center.x), g.center.y), g.startAngle.radians),
        g.endAngle.radians);
}
uint64_t hashOptional(uint64_t h, const std::optional<double>& v) {
    return v ? hashDouble(mix(h, 1), *v) : mix(h, 2);
}

struct PaintedText;

// What a cache entry holds on the heap besides its value: its list and index nodes.
constexpr size_t kEntryBytes = 96;
size_t laidBytes(const Laid& l) {
    return kEntryBytes + sizeof(Laid) + l.lines.capacity() * sizeof(Line) + size_t(l.elided.capacity()) * 2;
}

// Text is laid out again only when its content, fonts or proposal change: frames rebuild every element, so the
// results live in caches keyed by what they depend on, bounded in bytes, keeping what was used last.
thread_local double t_frameTime = 0;
LruCache<uint64_t, Laid>& fitCache() {
    thread_local LruCache<uint64_t, Laid> c(kTextFitCacheBudget, laidBytes, kTextIdleSeconds, frameTime, pictureOwner);
    return c;
}
size_t paintedBytes(const std::shared_ptr<PaintedText>& t);
std::atomic<uint64_t> g_layoutsMade{0};
// The fits of the thread this one paints for, which waits until the painting is done (runOnPaintThread).
thread_local const LruCache<uint64_t, Laid>* t_lentFits = nullptr;
std::atomic<bool> g_readLentFits{true};
std::atomic<uint64_t> g_lentFitsRead{0};
// Laid-out text layouts hold fonts and glyph caches of the thread that made them: one cache per paint thread.
struct PaintCache : LruCache<uint64_t, std::shared_ptr<PaintedText>> {
    PaintCache() : LruCache(kPaintedTextCacheBudget, paintedBytes, kTextIdleSeconds, frameTime, pictureOwner) {}
};
PaintCache& paintCache() {
    return perThread<PaintCache>();
}

// Texts of one line measured at several widths (a row asks its text its least width, its share, then the size it
// took): each shaped once into a layout left open, whose one line is laid out again at each width. The same
// numbers as a layout made for each: the shaping does not depend on the width, and the line is laid out from it
// as the first line of a new layout is. A few per thread, the last used kept.
struct LineLayouts {
    static constexpr size_t kCount = 8;
    static constexpr qsizetype kLongest = 1024;  // longer texts are laid out anew (their shaping takes memory)
    struct Open {
        uint64_t key = 0, used = 0;
        QString text;
        std::unique_ptr<QTextLayout> layout;
    };
    std::array<Open, kCount> open;
    uint64_t uses = 0;
    // The open layout of `text` for `key`, made by `make` (which begins its layout) when there is none.
    template <class Make>
    QTextLayout& find(uint64_t key, const QString& text, Make&& make) {
        Open* oldest = &open[0];
        for (Open& o : open) {
            if (o.layout && o.key == key && o.text == text) {
                o.used = ++uses;
                return *o.layout;
            }
            if (!o.layout || o.used < oldest->used) oldest = &o;
        }
        oldest->layout = make();
        oldest->key = key;
        oldest->text = text;
        oldest->used = ++uses;
        return *oldest->layout;
    }
};
LineLayouts& lineLayouts() {
    return perThread<LineLayouts>();
}
std::atomic<bool> g_openLineLayouts{true};
std::atomic<bool> g_keepCutWidths{true};
std::atomic<uint64_t> g_cutWidthsReused{0};
std::atomic<uint64_t> g_cutWidthsKeptAcross{0};
std::atomic<bool> g_leaveUnseenText{true};
std::atomic<bool> g_shareCutLineLayouts{true};
std::atomic<uint64_t> g_cutLineLayoutsShared{0};
std::atomic<uint64_t> g_textsLeftUndrawn{0};

// The layouts of cut lines drawn lately on a thread, shared by the texts whose line is cut to the same string in the
// same font: a ticker's step shows twice (its shimmer and its plain copy), and steps that differ only past their
// cut (a command's shard) cut alike roll after roll, each shaping the line again. A text drawn with its format's
// brush takes a layout of that very brush; one filled with its own brush (glyph runs under a pen of it) takes any.
struct CutLineLayouts {
    static constexpr size_t kCount = 8;
    struct Kept {
        QString text;
        QFont font;
        QBrush brush;
        uint64_t used = 0;
        std::shared_ptr<QTextLayout> layout;
    };
    std::array<Kept, kCount> kept;
    uint64_t uses = 0;
    std::shared_ptr<QTextLayout> find(const QString& text, const QFont& font, const QBrush& brush, bool anyBrush) {
        const bool share = g_shareCutLineLayouts.load(std::memory_order_relaxed);
        if (share)
            for (Kept& k : kept)
                if (k.layout && k.text == text && k.font == font && (anyBrush || k.brush == brush)) {
                    k.used = ++uses;
                    g_cutLineLayoutsShared.fetch_add(1, std::memory_order_relaxed);
                    return k.layout;
                }
        auto made = std::make_shared<QTextLayout>(text, font, referenceDevice());
        QTextLayout::FormatRange fr;
        fr.start = 0;
        fr.length = int(text.size());
        fr.format.setForeground(brush);
        made->setFormats({fr});
        QTextOption o;
        o.setUseDesignMetrics(true);
        o.setWrapMode(QTextOption::NoWrap);
        made->setTextOption(o);
        made->setCacheEnabled(true);
        made->beginLayout();
        QTextLine line = made->createLine();
        if (line.isValid()) line.setPosition(QPointF(0, 0));
        made->endLayout();
        if (!share) return made;
        Kept* oldest = &kept.front();
        for (Kept& k : kept)
            if (k.used < oldest->used) oldest = &k;
        *oldest = {text, font, brush, ++uses, made};
        return made;
    }
};
CutLineLayouts& cutLineLayouts() {
    return perThread<CutLineLayouts>();
}

struct PaintedText {
    std::unique_ptr<QTextLayout> body;
    std::shared_ptr<QTextLayout> elided;  // shared with other texts whose line is cut alike (CutLineLayouts)
    QPointF elidedAt;
    size_t bytes = 0;  // what its layouts hold, as far as is known when they are made
    // The body's glyphs as runs of one colour, each glyph with the box its ink lies in (layout coordinates), made
    // when first drawn in part; none when its text draws more than plain coloured glyphs (decorations, gradients).
    struct Run {
        QGlyphRun glyphs;
        QColor color;
        std::vector<QRectF> boxes;
    };
    std::optional<std::vector<Run>> runs;
    QRectF ink;  // the union of the runs' boxes
    QRectF pens;  // where the glyphs' pens stand, from the leftmost and topmost to the rightmost and lowest
    bool plain = false;  // coloured glyphs alone: no decoration, no brush but a solid colour
    // Text filled with one brush (a gradient) alone: its glyph runs, each with where it is drawn, made when first
    // drawn; they are filled with the brush of each painting.
    std::optional<std::vector<std::pair<QPointF, QGlyphRun>>> brushed;
    // Where a drawing of it can ink (layout coordinates): each glyph's box, its lines (decorations, selection).
    std::optional<QRectF> reach;
};
size_t paintedBytes(const std::shared_ptr<PaintedText>& t) {
    return kEntryBytes + sizeof(PaintedText) + t->bytes;
}

// The glyph runs of a plain layout, by colour, with each glyph's ink box.
std::vector<PaintedText::Run> glyphRunsOf(const QTextLayout& tl) {
    std::vector<PaintedText::Run> out;
    for (const QTextLayout::FormatRange& fr : tl.formats()) {
        for (QGlyphRun& g : tl.glyphRuns(fr.start, fr.length)) {
            PaintedText::Run r;
            r.color = fr.format.foreground().color();
            const QRawFont font = g.rawFont();
            const QList<quint32> ids = g.glyphIndexes();
            const QList<QPointF> at = g.positions();
            r.boxes.reserve(size_t(ids.size()));
            for (qsizetype i = 0; i < ids.size(); ++i) r.boxes.push_back(font.boundingRect(ids[i]).translated(at[i]));
            r.glyphs = std::move(g);
            out.push_back(std::move(r));
        }
    }
    return out;
}

// Where drawing a painted text can put ink: the ink box of each glyph of its layouts (as measured by its font) and
// the box of each of their lines.
QRectF reachOf(const PaintedText& t) {
    QRectF box;
    auto add = [&box](const QTextLayout& l, const QPointF& at) {
        for (int i = 0; i < l.lineCount(); ++i) box |= l.lineAt(i).naturalTextRect().translated(at);
        for (const QGlyphRun& g : l.glyphRuns()) {
            box |= g.boundingRect().translated(at);
            const QRawFont font = g.rawFont();
            const QList<quint32> ids = g.glyphIndexes();
            const QList<QPointF> pens = g.positions();
            for (qsizetype i = 0; i < ids.size(); ++i) box |= font.boundingRect(ids[i]).translated(pens[i] + at);
        }
    };
    add(*t.body, QPointF(0, 0));
    if (t.elided) add(*t.elided, t.elidedAt);
    return box;
}

// The heap a laid-out QTextLayout keeps: its text, the shaped glyphs of every character (index, advance, offset,
// attributes, justification, cluster), its items, lines and formats, and its engine.
size_t layoutBytes(const QTextLayout& l) {
    return 2048 + size_t(l.text().size()) * 56 + size_t(l.lineCount()) * 160 + size_t(l.formats().size()) * 96;
}

// Tab stops of monospaced text, in character cells, as terminals set them.
constexpr int kTabColumns = 8;

// Line breaks as the layout engine honours them: it breaks only at U+2028, so "\n" (and the paragraph separator)
// become that, position for position. Carriage returns are folded into "\n" when the runs are built.
QString forLayout(const QString& text) {
    QString s = text;
    for (QChar& c : s)
        if (c == QChar('\n') || c == QChar::ParagraphSeparator) c = QChar::LineSeparator;
    return s;
}

bool isBreak(QChar c) {
    return c == QChar('\n') || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

// A width rounded up to a hundredth of a point; a width that already is one (as measured before) stays it, whatever
// its last bit.
double upToHundredth(double w) {
    return std::max(0.0, std::ceil(w * 100 - 1e-6) / 100);
}

// Whether the letter a cut leaves out (past its marks) joins the one kept before it: the kept one keeps its joined
// form (a zero-width joiner before the ellipsis), as the engine cuts it.
bool joinsOn(const QString& s, qsizetype at) {
    while (at < s.size() && s[at].category() == QChar::Mark_NonSpacing) ++at;
    if (at >= s.size()) return false;
    const QChar::JoiningType j = s[at].joiningType();
    return j != QChar::Joining_None && j != QChar::Joining_Transparent;
}

bool hasBidiControls(const QString& s) {
    return std::any_of(s.begin(), s.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E || u == 0x200F;
    });
}

// The widths lines' cuts measured, kept on each thread across layouts: a new step cut where the one before was (a
// command whose end differs) measures the strings that cut measured, which the engine would shape anew. Found again
// only by the very string in the very font, so each is the engine's own answer for that string.
struct KeptCutWidths {
    static constexpr size_t kCount = 32;
    static constexpr qsizetype kLongest = 256;  // longer strings are measured anew
    struct Kept {
        QFont font;
        QString text;
        double width = 0;
        uint64_t used = 0;
    };
    std::array<Kept, kCount> kept;
    uint64_t uses = 0;
    const double* find(const QFont& font, const QString& text) {
        for (Kept& k : kept)
            if (k.used && k.text == text && k.font == font) {
                k.used = ++uses;
                return &k.width;
            }
        return nullptr;
    }
    void put(const QFont& font, const QString& text, double width) {
        if (text.size() > kLongest) return;
        Kept* oldest = &kept.front();
        for (Kept& k : kept)
            if (k.used < oldest->used) oldest = &k;
        *oldest = {font, text, width, ++uses};
    }
};
KeptCutWidths& keptCutWidths() {
    return perThread<KeptCutWidths>();
}

// The widths the cuts of a line measure: the line cut again at the width it measured (the check that it keeps its
// cut there) measures the same strings, and so may a line cut where an earlier one was (KeptCutWidths). Each is the
// engine's own answer for that very string in that font. `remember` off: each is measured anew (the way the other is
// held to).
class CutWidths {
  public:
    CutWidths(const QFontMetricsF& fm, const QFont& font)
        : fm_(fm), font_(font), remember_(g_keepCutWidths.load(std::memory_order_relaxed)) {}
    double horizontalAdvance(const QString& s) {
        if (remember_) {
            for (const auto& [text, w] : widths_)
                if (text == s) {
                    g_cutWidthsReused.fetch_add(1, std::memory_order_relaxed);
                    return w;
                }
            if (const double* w = keptCutWidths().find(font_, s)) {
                g_cutWidthsReused.fetch_add(1, std::memory_order_relaxed);
                g_cutWidthsKeptAcross.fetch_add(1, std::memory_order_relaxed);
                widths_.emplace_back(s, *w);
                return *w;
            }
        }
        const double w = fm_.horizontalAdvance(s);
        if (remember_) {
            widths_.emplace_back(s, w);
            keptCutWidths().put(font_, s, w);
        }
        return w;
    }
    QString elidedText(const QString& s, Qt::TextElideMode mode, double width) const {
        return fm_.elidedText(s, mode, width);
    }

  private:
    const QFontMetricsF& fm_;
    const QFont& font_;
    const bool remember_;
    std::vector<std::pair<QString, double>> widths_;
};

// A line cut to fit a room: as much of it as fits, with the ellipsis, and its width. The engine keeps a grapheme
// only while what comes before it is narrower than the room beside the ellipsis, strictly: a cut offered the width
// it measures loses its last grapheme, so a row measuring its text again at the width it reported cut it shorter
// at each pass. Offered one step of its fixed point (a 64th) more, it keeps what fits in the room itself; the cut
// is then measured whole and must still fit. The engine sums the graphemes as the whole line shapes them (kerned
// against the letter after the cut) and the ellipsis apart, which can leave out graphemes the cut has room for:
// at the tail they are added while the cut, measured whole, fits.
std::pair<QString, double> cutToFit(CutWidths& fm, const QString& s, Qt::TextElideMode mode, double room) {
    QString cut = fm.elidedText(s, mode, room + 1.0 / 64);
    double w = fm.horizontalAdvance(cut);
    if (w > room) {
        cut = fm.elidedText(s, mode, room);
        w = fm.horizontalAdvance(cut);
    }
    const QChar ellipsis(0x2026), joiner(0x200D);
    if (mode != Qt::ElideRight || cut == s || !cut.endsWith(ellipsis) || hasBidiControls(s)) return {cut, w};
    qsizetype kept = cut.size() - 1;
    if (kept > 0 && cut[kept - 1] == joiner) --kept;
    if (!s.startsWith(QStringView(cut).left(kept))) return {cut, w};
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, s);
    while (true) {
        graphemes.setPosition(kept);
        const qsizetype next = graphemes.toNextBoundary();
        if (next <= kept || next >= s.size()) break;
        QString longer = s.left(next);
        if (joinsOn(s, next)) longer += joiner;
        longer += ellipsis;
        const double lw = fm.horizontalAdvance(longer);
        if (lw > room) break;
        cut = std::move(longer), w = lw, kept = next;
    }
    return {cut, w};
}

// "\r\n" and a lone "\r" end a line as "\n" does.
QString withUnixBreaks(QString s) {
    if (!s.contains(QChar('\r'))) return s;
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QChar('\r'), QChar('\n'));
    return s;
}

// What a view with text selection keeps while its identity lives: which of its texts holds the selection, the
// selected range in that text, and how the last presses went (double and triple clicks select words and lines).
struct SelectionHost {
    uint64_t focusId = 0;
    uint64_t text = 0;           // the identity of the text holding the selection; 0: none
    QString source;              // that text as shown
    int anchor = 0, cursor = 0;  // UTF-16 positions in it
    int clicks = 0;
    double lastPressTime = -1e9;
    Point lastPressAt{-1e9, -1e9};
    int unitStart = 0, unitEnd = 0;  // what the press selected (a word, a line), kept while dragging
    uint64_t firstText = 0;          // the first text built inside, which Ctrl+A selects when none holds the caret
    QString firstSource;
    bool seen = false;  // the text holding the selection was built in this frame
    std::function<void()> invalidate;

    int lo() const { return std::min(anchor, cursor); }
    int hi() const { return std::max(anchor, cursor); }
    QString selected() const { return text ? source.mid(lo(), hi() - lo()) : QString(); }
    void clear() {
        text = 0;
        anchor = cursor = 0;
        source.clear();
    }
    void select(uint64_t which, const QString& shown, int from, int to) {
        text = which;
        source = shown;
        anchor = from;
        cursor = to;
        if (invalidate) invalidate();
    }
};
const EnvironmentKey<std::shared_ptr<SelectionHost>> kSelectionHost{"lf.textSelection", nullptr};
const Color kSelectionColor = Color::hex("#0A84FF").opacity(0.45);

bool isWordChar(QChar c) {
    return c.isLetterOrNumber() || c.isMark() || c == QChar('_');
}

// The word (or the run of other characters) around the character at `at`.
std::pair<int, int> wordAt(const QString& s, int at) {
    if (s.isEmpty()) return {0, 0};
    at = std::clamp(at, 0, int(s.size()) - 1);
    if (isBreak(s[at])) return {at, at};
    const bool word = isWordChar(s[at]);
    int a = at, b = at + 1;
    auto same = [&](QChar c) { return !isBreak(c) && isWordChar(c) == word && (word || c.isSpace() == s[at].isSpace()); };
    while (a > 0 && same(s[a - 1])) --a;
    while (b < s.size() && same(s[b])) ++b;
    return {a, b};
}

// The paragraph (between line breaks, the break left out) around `at`.
std::pair<int, int> paragraphAt(const QString& s, int at) {
    at = std::clamp(at, 0, int(s.size()));
    int a = at, b = at;
    while (a > 0 && !isBreak(s[a - 1])) --a;
    while (b < s.size() && !isBreak(s[b])) ++b;
    return {a, b};
}

struct TextElement : Element {
    std::vector<TextRun> runs;
    QString all;     // as shown and copied
    QString shaped;  // as laid out (breaks as U+2028)
    struct LinkRange {
        int start, length;
        std::string url;
    };
    std::vector<LinkRange> links;
    OpenURLAction openURL;
    std::optional<int> lineLimit;
    TextAlignment alignment = TextAlignment::leading;
    TruncationMode truncation = TruncationMode::tail;
    double minimumScale = 1, lineSpacing = 0;
    ShapeStyle defaultStyle;
    uint64_t layoutKey = 0, styleKey = 0;
    std::shared_ptr<SelectionHost> selection;  // set inside a view with text selection
    int selLo = 0, selHi = 0;                  // the range selected in this text, as of this frame

    void computeKeys() {
        uint64_t h = 0x7E47;
        for (const auto& r : runs) {
            h = mix(h, hashString(
                           std::string_view(reinterpret_cast<const char*>(r.text.utf16()), size_t(r.text.size()) * 2)));
            h = hashDouble(h, r.font.size);
            h = mix(h, uint64_t(r.font.weight) | uint64_t(r.font.design) << 8 | uint64_t(r.font.italic) << 16 |
                           uint64_t(r.font.monospacedDigits) << 17 | uint64_t(r.underline) << 18 |
                           uint64_t(r.strike) << 19 | uint64_t(r.monoDigits) << 20);
            h = mix(h, hashString(r.font.family));
            h = hashOptional(h, r.tracking);
            h = mix(h, hashString(r.link));
        }
        h = mix(h, lineLimit ? uint64_t(*lineLimit) + 1 : 0);
        h = mix(h, uint64_t(alignment) | uint64_t(truncation) << 4);
        h = hashDouble(hashDouble(h, minimumScale), lineSpacing);
        layoutKey = h;
        uint64_t sk = hashStyle(h, defaultStyle);
        for (const auto& r : runs) {
            sk = r.style ? hashStyle(mix(sk, 1), *r.style) : mix(sk, 2);
            sk = r.decoration ? hashColor(mix(sk, 3), *r.decoration) : mix(sk, 4);
        }
        styleKey = sk;
    }

    QFont fontFor(const TextRun& r, double scale) const {
        Font f = r.font;
        f.size *= scale;
        QFont q = toQFont(f);
        if (r.tracking) q.setLetterSpacing(QFont::AbsoluteSpacing, *r.tracking * scale);
        return q;
    }

    QList<QTextLayout::FormatRange> formats(double scale, const QRectF& bounds) const {
        QList<QTextLayout::FormatRange> out;
        int pos = 0;
        for (const auto& r : runs) {
            QTextLayout::FormatRange fr;
            fr.start = pos;
            fr.length = int(r.text.size());
            QFont q = fontFor(r, scale);
            fr.format.setFont(q, QTextCharFormat::FontPropertiesAll);
            fr.format.setForeground(toBrush(r.style ? *r.style : defaultStyle, bounds));
            fr.format.setFontUnderline(r.underline);
            fr.format.setFontStrikeOut(r.strike);
            if (r.decoration) fr.format.setUnderlineColor(toQColor(*r.decoration));
            if (r.monoDigits) {
                // Tabular digits: each digit padded to the widest digit's advance.
                QFontMetricsF fm(q, referenceDevice());
                double widest = 0;
                for (char d = '0'; d <= '9'; ++d) widest = std::max(widest, fm.horizontalAdvance(QChar(d)));
                int runStart = pos;
                for (int i = 0; i < r.text.size(); ++i) {
                    QChar ch = r.text[i];
                    if (!ch.isDigit()) continue;
                    if (runStart + i > fr.start) {
                        QTextLayout::FormatRange head = fr;
                        head.length = runStart + i - fr.start;
                        out.push_back(head);
                    }
                    QTextLayout::FormatRange digit = fr;
                    digit.start = runStart + i;
                    digit.length = 1;
                    digit.format.setFontLetterSpacingType(QFont::AbsoluteSpacing);
                    digit.format.setFontLetterSpacing(widest - fm.horizontalAdvance(ch) +
                                                      (r.tracking ? *r.tracking * scale : 0));
                    out.push_back(digit);
                    fr.start = runStart + i + 1;
                    fr.length = runStart + int(r.text.size()) - fr.start;
                }
                if (fr.length > 0) out.push_back(fr);
            } else {
                out.push_back(fr);
            }
            pos += int(r.text.size());
        }
        return out;
    }

    QFont baseFont(double scale) const { return runs.empty() ? toQFont(Font{}) : fontFor(runs.front(), scale); }

    QTextOption textOption(QTextOption::WrapMode wrap, double scale) const {
        QTextOption opt;
        opt.setUseDesignMetrics(true);
        opt.setWrapMode(wrap);
        // Tabs of monospaced text line up on character cells.
        for (const auto& r : runs)
            if (r.font.design == FontDesign::monospaced && r.text.contains(QChar('\t'))) {
                QFontMetricsF fm(fontFor(r, scale), referenceDevice());
                // The engine scales the distance by the font's dpi over the screen's; undo that.
                opt.setTabStopDistance(kTabColumns * fm.horizontalAdvance(QChar(' ')) * qt_defaultDpiY() /
                                       referenceDevice()->logicalDpiY());
                break;
            }
        return opt;
    }

    // The text the last shown line stands for when lines were cut: the rest of its paragraph, and an ellipsis
    // when paragraphs follow (their lines are not shown).
    QString truncatedLine(int start, bool& more) const {
        int end = start;
        while (end < all.size() && !isBreak(all[end])) ++end;
        more = end < all.size();
        if (more) {
            // Breaks at the very end add only empty lines.
            int rest = end;
            while (rest < all.size() && isBreak(all[rest])) ++rest;
            more = rest < all.size();
        }
        return all.mid(start, end - start);
    }

    // Lays the text out at a width (none: unwrapped) within a line budget; `sizeAlone`: of a text cut at no width,
    // only its size (Laid::sizeOnly).
    Laid layout(std::optional<double> width, std::optional<int> maxLines, double scale, bool sizeAlone = false) const {
        Laid out;
        out.scale = scale;
        if (all.isEmpty()) return out;
        double y = 0, widest = 0;
        const double lineW = width ? std::max(0.0, *width) : 1e9;
        const QTextOption::WrapMode wrap = width ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::ManualWrap;
        if (maxLines == 1 && shaped.size() <= LineLayouts::kLongest &&
            g_openLineLayouts.load(std::memory_order_relaxed)) {
            QTextLayout& tl = lineLayouts().find(hashDouble(mix(layoutKey, 0x11E), scale), shaped, [&] {
                auto made = std::make_unique<QTextLayout>(shaped, baseFont(scale), referenceDevice());
                made->setFormats(formats(scale, {}));
                made->beginLayout();
                return made;
            });
            // Its lines let go (not its shaping, which no option of wrapping changes), the first line is laid out
            // anew, and a second one tells whether the text goes on past it.
            tl.setTextOption(textOption(wrap, scale));
            tl.clearLayout();
            QTextLine line = tl.createLine();
            line.setLineWidth(lineW);
            line.setPosition(QPointF(0, 0));
            const double nat = line.naturalTextWidth();
            out.lines.push_back({0, 0, nat, line.height(), line.ascent(), line.textStart(), line.textLength()});
            widest = nat;
            y = line.height() + lineSpacing;
            out.truncated = tl.createLine().isValid();
        } else {
            QTextLayout tl(shaped, baseFont(scale), referenceDevice());
            tl.setFormats(formats(scale, {}));
            tl.setTextOption(textOption(wrap, scale));
            tl.beginLayout();
            while (true) {
                QTextLine line = tl.createLine();
                if (!line.isValid()) break;
                if (maxLines && int(out.lines.size()) >= *maxLines) {
                    out.truncated = true;
                    break;
                }
                line.setLineWidth(lineW);
                line.setPosition(QPointF(0, y));
                double nat = line.naturalTextWidth();
                out.lines.push_back({0, y, nat, line.height(), line.ascent(), line.textStart(), line.textLength()});
                widest = std::max(widest, nat);
                y += line.height() + lineSpacing;
            }
            tl.endLayout();
        }
        if (out.lines.empty()) return out;
        y -= lineSpacing;
        if (width && widest > *width + 0.01 && out.lines.size() == 1 && maxLines == 1) out.truncated = true;
        // Cut at no width, its box is no width whatever the cut line shows (the widest line is at least none): the
        // line is not cut, a shaping of the whole text and one of what it shows spared (a row asks each text its
        // least width).
        if (sizeAlone && width && *width == 0 && out.truncated) {
            out.sizeOnly = true;
            out.size = {0, y};
            return out;
        }
        if (out.truncated) {
            Line& last = out.lines.back();
            bool more = false;
            QString rest = truncatedLine(last.start, more);
            const QFont font = baseFont(scale);
            QFontMetricsF metrics(font, referenceDevice());
            CutWidths fm(metrics, font);
            Qt::TextElideMode mode = truncation == TruncationMode::head     ? Qt::ElideLeft
                                     : truncation == TruncationMode::middle ? Qt::ElideMiddle
                                                                            : Qt::ElideRight;
            // Unwrapped, the line keeps its length (and the engine's fixed point cannot hold a huge width).
            const double room = width ? *width : 1e6;
            auto cutLine = [&](double at) -> std::pair<QString, double> {
                std::pair<QString, double> cut =
                    width ? cutToFit(fm, rest, mode, at) : std::pair{rest, fm.horizontalAdvance(rest)};
                if (more && cut.first == rest) {
                    // The line itself fits; the ellipsis says that lines were left out.
                    const QString ellipsis(QChar(0x2026));
                    const double withEllipsis = fm.horizontalAdvance(rest + ellipsis);
                    cut = withEllipsis <= at ? std::pair{rest + ellipsis, withEllipsis}
                                             : cutToFit(fm, rest + ellipsis, Qt::ElideRight, at);
                }
                return cut;
            };
            std::tie(out.elided, last.width) = cutLine(room);
            // It stands for the rest of its paragraph, at every width.
            last.length = int(rest.size());
            widest = 0;
            for (auto& l : out.lines) widest = std::max(widest, l.width);
            if (width) {
                // Offered the width it measures (as a row offers its text what it took), the line must keep this
                // cut. Where kerning against the ellipsis makes the cut narrower than the engine's sum of its
                // graphemes, the engine would cut it shorter there: its box then keeps the room it was cut for.
                const double measured = upToHundredth(std::min(*width, widest));
                if (measured < *width && cutLine(measured).first != out.elided) widest = *width;
            }
        }
        double boxW = width ? std::min(*width, widest) : widest;
        if (width && out.truncated) boxW = std::min(*width, std::max(widest, boxW));
        for (auto& l : out.lines) {
            double free = boxW - l.width;
            l.x = alignment == TextAlignment::center ? free / 2 : alignment == TextAlignment::trailing ? free : 0;
        }
        out.size = {upToHundredth(boxW), y};
        return out;
    }

    Laid fit(const ProposedSize& p) const { return *fitted(p, true); }
    // The cached layout for a proposal (valid until the cache is next written), laid out on a miss; `whole`: with
    // its lines and the cut line's text, not its size alone (Laid::sizeOnly).
    const Laid* fitted(const ProposedSize& p, bool whole) const {
        const uint64_t k = fitKey(p);
        if (const Laid* hit = fitCache().find(k); hit && (!whole || !hit->sizeOnly)) return hit;
        // Painting for a thread that measured it (the frame's layout): what that thread fitted, as this one would fit
        // it, without shaping and cutting it again.
        if (t_lentFits && t_lentFits != &fitCache() && g_readLentFits.load(std::memory_order_relaxed))
            if (const Laid* lent = t_lentFits->peek(k); lent && (!whole || !lent->sizeOnly)) {
                g_lentFitsRead.fetch_add(1, std::memory_order_relaxed);
                fitCache().put(k, *lent);
                if (const Laid* kept = fitCache().find(k)) return kept;
                thread_local Laid unkept;
                unkept = *lent;
                return &unkept;
            }
        Laid laid = fitUncached(p, !whole);
        if (laidBytes(laid) > fitCache().budget()) {
            // Dearer than the whole cache: held here until the next one.
            thread_local Laid unkept;
            unkept = std::move(laid);
            return &unkept;
        }
        // A line cut narrower than its room is what it is laid out as at the width it measures (which its container
        // then offers it): kept for that width too. Only for one font, whose line's height no cut changes.
        if (lineLimit == 1 && runs.size() == 1 && minimumScale >= 1 && laid.truncated && !laid.sizeOnly &&
            laid.scale == 1 && p.width && !std::isinf(*p.width) && laid.size.width < *p.width) {
            const uint64_t at = fitKey(ProposedSize{laid.size.width, p.height});
            if (!fitCache().find(at)) fitCache().put(at, laid);
        }
        fitCache().put(k, std::move(laid));
        return fitCache().find(k);
    }
    // One line is laid out alike at every height.
    uint64_t fitKey(const ProposedSize& p) const {
        return lineLimit == 1 ? hashOptional(mix(layoutKey, 0x0E11E), p.width)
                              : hashOptional(hashOptional(layoutKey, p.width), p.height);
    }

    // The text laid out on its ideal lines: the same for every proposal it is measured at (a row measures its texts
    // at several widths), so laid out once.
    Laid unwrapped(std::optional<int> maxLines) const {
        const uint64_t k = mix(mix(layoutKey, 0x1DEA1), maxLines ? uint64_t(*maxLines) + 1 : 0);
        if (const Laid* hit = fitCache().find(k)) return *hit;
        Laid laid = layout(std::nullopt, maxLines, 1);
        g_layoutsMade.fetch_add(1, std::memory_order_relaxed);
        fitCache().put(k, laid);
        return laid;
    }

    Laid fitUncached(const ProposedSize& p, bool sizeAlone = false) const {
        std::optional<double> w = p.width;
        if (w && std::isinf(*w)) w.reset();
        std::optional<int> maxLines = lineLimit;
        // Text that fits unwrapped keeps its ideal lines, so measuring and drawing agree at that width.
        Laid first = unwrapped(maxLines);
        if (w && first.size.width > *w + 0.05) {
            // (Text that shrinks to fit is laid out at other scales once cut.)
            first = layout(w, maxLines, 1, sizeAlone && minimumScale >= 1);
            g_layoutsMade.fetch_add(1, std::memory_order_relaxed);
        }
        // A height proposal keeps at least one line.
        if (p.height && !std::isinf(*p.height) && first.size.height > *p.height + 0.01 && first.lines.size() > 1) {
            double lh = first.lines.front().height + lineSpacing;
            int fitLines = std::max(1, int(std::floor((*p.height + lineSpacing) / lh + 1e-6)));
            maxLines = maxLines ? std::min(*maxLines, fitLines) : fitLines;
            first = layout(w, maxLines, 1);
        }
        if (!first.truncated || minimumScale >= 1) return first;
        double lo = minimumScale, hi = 1;
        Laid best = layout(w, maxLines, lo);
        if (best.truncated) return best;
        for (int i = 0; i < 7; ++i) {
            double mid = (lo + hi) / 2;
            Laid l = layout(w, maxLines, mid);
            if (l.truncated)
                hi = mid;
            else
                lo = mid, best = std::move(l);
        }
        return best;
    }

    Size measure(const ProposedSize& p) override { return fitted(p, false)->size; }
    // Its sizes are those of its layout, which the layout key names.
    bool laysOutLike(const Element& old) const override {
        return layoutKey == static_cast<const TextElement&>(old).layoutKey;
    }
    std::string displayText() const override { return all.toStdString(); }
    std::optional<double> textBaseline(bool last) const override {
        Laid l = fit(ProposedSize(frame.size()));
        if (l.lines.empty()) return std::nullopt;
        const Line& line = last ? l.lines.back() : l.lines.front();
        return line.y + line.ascent;
    }

    // `brushed`: drawn filled with its one brush (drawBrushed), not with its layouts' formats.
    std::shared_ptr<PaintedText> prepare(Size s, bool brushed = false) const {
        Laid laid = fit(ProposedSize(s));
        auto out = std::make_shared<PaintedText>();
        out->body = std::make_unique<QTextLayout>(shaped, baseFont(laid.scale), referenceDevice());
        QTextLayout& tl = *out->body;
        QRectF bounds(0, 0, s.width, s.height);
        tl.setFormats(formats(laid.scale, bounds));
        tl.setTextOption(textOption(QTextOption::WrapAtWordBoundaryOrAnywhere, laid.scale));
        tl.setCacheEnabled(true);
        tl.beginLayout();
        size_t n = laid.lines.size() - (laid.truncated ? 1 : 0);
        for (size_t i = 0; i < n; ++i) {
            QTextLine line = tl.createLine();
            if (!line.isValid()) break;
            line.setNumColumns(laid.lines[i].length);
            line.setPosition(QPointF(laid.lines[i].x, laid.lines[i].y));
        }
        tl.endLayout();
        if (laid.truncated) {
            const Line& last = laid.lines.back();
            const TextRun& r = runs.front();
            out->elided = cutLineLayouts().find(laid.elided, fontFor(r, laid.scale),
                                                toBrush(r.style ? *r.style : defaultStyle, bounds), brushed);
            out->elidedAt = QPointF(last.x, last.y);
        }
        out->bytes = layoutBytes(tl) + (out->elided ? layoutBytes(*out->elided) : 0);
        out->plain = !out->elided && std::all_of(runs.begin(), runs.end(), [this](const TextRun& r) {
            return !r.underline && !r.strike && !r.decoration && std::holds_alternative<Color>(r.style ? *r.style : defaultStyle);
        });
        // Its glyph runs and their boxes, should it be drawn in part.
        if (out->plain || fillsWithOneBrush()) out->bytes += size_t(tl.text().size()) * 64;
        return out;
    }

    // Glyphs filled with one style that is not a plain colour (a gradient) and nothing else: what is laid out does
    // not depend on the style, so the layout is kept while the style changes (a moving highlight) and the glyphs are
    // filled with the style of each painting, as the layout would fill them.
    const ShapeStyle& styleOf(const TextRun& r) const { return r.style ? *r.style : defaultStyle; }
    bool fillsWithOneBrush() const {
        if (runs.empty() || std::holds_alternative<Color>(styleOf(runs.front()))) return false;
        const uint64_t first = hashStyle(0, styleOf(runs.front()));
        return std::all_of(runs.begin(), runs.end(), [&](const TextRun& r) {
            return !r.underline && !r.strike && !r.decoration && (&r == &runs.front() || hashStyle(0, styleOf(r)) == first);
        });
    }

    // The painted layout is kept by its style key (which covers the text and its layout) and size.
    bool drawsLike(const Element& old, bool sameSize) const override {
        const auto& o = static_cast<const TextElement&>(old);
        return sameSize && styleKey == o.styleKey && all == o.all && selLo == o.selLo && selHi == o.selHi;
    }
    void paint(PaintCtx& c, Size s) override {
        if (!c.draw || all.isEmpty()) return;
        const bool brushed = selLo >= selHi && (!c.graph || c.graph->keepTextLayoutAcrossFills) && fillsWithOneBrush();
        uint64_t k = hashDouble(hashDouble(brushed ? mix(layoutKey, 0xB705) : styleKey, s.width), s.height);
        std::shared_ptr<PaintedText> painted;
        if (auto* hit = paintCache().find(k)) {
            painted = *hit;
        } else {
            painted = prepare(s, brushed);
            paintCache().put(k, painted);
        }
        QPainter& p = *c.p;
        if (drawsNothing(c, *painted)) {
            g_textsLeftUndrawn.fetch_add(1, std::memory_order_relaxed);
            if (c.hitTestable && selection) registerSelection(c, s);
            if (c.hitTestable && !links.empty()) registerLinks(c, *painted);
            return;
        }
        p.setRenderHint(QPainter::TextAntialiasing, true);
        if (brushed) {
            drawBrushed(p, *painted, toBrush(styleOf(runs.front()), QRectF(0, 0, s.width, s.height)));
            if (c.hitTestable && selection) registerSelection(c, s);
            if (c.hitTestable && !links.empty()) registerLinks(c, *painted);
            return;
        }
        QList<QTextLayout::FormatRange> selected;
        if (selLo < selHi) {
            QTextLayout::FormatRange r;
            r.start = selLo;
            r.length = selHi - selLo;
            r.format.setBackground(toQColor(kSelectionColor));
            selected.push_back(r);
        }
        if (!(selected.isEmpty() && drawPartly(c, *painted))) {
            painted->body->draw(&p, QPointF(0, 0), selected);
            if (painted->elided) painted->elided->draw(&p, painted->elidedAt);
        }
        if (c.hitTestable && selection) registerSelection(c, s);
        if (c.hitTestable && !links.empty()) registerLinks(c, *painted);
    }

    // Whether drawing it would leave every pixel as it is: its ink wholly outside the rectangle a clip around it
    // keeps (a ticker's line rolled out of its box) or the part of the picture drawn, or an opacity Qt's raster engine
    // takes to none (it keeps 256ths of it, cut toward zero: a line fading out, the gradient of its shimmer a table of
    // clear colours blended over every pixel of its glyphs). Not where pixels spread (a shadow, a blur, a layer
    // smoothed to a scale): what lies outside may reach in.
    bool drawsNothing(const PaintCtx& c, PaintedText& painted) const {
        QPainter& p = *c.p;
        if (!g_leaveUnseenText.load(std::memory_order_relaxed) || c.ghost || c.probe || !p.paintEngine() ||
            p.paintEngine()->type() != QPaintEngine::Raster || p.compositionMode() != QPainter::CompositionMode_SourceOver)
            return false;
        if (int(p.opacity() * 256) == 0) return true;
        if (c.drawsAll || (!c.clipBox && !c.visible)) return false;
        if (!painted.reach) painted.reach = reachOf(painted);
        // With room for smoothing at the edges, as the parts of a text drawn in part (drawPartly) have.
        const QRectF reach = toRoot(c).mapRect(*painted.reach).adjusted(-2, -2, 2, 2);
        return (c.clipBox && !overlaps(reach, *c.clipBox)) || (c.visible && !overlaps(reach, *c.visible));
    }

    // The glyphs of the body and of the cut last line, filled with `brush` as the layouts fill them with their
    // format's brush (a pen of it, as wide as nothing).
    static void drawBrushed(QPainter& p, PaintedText& painted, const QBrush& brush) {
        if (!painted.brushed) {
            std::vector<std::pair<QPointF, QGlyphRun>> runs;
            for (QGlyphRun& g : painted.body->glyphRuns()) runs.emplace_back(QPointF(0, 0), std::move(g));
            if (painted.elided)
                for (QGlyphRun& g : painted.elided->glyphRuns()) runs.emplace_back(painted.elidedAt, std::move(g));
            painted.brushed = std::move(runs);
        }
        const QPen pen = p.pen();
        p.setPen(QPen(brush, 0));
        for (const auto& [at, run] : *painted.brushed) p.drawGlyphRun(at, run);
        p.setPen(pen);
    }

    // When only parts of the picture are drawn: the glyphs that reach them, the rest left out. Qt blits every glyph
    // of a line under any clip, each of its rows against every piece of the clip in that row, and the dots of a
    // light scattered over a card make hundreds of pieces. False when the text is drawn whole.
    bool drawPartly(PaintCtx& c, PaintedText& painted) const {
        if (!c.visibleParts || c.drawsAll || c.ghost || !painted.plain) return false;
        QPainter& p = *c.p;
        const QTransform toRootT = p.worldTransform() * c.base;
        if (toRootT.type() > QTransform::TxScale) return false;
        bool invertible = false;
        const QTransform back = toRootT.inverted(&invertible);
        if (!invertible) return false;
        if (!painted.runs) {
            painted.runs = glyphRunsOf(*painted.body);
            painted.ink = QRectF();
            QPointF lo(qInf(), qInf()), hi(-qInf(), -qInf());
            for (const PaintedText::Run& r : *painted.runs) {
                for (const QRectF& b : r.boxes) painted.ink |= b;
                for (const QPointF& at : r.glyphs.positions()) {
                    lo = QPointF(std::min(lo.x(), at.x()), std::min(lo.y(), at.y()));
                    hi = QPointF(std::max(hi.x(), at.x()), std::max(hi.y(), at.y()));
                }
            }
            painted.pens = lo.x() <= hi.x() ? QRectF(lo, hi) : QRectF();
        }
        // The parts that reach this text's ink, in its coordinates, with room for smoothing at their edges.
        const QRectF ink = toRootT.mapRect(painted.ink).adjusted(-2, -2, 2, 2);
        std::vector<QRectF> parts;
        for (const QRectF& part : *c.visibleParts)
            if (overlaps(part, ink)) parts.push_back(back.mapRect(part).adjusted(-2, -2, 2, 2));
        if (parts.empty()) return true;
        if (!placesGlyphsAsTheLayout(p.deviceTransform(), painted.pens)) return false;
        // Drawn under the painter's clip as it stands, which the views around have narrowed already. A narrowing
        // of its own (to the ink's box) would be a clip of Qt's own at each text, whose spans Qt lists for every row
        // of the picture at its first glyph blitted across an edge: two lists of the window's height, zeroed and
        // filled, for each text drawn in part, where the clip around is listed once for all that is drawn under it.
        const QPen pen = p.pen();
        for (const PaintedText::Run& r : *painted.runs) {
            const QList<quint32> ids = r.glyphs.glyphIndexes();
            const QList<QPointF> at = r.glyphs.positions();
            QList<quint32> keptIds;
            QList<QPointF> keptAt;
            for (size_t i = 0; i < r.boxes.size(); ++i)
                if (std::any_of(parts.begin(), parts.end(), [&](const QRectF& part) { return overlaps(part, r.boxes[i]); })) {
                    keptIds.push_back(ids[qsizetype(i)]);
                    keptAt.push_back(at[qsizetype(i)]);
                }
            if (keptIds.isEmpty()) continue;
            QGlyphRun some = r.glyphs;
            some.setGlyphIndexes(keptIds);
            some.setPositions(keptAt);
            p.setPen(r.color);
            p.drawGlyphRun(QPointF(0, 0), some);
        }
        p.setPen(pen);
        return true;
    }

    // Whether glyphs drawn one by one land where the layout's drawing puts them. Qt takes a position to its 1/64
    // pixel grid by cutting off what is past it, toward zero. A layout drawn untransformed (in device pixels as it
    // lays out) takes each run's origin to the grid and adds its glyphs' advances, already on it; a glyph drawn
    // alone is taken there at its own place. The two agree where the origin is on the grid, or where the run's
    // glyphs all lie on one side of the device's zero; on either side of it they fall on neighbouring subpixels.
    // Scaled, the layout takes each glyph to the grid as well. A translation a hair off the grid is left to the
    // layout too: its sums round in another order and may fall on either side of a grid line.
    static bool placesGlyphsAsTheLayout(const QTransform& dt, const QRectF& pens) {
        constexpr double kRunReach = 1;  // how far a run's origin may stand beyond its glyphs' pens
        auto onGrid = [](double v) {
            const double f = v * 64;
            return f == std::floor(f);
        };
        auto nearGrid = [](double v) {
            const double f = v * 64;
            return std::abs(f - std::round(f)) < 1e-6;
        };
        for (double v : {dt.dx(), dt.dy()})
            if (!onGrid(v) && nearGrid(v)) return false;
        if (dt.type() > QTransform::TxTranslate) return true;
        auto oneSide = [&](double origin, double lo, double hi) {
            return onGrid(origin) || origin + lo - kRunReach >= 0 || origin + hi + kRunReach <= 0;
        };
        return oneSide(dt.dx(), pens.left(), pens.right()) && oneSide(dt.dy(), pens.top(), pens.bottom());
    }

    // A press in selectable text places the caret (a double press selects a word, a triple one a line) and a drag
    // from it selects up to the pointer.
    void registerSelection(PaintCtx& c, Size s) {
        struct Hit {
            std::shared_ptr<const TextElement> text;  // a copy: the frame's elements go before a drag ends
            Size size;
            std::shared_ptr<PaintedText> laid;  // laid out on the thread that asks (the main thread)
            // The position nearest to a point (`onCharacter`: the character under it).
            int positionAt(Point p, bool onCharacter) {
                if (!laid) laid = text->prepare(size);
                const QTextLayout& tl = *laid->body;
                const int end = int(text->all.size());
                if (tl.lineCount() == 0 || p.y < tl.lineAt(0).y()) return 0;
                for (int i = 0; i < tl.lineCount(); ++i) {
                    QTextLine line = tl.lineAt(i);
                    if (p.y >= line.y() + line.height()) continue;
                    int at = line.xToCursor(p.x, onCharacter ? QTextLine::CursorOnCharacter
                                                             : QTextLine::CursorBetweenCharacters);
                    return std::clamp(at, 0, end);
                }
                return end;
            }
        };
        auto hit = std::make_shared<Hit>();
        hit->text = std::make_shared<const TextElement>(*this);
        hit->size = s;
        auto host = selection;
        const uint64_t which = key;
        Graph* g = c.graph;
        TapTarget t;
        t.key = mix(key, 0x5E1EC7);
        t.region.addRect(QRectF(0, 0, s.width, s.height));
        t.toLocal = toRoot(c).inverted();
        t.cursor = PointerStyle::iBeam;
        t.dragMinimum = 2;
        t.pressAt = [hit, host, which, g](Point p, int count) {
            g->setFocus(host->focusId);
            const double now = g->clock ? g->clock() : 0;
            const bool again = host->text == which && std::hypot(p.x - host->lastPressAt.x, p.y - host->lastPressAt.y) < 5 &&
                               now - host->lastPressTime < 0.5;
            host->clicks = count >= 2 ? std::min(count, 3) : again ? std::min(host->clicks + 1, 3) : 1;
            host->lastPressTime = now;
            host->lastPressAt = p;
            const QString& all = hit->text->all;
            std::pair<int, int> unit;
            if (host->clicks == 1) {
                int at = hit->positionAt(p, false);
                unit = {at, at};
            } else {
                int at = hit->positionAt(p, true);
                unit = host->clicks == 2 ? wordAt(all, at) : paragraphAt(all, at);
            }
            host->unitStart = unit.first;
            host->unitEnd = unit.second;
            host->select(which, all, unit.first, unit.second);
        };
        auto drag = [hit, host, which](const DragValue& d) {
            if (host->text != which) return;
            if (host->clicks <= 1) {
                host->select(which, hit->text->all, host->unitStart, hit->positionAt(d.location, false));
                return;
            }
            // By whole words or lines, from the one pressed.
            int at = hit->positionAt(d.location, true);
            auto unit = host->clicks == 2 ? wordAt(hit->text->all, at) : paragraphAt(hit->text->all, at);
            const int lo = std::min(host->unitStart, unit.first), hi = std::max(host->unitEnd, unit.second);
            const bool backwards = unit.first < host->unitStart;
            host->select(which, hit->text->all, backwards ? hi : lo, backwards ? lo : hi);
        };
        t.dragChanged = drag;
        t.dragEnded = drag;
        owner->taps.push_back(std::move(t));
    }

    // The area of characters [start, start + length) on the shown lines, in this element's coordinates.
    static QPainterPath areaOf(const PaintedText& painted, int start, int length) {
        QPainterPath area;
        const QTextLayout& tl = *painted.body;
        for (int i = 0; i < tl.lineCount(); ++i) {
            QTextLine line = tl.lineAt(i);
            int a = std::max(start, line.textStart()), b = std::min(start + length, line.textStart() + line.textLength());
            if (a >= b) continue;
            double x1 = line.cursorToX(a), x2 = line.cursorToX(b);
            area.addRect(QRectF(std::min(x1, x2), line.y(), std::abs(x2 - x1), line.height()));
        }
        return area;
    }

    // Each link run takes clicks over its own glyphs (runs cut off by truncation take none). The view only reports
    // the URL: what opens it, if anything, checks it first (links in shown text may come from anyone).
    void registerLinks(PaintCtx& c, const PaintedText& painted) {
        OpenURLAction open = openURL ? openURL : OpenURLAction([](const std::string& url) {
            std::fprintf(stderr, "[UI] link not opened (nothing opens links here): %s\n", url.c_str());
            return false;
        });
        QTransform toLocal = toRoot(c).inverted();
        for (size_t i = 0; i < links.size(); ++i) {
            QPainterPath area = areaOf(painted, links[i].start, links[i].length);
            if (area.isEmpty()) continue;
            TapTarget t;
            t.key = mix(key, 0x11A0 + i);
            t.region = area;
            t.toLocal = toLocal;
            t.action = [open, url = links[i].url](Point) { open(url); };
            t.cursor = PointerStyle::pointingHand;
            owner->taps.push_back(std::move(t));
        }
    }
};

class TextNode : public Node {
  public:
    explicit TextNode(std::shared_ptr<const std::vector<Text::Run>> runs) : runs_(std::move(runs)) {}
    void build(BuildCtx& ctx, std::vector<Element*>& out) const override {
        auto* e = ctx.frame->make<TextElement>();
        e->key = ctx.id;
        e->anim = ctx.tx;
        const Environment& env = *ctx.env;
        e->lineLimit = env.lineLimit;
        e->alignment = env.multilineTextAlignment;
        e->truncation = env.truncationMode;
        e->minimumScale = std::clamp(env.minimumScaleFactor, 0.01, 1.0);
        e->lineSpacing = env.lineSpacing;
        e->defaultStyle = env.foreground;
        for (const auto& r : *runs_) {
            TextRun base;
            base.font = r.font ? *r.font : env.font;
            if (r.weight) base.font.weight = *r.weight;
            if (r.italic) base.font.italic = true;
            base.style = r.style;
            base.underline = r.underline;
            base.strike = r.strikethrough;
            base.monoDigits = r.monospacedDigit || base.font.monospacedDigits;
            base.tracking = r.tracking;
            base.decoration = r.decorationColor;
            if (r.monospaced) base.font.design = FontDesign::monospaced;
            if (!r.link.empty()) {
                base.link = r.link;
                base.underline = true;
            }
            if (r.markdown) {
                appendMarkdown(localized(r.text), base, e->runs);
            } else {
                base.text = QString::fromStdString(r.text);
                e->runs.push_back(base);
            }
        }
        for (auto& r : e->runs) {
            r.text = withUnixBreaks(std::move(r.text));
            if (!r.link.empty() && !r.text.isEmpty()) e->links.push_back({int(e->all.size()), int(r.text.size()), r.link});
            e->all += r.text;
        }
        if (!e->links.empty()) e->openURL = env[kOpenURL];
        if (auto host = env[kSelectionHost]) {
            e->selection = host;
            if (!host->firstText) {
                host->firstText = ctx.id;
                host->firstSource = e->all;
            }
            if (host->text == ctx.id) {
                // The text may have changed since the selection was made.
                host->seen = true;
                host->source = e->all;
                const int n = int(e->all.size());
                host->anchor = std::clamp(host->anchor, 0, n);
                host->cursor = std::clamp(host->cursor, 0, n);
                e->selLo = host->lo();
                e->selHi = host->hi();
            }
        }
        e->shaped = forLayout(e->all);
        e->computeKeys();
        out.push_back(e);
    }

  private:
    std::shared_ptr<const std::vector<Text::Run>> runs_;
};

}  // namespace

namespace {

struct HostSlot {
    mutable std::shared_ptr<SelectionHost> host;
};

class SelectableNode : public ModifierNode {
  public:
    using ModifierNode::ModifierNode;
    void build(BuildCtx& ctx, std::vector<Element*>& out) const override {
        Graph* g = ctx.graph;
        const uint64_t id = ctx.id;
        BuildCtx sc = ctx.child(0x5E7);
        Context context(sc, sc.id);
        const HostSlot& slot = *context.state(HostSlot{});
        if (!slot.host) slot.host = std::make_shared<SelectionHost>();
        std::shared_ptr<SelectionHost> host = slot.host;
        host->focusId = id;
        host->invalidate = g->invalidator();
        // The selection lasts while the view has focus: a click elsewhere or Escape ends it.
        if (g->focusedId() != id) host->clear();
        host->firstText = 0;
        host->firstSource.clear();
        host->seen = false;

        // The context menu copies the selection, or all the text shown when nothing is selected.
        auto shown = std::make_shared<std::string>();
        auto copy = [host, shown] {
            QString part = host->selected();
            Pasteboard::general().setString(part.isEmpty() ? *shown : part.toStdString());
        };
        View v = child_.contextMenu({MenuItem::button("Copy", copy)});
        BuildCtx c = ctx;
        auto hosted = std::make_shared<Environment>(*ctx.env);
        hosted->values[kSelectionHost.name] = host;
        const std::shared_ptr<const Environment> env = std::move(hosted);
        c.env = env;
        const size_t first = out.size();
        buildView(v, c, out);
        for (size_t i = first; i < out.size(); ++i) *shown += out[i]->displayText();
        if (host->text && !host->seen) host->clear();  // the text that held it is gone

        FocusTarget ft;
        ft.id = id;
        ft.onKey = [g, host](const KeyEvent& e) {
            const bool cmd = e.modifiers.control || e.modifiers.command;
            if (cmd && e.text == "c") {
                QString part = host->selected();
                if (part.isEmpty()) return KeyPressResult::ignored;
                Pasteboard::general().setString(part.toStdString());
                return KeyPressResult::handled;
            }
            if (cmd && e.text == "a") {
                if (host->text)
                    host->select(host->text, host->source, 0, int(host->source.size()));
                else if (host->firstText)
                    host->select(host->firstText, host->firstSource, 0, int(host->firstSource.size()));
                return KeyPressResult::handled;
            }
            if (e.key == Key::escape) {
                g->setFocus(0);
                return KeyPressResult::handled;
            }
            // Shift with the arrows, Home and End moves the selection's free end (by words with Ctrl).
            const bool horizontal = e.key == Key::left || e.key == Key::right;
            if (host->text && e.modifiers.shift && !e.modifiers.option &&
                (horizontal || e.key == Key::home || e.key == Key::end)) {
                const QString& all = host->source;
                int to = host->cursor;
                if (e.key == Key::home || e.key == Key::end) {
                    to = e.key == Key::home ? paragraphAt(all, to).first : paragraphAt(all, to).second;
                } else {
                    QTextBoundaryFinder f(cmd ? QTextBoundaryFinder::Word : QTextBoundaryFinder::Grapheme, all);
                    f.setPosition(to);
                    do {
                        const int next = int(e.key == Key::right ? f.toNextBoundary() : f.toPreviousBoundary());
                        to = next < 0 ? (e.key == Key::right ? int(all.size()) : 0) : next;
                        // By words, a move stops at the edge of a word, not of the spaces between words.
                    } while (cmd && to > 0 && to < all.size() && !(f.boundaryReasons() &
                                 (e.key == Key::right ? QTextBoundaryFinder::EndOfItem : QTextBoundaryFinder::StartOfItem)));
                }
                host->select(host->text, all, host->anchor, to);
                return KeyPressResult::handled;
            }
            return KeyPressResult::ignored;
        };
        ctx.frame->focusables.push_back(std::move(ft));
    }
};

}  // namespace

std::optional<std::string> staticTextOf(const Element* e) {
    if (auto* t = dynamic_cast<const TextElement*>(e)) return t->all.toStdString();
    return std::nullopt;
}

void setOpenLineLayouts(bool on) {
    g_openLineLayouts.store(on, std::memory_order_relaxed);
}

void setShareCutLineLayouts(bool on) {
    g_shareCutLineLayouts.store(on, std::memory_order_relaxed);
}
uint64_t cutLineLayoutsShared() {
    return g_cutLineLayoutsShared.load(std::memory_order_relaxed);
}
void setLeaveUnseenText(bool on) {
    g_leaveUnseenText.store(on, std::memory_order_relaxed);
}
uint64_t textsLeftUndrawn() {
    return g_textsLeftUndrawn.load(std::memory_order_relaxed);
}

std::string textLayoutAt(const Element* e, const ProposedSize& p, bool cached) {
    const auto* t = dynamic_cast<const TextElement*>(e);
    if (!t) return {};
    Size measured;
    Laid l;
    if (cached) {
        measured = t->fitted(p, false)->size;
        l = t->fit(p);
    } else {
        l = p.width ? t->fitUncached(p) : t->layout(std::nullopt, t->lineLimit, 1);
        measured = l.size;
    }
    char buf[256];
    std::snprintf(buf, sizeof buf, "measured %a x %a; size %a x %a, scale %a%s", measured.width, measured.height,
                  l.size.width, l.size.height, l.scale, l.truncated ? ", cut" : "");
    std::string out = buf;
    for (const Line& line : l.lines) {
        std::snprintf(buf, sizeof buf, "; line %a %a %a %a %a [%d, %d)", line.x, line.y, line.width, line.height,
                      line.ascent, line.start, line.start + line.length);
        out += buf;
    }
    if (l.truncated) out += "; shown as \"" + l.elided.toStdString() + "\"";
    return out;
}

double frameTime() {
    return t_frameTime;
}
void setFrameTime(double now) {
    t_frameTime = now;
}

const void* textFitsOfThisThread() {
    return &fitCache();
}
LentTextFits::LentTextFits(const void* fits) : before_(t_lentFits) {
    t_lentFits = static_cast<const LruCache<uint64_t, Laid>*>(fits);
}
LentTextFits::~LentTextFits() {
    t_lentFits = static_cast<const LruCache<uint64_t, Laid>*>(before_);
}
void setKeepCutWidths(bool on) {
    g_keepCutWidths.store(on, std::memory_order_relaxed);
}
uint64_t cutWidthsReused() {
    return g_cutWidthsReused.load(std::memory_order_relaxed);
}
uint64_t cutWidthsKeptAcrossLayouts() {
    return g_cutWidthsKeptAcross.load(std::memory_order_relaxed);
}
void setReadLentTextFits(bool on) {
    g_readLentFits.store(on, std::memory_order_relaxed);
}
uint64_t lentTextFitsRead() {
    return g_lentFitsRead.load(std::memory_order_relaxed);
}

CacheUse textFitCacheUse() {
    return {fitCache().used(), fitCache().budget(), fitCache().size(), 0, 0};
}
uint64_t textLayoutsMade() {
    return g_layoutsMade.load(std::memory_order_relaxed);
}
CacheUse paintedTextCacheUse() {
    return {paintCache().used(), paintCache().budget(), paintCache().size(), 0, 0};
}

void releaseTextOf(uint64_t owner) {
    fitCache().releaseOwner(owner);
    paintCache().releaseOwner(owner);
}

}  // namespace lf::ui::detail

namespace lf::ui {

View View::textSelection(bool enabled) const {
    if (!enabled) return *this;
    return View(std::make_shared<detail::SelectableNode>(*this));
}

Text::Text(std::vector<Run> runs) : Text(std::make_shared<const std::vector<Run>>(std::move(runs))) {}
Text::Text(std::shared_ptr<const std::vector<Run>> runs)
    : View(std::make_shared<detail::TextNode>(runs)), runs_(std::move(runs)) {}
Text::Text(const char* key) : Text(std::vector<Run>{Run{key ? key : ""}}) {
    *this = Text::key(key ? key : "");
}
Text::Text(std::string verbatim) : Text(std::vector<Run>{Run{std::move(verbatim)}}) {}
Text Text::key(std::string key) {
    Run r{std::move(key)};
    r.markdown = true;
    return Text(std::vector<Run>{r});
}
Text Text::verbatim(std::string text) {
    return Text(std::vector<Run>{Run{std::move(text)}});
}

Text Text::modified(const std::function<void(Run&)>& fn) const {
    std::vector<Run> runs = this->runs();
    for (auto& r : runs) fn(r);
    return Text(std::move(runs));
}
Text Text::font(Font f) const {
    return modified([&](Run& r) {
        if (!r.font) r.font = f;
    });
}
Text Text::fontWeight(Weight w) const {
    return modified([&](Run& r) {
        if (!r.weight) r.weight = w;
    });
}
Text Text::italic() const {
    return modified([](Run& r) { r.italic = true; });
}
Text Text::monospacedDigit() const {
    return modified([](Run& r) { r.monospacedDigit = true; });
}
Text Text::foregroundColor(Color c) const {
    return modified([&](Run& r) {
        if (!r.style) r.style = c;
    });
}
Text Text::foregroundStyle(ShapeStyle s) const {
    return modified([&](Run& r) {
        if (!r.style) r.style = s;
    });
}
Text Text::tracking(double t) const {
    return modified([&](Run& r) {
        if (!r.tracking) r.tracking = t;
    });
}
Text Text::underline(bool on, std::optional<Color> color) const {
    return modified([&](Run& r) {
        r.underline = on;
        if (color) r.decorationColor = color;
    });
}
Text Text::strikethrough(bool on, std::optional<Color> color) const {
    return modified([&](Run& r) {
        r.strikethrough = on;
        if (color) r.decorationColor = color;
    });
}
Text Text::monospaced() const {
    return modified([](Run& r) { r.monospaced = true; });
}
Text Text::link(std::string url) const {
    return modified([&](Run& r) {
        if (r.link.empty()) r.link = url;
    });
}
Text Text::operator+(const Text& other) const {
    std::vector<Run> runs = this->runs();
    runs.insert(runs.end(), other.runs().begin(), other.runs().end());
    return Text(std::move(runs));
}

}  // namespace lf::ui
