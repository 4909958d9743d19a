/*
 * Connects the island to the desktop host: a panel that shows its view tree and takes file drops,
 * event subscriptions, capture of a window's context, and the floating ghost and highlight of a
 * mascot drag. Callers speak in bottom-left global points and the host in top-left ones, so
 * rectangles and points are mirrored at this border. A drag looks up the window under a point,
 * shows, moves or fades a highlight, and ends by closing the ghost or handing it over. Context
 * capture serves both the drag, which names the exact window, and callers that know only the
 * application.
 */
#include "App/Island/IslandDesktop.h"

#include <atomic>

#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/UI/Path.h"

namespace lf {

namespace {

// Global points (bottom-left) and the desktop's top-left points mirror each other on the first screen's height.
ui::Rect toDesktop(ui::Rect r) {
    // Serves both directions, because mirroring twice gives the start again: on a screen 1080
    // high, a rectangle at y 0 with height 560 goes to y 520, and from there back to 0.
    return host::fromBottomLeft(r, host::firstScreenHeight());
}

}  // namespace

// ---- Panel

IslandDesktopPanel::IslandDesktopPanel(std::function<ui::View()> rootView) {
    // The file-drop surface covers the whole panel; its callbacks are installed later, by the controller.
    ui::DropDelegate delegate;
    // The closures below copy this pointer, not the callbacks behind it, so what installFileDrop
    // writes later reaches the delegate already built into the root view.
    auto drop = fileDrop_;
    host::Panel* panel = &panel_;
    // The surface fills the panel, so its points are the window's; the callbacks take them bottom-left based.
    auto windowPoint = [panel](const ui::DropInfo& i) {
        // The height is read at each event, so the flip stays right after the panel is resized: in
        // a panel 560 high, a drop at y 100 from the top is reported at 460.
        return ui::Point{i.location.x, panel->frame().height - i.location.y};
    };
    delegate.dropEntered = [drop, windowPoint](const ui::DropInfo& i) {
        if (drop->entered) drop->entered(windowPoint(i));
    };
    delegate.dropUpdated = [drop, windowPoint](const ui::DropInfo& i) {
        if (drop->moved) drop->moved(windowPoint(i));
    };
    delegate.dropExited = [drop](const ui::DropInfo&) {
        if (drop->exited) drop->exited();
    };
    delegate.performDrop = [drop](const ui::DropInfo& i) {
        // A drop without file URLs, or one that comes before the callbacks are installed, is
        // refused. Otherwise it counts as taken whatever the callback does with the files.
        if (i.fileURLs.empty() || !drop->dropped) return false;
        drop->dropped(i.fileURLs);
        return true;
    };
    // The unbounded frame stretches the drop surface to the panel's edges even where the root view
    // is smaller; windowPoint relies on that when it treats surface points as window points.
    panel_.setRoot([root = std::move(rootView), delegate] {
        return root()
            .frame(ui::FrameLimits{.maxWidth = ui::infinity, .maxHeight = ui::infinity})
            .onDrop({ui::DropType::fileURL}, delegate);
    });
    panel_.setFrame({0, 0, 720, 560});
    // The island's views read only state they observe: the tree is built again only on a change, and frames that
    // only time moves (the mascot, a spinner) repaint only what moves.
    panel_.graph().setRebuildOnlyWhenInvalidated(true);
    // A click into the island gives it the keyboard (the prompt field, a card's digits).
    panel_.setTakesKeyboardOnClick(true);
}

// Replaces the whole set at once: a callback left empty here is off afterwards, even if an earlier
// set had it.
void IslandDesktopPanel::installFileDrop(IslandFileDrop callbacks) {
    *fileDrop_ = std::move(callbacks);
}

ui::Rect IslandDesktopPanel::frame() const {
    return toDesktop(panel_.frame());
}

void IslandDesktopPanel::setFrame(ui::Rect frame) {
    panel_.setFrame(toDesktop(frame));
}

void IslandDesktopPanel::dress() {
    // Clear, shadowless and on every desktop are the panel's own; the level puts it above the top bar.
    panel_.setLevel(host::WindowLevel::mainMenu + 3);
    // The panel starts click-through, so its empty area does not block what lies below;
    // setIgnoresMouseEvents(false) has to follow before the island can take clicks.
    panel_.setIgnoresMouseEvents(true);
}

void IslandDesktopPanel::setIgnoresMouseEvents(bool ignores) {
    panel_.setIgnoresMouseEvents(ignores);
}

void IslandDesktopPanel::invalidateCursorRects() {
    // The view layer sets the cursor as the pointer moves; nothing is cached to invalidate.
}

void IslandDesktopPanel::show() {
    panel_.show();
}

void IslandDesktopPanel::makeKey() {
    panel_.makeKey();
}

void IslandDesktopPanel::resignKey() {
    panel_.resignKey();
}

bool IslandDesktopPanel::isKeyWindow() const {
    return panel_.isKey();
}

// Feeds a made-up Escape press straight into the view tree, not through the desktop, and passes
// back the tree's answer.
bool IslandDesktopPanel::sendCancelOperation() {
    ui::KeyEvent escape;
    escape.key = ui::Key::escape;
    return panel_.graph().key(escape);
}

// ---- Events

host::MonitoredMouse monitoredMouse(IslandMouseEvent kind) {
    switch (kind) {
        case IslandMouseEvent::moved:
            return host::MonitoredMouse::moved;
        case IslandMouseEvent::leftDragged:
            return host::MonitoredMouse::leftDragged;
        case IslandMouseEvent::leftDown:
            return host::MonitoredMouse::leftDown;
        case IslandMouseEvent::leftUp:
            return host::MonitoredMouse::leftUp;
        case IslandMouseEvent::rightDown:
            return host::MonitoredMouse::rightDown;
    }
    // Reached only by a value outside the cases above; a new kind added without its own case would
    // be monitored as a pointer move.
    return host::MonitoredMouse::moved;
}

namespace {

host::SessionEvent sessionEvent(DesktopEvent event) {
    switch (event) {
        case DesktopEvent::screensDidSleep:
            return host::SessionEvent::screensDidSleep;
        case DesktopEvent::screensDidWake:
            return host::SessionEvent::screensDidWake;
        case DesktopEvent::sessionLocked:
            return host::SessionEvent::sessionLocked;
        case DesktopEvent::sessionUnlocked:
            return host::SessionEvent::sessionUnlocked;
        case DesktopEvent::systemDidWake:
            return host::SessionEvent::systemDidWake;
    }
    // Reached only by a value without a case, which would then be observed as a system wake.
    return host::SessionEvent::systemDidWake;
}

IslandKeyEvent islandKey(const host::MonitoredKey& k) {
    return {k.keyCode, k.modifierFlags};
}

}  // namespace

IslandDesktopEvents::IslandDesktopEvents(host::EventMonitors& monitors, host::DesktopSession& session,
                                         Workspace& workspace)
    : monitors_(monitors), session_(session), workspace_(workspace) {}

Subscription IslandDesktopEvents::addGlobalKeyMonitor(std::function<void(const IslandKeyEvent&)> fn) {
    return monitors_.addGlobalKeyMonitor([fn = std::move(fn)](const host::MonitoredKey& k) { fn(islandKey(k)); });
}

// The handler's answer goes back to the monitor, unlike the global variant above, whose handler
// only gets told of the key.
Subscription IslandDesktopEvents::addLocalKeyMonitor(std::function<bool(const IslandKeyEvent&)> fn) {
    return monitors_.addLocalKeyMonitor([fn = std::move(fn)](const host::MonitoredKey& k) { return fn(islandKey(k)); });
}

Subscription IslandDesktopEvents::addGlobalMouseMonitor(IslandMouseEvent kind, std::function<void()> fn) {
    return monitors_.addGlobalMouseMonitor(monitoredMouse(kind), std::move(fn));
}

Subscription IslandDesktopEvents::addLocalMouseMonitor(IslandMouseEvent kind, std::function<void()> fn) {
    return monitors_.addLocalMouseMonitor(monitoredMouse(kind), std::move(fn));
}

Subscription IslandDesktopEvents::observeDesktop(DesktopEvent event, std::function<void()> fn) {
    return session_.observe(sessionEvent(event), std::move(fn));
}

Subscription IslandDesktopEvents::observeActivatedApplication(std::function<void(const RunningApplication&)> fn) {
    // The notice itself carries no application, so the frontmost one is looked up when it comes,
    // and nothing is reported if there is none. Repeats are not filtered. The closure uses this
    // object, so the subscription must not outlive it.
    return monitors_.observeActiveWindow([this, fn = std::move(fn)] {
        if (auto app = workspace_.frontmostApplication()) fn(*app);
    });
}

// ---- Window context

const std::vector<std::pair<std::string, std::string>>& WindowContextCapture::browserScripts() {
    static const std::vector<std::pair<std::string, std::string>> scripts = {
        {"com.apple.Safari", "tell application \"Safari\" to return URL of current tab of front window"},
        {"com.google.Chrome", "tell application \"Google Chrome\" to return URL of active tab of front window"},
        {"company.thebrowser.Browser", "tell application \"Arc\" to return URL of active tab of front window"},
        {"org.mozilla.firefox", "tell application \"Firefox\" to return URL of active tab of front window"},
        {"com.microsoft.edgemac", "tell application \"Microsoft Edge\" to return URL of active tab of front window"},
    };
    return scripts;
}

std::optional<std::string> WindowContextCapture::browserURL(const RunningApplication& app) {
    if (!app.bundleIdentifier) return std::nullopt;
    // The identifiers alone matter here: they decide whether the application is a known browser,
    // and no script is run. The result is empty on each path, so a captured context carries no
    // address.
    for (const auto& [bundle, script] : browserScripts()) {
        if (bundle != *app.bundleIdentifier) continue;
        static std::atomic<bool> logged{false};
        // The atomic exchange lets one caller through per process, so repeated captures, even from
        // several threads, leave a single log line.
        if (!logged.exchange(true)) appendAppLog("[WindowContext] browser scripting unavailable on this platform");
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<PromptContext> WindowContextCapture::captureActive(const std::optional<RunningApplication>& app,
                                                                 host::WindowList& windows,
                                                                 const host::WindowInfo* window) {
    // Without a named application there is no context at all; past this point one is returned even
    // if no title is found.
    if (!app || app->localizedName.empty()) return std::nullopt;
    prompt_context::Window context;
    context.appName = app->localizedName;
    // The title comes from the most certain source there is: the window the caller names, else the
    // first listed window of the process, else the active window when neither side has a process
    // id.
    if (window) {
        context.title = window->title;
    } else if (app->processIdentifier > 0) {
        // The application's front-most window stands for its focused one.
        for (const auto& w : windows.windows()) {
            if (w.pid != app->processIdentifier) continue;
            context.title = w.title;
            break;
        }
    } else if (auto active = windows.activeWindow(); active && active->pid <= 0) {
        // No process to match windows by: the application named from the active window is that window's.
        context.title = active->title;
    }
    context.url = browserURL(*app);
    return context;
}

// ---- Mascot drag

IslandDesktopDrag::IslandDesktopDrag(host::WindowList& windows, ApplicationOf applicationOf, GhostView ghostView,
                                     DesktopInstall install)
    : windows_(windows),
      applicationOf_(std::move(applicationOf)),
      ghostView_(std::move(ghostView)),
      install_(std::move(install)) {}

IslandDesktopDrag::~IslandDesktopDrag() = default;

std::optional<std::pair<host::WindowInfo, RunningApplication>> IslandDesktopDrag::windowAt(ui::Point point) {
    // The window list works in root pixels, top-left origin.
    const ui::Point root{point.x, host::firstScreenHeight() - point.y};
    // The first match wins, so the order of the list decides between overlapping windows. This
    // application's own windows, such as the island or the ghost under the pointer, are passed
    // over and the search goes on to the one beneath. The owner is looked up only for windows that
    // contain the point.
    for (const auto& w : windows_.windows()) {
        if (!w.frame.contains(root)) continue;
        RunningApplication app = applicationOf_(w);
        if (isThisApplication(app)) continue;
        return std::make_pair(w, std::move(app));
    }
    return std::nullopt;
}

std::optional<std::pair<ui::Rect, std::int32_t>> IslandDesktopDrag::windowBoundsAtScreenPoint(ui::Point point) {
    auto found = windowAt(point);
    if (!found) return std::nullopt;
    return std::make_pair(toDesktop(found->first.frame), static_cast<std::int32_t>(found->first.pid));
}

std::optional<PromptContext> IslandDesktopDrag::windowContextAtPoint(ui::Point point) {
    auto found = windowAt(point);
    if (!found) return std::nullopt;
    // Passing the found window makes the title that of the window under the pointer, not of
    // another window of the same application.
    return WindowContextCapture::captureActive(found->second, windows_, &found->first);
}

namespace {

// Takes a bottom-left frame. The panel lets the pointer through, so it does not get in the way of
// the drag, and starts invisible, so the caller's fade has something to rise from.
std::unique_ptr<host::Panel> floatingPanel(ui::Rect frame, host::WindowLevel level) {
    auto panel = std::make_unique<host::Panel>();
    panel->setFrame(toDesktop(frame));
    panel->setLevel(level);
    panel->setIgnoresMouseEvents(true);
    panel->setAlpha(0);
    return panel;
}

}  // namespace

void IslandDesktopDrag::showGhost(ui::Rect frame) {
    // A second call during a drag keeps the ghost already there, with its position and size. Its
    // level, 4 above the menu, puts it over the island at 3 and the highlight at 2.
    if (ghost_) return;
    ghost_ = floatingPanel(frame, host::WindowLevel::mainMenu + 4);
    const double side = frame.width;
    ghost_->setRoot(ghostView_ ? ghostView_(side) : ui::View(ui::EmptyView()));
    ghost_->show();
    ghost_->animateAlpha(1, 0.18);
}

void IslandDesktopDrag::moveGhost(ui::Point origin) {
    if (!ghost_) return;
    // The size is kept and only the origin changes, but the frame has to go through both
    // conversions because its top edge depends on its height: on a screen 1080 high, a ghost 60
    // high with origin y 200 gets top y 820.
    const ui::Rect now = toDesktop(ghost_->frame());
    ghost_->setFrame(toDesktop({origin.x, origin.y, now.width, now.height}));
}

void IslandDesktopDrag::closeGhost() {
    ghost_.reset();
}

void IslandDesktopDrag::installGhostOnDesktop(ui::Point at) {
    // Ownership leaves this object first, so a later showGhost can make a new one. Without an
    // install function the panel is destroyed on return.
    auto ghost = std::move(ghost_);
    if (ghost && install_) install_(std::move(ghost), at);
}

void IslandDesktopDrag::showHighlight(ui::Rect frame) {
    // An earlier highlight goes at once, without a fade, so the new one does not overlap it.
    closeHighlight();
    highlight_ = floatingPanel(frame, host::WindowLevel::mainMenu + 2);
    using namespace ui;
    highlight_->setRoot(RoundedRectangle(12)
                            .stroke(Color::white().opacity(0.75), 3)
                            .shadow(Color::white().opacity(0.5), 16)
                            .padding(2));
    highlight_->show();
    highlight_->animateAlpha(1, 0.14);
}

void IslandDesktopDrag::moveHighlight(ui::Rect frame) {
    if (highlight_) highlight_->setFrame(toDesktop(frame));
}

void IslandDesktopDrag::fadeOutHighlight() {
    if (!highlight_) return;
    highlight_->animateAlpha(0, 0.12);
    // Moving the panel to the fading list keeps it alive for its fade and leaves highlight_ empty,
    // so the next highlight can appear meanwhile. The raw pointer stays valid as the list grows,
    // since the panel itself does not move.
    fading_.push_back(std::move(highlight_));
    host::Panel* fading = fading_.back().get();
    MainLoop* loop = MainLoop::current();
    // Without a loop nothing could remove the panel later, so it goes now and the fade is skipped.
    if (!loop) {
        std::erase_if(fading_, [&](const auto& p) { return p.get() == fading; });
        return;
    }
    // The drag may be destroyed within the 0.12 s of the fade; the weak pointer tells the delayed
    // call so before it touches the list. The panel pointer is only compared there, never
    // followed.
    std::weak_ptr<bool> alive = alive_;
    loop->postAfter(0.12, [this, alive, fading] {
        if (!alive.lock()) return;
        std::erase_if(fading_, [&](const auto& p) { return p.get() == fading; });
    });
}

void IslandDesktopDrag::closeHighlight() {
    // Affects the current highlight only; one already fading finishes on its own timer.
    highlight_.reset();
}

}  // namespace lf
