#include "Platform/UI/detail/TextEditing.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>
#include <atomic>
#include <cmath>

#include "Platform/UI/detail/Nodes.h"

namespace lf::ui::detail {

namespace {

std::atomic<uint64_t> t_blockLayouts{0};

// The document's own separators become plain newlines in the bound text.
QString plain(QString s) {
    s.replace(QChar::ParagraphSeparator, QChar('\n'));
    s.replace(QChar::LineSeparator, QChar('\n'));
    return s;
}

// Lays a plain-text document out block by block: an edit lays out again (and shapes) only the blocks it touched,
// and the blocks below move by the change in height instead of being laid out again. Block tops are kept as running
// sums of the blocks' heights. Only the blocks under the clip are drawn.
class BlockLayout : public QAbstractTextDocumentLayout {
  public:
    explicit BlockLayout(QTextDocument* doc) : QAbstractTextDocumentLayout(doc) {}

    void draw(QPainter* p, const PaintContext& c) override {
        ensure();
        QTextDocument* doc = document();
        if (heights_.empty()) return;
        const QRectF clip = c.clip.isValid() ? c.clip : QRectF(0, 0, 1e9, 1e9);
        p->save();
        p->setPen(c.palette.color(QPalette::Text));
        for (int i = indexAt(clip.top()); i < int(heights_.size()); ++i) {
            if (tops_[i] > clip.bottom()) break;
            QTextBlock b = doc->findBlockByNumber(i);
            if (!b.isValid()) break;
            QTextLayout* l = b.layout();
            // Drawn blocks keep their shaped glyphs from one frame to the next.
            if (!l->cacheEnabled()) l->setCacheEnabled(true);
            QList<QTextLayout::FormatRange> sel;
            const int at = b.position(), len = b.length();
            for (const Selection& s : c.selections) {
                const int lo = std::max(s.cursor.selectionStart(), at) - at;
                const int hi = std::min(s.cursor.selectionEnd(), at + len) - at;
                if (hi > lo) sel.push_back({lo, hi - lo, s.format});
            }
            l->draw(p, QPointF(0, tops_[i]), sel, clip);
        }
        p->restore();
    }
    int hitTest(const QPointF& point, Qt::HitTestAccuracy) const override {
        const_cast<BlockLayout*>(this)->ensure();
        if (heights_.empty()) return 0;
        const int i = indexAt(point.y());
        QTextBlock b = document()->findBlockByNumber(i);
        if (!b.isValid()) return -1;
        QTextLayout* l = b.layout();
        if (l->lineCount() == 0) return b.position();
        const double y = point.y() - tops_[i];
        int n = 0;
        while (n + 1 < l->lineCount() && y >= l->lineAt(n).y() + l->lineAt(n).height()) ++n;
        return b.position() + l->lineAt(n).xToCursor(point.x());
    }
    // The band of the document (its coordinates) laid out again since the last call: the blocks that changed, and all
    // below them when their heights moved those. Empty when nothing changed.
    std::pair<double, double> takeChanged() {
        ensure();
        auto band = std::make_pair(changedTop_, changedBottom_);
        changedTop_ = kFar;
        changedBottom_ = -kFar;
        return band;
    }
    int pageCount() const override { return 1; }
    QSizeF documentSize() const override {
        const_cast<BlockLayout*>(this)->ensure();
        return {std::max(0.0, width_), tops_.empty() ? 0.0 : tops_.back()};
    }
    QRectF frameBoundingRect(QTextFrame*) const override { return {{0, 0}, documentSize()}; }
    QRectF blockBoundingRect(const QTextBlock& block) const override {
        if (!block.isValid()) return {};
        const_cast<BlockLayout*>(this)->ensure();
        const int i = block.blockNumber();
        if (i < 0 || i >= int(heights_.size())) return {};
        return {0, tops_[i], std::max(0.0, width_), heights_[i]};
    }

