#include "App/AgentCards/TickerView.h"

#include <algorithm>
#include <cmath>

#include "App/AgentCards/AgentCardEnvironment.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/UI/Canvas.h"
#include "YarvoKit/DiffStep.h"

namespace lf {

using namespace ui;

namespace {

constexpr double kReferenceDate = 978'307'200;  // 2001-01-01 in seconds since 1970

FrameLimits fillWidth(Alignment alignment) {
    FrameLimits l;
    l.maxWidth = infinity;
    l.alignment = alignment;
    return l;
}

// What the task's step list is watched for: its length and the serial of its newest step.
struct StepWatch {
    int64_t count = 0;
    int64_t serial = 0;
    bool operator==(const StepWatch&) const = default;
};

// Indexes from outside are clamped into the list: the current line is never past the last step.
int64_t clampedIndex(int64_t index, const std::vector<std::string>& steps) {
    return std::clamp<int64_t>(index, 0, static_cast<int64_t>(steps.size()) - 1);
}

void showIndex(TickerView::Rows& r, const AgentTask& task, const std::vector<std::string>& steps) {
    const int64_t i = clampedIndex(task.stepIndex, steps);
    r.displayIndex = i;
    r.displaySerial = task.stepSerial;
    r.rowA = i == 0 ? "\u2026" : steps[static_cast<size_t>(i - 1)];
    r.rowB = steps[static_cast<size_t>(i)];
}

void roll(const State<TickerView::Rows>& rows, const std::vector<std::string>& steps, int64_t to, int64_t serial) {
    const int64_t i = clampedIndex(to, steps);
    const int64_t generation = rows->generation;
    rows.mutate([&](TickerView::Rows& r) {
        r.isTransitioning = true;
        r.rowC = steps[static_cast<size_t>(i)];
        r.rowCOffset = 44;
        r.rowCOpacity = 0;
    });
    // One transaction carries the roll; row A swaps it for its own ease-out (see the row's transaction).
    withAnimation(Animation::timingCurve(0.4, 0, 0.2, 1, 0.38), [&] {
        rows.mutate([](TickerView::Rows& r) {
            r.rowAOffset = -22;
            r.rowAOpacity = 0;
            r.rowBOffset = 0;
            r.rowBPhase = 1;
            r.rowCOffset = 22;
            r.rowCOpacity = 1;
        });
    });
    MainLoop::shared().postAfter(TickerView::rollDuration, [rows, i, serial, generation] {
        if (rows->generation != generation) return;
        withAnimation(std::nullopt, [&] {
            rows.mutate([&](TickerView::Rows& r) {
                r.displayIndex = i;
                r.displaySerial = serial;
                r.rowA = r.rowB;
                r.rowAOffset = 0;
                r.rowAOpacity = 1;
                r.rowB = r.rowC;
                r.rowBOffset = 22;
                r.rowBPhase = 0;
                r.rowCOffset = 44;
                r.rowCOpacity = 0;
                r.isTransitioning = false;
            });
        });
    });
}

std::function<void()> diffAction(const std::string& text, const std::function<void(int64_t)>& onDiffTap) {
    auto fields = parseDiffStep(text);
    if (!fields) return nullptr;
    return [onDiffTap, id = fields->diffId] {
        if (onDiffTap) onDiffTap(id);
    };
}

}  // namespace

std::vector<std::string> TickerView::steps(const std::optional<AgentTask>& task) {
    if (!task || task->steps.empty()) return {"\u2026"};
    return task->steps;
}

bool TickerView::isActive(const std::optional<AgentTask>& task) {
    return task && (task->state == BotState::working || task->state == BotState::thinking);
}

View TickerView::body(Context& ctx) const {
    auto rows = ctx.state(Rows{});
    const Rows& r = *rows;
    const bool active = isActive(task);
    const std::optional<AgentTask> shown = task;

    std::optional<StepWatch> watch;
    if (task) watch = StepWatch{static_cast<int64_t>(task->steps.size()), task->stepSerial};

    View rowA = View(TickerRowView{r.rowA, 1, active, true, diffAction(r.rowA, onDiffTap)})
                    .testTag("ticker.rowA")
                    .scaleEffect(completedScale, UnitPoint::leading())
                    .offset(-10, r.rowAOffset)
                    .opacity(r.rowAOpacity)
                    .transaction([](std::optional<Animation>& a) {
                        if (a) a = Animation::easeOut(0.28);
                    });
    View rowB = View(TickerRowView{r.rowB, r.rowBPhase, active, false, diffAction(r.rowB, onDiffTap)})
                    .testTag("ticker.rowB")
                    .scaleEffect(1 - (1 - completedScale) * r.rowBPhase, UnitPoint::leading())
                    .offset(-10 * r.rowBPhase, r.rowBOffset);
    View rowC = View(TickerRowView{r.rowC, 0, active, false, nullptr})
                    .testTag("ticker.rowC")
                    .offset(0, r.rowCOffset)
                    .opacity(r.rowCOpacity);

    LinearGradient fade{
        Gradient(
            {{ui::Color::clear(), 0}, {ui::Color::black(), 0.12}, {ui::Color::black(), 0.85}, {ui::Color::clear(), 1}}),
        UnitPoint::top(), UnitPoint::bottom()};
    FrameLimits box = fillWidth(Alignment::topLeading());
    box.minHeight = height;
    box.maxHeight = height;
    return ZStack(Alignment::topLeading(), {View(ui::Color::clear()), rowA, rowB, rowC})
        .frame(box)
        .clipped()
        .mask(View(fade))
        .onAppear([rows, shown] {
            if (!shown) return;
            const auto list = steps(shown);
            rows.mutate([&](Rows& s) { showIndex(s, *shown, list); });
        })
        // Another task (the focus moved to another pill): its lines, at once, never the previous task's.
        .onChange<std::string>(task ? task->id : std::string(),
                               [rows, shown](const auto&, const auto&) {
                                   withAnimation(std::nullopt, [&] {
                                       rows.mutate([&](Rows& s) {
                                           const int64_t generation = s.generation + 1;
                                           s = Rows{};
                                           s.generation = generation;
                                           if (shown) showIndex(s, *shown, steps(shown));
                                       });
                                   });
                               })
        .onChange<std::optional<StepWatch>>(watch, [rows, shown](const auto&, const auto&) {
            if (!shown || shown->steps.empty()) return;
            if (rows->isTransitioning) return;  // not queued: the next change compares again
            const auto list = steps(shown);
            if (rows->displayIndex < 0) {
                withAnimation(std::nullopt, [&] { rows.mutate([&](Rows& s) { showIndex(s, *shown, list); }); });
                return;
            }
            const int64_t target = clampedIndex(shown->stepIndex, list);
            // A full list keeps its length and last index; the serial still tells a new step.
            if (target != rows->displayIndex || shown->stepSerial != rows->displaySerial)
                roll(rows, list, target, shown->stepSerial);
        });
}

TickerRowView::Look TickerRowView::look(double p, bool isActive) {
    if (isActive)
        return {std::max(1 - 2 * p, 0.0), std::max(1 - 1.6 * p, 0.0), std::max(2 * p - 1, 0.0),
                std::min(std::max(2 * p - 0.4, 0.0), 1.0), ui::Color::hex("#6B7079")};
    return {0, 0, 1, 1, p < 0.5 ? ui::Color::hex("#C9CDD4") : ui::Color::hex("#6B7079")};
}

View TickerRowView::body(Context&) const {
    const Look l = look(phase, isActive);
    const bool pausedShimmer = shimmerPaused || !isActive;

    View icon = ZStack({
                           Image::systemName("chevron.right")
                               .font(Font::system(9, Weight::medium))
                               .foregroundColor(ui::Color::hex("#8E939C"))
                               .opacity(l.chevron),
                           Image::systemName("checkmark")
                               .font(Font::system(8))
                               .foregroundColor(ui::Color::hex("#454850"))
                               .opacity(l.checkmark),
                       })
                    .frame(12, std::nullopt);

    auto textStack = [&](const std::string& shown) {
        return ZStack(Alignment::leading(), {
                                                View(TickerShimmerText{shown, pausedShimmer}).opacity(l.shimmer),
                                                Text::verbatim(shown)
                                                    .font(Font::system(13, Weight::medium))
                                                    .foregroundColor(l.plainColor)
                                                    .lineLimit(1)
                                                    .truncationMode(TruncationMode::tail)
                                                    .opacity(l.plainText),
                                            });
    };

    View line;
    if (auto diff = parseDiffStep(text)) {
        const Font counts = Font::system(10, Weight::medium, FontDesign::monospaced);
        line = HStack(6, VAlign::center,
                      {
                          icon,
                          HStack(0, VAlign::center,
                                 {
                                     textStack(diff->filename),
                                     diff->added >= 1 ? Text::verbatim(L(" +%lld", diff->added))
                                                            .font(counts)
                                                            .foregroundColor(ui::Color::hex("#22C55E"))
                                                            .fixedSize()
                                                      : EmptyView(),
                                     diff->removed >= 1 ? Text::verbatim(L(" \u2212%lld", diff->removed))
                                                              .font(counts)
                                                              .foregroundColor(ui::Color::hex("#F4505E"))
                                                              .fixedSize()
                                                        : EmptyView(),
                                 }),
                      });
    } else {
        line = HStack(6, VAlign::center, {icon, textStack(text)});
    }
    View framed = line.frame(std::nullopt, 22, Alignment::leading()).frame(fillWidth(Alignment::leading()));
    if (onDiffTap && parseDiffStep(text)) framed = framed.contentShape(Rectangle()).onTapGesture(onDiffTap);
    return framed;
}

double TickerShimmerText::sweep(double t) {
    return std::fmod(t, 2.2) / 2.2 * 1.2 - 0.1;
}

View TickerShimmerText::body(Context& ctx) const {
    const bool stopped = paused || !ctx.environment(islandViewActive);
    std::string shown = text;
    return TimelineView(TimelineSchedule::animation(0, stopped), [shown](const TimelineContext&) -> View {
        const double p = sweep(Clock::shared().now() - kReferenceDate);
        const ui::Color grey = ui::Color::hex("#7c818a");
        Gradient band({{grey, std::max(p - 0.3, 0.0)},
                       {ui::Color::hex("#F2F3F5"), std::min(std::max(p, 0.0), 1.0)},
                       {grey, std::min(p + 0.3, 1.0)}});
        return Text::verbatim(shown)
            .font(Font::system(13, Weight::medium))
            .foregroundStyle(LinearGradient{band, UnitPoint::leading(), UnitPoint::trailing()})
            .lineLimit(1)
            .truncationMode(TruncationMode::tail);
    });
}

}  // namespace lf
