// The dictation's paste on a real X server: the words land in a Qt text field of another process, and the
// clipboard comes back 0.7 s later unless the user copied something meanwhile.
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "App/Dictation/FlowPaste.h"
#include "Platform/Foundation/QtMainLoop.h"
#include "Platform/Services/Clipboard.h"
#include "Platform/Services/SyntheticInput.h"
#include "support/FakeWorkspace.h"
#include "support/ScreenProbe.h"
#include "support/WindowManager.h"
#include "support/Xvfb.h"

extern char** environ;

namespace {

// The other application: a window holding one text field. It reports "ready <window id>" and every change of its
// text as "text <text>"; "copy <text>" on its standard input puts that text on the clipboard, as a user's Ctrl+C.
int textFieldMain() {
    int argc = 1;
    char name[] = "paste-target";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QLineEdit field;
    field.resize(400, 40);
    field.setWindowTitle("paste target");
    QObject::connect(&field, &QLineEdit::textChanged, [](const QString& t) {
        std::printf("text %s\n", t.toStdString().c_str());
        std::fflush(stdout);
    });
    QSocketNotifier input(0, QSocketNotifier::Read);
    std::string pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buf[256];
        const ssize_t n = ::read(0, buf, sizeof buf);
        if (n <= 0) {
            app.quit();
            return;
        }
        pending.append(buf, static_cast<size_t>(n));
        for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
            const std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (line.rfind("copy ", 0) == 0) {
                QGuiApplication::clipboard()->setText(QString::fromStdString(line.substr(5)));
                std::printf("copied\n");
                std::fflush(stdout);
            }
        }
    });
    field.show();
    field.activateWindow();
    field.setFocus();
    QTimer::singleShot(0, [&] {
        std::printf("ready %llu\n", static_cast<unsigned long long>(field.winId()));
        std::fflush(stdout);
    });
    QTimer::singleShot(60000, &app, &QApplication::quit);
    return app.exec();
}

// Runs before the tests' main when the test binary is started as the other application.
const int kChild = [] {
    if (std::getenv("LF_PASTE_TARGET")) std::exit(textFieldMain());
    return 0;
}();

class TargetApp {
  public:
    TargetApp() {
        int out[2], in[2];
        if (::pipe(out) != 0 || ::pipe(in) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.emplace_back("LF_PASTE_TARGET=1");
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        char self[] = "/proc/self/exe";
        char* argv[] = {self, nullptr};
        if (::posix_spawn(&pid_, self, &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(in[0]);
        out_ = out[0];
        in_ = in[1];
        ::fcntl(out_, F_SETFL, O_NONBLOCK);
    }
    ~TargetApp() {
        if (in_ >= 0) ::close(in_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    bool started() const { return pid_ > 0; }
    void send(const std::string& line) {
        const std::string l = line + "\n";
        (void)!::write(in_, l.data(), l.size());
    }
    // Lines read so far.
    const std::vector<std::string>& lines() {
        char buf[512];
        for (ssize_t n; (n = ::read(out_, buf, sizeof buf)) > 0;) {
            partial_.append(buf, static_cast<size_t>(n));
            for (auto nl = partial_.find('\n'); nl != std::string::npos; nl = partial_.find('\n')) {
                lines_.push_back(partial_.substr(0, nl));
                partial_.erase(0, nl + 1);
            }
        }
        return lines_;
    }
    bool saw(const std::string& line) {
        for (const auto& l : lines())
            if (l == line) return true;
        return false;
    }
    std::optional<std::string> find(const std::string& prefix) {
        for (const auto& l : lines())
            if (l.rfind(prefix, 0) == 0) return l.substr(prefix.size());
        return std::nullopt;
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1, in_ = -1;
    std::string partial_;
    std::vector<std::string> lines_;
};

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

    TargetApp target;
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
