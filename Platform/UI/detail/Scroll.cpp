#include <cmath>
#include <map>

#include "Platform/UI/detail/Nodes.h"

namespace lf::ui::detail {

thread_local std::optional<Rect> t_viewport;
thread_local bool t_probing = false;

namespace {

// ---- Lazy stacks -----------------------------------------------------------------------------------------------

// What a lazy stack remembers across frames: the rows measured so far (by identity, at one cross-axis length), and
// the row that anchored the viewport with its position, so that rows above it changing size do not move it.
struct LazyMemory {
    std::unordered_map<uint64_t, double> measured;
    double cross = -1;  // the cross-axis length the rows were measured at
    uint64_t anchorId = 0;
    double anchorAt = 0;  // its position along the stack
    bool hasAnchor = false;
};

// Set by a scroll view while it places its content: where a lazy stack inside reports how far its anchor row
// moved, so that the scroll view follows it.
thread_local Point* t_anchorShift = nullptr;
// Set by a scroll view of a size of its own while it places its content: lazy stacks inside whose length changed
// with rows measured on the way.
thread_local std::vector<Element*>* t_resized = nullptr;

struct LazyStackElement : Element {
    Axis axis = Axis::vertical;
    double spacing = 8;
    HAlign hAlign = HAlign::center;
    VAlign vAlign = VAlign::center;
    std::vector<std::pair<uint64_t, View>> rows;
    KeptBuildCtx ctx;
    std::shared_ptr<LazyMemory> memory;
    std::function<void()> invalidate;
    std::map<size_t, Element*> built;
    std::vector<Element*> shown;
    std::unordered_map<uint64_t, size_t> indexOf;
    std::vector<double> starts;  // each row's position along the stack, then the end
    double crossOfFirst = -1;

