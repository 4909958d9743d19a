#include "App/AgentCards/TickerView.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "App/AgentCards/AgentCardEnvironment.h"
#include "App/State/AppState.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/UI/Canvas.h"
#include "YarvoKit/DiffStep.h"

namespace lf {

using namespace ui;

namespace {

constexpr double kReferenceDate = 978'307'200;  // 2001-01-01 in seconds since 1970
constexpr double kRollSizes = 6;                 // the steps of a line's scale as it rolls up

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

// One line of the ticker, known by the order it came in: it keeps its identity while a roll moves it up, so the
// views a roll moves are the ones shown after it and the roll's end changes nothing.
struct Line {
    int64_t order = 0;
    std::string text;
};

// What the ticker keeps between builds. A build reads it and moves it on without asking for another build: a new step
// rolls the lines in the build that shows the step.
struct Lines {
    bool started = false;
    std::string taskId;
    std::optional<StepWatch> watch;  // as the last build saw it
    int64_t displayIndex = -1;
    int64_t displaySerial = 0;  // the task's step serial the current line shows
    std::optional<Line> gone;   // moved out above by the last roll, until the next one
    Line previous, current;
    int64_t next = 0;  // the order of the line the next roll brings in
    double rollStart = -std::numeric_limits<double>::infinity();
    int64_t changes = 0;  // each roll or jump
    bool rolled = false;  // the last change a roll (animated), not a jump (at once)

