// The window list of wlroots compositors against a compositor of the test's own (libwayland-server on a private
// socket) that offers the foreign-toplevel protocol and a seat: what the list shows, what it asks the compositor to
// activate, and how it follows windows coming, changing and going, and a compositor that hangs or goes away.
#include "Platform/Host/ForeignToplevelList.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-server.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "Platform/Host/SwayWindowList.h"
#include "Platform/Host/X11Workspace.h"
#include "support/Sway.h"
#include "support/TempHome.h"
#include "support/Xvfb.h"
#include "wlr-foreign-toplevel-management-unstable-v1-server-protocol.h"

namespace {

using namespace lf;
using host::ForeignToplevelList;
using host::WindowInfo;

// The compositor side, on a thread of its own. Its windows change only through run(), on that thread.
class FakeCompositor {
  public:
    // A closed window keeps its place in windows_ with open set to false, so the indices handed to
    // the tests stay valid. There is one handle for each manager the window was announced to.
    struct Window {
        std::string title, appId;
        bool minimized = false, activated = false, open = true;
        std::vector<wl_resource*> handles;
    };
    struct Options {
        bool offersList = true;
        bool offersSeat = true;
    };

    // Everything is set up on the caller's thread before the loop's thread starts. The socket is
    // already listening by then, so a client may connect as soon as the constructor returns.
    explicit FakeCompositor(Options options) : path_(dir_.path() / "wayland-fake") {
        display_ = wl_display_create();
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address was zeroed, so leaving out the last byte keeps the path terminated.
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0 ||
            wl_display_add_socket_fd(display_, fd) != 0)
            ADD_FAILURE() << "the fake compositor's socket: " << std::strerror(errno);
        if (options.offersList)
            wl_global_create(display_, &zwlr_foreign_toplevel_manager_v1_interface, 3, this, bindManager);
        if (options.offersSeat) wl_global_create(display_, &wl_seat_interface, 1, this, bindSeat);
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // The eventfd lets another thread interrupt the loop's wait: a write makes it readable and
        // the loop then calls runQueued() on its own thread.
        wakeSource_ = wl_event_loop_add_fd(wl_display_get_event_loop(display_), wake_, WL_EVENT_READABLE, runQueued, this);
        thread_ = std::thread([this] {
            while (!quit_) {
                // While frozen the loop neither reads nor answers, yet the connections stay open,
                // which to a client looks like a hang and not like a disconnect.
                if (frozen_) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    continue;
                }
                // The 20 ms limit makes the loop look at quit_ and frozen_ again even when no
                // client sends anything.
                wl_event_loop_dispatch(wl_display_get_event_loop(display_), 20);
                wl_display_flush_clients(display_);
            }
            // Clients are destroyed first, on the thread that owns the state: the destructors of
            // their resources still erase themselves from managers_ and windows_.
            wl_display_destroy_clients(display_);
            wl_event_source_remove(wakeSource_);
            wl_display_destroy(display_);
        });
    }
    ~FakeCompositor() {
        // The thread has to be joined before the eventfd is closed, because its loop still watches
        // that descriptor.
        goAway();
        ::close(wake_);
    }

    std::string socket() const { return path_.string(); }

    // Runs on the compositor's thread and waits for it.
    void run(std::function<void()> fn) {
        // The caller blocks until the loop has run the task, which lets fn capture locals by
        // reference. It must not be called from the compositor's thread, while frozen, or after
        // goAway(), since the wait would not end.
        std::packaged_task<void()> task(std::move(fn));
        auto done = task.get_future();
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(task));
        }
        // Writes add up in the eventfd, so several may cause a single wake-up. No task is lost by
        // that, because runQueued() takes the whole queue.
        const std::uint64_t one = 1;
        EXPECT_EQ(::write(wake_, &one, sizeof one), ssize_t(sizeof one));
        done.wait();
    }

    size_t addWindow(std::string title, std::string appId, bool activated = false, bool minimized = false) {
        size_t index = 0;
        run([&] {
            // The order follows the fields of Window, with minimized before activated, the reverse
            // of this function's parameters.
            windows_.push_back({std::move(title), std::move(appId), minimized, activated, true, {}});
            index = windows_.size() - 1;
            // Clients already connected hear of the window now; those that bind later get it from
            // bindManager().
            for (wl_resource* manager : managers_) announce(manager, index);
        });
        return index;
    }
    void retitle(size_t index, std::string title) {
        run([&] {
            windows_[index].title = std::move(title);
            describeEverywhere(index);
        });
    }
    void close(size_t index) {
        run([&] {
            Window& w = windows_[index];
            // Handles are not destroyed here. Each lives on until its client destroys it or
            // disconnects, but a manager bound from now on is not told of the window.
            w.open = false;
            for (wl_resource* handle : w.handles) zwlr_foreign_toplevel_handle_v1_send_closed(handle);
        });
    }
    // The app ids the client asked to activate, with the seat it named.
    std::vector<std::string> activations() {
        std::vector<std::string> out;
        // The copy is made on the compositor's thread, so it cannot race with activate() appending
        // to the list.
        run([&] { out = activations_; });
        return out;
    }
    // The flag is set directly and not through run(), because a frozen loop would never get to the
    // task that unfreezes it.
    void freeze(bool frozen) { frozen_ = frozen; }
    // The compositor quits: its clients' connections end.
    void goAway() {
        frozen_ = false;
        quit_ = true;
        // The check allows a second call: the destructor calls this again after a test has already
        // done so.
        if (thread_.joinable()) thread_.join();
    }

  private:
    // The window is held by index, since a pointer into windows_ would dangle once the vector
    // grows.
    struct HandleData {
        FakeCompositor* self;
        size_t window;
    };

    static int runQueued(int, std::uint32_t, void* data) {
        auto* self = static_cast<FakeCompositor*>(data);
        // Reading resets the eventfd to zero. Left unread it would stay readable and wake the loop
        // again at once, without end.
        std::uint64_t count = 0;
        (void)::read(self->wake_, &count, sizeof count);
        std::vector<std::packaged_task<void()>> tasks;
        {
            std::lock_guard lock(self->mutex_);
            // The queue is swapped out under the lock and run without it, so a task never holds up
            // a thread that is queueing another.
            tasks.swap(self->queue_);
        }
        for (auto& task : tasks) task();
        wl_display_flush_clients(self->display_);
        return 0;
    }

    static void bindManager(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
        auto* self = static_cast<FakeCompositor*>(data);
        wl_resource* manager = wl_resource_create(client, &zwlr_foreign_toplevel_manager_v1_interface, int(version), id);
        // The table is static because libwayland keeps the pointer to it, not a copy. Its one
        // request, stop, answers with finished and then ends the manager.
        static const struct zwlr_foreign_toplevel_manager_v1_interface impl{[](wl_client*, wl_resource* resource) {
            zwlr_foreign_toplevel_manager_v1_send_finished(resource);
            wl_resource_destroy(resource);
        }};
        // This destructor runs after stop and also when the client disconnects, so managers_ never
        // keeps a dead resource for addWindow() to announce to.
        wl_resource_set_implementation(manager, &impl, self, [](wl_resource* resource) {
            auto* self = static_cast<FakeCompositor*>(wl_resource_get_user_data(resource));
            std::erase(self->managers_, resource);
        });
        self->managers_.push_back(manager);
        // A client that binds late is told of the windows already open, in the order they were
        // added.
        for (size_t i = 0; i < self->windows_.size(); ++i)
            if (self->windows_[i].open) self->announce(manager, i);
    }
    static void bindSeat(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
        // The seat exists only to be named in an activate request. Its pointer, keyboard and touch
        // requests do nothing, and it never announces any capability.
        wl_resource* seat = wl_resource_create(client, &wl_seat_interface, int(version), id);
        static const struct wl_seat_interface impl{[](wl_client*, wl_resource*, std::uint32_t) {},
                                                   [](wl_client*, wl_resource*, std::uint32_t) {},
                                                   [](wl_client*, wl_resource*, std::uint32_t) {},
                                                   [](wl_client*, wl_resource* r) { wl_resource_destroy(r); }};
        wl_resource_set_implementation(seat, &impl, data, nullptr);
    }

    void announce(wl_resource* manager, size_t index) {
        // Id 0 has the library pick an id from the server's range, as needed for an object that
        // the compositor creates and not the client.
        wl_resource* handle = wl_resource_create(wl_resource_get_client(manager),
                                                 &zwlr_foreign_toplevel_handle_v1_interface,
                                                 wl_resource_get_version(manager), 0);
        static const struct zwlr_foreign_toplevel_handle_v1_interface impl{
            .set_maximized = [](wl_client*, wl_resource*) {},
            .unset_maximized = [](wl_client*, wl_resource*) {},
            .set_minimized = [](wl_client*, wl_resource*) {},
            .unset_minimized = [](wl_client*, wl_resource*) {},
            .activate = [](wl_client*, wl_resource* resource, wl_resource* seat) {
                auto* d = static_cast<HandleData*>(wl_resource_get_user_data(resource));
                d->self->activate(d->window, seat != nullptr);
            },
            .close = [](wl_client*, wl_resource*) {},
            .set_rectangle = [](wl_client*, wl_resource*, wl_resource*, std::int32_t, std::int32_t, std::int32_t,
                                std::int32_t) {},
            .destroy = [](wl_client*, wl_resource* resource) { wl_resource_destroy(resource); },
            .set_fullscreen = [](wl_client*, wl_resource*, wl_resource*) {},
            .unset_fullscreen = [](wl_client*, wl_resource*) {},
        };
        // The resource owns its HandleData. The destructor below takes the handle out of its
        // window and frees the data, whether the client destroyed the handle or its connection
        // ended.
        wl_resource_set_implementation(handle, &impl, new HandleData{this, index}, [](wl_resource* resource) {
            auto* d = static_cast<HandleData*>(wl_resource_get_user_data(resource));
            std::erase(d->self->windows_[d->window].handles, resource);
            delete d;
        });
        windows_[index].handles.push_back(handle);
        // This event introduces the handle to the client, so it has to go out before any event
        // sent on the handle itself.
        zwlr_foreign_toplevel_manager_v1_send_toplevel(manager, handle);
        describe(handle, windows_[index]);
    }
    static void describe(wl_resource* handle, const Window& w) {
        zwlr_foreign_toplevel_handle_v1_send_title(handle, w.title.c_str());
        zwlr_foreign_toplevel_handle_v1_send_app_id(handle, w.appId.c_str());
        wl_array states;
        wl_array_init(&states);
        // wl_array_add() grows the array and returns the new, uninitialised room, which is filled
        // at once. The state event carries its states as an array of 32-bit values.
        auto add = [&](std::uint32_t s) { *static_cast<std::uint32_t*>(wl_array_add(&states, sizeof s)) = s; };
        if (w.minimized) add(ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MINIMIZED);
        if (w.activated) add(ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED);
        zwlr_foreign_toplevel_handle_v1_send_state(handle, &states);
        wl_array_release(&states);
        // A client applies title, app id and state together when done arrives, so it is sent last.
        zwlr_foreign_toplevel_handle_v1_send_done(handle);
    }
    void describeEverywhere(size_t index) {
        for (wl_resource* handle : windows_[index].handles) describe(handle, windows_[index]);
    }
    // As a compositor does: the window comes to the front and takes the focus from the one that had it.
    void activate(size_t index, bool withSeat) {
        // The request is recorded even if it changes nothing, and marked when it came without a
        // seat, so a comparison with the plain app id fails.
        activations_.push_back(windows_[index].appId + (withSeat ? "" : " (no seat)"));
        for (size_t i = 0; i < windows_.size(); ++i) {
            const bool now = i == index;
            // Only windows whose state really changes are described again. With firefox active and
            // kitty asked for, kitty turns active and firefox inactive, while the other windows
            // send nothing.
            if (!windows_[i].open || windows_[i].activated == now) continue;
            windows_[i].activated = now;
            windows_[i].minimized = false;
            describeEverywhere(i);
        }
    }

    test::TempDir dir_;
    std::filesystem::path path_;
    wl_display* display_ = nullptr;
    int wake_ = -1;
    wl_event_source* wakeSource_ = nullptr;
    std::mutex mutex_;
    std::vector<std::packaged_task<void()>> queue_;
    std::thread thread_;
    // Set on the test's thread and read by the compositor's, hence atomic.
    std::atomic<bool> quit_{false}, frozen_{false};
    // The compositor thread's own.
    std::vector<Window> windows_;
    std::vector<wl_resource*> managers_;
    std::vector<std::string> activations_;
};

