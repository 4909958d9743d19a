#include "App/Island/IslandContentView.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "App/Island/CardClickGuard.h"
#include "App/State/IslandNotifications.h"
#include "App/Island/IslandSlots.h"
#include "App/Island/IslandViewContent.h"
#include "App/State/AppState.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Timer.h"
#include "Platform/UI/Canvas.h"
#include "Platform/UI/Observation.h"

namespace lf {

using namespace ui;

namespace {

const ui::Color kLight = ui::Color::hex("#F5F6F8");
const ui::Color kDim = ui::Color::hex("#8E939C");

Animation tapSpring() {
    return Animation::spring(0.3, 0.8);
}

}  // namespace

// ---- Content view

bool IslandContentView::fills(IslandView page, bool active) {
    if (active) return page == IslandView::mail || page == IslandView::prompt || page == IslandView::whatsNew;
    return page == IslandView::prompt;
}

namespace {

// One page of the page area, shown or kept hidden. It observes whether it is the page shown: a change of page builds
// again the page that goes and the one that comes, not every page the area keeps alive.
struct IslandPageEntry {
    IslandView page;
    std::string_view raw;
    IslandServicesRef services;
    View body(Context& ctx) const {
        AppState& state = *services->state;
        ctx.observe(state, [s = &state, page = page] { return s->view.get() == page; });
        const bool active = state.view.get() == page;
        // Clicks held for a moment after a waiting card came matter to the page shown alone (the others take none).
        bool cardHeld = false;
        if (CardClickGuard* guard = services->cardGuard) {
            ctx.observe(*guard,
                        [guard, s = &state, page = page] { return guard->holding.get() && s->view.get() == page; });
            cardHeld = active && guard->holding.get();
        }
        // A page not shown observes nothing: a change of the page shown builds it anew. A page that comes or goes
        // lays out at once: what it showed while hidden (an approval's placeholder) is not where its views spring
        // from; only the fade and scale below animate. The stack holds the entry's identity whatever the page's
        // content is, so the fade starts from the opacity the page had while hidden.
        View entry = ZStack({View(IslandViewContent{page, services})
                                 .environment(islandViewActive, active)
                                 .environment(observesChanges, active)
                                 .animation(std::nullopt, active)})
                         .frame(FrameLimits{.maxWidth = infinity});
        if (IslandContentView::fills(page, active))
            entry = active ? entry.frame(FrameLimits{.maxHeight = infinity})
                           : entry.frame(FrameLimits{.minHeight = 0, .maxHeight = infinity});
        else
            entry = entry.frame(std::nullopt, 98);
        return entry.opacity(active ? 1 : 0)
            .scaleEffect(active ? 1.0 : 0.97)
            .allowsHitTesting(active && !cardHeld)
            // The question card's digits wait with its clicks: a digit typed for the question before would pick
            // an option of the one that superseded it. Asked at the key, so the tree keeps its shape.
            .onKeyPress([guard = services->cardGuard](const KeyEvent& e) {
                const bool digit = e.key == Key::character && e.text.size() == 1 && e.text[0] >= '0' &&
                                   e.text[0] <= '9' && e.modifiers.none();
                return digit && guard && guard->holding.get() ? KeyPressResult::handled : KeyPressResult::ignored;
            })
            // A hidden page keeps its state but takes no keys: no shortcuts, key handlers or exit commands.
            .disabled(!active)
            // The page that comes fades in once the island has begun to take its size; the one that goes leaves at
            // once (faded, it would take a layer of its size at each frame of the change).
            .animation(active ? std::optional(Animation::spring(0.4, 0.8).delay(0.16)) : std::nullopt, active)
            .testTag("page." + std::string(raw));
    }
};

}  // namespace

View IslandContentView::body(Context& ctx) const {
    AppState& state = *services->state;
    // Whether the header shows; each page observes whether it is shown, the header and the pages what they show.
    ctx.observe(state, [s = &state] { return s->view.get() == IslandView::confused; });
    const bool confused = state.view.get() == IslandView::confused;

    std::vector<View> entries;
    for (const auto& [page, raw] : RawCases<IslandView>::table) {
        View entry = View(IslandPageEntry{page, raw, services});
        // A page of 98 points shown or not is asked for that height alone: a page built again in place answers
        // the few sizes its entry remembers being asked for (the stack around asks several at each layout).
        if (!fills(page, true) && !fills(page, false)) entry = entry.frame(std::nullopt, 98);
        entries.push_back(entry.id(std::string(raw)));
    }

    return VStack(0, HAlign::center,
                  {
                      View(IslandHeader{services})
                          .frame(std::nullopt, 34)
                          .opacity(confused ? 0 : 1)
                          .animation(Animation::easeInOut(0.2), confused)
                          .testTag("island.header"),
                      ZStack(std::move(entries))
                          .frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity})
                          .padding(Edges::horizontal, 10),
                  })
        .padding(Edges::top, 8)
        .padding(Edges::bottom, 10)
        .foregroundColor(kLight);
}

