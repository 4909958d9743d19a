/*
 * Records a view tree's controls while it is built, then turns the records into what assistive
 * technology lists, reads and operates. Wrapper nodes append to the frame's accessibles list
 * during the build and complete their records once their child is built. ViewGraph later works on
 * the last frame's list: listing walks the laid-out elements for order and positions, and the ids
 * it hands out lead back to the records for actions and values.
 */
#include "Platform/UI/detail/Accessibility.h"

#include <unordered_map>
#include <unordered_set>

#include "Platform/UI/detail/Nodes.h"

namespace lf::ui::detail {

namespace {

constexpr uint64_t kSaltAccessible = 0xA11;

class AccessibleNode : public ModifierNode {
  public:
    AccessibleNode(View child, AccessibleInfo info) : ModifierNode(std::move(child)), info_(std::move(info)) {}
    void build(BuildCtx& ctx, std::vector<Element*>& out) const override {
        const size_t first = out.size();
        // Built under the same identity: the control's own focus and state stay where they were.
        const uint64_t id = ctx.id;
        const bool takesFocus = ctx.env->isEnabled;
        // An index, not a reference: controls nested in the child append to the same vector and
        // may reallocate it. Registering before the child also puts the outer control ahead of the
        // nested ones, so accessibilityLabel names the outer one.
        const size_t slot = ctx.frame->accessibles.size();
        registerAccessible(ctx, mix(id, kSaltAccessible), nullptr, info_, takesFocus ? id : 0);
        buildView(child_, ctx, out);
        // A child that makes no element leaves the record's element null, and listing, actions and
        // values all pass over such a record.
        if (out.size() > first) ctx.frame->accessibles[slot].element = out[first];
    }

  private:
    AccessibleInfo info_;
};

// The slot is shared with the control's AccessibleInfo, so the label may be built before or after
// the control is registered: its text is read only when the control is described.
class LabelNode : public ModifierNode {
  public:
    LabelNode(View child, std::shared_ptr<Element*> slot) : ModifierNode(std::move(child)), slot_(std::move(slot)) {}
    void build(BuildCtx& ctx, std::vector<Element*>& out) const override {
        const size_t first = out.size();
        buildView(child_, ctx, out);
        *slot_ = out.size() > first ? out[first] : nullptr;
    }

  private:
    std::shared_ptr<Element*> slot_;
};

// Names the first control built inside, over its own label.
class AccessibilityLabelNode : public ModifierNode {
  public:
    AccessibilityLabelNode(View child, std::string name) : ModifierNode(std::move(child)), name_(std::move(name)) {}
    void build(BuildCtx& ctx, std::vector<Element*>& out) const override {
        auto& list = ctx.frame->accessibles;
        const size_t first = list.size();
        buildView(child_, ctx, out);
        if (list.size() > first) {
            // nameOf prefers a label's text to the name, so a label left here would win over the
            // new name. With nested accessibilityLabel calls the outer one writes last and wins.
            list[first].label.reset();
            list[first].name = name_;
        }
    }

  private:
    std::string name_;
};

// Tries the label's text, then the recorded name, then the text the element displays. A field with
// neither label text nor a name gets an empty name.
std::string nameOf(const Frame::Accessible& a) {
    if (a.label && *a.label) {
        std::string text = (*a.label)->displayText();
        if (!text.empty()) return text;
    }
    // What a field holds is its value: read as its name too, a note would be read out whole on every move.
    const bool field = a.role == AccessibilityRole::textField || a.role == AccessibilityRole::secureField ||
                       a.role == AccessibilityRole::textEditor;
    if (!a.name.empty() || field) return a.name;
    return a.element ? a.element->displayText() : std::string();
}

}  // namespace

View accessible(View content, AccessibleInfo info) {
    return View(std::make_shared<AccessibleNode>(std::move(content), std::move(info)));
}

View labelSource(View label, std::shared_ptr<Element*> slot) {
    return View(std::make_shared<LabelNode>(std::move(label), std::move(slot)));
}

void registerAccessible(BuildCtx& ctx, uint64_t id, Element* element, const AccessibleInfo& info, uint64_t focusId) {
    Frame::Accessible a;
    a.id = id;
    a.role = info.role;
    a.element = element;
    a.label = info.label;
    a.name = info.name;
    // The value is kept twice: as text at build time for listing, and as a getter for
    // accessibilityValue. A secure field records neither, so what it holds does not leave through
    // this list.
    if (info.value && info.role != AccessibilityRole::secureField) {
        a.value = info.value();
        a.currentValue = info.value;
    }
    a.checked = info.checked;
    a.range = info.range;
    a.enabled = ctx.env->isEnabled;
    a.focusId = a.enabled ? focusId : 0;
    // A disabled control is still listed, but with no callbacks and focus id 0 it offers no
    // actions, and performing one or setting its value returns false.
    if (a.enabled) {
        a.press = info.press;
        a.increment = info.increment;
        a.decrement = info.decrement;
        a.setValue = info.setValue;
    }
    ctx.frame->accessibles.push_back(std::move(a));
}

}  // namespace lf::ui::detail

