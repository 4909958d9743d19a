#include "Platform/UI/detail/Focus.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "Platform/UI/detail/Nodes.h"

namespace lf::ui::detail {

namespace {

constexpr uint64_t kSaltFocus = 0xF0C5;
const EnvironmentKey<bool> kInsideControl{"lf.insideControl", false};
const Color kRing = Color::hex("#0A84FF").opacity(0.85);

struct FocusRingElement : WrapperElement {
    OwnDrawing ownDrawing() const override { return {}; }
    bool ring = false;
    double radius = 5;
    bool drawsLike(const Element& old, bool sameSize) const override {
        const auto& o = static_cast<const FocusRingElement&>(old);
        return sameSize && ring == o.ring && radius == o.radius;
    }
    bool laysOutLike(const Element&) const override { return true; }
    void paint(PaintCtx& c, Size s) override {
        paintChild(child, c);
        if (!ring || !c.draw || c.ghost) return;
        QPainter& p = *c.p;
        p.save();
        QPen pen(toQColor(kRing), 2.5);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // Just outside the control, so the ring never covers what it draws.
        p.drawRoundedRect(QRectF(-2.5, -2.5, s.width + 5, s.height + 5), radius + 2.5, radius + 2.5);
        p.restore();
    }
};

class ControlNode : public ModifierNode {
  public:
    ControlNode(View child, ControlKeys keys) : ModifierNode(std::move(child)), keys_(std::move(keys)) {}
    void build(BuildCtx& ctx, std::vector<Element*>& out) const override {
        if ((*ctx.env)[kInsideControl]) return buildView(child_, ctx, out);
        const uint64_t id = mix(ctx.id, kSaltFocus);
        const bool enabled = ctx.env->isEnabled;
        // Filled once the control is built; the frame's elements outlive its key handlers.
        auto element = std::make_shared<Element*>(nullptr);
        if (enabled) {
            FocusTarget ft;
            ft.id = id;
            ft.keyboardControl = true;
            ft.onKey = [element, onKey = keys_.onKey](const KeyEvent& e) {
                if (!onKey) return KeyPressResult::ignored;
                Rect r;
                if (Element* el = *element) r = {el->absOrigin.x, el->absOrigin.y, el->frame.width, el->frame.height};
                return onKey(e, r);
            };
            ctx.frame->focusables.push_back(std::move(ft));
        }
        BuildCtx c = ctx.child(kSaltModifier + kSaltFocus);
        auto inside = std::make_shared<Environment>(*ctx.env);
        inside->values[kInsideControl.name] = true;
        const std::shared_ptr<const Environment> env = std::move(inside);
        c.env = env;
        Element* inner = buildSingle(child_, c);
        auto* w = wrapElement<FocusRingElement>(ctx, inner, kSaltFocus);
        w->radius = keys_.ringRadius;
        w->ring = enabled && ctx.graph->focusedId() == id;
        *element = w;
        if (keys_.access) registerAccessible(ctx, id, w, *keys_.access, id);
        out.push_back(w);
    }