  protected:
    void documentChanged(int from, int removed, int added) override {
        QTextDocument* doc = document();
        const double width = doc->pageSize().width();
        const int blocks = doc->blockCount();
        if (std::abs(width - width_) > 1e-9) {
            // A new width (or font, or options: Qt reports those as a change of everything) lays out all again.
            width_ = width;
            reset(blocks);
            return;
        }
        const int count = int(heights_.size());
        const int first = doc->findBlock(std::max(0, from)).blockNumber();
        QTextBlock end = doc->findBlock(from + added);
        const int last = end.isValid() ? end.blockNumber() : blocks - 1;
        const int lastBefore = last + count - blocks;  // that block's number before the change
        if (first < 0 || last < first || lastBefore < first - 1 || lastBefore >= count) return reset(blocks);
        // The blocks in between are replaced by the ones the change left, to be laid out.
        pending_ -= int(std::count(heights_.begin() + first, heights_.begin() + (lastBefore + 1), kUnlaid));
        heights_.erase(heights_.begin() + first, heights_.begin() + (lastBefore + 1));
        heights_.insert(heights_.begin() + first, size_t(last - first + 1), kUnlaid);
        pending_ += last - first + 1;
        unlaidFrom_ = std::min(unlaidFrom_, first);
        topsFrom_ = std::min(topsFrom_, first);
        (void)removed;
    }

  private:
    static constexpr double kUnlaid = -1, kFar = 1e12;

    void reset(int blocks) {
        heights_.assign(size_t(blocks), kUnlaid);
        changedTop_ = 0;
        changedBottom_ = kFar;
        unlaidFrom_ = 0;
        pending_ = blocks;
        topsFrom_ = 0;
    }
    // Lays out the blocks waiting for it and brings the tops up to date.
    void ensure() {
        QTextDocument* doc = document();
        if (int(heights_.size()) != doc->blockCount()) reset(doc->blockCount());
        int laidFirst = -1, laidLast = -1;
        if (pending_ > 0) {
            QTextBlock b = doc->findBlockByNumber(unlaidFrom_);
            for (int i = unlaidFrom_; pending_ > 0 && i < int(heights_.size()) && b.isValid(); ++i, b = b.next())
                if (heights_[i] == kUnlaid) {
                    heights_[i] = layBlock(b);
                    --pending_;
                    if (laidFirst < 0) laidFirst = i;
                    laidLast = i;
                }
            pending_ = 0;
            unlaidFrom_ = int(heights_.size());
        }
        bool moved = tops_.size() != heights_.size() + 1;  // blocks came or went: those below moved
        if (topsFrom_ < int(heights_.size()) || moved) {
            tops_.resize(heights_.size() + 1);
            const int from = std::clamp(topsFrom_, 0, int(heights_.size()));
            if (from == 0) tops_[0] = 0;
            for (size_t i = size_t(from); i < heights_.size(); ++i) {
                const double next = tops_[i] + heights_[i];
                moved = moved || std::abs(tops_[i + 1] - next) > 1e-9;
                tops_[i + 1] = next;
            }
            topsFrom_ = int(heights_.size());
        }
        if (laidFirst >= 0) {
            changedTop_ = std::min(changedTop_, tops_[size_t(laidFirst)]);
            changedBottom_ = std::max(changedBottom_, moved ? kFar : tops_[size_t(laidLast) + 1]);
        } else if (moved) {
            changedTop_ = 0;
            changedBottom_ = kFar;
        }
    }
    double layBlock(const QTextBlock& b) {
        ++t_blockLayouts;
        QTextLayout* l = b.layout();
        l->setTextOption(document()->defaultTextOption());
        const double lineWidth = width_ > 0 ? width_ : 1e6;
        double h = 0;
        l->beginLayout();
        while (true) {
            QTextLine line = l->createLine();
            if (!line.isValid()) break;
            line.setLeadingIncluded(true);
            line.setLineWidth(lineWidth);
            line.setPosition(QPointF(0, h));
            h += line.height();
        }
        l->endLayout();
        l->setPosition(QPointF(0, 0));
        return h;
    }
    // The block whose box holds a height (the first or last when outside).
    int indexAt(double y) const {
        if (heights_.empty() || y < 0) return 0;
        auto it = std::upper_bound(tops_.begin(), tops_.end() - 1, y);
        return std::clamp(int(it - tops_.begin()) - 1, 0, int(heights_.size()) - 1);
    }

