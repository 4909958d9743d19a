// The dictation's paste on a real X server: the words land in a Qt text field of another process, and the
// clipboard comes back 0.7 s later unless the user copied something meanwhile.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "App/Dictation/FlowPaste.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/QtMainLoop.h"
#include "Platform/Services/Clipboard.h"
#include "Platform/Services/SyntheticInput.h"
#include "support/FakeWorkspace.h"
#include "support/PasteTarget.h"
#include "support/ScreenProbe.h"
#include "support/TempHome.h"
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
    // What the other program read: the words, marked for clipboard managers as passing through, and no other
    // platform's markers.
    const auto offered = target.find("clipboard ");
    ASSERT_TRUE(offered);
    EXPECT_NE(offered->find("text/plain"), std::string::npos) << *offered;
    EXPECT_NE(offered->find("x-kde-passwordManagerHint=secret"), std::string::npos) << *offered;
    EXPECT_EQ(offered->find("nspasteboard"), std::string::npos) << *offered;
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

TEST(FlowPasteOnX11, PastesIntoAnXterm) {
    LF_RUN_ON_XVFB();
    using namespace lf;
    if (std::system("command -v xterm >/dev/null 2>&1") != 0) GTEST_SKIP() << "xterm is not installed";
    test::ScreenProbe screen;
    ASSERT_TRUE(screen.connected());
    test::WindowManager wm(screen);
    ASSERT_TRUE(wm.running()) << "icewm did not start";
    QtMainLoop loop;

    // An xterm whose shell takes exactly the pasted characters (no line needed) and writes them to a file.
    test::TempHome home;
    const auto out = home.path() / "typed";
    const std::string words = "words in xterm";
    const std::string script = "stty -icanon; head -c " + std::to_string(words.size()) + " > '" + out.string() + "'";
    pid_t xterm = -1;
    {
        std::vector<std::string> args = {"xterm", "-geometry", "60x10+50+50", "-e", "sh", "-c", script};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(::posix_spawnp(&xterm, "xterm", nullptr, nullptr, argv.data(), environ), 0);
    }
    struct Reap {
        pid_t pid;
        ~Reap() {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    } reap{xterm};
    // The xterm holds the keyboard once the window manager has mapped and focused it.
    ::Window window = 0;
    ASSERT_TRUE(test::spinUntil([&] {
        int revert = 0;
        XGetInputFocus(screen.display(), &window, &revert);
        XClassHint hint{};
        if (window <= 1 || !XGetClassHint(screen.display(), window, &hint)) return false;
        const bool isXterm = hint.res_class && std::string(hint.res_class) == "XTerm";
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
        return isXterm;
    })) << "the xterm never took the keyboard";
    test::spinFor(300);

    auto input = SyntheticInput::open();
    ASSERT_TRUE(input->trusted());
    test::FakeWorkspace workspace;
    workspace.frontmost = RunningApplication{"xterm", "XTerm", xterm};
    FlowPaste paste(Clipboard::shared(), *input, FocusedElement::shared(), workspace);
    EXPECT_EQ(paste.insert(words), FlowPaste::Result::pasted);
    EXPECT_TRUE(test::spinUntil([&] { return readFile(out).value_or("") == words; }))
        << "the xterm got \"" << readFile(out).value_or("<nothing>") << "\"";
}
