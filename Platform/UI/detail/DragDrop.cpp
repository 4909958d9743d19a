// Drop targets: views that take drags of files and text from other windows and applications.
#include "Platform/UI/detail/Nodes.h"

namespace lf::ui::detail {

namespace {

constexpr uint64_t kSaltDrop = 0xD40;

// Takes drops for the view it wraps and draws nothing of its own.
struct DropElement : WrapperElement {
    bool drawsLike(const Element&, bool) const override { return true; }
    bool laysOutLike(const Element&) const override { return true; }
};

class DropNode : public ModifierNode {
  public:
    DropNode(View child, std::vector<DropType> types, DropDelegate delegate)
        : ModifierNode(std::move(child)), types_(std::move(types)), delegate_(std::move(delegate)) {}
    void build(BuildCtx& ctx, std::vector<Element*>& out) const override {
        // A disabled view takes no drops.
        if (!ctx.env->isEnabled) return buildView(child_, ctx, out);
        // Registered before the content, so a target inside this one comes later and wins.
        const size_t slot = ctx.frame->drops.size();
        ctx.frame->drops.push_back({mix(ctx.id, kSaltDrop), nullptr, types_, delegate_});
        BuildCtx c = ctx.child(kSaltModifier + kSaltDrop);
        Element* inner = buildSingle(child_, c);
        auto* w = wrapElement<DropElement>(ctx, inner, kSaltDrop);
        ctx.frame->drops[slot].element = w;
        out.push_back(w);
    }

  private:
    std::vector<DropType> types_;
    DropDelegate delegate_;
};

DropInfo localTo(const Frame::DropTarget& t, Point at, const DropInfo& info) {
    DropInfo local = info;
    local.location = {at.x - t.element->absOrigin.x, at.y - t.element->absOrigin.y};
    return local;
}

Frame::DropTarget* findByKey(Frame* f, uint64_t key) {
    if (!f || !key) return nullptr;
    for (auto& t : f->drops)
        if (t.key == key && t.element) return &t;
    return nullptr;
}

// The innermost target under the point that takes what is dragged.
Frame::DropTarget* targetAt(Frame* f, Point at, const DropInfo& info) {
    if (!f) return nullptr;
    for (auto it = f->drops.rbegin(); it != f->drops.rend(); ++it) {
        Element* e = it->element;
        if (!e) continue;
        Rect r{e->absOrigin.x, e->absOrigin.y, e->frame.width, e->frame.height};
        if (!r.contains(at) || !info.hasItemsConforming(it->types)) continue;
        if (it->delegate.validateDrop && !it->delegate.validateDrop(localTo(*it, at, info))) continue;
        return &*it;
    }
    return nullptr;
}

}  // namespace

bool Graph::dragMoved(Point at, const DropInfo& info) {
    Frame::DropTarget* t = targetAt(lastFrame(), at, info);
    const uint64_t key = t ? t->key : 0;
    if (key != dragTarget) {
        if (auto* old = findByKey(lastFrame(), dragTarget); old && old->delegate.dropExited)
            old->delegate.dropExited(localTo(*old, at, info));
        dragTarget = key;
        if (t && t->delegate.dropEntered) t->delegate.dropEntered(localTo(*t, at, info));
    } else if (t && t->delegate.dropUpdated) {
        t->delegate.dropUpdated(localTo(*t, at, info));
    }
    return t != nullptr;
}

void Graph::dragExited() {
    auto* old = findByKey(lastFrame(), dragTarget);
    dragTarget = 0;
    if (old && old->delegate.dropExited) old->delegate.dropExited(localTo(*old, lastPointer(), DropInfo{}));
}

bool Graph::performDrop(Point at, const DropInfo& info) {
    Frame::DropTarget* t = targetAt(lastFrame(), at, info);
    if (!t || t->key != dragTarget) {
        // Dropped somewhere the drag was not last seen over: the target it was over is left first.
        if (auto* old = findByKey(lastFrame(), dragTarget); old && old != t && old->delegate.dropExited)
            old->delegate.dropExited(localTo(*old, at, info));
    }
    dragTarget = 0;
    if (!t || !t->delegate.performDrop) return false;
    // Copied: the drop may rebuild the tree that holds the target.
    DropDelegate delegate = t->delegate;
    return delegate.performDrop(localTo(*t, at, info));
}

}  // namespace lf::ui::detail

namespace lf::ui {

View View::onDrop(std::vector<DropType> types, DropDelegate delegate) const {
    return View(std::make_shared<detail::DropNode>(*this, std::move(types), std::move(delegate)));
}

View View::onDrop(std::vector<DropType> types, Binding<bool> isTargeted,
                  std::function<bool(const DropInfo&)> perform) const {
    DropDelegate d;
    d.dropEntered = [isTargeted](const DropInfo&) { isTargeted.set(true); };
    d.dropExited = [isTargeted](const DropInfo&) { isTargeted.set(false); };
    d.performDrop = [isTargeted, perform](const DropInfo& info) {
        isTargeted.set(false);
        return perform ? perform(info) : false;
    };
    return onDrop(std::move(types), std::move(d));
}

bool ViewGraph::dragMoved(Point at, const DropInfo& info) {
    return graph_->dragMoved(at, info);
}
void ViewGraph::dragExited() {
    graph_->dragExited();
}
bool ViewGraph::performDrop(Point at, const DropInfo& info) {
    return graph_->performDrop(at, info);
}

}  // namespace lf::ui