// ---- Header

bool IslandHeader::heldOpen(const AppState& state) {
    return state.pendingApproval.get().has_value() || state.voiceMailDraft.get().has_value();
}

std::optional<bool> IslandHeader::planPill(const AppState& state) {
    if (state.view.get() != IslandView::overview) return std::nullopt;
    if (state.showPlanInNotch.get() && state.planRelayInstalled.get()) return false;
    if (state.showCodexPlanInNotch.get()) return true;
    return std::nullopt;
}

View IslandHeader::body(Context& ctx) const {
    AppState& state = *services->state;
    ctx.observe(state, [s = &state] {
        return std::tuple{s->view.get(),           s->soundEnabled.get(),        heldOpen(*s),
                          s->showPlanInNotch.get(), s->planRelayInstalled.get(), s->showCodexPlanInNotch.get()};
    });
    auto gearHovered = ctx.state(false);
    auto soundHovered = ctx.state(false);
    auto closeHovered = ctx.state(false);
    auto svc = services;
    const bool onSettings = state.view.get() == IslandView::settings;

    auto iconButton = [](const std::string& symbol, ui::Color color, std::function<void()> action) {
        return Button(std::move(action), Image::systemName(symbol).font(Font::system(14)).foregroundColor(color))
            .buttonStyle(ButtonStyle::plain);
    };

    std::vector<View> buttons;
    buttons.push_back(
        iconButton(onSettings ? "gearshape.fill" : "gearshape", onSettings || *gearHovered ? kLight : kDim, [svc] {
            withAnimation(tapSpring(), [&] { svc->state->view = IslandView::settings; });
        }).onHover([gearHovered](bool h) {
              gearHovered.set(h);
          }).testTag(onSettings ? "header.gear.fill" : "header.gear"));
    buttons.push_back(
        iconButton(state.soundEnabled.get() ? "speaker.wave.2" : "speaker.slash", *soundHovered ? kLight : kDim, [svc] {
            AppState& s = *svc->state;
            s.soundEnabled = !s.soundEnabled.get();
            if (svc->defaults) svc->defaults->setBool("soundEnabled", s.soundEnabled.get());
        }).onHover([soundHovered](bool h) {
              soundHovered.set(h);
          }).testTag("header.sound"));
    if (!heldOpen(state))
        buttons.push_back(iconButton("xmark", *closeHovered ? kLight : kDim,
                                     [svc] { svc->center->post(IslandNotification::islandCollapse); })
                              .onHover([closeHovered](bool h) { closeHovered.set(h); })
                              .help(localized("Close"))
                              .testTag("header.close"));

    std::vector<View> right;
    if (auto codex = planPill(state)) right.push_back(islandPlanHeaderPillSlot(state, *codex));
    right.push_back(HStack(14, VAlign::center, std::move(buttons)));

    auto chatPreAction = [svc] {
        AppState& s = *svc->state;
        if (s.promptContext.get()) return;
        std::optional<PromptContext> captured;
        if (s.lastExternalApp && svc->captureWindow) captured = svc->captureWindow(*s.lastExternalApp);
        s.promptContext = captured;
    };

    return HStack(
               0, VAlign::center,
               {
                   HStack(5, VAlign::center,
                          {
                              View(TabButton{"house.fill", IslandView::overview, services, {}}).testTag("tab.overview"),
                              View(TabButton{"bubble.left.fill", IslandView::prompt, services, chatPreAction})
                                  .testTag("tab.prompt"),
                              View(TabButton{"plus", IslandView::upload, services, {}}).testTag("tab.upload"),
                          })
                       .padding(Edges::leading, 14),
                   Spacer(),
                   HStack(8, VAlign::center, std::move(right)).padding(Edges::trailing, 16),
               })
        .frame(FrameLimits{.maxHeight = infinity});
}

// ---- Tabs

bool TabButton::isOn(IslandView tab, IslandView current) {
    if (tab == IslandView::overview) return current == IslandView::overview || current == IslandView::empty;
    return current == tab;
}

View TabButton::body(Context& ctx) const {
    AppState& state = *services->state;
    ctx.observe(state, [s = &state, tab = view] { return isOn(tab, s->view.get()); });
    auto hovered = ctx.state(false);
    const bool on = isOn(view, state.view.get());
    ui::Color fg = on ? kLight : (*hovered ? ui::Color::hex("#B0B5BE") : kDim);
    ui::Color bg = on ? ui::Color::hex("#1D1F23") : (*hovered ? ui::Color::white().opacity(0.07) : ui::Color::clear());
    auto svc = services;
    auto page = view;
    auto pre = preAction;
    return Button(
               [svc, page, pre] {
                   if (pre) pre();
                   withAnimation(tapSpring(), [&] { svc->state->view = page; });
               },
               Image::systemName(icon)
                   .font(Font::system(13))
                   .foregroundColor(fg)
                   .frame(30, 22)
                   .background(View(bg))
                   .clipShape(Capsule(RoundedCornerStyle::continuous)))
        .buttonStyle(ButtonStyle::plain)
        .onHover([hovered](bool h) { hovered.set(h); });
}