// Reduces the windows to pairs of app id and title in listed order, and checks on the way what
// holds for each window of this protocol.
std::vector<std::pair<std::string, std::string>> shown(const std::vector<WindowInfo>& windows) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& w : windows) {
        EXPECT_EQ(w.pid, 0) << "the protocol names no process";
        EXPECT_EQ(w.wmClass, w.wmInstance);
        out.emplace_back(w.wmClass, w.title);
    }
    return out;
}

std::uint64_t idOf(const std::vector<WindowInfo>& windows, const std::string& appId) {
    for (const auto& w : windows)
        if (w.wmClass == appId) return w.id;
    // Zero stands for an app id that is not listed.
    return 0;
}

using Shown = std::vector<std::pair<std::string, std::string>>;

// Four windows are open but two are listed: LedgeFinch is left out by the app id given to open(),
// Nautilus because it is minimized. Firefox comes before kitty, although it was added later,
// because it is active.
TEST(ForeignToplevelList, ListsOtherAppsWindowsActiveFirstAndActivatesOne) {
    FakeCompositor compositor({});
    const size_t kitty = compositor.addWindow("~/proj: claude", "kitty");
    const size_t firefox = compositor.addWindow("Docs", "firefox", /*activated=*/true);
    compositor.addWindow("LedgeFinch", "fr.vaskeldrune.LedgeFinch");
    compositor.addWindow("Files", "org.gnome.Nautilus", false, /*minimized=*/true);
    auto list = ForeignToplevelList::open(compositor.socket(), {"fr.vaskeldrune.LedgeFinch"});
    ASSERT_TRUE(list);

    auto windows = list->windows();
    EXPECT_EQ(shown(windows), (Shown{{"firefox", "Docs"}, {"kitty", "~/proj: claude"}}));
    ASSERT_TRUE(list->activeWindow());
    EXPECT_EQ(list->activeWindow()->wmClass, "firefox");

    ASSERT_TRUE(list->activate(idOf(windows, "kitty")));
    EXPECT_EQ(compositor.activations(), std::vector<std::string>{"kitty"});
    EXPECT_EQ(list->activeWindow().value_or(WindowInfo{}).wmClass, "kitty");
    EXPECT_EQ(shown(list->windows()).front().first, "kitty");

    // Windows come, change and go between two questions.
    const std::uint64_t firefoxId = idOf(windows, "firefox");
    compositor.addWindow("foot", "foot");
    compositor.retitle(kitty, "~/proj: tests");
    compositor.close(firefox);
    // No window is activated in between, so kitty still leads. The closed firefox is gone, and its
    // old id is refused just like one that never existed.
    EXPECT_EQ(shown(list->windows()), (Shown{{"kitty", "~/proj: tests"}, {"foot", "foot"}}));
    EXPECT_FALSE(list->activate(firefoxId));
    EXPECT_FALSE(list->activate(987654));
    // Still a single entry: the two refused calls sent no request to the compositor.
    EXPECT_EQ(compositor.activations(), std::vector<std::string>{"kitty"});
}

