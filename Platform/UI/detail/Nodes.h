#pragma once
// Element classes shared by the view layer's implementation files.
#include "Platform/UI/detail/Core.h"

namespace lf::ui::detail {

inline QTransform toRoot(const PaintCtx& c) {
    return c.p->worldTransform() * c.base;
}

enum : uint64_t {
    kSaltModifier = 0x100,
    kSaltWrap = 0x200,
    kSaltComponent = 0x300,
    kSaltScopeWrap = 0x301,
    kSaltForEach = 0x400,
    kSaltAppear = 0x500,
    kSaltDisappear = 0x501,
    kSaltChange = 0x502,
    kSaltAnimation = 0x503,
    kSaltGeometry = 0x600,
    kSaltEffect = 0x700,
    kSaltShape = 0x800,
};

// A node with one child view.
class ModifierNode : public Node {
  public:
    explicit ModifierNode(View child) : child_(std::move(child)) {}
    const View& child() const { return child_; }

  protected:
    View child_;
};

// Elements of a single child with a default pass-through layout.
struct WrapperElement : Element {
    Element* child = nullptr;
    Size measure(const ProposedSize& p) override { return child->sizeThatFits(p); }
    void placeChildren(Size s) override { child->place({0, 0, s.width, s.height}); }
    void paint(PaintCtx& c, Size) override { paintChild(child, c); }
    void children(std::vector<Element*>& out) const override { out.push_back(child); }
    OwnDrawing ownDrawing() const override { return {OwnDrawing::Kind::nothing, {}}; }
};

// The registrations a component's content makes with its frame, by list (Frame's members of these names).
#define LF_SCOPED_LISTS(X) \
    X(focusables)          \
    X(shortcuts) X(keyHandlers) X(exitCommands) X(drops) X(accessibles) X(observed) X(keyed) X(retick) X(tickers)
enum class ScopedList : int {
#define LF_SCOPED_ENUM(name) name,
    LF_SCOPED_LISTS(LF_SCOPED_ENUM)
#undef LF_SCOPED_ENUM
        count
};
template <class F>
void forEachScopedList(Frame& f, F&& fn) {
#define LF_SCOPED_VISIT(name) fn(ScopedList::name, f.name);
    LF_SCOPED_LISTS(LF_SCOPED_VISIT)
#undef LF_SCOPED_VISIT
}

// A component whose body observes state through keys, around the one element its content makes: when only its keys
// change, its body runs again and its content is built again in place of the one before (Graph::rebuildInPlace),
// keeping the rest of the tree, its layout and what it drew. It owns the elements of its content.
struct ScopeElement final : WrapperElement {
    bool drawsLike(const Element&, bool) const override { return true; }  // its content draws
    bool laysOutLike(const Element&) const override { return true; }
    bool damagesInParts() const override { return child && child->damagesInParts(); }
    std::optional<Rect> lazyFrameOfId(uint64_t id) const override { return child->lazyFrameOfId(id); }
    std::shared_ptr<const Node> node;  // the component
    KeptBuildCtx ctx;                  // where its content was built
    ScopeElement* parentScope = nullptr;
    bool attached = false;  // it stands in the tree around its content (a content of one element)
    // Its content can be built again in place: it makes one element.
    bool inPlace = true;
    // The views of its content with a transition, but its root (which it carries) and those of the components in it
    // (which they keep): built again in place, its content shows the same ones, so none comes or goes with its
    // transition.
    std::vector<uint64_t> transitions;
    // Where its content's registrations lie in each of the frame's lists.
    std::array<std::pair<size_t, size_t>, size_t(ScopedList::count)> ranges{};
    // Identities its content gave views (Frame::ids), with the view.
    struct Id {
        uint64_t id;
        Element* element;
    };
    std::vector<Id> ids;
    std::vector<uint64_t> alive;  // the identities of its content's appearance and disappearance actions
    std::vector<std::unique_ptr<Element>> own;
};
// Builds a scope's component body and content again into its frame (the frame's lists then hold only what this build
// registers): the one element it makes, or null when it makes none or several.
Element* rebuildScope(ScopeElement& scope, BuildCtx& ctx);
// Notes an identity given while building under `ctx` with the component around that can be built in place.
inline void noteIdentity(const BuildCtx& ctx, uint64_t id, Element* e) {
    if (ctx.scope) ctx.scope->ids.push_back({id, e});
}

// A node that wraps each element its child makes.
template <class E, class Setup>
class WrapNode : public ModifierNode {
  public:
    WrapNode(View child, uint64_t salt, Setup setup) : ModifierNode(std::move(child)), salt_(salt), setup_(setup) {}
    void build(BuildCtx& ctx, std::vector<Element*>& out) const override {
        BuildCtx c = ctx.child(kSaltModifier + salt_);
        std::vector<Element*> inner;
        buildView(child_, c, inner);
        for (Element* e : inner) {
            E* w = ctx.frame->template make<E>();
            w->child = e;
            w->key = mix(e->key, kSaltWrap + salt_);
            w->anim = ctx.tx;
            w->priority = e->priority;
            w->transition = std::move(e->transition);  // the outermost element carries it
            setup_(*w, ctx);
            out.push_back(w);
        }
    }

  private:
    uint64_t salt_;
    Setup setup_;
};

// Wraps a built element in an E that takes over its place (identity, animation, priority, transition).
template <class E>
E* wrapElement(BuildCtx& ctx, Element* inner, uint64_t salt) {
    E* w = ctx.frame->template make<E>();
    w->child = inner;
    w->key = mix(inner->key, kSaltWrap + salt);
    w->anim = ctx.tx;
    w->priority = inner->priority;
    w->transition = std::move(inner->transition);
    return w;
}

template <class E, class Setup>
View wrap(const View& child, uint64_t salt, Setup setup) {
    return View(std::make_shared<WrapNode<E, Setup>>(child, salt, setup));
}

// Pointer input on a view (taps, presses, drags, hover); the setup fills the target's handlers.
View pointerModifier(const View& v, uint64_t salt, std::function<void(TapTarget&, BuildCtx&)> setup);

// The children of a stack as (identity, view) rows, with ForEach rows flattened under their ids.
void flattenForEach(const std::vector<View>& children, std::vector<std::pair<uint64_t, View>>& out);
extern thread_local std::optional<Rect> t_viewport;  // the visible rect (root coordinates) while placing
extern thread_local bool t_probing;                  // a placement only to find positions: build no rows
// Set while a rebuilt frame is first laid out: subtrees that lay out as before take their places from the frame
// before (Element::layoutBefore).
extern thread_local bool t_adoptLayout;
// Set while the views from the root down to a component built again in place are laid out anew around its new
// content, to learn whether everything lands where it was (Graph::laysOutAsBefore). Nothing is moved: a view on
// the path placed where it was places its children; any other view (beside the path, whose sizes are kept) is only
// checked, and a view beside the path asked a size it does not know, or any view placed elsewhere, fails the trial.
struct PathTrial {
    const std::vector<Element*>* path = nullptr;  // from the root to the component
    const Element* scope = nullptr;               // the component, whose content is measured (not placed) here
    int insideScope = 0;
    bool failed = false;
    std::vector<std::pair<Element*, ProposedSize>> proposals;  // the proposals views of the path were placed for
    bool onPath(const Element* e) const { return std::find(path->begin(), path->end(), e) != path->end(); }
};
extern thread_local PathTrial* t_pathTrial;

double alignX(HAlign a, double container, double child);
double alignY(VAlign a, double container, double child);

}  // namespace lf::ui::detail
