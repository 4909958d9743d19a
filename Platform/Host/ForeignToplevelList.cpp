/*
 * Keeps a list of the desktop's windows from Wayland events and answers questions from it. The
 * connection is read only inside sync(): each public question first makes that round trip, during
 * which the static listener functions run and change the Impl, and then looks at the list. A
 * window's news gathers in its next fields until done() copies them over. open() needs one round
 * trip to learn what the compositor offers before it can bind the manager, and a second to receive
 * the windows.
 */
#include "Platform/Host/ForeignToplevelList.h"

#include <poll.h>
#include <wayland-client.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "Platform/Foundation/AppLog.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace lf::host {

namespace {

// The highest manager version asked for. open() binds the smaller of this and the offered one,
// since binding above what is advertised is a protocol error: an offer of 2 binds 2, an offer of 5
// binds 3.
constexpr std::uint32_t kManagerVersion = 3;

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char may hold for non-ASCII bytes.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

}  // namespace

// The listeners hold raw pointers to this object and to its Toplevels, so neither may change
// address while the connection lives; both are therefore kept behind unique_ptr.
struct ForeignToplevelList::Impl {
    // One window as the compositor last described it; the events before a `done` are applied together.
    struct Toplevel {
        Impl* owner = nullptr;
        zwlr_foreign_toplevel_handle_v1* handle = nullptr;
        std::uint64_t id = 0;
        bool described = false;  // its first `done` came
        std::string title, appId;
        bool minimized = false, activated = false;
        // What has arrived since the last done(). Readers use the fields above, so they don't see
        // a half-changed window.
        std::string nextTitle, nextAppId;
        bool nextMinimized = false, nextActivated = false;
    };

    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    zwlr_foreign_toplevel_manager_v1* manager = nullptr;
    // Registry names of the globals; 0 means none has been seen.
    std::uint32_t managerName = 0, managerVersion = 0, seatName = 0;
    std::vector<std::unique_ptr<Toplevel>> toplevels;
    // Counts up and does not go back, so the id of a closed window is not handed to a later one.
    std::uint64_t nextId = 1;
    std::vector<std::string> own;
    int limitMs = 1000;
    bool ended = false;

    // The proxies go first and the connection last, because destroying a proxy still needs its
    // display.
    ~Impl() {
        for (auto& t : toplevels) zwlr_foreign_toplevel_handle_v1_destroy(t->handle);
        if (manager) zwlr_foreign_toplevel_manager_v1_destroy(manager);
        if (seat) wl_seat_destroy(seat);
        if (registry) wl_registry_destroy(registry);
        if (display) wl_display_disconnect(display);
    }

    // ---- the compositor's events

