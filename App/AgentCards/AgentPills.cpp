/*
 * Draws the tasks that are not in focus as a two-column grid of pills and moves the focus to the
 * one tapped. The grid copies its tasks from the app state, and a cell turns each into a pill, or
 * into the music subsystem's own view where that gives one. All cells share the grid's `swapping`
 * flag: a tap raises it before changing the focus, and the pills ignore the pointer until it drops
 * again. `AgentWho` stands apart from the grid and serves as the header line of the larger cards.
 */
#include "App/AgentCards/AgentPills.h"

#include <algorithm>

#include "App/AgentCards/PillMascotSlot.h"
#include "App/State/AppState.h"
#include "Platform/Foundation/MainLoop.h"
#include "YarvoKit/PillCatalog.h"

namespace lf {

using namespace ui;

namespace {

FrameLimits fillWidth(Alignment alignment = Alignment::center()) {
    FrameLimits l;
    l.maxWidth = infinity;
    l.alignment = alignment;
    return l;
}

}  // namespace

View AgentWho::body(Context&) const {
    std::vector<View> row;
    if (task) {
        row.push_back(Circle().fill(ui::Color::hex(task->color)).frame(8, 8));
        row.push_back(Text::verbatim(task->name)
                          .font(Font::system(12, Weight::semibold))
                          .foregroundColor(ui::Color::hex("#F5F6F8")));
    }
    // The label is looked up as a localization key, while the task's name above is data and is
    // shown as it stands.
    row.push_back(Text::key(label).font(Font::system(12)).foregroundColor(ui::Color::hex("#8E939C")));
    return HStack(7, VAlign::center, std::move(row));
}

std::string PillBadgeView::symbol(PillBadge badge) {
    switch (badge) {
        case PillBadge::approval:
            return "exclamationmark";
        case PillBadge::finished:
            return "checkmark";
        case PillBadge::error:
            return "xmark";
    }
    // Reached only by a value outside the enum. It gives the error sign, and `color` falls back to
    // the error colour in the same way, so the two stay in step.
    return "xmark";
}

ui::Color PillBadgeView::color(PillBadge badge) {
    switch (badge) {
        case PillBadge::approval:
            return ui::Color::hex("#F5A524");
        case PillBadge::finished:
            return ui::Color::hex("#22C55E");
        case PillBadge::error:
            return ui::Color::hex("#F4505E");
    }
    return ui::Color::hex("#F4505E");
}

View PillBadgeView::body(Context&) const {
    const ui::Color fill = color(badge);
    // The dark disc is 2 points wider than the coloured one, which leaves a 1-point rim that parts
    // the badge from the pill beneath.
    return ZStack({
                      Circle().fill(ui::Color::hex("#0B0C0E")).frame(14, 14),
                      Circle().fill(fill).frame(12, 12),
                      Image::systemName(symbol(badge))
                          .font(Font::system(6, Weight::bold))
                          .foregroundColor(ui::Color::black()),
                  })
        .shadow(fill.opacity(0.6), 4);
}

std::string AgentPill::displayName(const AgentTask& task) {
    if (task.id == PillId::claude) return task.hostApp ? "Claude Code" : "VS Code";
    return task.name;
}

ui::Color AgentPill::lightened(const ui::Color& c, double amount) {
    // With an amount of 0.3 a channel of 0.5 becomes 0.8, and one of 0.9 stops at 1 instead of
    // reaching 1.2. Only the upper end is capped, so the amount should not be negative.
    auto up = [amount](double v) { return std::min(1.0, v + amount); };
    return {up(c.red), up(c.green), up(c.blue), 1};
}

View AgentPill::body(Context& ctx) const {
    // It shows the task it is given: the grid builds it anew when that changes.
    auto isHovered = ctx.state(false);
    const bool hovered = *isHovered;
    const ui::Color tint = ui::Color::hex(task.color);
    const Shape capsule = Capsule(RoundedCornerStyle::continuous);

    // The layers run from back to front: fill, outline, mascot, name. The mascot gets a box of
    // 110/3, about 36.7 points, inside one of 22, so the row reserves 22 while the mascot can
    // reach some 7.3 points past it on each side. The name is a layer of its own and is therefore
    // centred on the whole pill, not on the space beside the mascot.
    View pillBody = ZStack({
                               capsule.fill(hovered ? tint.opacity(0.18) : ui::Color::hex("#0E0F11")),
                               capsule.stroke(tint.opacity(hovered ? 0.55 : 0.14), 1),
                               HStack(0, VAlign::center,
                                      {
                                          pillMascot(task, false)
                                              .frame(110.0 / 3, 110.0 / 3)
                                              .frame(22, 22)
                                              .padding(Edges::leading, 8)
                                              .testTag("pill.mascot." + task.id),
                                          Spacer(),
                                      }),
                               Text::verbatim(displayName(task))
                                   .font(Font::system(10, Weight::semibold))
                                   .foregroundColor(hovered ? lightened(tint, 0.3) : ui::Color::hex("#6B7079"))
                                   .lineLimit(1)
                                   .truncationMode(TruncationMode::tail)
                                   .frame(fillWidth())
                                   .testTag("pill.name." + task.id),
                           })
                        .frame(fillWidth())
                        .frame(std::nullopt, 28)
                        // The brightening is the pill's own: drawn as a layer of the pill's size, it would cut
                        // the badge that stands out of the corner.
                        .brightness(hovered ? 0.06 : 0)
                        .shadow(tint.opacity(hovered ? 0.35 : 0), 10, 0, 2);

    // The badge is a sibling of the finished pill body, so the body's brightness and shadow do not
    // apply to it; the hover scale further down covers both.
    View label =
        ZStack(Alignment::topTrailing(),
               {
                   pillBody,
                   task.pillBadge ? View(PillBadgeView{*task.pillBadge}).testTag("pill.badge." + task.id).offset(3, -3)
                                  : EmptyView(),
               });

    // A copy for the hover closure, which may run after this view value is gone.
    auto swappingFlag = swapping;
    return Button(
               onTap ? onTap : [] {}, label)
        .buttonStyle(ButtonStyle::plain)
        .testTag("pill." + task.id)
        .scaleEffect(hovered ? 1.04 : 1)
        .onHover([isHovered, swappingFlag](bool over) {
            // Entering and leaving are both ignored during a swap, so a pill keeps the look it had
            // when the flag went up.
            if (swappingFlag.get()) return;
            withAnimation(Animation::spring(0.2, 0.7, 0), [&] { isHovered.set(over); });
        });
}

// Without a focused task every task is kept. The list holds copies, so a caller may change them
// without touching the state.
std::vector<AgentTask> AgentPillsView::others(const AppState& state) {
    std::vector<AgentTask> list;
    const auto& focus = state.focusId.get();
    for (const AgentTask& t : state.tasks.get())
        if (!focus || t.id != *focus) list.push_back(t);
    return list;
}

std::vector<AgentTask> AgentPillsView::displayTasks(const AppState& state) {
    auto list = others(state);
    // The test matters: a bare `resize(4)` would pad a shorter list with blank tasks, and each
    // would get a pill.
    if (list.size() > 4) list.resize(4);
    return list;
}

View AgentPillsView::body(Context& ctx) const {
    if (!state) return EmptyView();
    // The pills show their tasks but not their steps (the focused task's card does): a new step builds nothing here.
    ctx.observe(*state, [s = state] {
        std::vector<AgentTask> shown = displayTasks(*s);
        // These fields are blanked in the copies only, so a change to them alone yields an equal
        // list. A field that a pill starts to show must not be cleared here, or the grid would
        // miss its changes.
        for (AgentTask& t : shown) {
            t.steps.clear();
            t.stepIndex = 0;
            t.finalLine.reset();
        }
        return shown;
    });
    // One flag for the whole grid: a tap on one pill silences hover on all of them.
    auto swapping = ctx.state(false);
    const Binding<bool> binding = swapping.binding();
    AppState* appState = state;
    const AgentCardEnvironment* environment = env;

    auto cell = [=, this](const AgentTask& task) -> View {
        // The id is copied into the closure because `task` is only a reference, and the tap comes
        // long after the cell was built.
        std::function<void()> tap = [swapping, appState, environment, id = task.id] {
            // Raised before the focus changes, since the new focus rearranges the pills and may
            // slide another one under a resting pointer. The timer below lowers it after half a
            // second.
            swapping.set(true);
            appState->setFocus(id);
            const auto& e = AgentCardEnvironment::of(environment);
            if (e.playSound) e.playSound("blip");
            MainLoop::shared().postAfter(0.5, [swapping] { swapping.set(false); });
        };
        // The music view receives the same flag and tap as a plain pill, so it can behave like
        // one. When it returns nothing, the plain pill below is used.
        if ((task.id == PillId::music || task.id == PillId::spotify) && musicCell)
            if (auto v = musicCell(task, binding, tap)) return *v;
        return AgentPill{task, appState, binding, tap};
    };

    const double columnSpacing = 4;
    View grid =
        LazyVGrid({GridItem::flexible(10, infinity, columnSpacing), GridItem::flexible(10, infinity, columnSpacing)},
                  HAlign::center, 4, {ForEach(displayTasks(*state), &AgentTask::id, cell)})
            .padding(Edges::horizontal, 8);
    FrameLimits fill;
    fill.maxWidth = infinity;
    fill.maxHeight = infinity;
    // The equal spacers above and below keep a grid with one row centred in the page.
    return VStack(0, HAlign::center, {Spacer(0), grid, Spacer(0)}).frame(fill);
}

}  // namespace lf