// ---- Countdown

double CountdownBar::target(IslandMode mode, bool pinned, double interval, double lastActivity, double now) {
    if (mode != IslandMode::expanded || pinned) return 0;
    double window = std::min(0.6 * interval, 10.0);
    double remaining = interval - (now - lastActivity);
    if (remaining < window) return std::max(0.0, remaining / window * fullWidth);
    return 0;
}

CountdownBar::Step CountdownBar::step(double barWidth, double target) {
    if (barWidth > target && barWidth - target < 40) return Step::animate;
    if (barWidth != target) return Step::jump;
    return Step::none;
}

namespace {

// The bar's repeating timer, owned by the bar's view state.
struct CountdownTimer {
    std::unique_ptr<Timer> timer;
};

// The run of the bar the ticks started: the width it came at, and the closing time and window it drains towards.
struct BarRun {
    bool shown = false;
    double width = 0, closesAt = 0, window = 0;
    bool operator==(const BarRun&) const = default;
    // The width it shows at `now`: each tick of 0.1 s took the target of that tick over the next 0.1 s, and the
    // target falls linearly, so those steps draw one line, the target of 0.1 s before, from the width it came at.
    double widthAt(double now) const {
        return std::clamp((closesAt - (now - 0.1)) / window * CountdownBar::fullWidth, 0.0, width);
    }
};

}  // namespace

View CountdownBar::body(Context& ctx) const {
    AppState& state = *services->state;
    ctx.observe(state, [s = &state] { return s->mode.get(); });  // the bar's own timer reads the rest
    auto run = ctx.state(BarRun{});
    auto holder = ctx.state(std::make_shared<CountdownTimer>());
    auto svc = services;
    std::shared_ptr<CountdownTimer> timer = *holder;

    // A tick changes the run only where its steps leave the line the bar draws (it comes, goes, or its closing time
    // moves): the bar drains frame by frame in its own timeline, and the island is not built at every tick.
    auto updateBar = [svc, run] {
        AppState& s = *svc->state;
        const double now = svc->loop->clock().now();
        const double interval = s.autoCloseInterval.get();
        const double t = target(s.mode.get(), s.isPinned, interval, s.lastActivity, now);
        if (t <= 0) {
            if (run->shown) withAnimation(std::nullopt, [&] { run.set(BarRun{}); });
            return;
        }
        const BarRun& r = *run;
        const double closesAt = s.lastActivity + interval, window = std::min(0.6 * interval, 10.0);
        const bool sameLine = r.shown && r.closesAt == closesAt && r.window == window;
        if (sameLine && step(r.widthAt(now), t) != Step::jump) return;
        withAnimation(std::nullopt, [&] { run.set(BarRun{true, t, closesAt, window}); });
    };
    auto startTimer = [svc, timer, updateBar] {
        if (timer->timer && timer->timer->isRunning()) return;
        timer->timer = std::make_unique<Timer>(*svc->loop);
        timer->timer->start(0.1, updateBar);
    };
    auto stopTimer = [timer, run] {
        timer->timer.reset();
        if (run->shown) withAnimation(std::nullopt, [&] { run.set(BarRun{}); });
    };

    const BarRun r = *run;
    MainLoop* loop = svc->loop;
    View bar = r.shown ? TimelineView(TimelineSchedule::animation(),
                                      [r, loop](const TimelineContext&) -> View {
                                          // In a box of the full width: the timeline keeps its size, so
                                          // each frame lays out its own content alone.
                                          return RoundedRectangle(2)
                                              .fill(ui::Color::white().opacity(0.35))
                                              .frame(r.widthAt(loop->clock().now()), 2)
                                              .testTag("countdown")
                                              .frame(fullWidth, 2);
                                      })
                       : EmptyView();
    return bar.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::bottom()})
        .allowsHitTesting(false)
        .onAppear([svc, startTimer] {
            if (svc->state->mode.get() == IslandMode::expanded) startTimer();
        })
        .onChange<IslandMode>(state.mode.get(),
                              [startTimer, stopTimer](const IslandMode&, const IslandMode& mode) {
                                  if (mode == IslandMode::expanded)
                                      startTimer();
                                  else
                                      stopTimer();
                              })
        .onDisappear([timer] { timer->timer.reset(); });
}

}  // namespace lf