    static void global(void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version) {
        auto* self = static_cast<Impl*>(data);
        // The first manager and the first seat announced are kept; further ones are passed over
        // while a name is set.
        if (std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) == 0 && !self->managerName) {
            self->managerName = name;
            self->managerVersion = version;
        } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->seatName) {
            self->seatName = name;
            if (self->manager) self->bindSeat();  // a seat that came later
        }
    }
    static void globalRemove(void* data, wl_registry*, std::uint32_t name) {
        auto* self = static_cast<Impl*>(data);
        if (name == self->seatName && self->seat) {
            wl_seat_destroy(self->seat);
            self->seat = nullptr;
            // With the name cleared, global() accepts the next seat announced. Until then
            // activate() returns false.
            self->seatName = 0;
        }
    }
    static constexpr wl_registry_listener registryListener{global, globalRemove};

    static void toplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle) {
        auto* self = static_cast<Impl*>(data);
        auto t = std::make_unique<Toplevel>();
        t->owner = self;
        t->handle = handle;
        t->id = self->nextId++;
        // The raw pointer stays good after the move below: growing the vector moves the
        // unique_ptrs, not the Toplevels they own.
        zwlr_foreign_toplevel_handle_v1_add_listener(handle, &toplevelListener, t.get());
        self->toplevels.push_back(std::move(t));
    }
    static void finished(void* data, zwlr_foreign_toplevel_manager_v1* manager) {
        auto* self = static_cast<Impl*>(data);
        zwlr_foreign_toplevel_manager_v1_destroy(manager);
        // Cleared so that the destructor does not destroy the manager a second time.
        self->manager = nullptr;
    }
    static constexpr zwlr_foreign_toplevel_manager_v1_listener managerListener{toplevel, finished};

    static void title(void* data, zwlr_foreign_toplevel_handle_v1*, const char* title) {
        static_cast<Toplevel*>(data)->nextTitle = title ? title : "";
    }
    static void appId(void* data, zwlr_foreign_toplevel_handle_v1*, const char* appId) {
        static_cast<Toplevel*>(data)->nextAppId = appId ? appId : "";
    }
    static void output(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
    static void state(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
        auto* t = static_cast<Toplevel*>(data);
        // The event carries the full set of states, so a flag missing from the array is off. A
        // window that was minimized and now reports only activated ends with minimized false.
        t->nextMinimized = t->nextActivated = false;
        const auto* values = static_cast<const std::uint32_t*>(states->data);
        for (size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i) {
            if (values[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MINIMIZED) t->nextMinimized = true;
            if (values[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) t->nextActivated = true;
        }
    }
    // The next fields are copied and not cleared: a later batch that changes only the title leaves
    // the app id and the flags as they were.
    static void done(void* data, zwlr_foreign_toplevel_handle_v1*) {
        auto* t = static_cast<Toplevel*>(data);
        t->described = true;
        t->title = t->nextTitle;
        t->appId = t->nextAppId;
        t->minimized = t->nextMinimized;
        t->activated = t->nextActivated;
    }
    // Ends the Toplevel's life: erasing its unique_ptr frees it. The list is reached through the
    // owner before that, and afterwards t must not be touched.
    static void closed(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
        auto* t = static_cast<Toplevel*>(data);
        auto& list = t->owner->toplevels;
        zwlr_foreign_toplevel_handle_v1_destroy(handle);
        list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& p) { return p.get() == t; }), list.end());
    }
    static void parent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}
    // The order must match the protocol's event order. output stands twice, for a window entering
    // and leaving an output; both are ignored.
    static constexpr zwlr_foreign_toplevel_handle_v1_listener toplevelListener{title, appId,  output, output, state,
                                                                               done,  closed, parent};

    void bindSeat() {
        seat = static_cast<wl_seat*>(wl_registry_bind(registry, seatName, &wl_seat_interface, 1));
    }

    // ---- waiting for the compositor, never for long

    // Sends what was asked and waits until the compositor has answered everything before: true once it did.
    bool sync() {
        // After a connection error nothing more is sent, and callers check ended to tell this from
        // a mere timeout.
        if (ended) return false;
        bool answered = false;
        wl_callback* callback = wl_display_sync(display);
        static constexpr wl_callback_listener listener{[](void* flag, wl_callback* cb, std::uint32_t) {
            *static_cast<bool*>(flag) = true;
            wl_callback_destroy(cb);
        }};
        wl_callback_add_listener(callback, &listener, &answered);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        // The time left until one deadline shared by the whole loop, so a stream of unrelated
        // events cannot stretch the wait: with a limit of 1000 ms and 300 ms gone, the next poll
        // gets 700. It stops at 0 because a negative timeout would make poll wait forever.
        auto left = [&] {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                  std::chrono::steady_clock::now());
            return int(std::max<long long>(0, ms.count()));
        };
        const int fd = wl_display_get_fd(display);
        while (!answered) {
            // Nonzero means events are already queued, and they must be dispatched before the
            // socket may be read. One of them may be the answer, so the loop condition is tested
            // again.
            if (wl_display_prepare_read(display) != 0) {
                if (wl_display_dispatch_pending(display) < 0) break;
                continue;
            }
            // EAGAIN means the socket's send buffer is full. The request has to get out before an
            // answer can come, so this waits for room, within the same deadline.
            while (wl_display_flush(display) < 0 && errno == EAGAIN) {
                pollfd out{fd, POLLOUT, 0};
                if (::poll(&out, 1, left()) <= 0) break;
            }
            pollfd in{fd, POLLIN, 0};
            const int ready = ::poll(&in, 1, left());
            if (ready <= 0) {
                // A successful prepare_read must be followed by a read or a cancel. Leaving
                // without either would block other readers of this display.
                wl_display_cancel_read(display);
                if (ready < 0 && errno == EINTR) continue;
                break;
            }
            if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0) break;
        }
        if (!answered) {
            wl_callback_destroy(callback);  // a late answer then finds no one waiting
            // No display error means the compositor was only slow. The connection is kept and the
            // next question tries again with what is already listed.
            if (wl_display_get_error(display) == 0) return false;
            ended = true;
            appendAppLog("[WindowList] the compositor's window list is gone: " +
                         std::string(std::strerror(wl_display_get_error(display))));
        }
        return answered;
    }

    // Compares without regard to case, so "Org.App" matches "org.app".
    bool isOwn(const std::string& appId) const {
        const std::string id = lower(appId);
        return std::any_of(own.begin(), own.end(), [&](const std::string& o) { return lower(o) == id; });
    }

    static WindowInfo info(const Toplevel& t) {
        WindowInfo w;
        w.id = t.id;
        w.title = t.title;
        w.wmClass = w.wmInstance = t.appId;
        return w;
    }
};