    Element* row(size_t i) {
        auto it = built.find(i);
        if (it != built.end()) return it->second;
        BuildCtx c = ctx->child(mix(kSaltForEach, rows[i].first));
        c.stackAxis = axis;
        Element* e = buildSingle(rows[i].second, c);
        e->stackAxis = axis;
        built[i] = e;
        return e;
    }
    bool vertical() const { return axis == Axis::vertical; }
    double main(Size s) const { return vertical() ? s.height : s.width; }
    ProposedSize rowProposal(const ProposedSize& p) const {
        return vertical() ? ProposedSize{p.width, std::nullopt} : ProposedSize{std::nullopt, p.height};
    }
    std::optional<double> crossOf(const ProposedSize& p) const {
        auto c = vertical() ? p.width : p.height;
        if (c && std::isinf(*c)) return std::nullopt;
        return c;
    }
    // Rows measured at another cross length are measured again as they show.
    void forgetIfCrossChanged(double cross) {
        if (std::abs(memory->cross - cross) > 1e-6) {
            memory->measured.clear();
            memory->cross = cross;
        }
    }
    // Row positions from the measured sizes; rows not measured yet count as the mean of those that were.
    void computeStarts() {
        double sum = 0;
        size_t n = 0;
        for (auto& [id, len] : memory->measured) sum += len, ++n;
        double estimate = n ? sum / double(n) : 20;
        starts.assign(rows.size() + 1, 0);
        double at = 0;
        for (size_t i = 0; i < rows.size(); ++i) {
            starts[i] = at;
            auto it = memory->measured.find(rows[i].first);
            at += (it != memory->measured.end() ? it->second : estimate) + spacing;
        }
        starts[rows.size()] = rows.empty() ? 0 : at - spacing;
    }
    double crossExtent(const ProposedSize& p) {
        if (auto c = crossOf(p)) return *c;
        if (crossOfFirst < 0) {
            Size s = row(0)->sizeThatFits(rowProposal(p));
            crossOfFirst = vertical() ? s.width : s.height;
        }
        return crossOfFirst;
    }
    Size measure(const ProposedSize& p) override {
        if (rows.empty()) return {0, 0};
        double cross = crossExtent(p);
        if (crossOf(p) && !memory->measured.empty() && std::abs(memory->cross - cross) > 1e-6) {
            // Asked at another cross length than the rows were measured at (a stack around weighing how far this
            // one gives, at no width): an estimate from the first row at that length. Forgetting the rows measured
            // where they are placed would leave the rows not on screen all estimated by the first, and a scroll
            // view around this stack would stop short of the end of a long list.
            const double first = main(row(0)->sizeThatFits(rowProposal(p)));
            const double total = double(rows.size()) * (first + spacing) - spacing;
            return vertical() ? Size{cross, total} : Size{total, cross};
        }
        if (crossOf(p)) forgetIfCrossChanged(cross);
        if (memory->measured.empty()) {
            // Something to estimate the others by.
            Size s = row(0)->sizeThatFits(rowProposal(p));
            memory->measured[rows[0].first] = main(s);
        }
        computeStarts();
        double total = starts.back();
        return vertical() ? Size{cross, total} : Size{total, cross};
    }
    size_t rowAt(double pos) const {
        auto it = std::upper_bound(starts.begin(), starts.end() - 1, pos);
        return it == starts.begin() ? 0 : size_t(it - starts.begin()) - 1;
    }
    // Measures a row, remembering its length; true when that differs from what was remembered.
    bool measureRow(size_t i, const ProposedSize& rp, Size& out) {
        out = row(i)->sizeThatFits(rp);
        double len = main(out);
        auto [it, inserted] = memory->measured.try_emplace(rows[i].first, len);
        if (inserted) return true;
        if (std::abs(it->second - len) <= 1e-6) return false;
        it->second = len;
        return true;
    }
    void placeChildren(Size s) override {
        shown.clear();
        if (rows.empty() || t_probing) return;
        forgetIfCrossChanged(vertical() ? s.width : s.height);
        computeStarts();
        // Only the rows under the viewport (and one beyond each end) are built and placed.
        double lo = 0, hi = main(s);
        if (t_viewport) {
            double origin = vertical() ? absOrigin.y : absOrigin.x;
            lo = (vertical() ? t_viewport->y : t_viewport->x) - origin;
            hi = lo + (vertical() ? t_viewport->height : t_viewport->width);
        } else {
            hi = std::min(hi, 4000.0);
        }
        ProposedSize rp = rowProposal(ProposedSize(s));
        std::optional<size_t> anchor;
        if (t_viewport && t_anchorShift && memory->hasAnchor)
            if (auto it = indexOf.find(memory->anchorId); it != indexOf.end()) anchor = it->second;
        // Rows are measured as they come into view; one that differs from its estimate moves the rows after it,
        // and the viewport follows the anchor row. Settles in a pass or two.
        bool changed = false;
        double shift = 0;
        std::vector<std::pair<size_t, Size>> sized;
        for (int pass = 0; pass < 3; ++pass) {
            sized.clear();
            bool again = false;
            size_t i = rowAt(lo + shift);
            i = i > 0 ? i - 1 : 0;
            double pos = starts[i];
            for (; i < rows.size(); ++i) {
                Size rs;
                again |= measureRow(i, rp, rs);
                sized.emplace_back(i, rs);
                if (pos > hi + shift) break;  // one beyond the end
                pos += main(rs) + spacing;
            }
            if (!again) break;
            changed = true;
            computeStarts();
            if (anchor) shift = starts[*anchor] - memory->anchorAt;
        }
        if (shift != 0) (vertical() ? t_anchorShift->y : t_anchorShift->x) += shift;
        for (auto& [i, rs] : sized) {
            if (vertical())
                row(i)->place({alignX(hAlign, s.width, rs.width), starts[i], rs.width, rs.height});
            else
                row(i)->place({starts[i], alignY(vAlign, s.height, rs.height), rs.width, rs.height});
            shown.push_back(row(i));
        }
        if (t_viewport) {
            size_t a = std::min(rowAt(std::max(0.0, lo + shift)), rows.size() - 1);
            memory->anchorId = rows[a].first;
            memory->anchorAt = starts[a];
            memory->hasAnchor = true;
        }
        // The stack's length changes with what was measured: the scroll view around lets it follow, or another
        // frame shows it.
        if (changed && t_resized)
            t_resized->push_back(this);
        else if (changed && invalidate)
            invalidate();
    }
    void paint(PaintCtx& c, Size) override {
        for (Element* e : shown) paintChild(e, c);
    }
    void children(std::vector<Element*>& out) const override { out.insert(out.end(), shown.begin(), shown.end()); }
    OwnDrawing ownDrawing() const override { return {OwnDrawing::Kind::nothing, {}}; }
    std::optional<Rect> lazyFrameOfId(uint64_t id) const override {
        auto it = indexOf.find(id);
        if (it == indexOf.end() || starts.size() != rows.size() + 1) return std::nullopt;
        size_t i = it->second;
        double at = starts[i], len = starts[i + 1] - starts[i] - (i + 1 < rows.size() ? spacing : 0);
        if (vertical()) return Rect{absOrigin.x, absOrigin.y + at, frame.width, len};
        return Rect{absOrigin.x + at, absOrigin.y, len, frame.height};
    }
};

class LazyStackNode : public Node {
  public:
    Axis axis;
    std::optional<double> spacing;
    HAlign h = HAlign::center;
    VAlign v = VAlign::center;
    std::vector<View> kids;
    void build(BuildCtx& ctx, std::vector<Element*>& out) const override {
        auto* e = ctx.frame->make<LazyStackElement>();
        e->key = ctx.id;
        e->anim = ctx.tx;
        e->axis = axis;
        e->spacing = spacing.value_or(8);
        e->hAlign = h, e->vAlign = v;
        flattenForEach(kids, e->rows);
        for (size_t i = 0; i < e->rows.size(); ++i) e->indexOf.emplace(e->rows[i].first, i);
        BuildCtx mc = ctx.child(0x1A2);
        Context context(mc, mc.id);
        e->memory = *context.state(std::make_shared<LazyMemory>());
        e->invalidate = ctx.graph->invalidator();
        e->ctx = ctx;
        out.push_back(e);
    }
};

// ---- Scroll views ----------------------------------------------------------------------------------------------

struct Offset {
    double x = 0, y = 0;
    bool operator==(const Offset&) const = default;
};

std::optional<Rect> findTarget(Element* e, uint64_t id, Frame& f) {
    std::vector<Element*> stack{e};
    while (!stack.empty()) {
        Element* x = stack.back();
        stack.pop_back();
        if (auto r = x->lazyFrameOfId(id)) return r;
        x->children(stack);
    }
    auto it = f.ids.find(id);
    if (it == f.ids.end()) return std::nullopt;
    Element* t = it->second;
    return Rect{t->absOrigin.x, t->absOrigin.y, t->frame.width, t->frame.height};
}

struct ScrollElement : Element {
    ScrollAxes axes = ScrollAxes::vertical;
    bool indicators = true;
    Element* child = nullptr;
    // Kept across frames. The wheel moves it without invalidating: the content is placed again in the kept frame
    // (Graph::relayoutInPlace), or the graph is invalidated where frames are always built anew.
    std::shared_ptr<Offset> offset;
    uint64_t movedInFrame = 0;  // the frame in which the content last moved in place
    bool moveQueued = false;
    // A scroll-to request served again on the next frames while lazy rows measured on the way change the layout.
    std::shared_ptr<std::optional<Graph::ScrollRequest>> pending;
    Graph* graph = nullptr;
    Size content;
    Offset placedAt;  // where the content was last placed
    // Where the content was when last painted, in which frame, with the viewport where (root coordinates).
    Offset paintedAt;
    uint64_t paintedFrame = 0;
    QRectF paintedView;
    std::vector<QRectF> paintedKnobs;  // local
    bool drawsLike(const Element& old, bool sameSize) const override {
        const auto& o = static_cast<const ScrollElement&>(old);
        // Against where the old one drew its content: a move in place that could not be finished placed it anew.
        return sameSize && axes == o.axes && indicators == o.indicators && content == o.content &&
               o.paintedFrame != 0 && placedAt == o.paintedAt;
    }

