#include "Platform/UI/detail/Nodes.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace lf::ui::detail {

uint64_t hashString(std::string_view s) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return mix(h, 0x5157);
}

double alignX(HAlign a, double container, double child) {
    switch (a) {
        case HAlign::leading:
            return 0;
        case HAlign::center:
            return (container - child) / 2;
        case HAlign::trailing:
            return container - child;
    }
    return 0;
}
double alignY(VAlign a, double container, double child) {
    switch (a) {
        case VAlign::top:
            return 0;
        case VAlign::bottom:
            return container - child;
        default:
            return (container - child) / 2;
    }
}

namespace {
thread_local Point t_origin;
}

void Element::place(Rect r) {
    frame = r;
    // Children are placed with the proposal this size was measured for (the framework re-proposes the same
    // size), so a stack offered exactly its ideal width shares it out as it did when measuring.
    placedProposal = ProposedSize(r.size());
    for (int i = 0; i < cacheCount_; ++i)
        if (std::abs(cache_[i].s.width - r.width) < 1e-9 && std::abs(cache_[i].s.height - r.height) < 1e-9) {
            placedProposal = cache_[i].p;
            break;
        }
    Point saved = t_origin;
    absOrigin = {saved.x + r.x, saved.y + r.y};
    t_origin = absOrigin;
    placeChildren({r.width, r.height});
    t_origin = saved;
}

std::optional<double> Element::textBaseline(bool last) const {
    std::vector<Element*> kids;
    children(kids);
    if (last) std::reverse(kids.begin(), kids.end());
    for (Element* k : kids)
        if (auto b = k->textBaseline(last)) return k->frame.y + *b;
    return std::nullopt;
}

std::string Element::displayText() const {
    std::vector<Element*> kids;
    children(kids);
    std::string out;
    for (Element* k : kids) out += k->displayText();
    return out;
}

Size Element::sizeThatFits(const ProposedSize& p) {
    for (int i = 0; i < cacheCount_; ++i)
        if (cache_[i].p == p) return cache_[i].s;
    Size s = measure(p);
    cache_[cacheNext_] = {p, s};
    cacheNext_ = (cacheNext_ + 1) % 4;
    cacheCount_ = std::min(cacheCount_ + 1, 4);
    return s;
}

// ---- Empty, groups, identity ------------------------------------------------------------------------------

namespace {

class EmptyNode : public Node {
  public:
    void build(BuildCtx&, std::vector<Element*>&) const override {}
};

struct EmptyElement : Element {
    Size measure(const ProposedSize&) override { return {0, 0}; }
};

class GroupNode : public Node {
  public:
    explicit GroupNode(std::vector<View> c) : children_(std::move(c)) {}
    void build(BuildCtx& ctx, std::vector<Element*>& out) const override {
        for (size_t i = 0; i < children_.size(); ++i) {
            BuildCtx c = ctx.child(i);
            c.stackAxis = ctx.stackAxis;
            buildView(children_[i], c, out);
        }
    }
    std::vector<View> children_;
};

class ForEachNode : public Node {
  public:
    explicit ForEachNode(std::vector<std::pair<uint64_t, View>> c) : children_(std::move(c)) {}
    void build(BuildCtx& ctx, std::vector<Element*>& out) const override {
        for (const auto& [id, view] : children_) {
            BuildCtx c = ctx.child(mix(kSaltForEach, id));
            c.stackAxis = ctx.stackAxis;
            size_t first = out.size();
            buildView(view, c, out);
            if (out.size() > first) ctx.frame->ids.try_emplace(id, out[first]);
        }
    }
    std::vector<std::pair<uint64_t, View>> children_;
};

class IdNode : public ModifierNode {
  public:
    IdNode(View child, uint64_t h) : ModifierNode(std::move(child)), hash_(h) {}
    void build(BuildCtx& ctx, std::vector<Element*>& out) const override {
        BuildCtx c = ctx.child(mix(0x1D, hash_));
        c.stackAxis = ctx.stackAxis;
        size_t first = out.size();
        buildView(child_, c, out);
        if (out.size() > first) ctx.frame->ids.insert_or_assign(hash_, out[first]);
    }
    uint64_t hash_;
};

class ComponentNode : public Node {
  public:
    ComponentNode(const std::type_info& t, std::function<View(Context&)> body)
        : typeHash_(uint64_t(t.hash_code())), body_(std::move(body)) {}
    void build(BuildCtx& ctx, std::vector<Element*>& out) const override {
        BuildCtx c = ctx.child(mix(kSaltComponent, typeHash_));
        c.stackAxis = ctx.stackAxis;
        Context context(c, c.id);
        View v = body_(context);
        buildView(v, c, out);
    }
    uint64_t typeHash_;
    std::function<View(Context&)> body_;
};

}  // namespace

void flattenForEach(const std::vector<View>& children, std::vector<std::pair<uint64_t, View>>& out) {
    for (size_t i = 0; i < children.size(); ++i) {
        if (auto* fe = dynamic_cast<const ForEachNode*>(children[i].node().get())) {
            for (const auto& [id, v] : fe->children_) out.emplace_back(id, v);
        } else {
            out.emplace_back(mix(0x1A2, i), children[i]);
        }
    }
}

void buildView(const View& v, BuildCtx& ctx, std::vector<Element*>& out) {
    if (!v.node()) return;
    size_t first = out.size();
    v.node()->build(ctx, out);
    if (ctx.stackAxis)
        for (size_t i = first; i < out.size(); ++i) out[i]->stackAxis = ctx.stackAxis;
}

namespace {
struct ZStackElement : Element {
    std::vector<Element*> kids;
    Alignment alignment;
    Size measure(const ProposedSize& p) override {
        Size s{0, 0};
        for (auto* k : kids) {
            Size ks = k->sizeThatFits(p);
            s.width = std::max(s.width, ks.width);
            s.height = std::max(s.height, ks.height);
        }
        return s;
    }
    void placeChildren(Size s) override {
        for (auto* k : kids) {
            Size ks = k->sizeThatFits(s);
            k->place({alignX(alignment.horizontal, s.width, ks.width), alignY(alignment.vertical, s.height, ks.height),
                      ks.width, ks.height});
        }
    }
    void paint(PaintCtx& c, Size) override {
        for (auto* k : kids) paintChild(k, c);
    }
    void children(std::vector<Element*>& out) const override { out.insert(out.end(), kids.begin(), kids.end()); }
};
}  // namespace

Element* buildSingle(const View& v, BuildCtx& ctx) {
    std::vector<Element*> out;
    buildView(v, ctx, out);
    if (out.size() == 1) return out[0];
    if (out.empty()) {
        auto* e = ctx.frame->make<EmptyElement>();
        e->key = ctx.id;
        return e;
    }
    auto* z = ctx.frame->make<ZStackElement>();
    z->key = mix(ctx.id, 0x2);
    z->kids = std::move(out);
    return z;
}

// ---- Stacks -------------------------------------------------------------------------------------------------

namespace {

struct StackElement : Element {
    Axis axis = Axis::horizontal;
    std::optional<double> spacing;
    HAlign hAlign = HAlign::center;
    VAlign vAlign = VAlign::center;
    std::vector<Element*> kids;

    double main(Size s) const { return axis == Axis::horizontal ? s.width : s.height; }
    double cross(Size s) const { return axis == Axis::horizontal ? s.height : s.width; }
    ProposedSize make(std::optional<double> m, std::optional<double> c) const {
        return axis == Axis::horizontal ? ProposedSize{m, c} : ProposedSize{c, m};
    }
    double totalSpacing() const { return kids.size() > 1 ? spacing.value_or(8) * double(kids.size() - 1) : 0; }