ForeignToplevelList::ForeignToplevelList(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ForeignToplevelList::~ForeignToplevelList() = default;

std::unique_ptr<ForeignToplevelList> ForeignToplevelList::open(std::optional<std::string> display,
                                                               std::vector<std::string> ownAppIds, int answerLimitMs) {
    // Until the return, each early exit lets the unique_ptr destroy the Impl, which closes
    // whatever was opened so far. The listeners' pointer to it survives the final move, as only
    // ownership changes hands.
    auto impl = std::make_unique<Impl>();
    impl->own = std::move(ownAppIds);
    impl->limitMs = answerLimitMs;
    impl->display = wl_display_connect(display ? display->c_str() : nullptr);
    if (!impl->display) return nullptr;
    impl->registry = wl_display_get_registry(impl->display);
    wl_registry_add_listener(impl->registry, &Impl::registryListener, impl.get());
    if (!impl->sync() || !impl->managerName) return nullptr;
    impl->manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(
        wl_registry_bind(impl->registry, impl->managerName, &zwlr_foreign_toplevel_manager_v1_interface,
                         std::min(impl->managerVersion, kManagerVersion)));
    // Added before the next sync(), because events dispatched to a proxy without a listener are
    // lost, and the windows are announced just once.
    zwlr_foreign_toplevel_manager_v1_add_listener(impl->manager, &Impl::managerListener, impl.get());
    if (impl->seatName) impl->bindSeat();
    // The windows there are now, each described before the answer.
    if (!impl->sync()) return nullptr;
    return std::unique_ptr<ForeignToplevelList>(new ForeignToplevelList(std::move(impl)));
}

std::vector<WindowInfo> ForeignToplevelList::windows() {
    impl_->sync();
    std::vector<WindowInfo> out;
    if (impl_->ended) return out;
    for (const auto& t : impl_->toplevels)
        if (t->described && !t->minimized && !impl_->isOwn(t->appId)) out.push_back(Impl::info(*t));
    // Moves the active window to the front and keeps the others in the order they were announced:
    // A, B, C with B active becomes B, A, C. The flag is looked up by id in the list.
    std::stable_partition(out.begin(), out.end(), [&](const WindowInfo& w) {
        return std::any_of(impl_->toplevels.begin(), impl_->toplevels.end(),
                           [&](const auto& t) { return t->id == w.id && t->activated; });
    });
    return out;
}

std::optional<WindowInfo> ForeignToplevelList::activeWindow() {
    impl_->sync();
    if (impl_->ended) return std::nullopt;
    for (const auto& t : impl_->toplevels)
        if (t->described && t->activated) return Impl::info(*t);
    return std::nullopt;
}

bool ForeignToplevelList::activate(std::uint64_t windowId) {
    impl_->sync();
    if (impl_->ended || !impl_->seat) return false;
    for (const auto& t : impl_->toplevels) {
        if (t->id != windowId || !t->described) continue;
        zwlr_foreign_toplevel_handle_v1_activate(t->handle, impl_->seat);
        // EAGAIN still counts as success: the request stays in the connection's buffer and goes
        // out with a later flush. True means it was asked, not that the window has come forward.
        return wl_display_flush(impl_->display) >= 0 || errno == EAGAIN;
    }
    return false;
}

}  // namespace lf::host
