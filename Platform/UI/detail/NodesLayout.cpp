/*
 * Changes how a child is measured, placed or moved. A wrapper typically turns its parent's
 * proposal into one for the child and derives its own size from the answer. Placing starts from
 * the final size and measures the child again, because that size may differ from the one proposed
 * before. The View methods at the end give each wrapper type its own number and a function that
 * copies the settings into it; overlays and backgrounds use a node of their own, since they bring
 * a second view.
 */
#include "Platform/UI/detail/NodesShared.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace lf::ui::detail {

// ---- Layout modifiers ---------------------------------------------------------------------------------------

namespace {

struct PaddingElement : WrapperElement {
    bool onlyPlacesChild() const override { return true; }
    EdgeInsets in;
    // An unspecified length stays unspecified, and a known one stops at zero: 10 less insets of 16
    // proposes 0, though the padded size still comes out as the child's plus 16.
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
    bool drawsLike(const Element&, bool) const override { return true; }  // draws nothing itself
    bool laysOutLike(const Element& old) const override { return in == static_cast<const PaddingElement&>(old).in; }
};

struct FixedFrameElement : WrapperElement {
    bool onlyPlacesChild() const override { return true; }
    std::optional<double> width, height;
    Alignment alignment;
    Size measure(const ProposedSize& p) override {
        // With both axes set the child has no say in the size, so measuring it is put off until
        // placement.
        if (width && height) return {*width, *height};
        Size cs = child->sizeThatFits({width ? width : p.width, height ? height : p.height});
        return {width.value_or(cs.width), height.value_or(cs.height)};
    }
    void placeChildren(Size s) override {
        // The child may answer more than the frame offers; it then keeps its size and extends
        // beyond the frame.
        Size cs = child->sizeThatFits(s);
        child->place({alignX(alignment.horizontal, s.width, cs.width), alignY(alignment.vertical, s.height, cs.height),
                      cs.width, cs.height});
    }
    bool drawsLike(const Element&, bool) const override { return true; }  // draws nothing itself
    bool laysOutLike(const Element& old) const override {
        const auto& o = static_cast<const FixedFrameElement&>(old);
        return width == o.width && height == o.height && alignment == o.alignment;
    }
};

struct FlexFrameElement : WrapperElement {
    bool onlyPlacesChild() const override { return true; }
    FrameLimits l;
    // The minimum is applied after the maximum and wins if the two conflict. Without a proposal
    // the child is offered the ideal length, or none.
    static std::optional<double> childAxis(std::optional<double> p, std::optional<double> mn,
                                           std::optional<double> ideal, std::optional<double> mx) {
        if (!p) return ideal;
        double v = *p;
        if (mx) v = std::min(v, *mx);
        if (mn) v = std::max(v, *mn);
        return v;
    }
    // A minimum lets the frame shrink below the child towards the proposal, and a maximum lets it
    // grow towards the proposal. A child of 200 offered 150 with a minimum of 100 gives 150; a
    // child of 80 offered 500 gives 300 with a maximum of 300, but 100 with just a minimum of 100.
    static double result(double child, std::optional<double> p, std::optional<double> mn, std::optional<double> ideal,
                         std::optional<double> mx) {
        double r = child;
        // The ideal length replaces the child's only beside a minimum or maximum; alone it merely
        // shapes the proposal.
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
    bool drawsLike(const Element&, bool) const override { return true; }  // draws nothing itself
    bool laysOutLike(const Element& old) const override {
        const FrameLimits& o = static_cast<const FlexFrameElement&>(old).l;
        return l.minWidth == o.minWidth && l.idealWidth == o.idealWidth && l.maxWidth == o.maxWidth &&
               l.minHeight == o.minHeight && l.idealHeight == o.idealHeight && l.maxHeight == o.maxHeight &&
               l.alignment == o.alignment;
    }
};

struct FixedSizeElement : WrapperElement {
    bool onlyPlacesChild() const override { return true; }
    bool h = true, v = true;
    // Dropping the proposal on an axis makes the child answer its ideal length there.
    ProposedSize adjust(const ProposedSize& p) const {
        return {h ? std::nullopt : p.width, v ? std::nullopt : p.height};
    }
    Size measure(const ProposedSize& p) override { return child->sizeThatFits(adjust(p)); }
    void placeChildren(Size s) override {
        Size cs = child->sizeThatFits(adjust(ProposedSize(s)));
        // A child longer than the final size spills over equally on both sides: 140 in 100 starts
        // at -20.
        child->place({(s.width - cs.width) / 2, (s.height - cs.height) / 2, cs.width, cs.height});
    }
    bool drawsLike(const Element&, bool) const override { return true; }  // draws nothing itself
    bool laysOutLike(const Element& old) const override {
        const auto& o = static_cast<const FixedSizeElement&>(old);
        return h == o.h && v == o.v;
    }
};

// Wraps each element the child builds, not the child as a whole: a child of three elements gets
// three overlays, with the second view built once for each.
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
            // The wrapper's key is derived from the element inside, so it is as stable between
            // builds as that element's own key.
            w->key = mix(e->key, kSaltWrap + (background_ ? 11 : 12));
            w->anim = ctx.tx;
            // The parent now sees the wrapper in place of the element, so the priority and
            // transition have to move outward.
            w->priority = e->priority;
            w->transition = std::move(e->transition);
            // Salting with the element's key keeps the copies of the second view apart.
            BuildCtx sc = ctx.child(mix(e->key, 0x5EC));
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

// childOrigin gives the target of the move at once, while painting animates towards it.
struct OffsetElement : WrapperElement {
    bool onlyPlacesChild() const override { return true; }
    double dx = 0, dy = 0;
    Graph::RecordRef records[2];  // of its animated move
    bool drawsLike(const Element& old, bool) const override {
        const auto& o = static_cast<const OffsetElement&>(old);
        return dx == o.dx && dy == o.dy;  // whatever its size: it only moves its child
    }
    bool laysOutLike(const Element& old) const override {
        const auto& o = static_cast<const OffsetElement&>(old);
        return dx == o.dx && dy == o.dy;
    }
    Point childOrigin() const override { return {absOrigin.x + dx, absOrigin.y + dy}; }
    // Descendants see where they are drawn: a geometry reader inside an offset reports the moved frame.
    void placeChildren(Size s) override {
        t_origin = {t_origin.x + dx, t_origin.y + dy};
        WrapperElement::placeChildren(s);
    }
    void paint(PaintCtx& c, Size) override {
        // The two axes use separate keys and records, so that one animation does not overwrite the
        // other.
        double x = c.graph->animate(mix(key, 1), dx, anim, records[0]);
        double y = c.graph->animate(mix(key, 2), dy, anim, records[1]);
        c.p->save();
        c.p->translate(x, y);
        paintChild(child, c);
        c.p->restore();
    }
};

// Takes up the whole proposal, so that x and y count from the corner of the offered area; an
// unspecified axis falls back to the child's length.
struct PositionElement : WrapperElement {
    bool onlyPlacesChild() const override { return true; }
    double x = 0, y = 0;
    Size measure(const ProposedSize& p) override {
        Size cs = child->sizeThatFits(p);
        return {p.width.value_or(cs.width), p.height.value_or(cs.height)};
    }
    void placeChildren(Size s) override {
        Size cs = child->sizeThatFits(s);
        // The point is the child's centre: x 50 and a width of 20 put the left edge at 40.
        child->place({x - cs.width / 2, y - cs.height / 2, cs.width, cs.height});
    }
    bool drawsLike(const Element&, bool) const override { return true; }  // draws nothing itself
    bool laysOutLike(const Element& old) const override {
        const auto& o = static_cast<const PositionElement&>(old);
        return x == o.x && y == o.y;
    }
};

struct AspectElement : WrapperElement {
    std::optional<double> ratio;
    ContentMode mode = ContentMode::fit;
    // Without a given ratio the child's ideal size decides, asked for anew at each call; an ideal
    // height of zero counts as a square.
    double effectiveRatio() {
        if (ratio) return *ratio;
        Size ideal = child->sizeThatFits(ProposedSize::unspecified());
        return ideal.height > 0 ? ideal.width / ideal.height : 1;
    }
    // Finds the box of the wanted ratio that fits inside or fills the proposal. For ratio 2 in 300
    // by 100, the full width would need a height of 150, so fit offers 200 by 100 and fill offers
    // 300 by 150.
    ProposedSize inner(const ProposedSize& p) {
        double r = effectiveRatio();
        if (!p.width && !p.height) return p;
        double w = p.width.value_or(infinity), h = p.height.value_or(infinity);
        // A single known axis determines the other; if neither ends up finite, the proposal passes
        // unchanged.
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
    bool drawsLike(const Element&, bool) const override { return true; }  // draws nothing itself
    bool laysOutLike(const Element& old) const override {
        const auto& o = static_cast<const AspectElement&>(old);
        return ratio == o.ratio && mode == o.mode;
    }
};

}  // namespace

}  // namespace lf::ui::detail

namespace lf::ui {

using namespace detail;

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
// Overlay and background share a node; the flag decides the salts and is passed on to the element.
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
// An empty ratio stays empty in the element, where the child's ideal ratio takes its place.
View View::aspectRatio(std::optional<double> ratio, ContentMode mode) const {
    return wrap<AspectElement>(*this, 7, [=](AspectElement& e, BuildCtx&) {
        e.ratio = ratio;
        e.mode = mode;
    });
}

}  // namespace lf::ui
