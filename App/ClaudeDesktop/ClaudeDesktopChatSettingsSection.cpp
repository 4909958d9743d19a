/*
 * Builds the settings box for the chat watcher: a switch, a footer and at most one orange notice.
 * The switch writes to the watcher and to view state, and that state together with the watcher's
 * availability picks the notice. Permission is asked for only from the switch, while its current
 * status is read again when the box appears.
 */
#include "App/ClaudeDesktop/ClaudeDesktopChatSettingsSection.h"

#include "App/ClaudeDesktop/ClaudeDesktopChatWatcher.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/UI/Controls.h"

namespace lf {

using namespace ui;

View ClaudeDesktopChatSettingsSection::body(Context& ctx) const {
    ClaudeDesktopChatWatcher* w = watcher;
    auto on = ctx.state(w->enabled());
    auto trusted = ctx.state(w->isTrusted());
    const bool available = w->available();
    // Only the user's change acts: showing the box changes nothing.
    Binding<bool> toggle([on] { return on.get(); },
                         [on, trusted, w, available](bool value) {
                             on.set(value);
                             w->setEnabled(value);
                             // Asks only on switching on, where the service is available and trust
                             // is still lacking; the answer lands in `trusted`, which decides
                             // whether the permission notice stays.
                             if (value && available && !trusted.get()) trusted.set(w->requestTrust());
                         });
    std::vector<View> rows{
        Toggle(Text::verbatim(L("claude-desktop.chat.toggle")), toggle).testTag("claude-desktop.toggle"),
        Text::verbatim(L("claude-desktop.chat.footer"))
            .font(Font::system(11))
            .foregroundColor(Color::hex("#8E939C"))
            .fixedSize(false, true)
            .testTag("claude-desktop.footer"),
    };
    // Tested before trust, so a machine without the service gets this notice even with the switch
    // off, and not the permission one.
    if (!available)
        // Where the desktop app cannot exist there is no permission to ask for: the box says why nothing happens.
        rows.push_back(Text::verbatim(L("claude-desktop.chat.unavailable"))
                           .font(Font::system(11))
                           .foregroundColor(Color::orange())
                           .fixedSize(false, true)
                           .testTag("claude-desktop.unavailable"));
    else if (on.get() && !trusted.get())
        rows.push_back(Text::verbatim(L("claude-desktop.chat.needs-accessibility"))
                           .font(Font::system(11))
                           .foregroundColor(Color::orange())
                           .testTag("claude-desktop.needs-accessibility"));
    return GroupBox(VStack(10, HAlign::leading, std::move(rows)).padding(6),
                    Text::verbatim(L("claude-desktop.chat.title")))
        .onAppear([trusted, w] { trusted.set(w->isTrusted()); });
}

}  // namespace lf