  private:
    ControlKeys keys_;
};

}  // namespace

View keyboardControl(View control, ControlKeys keys) {
    return View(std::make_shared<ControlNode>(std::move(control), std::move(keys)));
}

bool isPressKey(const KeyEvent& e, bool returnToo) {
    if (!e.modifiers.none()) return false;
    return e.key == Key::space || (returnToo && e.key == Key::returnKey);
}

bool Graph::moveFocus(bool backward) {
    if (!current_) return false;
    // Tab reaches the views that take typed text and the keyboard-operable controls, in the order they are laid
    // out in the tree; views that only select text for copying are passed over.
    std::vector<uint64_t> stops;
    for (const auto& t : current_->focusables)
        if ((t.keyboardControl || t.onText) && std::find(stops.begin(), stops.end(), t.id) == stops.end())
            stops.push_back(t.id);
    if (stops.empty()) return false;
    auto at = std::find(stops.begin(), stops.end(), focused_);
    size_t next;
    if (at == stops.end())
        next = backward ? stops.size() - 1 : 0;
    else {
        size_t i = size_t(at - stops.begin());
        next = backward ? (i + stops.size() - 1) % stops.size() : (i + 1) % stops.size();
    }
    setFocus(stops[next]);
    revealFocused();
    return true;
}

namespace {

Rect rootFrame(const Element* e) {
    return {e->absOrigin.x, e->absOrigin.y, e->frame.width, e->frame.height};
}

// The elements from `at` down to `target`, both included; false when the target is not below `at`.
bool pathTo(Element* at, const Element* target, std::vector<Element*>& path) {
    path.push_back(at);
    if (at == target) return true;
    std::vector<Element*> kids;
    at->children(kids);
    for (Element* k : kids)
        if (pathTo(k, target, path)) return true;
    path.pop_back();
    return false;
}

// How far to move a viewport [lo, hi) along one axis so that [a, b) shows in it: to its start when it does not fit.
double revealAlong(double a, double b, double lo, double hi) {
    if (b - a > hi - lo || a < lo) return a - lo;
    if (b > hi) return b - hi;
    return 0;
}

}  // namespace

void Graph::revealFocused() {
    Frame* f = current_.get();
    if (!f || !focused_ || !rootElement_) return;
    // The focused view is where its control was registered for assistive technology.
    const Element* target = nullptr;
    for (const auto& a : f->accessibles)
        if (a.focusId == focused_ && a.element) {
            target = a.element;
            break;
        }
    std::vector<Element*> path;
    if (!target || !pathTo(rootElement_, target, path)) return;
    // Room for the focus ring and a little more.
    constexpr double kMargin = 8;
    const Rect want = rootFrame(target);
    // The innermost scroll view around it is the one whose viewport is the frame of one of its ancestors.
    for (auto it = path.rbegin() + 1; it != path.rend(); ++it) {
        const Rect box = rootFrame(*it);
        for (auto& s : f->scrolls) {
            bool invertible = false;
            const QRectF viewport = s.toLocal.inverted(&invertible).mapRect(s.region);
            if (!invertible || std::abs(viewport.x() - box.x) > 0.5 || std::abs(viewport.y() - box.y) > 0.5 ||
                std::abs(viewport.width() - box.width) > 0.5 || std::abs(viewport.height() - box.height) > 0.5)
                continue;
            const double dx = revealAlong(want.minX() - kMargin, want.maxX() + kMargin, viewport.left(),
                                          viewport.right());
            const double dy = revealAlong(want.minY() - kMargin, want.maxY() + kMargin, viewport.top(),
                                          viewport.bottom());
            if (dx != 0 || dy != 0) s.scrollBy(dx, dy);
            return;
        }
    }
}

// The pointer looks as the topmost view under it that takes the pointer or sets a look says; a press keeps the look
// of the view pressed.
PointerStyle Graph::pointerStyleAt(Point at) const {
    if (active_) return active_->cursor.value_or(PointerStyle::arrow);
    if (!current_) return PointerStyle::arrow;
    const auto& taps = current_->taps;
    for (auto it = taps.rbegin(); it != taps.rend(); ++it) {
        if (!it->takesPointer() && !it->cursor) continue;
        if (it->region.contains(it->toLocal.map(QPointF(at.x, at.y)))) return it->cursor.value_or(PointerStyle::arrow);
    }
    return PointerStyle::arrow;
}

std::optional<Rect> Graph::focusedCaret() const {
    if (!current_ || !focused_) return std::nullopt;
    for (const auto& t : current_->focusables)
        if (t.id == focused_ && t.caret) return t.caret();
    return std::nullopt;
}

}  // namespace lf::ui::detail

namespace lf::ui {

std::optional<Rect> ViewGraph::caretRect() const {
    return graph_->focusedCaret();
}
PointerStyle ViewGraph::pointerStyleAt(Point at) const {
    return graph_->pointerStyleAt(at);
}

}  // namespace lf::ui