    bool rolling(double now) const { return now < rollStart + TickerView::rollDuration; }
    // The step before the current one above, the current one below; "…" for none.
    void show(const std::optional<AgentTask>& task) {
        previous = {next++, "\u2026"};
        current = {next++, "\u2026"};
        gone.reset();
        displayIndex = -1;
        displaySerial = 0;
        if (!task) return;
        const std::vector<std::string> list = TickerView::steps(task);
        const int64_t i = clampedIndex(task->stepIndex, list);
        displayIndex = i;
        displaySerial = task->stepSerial;
        if (i > 0) previous.text = list[static_cast<size_t>(i - 1)];
        current.text = list[static_cast<size_t>(i)];
    }
    void roll(const std::string& to, int64_t index, int64_t serial, double now) {
        gone = previous;
        previous = current;
        current = {next++, to};
        displayIndex = index;
        displaySerial = serial;
        rollStart = now;
    }
};

// Where a line stands: moved out above, the previous step, the current one, or the next one's place below.
enum class Place { gone, previous, current, incoming };

std::function<void()> diffAction(const std::string& text, const std::function<void(int64_t)>& onDiffTap) {
    auto fields = parseDiffStep(text);
    if (!fields) return nullptr;
    return [onDiffTap, id = fields->diffId] {
        if (onDiffTap) onDiffTap(id);
    };
}

const AgentTask* taskIn(const AppState& state, const std::string& id) {
    for (const AgentTask& t : state.tasks.get())
        if (t.id == id) return &t;
    return nullptr;
}

std::optional<StepWatch> watchOf(const AgentTask* task) {
    if (!task) return std::nullopt;
    return StepWatch{static_cast<int64_t>(task->steps.size()), task->stepSerial};
}

bool busy(const AgentTask* task) {
    return task && (task->state == BotState::working || task->state == BotState::thinking);
}

}  // namespace

std::vector<std::string> TickerView::steps(const std::optional<AgentTask>& task) {
    if (!task || task->steps.empty()) return {"\u2026"};
    return task->steps;
}

bool TickerView::isActive(const std::optional<AgentTask>& task) {
    return busy(task ? &*task : nullptr);
}

View TickerView::body(Context& ctx) const {
    const std::shared_ptr<Lines> kept = *ctx.state(std::make_shared<Lines>());
    Lines& l = *kept;
    // The loop's clock, not the frame's: a body that reads the frame's would be built again at every frame, and what
    // the time changes here (whether a roll runs) needs no build of its own.
    const double now = MainLoop::shared().clock().monotonic();
    std::optional<AgentTask> liveTask;
    if (live && task)
        if (const AgentTask* t = taskIn(*live, task->id)) liveTask = *t;
    const std::optional<AgentTask>& shown = live && task ? liveTask : task;
    const bool active = isActive(shown);

    const std::optional<StepWatch> watch = watchOf(shown ? &*shown : nullptr);
    const std::string id = shown ? shown->id : std::string();
    if (!l.started || l.taskId != id) {
        // First shown, or another task (the focus moved to another pill): its lines, at once, never the previous
        // task's, in views of their own.
        l.started = true;
        l.taskId = id;
        l.watch = watch;
        l.rollStart = -std::numeric_limits<double>::infinity();
        l.show(shown);
        ++l.changes;
        l.rolled = false;
    } else if (watch != l.watch) {
        l.watch = watch;
        // A step that comes during a roll is not queued: the next change compares again.
        if (shown && !shown->steps.empty() && !l.rolling(now)) {
            const auto list = steps(shown);
            const int64_t target = clampedIndex(shown->stepIndex, list);
            if (l.displayIndex < 0) {
                const int64_t order = l.previous.order;
                l.next = order;
                l.show(shown);
                ++l.changes;
                l.rolled = false;
            } else if (target != l.displayIndex || shown->stepSerial != l.displaySerial) {
                // A full list keeps its length and last index; the serial still tells a new step.
                l.roll(list[static_cast<size_t>(target)], target, shown->stepSerial, now);
                ++l.changes;
                l.rolled = true;
            }
        }
    }
    const bool rolling = l.rolling(now);

    // The tags name the lines as they were before a roll's end: A above, B current, C coming in.
    auto lineView = [&](const Line& line, Place place) -> View {
        double phase = 0, scale = 1, x = 0, y = 22, opacity = 1;
        bool shimmerPaused = false;
        std::function<void()> tap = diffAction(line.text, onDiffTap);
        const char* tag = "ticker.rowB";
        switch (place) {
            case Place::gone:
                phase = 1, scale = completedScale, x = -10, y = -22, opacity = 0, shimmerPaused = true;
                tag = rolling ? "ticker.rowA" : "ticker.rowGone";
                break;
            case Place::previous:
                phase = 1, scale = completedScale, x = -10, y = 0;
                shimmerPaused = !rolling;  // the line leaving the current place shimmers until it is done
                tag = rolling ? "ticker.rowB" : "ticker.rowA";
                break;
            case Place::current:
                tag = rolling ? "ticker.rowC" : "ticker.rowB";
                // The incoming line takes no tap until it has rolled in.
                if (tap)
                    tap = [tap, kept] {
                        if (!kept->rolling(MainLoop::shared().clock().monotonic())) tap();
                    };
                break;
            case Place::incoming:
                y = 44, opacity = 0, tap = nullptr;
                tag = rolling ? "ticker.rowNext" : "ticker.rowC";
                break;
        }
        return View(TickerRowView{line.text, phase, active, shimmerPaused, std::move(tap)})
            // The current line's content takes its look at once: the line rolled in takes its text as the roll
            // starts, which laid out from the empty place's size would grow in truncated. The roll moves and fades
            // the line as a whole.
            .transaction([now = place == Place::current](std::optional<Animation>& a) {
                if (now) a.reset();
            })
            .testTag(tag)
            // A few sizes between the current and the done look: each line's glyphs are drawn at those alone.
            .scaleEffect(scale, UnitPoint::leading(), (1 - completedScale) / kRollSizes)
            .offset(x, y)
            .opacity(opacity)
            // The line moving out eases out quicker than the roll.
            .transaction([gone = place == Place::gone](std::optional<Animation>& a) {
                if (a && gone) a = Animation::easeOut(0.28);
            })
            .id(line.order);
    };
    // Four places, each line in the same one while it moves up (its order modulo four), so it stays the same view.
    std::vector<View> places(5, EmptyView());
    places[0] = View(ui::Color::clear());
    auto put = [&](const Line& line, Place place) {
        places[1 + static_cast<size_t>(line.order % 4)] = lineView(line, place);
    };
    if (l.gone) put(*l.gone, Place::gone);
    put(l.previous, Place::previous);
    put(l.current, Place::current);
    put(Line{l.next, {}}, Place::incoming);

    LinearGradient fade{
        Gradient(
            {{ui::Color::clear(), 0}, {ui::Color::black(), 0.12}, {ui::Color::black(), 0.85}, {ui::Color::clear(), 1}}),
        UnitPoint::top(), UnitPoint::bottom()};
    FrameLimits box = fillWidth(Alignment::topLeading());
    box.minHeight = height;
    box.maxHeight = height;
    const std::optional<Animation> change =
        l.rolled ? std::optional(Animation::timingCurve(0.4, 0, 0.2, 1, 0.38)) : std::nullopt;
    if (live && task) {
        // What a build would change: whether the task is there and busy, and a step count or serial the lines have
        // not seen. A step that comes during a roll is dropped here, as a build would drop it, and builds nothing.
        ctx.observe(*live, [kept, state = live, id = task->id] {
            const AgentTask* t = taskIn(*state, id);
            const std::optional<StepWatch> w = watchOf(t);
            if (w != kept->watch && kept->rolling(MainLoop::shared().clock().monotonic())) kept->watch = w;
            return std::tuple{t != nullptr, busy(t), w == kept->watch ? std::nullopt : w};
        });
    }
    return ZStack(Alignment::topLeading(), std::move(places))
        .animation(change, l.changes)
        .frame(box)
        .clipped()
        .mask(View(fade));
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