    double width_ = -1;
    std::vector<double> heights_, tops_;
    int unlaidFrom_ = 0, pending_ = 0, topsFrom_ = 0;
    double changedTop_ = 0, changedBottom_ = kFar;  // the first block and how many wait to be laid out
};

struct EditorElement;

// What an editor keeps while its identity lives: the document with its undo history and layout, the caret and
// selection, how far it is scrolled, and the text an input method is composing.
struct EditorModel {
    QTextDocument doc;
    QTextCursor cursor;
    std::string synced;  // the bound text as of the last edit or outside change
    bool fresh = true;
    double scrollY = 0, viewportHeight = 0;
    bool reveal = false;  // scroll the caret into view at the next placement
    QString preedit;
    int preeditCursor = 0;
    QTextBlock preeditBlock;
    double textWidth = -1, lineHeight = 12;
    QFont font;
    bool hasFont = false;
    // Presses in quick succession at one spot count as double and triple clicks.
    double lastPressTime = -1e9;
    Point lastPressAt{-1e9, -1e9};
    int clicks = 0;
    int pressStart = 0, pressEnd = 0;  // what the press selected (a word, a line), kept while dragging

    BlockLayout* layout = nullptr;
    EditorElement* element = nullptr;  // as last built, in the graph's build numbered `builtIn`
    uint64_t builtIn = 0;

