#include <QFontMetricsF>
#include <QTextLayout>
#include <cmath>
#include <mutex>

#include "Platform/UI/detail/Nodes.h"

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
    return fn ? fn(key) : key;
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
};

struct TextElement : Element {
    std::vector<TextRun> runs;
    QString all;
    std::optional<int> lineLimit;
    TextAlignment alignment = TextAlignment::leading;
    TruncationMode truncation = TruncationMode::tail;
    double minimumScale = 1, lineSpacing = 0;
    ShapeStyle defaultStyle;
    std::optional<Laid> lastLaid;
    std::optional<double> lastWidth;
    double lastScale = 1;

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

    // Lays the text out at a width (none: unwrapped) within a line budget.
    Laid layout(std::optional<double> width, std::optional<int> maxLines, double scale) const {
        Laid out;
        out.scale = scale;
        if (all.isEmpty()) return out;
        QTextLayout tl(all, baseFont(scale), referenceDevice());
        tl.setFormats(formats(scale, {}));
        QTextOption opt;
        opt.setUseDesignMetrics(true);
        opt.setWrapMode(width ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::ManualWrap);
        tl.setTextOption(opt);
        tl.beginLayout();
        double y = 0, widest = 0;
        const double lineW = width ? std::max(0.0, *width) : 1e9;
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
        if (out.lines.empty()) return out;
        y -= lineSpacing;
        if (width && widest > *width + 0.01 && out.lines.size() == 1 && maxLines == 1) out.truncated = true;
        if (out.truncated) {
            Line& last = out.lines.back();
            QString rest = all.mid(last.start).replace(QChar('\n'), QChar(' '));
            QFontMetricsF fm(baseFont(scale), referenceDevice());
            Qt::TextElideMode mode = truncation == TruncationMode::head     ? Qt::ElideLeft
                                     : truncation == TruncationMode::middle ? Qt::ElideMiddle
                                                                            : Qt::ElideRight;
            out.elided = fm.elidedText(rest, mode, width ? *width : 1e9);
            last.width = fm.horizontalAdvance(out.elided);
            widest = 0;
            for (auto& l : out.lines) widest = std::max(widest, l.width);
        }
        double boxW = width ? std::min(*width, widest) : widest;
        if (width && out.truncated) boxW = std::min(*width, std::max(widest, boxW));
        for (auto& l : out.lines) {
            double free = boxW - l.width;
            l.x = alignment == TextAlignment::center ? free / 2 : alignment == TextAlignment::trailing ? free : 0;
        }
        out.size = {std::ceil(boxW * 100) / 100, y};
        return out;
    }

    Laid fit(const ProposedSize& p) const {
        std::optional<double> w = p.width;
        if (w && std::isinf(*w)) w.reset();
        std::optional<int> maxLines = lineLimit;
        // Text that fits unwrapped keeps its ideal lines, so measuring and drawing agree at that width.
        Laid first = layout(std::nullopt, maxLines, 1);
        if (w && first.size.width > *w + 0.05) first = layout(w, maxLines, 1);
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

    Size measure(const ProposedSize& p) override { return fit(p).size; }

    void paint(PaintCtx& c, Size s) override {
        if (!c.draw || all.isEmpty()) return;
        Laid laid = fit(ProposedSize(s));
        QTextLayout tl(all, baseFont(laid.scale), referenceDevice());
        QRectF bounds(0, 0, s.width, s.height);
        tl.setFormats(formats(laid.scale, bounds));
        QTextOption opt;
        opt.setUseDesignMetrics(true);
        opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        tl.setTextOption(opt);
        tl.beginLayout();
        size_t n = laid.lines.size() - (laid.truncated ? 1 : 0);
        for (size_t i = 0; i < n; ++i) {
            QTextLine line = tl.createLine();
            if (!line.isValid()) break;
            line.setNumColumns(laid.lines[i].length);
            line.setPosition(QPointF(laid.lines[i].x, laid.lines[i].y));
        }
        tl.endLayout();
        QPainter& p = *c.p;
        p.setRenderHint(QPainter::TextAntialiasing, true);
        tl.draw(&p, QPointF(0, 0));
        if (laid.truncated) {
            const Line& last = laid.lines.back();
            const TextRun& r = runs.front();
            QTextLayout el(laid.elided, fontFor(r, laid.scale), referenceDevice());
            QTextLayout::FormatRange fr;
            fr.start = 0;
            fr.length = int(laid.elided.size());
            fr.format.setForeground(toBrush(r.style ? *r.style : defaultStyle, bounds));
            el.setFormats({fr});
            QTextOption o;
            o.setUseDesignMetrics(true);
            o.setWrapMode(QTextOption::NoWrap);
            el.setTextOption(o);
            el.beginLayout();
            QTextLine line = el.createLine();
            if (line.isValid()) line.setPosition(QPointF(0, 0));
            el.endLayout();
            el.draw(&p, QPointF(last.x, last.y));
        }
    }
};

class TextNode : public Node {
  public:
    explicit TextNode(std::vector<Text::Run> runs) : runs_(std::move(runs)) {}
    void build(BuildCtx& ctx, std::vector<Element*>& out) const override {
        auto* e = ctx.frame->make<TextElement>();
        e->key = ctx.id;
        e->anim = ctx.tx;
        e->transition = ctx.transition;
        const Environment& env = *ctx.env;
        e->lineLimit = env.lineLimit;
        e->alignment = env.multilineTextAlignment;
        e->truncation = env.truncationMode;
        e->minimumScale = std::clamp(env.minimumScaleFactor, 0.01, 1.0);
        e->lineSpacing = env.lineSpacing;
        e->defaultStyle = env.foreground;
        for (const auto& r : runs_) {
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
            if (r.markdown) {
                appendMarkdown(localized(r.text), base, e->runs);
            } else {
                base.text = QString::fromStdString(r.text);
                e->runs.push_back(base);
            }
        }
        for (const auto& r : e->runs) e->all += r.text;
        out.push_back(e);
    }

  private:
    std::vector<Text::Run> runs_;
};

}  // namespace

}  // namespace lf::ui::detail

namespace lf::ui {

Text::Text(std::vector<Run> runs) : View(std::make_shared<detail::TextNode>(runs)), runs_(std::move(runs)) {}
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
    auto runs = runs_;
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
Text Text::operator+(const Text& other) const {
    auto runs = runs_;
    runs.insert(runs.end(), other.runs_.begin(), other.runs_.end());
    return Text(std::move(runs));
}

}  // namespace lf::ui