    bool vertical() const { return axes != ScrollAxes::horizontal; }
    bool horizontal() const { return axes != ScrollAxes::vertical; }
    // Its content is drawn moved by the offset, clipped to the viewport, with only the indicators over it.
    bool showsChildOpaquely() const override { return true; }
    bool clipsChildrenToFrame() const override { return true; }
    ProposedSize contentProposal(const ProposedSize& p) const {
        return {horizontal() ? std::nullopt : p.width, vertical() ? std::nullopt : p.height};
    }
    Size measure(const ProposedSize& p) override {
        Size cs = child->sizeThatFits(contentProposal(p));
        return {p.width ? (std::isinf(*p.width) ? cs.width : *p.width) : cs.width,
                p.height ? (std::isinf(*p.height) ? cs.height : *p.height) : cs.height};
    }
    Offset clamped(Offset o, Size s) const {
        o.x = horizontal() ? std::clamp(o.x, 0.0, std::max(0.0, content.width - s.width)) : 0;
        o.y = vertical() ? std::clamp(o.y, 0.0, std::max(0.0, content.height - s.height)) : 0;
        return o;
    }
    void placeChildren(Size s) override {
        content = child->sizeThatFits(contentProposal(ProposedSize(s)));
        if (!horizontal()) content.width = std::min(content.width, s.width);
        if (!vertical()) content.height = std::min(content.height, s.height);
        Offset o = clamped(*offset, s);
        auto saved = t_viewport;
        auto savedShift = t_anchorShift;
        auto savedResized = t_resized;
        // Its size does not follow its content's: lazy rows that change the content's length need no new frame.
        auto own = [](const std::optional<double>& v) { return v && !std::isinf(*v); };
        std::vector<Element*> resized;
        if ((!vertical() || own(placedProposal.height)) && (!horizontal() || own(placedProposal.width)))
            t_resized = &resized;
        auto placeAt = [&](Offset at, Point* shift) {
            t_viewport = Rect{absOrigin.x, absOrigin.y, s.width, s.height};
            t_anchorShift = shift;
            child->place({-at.x, -at.y, content.width, content.height});
            t_viewport = saved;
            t_anchorShift = savedShift;
        };
        std::optional<Graph::ScrollRequest> req = graph->scrollRequest ? graph->scrollRequest : *pending;
        bool fresh = graph->scrollRequest.has_value();
        graph->scrollRequest.reset();
        pending->reset();
        if (req) {
            t_resized = savedResized;  // a request is served again on the next frames while rows change length
            // Where the requested row lies in the content: first a probe placement that builds no rows, then
            // again once the rows there are measured (lazy rows above it may not be as long as estimated).
            bool probing = t_probing;
            t_probing = true;
            child->place({0, 0, content.width, content.height});
            t_probing = probing;
            bool placed = false;
            for (int pass = 0; pass < 2; ++pass) {
                auto r = findTarget(child, req->id, *owner);
                if (!r) break;
                double rx = r->x - child->absOrigin.x, ry = r->y - child->absOrigin.y;
                auto along = [](double pos, double len, double view, double cur, std::optional<double> a) {
                    if (a) return pos + *a * len - *a * view;
                    if (pos < cur) return pos;  // nearest edge
                    if (pos + len > cur + view) return pos + len - view;
                    return cur;
                };
                Offset want{
                    along(rx, r->width, s.width, o.x, req->anchor ? std::optional(req->anchor->x) : std::nullopt),
                    along(ry, r->height, s.height, o.y, req->anchor ? std::optional(req->anchor->y) : std::nullopt)};
                o = clamped(want, s);
                placeAt(o, nullptr);
                placed = true;
            }
            if (!placed) placeAt(o, nullptr);
            // Rows measured for the first time move the target: once more in the frame that follows.
            if (placed && fresh && graph->dirty()) *pending = req;
        } else {
            // A lazy stack inside whose rows above its anchor row changed length says how far to follow it.
            Point shift{0, 0};
            placeAt(o, &shift);
            if (shift.x != 0 || shift.y != 0) {
                // Not clamped to the content measured before the rows were: it grew by the shift.
                if (horizontal()) o.x = std::max(0.0, o.x + shift.x);
                if (vertical()) o.y = std::max(0.0, o.y + shift.y);
                placeAt(o, nullptr);
            }
        }
        // Rows measured while placing the content changed its length: the rows are placed where they now go, and
        // the length follows once the scrolling settles (measuring the content again at each step would cost more
        // than moving it).
        t_resized = savedResized;
        if (!resized.empty()) graph->rebuildWhenSettled();
        placedAt = o;
        if (!(o == *offset)) {
            // Remembered for later frames (this costs one more frame, which finds it unchanged, once the scrolling
            // settles).
            *offset = o;
            graph->rebuildWhenSettled();
        }
    }
    // The wheel moved the offset: the content is placed again where it now lies, nothing built or measured anew.
    bool moveInPlace() {
        moveQueued = false;
        Frame& f = *owner;
        const size_t registrations = f.buildRegistrations();
        const size_t ids = f.ids.size(), accessibles = f.accessibles.size(), focusables = f.focusables.size();
        // The lifecycle as it was: the frame built anew in place of this one must see rows first shown there as
        // appearing.
        const size_t appear = f.appear.size();
        const auto alive = f.alive;
        const auto disappear = f.disappear;
        child->anim = nullptr;  // at once, as a frame built outside a transaction would move it
        placeIn({absOrigin.x - frame.x, absOrigin.y - frame.y}, frame);
        movedInFrame = graph->frames();
        auto fail = [&] {
            f.appear.resize(appear);
            f.alive = alive;
            f.disappear = disappear;
            return false;
        };
        // Lazy rows built on the way may add identities, accessible controls and focus stops that ask for no focus:
        // the frame takes them as they are, and is built anew once the scrolling settles (for the order of focus
        // stops). Anything else they register (lifecycle, observation) needs the whole frame.
        const size_t added = (f.ids.size() - ids) + (f.accessibles.size() - accessibles) + (f.focusables.size() - focusables);
        if (f.buildRegistrations() != registrations + added) return fail();
        for (size_t i = focusables; i < f.focusables.size(); ++i)
            if (f.focusables[i].binding && f.focusables[i].binding.get()) return fail();
        if (added) graph->rebuildWhenSettled();
        return true;
    }
    void paint(PaintCtx& c, Size s) override {
        QPainter& p = *c.p;
        p.save();
        narrowClip(p, QRectF(0, 0, s.width, s.height));
        if (c.hitTestable) {
            Frame::ScrollTarget t;
            t.toLocal = toRoot(c).inverted();
            t.region = QRectF(0, 0, s.width, s.height);
            auto off = offset;
            Size viewport = s, cont = content;
            bool h = horizontal(), v = vertical();
            auto pend = pending;
            // The target lives in this frame, as does this element: the frame that replaces it gathers new ones.
            ScrollElement* self = this;
            t.scrollBy = [off, viewport, cont, h, v, pend, self](double dx, double dy) {
                pend->reset();  // the user's scrolling wins over a request still settling
                Offset o = *off;
                Offset n{h ? std::clamp(o.x + dx, 0.0, std::max(0.0, cont.width - viewport.width)) : 0,
                         v ? std::clamp(o.y + dy, 0.0, std::max(0.0, cont.height - viewport.height)) : 0};
                if (n == o) return false;
                *off = n;
                if (!self->moveQueued) {
                    self->moveQueued = true;
                    self->graph->relayoutInPlace([self] { return self->moveInPlace(); });
                }
                return true;
            };
            owner->scrolls.push_back(std::move(t));
        }
        // Content moved in place repaints the viewport, unless its pixels can be moved in the kept picture (then
        // only what that leaves wrong is painted); rows outside it are not drawn.
        const QRectF view = toRoot(c).mapRect(QRectF(0, 0, s.width, s.height));
        std::optional<QPointF> shifted;
        if (movedInFrame && movedInFrame == graph->frames()) {
            if (c.surveying && !c.ghost && !c.drawsAll && paintedFrame + 1 == graph->frames() && paintedView == view &&
                toRoot(c).type() <= QTransform::TxTranslate) {
                const QPointF delta(paintedAt.x - placedAt.x, paintedAt.y - placedAt.y);
                // The indicators move otherwise than the content: where they were, moved with it, and are.
                std::vector<QRectF> own;
                const QTransform t = toRoot(c);
                for (const QRectF& k : paintedKnobs) {
                    own.push_back(t.mapRect(k));
                    own.push_back(t.mapRect(k).translated(delta));
                }
                for (const QRectF& k : knobs(*offset, s)) own.push_back(t.mapRect(k));
                if (graph->offerShift(this, view, delta, std::move(own))) shifted = delta;
            }
            if (!shifted && !graph->shifted(this)) graph->changedInPlace();
        }
        if (c.draw && !c.surveying) {
            paintedAt = placedAt;
            paintedFrame = graph->frames();
            paintedView = view;
            paintedKnobs = knobs(*offset, s);
        }
        if (content.width > s.width + 0.5 || content.height > s.height + 0.5) graph->holdsContentBeyondViewport();
        PaintCtx inner = c;
        inner.cull = c.cull ? (*c.cull & view) : view;
        if (shifted) inner.shifted = shifted;
        paintChild(child, inner);
        graph->clipPaintedBounds(view.adjusted(-4, -4, 4, 4));
        p.restore();
        if (!indicators || !c.draw) return;
        Offset o = *offset;
        QColor knob(255, 255, 255, 90);
        if (vertical() && content.height > s.height + 0.5) {
            double len = std::max(20.0, s.height * s.height / content.height);
            double y = (s.height - len) * (o.y / (content.height - s.height));
            const QRectF bar(s.width - 6, y + 2, 4, len - 4);
            // Traced whole under any clip: left out where nothing of it is drawn.
            if (c.drawsAll || c.ghost || !c.outside(bar.adjusted(-1, -1, 1, 1))) {
                QPainterPath path;
                path.addRoundedRect(bar, 2, 2);
                p.fillPath(path, knob);
            }
        }
        if (horizontal() && content.width > s.width + 0.5) {
            double len = std::max(20.0, s.width * s.width / content.width);
            double x = (s.width - len) * (o.x / (content.width - s.width));
            const QRectF bar(x + 2, s.height - 6, len - 4, 4);
            if (c.drawsAll || c.ghost || !c.outside(bar.adjusted(-1, -1, 1, 1))) {
                QPainterPath path;
                path.addRoundedRect(bar, 2, 2);
                p.fillPath(path, knob);
            }
        }
    }
    // Where the indicators draw at an offset (local coordinates, with room for their smoothing).
    std::vector<QRectF> knobs(Offset o, Size s) const {
        std::vector<QRectF> out;
        if (!indicators) return out;
        if (vertical() && content.height > s.height + 0.5) {
            double len = std::max(20.0, s.height * s.height / content.height);
            double y = (s.height - len) * (o.y / (content.height - s.height));
            out.emplace_back(s.width - 7, y + 1, 6, len - 2);
        }
        if (horizontal() && content.width > s.width + 0.5) {
            double len = std::max(20.0, s.width * s.width / content.width);
            double x = (s.width - len) * (o.x / (content.width - s.width));
            out.emplace_back(x + 1, s.height - 7, len - 2, 6);
        }
        return out;
    }
    void children(std::vector<Element*>& out) const override { out.push_back(child); }
};

class ScrollNode : public Node {
  public:
    ScrollAxes axes;
    bool indicators;
    View content;
    void build(BuildCtx& ctx, std::vector<Element*>& out) const override {
        auto* e = ctx.frame->make<ScrollElement>();
        e->key = ctx.id;
        e->anim = ctx.tx;
        e->axes = axes;
        e->indicators = indicators;
        e->graph = ctx.graph;
        BuildCtx sc = ctx.child(0x5C0);
        Context context(sc, sc.id);
        e->offset = *context.state(std::make_shared<Offset>());
        e->pending = *context.state(std::make_shared<std::optional<Graph::ScrollRequest>>());
        BuildCtx cc = ctx.child(0x5C1);
        cc.stackAxis.reset();
        e->child = buildSingle(content, cc);
        out.push_back(e);
    }
};

class ReaderNode : public Node {
  public:
    std::function<View(ScrollViewProxy)> content;
    void build(BuildCtx& ctx, std::vector<Element*>& out) const override {
        buildView(content(ScrollViewProxy(ctx.graph)), ctx, out);
    }
};

}  // namespace

bool Graph::scroll(Point at, double dx, double dy) {
    if (!current_) return false;
    auto& targets = current_->scrolls;
    for (auto it = targets.rbegin(); it != targets.rend(); ++it) {
        QPointF l = it->toLocal.map(QPointF(at.x, at.y));
        if (!it->region.contains(l)) continue;
        if (it->scrollBy(dx, dy)) return true;  // a view at its end lets the wheel through to the one around it
    }
    return false;
}

}  // namespace lf::ui::detail

