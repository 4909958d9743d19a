// The view layer's demo window, end to end: the built demo on a private X server with a window manager, driven by a
// person's keys and wheel through XTest. Tab walks the form in order, keys operate its controls, typing goes into the
// long note, the wheel scrolls the lazy list of messages; a screenshot is saved for a person to look at.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/ScreenProbe.h"
#include "support/TempHome.h"
#include "support/WindowManager.h"
#include "support/Xvfb.h"

using namespace lf::test;

namespace {

// The demo in a home of its own, its reports in a file.
class Demo {
  public:
    explicit Demo(const std::string& display) : out_(home_.path() / "demo-out.txt") {
        const std::string h = home_.path().string();
        std::vector<std::string> env = {"PATH=/usr/bin:/bin",           "HOME=" + h,
                                        "XDG_CONFIG_HOME=" + h + "/.config", "XDG_DATA_HOME=" + h + "/.local/share",
                                        "XDG_STATE_HOME=" + h + "/.local/state", "XDG_CACHE_HOME=" + h + "/.cache",
                                        "LANG=C.UTF-8",                 "QT_QPA_PLATFORM=xcb",
                                        "DISPLAY=" + display};
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        char* argv[] = {const_cast<char*>(LF_VIEW_DEMO_EXECUTABLE), nullptr};
        if (::posix_spawn(&pid_, LF_VIEW_DEMO_EXECUTABLE, &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Demo() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    bool started() const { return pid_ > 0; }
    const std::filesystem::path& home() const { return home_.path(); }
    std::string output() const {
        std::ifstream in(out_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The "[Demo] " reports so far, without that prefix.
    std::vector<std::string> reports() const {
        std::vector<std::string> out;
        std::istringstream in(output());
        for (std::string line; std::getline(in, line);)
            if (line.rfind("[Demo] ", 0) == 0) out.push_back(line.substr(7));
        return out;
    }
    // The first report from index `from` on that starts with `prefix`, waiting up to `seconds` for it.
    std::optional<std::string> next(const std::string& prefix, size_t& from, double seconds = 3) {
        std::optional<std::string> found;
        WindowManager::waitUntil(
            [&] {
                auto all = reports();
                for (size_t i = from; i < all.size(); ++i)
                    if (all[i].rfind(prefix, 0) == 0) {
                        found = all[i];
                        from = i + 1;
                        return true;
                    }
                return false;
            },
            seconds);
        return found;
    }
    std::optional<int> exitStatus(double seconds) {
        int status = 0;
        if (!WindowManager::waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, seconds))
            return std::nullopt;
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    pid_t pid() const { return pid_; }

  private:
    TempDir home_;
    std::filesystem::path out_;
    pid_t pid_ = -1;
    bool exited_ = false;
};

void type(const ScreenProbe& screen, const std::string& text) {
    for (char c : text) screen.key(c == ' ' ? XK_space : static_cast<unsigned long>(c));
}

}  // namespace

TEST(ViewDemoOnX11, TabWalksTheFormTypingEditsTheNoteAndTheListScrolls) {
    LF_RUN_ON_XVFB();
    ScreenProbe screen;
    ASSERT_TRUE(screen.connected());
    WindowManager wm(screen);
    ASSERT_TRUE(wm.running()) << "icewm did not start";
    Demo demo(std::getenv("DISPLAY"));
    ASSERT_TRUE(demo.started());

    size_t at = 0;
    auto window = demo.next("window ", at, 15);
    ASSERT_TRUE(window) << demo.output();
    unsigned long id = 0;
    ScreenRect frame;
    ASSERT_EQ(std::sscanf(window->c_str(), "window %lu %d %d %d %d", &id, &frame.x, &frame.y, &frame.width,
                          &frame.height),
              5);
    EXPECT_EQ(frame.width, 1000);
    EXPECT_EQ(frame.height, 680);
    ASSERT_TRUE(demo.next("focus none", at)) << demo.output();
    // The window holds the keyboard before the keys are typed.
    ASSERT_TRUE(WindowManager::waitUntil(
        [&] {
            ::Window focus = 0;
            int revert = 0;
            XGetInputFocus(screen.display(), &focus, &revert);
            return focus == id;
        },
        5));

    // Tab by Tab through the form, operating each control on the way.
    struct Stop {
        const char* focus;  // the focused control as assistive technology names it
        std::vector<std::pair<unsigned long, const char*>> steps;  // a key the person then presses, what it changes
    } stops[] = {
        {"tab Compose", {{XK_Right, "tab 1"}, {XK_Left, "tab 0"}}},
        {"textField Your name", {{XK_a, "name a"}, {XK_n, "name an"}}},
        {"secureField Key", {{XK_x, "key 1"}, {XK_y, "key 2"}}},
        {"toggle Sync notes", {{XK_space, "sync off"}}},
        {"picker Theme", {{XK_Right, "theme 1"}}},
        {"stepper Copies: 2", {{XK_Up, "copies 3"}}},
        {"slider ", {{XK_Right, "volume 0.6"}}},
        {"button Save", {{XK_space, "saved"}}},
    };
    // Focus reports that a step causes (the tab bar's tab renamed) are not the next Tab's.
    auto settle = [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        at = demo.reports().size();
    };
    for (const auto& s : stops) {
        SCOPED_TRACE(s.focus);
        settle();
        screen.key(XK_Tab);
        auto focus = demo.next("focus ", at);
        ASSERT_TRUE(focus) << demo.output();
        EXPECT_EQ(focus->rfind(std::string("focus ") + s.focus, 0), 0u) << *focus;
        for (const auto& [key, report] : s.steps) {
            screen.key(key);
            EXPECT_TRUE(demo.next(report, at)) << "no \"" << report << "\"\n" << demo.output();
        }
    }

    // On into the note: typing goes in at the caret, at its end.
    settle();
    screen.key(XK_Tab);
    auto focus = demo.next("focus ", at);
    ASSERT_TRUE(focus);
    EXPECT_EQ(focus->rfind("focus textEditor", 0), 0u) << *focus;
    type(screen, "hello xvfb ");
    std::optional<std::string> note;
    for (std::optional<std::string> r; (r = demo.next("note ", at, 2));) note = r;
    ASSERT_TRUE(note) << demo.output();
    EXPECT_EQ(note->substr(note->size() - 13), "\\nhello xvfb ") << *note;
    EXPECT_NE(note->find(" Line 1: "), std::string::npos) << "the note's start is kept: " << *note;

    // The wheel over the list scrolls it: rows far down are built as they come into view.
    const int listX = frame.x + 150, listY = frame.y + 400;
    const QImage before = screen.grab({frame.x, frame.y + 60, 290, 560});
    screen.pointer(listX, listY);
    for (int i = 0; i < 80; ++i) {
        XTestFakeButtonEvent(screen.display(), 5, 1, 0);
        XTestFakeButtonEvent(screen.display(), 5, 0, 0);
        XSync(screen.display(), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
    int deepest = 0;
    WindowManager::waitUntil(
        [&] {
            for (const auto& r : demo.reports()) {
                int row = 0;
                if (std::sscanf(r.c_str(), "row %d shown", &row) == 1) deepest = std::max(deepest, row);
            }
            return deepest >= 40;
        },
        5);
    EXPECT_GE(deepest, 40) << "the list did not scroll far";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_NE(screen.grab({frame.x, frame.y + 60, 290, 560}), before) << "the list looks the same after scrolling";

    screen.grab({0, 0, 1280, 800}).save(QString::fromStdString((artifactsDir() / "ViewDemo-xvfb.png").string()));

    // A termination request ends it cleanly, and the window's frame was kept for the next launch.
    ::kill(demo.pid(), SIGTERM);
    EXPECT_EQ(demo.exitStatus(5), 0) << demo.output();
    std::ifstream defaults(demo.home() / ".config/LedgeFinch/defaults.json");
    std::stringstream text;
    text << defaults.rdbuf();
    EXPECT_NE(text.str().find("\"NSWindow Frame ViewDemoWindow\""), std::string::npos) << text.str();
}
