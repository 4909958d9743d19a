#include "Platform/UI/detail/Accessibility.h"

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
        const size_t slot = ctx.frame->accessibles.size();
        registerAccessible(ctx, mix(id, kSaltAccessible), nullptr, info_, takesFocus ? id : 0);
        buildView(child_, ctx, out);
        if (out.size() > first) ctx.frame->accessibles[slot].element = out[first];
    }

  private:
    AccessibleInfo info_;
};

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

std::string nameOf(const Frame::Accessible& a) {
    if (a.label && *a.label) {
        std::string text = (*a.label)->displayText();
        if (!text.empty()) return text;
    }
    if (!a.name.empty() || a.role == AccessibilityRole::secureField) return a.name;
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
    if (info.value && info.role != AccessibilityRole::secureField) a.value = info.value();
    a.checked = info.checked;
    a.enabled = ctx.env->isEnabled;
    a.focusId = a.enabled ? focusId : 0;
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

std::vector<AccessibilityElement> ViewGraph::accessibilityElements() {
    std::vector<AccessibilityElement> out;
    Frame* f = graph_->lastFrame();
    if (!f) return out;
    for (const auto& a : f->accessibles) {
        if (!a.element) continue;
        AccessibilityElement e;
        e.id = a.id;
        e.role = a.role;
        e.name = detail::nameOf(a);
        e.value = a.value;
        e.frame = {a.element->absOrigin.x, a.element->absOrigin.y, a.element->frame.width, a.element->frame.height};
        e.enabled = a.enabled;
        e.focusable = a.focusId != 0;
        e.focused = a.focusId != 0 && graph_->focusedId() == a.focusId;
        e.checked = a.checked;
        if (a.press) e.actions.push_back(AccessibilityAction::press);
        if (a.increment) e.actions.push_back(AccessibilityAction::increment);
        if (a.decrement) e.actions.push_back(AccessibilityAction::decrement);
        if (a.focusId) e.actions.push_back(AccessibilityAction::focus);
        out.push_back(std::move(e));
    }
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
                if (!a.focusId) return false;
                graph_->setFocus(a.focusId);
                return true;
        }
        if (!fn) return false;
        fn();
        return true;
    }
    return false;
}

bool ViewGraph::setAccessibilityValue(uint64_t id, const std::string& value) {
    Frame* f = graph_->lastFrame();
    if (!f) return false;
    for (const auto& a : f->accessibles)
        if (a.id == id && a.element && a.setValue) {
            auto set = a.setValue;
            set(value);
            return true;
        }
    return false;
}

}  // namespace lf::ui
