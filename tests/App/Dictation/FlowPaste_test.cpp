/*
 * Runs FlowPaste against an in-memory clipboard, a recorded keystroke sender and a virtual clock.
 * Insert() writes the words to the clipboard, sends the paste keystroke that suits the front
 * window, and puts the old contents back 0.7 s later. The tests cover the cases that break this
 * chain: a copy made in between, missing access, no text field, and modifier keys still held down.
 * In each they check which text ends up on the clipboard and whether a keystroke went out.
 */
#include "App/Dictation/FlowPaste.h"

#include <gtest/gtest.h>

#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Services/Clipboard.h"
#include "support/FakeDictationInput.h"
#include "support/FakeWorkspace.h"
#include "support/TempHome.h"

namespace lf {
namespace {

using Status = FocusedElementInfo::Status;

class FlowPasteTest : public ::testing::Test {
  protected:
    test::TempHome home;
    ManualMainLoop loop;
    Clipboard::Memory clipboard;
    test::FakeSyntheticInput input;
    test::FakeFocusedElement focus;
    test::FakeWorkspace workspace;
    FlowPaste paste{clipboard, input, focus, workspace};

    // The two placeholders keep an empty clipboard and an item without text apart in a failure
    // message.
    static std::string text(const std::vector<ClipboardItem>& items) {
        if (items.empty()) return "<empty>";
        auto it = items.front().find("text/plain");
        return it == items.front().end() ? "<no text>" : it->second;
    }
};

TEST_F(FlowPasteTest, PastesAndRestoresEveryItemAfterSevenTenths) {
    // The explicit length of 5 keeps the zero byte at the end, which a plain literal would lose.
    // Binary data has to come back whole.
    const std::vector<ClipboardItem> before = {{{"image/png", std::string("\x89PNG\0", 5)}, {"text/uri-list", "file:///a.png"}}};
    clipboard.external(before);
    EXPECT_EQ(paste.insert("hello"), FlowPaste::Result::pasted);
    ASSERT_EQ(input.pastes.size(), 1u);
    EXPECT_EQ(input.pastes[0], PasteKeys::controlV);
    const auto written = clipboard.snapshot().front();
    EXPECT_EQ(written.at("text/plain"), "hello");
    // Passing through: clipboard managers keep it out of their history; nothing but the text and that hint.
    EXPECT_EQ(written, (ClipboardItem{{"text/plain", "hello"}, {"x-kde-passwordManagerHint", "secret"}}));
    // 0.69 s and then 0.71 s after the paste: just before and just after the restore.
    loop.advance(0.69);
    EXPECT_EQ(text(clipboard.snapshot()), "hello");
    loop.advance(0.02);
    EXPECT_EQ(clipboard.snapshot(), before);
}

TEST_F(FlowPasteTest, EmptyClipboardComesBackEmpty) {
    paste.insert("hello");
    loop.advance(0.8);
    EXPECT_TRUE(clipboard.snapshot().empty());
}

TEST_F(FlowPasteTest, CopyMeanwhileIsLeftAlone) {
    clipboard.external({{{"text/plain", "old"}}});
    paste.insert("hello");
    loop.advance(0.3);
    // This changes the clipboard 0.4 s before the restore is due, and the restore must then give
    // way, or the user's copy would be lost.
    clipboard.external({{{"text/plain", "copied by the user"}}});
    loop.advance(1);
    EXPECT_EQ(text(clipboard.snapshot()), "copied by the user");
}

TEST_F(FlowPasteTest, TwoQuickPastesLoseTheFirstClipboard) {
    clipboard.external({{{"text/plain", "original"}}});
    paste.insert("first");
    loop.advance(0.3);
    // At 0.3 s the clipboard holds "first", so that is what the second paste remembers. The first
    // restore, due at 0.7 s, finds newer contents and does nothing; the second, due at 1.0 s, puts
    // "first" back.
    paste.insert("second");
    loop.advance(1);
    EXPECT_EQ(text(clipboard.snapshot()), "first");
}

TEST_F(FlowPasteTest, UntrustedLeavesTheTextOnTheClipboard) {
    input.isTrusted = false;
    clipboard.external({{{"text/plain", "old"}}});
    EXPECT_EQ(paste.insert("hello"), FlowPaste::Result::noAccess);
    EXPECT_TRUE(input.pastes.empty());
    // Left for the user to paste: an ordinary item that clipboard history keeps.
    EXPECT_EQ(clipboard.snapshot(), (std::vector<ClipboardItem>{{{"text/plain", "hello"}}}));
    // Goes past the 0.7 s to show that no restore was scheduled: the old contents would take the
    // words away before the user could paste them.
    loop.advance(1);
    EXPECT_EQ(text(clipboard.snapshot()), "hello");
}

TEST_F(FlowPasteTest, EachFrontWindowGetsItsPasteKeystroke) {
    struct Case {
        const char* id;
        PasteKeys keys;
    };
    const Case cases[] = {
        {"org.gnome.Terminal", PasteKeys::controlShiftV},
        {"org.kde.kate", PasteKeys::controlV},
        // No keystroke pastes the clipboard there: Shift+Insert pastes the primary selection, which holds the words.
        {"xterm", PasteKeys::shiftInsert},
        {"urxvt", PasteKeys::shiftInsert},
    };
    for (const auto& c : cases) {
        input.pastes.clear();
        // Set again for each row, because a Shift+Insert paste overwrites the selection. The
        // Ctrl+V and Ctrl+Shift+V rows must leave it as it was.
        clipboard.selection = "what the user selected";
        workspace.frontmost = RunningApplication{c.id, c.id, 42};
        paste.insert(std::string("words for ") + c.id);
        EXPECT_EQ(input.pastes, (std::vector<PasteKeys>{c.keys})) << c.id;
        EXPECT_EQ(clipboard.selection,
                  c.keys == PasteKeys::shiftInsert ? std::string("words for ") + c.id : "what the user selected")
            << c.id;
    }
}

TEST_F(FlowPasteTest, FocusDecisions) {
    struct Case {
        const char* name;
        const char* front;
        FocusedElementInfo info;
        std::optional<bool> answer;
    };
    // The answer has three values: true for a place that takes text, false for one that does not,
    // and no value when it cannot be told. With nothing focused, the front program decides: false
    // in a file manager, unknown elsewhere.
    const Case cases[] = {
        {"text field", "a", {Status::element, "AXTextField", false, false}, true},
        {"web area", "a", {Status::element, "AXWebArea", false, false}, true},
        {"settable value of an unknown role", "a", {Status::element, "AXCustom", true, false}, true},
        {"selected text range", "a", {Status::element, std::nullopt, false, true}, true},
        {"button", "a", {Status::element, "AXButton", false, false}, false},
        {"unknown role", "a", {Status::element, "AXGroup", false, false}, std::nullopt},
        {"nothing focused in a file manager", "org.gnome.Nautilus", {Status::noValue, std::nullopt, false, false},
         false},
        {"nothing focused in another file manager", "org.kde.dolphin", {Status::noValue, std::nullopt, false, false},
         false},
        {"nothing focused elsewhere", "a", {Status::noValue, std::nullopt, false, false}, std::nullopt},
        {"no accessibility", "a", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        workspace.frontmost = RunningApplication{c.front, c.front, 1};
        focus.info = c.info;
        EXPECT_EQ(paste.focusTakesText(), c.answer) << c.name;
    }
}

TEST_F(FlowPasteTest, NoFieldSendsTheKeystrokeAndKeepsTheText) {
    clipboard.external({{{"text/plain", "old"}}});
    workspace.frontmost = RunningApplication{"org.example", "Example", 1};
    focus.info = {Status::element, "AXButton", false, false};
    EXPECT_EQ(paste.insert("hello"), FlowPaste::Result::noField);
    // The keystroke is sent even so. What changes is the clipboard: nothing is restored, and the
    // item carries no hint that would keep it out of clipboard histories.
    EXPECT_EQ(input.pastes.size(), 1u);
    loop.advance(1);
    EXPECT_EQ(clipboard.snapshot(), (std::vector<ClipboardItem>{{{"text/plain", "hello"}}}));
    // Log lines may still be waiting to be written, so the writer is emptied before the file is
    // read.
    AppLogWriter::drain();
    EXPECT_NE(readFile(Paths::logsDir() / "lf.log")
                  .value_or("")
                  .find("[Flow] no text field in org.example (AXButton): the words stay on the clipboard"),
              std::string::npos);
}

TEST_F(FlowPasteTest, TheKeystrokeWaitsUntilModifiersAreReleased) {
    // Sent while the user still holds the paste-again chord, the keystroke would arrive as Ctrl+Super+V.
    clipboard.external({{{"text/plain", "old"}}});
    input.held = true;
    EXPECT_EQ(paste.insert("hello"), FlowPaste::Result::pasted);
    // More than twice the restore delay, so a restore counted from the write would have shown by
    // now.
    loop.advance(1.5);
    EXPECT_TRUE(input.pastes.empty());
    EXPECT_EQ(text(clipboard.snapshot()), "hello") << "nothing restored before the keystroke";
    input.held = false;
    // The keystroke goes out at some point in these 0.05 s. The check at 0.65 s after the release
    // is then at most 0.65 s after it, and the one at 0.75 s at least 0.7 s after it.
    loop.advance(0.05);
    EXPECT_EQ(input.pastes.size(), 1u);
    loop.advance(0.6);
    EXPECT_EQ(text(clipboard.snapshot()), "hello") << "restored 0.7 s after the keystroke, not after the write";
    loop.advance(0.1);
    EXPECT_EQ(text(clipboard.snapshot()), "old");

    // A copy while the keys are held: pasting now would paste the user's copy, so nothing is sent or restored.
    input.pastes.clear();
    input.held = true;
    paste.insert("second");
    loop.advance(0.5);
    // The clipboard no longer holds "second" when the keys come up, so both the keystroke and the
    // restore are dropped.
    clipboard.external({{{"text/plain", "copied meanwhile"}}});
    input.held = false;
    loop.advance(2);
    EXPECT_TRUE(input.pastes.empty());
    EXPECT_EQ(text(clipboard.snapshot()), "copied meanwhile");

    // Keys held for good: after a while the words are left on the clipboard.
    input.held = true;
    paste.insert("third");
    // Six seconds is longer than the paste is willing to wait. Releasing the keys afterwards must
    // not bring the keystroke back.
    loop.advance(6);
    input.held = false;
    loop.advance(2);
    EXPECT_TRUE(input.pastes.empty());
    EXPECT_EQ(text(clipboard.snapshot()), "third");
}

}  // namespace
}  // namespace lf
