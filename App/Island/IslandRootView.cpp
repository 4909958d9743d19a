#include "App/Island/IslandRootView.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "App/State/QuestionLayout.h"
#include "App/Island/CompactMiniGrid.h"
#include "App/Island/IslandContentView.h"
#include "App/State/IslandNotifications.h"
#include "App/Island/IslandSlots.h"
#include "App/Island/IslandWindowController.h"
#include "App/Island/VitalsHoverLine.h"
#include "App/State/AppState.h"
#include "Platform/Foundation/NotificationCenter.h"

namespace lf {

using namespace ui;

Path islandShapePath(double w, double h, double cornerRadius, double topRadius) {
    const double r = std::max(cornerRadius, 0.0);
    const double t = std::max(0.0, std::min({w / 2, h / 2, topRadius}));
    Path p;
    // Its room taken once (it is made at every frame painted): a move, four sides, four corners (a line and a
    // curve each) and the close.
    p.reserve(14);
    p.move({t, 0});
    p.addLine({w - t, 0});
    if (t > 0) p.addArc({w - t, t}, t, Angle::degrees(270), Angle::degrees(360), false);
    p.addLine({w, h - r});
    if (r > 0) p.addArc({w - r, h - r}, r, Angle::degrees(0), Angle::degrees(90), false);
    p.addLine({r, h});
    if (r > 0) p.addArc({r, h - r}, r, Angle::degrees(90), Angle::degrees(180), false);
    p.addLine({0, t});
    if (t > 0) p.addArc({t, t}, t, Angle::degrees(180), Angle::degrees(270), false);
    p.closeSubpath();
    return p;
}

Shape IslandShape(double width, double height, double cornerRadius, double topRadius) {
    return AnimatableShape({width, height, cornerRadius, topRadius},
                           [](Rect, const std::vector<double>& d) { return islandShapePath(d[0], d[1], d[2], d[3]); });
}

IslandTarget islandTarget(IslandMode mode, IslandView page, double notchWidth, double notchHeight,
                          std::optional<double> questionHeight, std::size_t chatMessages) {
    switch (mode) {
        case IslandMode::hidden:
            return {notchWidth, notchHeight, 14};
        case IslandMode::compact:
            return {notchWidth + 160, notchHeight, 14};
        case IslandMode::expanded:
            break;
    }
    double h =
        page == IslandView::question && questionHeight ? *questionHeight : IslandConst::viewLayouts().at(page).height;
    if (page == IslandView::prompt) h = std::min(40.0 * double(chatMessages) + 240, 300.0);
    return {640, h, 22};
}

Animation islandOpenSpring() {
    return Animation::spring(0.5, 0.72, 0);
}

Animation islandCloseEase() {
    return Animation::timingCurve(0.45, 0, 0.2, 1, 0.34);
}

Animation islandResizeAnimation(IslandMode from, IslandMode to) {
    return int(to) < int(from) ? islandCloseEase() : islandOpenSpring();
}

namespace {

struct Geometry {
    double width = 184, height = 32, cornerRadius = 14, topRadius = 0;
    bool operator==(const Geometry&) const = default;
};

// Takes the island to a new size with an animation. A page of the size it has already builds nothing more: a state
// write would build the whole island again at the next frame for a size it already shows.
void resize(const State<Geometry>& geo, const Geometry& to, std::optional<Animation> animation) {
    if (*geo == to) return;
    withAnimation(animation, [&] { geo.set(to); });
}

// The container's subscription to screen changes, kept with its view state.
struct ScreenWatch {
    Subscription subscription;
};

// What the container shows of the page shown: pages of the same height look alike to it (the page area shows which
// one is shown). The greeting and the file pages show content of the container's own, and the question's and the
// prompt's heights are worked out apart: those are told apart.
struct PageLook {
    IslandView page = IslandView::overview;
    double height = 0;
    bool operator==(const PageLook&) const = default;
};

PageLook pageLook(IslandView page) {
    const bool own = page == IslandView::greeting || page == IslandView::upload || page == IslandView::uploading ||
                     page == IslandView::choose || page == IslandView::question || page == IslandView::prompt;
    const auto& layouts = IslandConst::viewLayouts();
    const auto it = layouts.find(page);
    return {own || it == layouts.end() ? page : IslandView::overview, it == layouts.end() ? 0 : it->second.height};
}

IslandTarget targetNow(const AppState& s) {
    return islandTarget(s.mode.get(), s.view.get(), s.notchWidth, s.notchHeight, QuestionLayout::height,
                        s.chatHistory.get().size());
}

}  // namespace

View IslandContainer::body(Context& ctx) const {
    AppState& state = *services->state;
    // What the container itself shows of the state; its pages, pills and mascot observe what they show.
    ctx.observe(state, [s = &state] {
        return std::tuple{s->mode.get(), pageLook(s->view.get()), s->chatHistory.get().size()};
    });
    islandObserveScenes(ctx);
    auto geo = ctx.state(Geometry{});
    auto watch = ctx.state(std::make_shared<ScreenWatch>());
    auto svc = services;
    const Geometry g = *geo;
    const IslandMode mode = state.mode.get();
    const IslandView page = state.view.get();
    const bool expanded = mode == IslandMode::expanded;

    // Page content of the expanded island: greeting, file drop or the header with the page.
    const bool greeting = expanded && page == IslandView::greeting;
    const bool uploadPage = page == IslandView::upload || page == IslandView::uploading || page == IslandView::choose;
    const bool fileDrop = expanded && !greeting && islandUploadSceneActive() && uploadPage;
    Shape clip = IslandShape(g.width, g.height, g.cornerRadius, g.topRadius);
    View content = EmptyView();
    if (greeting)
        content = islandGreetingSlot(state)
                      .offset((g.width - 640) / 2, 0)
                      .frame(g.width, g.height, Alignment::topLeading())
                      .clipShape(clip)
                      .transition(Transition::opacity())
                      .id(std::string("greeting"));
    else if (fileDrop)
        content = ZStack(Alignment::topLeading(), {islandUploadSlot(state, g.width, g.height).testTag("island.fileDrop"),
                                                   View(IslandHeader{services}).frame(g.width, 34).offset(0, 8)})
                      .frame(g.width, g.height, Alignment::topLeading())
                      .clipShape(clip)
                      .transition(Transition::opacity())
                      .id(std::string("fileDrop"));
    else if (expanded)
        content = View(IslandContentView{services})
                      .frame(g.width, g.height)
                      .transition(Transition::opacity())
                      .id(std::string("content"));

    const bool sceneShown = greeting || fileDrop;
    View mascot = islandMascotSlot(state, g.width, g.height)
                      .mask(Rectangle()
                                .fill(ui::Color::black())
                                .frame(g.width, expanded ? 320 : g.height)
                                .frame(FrameLimits{
                                    .maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topLeading()}))
                      .opacity(sceneShown ? 0 : 1)
                      .animation(Animation::easeInOut(0.25), sceneShown);

    const bool demo = islandDemoActive();
    View badge = demo ? Text::verbatim("DEMO")
                            .font(Font::system(8, Weight::bold, FontDesign::monospaced))
                            .foregroundColor(ui::Color::black())
                            .padding(Edges::horizontal, 5)
                            .padding(Edges::vertical, 2)
                            .background(View(ui::Color::hex("#4ADE80")))
                            .clipShape(Capsule(RoundedCornerStyle::continuous))
                            .position(18, g.height - 8)
                            .transition(Transition::scale(0.8).combined(Transition::opacity()))
                            .testTag("island.demo")
                      : EmptyView();

    const bool compact = mode == IslandMode::compact;
    View grid = compact ? View(CompactMiniGrid{&state})
                              .scaleEffect(CompactMiniGrid::scale(g.height))
                              .position(g.width - 40, g.height / 2)
                              .transition(Transition::opacity())
                        : EmptyView();

    // Page content leaving with its fade is clipped by the shape as it shrinks, not by the shape it had when it
    // left: the container stays while its content comes and goes. The open island's content is clipped here alone
    // (a second clip of the same shape inside would repaint the whole island through two layers). The island's black
    // is the clipped content's background: over an opaque fill the clip cuts only its corners, where a black shape
    // under the clip would leave the content to be cut out of a layer of the island's size.
    View clippedContent = ZStack(Alignment::topLeading(), {content})
                              .frame(g.width, g.height, Alignment::topLeading())
                              .background(View(ui::Color::black()))
                              .clipShape(clip)
                              .testTag("island.shape");

    return ZStack(Alignment::topLeading(),
                  {
                      clippedContent,
                      mascot,
                      View(CountdownBar{services}),
                      View(VitalsHoverLine{g.width, g.height, services->vitals}),
                      ZStack({badge}).animation(Animation::spring(0.3, 0.8), demo),
                      ZStack({grid}).animation(Animation::easeInOut(0.25), compact),
                  })
        .frame(g.width, g.height, Alignment::topLeading())
        .testTag("island")
        .onAppear([svc, geo, watch] {
            IslandTarget t = targetNow(*svc->state);
            withAnimation(std::nullopt, [&] { geo.set({t.width, t.height, t.cornerRadius, 0}); });
            (*watch)->subscription =
                svc->center->addObserver(IslandNotification::islandScreenChanged, [svc, geo](const std::any&) {
                    IslandTarget t = targetNow(*svc->state);
                    withAnimation(std::nullopt, [&] {
                        geo.mutate([&](Geometry& g) {
                            g.width = t.width;
                            g.height = t.height;
                        });
                    });
                });
        })
        .onChange<IslandMode>(mode,
                              [svc, geo](const IslandMode& from, const IslandMode& to) {
                                  IslandTarget t = targetNow(*svc->state);
                                  resize(geo, {t.width, t.height, t.cornerRadius, 0}, islandResizeAnimation(from, to));
                              })
        // A page of another look (another of the same look takes the island's size as it is).
        .onChange<PageLook>(pageLook(page),
                            [svc, geo](const PageLook&, const PageLook&) {
                                if (svc->state->mode.get() != IslandMode::expanded) return;
                                const IslandView to = svc->state->view.get();
                                const bool keep =
                                    to == IslandView::upload || to == IslandView::uploading || to == IslandView::choose;
                                if (islandUploadSceneActive() && !keep) islandStopUploadScene();
                                IslandTarget t = targetNow(*svc->state);
                                Geometry g = *geo;
                                g.width = 640;
                                g.height = t.height;
                                resize(geo, g, islandOpenSpring());
                            })
        .onChange<std::size_t>(state.chatHistory.get().size(), [svc, geo](const std::size_t&, const std::size_t& n) {
            const AppState& s = *svc->state;
            if (s.mode.get() != IslandMode::expanded || s.view.get() != IslandView::prompt) return;
            Geometry g = *geo;
            g.height = std::min(40.0 * double(n) + 240, 300.0);
            resize(geo, g, islandOpenSpring());
        });
}

View IslandRootView(IslandServicesRef services) {
    return ZStack(Alignment::top(),
                  {
                      View(ui::Color::clear()).frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity}),
                      View(IslandContainer{services}).frame(FrameLimits{.maxWidth = infinity}),
                  });
}

View IslandRootView(IslandWindowController& controller, AppState& state, MachineVitals* vitals) {
    auto services = std::make_shared<IslandViewServices>();
    const IslandEnvironment& env = controller.environment();
    services->state = &state;
    services->center = env.center;
    services->loop = env.loop;
    services->defaults = env.defaults;
    services->vitals = vitals;
    services->cardGuard = &controller.cardClickGuard();
    IslandNeighbours* neighbours = env.neighbours;
    services->captureWindow = [neighbours](const RunningApplication& app) {
        return neighbours->captureFrontWindow(app);
    };
    return IslandRootView(std::move(services));
}

}  // namespace lf
