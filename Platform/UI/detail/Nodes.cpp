/*
 * Turns a tree of views into elements and gives elements their common layout behaviour. buildView
 * asks a view's node to append elements to a list, under contexts whose identities derive from the
 * parent's; a component may put its content under a ScopeElement, which owns it and can have it
 * built again alone. Layout then measures through sizeThatFits, which caches answers by proposal,
 * and positions through place, which finds in that cache the proposal a size came from. The
 * parent's position travels down in the thread-local t_origin, so code that changes it must put it
 * back.
 */
#include "Platform/UI/detail/NodesShared.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>

namespace lf::ui::detail {

// Folds in one byte at a time, so the order of bytes counts. Reading them as unsigned char keeps
// bytes above 127 from sign-extending into the upper bits of h.
uint64_t hashString(std::string_view s) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return mix(h, 0x5157);
}

// The child's left offset in its container: a child of 40 in 100 goes to 0, 30 or 60. A child
// wider than the container gets a negative offset unless leading, so it overflows on the other
// sides.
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
// Any alignment but top and bottom is centred here.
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

// The root coordinates of the element whose children are being placed; rects given to place are
// relative to it.
thread_local Point t_origin;
thread_local bool t_adoptLayout = false;
thread_local PathTrial* t_pathTrial = nullptr;

#if defined(__SANITIZE_ADDRESS__)
#define LF_ELEMENT_POOL 0  // the sanitizer sees each element's own allocation
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LF_ELEMENT_POOL 0
#endif
#endif
#ifndef LF_ELEMENT_POOL
#define LF_ELEMENT_POOL 1
#endif

namespace {
// Sizes round up to multiples of the grain: 40 bytes fall in class (40 + 15) / 16 = 3, a block of
// 48. The largest size, 2048, is class 128, hence the extra slot in `free`.
constexpr size_t kPoolGrain = 16, kPoolLargest = 2048, kPoolChunk = 64 * 1024;
// Blocks of one thread, by size class: freed blocks wait for the next element of their class. Never given back, and
// never destroyed: an element may outlive its thread's other thread-locals.
struct ElementPool {
    // Heads of linked lists, one per class. A free block holds the link to the next in its own
    // first bytes, so the grain must be at least a pointer's size.
    std::array<void*, kPoolLargest / kPoolGrain + 1> free{};
    char* next = nullptr;
    size_t left = 0;
};
ElementPool& elementPool() {
    thread_local ElementPool* pool = new ElementPool();
    return *pool;
}
// Chunks taken by the pools of all threads. It is only a total and orders no other memory, so
// relaxed access is enough.
std::atomic<size_t> g_elementPoolBytes{0};
}  // namespace

size_t elementPoolBytes() {
    return g_elementPoolBytes.load(std::memory_order_relaxed);
}

// Takes a freed block of the class if there is one, else cuts a new one from the thread's current
// chunk. Larger sizes go to the global heap, by the same test as in operator delete; the two must
// agree.
void* Element::operator new(size_t size) {
    if (!LF_ELEMENT_POOL || size > kPoolLargest) return ::operator new(size);
    const size_t cls = (size + kPoolGrain - 1) / kPoolGrain;
    ElementPool& pool = elementPool();
    if (void* p = pool.free[cls]) {
        pool.free[cls] = *static_cast<void**>(p);
        return p;
    }
    const size_t bytes = cls * kPoolGrain;
    // What is left of the old chunk is abandoned: with 32 bytes left and 48 asked for, a new chunk
    // begins.
    if (pool.left < bytes) {
        pool.next = static_cast<char*>(::operator new(kPoolChunk));
        g_elementPoolBytes.fetch_add(kPoolChunk, std::memory_order_relaxed);
        pool.left = kPoolChunk;
    }
    void* p = pool.next;
    pool.next += bytes;
    pool.left -= bytes;
    return p;
}

// `size` must be the one given to operator new, as it alone tells the class. The block joins the
// pool of the thread that deletes it, which need not be the one that allocated it.
void Element::operator delete(void* p, size_t size) {
    if (!p) return;
    if (!LF_ELEMENT_POOL || size > kPoolLargest) return ::operator delete(p);
    const size_t cls = (size + kPoolGrain - 1) / kPoolGrain;
    ElementPool& pool = elementPool();
    *static_cast<void**>(p) = pool.free[cls];
    pool.free[cls] = p;
}

// Children are placed with the proposal this size was measured for (the framework re-proposes the same size), so a
// stack offered exactly its ideal width shares it out as it did when measuring.
ProposedSize Element::proposalFor(Size s) const {
    // Where several proposals gave this size, the first slot wins, which need not be the oldest
    // once the cache has wrapped around.
    for (int i = 0; i < cacheCount_; ++i)
        if (std::abs(cache_[i].s.width - s.width) < 1e-9 && std::abs(cache_[i].s.height - s.height) < 1e-9)
            return cache_[i].p;
    return ProposedSize(s);
}