// The jump to an agent's terminal on such a desktop: the workspace finds the terminal by its app id and has the
// compositor activate its window.
TEST(ForeignToplevelList, TheWorkspaceFindsAndActivatesATerminalByItsAppId) {
    FakeCompositor compositor({});
    compositor.addWindow("Docs", "firefox", /*activated=*/true);
    compositor.addWindow("~/proj: claude", "kitty");
    auto list = ForeignToplevelList::open(compositor.socket());
    ASSERT_TRUE(list);
    test::TempDir noEntries;
    host::X11Workspace::Options options;
    // The workspace borrows the list through a raw pointer. It is declared after the list and so
    // destroyed before it.
    options.windows = list.get();
    options.activateWindow = [&](std::uint64_t id) { return list->activate(id); };
    // An empty directory keeps the desktop entries installed on the machine out of the result.
    options.dataDirs = {noEntries.path()};
    host::X11Workspace workspace(std::move(options));

    const auto apps = workspace.runningApplications();
    const auto terminal = std::find_if(apps.begin(), apps.end(), [](const RunningApplication& a) {
        // The window's app id is plain kitty, yet the application is expected under its full
        // identifier, as firefox is further down.
        return a.bundleIdentifier == std::optional<std::string>("net.kovidgoyal.kitty");
    });
    ASSERT_NE(terminal, apps.end());
    EXPECT_EQ(terminal->processIdentifier, 0);
    ASSERT_TRUE(workspace.frontmostApplication());
    EXPECT_EQ(workspace.frontmostApplication()->bundleIdentifier, std::optional<std::string>("org.mozilla.firefox"));
    EXPECT_TRUE(workspace.activate(*terminal, true));
    EXPECT_EQ(compositor.activations(), std::vector<std::string>{"kitty"});
}