    // The size of each child for a proposal: inflexible children first, lower priorities given their minimum.
    std::vector<Size> sizes(const ProposedSize& p) {
        std::optional<double> pm = axis == Axis::horizontal ? p.width : p.height;
        std::optional<double> pc = axis == Axis::horizontal ? p.height : p.width;
        std::vector<Size> out(kids.size());
        if (!pm || std::isinf(*pm)) {
            for (size_t i = 0; i < kids.size(); ++i) out[i] = kids[i]->sizeThatFits(make(pm, pc));
            return out;
        }
        struct Info {
            size_t index;
            double min, flex, priority;
        };
        std::vector<Info> infos;
        for (size_t i = 0; i < kids.size(); ++i) {
            double mn = main(kids[i]->sizeThatFits(make(0.0, pc)));
            double mx = main(kids[i]->sizeThatFits(make(infinity, pc)));
            infos.push_back({i, mn, mx - mn, kids[i]->priority});
        }
        double remaining = *pm - totalSpacing();
        std::vector<double> priorities;
        for (auto& in : infos) priorities.push_back(in.priority);
        std::sort(priorities.begin(), priorities.end(), std::greater<>());
        priorities.erase(std::unique(priorities.begin(), priorities.end()), priorities.end());
        for (double prio : priorities) {
            double reserved = 0;
            for (auto& in : infos)
                if (in.priority < prio) reserved += in.min;
            std::vector<Info> group;
            for (auto& in : infos)
                if (in.priority == prio) group.push_back(in);
            // Spacers come last: the other views take what they need first, the spacers keeping only their
            // minimum, then the spacers share what is left.
            std::stable_sort(group.begin(), group.end(), [this](const Info& a, const Info& b) {
                bool sa = kids[a.index]->isSpacer, sb = kids[b.index]->isSpacer;
                return sa != sb ? sb : a.flex < b.flex;
            });
            double spacerMins = 0;
            size_t others = 0;
            for (auto& in : group) {
                if (kids[in.index]->isSpacer)
                    spacerMins += in.min;
                else
                    ++others;
            }
            double avail = remaining - reserved;
            size_t left = group.size();
            for (auto& in : group) {
                const bool spacer = kids[in.index]->isSpacer;
                double share = spacer ? avail / double(left) : (avail - spacerMins) / double(others);
                Size s = kids[in.index]->sizeThatFits(make(std::max(0.0, share), pc));

                out[in.index] = s;
                avail -= main(s);
                remaining -= main(s);
                --left;
                if (!spacer) --others;
            }
        }
        return out;
    }

    bool baselineAligned() const {
        return axis == Axis::horizontal && (vAlign == VAlign::firstTextBaseline || vAlign == VAlign::lastTextBaseline);
    }
    // Each child's baseline at its size (its bottom when it has no text), and the largest one.
    std::vector<double> baselines(const std::vector<Size>& ss, double& above, double& below) {
        std::vector<double> out(kids.size());
        above = below = 0;
        for (size_t i = 0; i < kids.size(); ++i) {
            kids[i]->place({0, 0, ss[i].width, ss[i].height});
            out[i] = kids[i]->textBaseline(vAlign == VAlign::lastTextBaseline).value_or(ss[i].height);
            above = std::max(above, out[i]);
            below = std::max(below, ss[i].height - out[i]);
        }
        return out;
    }
    std::optional<double> textBaseline(bool last) const override {
        if (!baselineAligned()) return Element::textBaseline(last);
        std::optional<double> best;
        for (Element* k : kids)
            if (auto b = k->textBaseline(last)) best = k->frame.y + *b;
        return best;
    }

    Size measure(const ProposedSize& p) override {
        auto ss = sizes(p);
        double m = totalSpacing(), c = 0;
        for (auto& s : ss) m += main(s), c = std::max(c, cross(s));
        if (baselineAligned()) {
            double above, below;
            baselines(ss, above, below);
            c = above + below;
        }
        return axis == Axis::horizontal ? Size{m, c} : Size{c, m};
    }
    void placeChildren(Size size) override {
        auto ss = sizes(placedProposal);
        double pos = 0, sp = spacing.value_or(8);
        double above = 0, below = 0;
        std::vector<double> bases;
        if (baselineAligned()) bases = baselines(ss, above, below);
        for (size_t i = 0; i < kids.size(); ++i) {
            Size s = ss[i];
            if (baselineAligned())
                kids[i]->place({pos, above - bases[i], s.width, s.height});
            else if (axis == Axis::horizontal)
                kids[i]->place({pos, alignY(vAlign, size.height, s.height), s.width, s.height});
            else
                kids[i]->place({alignX(hAlign, size.width, s.width), pos, s.width, s.height});
            pos += main(s) + sp;
        }
    }
    void paint(PaintCtx& c, Size) override {
        for (auto* k : kids) paintChild(k, c);
    }
    void children(std::vector<Element*>& out) const override { out.insert(out.end(), kids.begin(), kids.end()); }
};

class StackNode : public Node {
  public:
    Axis axis;
    std::optional<double> spacing;
    HAlign h = HAlign::center;
    VAlign v = VAlign::center;
    std::vector<View> kids;
    void build(BuildCtx& ctx, std::vector<Element*>& out) const override {
        auto* e = ctx.frame->make<StackElement>();
        e->key = ctx.id;
        e->anim = ctx.tx;
        e->transition = ctx.transition;
        e->axis = axis, e->spacing = spacing, e->hAlign = h, e->vAlign = v;
        for (size_t i = 0; i < kids.size(); ++i) {
            BuildCtx c = ctx.child(i);
            c.transition.reset();
            c.stackAxis = axis;
            buildView(kids[i], c, e->kids);
        }
        out.push_back(e);
    }
};

class ZStackNode : public Node {
  public:
    Alignment alignment;
    std::vector<View> kids;
    void build(BuildCtx& ctx, std::vector<Element*>& out) const override {
        auto* e = ctx.frame->make<ZStackElement>();
        e->key = ctx.id;
        e->anim = ctx.tx;
        e->transition = ctx.transition;
        e->alignment = alignment;
        for (size_t i = 0; i < kids.size(); ++i) {
            BuildCtx c = ctx.child(i);
            c.transition.reset();
            c.stackAxis.reset();
            buildView(kids[i], c, e->kids);
        }
        out.push_back(e);
    }
};

struct SpacerElement : Element {
    Size measure(const ProposedSize& p) override {
        if (stackAxis == Axis::horizontal) return {std::max(spacerMin, p.width.value_or(spacerMin)), 0};
        if (stackAxis == Axis::vertical) return {0, std::max(spacerMin, p.height.value_or(spacerMin))};
        return {std::max(spacerMin, p.width.value_or(spacerMin)), std::max(spacerMin, p.height.value_or(spacerMin))};
    }
};

class SpacerNode : public Node {
  public:
    std::optional<double> minLength;
    void build(BuildCtx& ctx, std::vector<Element*>& out) const override {
        auto* e = ctx.frame->make<SpacerElement>();
        e->key = ctx.id;
        e->isSpacer = true;
        e->spacerMin = minLength.value_or(8);
        out.push_back(e);
    }
};

struct DividerElement : Element {
    Color color;
    Size measure(const ProposedSize& p) override {
        if (stackAxis == Axis::horizontal) return {1, p.height.value_or(0)};
        return {p.width.value_or(0), 1};
    }
    void paint(PaintCtx& c, Size s) override {
        if (c.draw) c.p->fillRect(QRectF(0, 0, s.width, s.height), toQColor(color));
    }
};

class DividerNode : public Node {
  public:
    void build(BuildCtx& ctx, std::vector<Element*>& out) const override {
        auto* e = ctx.frame->make<DividerElement>();
        e->key = ctx.id;
        e->color = ctx.env->colorScheme == ColorScheme::dark ? Color::white(1, 0.1) : Color::black().opacity(0.1);
        out.push_back(e);
    }
};

}  // namespace

// ---- Layout modifiers ---------------------------------------------------------------------------------------