// Placing under a PathTrial: only checks where it would go, and places the children of a view of the path that
// stays where it was.
bool Element::placeOnTrial(Rect r) {
    // Returns true on every path, so during a trial place goes no further and leaves frame and
    // absOrigin alone. The outcome is in `failed`; once that is set, later placements are skipped.
    PathTrial& t = *t_pathTrial;
    if (t.failed) return true;
    const Point origin{t_origin.x + r.x, t_origin.y + r.y};
    if (!placed || !(frame == r) || !(absOrigin == origin)) {
        t.failed = true;
        return true;
    }
    // Beside the path a view that stays keeps its children where they are, placed for the size they were.
    const ProposedSize proposal = proposalFor(r.size());
    if (!t.onPath(this)) {
        t.failed = !(placedProposal == proposal);
        return true;
    }
    // Measured anew, a view of the path may find its size first among its answers to another proposal (as a whole
    // build's view would): its children are placed for that one, and must land where they are.
    if (!(placedProposal == proposal)) {
        // The former proposal is noted before it is overwritten, so that it is still known after
        // the trial.
        t.proposals.emplace_back(this, placedProposal);
        placedProposal = proposal;
    }
    if (this == t.scope) return true;  // its new content is placed once the trial succeeds
    const Point saved = t_origin;
    t_origin = absOrigin;
    placeChildren({r.width, r.height});
    t_origin = saved;
    return true;
}

void Element::place(Rect r) {
    if (t_pathTrial && placeOnTrial(r)) return;
    frame = r;
    placed = true;
    // Must be set before the comparison with layoutBefore below, which needs the new proposal.
    placedProposal = proposalFor(r.size());
    Point saved = t_origin;
    absOrigin = {saved.x + r.x, saved.y + r.y};
    // Laid out as before, at the size and for the proposal it had: its children go where they were.
    if (t_adoptLayout && layoutBefore && layoutBefore->placed && layoutBefore->frame.width == r.width &&
        layoutBefore->frame.height == r.height && layoutBefore->placedProposal == placedProposal) {
        // t_origin has not been changed yet, so returning here needs no restoring.
        adoptPlacement(*layoutBefore);
        return;
    }
    t_origin = absOrigin;
    placeChildren({r.width, r.height});
    t_origin = saved;
}

// Copies placements down the whole subtree, pairing children by position; `old` must have at least
// as many children, in the same order. Frames are relative and can be copied, but absOrigin is
// worked out anew, as the subtree as a whole may have moved.
void Element::adoptPlacement(const Element& old) {
    // One buffer serves the whole recursion: each level appends its children, then the old ones,
    // past `mark` and cuts back to it at the end. Deeper levels may reallocate it, so entries are
    // read by index, never held by reference.
    thread_local std::vector<Element*> scratch;
    const size_t mark = scratch.size();
    children(scratch);
    const size_t kids = scratch.size() - mark;
    old.children(scratch);
    const Point origin = childOrigin();
    for (size_t i = 0; i < kids; ++i) {
        Element* k = scratch[mark + i];
        const Element* o = scratch[mark + kids + i];
        k->frame = o->frame;
        k->placed = o->placed;
        k->placedProposal = o->placedProposal;
        k->absOrigin = {origin.x + o->frame.x, origin.y + o->frame.y};
        k->adoptPlacement(*o);
    }
    scratch.resize(mark);
}

// Places an element from outside its parent's own placement, when t_origin does not hold the
// parent's position.
void Element::placeIn(Point parentOrigin, Rect r) {
    Point saved = t_origin;
    t_origin = parentOrigin;
    place(r);
    t_origin = saved;
}

// The first child with a baseline decides, or the last one when `last` is set. A child at y 30
// with its baseline at 12 gives 42. It reads the children's frames, so they must have been placed.
std::optional<double> Element::textBaseline(bool last) const {
    std::vector<Element*> kids;
    children(kids);
    if (last) std::reverse(kids.begin(), kids.end());
    for (Element* k : kids)
        if (auto b = k->textBaseline(last)) return k->frame.y + *b;
    return std::nullopt;
}

// Joins the children's texts in order, with nothing between them.
std::string Element::displayText() const {
    std::vector<Element*> kids;
    children(kids);
    std::string out;
    for (Element* k : kids) out += k->displayText();
    return out;
}

