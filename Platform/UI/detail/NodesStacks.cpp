/*
 * Lays views out in a row, a column or on top of one another, and supplies the flexible gaps and
 * thin lines that go with them. The functions at the end fill in nodes that hold plain settings;
 * building a node makes an element in the frame and builds the child views into it. Layout then
 * runs on the elements: measuring a row or column shares the proposed length out among its
 * children and keeps their sizes, and placing asks for those sizes again and sets the children one
 * after another. The working space for the sharing is kept per thread and per nesting depth.
 */
#include "Platform/UI/detail/NodesShared.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace lf::ui::detail {

// ---- Stacks -------------------------------------------------------------------------------------------------

namespace {

// Computes in main and cross lengths rather than width and height, so one set of rules serves both
// axes. hAlign is read when the stack is vertical, vAlign when it is horizontal.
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
    // Gaps lie between children, so none or a single child gives 0, and three with no spacing set
    // give 2 * 8 = 16. placeChildren must use the same default of 8, or the children would not
    // fill the length measured.
    double totalSpacing() const { return kids.size() > 1 ? spacing.value_or(8) * double(kids.size() - 1) : 0; }

    // The sizes of the children for the last proposal measured: placing asks for them again.
    std::optional<ProposedSize> lastProposal;
    // Meaningful only while lastProposal is set; entry i belongs to kids[i].
    std::vector<Size> lastSizes;
    // Without the reset, sizes would go on answering from lengths the children had before their
    // measures were forgotten.
    void forgetMeasures() override {
        Element::forgetMeasures();
        lastProposal.reset();
    }

    // The reference points into lastSizes, which a call with another proposal overwrites;
    // placeChildren therefore takes a copy.
    const std::vector<Size>& sizes(const ProposedSize& p) {
        if (!lastProposal || !(*lastProposal == p)) {
            computeSizes(p, lastSizes);
            lastProposal = p;
        }
        return lastSizes;
    }

    // min is the length taken when offered 0, flex how much more is taken when offered infinity: 0
    // for a child of fixed length, infinite for a spacer.
    struct Info {
        size_t index;
        double min, flex, priority;
    };
    // Working space of computeSizes, kept between calls (a stack is measured many times per layout).
    struct Scratch {
        std::vector<Info> infos, group;
        std::vector<double> priorities;
    };