namespace {

struct PaddingElement : WrapperElement {
    EdgeInsets in;
    static std::optional<double> shrink(std::optional<double> v, double by) {
        if (!v) return v;
        return std::max(0.0, *v - by);
    }
    ProposedSize inner(const ProposedSize& p) const {
        return {shrink(p.width, in.leading + in.trailing), shrink(p.height, in.top + in.bottom)};
    }
    Size measure(const ProposedSize& p) override {
        Size s = child->sizeThatFits(inner(p));
        return {s.width + in.leading + in.trailing, s.height + in.top + in.bottom};
    }
    void placeChildren(Size s) override {
        Size cs = child->sizeThatFits(inner(ProposedSize(s)));
        child->place({in.leading, in.top, cs.width, cs.height});
    }
};

struct FixedFrameElement : WrapperElement {
    std::optional<double> width, height;
    Alignment alignment;
    Size measure(const ProposedSize& p) override {
        if (width && height) return {*width, *height};
        Size cs = child->sizeThatFits({width ? width : p.width, height ? height : p.height});
        return {width.value_or(cs.width), height.value_or(cs.height)};
    }
    void placeChildren(Size s) override {
        Size cs = child->sizeThatFits(s);
        child->place({alignX(alignment.horizontal, s.width, cs.width), alignY(alignment.vertical, s.height, cs.height),
                      cs.width, cs.height});
    }
};

struct FlexFrameElement : WrapperElement {
    FrameLimits l;
    static std::optional<double> childAxis(std::optional<double> p, std::optional<double> mn,
                                           std::optional<double> ideal, std::optional<double> mx) {
        if (!p) return ideal;
        double v = *p;
        if (mx) v = std::min(v, *mx);
        if (mn) v = std::max(v, *mn);
        return v;
    }
    static double result(double child, std::optional<double> p, std::optional<double> mn, std::optional<double> ideal,
                         std::optional<double> mx) {
        double r = child;
        if (!p && ideal && (mn || mx)) r = *ideal;
        if (mn) r = std::max(*mn, std::min(r, p.value_or(r)));
        if (mx) r = std::min(*mx, std::max(r, p.value_or(r)));
        return r;
    }
    Size measure(const ProposedSize& p) override {
        ProposedSize cp{childAxis(p.width, l.minWidth, l.idealWidth, l.maxWidth),
                        childAxis(p.height, l.minHeight, l.idealHeight, l.maxHeight)};
        Size cs = child->sizeThatFits(cp);
        return {result(cs.width, p.width, l.minWidth, l.idealWidth, l.maxWidth),
                result(cs.height, p.height, l.minHeight, l.idealHeight, l.maxHeight)};
    }
    void placeChildren(Size s) override {
        ProposedSize cp{childAxis(s.width, l.minWidth, l.idealWidth, l.maxWidth),
                        childAxis(s.height, l.minHeight, l.idealHeight, l.maxHeight)};
        Size cs = child->sizeThatFits(cp);
        child->place({alignX(l.alignment.horizontal, s.width, cs.width),
                      alignY(l.alignment.vertical, s.height, cs.height), cs.width, cs.height});
    }
};

struct FixedSizeElement : WrapperElement {
    bool h = true, v = true;
    ProposedSize adjust(const ProposedSize& p) const {
        return {h ? std::nullopt : p.width, v ? std::nullopt : p.height};
    }
    Size measure(const ProposedSize& p) override { return child->sizeThatFits(adjust(p)); }
    void placeChildren(Size s) override {
        Size cs = child->sizeThatFits(adjust(ProposedSize(s)));
        child->place({(s.width - cs.width) / 2, (s.height - cs.height) / 2, cs.width, cs.height});
    }
};

struct OverlayElement : WrapperElement {
    Element* secondary = nullptr;
    Alignment alignment;
    bool background = false;
    void placeChildren(Size s) override {
        child->place({0, 0, s.width, s.height});
        Size ss = secondary->sizeThatFits(s);
        secondary->place({alignX(alignment.horizontal, s.width, ss.width),
                          alignY(alignment.vertical, s.height, ss.height), ss.width, ss.height});
    }
    void paint(PaintCtx& c, Size) override {
        if (c.clipFill) {
            paintChild(secondary, c);
            PaintCtx inner = c;
            inner.clipFill = nullptr;
            c.p->save();
            c.p->setClipPath(toRoot(c).inverted().map(*c.clipFill), Qt::IntersectClip);
            paintChild(child, inner);
            c.p->restore();
            return;
        }
        if (background) paintChild(secondary, c);
        paintChild(child, c);
        if (!background) paintChild(secondary, c);
    }
    void children(std::vector<Element*>& out) const override {
        out.push_back(background ? secondary : child);
        out.push_back(background ? child : secondary);
    }
    std::optional<double> textBaseline(bool last) const override {
        if (auto b = child->textBaseline(last)) return child->frame.y + *b;
        return std::nullopt;
    }
};

class OverlayNode : public ModifierNode {
  public:
    OverlayNode(View child, View secondary, Alignment a, bool bg)
        : ModifierNode(std::move(child)), secondary_(std::move(secondary)), alignment_(a), background_(bg) {}
    void build(BuildCtx& ctx, std::vector<Element*>& out) const override {
        BuildCtx c = ctx.child(kSaltModifier + (background_ ? 11 : 12));
        std::vector<Element*> inner;
        buildView(child_, c, inner);
        for (Element* e : inner) {
            auto* w = ctx.frame->make<OverlayElement>();
            w->child = e;
            w->key = mix(e->key, kSaltWrap + (background_ ? 11 : 12));
            w->anim = ctx.tx;
            w->priority = e->priority;
            w->transition = std::move(e->transition);
            BuildCtx sc = ctx.child(mix(e->key, 0x5EC));
            sc.transition.reset();
            sc.stackAxis.reset();
            w->secondary = buildSingle(secondary_, sc);
            w->alignment = alignment_;
            w->background = background_;
            out.push_back(w);
        }
    }
    View secondary_;
    Alignment alignment_;
    bool background_;
};

struct OffsetElement : WrapperElement {
    double dx = 0, dy = 0;
    // Descendants see where they are drawn: a geometry reader inside an offset reports the moved frame.
    void placeChildren(Size s) override {
        t_origin = {t_origin.x + dx, t_origin.y + dy};
        WrapperElement::placeChildren(s);
    }
    void paint(PaintCtx& c, Size) override {
        double x = c.graph->animate(mix(key, 1), dx, anim);
        double y = c.graph->animate(mix(key, 2), dy, anim);
        c.p->save();
        c.p->translate(x, y);
        paintChild(child, c);
        c.p->restore();
    }
};

struct PositionElement : WrapperElement {
    double x = 0, y = 0;
    Size measure(const ProposedSize& p) override {
        Size cs = child->sizeThatFits(p);
        return {p.width.value_or(cs.width), p.height.value_or(cs.height)};
    }
    void placeChildren(Size s) override {
        Size cs = child->sizeThatFits(s);
        child->place({x - cs.width / 2, y - cs.height / 2, cs.width, cs.height});
    }
};

struct AspectElement : WrapperElement {
    std::optional<double> ratio;
    ContentMode mode = ContentMode::fit;
    double effectiveRatio() {
        if (ratio) return *ratio;
        Size ideal = child->sizeThatFits(ProposedSize::unspecified());
        return ideal.height > 0 ? ideal.width / ideal.height : 1;
    }
    ProposedSize inner(const ProposedSize& p) {
        double r = effectiveRatio();
        if (!p.width && !p.height) return p;
        double w = p.width.value_or(infinity), h = p.height.value_or(infinity);
        if (!p.width) w = h * r;
        if (!p.height) h = w / r;
        if (std::isinf(w) && std::isinf(h)) return p;
        bool widthLimits = (mode == ContentMode::fit) == (w / r <= h);
        if (widthLimits) return ProposedSize{w, w / r};
        return ProposedSize{h * r, h};
    }
    Size measure(const ProposedSize& p) override { return child->sizeThatFits(inner(p)); }
    void placeChildren(Size s) override {
        Size cs = child->sizeThatFits(inner(ProposedSize(s)));
        child->place({(s.width - cs.width) / 2, (s.height - cs.height) / 2, cs.width, cs.height});
    }
};

}  // namespace