// Answers from the cache when the same proposal was measured before; otherwise measures and stores
// the result.
Size Element::sizeThatFits(const ProposedSize& p) {
    for (int i = 0; i < cacheCount_; ++i)
        if (cache_[i].p == p) return cache_[i].s;
    Size s;
    if (t_pathTrial && !t_pathTrial->insideScope && !t_pathTrial->onPath(this)) {
        // Beside the path nothing changed, but a size not asked before would be measured for the trial alone.
        t_pathTrial->failed = true;
        // Returned before the cache is written, so this unmeasured size is never taken for an
        // answer later.
        return s;
    }
    if (t_pathTrial && this == t_pathTrial->scope) {
        // While this is above zero, elements below the scope may be measured freely: its content
        // is new and has no cached sizes to rely on.
        ++t_pathTrial->insideScope;
        s = measure(p);
        --t_pathTrial->insideScope;
    } else {
        s = measure(p);
    }
    if (owner) ++owner->measures;
    // The cache is full, so the next write drops an earlier answer.
    if (cacheCount_ == kCacheSize) forgotMeasures_ = true;
    // Slots are filled in a ring: after the last one, cacheNext_ returns to 0 and the oldest
    // answer is overwritten.
    cache_[cacheNext_] = {p, s};
    cacheNext_ = (cacheNext_ + 1) % kCacheSize;
    cacheCount_ = std::min(cacheCount_ + 1, kCacheSize);
    return s;
}

// ---- Empty, groups, identity ------------------------------------------------------------------------------

namespace {

// Adds no element, so an empty view takes no place among its siblings.
class EmptyNode : public Node {
  public:
    void build(BuildCtx&, std::vector<Element*>&) const override {}
};

struct EmptyElement : Element {
    Size measure(const ProposedSize&) override { return {0, 0}; }
    bool drawsLike(const Element&, bool) const override { return true; }  // draws nothing itself
    bool laysOutLike(const Element&) const override { return true; }
};

// Appends its children's elements straight to the parent's list, with no element of its own.
// Identity comes from a child's index, so inserting a child shifts the identities of those after
// it.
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

// Like a group, but a row's identity comes from its id, so it survives reordering. Two rows with
// the same id would share one identity.
class ForEachNode : public Node {
  public:
    explicit ForEachNode(std::vector<std::pair<uint64_t, View>> c) : children_(std::move(c)) {}
    void build(BuildCtx& ctx, std::vector<Element*>& out) const override {
        for (const auto& [id, view] : children_) {
            BuildCtx c = ctx.child(mix(kSaltForEach, id));
            c.stackAxis = ctx.stackAxis;
            size_t first = out.size();
            buildView(view, c, out);
            if (out.size() > first) {
                // Keeps an entry already there, so the first view with this id wins, whereas
                // IdNode overwrites it. A row that made no element is not entered.
                ctx.frame->ids.try_emplace(id, out[first]);
                noteIdentity(ctx, id, out[first]);
            }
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
        if (out.size() > first) {
            ctx.frame->ids.insert_or_assign(hash_, out[first]);
            noteIdentity(ctx, hash_, out[first]);
        }
    }
    uint64_t hash_;
};

// Runs its body at each build. Shared ownership lets a ScopeElement keep the node alive and run
// the body again later.
class ComponentNode : public Node, public std::enable_shared_from_this<ComponentNode> {
  public:
    ComponentNode(const std::type_info& t, std::function<View(Context&)> body)
        : typeHash_(uint64_t(t.hash_code())), body_(std::move(body)) {}
    void build(BuildCtx& ctx, std::vector<Element*>& out) const override {
        BuildCtx c = ctx.child(mix(kSaltComponent, typeHash_));
        c.stackAxis = ctx.stackAxis;
        Frame& f = *ctx.frame;
        // The lengths of the frame's lists before the body runs, so that what the body itself
        // registers also counts as the scope's.
        std::array<size_t, size_t(ScopedList::count)> marks;
        forEachScopedList(f, [&marks](ScopedList l, const auto& list) { marks[size_t(l)] = list.size(); });
        Context context(c, c.id);
        View v = body_(context);
        // Only where the tree is built for what it observes, and only a body that observes through keys: a change
        // of its keys alone may build it again in place.
        if (!ctx.graph->rebuildOnlyWhenInvalidated || f.keyed.size() == marks[size_t(ScopedList::keyed)]) {
            buildView(v, c, out);
            return;
        }
        auto* w = f.make<ScopeElement>();
        f.scopes.push_back(w);
        // Taken after the scope element was made, so that one stays with the frame. With 10
        // elements before it, this is 11; if the content makes 3, those at 11 to 13 move into the
        // scope and the frame keeps 11.
        const size_t elements = f.elements.size();
        w->parentScope = ctx.scope;
        // Components and identities within the content now report to this scope instead of the one
        // around it.
        c.scope = w;
        const size_t first = out.size();
        buildView(v, c, out);
        // Here the scope is left unattached and the content's elements stay in `out` and with the
        // frame.
        if (out.size() != first + 1 || out[first]->isSpacer) {
            // Several views (or a spacer) in the parent's layout: built anew with the tree around it.
            if (ctx.scope) ctx.scope->inPlace = false;
            return;
        }
        Element* inner = out[first];
        // The scope stands in for its content's root, so it takes over what the parent's layout
        // reads from a child, under a key of its own.
        w->child = inner;
        w->key = mix(c.id, kSaltScopeWrap);
        w->anim = ctx.tx;
        w->priority = inner->priority;
        w->stackAxis = inner->stackAxis;
        w->transition = std::move(inner->transition);
        w->node = shared_from_this();
        w->ctx = c;
        w->attached = true;
        out[first] = w;
        forEachScopedList(f, [&](ScopedList l, const auto& list) {
            w->ranges[size_t(l)] = {marks[size_t(l)], list.size()};
        });
        // Components inside were built first and have claimed their keyed entries, so each entry
        // ends up with the innermost scope around it.
        for (size_t i = marks[size_t(ScopedList::keyed)]; i < f.keyed.size(); ++i)
            if (!f.keyed[i].scope) f.keyed[i].scope = w;
        for (size_t i = elements; i < f.elements.size(); ++i)
            if (f.elements[i]->transition) w->transitions.push_back(f.elements[i]->key);
        // Passed on outwards: a scope that cannot be rebuilt in place makes the one around it
        // unable to as well.
        if (!w->inPlace && ctx.scope) ctx.scope->inPlace = false;
        f.scoped += f.elements.size() - elements;
        // Moving the pointers leaves nulls behind, which the erase removes. Elements of inner
        // scopes have already gone to those, so only the remaining ones move here.
        for (size_t i = elements; i < f.elements.size(); ++i) w->own.push_back(std::move(f.elements[i]));
        f.elements.erase(f.elements.begin() + long(elements), f.elements.end());
    }
    View body(Context& context) const { return body_(context); }
    uint64_t typeHash_;
    std::function<View(Context&)> body_;
};

}  // namespace

// The node must be a ComponentNode, as ComponentNode::build stores it. No new ScopeElement is made
// for the component itself; the caller gets the bare content.
Element* rebuildScope(ScopeElement& scope, BuildCtx& c) {
    const auto& node = static_cast<const ComponentNode&>(*scope.node);
    Context context(c, c.id);
    View v = node.body(context);
    std::vector<Element*> out;
    buildView(v, c, out);
    return out.size() == 1 ? out[0] : nullptr;
}

// Only direct ForEach children are opened, not those inside a group or a row. Other views take
// their identity from their index in `children`: for a text, a ForEach of two rows and a text, the
// last is the fourth entry but uses index 2, so adding rows does not change it.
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
    // Only the elements this view appended are marked; earlier ones in `out` may belong to others.
    if (ctx.stackAxis)
        for (size_t i = first; i < out.size(); ++i) out[i]->stackAxis = ctx.stackAxis;
}