    EditorModel() {
        layout = new BlockLayout(&doc);
        doc.setDocumentLayout(layout);
        doc.documentLayout()->setPaintDevice(referenceDevice());
        doc.setDocumentMargin(0);
        doc.setUndoRedoEnabled(true);
        cursor = QTextCursor(&doc);
    }
    void setFont(const QFont& f) {
        if (hasFont && f == font) return;  // a new default font lays out the whole document again
        hasFont = true;
        font = f;
        doc.setDefaultFont(f);
        QFontMetricsF fm(f, referenceDevice());
        QTextOption o = doc.defaultTextOption();
        o.setTabStopDistance(fm.horizontalAdvance(QChar(' ')) * 4);
        o.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        doc.setDefaultTextOption(o);
        // A line as the document lays it out (its heights are whole points, not the font's).
        QTextDocument one;
        one.setDocumentLayout(new BlockLayout(&one));
        one.documentLayout()->setPaintDevice(referenceDevice());
        one.setDocumentMargin(0);
        one.setDefaultFont(f);
        one.setPlainText(QStringLiteral("X"));
        lineHeight = std::max(1.0, one.documentLayout()->documentSize().height());
    }
    void layoutAt(double width) {
        if (std::abs(width - textWidth) < 1e-6) return;  // so does a new width
        textWidth = width;
        doc.setTextWidth(width);
    }
    double height() { return std::max(lineHeight, doc.documentLayout()->documentSize().height()); }
    // The bound text changed from outside: take it. The caret stays where it was (at the end the first time).
    void sync(const std::string& s) {
        if (!fresh && s == synced) return;
        clearPreedit();
        int pos = cursor.position();
        synced = s;
        doc.setPlainText(QString::fromStdString(s));
        cursor = QTextCursor(&doc);
        if (fresh)
            cursor.movePosition(QTextCursor::End);
        else
            cursor.setPosition(std::min(pos, doc.characterCount() - 1));
        fresh = false;
    }
    std::string text() const { return plain(doc.toRawText()).toStdString(); }
    void setPreedit(const QString& text, int caret) {
        clearPreedit();
        if (text.isEmpty()) return;
        if (cursor.hasSelection()) cursor.removeSelectedText();
        preedit = text;
        preeditCursor = std::clamp(caret, 0, int(text.size()));
        preeditBlock = cursor.block();
        QTextLayout* l = preeditBlock.layout();
        l->setPreeditArea(cursor.positionInBlock(), text);
        QTextCharFormat underline;
        underline.setFontUnderline(true);
        l->setFormats({QTextLayout::FormatRange{cursor.positionInBlock(), int(text.size()), underline}});
        doc.markContentsDirty(preeditBlock.position(), preeditBlock.length());
    }
    void clearPreedit() {
        if (preedit.isEmpty()) return;
        preedit.clear();
        preeditCursor = 0;
        if (preeditBlock.isValid()) {
            QTextLayout* l = preeditBlock.layout();
            l->setPreeditArea(-1, QString());
            l->clearFormats();
            doc.markContentsDirty(preeditBlock.position(), preeditBlock.length());
        }
        preeditBlock = QTextBlock();
    }
    // The caret's line box in document coordinates (inside composed text: at the input method's caret).
    QRectF caretRect() {
        QTextBlock b = cursor.block();
        QRectF box = doc.documentLayout()->blockBoundingRect(b);  // lays the block out if needed
        QTextLayout* l = b.layout();
        int at = cursor.positionInBlock() + (preedit.isEmpty() ? 0 : preeditCursor);
        if (!l || l->lineCount() == 0) return {box.x(), box.y(), 1, lineHeight};
        QTextLine line = l->lineForTextPosition(at);
        if (!line.isValid()) line = l->lineAt(l->lineCount() - 1);
        return {box.x() + line.cursorToX(at), box.y() + line.y(), 1, line.height()};
    }
    int positionAt(Point p) {
        int pos = doc.documentLayout()->hitTest(QPointF(p.x, p.y + scrollY), Qt::FuzzyHit);
        return std::clamp(pos, 0, doc.characterCount() - 1);
    }
    // Selects from the press to a position, by the unit the press chose (characters, words, lines).
    void extendTo(int pos) {
        if (clicks <= 1) {
            cursor.setPosition(pressStart);
            cursor.setPosition(pos, QTextCursor::KeepAnchor);
            return;
        }
        QTextCursor unit(&doc);
        unit.setPosition(pos);
        selectUnit(unit);
        int lo = std::min(pressStart, unit.selectionStart()), hi = std::max(pressEnd, unit.selectionEnd());
        bool backwards = pos < pressStart;
        cursor.setPosition(backwards ? hi : lo);
        cursor.setPosition(backwards ? lo : hi, QTextCursor::KeepAnchor);
    }
    void selectUnit(QTextCursor& c) const {
        if (clicks == 2) {
            c.select(QTextCursor::WordUnderCursor);
        } else {
            c.movePosition(QTextCursor::StartOfBlock);
            c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        }
    }
};

// State that holds the model without asking for a frame when it is first made.
struct ModelSlot {
    mutable std::shared_ptr<EditorModel> model;
};

struct EditorElement : Element {
    bool clipsPainter(const PaintCtx&) const override { return true; }
    std::shared_ptr<EditorModel> m;
    int minLines = 3, maxLines = 1000;
    bool fills = true;  // an editor takes the height offered; a vertical field grows with its lines
    bool focused = false;
    QColor color, placeholderColor, selectionColor, caretColor;
    QString placeholder;
    std::function<void()> changed;  // the model changed: show it, in place when the editor's size stays
    // The sizes this editor gave that depend on its text: (width, height) as measured.
    std::vector<std::pair<double, double>> textSized;
    // What the editor looked like when last drawn, to repaint only what an in-place change touched.
    struct Look {
        Size size;
        double scrollY = 0;
        bool caretShown = false, empty = false;
        QRectF caret;
        int selStart = 0, selEnd = 0;
        QRectF selection;  // the lines the selection spans (document coordinates)
        bool operator==(const Look& o) const {
            return size == o.size && scrollY == o.scrollY && caretShown == o.caretShown && empty == o.empty &&
                   caret == o.caret && selStart == o.selStart && selEnd == o.selEnd;
        }
    };
    std::optional<Look> drawnLook;