// ---- Lifecycle and transactions -----------------------------------------------------------------------------

namespace {

class EnvNode : public ModifierNode {
  public:
    EnvNode(View child, std::function<void(Environment&)> fn) : ModifierNode(std::move(child)), fn_(std::move(fn)) {}
    void build(BuildCtx& ctx, std::vector<Element*>& out) const override {
        BuildCtx c = ctx;
        auto env = std::make_shared<Environment>(*ctx.env);
        fn_(*env);
        c.env = std::move(env);
        buildView(child_, c, out);
    }
    std::function<void(Environment&)> fn_;
};

class AppearNode : public ModifierNode {
  public:
    AppearNode(View child, std::function<void()> fn, bool appear)
        : ModifierNode(std::move(child)), fn_(std::move(fn)), appear_(appear) {}
    void build(BuildCtx& ctx, std::vector<Element*>& out) const override {
        uint64_t key = mix(ctx.id, appear_ ? kSaltAppear : kSaltDisappear);
        if (appear_)
            ctx.frame->appear.emplace_back(key, fn_);
        else
            ctx.frame->disappear[key] = fn_;
        ctx.frame->alive.insert(key);
        BuildCtx c = ctx.child(appear_ ? kSaltAppear : kSaltDisappear);
        c.stackAxis = ctx.stackAxis;
        buildView(child_, c, out);
    }
    std::function<void()> fn_;
    bool appear_;
};

class ChangeNode : public ModifierNode {
  public:
    ChangeNode(View child, AnyValue v, std::function<void(const AnyValue&, const AnyValue&)> fn)
        : ModifierNode(std::move(child)), value_(std::move(v)), fn_(std::move(fn)) {}
    void build(BuildCtx& ctx, std::vector<Element*>& out) const override {
        uint64_t key = mix(ctx.id, kSaltChange);
        AnyValue* prev = ctx.graph->previousValue(key);
        if (prev && !(*prev == value_))
            ctx.frame->afterBuild.push_back([fn = fn_, o = *prev, n = value_] { fn(o, n); });
        ctx.graph->storeValue(key, value_);
        BuildCtx c = ctx.child(kSaltChange);
        c.stackAxis = ctx.stackAxis;
        buildView(child_, c, out);
    }
    AnyValue value_;
    std::function<void(const AnyValue&, const AnyValue&)> fn_;
};

class AnimationNode : public ModifierNode {
  public:
    AnimationNode(View child, std::optional<Animation> a, AnyValue v)
        : ModifierNode(std::move(child)), anim_(std::move(a)), value_(std::move(v)) {}
    void build(BuildCtx& ctx, std::vector<Element*>& out) const override {
        uint64_t key = mix(ctx.id, kSaltAnimation);
        AnyValue* prev = ctx.graph->previousValue(key);
        bool changed = prev && !(*prev == value_);
        ctx.graph->storeValue(key, value_);
        BuildCtx c = ctx.child(kSaltAnimation);
        c.stackAxis = ctx.stackAxis;
        if (changed) c.tx = anim_ ? std::make_shared<const Animation>(*anim_) : nullptr;
        buildView(child_, c, out);
    }
    std::optional<Animation> anim_;
    AnyValue value_;
};

class TransactionNode : public ModifierNode {
  public:
    TransactionNode(View child, std::function<void(std::optional<Animation>&)> fn)
        : ModifierNode(std::move(child)), fn_(std::move(fn)) {}
    void build(BuildCtx& ctx, std::vector<Element*>& out) const override {
        BuildCtx c = ctx;
        std::optional<Animation> a;
        if (ctx.tx) a = *ctx.tx;
        fn_(a);
        c.tx = a ? std::make_shared<const Animation>(*a) : nullptr;
        buildView(child_, c, out);
    }
    std::function<void(std::optional<Animation>&)> fn_;
};

class TransitionNode : public ModifierNode {
  public:
    TransitionNode(View child, Transition t)
        : ModifierNode(std::move(child)), t_(std::make_shared<const Transition>(std::move(t))) {}
    void build(BuildCtx& ctx, std::vector<Element*>& out) const override {
        size_t first = out.size();
        buildView(child_, ctx, out);
        for (size_t i = first; i < out.size(); ++i) out[i]->transition = t_;
    }
    std::shared_ptr<const Transition> t_;
};

class PriorityNode : public ModifierNode {
  public:
    PriorityNode(View child, double p) : ModifierNode(std::move(child)), p_(p) {}
    void build(BuildCtx& ctx, std::vector<Element*>& out) const override {
        size_t first = out.size();
        buildView(child_, ctx, out);
        for (size_t i = first; i < out.size(); ++i) out[i]->priority = p_;
    }
    double p_;
};

struct TagElement : WrapperElement {
    std::string tag;
    void paint(PaintCtx& c, Size s) override {
        QRectF r = toRoot(c).mapRect(QRectF(0, 0, s.width, s.height));
        owner->tags.push_back({tag, {r.x(), r.y(), r.width(), r.height()}, child->displayText()});
        paintChild(child, c);
    }
};

// Pointer input of a subtree: taps, presses, hover, drags, secondary clicks and tooltips.
struct TapElement : WrapperElement {
    TapTarget proto;
    bool enabled = true;
    void paint(PaintCtx& c, Size s) override {
        if (c.hitTestable && c.draw) {
            TapTarget t = proto;
            if (!enabled) t.action = nullptr, t.onPress = nullptr, t.dragChanged = t.dragEnded = nullptr;
            t.key = key;
            t.region.addRect(QRectF(0, 0, s.width, s.height));
            t.toLocal = toRoot(c).inverted();
            owner->taps.push_back(std::move(t));
        }
        paintChild(child, c);
    }
};

template <class Setup>
View pointer(const View& v, uint64_t salt, Setup setup) {
    return wrap<TapElement>(v, salt, [setup](TapElement& e, BuildCtx& ctx) {
        e.enabled = ctx.env->isEnabled;
        setup(e.proto, ctx);
    });
}

struct HitTestingElement : WrapperElement {
    bool enabled = true;
    std::optional<Shape> shape;
    void paint(PaintCtx& c, Size s) override {
        bool saved = c.hitTestable;
        if (!enabled) c.hitTestable = false;
        size_t before = owner->taps.size();
        paintChild(child, c);
        // A content shape widens the taps of this subtree to the shape.
        if (shape && enabled)
            for (size_t i = before; i < owner->taps.size(); ++i) {
                owner->taps[i].region = toQPath(shape->path({0, 0, s.width, s.height}));
                owner->taps[i].toLocal = toRoot(c).inverted();
            }
        c.hitTestable = saved;
    }
};

}  // namespace

View pointerModifier(const View& v, uint64_t salt, std::function<void(TapTarget&, BuildCtx&)> setup) {
    return pointer(v, salt, std::move(setup));
}

// ---- Shapes and colours as views ----------------------------------------------------------------------------

