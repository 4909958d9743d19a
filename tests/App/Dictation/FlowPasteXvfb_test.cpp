// The dictation's paste on a real X server: the words land in a Qt text field of another process, and the
// clipboard comes back 0.7 s later unless the user copied something meanwhile.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "App/Dictation/FlowPaste.h"
#include "Platform/Foundation/QtMainLoop.h"
#include "Platform/Services/Clipboard.h"
#include "Platform/Services/SyntheticInput.h"
#include "support/FakeWorkspace.h"
#include "support/PasteTarget.h"
#include "support/ScreenProbe.h"
#include "support/WindowManager.h"
#include "support/Xvfb.h"

namespace {

std::string clipboardText() {
    auto items = lf::Clipboard::shared().snapshot();
    if (items.empty()) return "";
    auto it = items.front().find("text/plain");
    return it == items.front().end() ? "" : it->second;
}

}  // namespace

TEST(FlowPasteOnX11, PastesIntoAnotherAppsTextFieldAndRestoresTheClipboard) {
    LF_RUN_ON_XVFB();
    using namespace lf;
    test::ScreenProbe screen;
    ASSERT_TRUE(screen.connected());
    test::WindowManager wm(screen);
    ASSERT_TRUE(wm.running()) << "icewm did not start";
    QtMainLoop loop;

    test::PasteTarget target;
    ASSERT_TRUE(target.started());
    ASSERT_TRUE(test::spinUntil([&] { return target.find("ready ").has_value(); }));
    const auto window = std::stoull(*target.find("ready "));
    // The field's window holds the keyboard before anything is pasted.
    ASSERT_TRUE(test::spinUntil([&] {
        ::Window focus = 0;
        int revert = 0;
        XGetInputFocus(screen.display(), &focus, &revert);
        return focus == window;
    }));

    auto input = SyntheticInput::open();
    ASSERT_TRUE(input->trusted()) << "XTest is missing on the test server";
    test::FakeWorkspace workspace;  // no terminal in front: plain Ctrl+V
    FlowPaste paste(Clipboard::shared(), *input, FocusedElement::shared(), workspace);

    // 1. Pasted into the field, and the clipboard comes back after 0.7 s.
    Clipboard::shared().restore({{{"text/plain", "what the user had"}}});
    ASSERT_EQ(clipboardText(), "what the user had");
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(paste.insert("dictated words"), FlowPaste::Result::pasted);
    EXPECT_TRUE(test::spinUntil([&] { return target.saw("text dictated words"); })) << "the field never got the text";
    if (std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(600)) {
        EXPECT_EQ(clipboardText(), "dictated words");
    }
    EXPECT_TRUE(test::spinUntil([&] { return clipboardText() == "what the user had"; }, 5000));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(690));

    // 2. The user copies in the other app within the 0.7 s: the clipboard is left to them.
    EXPECT_EQ(paste.insert(" and more"), FlowPaste::Result::pasted);
    EXPECT_TRUE(test::spinUntil([&] { return target.saw("text dictated words and more"); }));
    target.send("copy copied by the user");
    ASSERT_TRUE(test::spinUntil([&] { return target.saw("copied"); }));
    test::spinFor(1200);
    EXPECT_EQ(clipboardText(), "copied by the user");
}