    double minHeight() const { return minLines * m->lineHeight; }
    double maxHeight() const { return maxLines * m->lineHeight; }
    double textHeight() const { return std::clamp(m->height(), minHeight(), std::max(minHeight(), maxHeight())); }
    Size measure(const ProposedSize& p) override {
        bool widthGiven = p.width && !std::isinf(*p.width);
        // Asked for an ideal size, the editor keeps the width it is laid out at rather than laying out again.
        double w = widthGiven ? *p.width : (m->textWidth > 0 ? m->textWidth : 200);
        if (fills && p.height && !std::isinf(*p.height)) return {w, std::max(*p.height, minHeight())};
        // A stack probing its children (at no width, or at none given) must not lay a long note out again at each
        // probe: that is the whole note at every frame. Before the first real width the answer is the smallest.
        if ((widthGiven && *p.width <= 0) || (!widthGiven && m->textWidth <= 0)) return {std::max(w, 0.0), minHeight()};
        m->layoutAt(w);
        textSized.emplace_back(w, textHeight());
        return {w, textSized.back().second};
    }
    // After an edit, a caret move or a scroll: when every size this editor gave stays as it was, the frame keeps its
    // layout and the editor only places its text again; otherwise (false) the tree is laid out anew.
    bool refreshInPlace() {
        for (const auto& [w, h] : textSized)
            if (std::abs(w - m->textWidth) > 1e-6 || std::abs(textHeight() - h) > 1e-6) return false;
        placeChildren(frame.size());
        return true;
    }
    Look look(Size s) const {
        Look l;
        l.size = s;
        l.scrollY = m->scrollY;
        l.empty = m->doc.isEmpty() && m->preedit.isEmpty();
        l.caretShown = focused && !m->cursor.hasSelection();
        if (l.caretShown) l.caret = m->caretRect();
        if (focused && m->cursor.hasSelection()) {
            l.selStart = m->cursor.selectionStart();
            l.selEnd = m->cursor.selectionEnd();
            QAbstractTextDocumentLayout* layout = m->doc.documentLayout();
            l.selection = layout->blockBoundingRect(m->doc.findBlock(l.selStart)) |
                          layout->blockBoundingRect(m->doc.findBlock(l.selEnd));
        }
        return l;
    }
    // What changed since the editor was last drawn, in its own coordinates (none: nothing).
    std::optional<QRectF> changedSinceDrawn(Size s) {
        const QRectF all(0, 0, s.width, s.height);
        const auto [top, bottom] = m->layout->takeChanged();
        const Look now = look(s);
        if (!drawnLook || drawnLook->size != s || drawnLook->scrollY != now.scrollY || drawnLook->empty != now.empty)
            return all;
        QRectF r;
        if (top < bottom) r |= QRectF(0, top - now.scrollY, s.width, std::min(bottom, top + 1e7) - top);
        if (!(now == *drawnLook)) {
            const Look* looks[] = {&*drawnLook, &now};
            for (const Look* l : looks) {
                if (l->caretShown) r |= l->caret.translated(0, -now.scrollY).adjusted(-2, 0, 2, 0);
                if (!l->selection.isEmpty())
                    r |= QRectF(0, l->selection.top() - now.scrollY, s.width, l->selection.height());
            }
        }
        r &= all;
        if (r.isEmpty()) return std::nullopt;
        return r;
    }
    void placeChildren(Size s) override {
        m->layoutAt(s.width);
        m->viewportHeight = s.height;
        if (m->reveal) {
            QRectF r = m->caretRect();
            if (r.bottom() > m->scrollY + s.height) m->scrollY = r.bottom() - s.height;
            if (r.top() < m->scrollY) m->scrollY = r.top();
            m->reveal = false;
        }
        m->scrollY = std::clamp(m->scrollY, 0.0, std::max(0.0, m->height() - s.height));
    }
    void paint(PaintCtx& c, Size s) override {
        if (c.hitTestable) {
            Frame::ScrollTarget t;
            t.toLocal = toRoot(c).inverted();
            t.region = QRectF(0, 0, s.width, s.height);
            auto model = m;
            auto show = changed;
            double limit = std::max(0.0, m->height() - s.height);
            t.scrollBy = [model, show, limit](double, double dy) {
                double y = std::clamp(model->scrollY + dy, 0.0, limit);
                if (y == model->scrollY) return false;
                model->scrollY = y;
                if (show) show();
                return true;
            };
            owner->scrolls.push_back(std::move(t));
        }
        if (c.surveying && !c.ghost) {
            if (auto r = changedSinceDrawn(s)) c.graph->changedPart(toRoot(c).mapRect(*r));
            return;
        }
        if (!c.draw) return;
        QPainter& p = *c.p;
        p.save();
        p.setClipRect(QRectF(0, 0, s.width, s.height), Qt::IntersectClip);
        p.translate(0, -m->scrollY);
        // Only the blocks under the viewport are drawn.
        QAbstractTextDocumentLayout::PaintContext pc;
        pc.clip = QRectF(0, m->scrollY, s.width, s.height);
        pc.cursorPosition = -1;
        pc.palette.setColor(QPalette::Text, color);
        if (focused && m->cursor.hasSelection()) {
            QAbstractTextDocumentLayout::Selection sel;
            sel.cursor = m->cursor;
            sel.format.setBackground(selectionColor);
            pc.selections.push_back(sel);
        }
        m->doc.documentLayout()->draw(&p, pc);
        if (m->doc.isEmpty() && m->preedit.isEmpty() && !placeholder.isEmpty()) {
            p.setFont(m->font);
            p.setPen(placeholderColor);
            p.drawText(QRectF(0, 0, s.width, m->lineHeight), Qt::AlignLeft | Qt::AlignTop, placeholder);
        }
        if (focused && !m->cursor.hasSelection()) {
            QRectF r = m->caretRect();
            p.setRenderHint(QPainter::Antialiasing, false);  // a crisp caret, one device pixel column wide
            p.fillRect(QRectF(std::floor(r.x()), r.y(), 1, r.height()), caretColor);
        }
        p.restore();
        if (!c.ghost) {
            m->layout->takeChanged();
            drawnLook = look(s);
        }
    }
    std::string displayText() const override {
        return m->doc.isEmpty() ? placeholder.toStdString() : m->synced;
    }
};

class EditorNode : public Node {
  public:
    std::function<void(EditorElement&)> setup;
    void build(BuildCtx& ctx, std::vector<Element*>& out) const override {
        auto* e = ctx.frame->make<EditorElement>();
        e->key = ctx.id;
        e->anim = ctx.tx;
        setup(*e);
        out.push_back(e);
    }
};

const Color kAccent = Color::hex("#0A84FF");

KeyPressResult editorKey(EditorModel& m, const EditorSpec& spec, const KeyEvent& e, const std::function<void()>& edited,
                         const std::function<void()>& moved) {
    QTextCursor& c = m.cursor;
    bool word = e.modifiers.control || e.modifiers.option;
    bool cmd = e.modifiers.control || e.modifiers.command;
    auto mode = e.modifiers.shift ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor;
    auto move = [&](QTextCursor::MoveOperation op) {
        c.movePosition(op, mode);
        moved();
        return KeyPressResult::handled;
    };
    auto edit = [&](auto&& fn) {
        m.clearPreedit();
        fn();
        edited();
        return KeyPressResult::handled;
    };
    switch (e.key) {
        case Key::left:
        case Key::right: {
            bool left = e.key == Key::left;
            if (!e.modifiers.shift && !word && c.hasSelection()) {
                // An arrow ends a selection at its own side.
                c.setPosition(left ? c.selectionStart() : c.selectionEnd());
                moved();
                return KeyPressResult::handled;
            }
            if (word) return move(left ? QTextCursor::PreviousWord : QTextCursor::NextWord);
            return move(left ? QTextCursor::PreviousCharacter : QTextCursor::NextCharacter);
        }
        case Key::up:
        case Key::down: {
            bool up = e.key == Key::up;
            if (cmd) return move(up ? QTextCursor::Start : QTextCursor::End);
            // Along the visual lines, keeping the column; past the first or last line to that end.
            if (!c.movePosition(up ? QTextCursor::Up : QTextCursor::Down, mode))
                c.movePosition(up ? QTextCursor::StartOfLine : QTextCursor::EndOfLine, mode);
            moved();
            return KeyPressResult::handled;
        }
        case Key::home:
            return move(cmd ? QTextCursor::Start : QTextCursor::StartOfLine);
        case Key::end:
            return move(cmd ? QTextCursor::End : QTextCursor::EndOfLine);
        case Key::backspace:
        case Key::deleteForward:
            return edit([&] {
                if (!c.hasSelection()) {
                    bool back = e.key == Key::backspace;
                    c.movePosition(back ? (word ? QTextCursor::PreviousWord : QTextCursor::PreviousCharacter)
                                        : (word ? QTextCursor::NextWord : QTextCursor::NextCharacter),
                                   QTextCursor::KeepAnchor);
                }
                c.removeSelectedText();
            });
        case Key::returnKey:
            if (spec.isEditor || e.modifiers.shift || e.modifiers.option)
                return edit([&] { c.insertBlock(); });
            if (spec.submit) spec.submit();
            return KeyPressResult::handled;
        case Key::tab:
            // An editor types tabs; fields and modified Tabs leave it to focus traversal.
            if (!spec.isEditor || !e.modifiers.none()) return KeyPressResult::ignored;
            return edit([&] { c.insertText(QStringLiteral("\t")); });
        case Key::escape:
            if (spec.exitCommand) {
                spec.exitCommand();
                return KeyPressResult::handled;
            }
            return KeyPressResult::ignored;
        case Key::space:
            if (cmd) return KeyPressResult::ignored;
            return edit([&] { c.insertText(QStringLiteral(" ")); });
        case Key::character:
            break;
    }
    if (cmd) {
        QString k = QString::fromStdString(e.text).toLower();
        if (k == "a") {
            c.select(QTextCursor::Document);
            moved();
            return KeyPressResult::handled;
        }
        if (k == "c" || k == "x") {
            if (c.hasSelection()) {
                Pasteboard::general().setString(plain(c.selectedText()).toStdString());
                if (k == "x") return edit([&] { c.removeSelectedText(); });
            }
            return KeyPressResult::handled;
        }
        if (k == "v") {
            auto pasted = Pasteboard::general().string();
            if (!pasted) return KeyPressResult::handled;
            return edit([&] { c.insertText(QString::fromStdString(*pasted)); });
        }
        if (k == "z" || k == "y") {
            bool redo = k == "y" || e.modifiers.shift;
            return edit([&] { redo ? m.doc.redo(&c) : m.doc.undo(&c); });
        }
        return KeyPressResult::ignored;
    }
    if (e.text.empty()) return KeyPressResult::ignored;
    return edit([&] { c.insertText(QString::fromStdString(e.text)); });
}

}  // namespace

uint64_t editorBlockLayouts() {
    return t_blockLayouts;
}

View makeEditor(BuildCtx& ctx, const EditorSpec& spec) {
    const Environment& env = *ctx.env;
    Graph* g = ctx.graph;
    uint64_t id = ctx.id;
    BuildCtx mc = ctx.child(0xED1);
    Context context(mc, mc.id);
    const ModelSlot& slot = *context.state(ModelSlot{});
    if (!slot.model) slot.model = std::make_shared<EditorModel>();
    std::shared_ptr<EditorModel> m = slot.model;
    m->setFont(toQFont(env.font));
    m->sync(spec.text.get());
    bool focused = g->focusedId() == id;
    if (!focused) m->clearPreedit();
    auto where = std::make_shared<Element*>(nullptr);  // the editor's element once built
    // What changes only the editor (an edit, the caret, a scroll) shows in the frame kept as it is when the editor's
    // size stays; the element is the one of the frame being refreshed only if that frame's build made it.
    std::function<void()> show = [m, g] {
        g->relayoutInPlace([m, g] { return m->element && m->builtIn == g->builds() && m->element->refreshInPlace(); });
    };

    if (env.isEnabled) {
        Binding<std::string> text = spec.text;
        auto moved = [m, show] {
            m->reveal = true;
            show();
        };
        auto edited = [m, text, moved] {
            std::string s = m->text();
            if (s != m->synced) {
                m->synced = s;
                text.set(std::move(s));
            }
            moved();
        };
        FocusTarget ft;
        ft.id = id;
        ft.binding = spec.focusBinding;
        ft.onText = [m, edited](const std::string& typed) {
            m->clearPreedit();
            m->cursor.insertText(QString::fromStdString(typed));
            edited();
        };
        ft.onPreedit = [m, moved](const std::string& composing, int caret) {
            m->setPreedit(QString::fromStdString(composing), caret);
            moved();
        };
        ft.onKey = [m, spec, edited, moved](const KeyEvent& e) { return editorKey(*m, spec, e, edited, moved); };
        ft.caret = [m, where]() -> std::optional<Rect> {
            const Element* e = *where;
            if (!e) return std::nullopt;
            QRectF r = m->caretRect();
            return Rect{e->absOrigin.x + r.x(), e->absOrigin.y + r.y() - m->scrollY, 1, r.height()};
        };
        ctx.frame->focusables.push_back(std::move(ft));
    }

    auto node = std::make_shared<EditorNode>();
    QColor textColor = toQColor(std::holds_alternative<Color>(env.foreground) ? std::get<Color>(env.foreground)
                                                                              : Color::primary());
    node->setup = [m, spec, focused, textColor, show, where, g](EditorElement& e) {
        *where = &e;
        m->element = &e;
        m->builtIn = g->builds();
        e.m = m;
        e.minLines = std::max(1, spec.minLines);
        e.maxLines = std::max(e.minLines, spec.maxLines);
        e.fills = spec.isEditor;
        e.focused = focused;
        e.color = textColor;
        e.placeholderColor = toQColor(Color::white(1, 0.35));
        e.selectionColor = toQColor(kAccent.opacity(0.45));
        e.caretColor = toQColor(kAccent);
        e.placeholder = QString::fromStdString(spec.placeholder);
        e.changed = show;
    };
    View v(node);
    if (!env.isEnabled) return v;
    return pointerModifier(v, 0xED2, [m, g, id, show](TapTarget& t, BuildCtx&) {
        t.cursor = PointerStyle::iBeam;
        t.pressAt = [m, g, id, show](Point p, int count) {
            g->setFocus(id);
            m->clearPreedit();
            double now = g->clock ? g->clock() : 0;
            bool again = std::hypot(p.x - m->lastPressAt.x, p.y - m->lastPressAt.y) < 5 && now - m->lastPressTime < 0.5;
            m->clicks = count >= 2 ? std::min(count, 3) : (again ? std::min(m->clicks + 1, 3) : 1);
            m->lastPressTime = now;
            m->lastPressAt = p;
            QTextCursor& c = m->cursor;
            c.setPosition(m->positionAt(p));
            if (m->clicks > 1) m->selectUnit(c);
            m->pressStart = c.selectionStart();
            m->pressEnd = c.selectionEnd();
            show();
        };
        t.dragMinimum = 2;
        auto drag = [m, show](const DragValue& d) {
            m->extendTo(m->positionAt(d.location));
            m->reveal = true;
            show();
        };
        t.dragChanged = drag;
        t.dragEnded = drag;
    });
}

}  // namespace lf::ui::detail