// For callers that need exactly one element: none becomes an empty element, several are laid over
// each other in a ZStack. The ZStack's key is mixed so that it differs from the plain context
// identity.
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

}  // namespace lf::ui::detail

namespace lf::ui {

using namespace detail;

Size LayoutSubview::sizeThatFits(ProposedSize p) const {
    return static_cast<Element*>(element_)->sizeThatFits(p);
}
void LayoutSubview::place(Point at, UnitPoint anchor, ProposedSize proposal) const {
    auto* e = static_cast<Element*>(element_);
    // Measuring first also puts the proposal in the cache, where place looks it up by size for the
    // children. With `at` (100, 50), a centre anchor (0.5, 0.5) and a size of 40 by 20, the corner
    // is (80, 40).
    Size s = e->sizeThatFits(proposal);
    e->place({at.x - anchor.x * s.width, at.y - anchor.y * s.height, s.width, s.height});
}
double LayoutSubview::priority() const {
    return static_cast<Element*>(element_)->priority;
}

View::View() : node_(std::make_shared<EmptyNode>()) {}

// True only for a missing node or an EmptyNode; a group without children is not empty by this
// test, though it makes no elements.
bool View::isEmpty() const {
    return !node_ || dynamic_cast<const EmptyNode*>(node_.get()) != nullptr;
}

// The node must be made by make_shared, or shared_from_this in its build would throw.
View View::makeComponent(const std::type_info& type, std::function<View(Context&)> body) {
    return View(std::make_shared<ComponentNode>(type, std::move(body)));
}
View View::idHash(uint64_t h) const {
    return View(std::make_shared<IdNode>(*this, h));
}
View EmptyView() {
    return View();
}
View Group(std::vector<View> children) {
    return View(std::make_shared<GroupNode>(std::move(children)));
}
View ForEachIdentified(std::vector<std::pair<uint64_t, View>> children) {
    return View(std::make_shared<ForEachNode>(std::move(children)));
}

}  // namespace lf::ui
