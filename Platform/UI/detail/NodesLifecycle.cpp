/*
 * Gives views their surroundings, callbacks, animations and pointer input. The nodes alter the
 * build context, queue callbacks on the frame or mark the elements the child has built, and add no
 * element of their own. The wrapper elements do their work during painting, where they append test
 * tags and tap targets to lists on their owner or adjust those targets. Pointer settings are
 * filled in while building and become a target once their element is painted. Change and animation
 * nodes compare against values the graph keeps between builds.
 */
#include "Platform/UI/detail/NodesShared.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <typeinfo>

namespace lf::ui::detail {

// ---- Lifecycle and transactions -----------------------------------------------------------------------------

namespace {

// The child gets a changed copy, so siblings keep the environment they had. Changes run from the
// outside in, so the innermost wins: foregroundColor(a).foregroundColor(b) ends with a.
class EnvNode : public ModifierNode {
  public:
    EnvNode(View child, std::function<void(Environment&)> fn) : ModifierNode(std::move(child)), fn_(std::move(fn)) {}
    void build(BuildCtx& ctx, std::vector<Element*>& out) const override {
        BuildCtx c = ctx;
        auto changed = std::make_shared<Environment>(*ctx.env);
        fn_(*changed);
        // The modifiers of the environment right inside this one change the same copy, outermost first: nothing
        // between them reads it (`.font(...).foregroundColor(...)` copies it once).
        const View* inner = &child_;
        // The exact type match makes the cast valid and ends the run at the first other node.
        for (const Node* n = inner->node().get(); n && typeid(*n) == typeid(EnvNode); n = inner->node().get()) {
            const auto& next = static_cast<const EnvNode&>(*n);
            next.fn_(*changed);
            // The nodes run through here are not built themselves; building goes on from the view
            // inside the last one.
            inner = &next.child_;
        }
        const std::shared_ptr<const Environment> env = std::move(changed);
        c.env = env;
        buildView(*inner, c, out);
    }
    std::function<void(Environment&)> fn_;
};

class AppearNode : public ModifierNode {
  public:
    AppearNode(View child, std::function<void()> fn, bool appear)
        : ModifierNode(std::move(child)), fn_(std::move(fn)), appear_(appear) {}
    void build(BuildCtx& ctx, std::vector<Element*>& out) const override {
        uint64_t key = mix(ctx.id, appear_ ? kSaltAppear : kSaltDisappear);
        // Nothing is called during the build: appear callbacks form a list, while disappear
        // callbacks are kept by key, a later one replacing an earlier one.
        if (appear_)
            ctx.frame->appear.emplace_back(key, fn_);
        else
            ctx.frame->disappear[key] = fn_;
        ctx.frame->alive.insert(key);
        if (ctx.scope) ctx.scope->alive.push_back(key);
        BuildCtx c = ctx.child(appear_ ? kSaltAppear : kSaltDisappear);
        // No element is added between stack and child, so the child keeps the stack's axis.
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
        // The first build finds no earlier value and calls nothing. The callback waits until after
        // the build and takes copies, because the stored value is replaced right below.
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

// Applies the animation to the subtree only in a build where the value differs from the last one;
// otherwise the subtree keeps the transaction it inherits.
class AnimationNode : public ModifierNode {
  public:
    AnimationNode(View child, std::optional<Animation> a, AnyValue v)
        : ModifierNode(std::move(child)), anim_(std::move(a)), value_(std::move(v)) {}
    void build(BuildCtx& ctx, std::vector<Element*>& out) const override {
        uint64_t key = mix(ctx.id, kSaltAnimation);
        AnyValue* prev = ctx.graph->previousValue(key);
        // Compared before storeValue, or the new value would be compared with itself.
        bool changed = prev && !(*prev == value_);
        ctx.graph->storeValue(key, value_);
        BuildCtx c = ctx.child(kSaltAnimation);
        c.stackAxis = ctx.stackAxis;
        // A changed value without an animation leaves tx null, which switches off an inherited
        // animation for the subtree.
        const AnimPtr tx = changed && anim_ ? std::make_shared<const Animation>(*anim_) : nullptr;
        if (changed) c.tx = tx;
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
        // The function works on a copy of the current animation, so the outer transaction stays as
        // it is; clearing the copy leaves the subtree without one.
        if (ctx.tx) a = *ctx.tx;
        fn_(a);
        const AnimPtr tx = a ? std::make_shared<const Animation>(*a) : nullptr;
        c.tx = tx;
        c.txSet = true;
        buildView(child_, c, out);
    }
    std::function<void(std::optional<Animation>&)> fn_;
};

class TransitionNode : public ModifierNode {
  public:
    TransitionNode(View child, Transition t)
        : ModifierNode(std::move(child)), t_(std::make_shared<const Transition>(std::move(t))) {}
    void build(BuildCtx& ctx, std::vector<Element*>& out) const override {
        // out may already hold siblings, so marking starts behind them. It follows the child's
        // build, so an outer transition replaces an inner one.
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
        // As with transitions, the outermost value wins: layoutPriority(1).layoutPriority(2) gives
        // 2.
        size_t first = out.size();
        buildView(child_, ctx, out);
        for (size_t i = first; i < out.size(); ++i) out[i]->priority = p_;
    }
    double p_;
};

struct TagElement : WrapperElement {
    std::string tag;
    void paint(PaintCtx& c, Size s) override {
        if (c.graph->gatherTags) {
            // For a rotated view this is the box around it, as mapRect returns an upright
            // rectangle.
            QRectF r = toRoot(c).mapRect(QRectF(0, 0, s.width, s.height));
            owner->tags.push_back({tag, {r.x(), r.y(), r.width(), r.height()}, child->displayText()});
        }
        paintChild(child, c);
    }
    bool drawsLike(const Element&, bool) const override { return true; }  // draws nothing itself
    bool laysOutLike(const Element&) const override { return true; }
};

// Pointer input of a subtree: taps, presses, hover, drags, secondary clicks and tooltips.
struct TapElement : WrapperElement {
    // Holds the settings alone; each painting that gathers targets completes a copy, since region
    // and transform depend on where the view ends up.
    TapTarget proto;
    bool enabled = true;
    void paint(PaintCtx& c, Size s) override {
        if (c.hitTestable && c.draw) {
            TapTarget t = proto;
            // A disabled view loses taps, presses and drags but keeps hover, tooltip and secondary
            // click.
            if (!enabled) t.action = nullptr, t.onPress = nullptr, t.dragChanged = t.dragEnded = nullptr;
            t.key = key;
            t.region.addRect(QRectF(0, 0, s.width, s.height));
            // The region is in local coordinates, so points from the root need the inverse
            // transform before a comparison.
            t.toLocal = toRoot(c).inverted();
            // Added before the child is painted, so an outer target precedes the inner ones in the
            // list.
            owner->taps.push_back(std::move(t));
        }
        paintChild(child, c);
    }
    bool drawsLike(const Element&, bool) const override { return true; }  // draws nothing itself
    bool laysOutLike(const Element&) const override { return true; }
};

// Each use adds an element of its own, under the salt of its modifier. Being enabled is read from
// the environment at build time, so a disabled() further out applies.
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
        // Hits are only switched off here, not on, so allowing them inside a subtree that forbids
        // them has no effect.
        if (!enabled) c.hitTestable = false;
        size_t before = owner->taps.size();
        paintChild(child, c);
        // A content shape widens the taps of this subtree to the shape.
        if (shape && enabled)
            for (size_t i = before; i < owner->taps.size(); ++i) {
                // The new region is in this element's coordinates, so the transform of the inner
                // view has to be replaced with it.
                owner->taps[i].region = toQPath(shape->path({0, 0, s.width, s.height}));
                owner->taps[i].toLocal = toRoot(c).inverted();
            }
        c.hitTestable = saved;
    }
    // It draws nothing itself, but its taps are gathered only where a painting walks: a change of what it lets
    // through must repaint it, or the taps of the last painting stay (a card let through again would take no click).
    bool drawsLike(const Element& old, bool sameSize) const override {
        const auto& o = static_cast<const HitTestingElement&>(old);
        if (enabled != o.enabled || shape.has_value() != o.shape.has_value()) return false;
        // An outline depends on the size, so a shape at another size counts as different.
        return !shape || (sameSize && sameOutline(*shape, *o.shape, {frame.width, frame.height}));
    }
    bool laysOutLike(const Element&) const override { return true; }
};

}  // namespace

View pointerModifier(const View& v, uint64_t salt, std::function<void(TapTarget&, BuildCtx&)> setup) {
    return pointer(v, salt, std::move(setup));
}

}  // namespace lf::ui::detail