namespace lf::ui {

using detail::Frame;

namespace {

// The element must not be null; both callers check this first.
AccessibilityElement describe(const Frame::Accessible& a, uint64_t focused) {
    AccessibilityElement e;
    e.id = a.id;
    e.role = a.role;
    e.name = detail::nameOf(a);
    e.value = a.value;
    e.frame = {a.element->absOrigin.x, a.element->absOrigin.y, a.element->frame.width, a.element->frame.height};
    e.enabled = a.enabled;
    e.focusable = a.focusId != 0;
    // Zero means not focusable, so it must not count as a match when the focused id is zero too.
    e.focused = a.focusId != 0 && focused == a.focusId;
    e.checked = a.checked;
    e.range = a.range;
    if (a.press) e.actions.push_back(AccessibilityAction::press);
    if (a.increment) e.actions.push_back(AccessibilityAction::increment);
    if (a.decrement) e.actions.push_back(AccessibilityAction::decrement);
    if (a.focusId) e.actions.push_back(AccessibilityAction::focus);
    return e;
}

}  // namespace

std::vector<AccessibilityElement> ViewGraph::accessibilityElements() {
    std::vector<AccessibilityElement> out;
    Frame* f = graph_->lastFrame();
    if (!f) return out;
    const uint64_t focused = graph_->focusedId();
    // Walks the laid-out tree: a control stands for everything inside it, a control's label is its name, and any
    // other text is a static text of its own.
    std::unordered_map<const detail::Element*, std::vector<size_t>> controlsAt;
    std::unordered_set<const detail::Element*> labels;
    for (size_t i = 0; i < f->accessibles.size(); ++i) {
        const auto& a = f->accessibles[i];
        if (!a.element) continue;
        // Wrappers around the same content can share one first element, hence a list of records
        // for each element, kept in registration order.
        controlsAt[a.element].push_back(i);
        if (a.label && *a.label) labels.insert(*a.label);
    }
    std::vector<bool> listed(f->accessibles.size(), false);
    std::vector<detail::Element*> stack;
    if (detail::Element* root = graph_->rootElement()) stack.push_back(root);
    std::vector<detail::Element*> kids;
    while (!stack.empty()) {
        detail::Element* el = stack.back();
        stack.pop_back();
        if (auto it = controlsAt.find(el); it != controlsAt.end()) {
            for (size_t i : it->second) {
                out.push_back(describe(f->accessibles[i], focused));
                listed[i] = true;
            }
            // Nothing below a control is walked, so its inner texts are not listed apart. A
            // control registered on a deeper element stays unlisted here and is appended after the
            // walk.
            continue;
        }
        // Labels were collected before the walk because a label can come ahead of its control in
        // the tree.
        if (labels.count(el)) continue;
        if (auto text = detail::staticTextOf(el)) {
            if (text->empty()) continue;
            AccessibilityElement e;
            e.id = detail::mix(el->key, 0x57A71C);
            e.role = AccessibilityRole::staticText;
            e.name = *text;
            e.frame = {el->absOrigin.x, el->absOrigin.y, el->frame.width, el->frame.height};
            out.push_back(std::move(e));
            continue;
        }
        kids.clear();
        el->children(kids);
        // Pushed in reverse so that the first child is popped first: children A, B, C go on as C,
        // B, A, and all of A is listed before B.
        stack.insert(stack.end(), kids.rbegin(), kids.rend());
    }
    // Controls the walk did not reach (drawn outside the tree) still count.
    for (size_t i = 0; i < f->accessibles.size(); ++i)
        if (!listed[i] && f->accessibles[i].element) out.push_back(describe(f->accessibles[i], focused));
    return out;
}

bool ViewGraph::performAccessibilityAction(uint64_t id, AccessibilityAction action) {
    Frame* f = graph_->lastFrame();
    if (!f) return false;
    for (const auto& a : f->accessibles) {
        if (a.id != id || !a.element) continue;
        // Copied: the action may rebuild the frame that holds it.
        std::function<void()> fn;
        switch (action) {
            case AccessibilityAction::press:
                fn = a.press;
                break;
            case AccessibilityAction::increment:
                fn = a.increment;
                break;
            case AccessibilityAction::decrement:
                fn = a.decrement;
                break;
            case AccessibilityAction::focus:
                // Focus has no callback of its own and returns from here, without the invalidate
                // below.
                if (!a.focusId) return false;
                graph_->setFocus(a.focusId);
                return true;
        }
        if (!fn) return false;
        // Neither the record nor the frame may be touched after this call.
        fn();
        graph_->invalidate();  // what it changed may sit behind a binding nothing observes
        return true;
    }
    return false;
}

std::optional<std::string> ViewGraph::accessibilityValue(uint64_t id) const {
    Frame* f = graph_->lastFrame();
    if (!f) return std::nullopt;
    // The getter gives the value as it is now, even if it changed since the frame was built; the
    // recorded text serves controls without one.
    for (const auto& a : f->accessibles)
        if (a.id == id && a.element) return a.currentValue ? a.currentValue() : a.value;
    return std::nullopt;
}

bool ViewGraph::setAccessibilityValue(uint64_t id, const std::string& value) {
    Frame* f = graph_->lastFrame();
    if (!f) return false;
    // A matching record without a setter is passed over and the search goes on, whereas
    // performAccessibilityAction stops at its first match.
    for (const auto& a : f->accessibles)
        if (a.id == id && a.element && a.setValue) {
            // Copied because setting the value may rebuild the frame that owns the record.
            auto set = a.setValue;
            set(value);
            graph_->invalidate();
            return true;
        }
    return false;
}

}  // namespace lf::ui

namespace lf::ui {

View View::accessibilityLabel(std::string label) const {
    // The name is applied at build time, and has no effect when the view registers no control.
    return View(std::make_shared<detail::AccessibilityLabelNode>(*this, std::move(label)));
}

}  // namespace lf::ui