namespace {

enum class ShapeMode { fill, stroke, strokeBorder };

struct ShapeElement : Element {
    Shape shape;
    ShapeMode mode = ShapeMode::fill;
    ShapeStyle style;
    StrokeStyle stroke;
    Size measure(const ProposedSize& p) override { return p.replacingUnspecified(); }
    void paint(PaintCtx& c, Size s) override {
        if (!c.draw) return;
        Shape sh = shape;
        for (size_t i = 0; i < sh.animatableData.size(); ++i)
            sh.animatableData[i] = c.graph->animate(mix(key, kSaltShape + i), sh.animatableData[i], anim);
        if (sh.kind == Shape::Kind::roundedRectangle && !sh.animatableData.empty()) {
            sh.cornerWidth = sh.animatableData[0];
            sh.cornerHeight = sh.animatableData.size() > 1 ? sh.animatableData[1] : sh.animatableData[0];
        }
        ShapeStyle st = style;
        if (auto* col = std::get_if<Color>(&st)) {
            col->red = c.graph->animate(mix(key, 31), col->red, anim);
            col->green = c.graph->animate(mix(key, 32), col->green, anim);
            col->blue = c.graph->animate(mix(key, 33), col->blue, anim);
            col->alpha = c.graph->animate(mix(key, 34), col->alpha, anim);
            if (col->alpha <= 0) return;
        }
        Rect r{0, 0, s.width, s.height};
        QRectF bounds(0, 0, s.width, s.height);
        QPainter& p = *c.p;
        p.setRenderHint(QPainter::Antialiasing, true);
        if (mode == ShapeMode::fill) {
            if (c.clipFill) {
                p.fillPath(toRoot(c).inverted().map(*c.clipFill), toBrush(st, bounds));
                return;
            }
            if (sh.kind == Shape::Kind::rectangle && std::holds_alternative<Color>(st)) {
                p.fillRect(bounds, toQColor(std::get<Color>(st)));
                return;
            }
            p.fillPath(toQPath(sh.path(r)), toBrush(st, bounds));
            return;
        }
        if (stroke.lineWidth <= 0) return;
        Path path = mode == ShapeMode::strokeBorder ? sh.insetPath(r, stroke.lineWidth / 2) : sh.path(r);
        p.strokePath(toQPath(path), toPen(st, stroke, bounds));
    }
};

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
        e->transition = ctx.transition;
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

// ---- Effects --------------------------------------------------------------------------------------------------

namespace {

enum class EffectKind {
    opacity,
    scale,
    rotation,
    brightness,
    saturation,
    blur,
    shadow,
    clip,
    mask,
    blend,
    compositing,
    hidden
};

struct EffectElement : WrapperElement {
    EffectKind kind = EffectKind::opacity;
    double a = 0, b = 0;  // opacity / scale x,y / angle / amount / radius
    UnitPoint anchor;
    std::optional<Shape> clipShape;
    ShadowStyle shadow;
    BlendMode blend = BlendMode::normal;
    Element* maskElement = nullptr;

    void paint(PaintCtx& c, Size s) override;
    void children(std::vector<Element*>& out) const override {
        out.push_back(child);
        if (maskElement) out.push_back(maskElement);
    }
    std::optional<double> textBaseline(bool last) const override {
        if (auto b = child->textBaseline(last)) return child->frame.y + *b;
        return std::nullopt;
    }
    void placeChildren(Size s) override {
        child->place({0, 0, s.width, s.height});
        if (maskElement) {
            Size ms = maskElement->sizeThatFits(s);
            maskElement->place({(s.width - ms.width) / 2, (s.height - ms.height) / 2, ms.width, ms.height});
        }
    }
    void paintLayered(PaintCtx& c, Size s, double margin);
};

// Paints the child into an offscreen layer, processes it, and composites it back.
void EffectElement::paintLayered(PaintCtx& c, Size s, double margin) {
    QPainter& p = *c.p;
    // Wholly outside the part being drawn: no layer; the subtree still takes part (input, tags), clipped away.
    if (QRectF bounds(-margin, -margin, s.width + 2 * margin, s.height + 2 * margin); c.outside(bounds)) {
        p.save();
        p.setClipRect(bounds, Qt::IntersectClip);
        paintChild(child, c);
        p.restore();
        return;
    }
    QTransform wt = p.worldTransform();
    double k = c.scale * std::sqrt(std::max(std::abs(wt.determinant()), 1e-6));
    k = std::clamp(k, 0.05, 16.0);
    int w = int(std::ceil((s.width + 2 * margin) * k)), h = int(std::ceil((s.height + 2 * margin) * k));
    if (w <= 0 || h <= 0 || w > 16384 || h > 16384) return;
    QImage layer = acquireLayer(w, h);
    {
        QPainter lp(&layer);
        lp.setRenderHint(QPainter::Antialiasing, true);
        lp.setRenderHint(QPainter::TextAntialiasing, true);
        lp.setRenderHint(QPainter::SmoothPixmapTransform, true);
        lp.scale(k, k);
        lp.translate(margin, margin);
        PaintCtx lc = c;
        lc.p = &lp;
        lc.base = lp.worldTransform().inverted() * wt * c.base;
        paintChild(child, lc);
        if (kind == EffectKind::clip && clipShape) {
            maskWithPath(lp, layer, toQPath(clipShape->path({0, 0, s.width, s.height})));
        } else if (kind == EffectKind::mask && maskElement) {
            QImage m = acquireLayer(w, h);
            QPainter mp(&m);
            mp.setRenderHint(QPainter::Antialiasing, true);
            mp.scale(k, k);
            mp.translate(margin, margin);
            PaintCtx mc = lc;
            mc.p = &mp;
            mc.hitTestable = false;
            paintChild(maskElement, mc);
            mp.end();
            lp.resetTransform();
            lp.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            lp.drawImage(0, 0, m);
            releaseLayer(std::move(m));
        }
    }
    if (kind == EffectKind::brightness || kind == EffectKind::saturation) {
        double amount = c.graph->animate(mix(key, 1), a, anim);
        for (int y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<QRgb*>(layer.scanLine(y));
            for (int x = 0; x < w; ++x) {
                QRgb px = row[x];
                int al = qAlpha(px);
                if (!al) continue;
                double r = qRed(px), g = qGreen(px), bl = qBlue(px);
                if (kind == EffectKind::brightness) {
                    r += amount * al, g += amount * al, bl += amount * al;
                } else {
                    double lum = 0.2126 * r + 0.7152 * g + 0.0722 * bl;
                    r = lum + (r - lum) * amount, g = lum + (g - lum) * amount, bl = lum + (bl - lum) * amount;
                }
                auto cl = [al](double v) { return int(std::clamp(v, 0.0, double(al))); };
                row[x] = qRgba(cl(r), cl(g), cl(bl), al);
            }
        }
    }
    QRectF target(-margin, -margin, w / k, h / k);
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    if (kind == EffectKind::blur) {
        double sigma = sigmaForRadius(c.graph->animate(mix(key, 1), a, anim)) * k;
        p.drawImage(target, c.graph->blurCache().blurred(key, layer, sigma));
    } else {
        if (kind == EffectKind::shadow) {
            const QImage& sh =
                c.graph->blurCache().blurred(key, layer, sigmaForRadius(shadow.radius) * k, toQColor(shadow.color).rgba());
            p.drawImage(target.translated(shadow.x, shadow.y), sh);
        } else if (kind == EffectKind::blend) {
            p.setCompositionMode(toComposition(blend));
        }
        p.drawImage(target, layer);
    }
    p.restore();
    releaseLayer(std::move(layer));
}

// Whether a clipped child is a rectangle fill, or content over a rectangle fill, covering the clip's bounds: the
// common `.background(colour).clipShape(shape)`, which paints as a filled shape without a layer.
bool fillsUnderClip(Element* e, Size s) {
    auto covers = [s](Element* x) {
        auto* sh = dynamic_cast<ShapeElement*>(x);
        return sh && sh->mode == ShapeMode::fill && sh->shape.kind == Shape::Kind::rectangle && !sh->transition &&
               std::abs(sh->frame.x) < 1e-6 && std::abs(sh->frame.y) < 1e-6 &&
               std::abs(sh->frame.width - s.width) < 1e-6 && std::abs(sh->frame.height - s.height) < 1e-6;
    };
    if (e->transition) return false;
    if (covers(e)) return true;
    auto* ov = dynamic_cast<OverlayElement*>(e);
    return ov && ov->background && std::abs(ov->frame.width - s.width) < 1e-6 &&
           std::abs(ov->frame.height - s.height) < 1e-6 && covers(ov->secondary);
}

void EffectElement::paint(PaintCtx& c, Size s) {
    QPainter& p = *c.p;
    switch (kind) {
        case EffectKind::hidden: {
            PaintCtx hc = c;
            hc.draw = false;
            hc.hitTestable = false;
            paintChild(child, hc);
            return;
        }
        case EffectKind::opacity: {
            double o = std::clamp(c.graph->animate(mix(key, 1), a, anim), 0.0, 1.0);
            double saved = p.opacity();
            p.setOpacity(saved * o);
            PaintCtx oc = c;
            if (o <= 0) oc.draw = false, oc.hitTestable = false;
            paintChild(child, oc);
            p.setOpacity(saved);
            return;
        }
        case EffectKind::scale:
        case EffectKind::rotation: {
            double x = c.graph->animate(mix(key, 1), a, anim);
            double y = kind == EffectKind::scale ? c.graph->animate(mix(key, 2), b, anim) : 0;
            double ax = anchor.x * s.width, ay = anchor.y * s.height;
            p.save();
            p.translate(ax, ay);
            if (kind == EffectKind::scale)
                p.scale(x, y);
            else
                p.rotate(x * 180.0 / M_PI);
            p.translate(-ax, -ay);
            paintChild(child, c);
            p.restore();
            return;
        }
        case EffectKind::clip:
            if (clipShape && clipShape->kind == Shape::Kind::rectangle && p.worldTransform().isScaling() &&
                !p.worldTransform().isRotating()) {
                p.save();
                p.setClipRect(QRectF(0, 0, s.width, s.height), Qt::IntersectClip);
                paintChild(child, c);
                p.restore();
                return;
            }
            if (!c.draw) return paintChild(child, c);
            if (clipShape && !p.hasClipping() && fillsUnderClip(child, s)) {
                QPainterPath path = toRoot(c).map(toQPath(clipShape->path({0, 0, s.width, s.height})));
                PaintCtx cc = c;
                cc.clipFill = &path;
                paintChild(child, cc);
                return;
            }
            return paintLayered(c, s, 0);
        case EffectKind::blur: {
            double m = 3 * a + 1;
            c.graph->spreadsTo(toRoot(c).mapRect(QRectF(-m, -m, s.width + 2 * m, s.height + 2 * m)));
            return c.draw ? paintLayered(c, s, m) : paintChild(child, c);
        }
        case EffectKind::shadow: {
            double m = 3 * shadow.radius + std::max(std::abs(shadow.x), std::abs(shadow.y)) + 1;
            c.graph->spreadsTo(toRoot(c).mapRect(QRectF(-m, -m, s.width + 2 * m, s.height + 2 * m)));
            return c.draw ? paintLayered(c, s, m) : paintChild(child, c);
        }
        default:
            return c.draw ? paintLayered(c, s, 0) : paintChild(child, c);
    }
}

template <class Setup>
View effect(const View& v, EffectKind kind, Setup setup) {
    return wrap<EffectElement>(v, uint64_t(kSaltEffect) + uint64_t(kind),
                               [kind, setup](EffectElement& e, BuildCtx& ctx) {
                                   e.kind = kind;
                                   setup(e, ctx);
                               });
}

}  // namespace

// ---- Geometry reader, custom layouts, grids --------------------------------------------------------------------

namespace {

struct GeometryElement : Element {
    std::function<View(const GeometryProxy&)> content;
    BuildCtx ctx;
    Element* child = nullptr;
    Size measure(const ProposedSize& p) override { return p.replacingUnspecified(); }
    void placeChildren(Size s) override {
        GeometryProxy proxy{s, {absOrigin.x, absOrigin.y, s.width, s.height}};
        BuildCtx c = ctx;
        child = buildSingle(content(proxy), c);
        Size cs = child->sizeThatFits(s);
        child->place({0, 0, cs.width, cs.height});
    }
    void paint(PaintCtx& c, Size) override {
        if (child) paintChild(child, c);
    }
    void children(std::vector<Element*>& out) const override {
        if (child) out.push_back(child);
    }
};

class GeometryNode : public Node {
  public:
    std::function<View(const GeometryProxy&)> content;
    void build(BuildCtx& ctx, std::vector<Element*>& out) const override {
        auto* e = ctx.frame->make<GeometryElement>();
        e->key = ctx.id;
        e->anim = ctx.tx;
        e->content = content;
        e->ctx = ctx.child(0x6E0);
        e->ctx.stackAxis.reset();
        out.push_back(e);
    }
};

struct LayoutElement : Element {
    std::shared_ptr<const Layout> layout;
    std::vector<Element*> kids;
    LayoutSubviews subviews() const {
        LayoutSubviews s;
        for (auto* k : kids) s.emplace_back(k);
        return s;
    }
    Size measure(const ProposedSize& p) override { return layout->sizeThatFits(p, subviews()); }
    void placeChildren(Size s) override {
        layout->placeSubviews({0, 0, s.width, s.height}, ProposedSize(s), subviews());
    }
    void paint(PaintCtx& c, Size) override {
        for (auto* k : kids) paintChild(k, c);
    }
    void children(std::vector<Element*>& out) const override { out.insert(out.end(), kids.begin(), kids.end()); }
};

class LayoutNode : public Node {
  public:
    std::shared_ptr<const Layout> layout;
    std::vector<View> kids;
    void build(BuildCtx& ctx, std::vector<Element*>& out) const override {
        auto* e = ctx.frame->make<LayoutElement>();
        e->key = ctx.id;
        e->anim = ctx.tx;
        e->transition = ctx.transition;
        e->layout = layout;
        for (size_t i = 0; i < kids.size(); ++i) {
            BuildCtx c = ctx.child(i);
            c.transition.reset();
            c.stackAxis.reset();
            buildView(kids[i], c, e->kids);
        }
        out.push_back(e);
    }
};

struct GridElement : Element {
    std::vector<GridItem> columns;
    HAlign alignment = HAlign::center;
    std::optional<double> spacing;
    std::vector<Element*> kids;

