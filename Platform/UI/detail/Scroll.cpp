#include <cmath>
#include <map>

#include "Platform/UI/detail/Nodes.h"

namespace lf::ui::detail {

thread_local std::optional<Rect> t_viewport;
thread_local bool t_probing = false;

namespace {

// ---- Lazy stacks -----------------------------------------------------------------------------------------------

struct LazyStackElement : Element {
    Axis axis = Axis::vertical;
    double spacing = 8;
    HAlign hAlign = HAlign::center;
    VAlign vAlign = VAlign::center;
    std::vector<std::pair<uint64_t, View>> rows;
    BuildCtx ctx;
    std::map<size_t, Element*> built;
    std::vector<Element*> shown;
    std::unordered_map<uint64_t, size_t> indexOf;
    Size rowSize;
    bool measuredRow = false;

    Element* row(size_t i) {
        auto it = built.find(i);
        if (it != built.end()) return it->second;
        BuildCtx c = ctx.child(mix(kSaltForEach, rows[i].first));
        c.stackAxis = axis;
        Element* e = buildSingle(rows[i].second, c);
        e->stackAxis = axis;
        built[i] = e;
        return e;
    }
    double main(Size s) const { return axis == Axis::vertical ? s.height : s.width; }
    double pitch() const { return main(rowSize) + spacing; }
    void measureRow(const ProposedSize& p) {
        if (rows.empty()) return;
        ProposedSize rp =
            axis == Axis::vertical ? ProposedSize{p.width, std::nullopt} : ProposedSize{std::nullopt, p.height};
        rowSize = row(0)->sizeThatFits(rp);
        measuredRow = true;
    }
    Size measure(const ProposedSize& p) override {
        if (rows.empty()) return {0, 0};
        measureRow(p);
        double n = double(rows.size());
        double total = n * main(rowSize) + (n - 1) * spacing;
        if (axis == Axis::vertical) return {p.width && !std::isinf(*p.width) ? *p.width : rowSize.width, total};
        return {total, p.height && !std::isinf(*p.height) ? *p.height : rowSize.height};
    }
    void placeChildren(Size s) override {
        shown.clear();
        if (rows.empty() || t_probing) return;
        measureRow(ProposedSize(s));
        // Only the rows under the viewport (and one beyond each end) are built and placed.
        double lo = 0, hi = main(s);
        if (t_viewport) {
            double origin = axis == Axis::vertical ? absOrigin.y : absOrigin.x;
            double vlo = axis == Axis::vertical ? t_viewport->y : t_viewport->x;
            double vlen = axis == Axis::vertical ? t_viewport->height : t_viewport->width;
            lo = vlo - origin;
            hi = lo + vlen;
        } else {
            hi = std::min(hi, 4000.0);
        }
        double p = std::max(pitch(), 1e-3);
        size_t first = size_t(std::clamp(std::floor(lo / p) - 1, 0.0, double(rows.size() - 1)));
        size_t last = size_t(std::clamp(std::ceil(hi / p) + 1, 0.0, double(rows.size() - 1)));
        for (size_t i = first; i <= last; ++i) {
            Element* e = row(i);
            ProposedSize rp =
                axis == Axis::vertical ? ProposedSize{s.width, std::nullopt} : ProposedSize{std::nullopt, s.height};
            Size rs = e->sizeThatFits(rp);
            if (axis == Axis::vertical)
                e->place({alignX(hAlign, s.width, rs.width), double(i) * p, rs.width, rs.height});
            else
                e->place({double(i) * p, alignY(vAlign, s.height, rs.height), rs.width, rs.height});
            shown.push_back(e);
        }
    }
    void paint(PaintCtx& c, Size) override {
        for (Element* e : shown) paintChild(e, c);
    }
    void children(std::vector<Element*>& out) const override { out.insert(out.end(), shown.begin(), shown.end()); }
    std::optional<Rect> lazyFrameOfId(uint64_t id) const override {
        auto it = indexOf.find(id);
        if (it == indexOf.end() || !measuredRow) return std::nullopt;
        double at = double(it->second) * pitch();
        if (axis == Axis::vertical) return Rect{absOrigin.x, absOrigin.y + at, frame.width, rowSize.height};
        return Rect{absOrigin.x + at, absOrigin.y, rowSize.width, frame.height};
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
        e->transition = ctx.transition;
        e->axis = axis;
        e->spacing = spacing.value_or(8);
        e->hAlign = h, e->vAlign = v;
        flattenForEach(kids, e->rows);
        for (size_t i = 0; i < e->rows.size(); ++i) e->indexOf.emplace(e->rows[i].first, i);
        e->ctx = ctx;
        e->ctx.transition.reset();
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
    State<Offset> offset;
    Graph* graph = nullptr;
    Size content;

    bool vertical() const { return axes != ScrollAxes::horizontal; }
    bool horizontal() const { return axes != ScrollAxes::vertical; }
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
        if (auto& req = graph->scrollRequest) {
            // Where the requested row lies in the content (a probe placement, no rows built).
            bool saved = t_probing;
            t_probing = true;
            child->place({0, 0, content.width, content.height});
            t_probing = saved;
            if (auto r = findTarget(child, req->id, *owner)) {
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
                req.reset();
            }
        }
        if (!(o == *offset)) {
            // Remembered for later frames (this costs one more frame, which finds it unchanged).
            offset.mutate([&](Offset& v) { v = o; });
        }
        auto saved = t_viewport;
        t_viewport = Rect{absOrigin.x, absOrigin.y, s.width, s.height};
        child->place({-o.x, -o.y, content.width, content.height});
        t_viewport = saved;
    }
    void paint(PaintCtx& c, Size s) override {
        QPainter& p = *c.p;
        p.save();
        p.setClipRect(QRectF(0, 0, s.width, s.height), Qt::IntersectClip);
        if (c.hitTestable) {
            Frame::ScrollTarget t;
            t.toLocal = toRoot(c).inverted();
            t.region = QRectF(0, 0, s.width, s.height);
            State<Offset> off = offset;
            Size viewport = s, cont = content;
            bool h = horizontal(), v = vertical();
            t.scrollBy = [off, viewport, cont, h, v](double dx, double dy) {
                Offset o = *off;
                Offset n{h ? std::clamp(o.x + dx, 0.0, std::max(0.0, cont.width - viewport.width)) : 0,
                         v ? std::clamp(o.y + dy, 0.0, std::max(0.0, cont.height - viewport.height)) : 0};
                if (n == o) return false;
                off.set(n);
                return true;
            };
            owner->scrolls.push_back(std::move(t));
        }
        paintChild(child, c);
        p.restore();
        if (!indicators || !c.draw) return;
        Offset o = *offset;
        QColor knob(255, 255, 255, 90);
        if (vertical() && content.height > s.height + 0.5) {
            double len = std::max(20.0, s.height * s.height / content.height);
            double y = (s.height - len) * (o.y / (content.height - s.height));
            QPainterPath path;
            path.addRoundedRect(QRectF(s.width - 6, y + 2, 4, len - 4), 2, 2);
            p.fillPath(path, knob);
        }
        if (horizontal() && content.width > s.width + 0.5) {
            double len = std::max(20.0, s.width * s.width / content.width);
            double x = (s.width - len) * (o.x / (content.width - s.width));
            QPainterPath path;
            path.addRoundedRect(QRectF(x + 2, s.height - 6, len - 4, 4), 2, 2);
            p.fillPath(path, knob);
        }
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
        e->transition = ctx.transition;
        e->axes = axes;
        e->indicators = indicators;
        e->graph = ctx.graph;
        BuildCtx sc = ctx.child(0x5C0);
        Context context(sc, sc.id);
        e->offset = context.state(Offset{});
        BuildCtx cc = ctx.child(0x5C1);
        cc.transition.reset();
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
