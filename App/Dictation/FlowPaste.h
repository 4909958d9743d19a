#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/State/Installed.h"
#include "Platform/Services/Clipboard.h"
#include "Platform/Services/SyntheticInput.h"

namespace lf {

class Workspace;

// Puts dictated text into the front application: saves the whole clipboard, writes the text, sends the paste
// keystroke (see pasteKeys()) and puts the saved clipboard back 0.7 s later unless the clipboard changed meanwhile.
// Text that only passes through the clipboard carries the hint that keeps it out of clipboard managers' history;
// text left there for the user (no access, no text field) does not. The keystroke waits until the user lets go of
// every modifier key (the paste-again chord is still held when it fires). Main thread only.
class FlowPaste {
  public:
    enum class Result { pasted, noAccess, noField };

    FlowPaste(Clipboard& clipboard, SyntheticInput& input, FocusedElement& focus, Workspace& workspace);
    ~FlowPaste();
    FlowPaste(const FlowPaste&) = delete;
    FlowPaste& operator=(const FlowPaste&) = delete;

    static FlowPaste& shared();
    static Installed<FlowPaste>& installed();

    Result insert(const std::string& text);
    // Called as a dictation starts: what insert() asks about the focused element gets ready meanwhile.
    void prepare() { focus_.prepare(); }
    // true, false, or none when it cannot tell.
    std::optional<bool> focusTakesText();
    std::uint16_t vKeyCode();
    // The keystroke the front window pastes with: Ctrl+Shift+V in a terminal, Shift+Insert (which pastes the
    // primary selection) in xterm and urxvt, which have no keystroke for the clipboard; Ctrl+V elsewhere.
    PasteKeys pasteKeys();
    bool trusted();

  private:
    // Sends the keystroke once no modifier key is held any more, then schedules the restore of `saved`.
    void sendWhenReleased(PasteKeys keys, std::shared_ptr<const std::vector<ClipboardItem>> saved,
                          std::int64_t written, double waited);

    Clipboard& clipboard_;
    SyntheticInput& input_;
    FocusedElement& focus_;
    Workspace& workspace_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lf