TEST(ForeignToplevelList, NoListWhereNoCompositorOffersOne) {
    test::TempDir dir;
    // Nothing listens at this path, so the connection itself fails. The next case does connect,
    // but finds no window list on offer.
    EXPECT_FALSE(ForeignToplevelList::open((dir.path() / "no-compositor").string()));
    FakeCompositor withoutList({.offersList = false});
    withoutList.addWindow("Docs", "firefox", true);
    EXPECT_FALSE(ForeignToplevelList::open(withoutList.socket()));

    // Listed but without a seat, nothing can be activated.
    FakeCompositor withoutSeat({.offersSeat = false});
    withoutSeat.addWindow("Docs", "firefox", true);
    auto list = ForeignToplevelList::open(withoutSeat.socket());
    ASSERT_TRUE(list);
    const auto windows = list->windows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_FALSE(list->activate(windows[0].id));
    EXPECT_TRUE(withoutSeat.activations().empty());
}

TEST(ForeignToplevelList, ACompositorThatHangsOrGoesAwayIsNotWaitedFor) {
    FakeCompositor compositor({});
    compositor.addWindow("Docs", "firefox", true);
    auto list = ForeignToplevelList::open(compositor.socket(), {}, /*answerLimitMs=*/200);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->windows().size(), 1u);

    // A hung compositor: the question comes back with what was known.
    compositor.freeze(true);
    // A dispatch under way when the flag was set may still answer this question. The expected list
    // is the same either way.
    EXPECT_EQ(shown(list->windows()), (Shown{{"firefox", "Docs"}}));
    compositor.freeze(false);
    // This works only after unfreezing, as run() waits for the compositor's thread. The new window
    // also shows that the list recovers after an answer that never came in time.
    compositor.addWindow("foot", "foot");
    EXPECT_EQ(list->windows().size(), 2u);

    // Gone: nothing is listed, active or activated any more.
    const std::uint64_t id = list->windows().front().id;
    // It returns once the thread has ended and the client's connection is closed, so the questions
    // below meet a dead connection.
    compositor.goAway();
    EXPECT_TRUE(list->windows().empty());
    EXPECT_FALSE(list->activeWindow());
    EXPECT_FALSE(list->activate(id));
}