namespace lf::ui {

using namespace detail;

View LazyVStack(std::optional<double> spacing, HAlign alignment, std::vector<View> children) {
    auto n = std::make_shared<LazyStackNode>();
    n->axis = Axis::vertical, n->spacing = spacing, n->h = alignment, n->kids = std::move(children);
    return View(n);
}
View LazyHStack(std::optional<double> spacing, VAlign alignment, std::vector<View> children) {
    auto n = std::make_shared<LazyStackNode>();
    n->axis = Axis::horizontal, n->spacing = spacing, n->v = alignment, n->kids = std::move(children);
    return View(n);
}
View ScrollView(ScrollAxes axes, bool showsIndicators, View content) {
    auto n = std::make_shared<ScrollNode>();
    n->axes = axes, n->indicators = showsIndicators, n->content = std::move(content);
    return View(n);
}
View ScrollViewReader(std::function<View(ScrollViewProxy)> content) {
    auto n = std::make_shared<ReaderNode>();
    n->content = std::move(content);
    return View(n);
}
void ScrollViewProxy::scrollToHash(uint64_t id, std::optional<UnitPoint> anchor) const {
    graph_->scrollRequest = Graph::ScrollRequest{id, anchor};
    graph_->invalidator()();
}

}  // namespace lf::ui