    std::vector<double> columnWidths(std::optional<double> width, std::vector<double>& gaps) const {
        // Adaptive items expand into as many columns as fit.
        std::vector<GridItem> cols;
        double avail = width.value_or(0);
        for (const auto& c : columns) {
            if (c.kind != GridItem::Kind::adaptive) {
                cols.push_back(c);
                continue;
            }
            double sp = c.spacing.value_or(8);
            int n = std::max(1, int(std::floor((avail + sp) / (c.minimum + sp))));
            for (int i = 0; i < n; ++i) cols.push_back(GridItem::flexible(c.minimum, c.maximum, c.spacing));
        }
        gaps.clear();
        double remaining = avail;
        for (size_t i = 0; i + 1 < cols.size(); ++i) {
            gaps.push_back(cols[i].spacing.value_or(8));
            remaining -= gaps.back();
        }
        std::vector<double> widths(cols.size(), 0);
        size_t flexible = 0;
        for (size_t i = 0; i < cols.size(); ++i) {
            if (cols[i].kind == GridItem::Kind::fixed)
                widths[i] = cols[i].minimum, remaining -= widths[i];
            else
                ++flexible;
        }
        for (size_t i = 0; i < cols.size(); ++i) {
            if (cols[i].kind == GridItem::Kind::fixed) continue;
            double share = width ? remaining / double(flexible) : cols[i].minimum;
            widths[i] = std::clamp(share, cols[i].minimum, std::max(cols[i].minimum, cols[i].maximum));
            remaining -= widths[i];
            --flexible;
        }
        return widths;
    }
    Size layoutRows(std::optional<double> width, bool place) {
        std::vector<double> gaps;
        auto widths = columnWidths(width, gaps);
        size_t n = std::max<size_t>(1, widths.size());
        double y = 0, rowSpacing = spacing.value_or(8), totalW = 0;
        for (size_t i = 0; i < widths.size(); ++i) totalW += widths[i] + (i < gaps.size() ? gaps[i] : 0);
        double x0 = width ? alignX(alignment, *width, totalW) : 0;
        for (size_t start = 0; start < kids.size(); start += n) {
            double rowH = 0;
            std::vector<Size> sizes;
            for (size_t j = 0; j < n && start + j < kids.size(); ++j) {
                Size s = kids[start + j]->sizeThatFits(
                    {widths.empty() ? std::nullopt : std::optional(widths[j]), std::nullopt});
                sizes.push_back(s);
                rowH = std::max(rowH, s.height);
            }
            if (place) {
                double x = x0;
                for (size_t j = 0; j < sizes.size(); ++j) {
                    double cw = widths.empty() ? sizes[j].width : widths[j];
                    HAlign ha = j < columns.size() ? columns[j].alignment : HAlign::center;
                    kids[start + j]->place({x + alignX(ha, cw, sizes[j].width), y + (rowH - sizes[j].height) / 2,
                                            sizes[j].width, sizes[j].height});
                    x += cw + (j < gaps.size() ? gaps[j] : 0);
                }
            }
            y += rowH + rowSpacing;
        }
        if (!kids.empty()) y -= rowSpacing;
        return {width.value_or(totalW), y};
    }
    Size measure(const ProposedSize& p) override {
        std::optional<double> w = p.width;
        if (w && std::isinf(*w)) w.reset();
        return layoutRows(w, false);
    }
    void placeChildren(Size s) override { layoutRows(s.width, true); }
    void paint(PaintCtx& c, Size) override {
        for (auto* k : kids) paintChild(k, c);
    }
    void children(std::vector<Element*>& out) const override { out.insert(out.end(), kids.begin(), kids.end()); }
};

class GridNode : public Node {
  public:
    std::vector<GridItem> columns;
    HAlign alignment;
    std::optional<double> spacing;
    std::vector<View> kids;
    void build(BuildCtx& ctx, std::vector<Element*>& out) const override {
        auto* e = ctx.frame->make<GridElement>();
        e->key = ctx.id;
        e->anim = ctx.tx;
        e->columns = columns, e->alignment = alignment, e->spacing = spacing;
        for (size_t i = 0; i < kids.size(); ++i) {
            BuildCtx c = ctx.child(i);
            c.stackAxis.reset();
            buildView(kids[i], c, e->kids);
        }
        out.push_back(e);
    }
};

}  // namespace

}  // namespace lf::ui::detail

