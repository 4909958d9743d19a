#pragma once
// A desktop as a person has it on the test's X server: a window manager (icewm) and an ordinary window that holds
// the keyboard, as a terminal would, recording the keys typed into it. Header-only, next to ScreenProbe.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <string>
#include <thread>

#include "support/ScreenProbe.h"

#include <X11/Xatom.h>

extern char** environ;

namespace lf::test {

// icewm on DISPLAY for the test's lifetime; `running()` once it manages the screen.
class WindowManager {
  public:
    explicit WindowManager(const ScreenProbe& screen) : screen_(screen) {
        char* argv[] = {const_cast<char*>("icewm"), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 01, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 01, 0);
        if (::posix_spawnp(&pid_, "icewm", &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        running_ = pid_ > 0 && waitUntil([&] { return managing(); }, 30);
    }
    ~WindowManager() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    bool running() const { return running_; }

    static bool waitUntil(const std::function<bool()>& done, double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

  private:
    // A window manager announces itself on the root window (EWMH).
    bool managing() const {
        Display* d = screen_.display();
        Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", 0);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const bool found = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, 0, XA_WINDOW, &type, &format,
                                              &count, &after, &data) == 0 &&
                           count == 1;
        if (data) XFree(data);
        return found;
    }

    const ScreenProbe& screen_;
    pid_t pid_ = -1;
    bool running_ = false;
};

// An ordinary top-level window that the window manager frames and that takes the keyboard, as a terminal does.
class TerminalWindow {
  public:
    // `appClass`, when given, names the application as a window manager and the desktop's window lists know it
    // (WM_CLASS).
    explicit TerminalWindow(const ScreenProbe& screen, ScreenRect at = {100, 300, 400, 300},
                            const char* appClass = nullptr)
        : display_(XOpenDisplay(DisplayString(screen.display()))) {
        if (!display_) return;
        XSetWindowAttributes a{};
        a.background_pixel = WhitePixel(display_, DefaultScreen(display_));
        a.event_mask = KeyPressMask | FocusChangeMask | StructureNotifyMask;
        window_ = XCreateWindow(display_, DefaultRootWindow(display_), at.x, at.y, unsigned(at.width),
                                unsigned(at.height), 0, CopyFromParent, InputOutput, nullptr,
                                CWBackPixel | CWEventMask, &a);
        XStoreName(display_, window_, "Terminal");
        if (appClass) {
            std::string instance = appClass;
            for (char& c : instance) c = char(std::tolower((unsigned char)c));
            XClassHint hint{instance.data(), const_cast<char*>(appClass)};
            XSetClassHint(display_, window_, &hint);
        }
        XWMHints hints{};
        hints.flags = InputHint;
        hints.input = 1;
        XSetWMHints(display_, window_, &hints);
        XMapWindow(display_, window_);
        XSync(display_, 0);
        WindowManager::waitUntil([&] { return viewable(); }, 20);
        focus();
    }
    ~TerminalWindow() {
        if (display_) XCloseDisplay(display_);
    }
    TerminalWindow(const TerminalWindow&) = delete;
    TerminalWindow& operator=(const TerminalWindow&) = delete;

    // Gives it the keyboard as a click on it would: through the window manager, then waits for it.
    bool focus() {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = window_;
        e.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", 0);
        e.xclient.format = 32;
        e.xclient.data.l[0] = 2;
        XSendEvent(display_, DefaultRootWindow(display_), 0, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XSync(display_, 0);
        return WindowManager::waitUntil([&] { return hasKeyboard(); }, 20);
    }
    bool hasKeyboard() const {
        ::Window focus = 0;
        int revert = 0;
        XGetInputFocus(display_, &focus, &revert);
        return focus == window_;
    }
    // The text of the key presses it received so far (printable keys only).
    std::string typed() {
        while (XPending(display_) > 0) {
            XEvent e;
            XNextEvent(display_, &e);
            if (e.type != 2 /* KeyPress */) continue;
            char text[8] = {};
            KeySym sym = 0;
            const int n = XLookupString(&e.xkey, text, sizeof text - 1, &sym, nullptr);
            typed_.append(text, size_t(std::max(n, 0)));
        }
        return typed_;
    }

  private:
    bool viewable() const {
        XWindowAttributes a{};
        return XGetWindowAttributes(display_, window_, &a) && a.map_state == IsViewable;
    }

    Display* display_ = nullptr;
    ::Window window_ = 0;
    std::string typed_;
};

}  // namespace lf::test