    // The size of each child for a proposal: inflexible children first, lower priorities given their minimum.
    void computeSizes(const ProposedSize& p, std::vector<Size>& out) {
        std::optional<double> pm = axis == Axis::horizontal ? p.width : p.height;
        std::optional<double> pc = axis == Axis::horizontal ? p.height : p.width;
        out.assign(kids.size(), Size{});
        // With no length given there is nothing to share, so each child is offered what the stack
        // was. An infinite one cannot go through the sharing below: once a child took all of it,
        // infinity minus infinity would leave no number for the next.
        if (!pm || std::isinf(*pm)) {
            for (size_t i = 0; i < kids.size(); ++i) out[i] = kids[i]->sizeThatFits(make(pm, pc));
            return;
        }
        // Measuring a child may measure stacks inside it: each depth has its own working space.
        thread_local std::vector<std::unique_ptr<Scratch>> scratches;
        thread_local size_t depth = 0;
        // Held by pointer, so a nested call that grows the vector moves only pointers and `sc`
        // stays valid while children are measured.
        if (scratches.size() <= depth) scratches.push_back(std::make_unique<Scratch>());
        Scratch& sc = *scratches[depth];
        ++depth;
        // Restores the depth on every way out, an exception while measuring a child included.
        struct Leave {
            size_t& d;
            ~Leave() { --d; }
        } leave{depth};
        std::vector<Info>& infos = sc.infos;
        infos.clear();
        bool onePriority = true;
        for (size_t i = 0; i < kids.size(); ++i) {
            double mn = main(kids[i]->sizeThatFits(make(0.0, pc)));
            double mx = main(kids[i]->sizeThatFits(make(infinity, pc)));
            infos.push_back({i, mn, mx - mn, kids[i]->priority});
            onePriority = onePriority && kids[i]->priority == kids[0]->priority;
        }
        // `remaining` runs across the priority groups, while `avail` below runs within one.
        double remaining = *pm - totalSpacing();
        std::vector<double>& priorities = sc.priorities;
        priorities.clear();
        if (onePriority && !kids.empty()) {
            priorities.push_back(kids[0]->priority);
        } else {
            for (auto& in : infos) priorities.push_back(in.priority);
            std::sort(priorities.begin(), priorities.end(), std::greater<>());
            priorities.erase(std::unique(priorities.begin(), priorities.end()), priorities.end());
        }
        std::vector<Info>& group = sc.group;
        // Highest priority first, with the minimums of all lower ones set aside. With 100 left, a
        // priority 1 child that fills its offer and a priority 0 child whose minimum is 30, the
        // first is offered 70 and the second the 30 that remain.
        for (double prio : priorities) {
            double reserved = 0;
            for (auto& in : infos)
                if (in.priority < prio) reserved += in.min;
            group.clear();
            for (auto& in : infos)
                if (in.priority == prio) group.push_back(in);
            // Spacers come last: the other views take what they need first, the spacers keeping only their
            // minimum, then the spacers share what is left.
            auto before = [this](const Info& a, const Info& b) {
                bool sa = kids[a.index]->isSpacer, sb = kids[b.index]->isSpacer;
                // Least flexible first, so that what a fixed child leaves of its share still goes
                // to those after it.
                return sa != sb ? sb : a.flex < b.flex;
            };
            if (group.size() <= 16) {
                // A few children (the usual row): sorted in place, stably, without a buffer.
                for (size_t i = 1; i < group.size(); ++i)
                    for (size_t j = i; j > 0 && before(group[j], group[j - 1]); --j) std::swap(group[j], group[j - 1]);
            } else {
                std::stable_sort(group.begin(), group.end(), before);
            }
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
                // For a length of 100 with gaps of 16, a view fixed at 20, one that fills its
                // offer and a spacer of minimum 8 share 84. The fixed one is offered (84 - 8) / 2
                // = 38 and takes 20, the next is offered 64 - 8 = 56, and the spacer gets the last
                // 8. Spacers are sorted last, so by then `left` counts spacers alone. Neither
                // divisor is 0, as each still counts the child at hand.
                double share = spacer ? avail / double(left) : (avail - spacerMins) / double(others);
                // The share turns negative once earlier children have taken more than there was; a
                // child is then offered 0 and the stack may end up longer than proposed.
                Size s = kids[in.index]->sizeThatFits(make(std::max(0.0, share), pc));

                out[in.index] = s;
                avail -= main(s);
                remaining -= main(s);
                --left;
                if (!spacer) --others;
            }
        }
    }

    bool baselineAligned() const {
        return axis == Axis::horizontal && (vAlign == VAlign::firstTextBaseline || vAlign == VAlign::lastTextBaseline);
    }
    bool readsBaselines() const override { return baselineAligned(); }
    // Each child's baseline at its size (its bottom when it has no text), and the largest one.
    std::vector<double> baselines(const std::vector<Size>& ss, double& above, double& below) {
        std::vector<double> out(kids.size());
        above = below = 0;
        for (size_t i = 0; i < kids.size(); ++i) {
            // Placed first because a baseline can depend on where the child's own children lie.
            // The position is provisional: placeChildren sets the final one.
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
        const std::vector<Size>& ss = sizes(p);
        double m = totalSpacing(), c = 0;
        for (auto& s : ss) m += main(s), c = std::max(c, cross(s));
        if (baselineAligned()) {
            double above, below;
            baselines(ss, above, below);
            // This can exceed the tallest child: heights 20 and 30 with baselines at 10 and 25
            // give 25 above and 10 below, so 35.
            c = above + below;
        }
        return axis == Axis::horizontal ? Size{m, c} : Size{c, m};
    }
    void placeChildren(Size size) override {
        // Asks with the proposal, not with `size`, which could share out differently. When it
        // equals the last one measured, no child is measured again.
        const std::vector<Size> ss = sizes(placedProposal);
        double pos = 0, sp = spacing.value_or(8);
        double above = 0, below = 0;
        std::vector<double> bases;
        if (baselineAligned()) bases = baselines(ss, above, below);
        for (size_t i = 0; i < kids.size(); ++i) {
            Size s = ss[i];
            // Brings the baselines onto one line: with 25 above, a child whose baseline is at 10
            // goes to y = 15.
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
    bool drawsLike(const Element&, bool) const override { return true; }  // draws nothing itself
    OwnDrawing ownDrawing() const override { return {OwnDrawing::Kind::nothing, {}}; }
    // Not one aligned on baselines: its measuring places its children to find them.
    bool laysOutLike(const Element& old) const override {
        // The cast is unchecked: the caller must pass an element of this same type.
        const auto& o = static_cast<const StackElement&>(old);
        return axis == o.axis && spacing == o.spacing && hAlign == o.hAlign && vAlign == o.vAlign &&
               !baselineAligned();
    }
};

class StackNode : public Node {
  public:
    // Has no default, so whoever makes the node must set it before it is built.
    Axis axis;
    std::optional<double> spacing;
    HAlign h = HAlign::center;
    VAlign v = VAlign::center;
    std::vector<View> kids;
    void build(BuildCtx& ctx, std::vector<Element*>& out) const override {
        auto* e = ctx.frame->make<StackElement>();
        e->key = ctx.id;
        e->anim = ctx.tx;
        e->axis = axis, e->spacing = spacing, e->hAlign = h, e->vAlign = v;
        e->kids.reserve(kids.size());
        for (size_t i = 0; i < kids.size(); ++i) {
            BuildCtx c = ctx.child(i);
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
        e->alignment = alignment;
        e->kids.reserve(kids.size());
        for (size_t i = 0; i < kids.size(); ++i) {
            BuildCtx c = ctx.child(i);
            // The children lie along no axis here, whatever stack is further out.
            c.stackAxis.reset();
            buildView(kids[i], c, e->kids);
        }
        out.push_back(e);
    }
};

struct SpacerElement : Element {
    bool drawsLike(const Element&, bool) const override { return true; }  // draws nothing itself
    bool laysOutLike(const Element&) const override { return true; }
    // Across the stack's axis it takes 0, so it never makes a stack thicker. Along it, it takes
    // whatever is offered down to spacerMin, and exactly spacerMin when nothing is proposed. With
    // no axis it stretches both ways.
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
    bool laysOutLike(const Element&) const override { return true; }
    bool drawsLike(const Element& old, bool sameSize) const override {
        return sameSize && color == static_cast<const DividerElement&>(old).color;
    }
    // Stands upright in a horizontal stack and lies flat otherwise. Its thickness of 1 ignores the
    // proposal, so a stack finds it inflexible along its axis; an unspecified length becomes 0.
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
        // The colour is settled at build time, so a change of colour scheme shows only after a new
        // build, where drawsLike finds the colours differ.
        e->color = ctx.env->colorScheme == ColorScheme::dark ? Color::white(1, 0.1) : Color::black().opacity(0.1);
        out.push_back(e);
    }
};

}  // namespace

}  // namespace lf::ui::detail

namespace lf::ui {

using namespace detail;

// An unset spacing is passed on as it is and counts as 8 during layout; an explicit 0 stays 0.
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
// The minimum, 8 when unset, comes on top of the stack's spacing: between two views at default
// spacing the gap is at least 8 + 8 + 8 = 24.
View Spacer(std::optional<double> minLength) {
    auto n = std::make_shared<SpacerNode>();
    n->minLength = minLength;
    return View(n);
}
View Divider() {
    return View(std::make_shared<DividerNode>());
}

}  // namespace lf::ui