// ---- Public API ------------------------------------------------------------------------------------------------

namespace lf::ui {

using namespace detail;

Size LayoutSubview::sizeThatFits(ProposedSize p) const {
    return static_cast<Element*>(element_)->sizeThatFits(p);
}
void LayoutSubview::place(Point at, UnitPoint anchor, ProposedSize proposal) const {
    auto* e = static_cast<Element*>(element_);
    Size s = e->sizeThatFits(proposal);
    e->place({at.x - anchor.x * s.width, at.y - anchor.y * s.height, s.width, s.height});
}
double LayoutSubview::priority() const {
    return static_cast<Element*>(element_)->priority;
}

View::View() : node_(std::make_shared<EmptyNode>()) {}
View::View(Shape shape) : View(shapeView(std::move(shape), ShapeMode::fill, std::nullopt)) {}
View::View(Color color) : View(shapeView(Rectangle(), ShapeMode::fill, ShapeStyle(color))) {}
View::View(LinearGradient g) : View(shapeView(Rectangle(), ShapeMode::fill, ShapeStyle(std::move(g)))) {}
View::View(RadialGradient g) : View(shapeView(Rectangle(), ShapeMode::fill, ShapeStyle(std::move(g)))) {}
View::View(AngularGradient g) : View(shapeView(Rectangle(), ShapeMode::fill, ShapeStyle(std::move(g)))) {}

bool View::isEmpty() const {
    return !node_ || dynamic_cast<const EmptyNode*>(node_.get()) != nullptr;
}

View View::makeComponent(const std::type_info& type, std::function<View(Context&)> body) {
    return View(std::make_shared<ComponentNode>(type, std::move(body)));
}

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

View View::padding(double all) const {
    return padding(EdgeInsets{all, all, all, all});
}
View View::padding(Edges edges, double amount) const {
    return padding(EdgeInsets::on(edges, amount));
}
View View::padding(EdgeInsets insets) const {
    return wrap<PaddingElement>(*this, 1, [insets](PaddingElement& e, BuildCtx&) { e.in = insets; });
}
View View::frame(std::optional<double> width, std::optional<double> height, Alignment alignment) const {
    return wrap<FixedFrameElement>(*this, 2, [=](FixedFrameElement& e, BuildCtx&) {
        e.width = width;
        e.height = height;
        e.alignment = alignment;
    });
}
View View::frame(FrameLimits limits) const {
    return wrap<FlexFrameElement>(*this, 3, [limits](FlexFrameElement& e, BuildCtx&) { e.l = limits; });
}
View View::fixedSize(bool horizontal, bool vertical) const {
    return wrap<FixedSizeElement>(*this, 4, [=](FixedSizeElement& e, BuildCtx&) {
        e.h = horizontal;
        e.v = vertical;
    });
}
View View::layoutPriority(double priority) const {
    return View(std::make_shared<PriorityNode>(*this, priority));
}
View View::overlay(View content, Alignment alignment) const {
    return View(std::make_shared<OverlayNode>(*this, std::move(content), alignment, false));
}
View View::background(View content, Alignment alignment) const {
    return View(std::make_shared<OverlayNode>(*this, std::move(content), alignment, true));
}
View View::background(ShapeStyle style, Shape in) const {
    return background(in.fill(std::move(style)));
}
View View::offset(double x, double y) const {
    return wrap<OffsetElement>(*this, 5, [=](OffsetElement& e, BuildCtx&) {
        e.dx = x;
        e.dy = y;
    });
}
View View::position(double x, double y) const {
    return wrap<PositionElement>(*this, 6, [=](PositionElement& e, BuildCtx&) {
        e.x = x;
        e.y = y;
    });
}
View View::aspectRatio(std::optional<double> ratio, ContentMode mode) const {
    return wrap<AspectElement>(*this, 7, [=](AspectElement& e, BuildCtx&) {
        e.ratio = ratio;
        e.mode = mode;
    });
}

View View::opacity(double value) const {
    return effect(*this, EffectKind::opacity, [value](EffectElement& e, BuildCtx&) { e.a = value; });
}
View View::scaleEffect(double s, UnitPoint anchor) const {
    return scaleEffect(s, s, anchor);
}
View View::scaleEffect(double x, double y, UnitPoint anchor) const {
    return effect(*this, EffectKind::scale, [=](EffectElement& e, BuildCtx&) {
        e.a = x;
        e.b = y;
        e.anchor = anchor;
    });
}
View View::rotationEffect(Angle angle, UnitPoint anchor) const {
    return effect(*this, EffectKind::rotation, [=](EffectElement& e, BuildCtx&) {
        e.a = angle.radians;
        e.anchor = anchor;
    });
}
View View::brightness(double amount) const {
    return effect(*this, EffectKind::brightness, [amount](EffectElement& e, BuildCtx&) { e.a = amount; });
}
View View::saturation(double amount) const {
    return effect(*this, EffectKind::saturation, [amount](EffectElement& e, BuildCtx&) { e.a = amount; });
}
View View::blur(double radius) const {
    return effect(*this, EffectKind::blur, [radius](EffectElement& e, BuildCtx&) { e.a = radius; });
}
View View::shadow(Color color, double radius, double x, double y) const {
    return effect(*this, EffectKind::shadow, [=](EffectElement& e, BuildCtx&) {
        e.shadow = ShadowStyle{color, radius, x, y};
    });
}
View View::clipShape(Shape shape) const {
    return effect(*this, EffectKind::clip, [shape](EffectElement& e, BuildCtx&) { e.clipShape = shape; });
}
View View::clipped() const {
    return clipShape(Rectangle());
}
View View::mask(View m) const {
    return effect(*this, EffectKind::mask, [m](EffectElement& e, BuildCtx& ctx) {
        BuildCtx c = ctx.child(0x3A5);
        c.stackAxis.reset();
        e.maskElement = buildSingle(m, c);
    });
}
View View::blendMode(BlendMode mode) const {
    return effect(*this, EffectKind::blend, [mode](EffectElement& e, BuildCtx&) { e.blend = mode; });
}
View View::compositingGroup() const {
    return effect(*this, EffectKind::compositing, [](EffectElement&, BuildCtx&) {});
}
View View::hidden() const {
    return effect(*this, EffectKind::hidden, [](EffectElement&, BuildCtx&) {});
}

View View::transformEnvironment(std::function<void(Environment&)> fn) const {
    return View(std::make_shared<EnvNode>(*this, std::move(fn)));
}
View View::font(Font f) const {
    return transformEnvironment([f](Environment& e) { e.font = f; });
}
View View::fontWeight(Weight w) const {
    return transformEnvironment([w](Environment& e) { e.font.weight = w; });
}
View View::foregroundColor(Color c) const {
    return transformEnvironment([c](Environment& e) { e.foreground = c; });
}
View View::foregroundStyle(ShapeStyle s) const {
    return transformEnvironment([s](Environment& e) { e.foreground = s; });
}
View View::lineLimit(std::optional<int> lines) const {
    return transformEnvironment([lines](Environment& e) { e.lineLimit = lines; });
}
View View::multilineTextAlignment(TextAlignment a) const {
    return transformEnvironment([a](Environment& e) { e.multilineTextAlignment = a; });
}
View View::truncationMode(TruncationMode m) const {
    return transformEnvironment([m](Environment& e) { e.truncationMode = m; });
}
View View::minimumScaleFactor(double f) const {
    return transformEnvironment([f](Environment& e) { e.minimumScaleFactor = f; });
}
View View::lineSpacing(double s) const {
    return transformEnvironment([s](Environment& e) { e.lineSpacing = s; });
}
View View::disabled(bool d) const {
    return transformEnvironment([d](Environment& e) { e.isEnabled = e.isEnabled && !d; });
}
View View::environmentValue(const char* name, std::any value) const {
    return transformEnvironment([name = std::string(name), value](Environment& e) { e.values[name] = value; });
}

View View::idHash(uint64_t h) const {
    return View(std::make_shared<IdNode>(*this, h));
}
View View::testTag(std::string tag) const {
    return wrap<TagElement>(*this, 8, [tag](TagElement& e, BuildCtx&) { e.tag = tag; });
}
View View::onAppear(std::function<void()> action) const {
    return View(std::make_shared<AppearNode>(*this, std::move(action), true));
}
View View::onDisappear(std::function<void()> action) const {
    return View(std::make_shared<AppearNode>(*this, std::move(action), false));
}
View View::onChangeAny(AnyValue value, std::function<void(const AnyValue&, const AnyValue&)> action) const {
    return View(std::make_shared<ChangeNode>(*this, std::move(value), std::move(action)));
}
View View::animationAny(std::optional<Animation> animation, AnyValue value) const {
    return View(std::make_shared<AnimationNode>(*this, std::move(animation), std::move(value)));
}
View View::transaction(std::function<void(std::optional<Animation>&)> fn) const {
    return View(std::make_shared<TransactionNode>(*this, std::move(fn)));
}
View View::transition(const Transition& t) const {
    return View(std::make_shared<TransitionNode>(*this, t));
}

View View::onTapGesture(int count, std::function<void()> action) const {
    return pointer(*this, 9, [count, action](TapTarget& t, BuildCtx&) {
        t.count = count;
        t.action = [action](Point) { action(); };
    });
}
View View::onTapGestureAt(std::function<void(Point)> action) const {
    return pointer(*this, 10, [action](TapTarget& t, BuildCtx&) { t.action = action; });
}
View View::onHover(std::function<void(bool)> action) const {
    return pointer(*this, 13, [action](TapTarget& t, BuildCtx&) { t.hover = action; });
}
View View::onContinuousHover(std::function<void(std::optional<Point>)> action) const {
    return pointer(*this, 16, [action](TapTarget& t, BuildCtx&) { t.continuousHover = action; });
}
View View::onDragGesture(std::function<void(const DragValue&)> changed, std::function<void(const DragValue&)> ended,
                         double minimumDistance) const {
    return pointer(*this, 17, [=](TapTarget& t, BuildCtx&) {
        t.dragChanged = changed;
        t.dragEnded = ended;
        t.dragMinimum = minimumDistance;
    });
}
View View::onSecondaryClick(std::function<void(Point)> action) const {
    return pointer(*this, 18, [action](TapTarget& t, BuildCtx&) { t.secondary = action; });
}
View View::contextMenu(std::vector<MenuItem> items) const {
    return pointer(*this, 19, [items](TapTarget& t, BuildCtx& ctx) {
        Graph* g = ctx.graph;
        std::weak_ptr<bool> alive = g->aliveToken();
        t.secondary = [g, alive, items](Point) {
            if (alive.expired() || !g->menuPresenter) return;
            g->menuPresenter(items, g->lastPointer());
        };
    });
}
View View::help(std::string tooltip) const {
    return pointer(*this, 20, [tooltip](TapTarget& t, BuildCtx&) { t.tooltip = tooltip; });
}
View View::allowsHitTesting(bool enabled) const {
    return wrap<HitTestingElement>(*this, 14, [enabled](HitTestingElement& e, BuildCtx&) { e.enabled = enabled; });
}
View View::contentShape(Shape shape) const {
    return wrap<HitTestingElement>(*this, 15, [shape](HitTestingElement& e, BuildCtx&) { e.shape = shape; });
}

Transition Transition::combined(const Transition& o) const {
    auto merge = [](Effects a, const Effects& b) {
        a.opacity *= b.opacity;
        a.scale *= b.scale;
        if (b.scale != 1) a.scaleAnchor = b.scaleAnchor;
        a.offsetX += b.offsetX;
        a.offsetY += b.offsetY;
        if (b.moveEdge) a.moveEdge = b.moveEdge;
        return a;
    };
    return {merge(insertion, o.insertion), merge(removal, o.removal)};
}

View EmptyView() {
    return View();
}
View HStack(std::optional<double> spacing, VAlign alignment, std::vector<View> children) {
    auto n = std::make_shared<StackNode>();
    n->axis = Axis::horizontal, n->spacing = spacing, n->v = alignment, n->kids = std::move(children);
    return View(n);
}
View VStack(std::optional<double> spacing, HAlign alignment, std::vector<View> children) {
    auto n = std::make_shared<StackNode>();
    n->axis = Axis::vertical, n->spacing = spacing, n->h = alignment, n->kids = std::move(children);
    return View(n);
}
View ZStack(Alignment alignment, std::vector<View> children) {
    auto n = std::make_shared<ZStackNode>();
    n->alignment = alignment, n->kids = std::move(children);
    return View(n);
}
View Group(std::vector<View> children) {
    return View(std::make_shared<GroupNode>(std::move(children)));
}
View Spacer(std::optional<double> minLength) {
    auto n = std::make_shared<SpacerNode>();
    n->minLength = minLength;
    return View(n);
}
View Divider() {
    return View(std::make_shared<DividerNode>());
}
View ForEachIdentified(std::vector<std::pair<uint64_t, View>> children) {
    return View(std::make_shared<ForEachNode>(std::move(children)));
}
View GeometryReader(std::function<View(const GeometryProxy&)> content) {
    auto n = std::make_shared<GeometryNode>();
    n->content = std::move(content);
    return View(n);
}
View LayoutView(std::shared_ptr<const Layout> layout, std::vector<View> children) {
    auto n = std::make_shared<LayoutNode>();
    n->layout = std::move(layout);
    n->kids = std::move(children);
    return View(n);
}
View LazyVGrid(std::vector<GridItem> columns, HAlign alignment, std::optional<double> spacing,
               std::vector<View> children) {
    auto n = std::make_shared<GridNode>();
    n->columns = std::move(columns), n->alignment = alignment, n->spacing = spacing, n->kids = std::move(children);
    return View(n);
}
}  // namespace lf::ui
