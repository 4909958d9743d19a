#include "App/Dictation/FlowPaste.h"

#include <algorithm>

#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Host/LinuxApps.h"
#include "Platform/Host/Workspace.h"
#include "Platform/Services/Clipboard.h"
#include "Platform/Services/SyntheticInput.h"

namespace lf {

static Installed<FlowPaste> gPaste("FlowPaste");

Installed<FlowPaste>& FlowPaste::installed() {
    return gPaste;
}
FlowPaste& FlowPaste::shared() {
    return gPaste.get();
}

FlowPaste::FlowPaste(Clipboard& clipboard, SyntheticInput& input, FocusedElement& focus, Workspace& workspace)
    : clipboard_(clipboard), input_(input), focus_(focus), workspace_(workspace) {}

FlowPaste::~FlowPaste() {
    *alive_ = false;
}

bool FlowPaste::trusted() {
    return input_.trusted();
}

std::uint16_t FlowPaste::vKeyCode() {
    return input_.vKeyCode();
}

namespace {

bool isKind(const std::string& id, const char* kind) {
    const auto& apps = host::linuxApps();
    return std::any_of(apps.begin(), apps.end(),
                       [&](const host::LinuxApp& known) { return known.kind == kind && known.id == id; });
}

}  // namespace

PasteKeys FlowPaste::pasteKeys() {
    auto app = workspace_.frontmostApplication();
    if (!app || !app->bundleIdentifier) return PasteKeys::controlV;
    const std::string& id = *app->bundleIdentifier;
    if (id == "xterm" || id == "urxvt") return PasteKeys::shiftInsert;
    return isKind(id, "terminal") ? PasteKeys::controlShiftV : PasteKeys::controlV;
}

std::optional<bool> FlowPaste::focusTakesText() {
    const auto front = workspace_.frontmostApplication();
    const std::string bundle = front && front->bundleIdentifier ? *front->bundleIdentifier : "?";
    const auto info = focus_.query();
    // A file manager with nothing focused shows files: a paste there would copy files, not type words.
    if (info.status == FocusedElementInfo::Status::noValue)
        return isKind(bundle, "files") ? std::optional(false) : std::nullopt;
    if (info.status != FocusedElementInfo::Status::element) return std::nullopt;
    static const char* textRoles[] = {"AXTextField", "AXTextArea", "AXComboBox", "AXSearchField", "AXWebArea"};
    static const char* otherRoles[] = {"AXList",        "AXOutline",     "AXTable",     "AXRow",      "AXCell",
                                       "AXBrowser",     "AXImage",       "AXButton",    "AXCheckBox", "AXRadioButton",
                                       "AXSlider",      "AXPopUpButton", "AXMenu",      "AXMenuItem", "AXMenuBar",
                                       "AXMenuBarItem", "AXDockItem"};
    const auto is = [&](const auto& list) {
        return info.role && std::any_of(std::begin(list), std::end(list), [&](const char* r) { return *info.role == r; });
    };
    if (is(textRoles)) return true;
    if (info.valueSettable) return true;
    if (info.hasSelectedTextRange) return true;
    if (is(otherRoles)) {
        appendAppLog("[Flow] no text field in " + bundle + " (" + *info.role + "): the words stay on the clipboard");
        return false;
    }
    return std::nullopt;
}

FlowPaste::Result FlowPaste::insert(const std::string& text) {
    auto saved = std::make_shared<const std::vector<ClipboardItem>>(clipboard_.snapshot());
    if (!input_.trusted()) {
        clipboard_.writeText(text, {});
        return Result::noAccess;
    }
    const bool takesText = focusTakesText().value_or(true);
    // Pasted text is gone from the clipboard 0.7 s later: clipboard managers leave it out of their history. Text the
    // user is to paste by hand stays an ordinary item.
    const ClipboardItem passing{{kClipboardManagerHint, kClipboardManagerSecret}};
    clipboard_.writeText(text, takesText ? passing : ClipboardItem{});
    const PasteKeys keys = pasteKeys();
    if (keys == PasteKeys::shiftInsert) clipboard_.writeSelection(text);
    // Where the field is known not to take text the keystroke goes all the same, and the text stays on the clipboard.
    sendWhenReleased(keys, takesText ? saved : nullptr, clipboard_.changeCount(), 0);
    return takesText ? Result::pasted : Result::noField;
}

void FlowPaste::sendWhenReleased(PasteKeys keys, std::shared_ptr<const std::vector<ClipboardItem>> saved,
                                 std::int64_t written, double waited) {
    constexpr double poll = 0.03, limit = 5;
    // Someone copied while we waited: the clipboard no longer holds the words, so pasting would paste theirs.
    if (clipboard_.changeCount() != written) return;
    if (input_.modifiersHeld()) {
        if (waited >= limit) {
            appendAppLog("[Flow] modifier keys still held after 5 s: the words stay on the clipboard");
            return;
        }
        MainLoop::shared().postAfter(poll, [this, alive = std::weak_ptr<bool>(alive_), keys, saved, written, waited] {
            auto owner = alive.lock();
            if (owner && *owner) sendWhenReleased(keys, saved, written, waited + poll);
        });
        return;
    }
    input_.sendPaste(keys);
    if (!saved) return;
    const auto count = clipboard_.changeCount();
    // Put back what the user had, unless something else changed the clipboard meanwhile.
    MainLoop::shared().postAfter(0.7, [this, alive = std::weak_ptr<bool>(alive_), count, saved] {
        auto owner = alive.lock();
        if (!owner || !*owner) return;
        if (clipboard_.changeCount() == count) clipboard_.restore(*saved);
    });
}

}  // namespace lf