// The same client against a real wlroots compositor: sway, nested in the test's X server, with two terminals. What
// sway's own IPC says is focused follows the activation asked through the protocol.
TEST(ForeignToplevelList, OnSwayListsAndActivatesTheCompositorsWindows) {
    LF_RUN_ON_XVFB();
    if (!test::Sway::installed()) GTEST_SKIP() << "sway, Xwayland, xhost or weston-terminal is not installed";
    test::Sway desktop(std::getenv("DISPLAY"));
    ASSERT_TRUE(desktop.running()) << desktop.logText();
    auto sway = host::SwayWindowList::open(desktop.ipc());
    ASSERT_TRUE(sway);
    // The terminals are started one by one, each awaited through sway's IPC, so both windows exist
    // before the list under test connects.
    ASSERT_GT(desktop.client({"/usr/bin/weston-terminal", "--shell=/bin/sh"}), 0);
    ASSERT_TRUE(test::waitUntil([&] { return sway->windows().size() == 1; }, 30)) << desktop.logText();
    ASSERT_GT(desktop.client({"/usr/bin/weston-terminal", "--shell=/bin/sh"}), 0);
    ASSERT_TRUE(test::waitUntil([&] { return sway->windows().size() == 2; }, 30)) << desktop.logText();

    auto list = ForeignToplevelList::open(desktop.socket().string());
    ASSERT_TRUE(list);
    std::vector<WindowInfo> windows;
    // Each poll assigns windows again, so once the wait succeeds it holds the very list that had
    // two entries.
    ASSERT_TRUE(test::waitUntil([&] { return (windows = list->windows()).size() == 2; }, 10));
    for (const auto& w : windows) EXPECT_EQ(w.wmClass, "org.freedesktop.weston.wayland-terminal");
    const auto active = list->activeWindow();
    ASSERT_TRUE(active);
    EXPECT_EQ(windows.front().id, active->id) << "the active window first";

    const auto focused = sway->activeWindow();
    ASSERT_TRUE(focused);
    // With two windows and the active one in front, the last is the one without focus, so
    // activating it has to move the focus.
    ASSERT_TRUE(list->activate(windows.back().id));
    EXPECT_TRUE(test::waitUntil(
        [&] {
            const auto now = sway->activeWindow();
            // Ids from sway's IPC are compared only with each other, and the protocol's ids
            // likewise, because the two lists number their windows independently.
            return now && now->id != focused->id;
        },
        10))
        << "sway kept the focus where it was";
    EXPECT_TRUE(test::waitUntil([&] { return list->activeWindow().value_or(WindowInfo{}).id == windows.back().id; }, 10));
}

}  // namespace