namespace lf::ui {

using namespace detail;

View View::layoutPriority(double priority) const {
    return View(std::make_shared<PriorityNode>(*this, priority));
}
// The environment modifiers below go through here, so directly nested ones merge into one copy
// when built.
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
// Disabling adds up: a view with disabled(false) inside disabled(true) stays disabled.
View View::disabled(bool d) const {
    return transformEnvironment([d](Environment& e) { e.isEnabled = e.isEnabled && !d; });
}
// The name is copied into a string, so the caller's characters need not outlive the call.
View View::environmentValue(const char* name, std::any value) const {
    return transformEnvironment([name = std::string(name), value](Environment& e) { e.values[name] = value; });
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
        // The callback can outlive the graph, so the token is tested before g is touched; without
        // a presenter the click does nothing. The menu opens at the graph's last pointer position,
        // not at the point passed in.
        t.secondary = [g, alive, items](Point) {
            if (alive.expired() || !g->menuPresenter) return;
            g->menuPresenter(items, g->lastPointer());
        };
    });
}
View View::help(std::string tooltip) const {
    return pointer(*this, 20, [tooltip](TapTarget& t, BuildCtx&) { t.tooltip = tooltip; });
}
// Shares an element type with contentShape but not the salt, so both can wrap the same view under
// different keys.
View View::allowsHitTesting(bool enabled) const {
    return wrap<HitTestingElement>(*this, 14, [enabled](HitTestingElement& e, BuildCtx&) { e.enabled = enabled; });
}
View View::contentShape(Shape shape) const {
    return wrap<HitTestingElement>(*this, 15, [shape](HitTestingElement& e, BuildCtx&) { e.shape = shape; });
}

// Insertion and removal merge separately. Factors multiply and offsets add, so two opacities of
// 0.5 give 0.25. For edge and anchor the argument's value wins, but only if it sets an edge or has
// a scale other than 1.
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

}  // namespace lf::ui
