/*
 * Turns the central app state into a moving mascot for the island and for the pills. Small rule
 * functions work out the shown state, dance, outfit, colour and update hint. IslandBotDriver
 * writes their results into its engine once a frame and then updates it, while painting only reads
 * the engine. State changes reach the driver through sinks that post to the main loop, so their
 * handlers see stored values. Pill mascots do without that driver and feed their own engine from
 * their task. BotPlacement works out where the island mascot stands and wraps its canvas with
 * glow, fade and movement.
 */
#include "App/Mascot/BotCanvasView.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <tuple>

#include "App/State/QuestionLayout.h"
#include "App/State/IslandNotifications.h"
#include "App/PlanUsage/ClaudePlanGauge.h"
#include "App/State/AppState.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UI/Canvas.h"
#include "YarvoKit/BotStates.h"
#include "YarvoKit/ColorHex.h"
#include "YarvoKit/PillCatalog.h"

namespace lf {

using namespace ui;

BotState shownState(const std::optional<BotState>& override, const std::vector<AgentTask>& tasks,
                    const std::optional<std::string>& focusId) {
    if (override) return *override;
    // Without copying the focused task: asked at every change of the central state.
    const AgentTask* t = AppState::focusTaskIn(tasks, focusId);
    return t ? t->state : BotState::idle;
}

BotState shownState(const AppState& state) {
    return shownState(state.stateOverride.get(), state.tasks.get(), state.focusId.get());
}

namespace {

// Playing is not enough: the pill must also be among the active integrations, so a player whose
// integration is off never starts a dance.
bool musicOn(const AppState& s) {
    return s.musicPlaying.get() && s.activeIntegrations.get().count(PillId::music);
}
bool spotifyOn(const AppState& s, bool spotifyPlaying) {
    return spotifyPlaying && s.activeIntegrations.get().count(PillId::spotify);
}
// In the states left out, such as approval, error, ratelimit or sleeping, the mascot does not
// dance even while music plays.
bool danceableState(BotState st) {
    return st == BotState::idle || st == BotState::working || st == BotState::thinking || st == BotState::searching ||
           st == BotState::finished;
}

}  // namespace

// Looks at neither mode nor page; islandDanceRule starts from this result and narrows it.
bool desktopDanceRule(const AppState& s, bool spotifyPlaying) {
    return (musicOn(s) || spotifyOn(s, spotifyPlaying)) && danceableState(shownState(s));
}

// Compact, either source is enough. Expanded, only the overview counts, and the focused pill must
// be the source that plays: with the Spotify pill focused and only the music source on, the result
// is false. A hidden island fails the expanded check.
bool islandDanceRule(const AppState& s, bool spotifyPlaying) {
    if (!desktopDanceRule(s, spotifyPlaying)) return false;
    if (s.mode.get() == IslandMode::compact) return true;
    if (s.mode.get() != IslandMode::expanded || s.view.get() != IslandView::overview) return false;
    const auto& focus = s.focusId.get();
    if (!focus) return false;
    return (*focus == PillId::music && musicOn(s)) ||
           (*focus == PillId::spotify && spotifyOn(s, spotifyPlaying));
}

// The wardrobe page is exempt, so the outfit stays on there whichever pill has the focus. With no
// focus at all the resolved outfit is worn too.
Outfit islandOutfitRule(AppState& s) {
    const auto& focus = s.focusId.get();
    if (focus && *focus != s.mainPillId.get() && s.mode.get() == IslandMode::expanded &&
        s.view.get() != IslandView::wardrobe)
        return Outfit::none;
    return s.resolvedOutfit();
}

// An open plan detail decides the colour alone, so a focused integration is not considered until
// it closes. Missing usage, or usage without a dominant percentage, gives the same grey as a
// missing Codex colour callback.
std::optional<std::string> islandBodyColorHex(const AppState& s, const MascotEnvironment& env) {
    if (s.showingPlanDetail.get()) {
        if (s.planDetailIsCodex.get()) return env.codexPlanColor ? env.codexPlanColor(s) : std::string("#6B7079");
        const auto& usage = s.claudePlanUsage.get();
        std::optional<double> p = usage ? ClaudePlanGauge::dominantPct(*usage) : std::nullopt;
        if (!p) return std::string("#6B7079");
        // The limits belong to the higher band: 49.9 is green, 50 is already amber, 79.9 still
        // amber and 80 red.
        if (*p < 50) return std::string("#22C55E");
        if (*p < 80) return std::string("#F59E0B");
        return std::string("#F4505E");
    }
    // Without copying the focused task (its steps, its prompt): asked at every frame.
    if (const AgentTask* t = AppState::focusTaskIn(s.tasks.get(), s.focusId.get()); t && t->isIntegration)
        return t->color;
    return std::nullopt;
}

// The hint gives way to anything that needs the user: it shows only at rest, with no approval or
// question pending and no plan detail open. A missing callback counts as no update.
bool islandUpdateHint(const AppState& s, const MascotEnvironment& env) {
    BotState shown = shownState(s);
    return env.updateHintActive && env.updateHintActive() && (shown == BotState::idle || shown == BotState::sleeping) &&
           !s.pendingApproval.get() && !s.pendingQuestion.get() && !s.showingPlanDetail.get();
}

// ---- IslandBotDriver

IslandBotDriver::IslandBotDriver(AppState& state, const MascotEnvironment& env, double overhang,
                                 std::optional<ui::Point> lookOrigin)
    : particleOverhang(overhang),
      lookOriginOverride(lookOrigin),
      state_(state),
      env_(env),
      engine_(std::make_unique<BotEngine>(env.engineDeps)),
      lastShown_(shownState(state)),
      alive_(std::make_shared<IslandBotDriver*>(this)) {
    // Each change is told before it is stored: the check runs once the state holds it, and only for a change whose
    // new value shows another state than the one shown (an agent's step on another pill, or a new step line of the
    // focused one, asks the loop for nothing).
    auto recheck = [this](BotState next) {
        if (next != lastShown_) later([](IslandBotDriver& d) { d.onShownStateMaybeChanged(); });
    };
    // The current values are skipped on subscribing, because lastShown_ already holds the state
    // they give.
    SinkOptions changesOnly{.dropFirst = true};
    subs_.push_back(state_.stateOverride.sink(
        [this, recheck](const std::optional<BotState>& o) {
            // The stored override is still the old one here, so the incoming value is combined
            // with the other two stored values. The two sinks below do the same for their own
            // value.
            recheck(shownState(o, state_.tasks.get(), state_.focusId.get()));
        },
        changesOnly));
    subs_.push_back(state_.tasks.sink(
        [this, recheck](const std::vector<AgentTask>& tasks) {
            recheck(shownState(state_.stateOverride.get(), tasks, state_.focusId.get()));
        },
        changesOnly));
    subs_.push_back(state_.focusId.sink(
        [this, recheck](const std::optional<std::string>& focus) {
            recheck(shownState(state_.stateOverride.get(), state_.tasks.get(), focus));
        },
        changesOnly));
    subs_.push_back(state_.voiceActive.sink(
        [this](bool on) {
            // The value travels with the call, so a quick on and off both reach the engine. The
            // shown-state check differs: it reads whatever is stored when it runs.
            later([on](IslandBotDriver& d) {
                if (on)
                    d.engine_->enterVoiceCompact();
                else
                    d.engine_->exitVoiceCompact();
            });
        },
        changesOnly));
    // Delivered before the new page is stored, so the stored one is the old page.
    subs_.push_back(state_.view.sink(
        [this](IslandView next) {
            IslandView old = state_.view.get();
            later([old, next](IslandBotDriver& d) { d.onPageChange(old, next); });
        },
        changesOnly));
    subs_.push_back(
        state_.mode.sink([this](IslandMode m) { later([m](IslandBotDriver& d) { d.onModeChange(m); }); }, changesOnly));

    // These handlers act on the engine directly instead of going through later(), and they hold a
    // raw pointer to it. Keep subs_ declared after engine_: members are destroyed in reverse
    // order, so the subscriptions go first.
    NotificationCenter& c = env_.notifications();
    BotEngine* e = engine_.get();
    // The pointer form of any_cast gives null for a payload of another type, so such a
    // notification is ignored. The match is exact: an int sent where a double is expected below
    // does nothing.
    subs_.push_back(c.addObserver(IslandNotification::triggerEmote, [e](const std::any& o) {
        if (auto em = std::any_cast<BotEmote>(&o)) e->triggerEmote(*em, 1.8);
    }));
    subs_.push_back(c.addObserver(IslandNotification::triggerSlap, [e](const std::any&) { e->slap(); }));
    subs_.push_back(c.addObserver(IslandNotification::botBlink, [e](const std::any&) {
        // A blink is dropped, not queued, while something else holds the eye opening.
        if (e->isLocked("open")) return;
        e->startTween("open", {{0.06, 70, easeInOutCubic}, {1.0, 130, easeOutCubic}});
    }));
    subs_.push_back(c.addObserver(IslandNotification::botSetTgEs, [e](const std::any& o) {
        if (auto v = std::any_cast<double>(&o)) e->tgEs = *v;
    }));
    subs_.push_back(c.addObserver(IslandNotification::botGulp, [e](const std::any&) { e->gulp(); }));
    subs_.push_back(c.addObserver(IslandNotification::botMorphTo, [e](const std::any& o) {
        // The target chooses the duration: a morph to 1.0 takes 550, one back to 0.0 takes 650.
        if (auto v = std::any_cast<double>(&o))
            e->startTween("morph", {{*v, *v > 0.5 ? 550.0 : 650.0, easeInOutCubic}});
    }));
    subs_.push_back(c.addObserver(IslandNotification::botGreet, [e](const std::any&) { e->greet(); }));
}

// Calls still queued hold only a weak pointer to this cell, so after destruction they find it
// either gone or null and do nothing.
IslandBotDriver::~IslandBotDriver() {
    *alive_ = nullptr;
}

// Posts fn to the main loop and runs it only if the driver still exists by then. Sinks fire before
// the new value is stored, so calling fn straight away would let it read the old state.
void IslandBotDriver::later(std::function<void(IslandBotDriver&)> fn) {
    std::weak_ptr<IslandBotDriver*> weak = alive_;
    env_.mainLoop().post([weak, fn = std::move(fn)] {
        if (auto a = weak.lock(); a && *a) fn(**a);
    });
}

// Reads the state afresh, so several changes before the loop runs fold into one. If idle turns to
// working and back to idle in between, the engine is told nothing.
void IslandBotDriver::onShownStateMaybeChanged() {
    BotState now = shownState(state_);
    if (now == lastShown_) return;
    lastShown_ = now;
    engine_->setState(now, false);
}

// Leaving the open island drops the morph at once, without an animation. The tween goes first,
// since one still running could write over the zero.
void IslandBotDriver::onModeChange(IslandMode mode) {
    if (mode == IslandMode::expanded) return;
    engine_->removeTween("morph");
    engine_->morph = 0;
}

// The upload and uploading pages share the morphed shape: going from one to the other leaves the
// morph alone, and it is undone only on a page that is neither.
void IslandBotDriver::onPageChange(IslandView oldPage, IslandView newPage) {
    bool uploadPage = newPage == IslandView::upload || newPage == IslandView::uploading;
    // The mode is read when the posted call runs, so an island that opens straight onto the upload
    // page morphs if its new mode is stored by then.
    if (state_.mode.get() == IslandMode::expanded && newPage == IslandView::upload) {
        engine_->startTween("morph", {{1.0, 550, easeInOutCubic}});
    } else if (!uploadPage) {
        // A morph that is already practically zero needs no tween back.
        if (engine_->morph > 0.01) engine_->startTween("morph", {{0.0, 550, easeInOutCubic}});
        if (newPage == IslandView::listening) {
            engine_->enterListening();
            // Returning here keeps a change that ends on the listening page from also running the
            // exit below.
            return;
        }
    }
    // The engine is told whether any words were heard; without a transcript callback it is told
    // there were none.
    if (oldPage == IslandView::listening) {
        std::string words = env_.commandTranscript ? env_.commandTranscript() : std::string();
        engine_->exitListening(!words.empty());
    }
}

void IslandBotDriver::appear() {
    // Recording the state here as well keeps a check queued earlier from sending the same state to
    // the engine again.
    lastShown_ = shownState(state_);
    engine_->setState(lastShown_, true);
    engine_->setOutfit(islandOutfitRule(state_), false);
}

// Finds the mascot's centre on the screen and squashes the pointer's distance from it with tanh,
// so far pointers level off. A pointer 260 points to the right gives about 0.76 across. The
// vertical value is negated, so a pointer above the mascot gives a positive one.
std::pair<double, double> IslandBotDriver::lookXY() const {
    const AppState& s = state_;
    ScreenProvider& screens = env_.screenProvider();
    if (lookOriginOverride) {
        ui::Point o = *lookOriginOverride;
        // The two points are subtracted as they are, so the override must be in the same
        // coordinates as mousePosition.
        return {std::tanh((s.mousePosition.x - o.x) / 260), -std::tanh((s.mousePosition.y - o.y) / 200)};
    }
    const std::shared_ptr<const std::vector<ScreenInfo>> shared = screens.sharedScreens();
    const std::vector<ScreenInfo>& list = *shared;
    // Without a screen the eyes look straight ahead; the code below relies on a first entry.
    if (list.empty()) return {0, 0};
    IslandMode mode = s.mode.get();
    IslandView page = s.view.get();
    // The row is looked up in every mode, even where it goes unused, so each page that can be
    // stored needs an entry in the table.
    const ViewLayout& row = IslandConst::viewLayouts().at(page);
    double W = 0, H = 0;
    switch (mode) {
        case IslandMode::hidden:
            W = s.notchWidth, H = s.notchHeight;
            break;
        case IslandMode::compact:
            W = s.notchWidth + 160, H = s.notchHeight;
            break;
        case IslandMode::expanded:
            W = 640;
            // The question page uses its measured height once there is one, and its table height
            // until then.
            H = (page == IslandView::question && QuestionLayout::height) ? *QuestionLayout::height : row.height;
            break;
    }
    // (The island's current screen read in place: a copy of its texts at every frame otherwise.)
    const ScreenInfo* current = env_.currentIslandScreenIn(list);
    // The fallbacks run in order: the current island screen, then the one chosen for the island,
    // then the first in the list.
    const std::optional<ScreenInfo> other = current ? std::nullopt : env_.screenForIsland(list);
    Rect F = current ? current->frame : other ? other->frame : list.front().frame;
    // Screen coordinates grow upwards, while depths are measured downwards from the top of the
    // first screen. With that top at 1000, a pointer at 900 becomes 100, and a mascot 16 below the
    // top of a screen that also ends at 1000 lies at 16.
    double T = list.front().frame.maxY();
    ui::Point P = screens.mouseLocation();
    // Takes the height as a parameter because the prompt page asks again with another one. Its
    // offsets have to agree with botPlacementGeometry, or the eyes would aim from a spot where the
    // mascot does not stand.
    auto botPoint = [&](double h) -> std::pair<double, double> {
        double ox = 0, depth = 0;
        switch (mode) {
            case IslandMode::hidden:
                ox = 46, depth = 16;
                break;
            case IslandMode::compact:
                ox = 40, depth = 0.5 * h;
                break;
            case IslandMode::expanded:
                if (page == IslandView::uploading) {
                    ox = s.uploadProgress.get() * 526 + 36;
                    depth = row.botY.value_or(103);
                } else {
                    ox = row.botX;
                    // Without a fixed y the mascot is centred between 84 from the top and 42 from
                    // the bottom: at a height of 300 that is 87 + 84 = 171.
                    depth = row.botY ? *row.botY : (h - 42 - 84) * 0.5 + 84;
                }
                break;
        }
        return {F.midX() - 0.5 * W + ox, T - (F.maxY() - depth)};
    };
    auto [bx, by] = botPoint(H);
    if (mode == IslandMode::expanded && page == IslandView::prompt) {
        // The prompt page grows with the chat up to a limit: one message gives 280, two would give
        // 320 and are capped at 300. Only y is taken again, as x does not depend on the height.
        double h2 = std::min(40.0 * double(s.chatHistory.get().size()) + 240, 300.0);
        if (h2 != H) by = botPoint(h2).second;
    }
    return {std::tanh((P.x - bx) / 260), -std::tanh(((T - P.y) - by) / 200)};
}

// Every input is written before the update at the end, so one frame never mixes old and new
// readings. Each call moves the engine by a fixed 0.05, whatever time has really passed, so
// calling it twice for a frame would double the speed.
void IslandBotDriver::step() {
    BotEngine& e = *engine_;
    auto [lx, ly] = lookXY();
    e.lookX = lx, e.lookY = ly;
    e.particleOverhang = particleOverhang;
    e.moodTarget = env_.mood ? env_.mood() : DudadMood{};
    // The slot answers a dragged file only once the morph is past 0.3. Below that its target is
    // zero, and under 0.05 height and speed are cleared too, so no leftover motion shows in the
    // next morph.
    if (e.morph > 0.3) {
        e.slotHTarget = state_.fileDragOver.get() ? 0.2 : 0;
    } else {
        e.slotHTarget = 0;
        if (e.morph < 0.05) e.slotH = 0, e.slotHVel = 0;
    }
    std::optional<BotColor> body;
    if (auto hex = islandBodyColorHex(state_, env_))
        if (auto c = cgColorFromHex(*hex)) body = BotColor::from(*c);
    bool hint = islandUpdateHint(state_, env_);
    // Set last, so the hint's blue wins over a focused integration's colour. It cannot clash with
    // a plan colour, because the hint is off while the plan detail is open.
    if (hint) body = updateBlue();
    e.bodyColor = body;
    e.setUpdateHint(hint);
    bool dance = islandDanceRule(state_, env_.spotifyPlaying && env_.spotifyPlaying());
    if (e.isDancing != dance) e.isDancing = dance;
    // On the wardrobe page the outfit changes without a fade; elsewhere it fades.
    e.setOutfit(islandOutfitRule(state_), state_.view.get() != IslandView::wardrobe);
    double mic = env_.micLevel ? env_.micLevel() : 0;
    if (state_.view.get() == IslandView::listening) {
        // Each step closes 12 percent of the gap to the microphone level: from 0 with a level of 1
        // it goes to 0.12, then about 0.23, which evens out jumps.
        e.listeningLevel += (mic - e.listeningLevel) * 0.12;
        e.listeningHasWords = env_.commandTranscript && !env_.commandTranscript().empty();
    } else if (state_.voiceActive.get() && state_.mode.get() == IslandMode::compact) {
        e.listeningLevel += (mic - e.listeningLevel) * 0.12;
    }
    if (state_.voiceActive.get())
        e.voiceSubState = state_.voiceSubState.get();
    else if (e.voiceSubState != BotVoiceSubState::none)
        e.voiceSubState = BotVoiceSubState::none;
    e.update(0.05);
}

// Clears the still pose, just as showStill clears the date. Without these resets, a mascot that
// stopped, ran and stopped again on the same pose would skip the step that brings it back to rest.
void IslandBotDriver::advance(double date) {
    if (steppedAt_ == date) return;
    steppedAt_ = date;
    stillPose_.reset();
    step();
}

void IslandBotDriver::showStill(uint64_t pose) {
    if (stillPose_ == pose) return;
    stillPose_ = pose;
    steppedAt_.reset();
    step();
}

void IslandBotDriver::draw(GraphicsContext& ctx, Size size) const {
    // The dance transform goes onto a copy, so the caller's context keeps its own.
    GraphicsContext c = ctx;
    engine_->applyDance(c, size);
    drawBotPasses(*engine_, c, size, particleOverhang);
}

// ---- Views

namespace {
// Lets the view's state slot start empty and be filled on the first build, so rebuilding a view
// does not build another engine.
template <class T>
struct Holder {
    std::shared_ptr<T> value;
};
}  // namespace

namespace {

// What the driver's step reads to choose a still pose, summed up. Mixed as numbers, not written out as text: the
// key is asked again at every change of the central state while the mascot rests.
uint64_t stillPoseKey(AppState& s, const MascotEnvironment& env, double overhang) {
    // Whatever a still pose should react to has to be mixed in here. A value left out would change
    // without the stopped mascot being stepped or drawn again.
    uint64_t key = 0x9E3779B97F4A7C15ull;
    auto mix = [&key](uint64_t v) { key ^= v + 0x9E3779B97F4A7C15ull + (key << 6) + (key >> 2); };
    mix(uint64_t(shownState(s)));
    const std::optional<std::string> color = islandBodyColorHex(s, env);
    // The 1 stands for having no colour.
    mix(color ? std::hash<std::string>{}(*color) : 1);
    mix(islandUpdateHint(s, env));
    mix(islandDanceRule(s, env.spotifyPlaying && env.spotifyPlaying()));
    mix(uint64_t(islandOutfitRule(s)));
    mix(uint64_t(s.mode.get()));
    mix(uint64_t(s.view.get()));
    mix(s.voiceActive.get());
    mix(std::bit_cast<uint64_t>(overhang));
    return key;
}

}  // namespace

View BotCanvasView::body(Context& ctx) const {
    const MascotEnvironment& e = env ? *env : MascotEnvironment::shared();
    // Running, the mascot's driver reads the state at each frame; stopped, its still pose shows what chooses it.
    ctx.observe(*state, [s = state, &e, paused = paused, overhang = particleOverhang] {
        const bool stopped = paused || s->mode.get() == IslandMode::hidden;
        // While running, the key is a constant 0, so the view is rebuilt only when the mascot
        // stops or starts, not for each state change.
        return std::pair{stopped, stopped ? stillPoseKey(*s, e, overhang) : 0};
    });
    auto holder = ctx.state(std::make_shared<Holder<IslandBotDriver>>());
    auto& slot = holder.get();
    if (!slot->value) slot->value = std::make_shared<IslandBotDriver>(*state, e, particleOverhang, lookOriginOverride);
    std::shared_ptr<IslandBotDriver> driver = slot->value;
    // The driver outlives this view value, so these two inputs are copied on every build. The
    // state and the environment are bound once, when the driver is made.
    driver->particleOverhang = particleOverhang;
    driver->lookOriginOverride = lookOriginOverride;
    // Must stay the same condition as in the observer above, or a change that should switch the
    // branch would not cause a rebuild.
    bool stop = paused || state->mode.get() == IslandMode::hidden;
    // The engine steps where the timeline's content for a date is made, once a date; painting only draws it.
    auto draw = [driver](GraphicsContext& g, Size size) { driver->draw(g, size); };
    if (stop) {
        // Stopped, the mascot shows one still pose: stepped and drawn again only when what chooses that pose
        // changes, not for every change of the central state (an agent's step on a pill that does not show).
        const uint64_t pose = stillPoseKey(*state, e, particleOverhang);
        return TimelineView(TimelineSchedule::animation(0, true),
                            [driver, draw, pose](const TimelineContext&) {
                                // The step comes before the canvas is made, so the engine already
                                // holds the pose when it is painted.
                                driver->showStill(pose);
                                return Canvas(pose, draw);
                            })
            .onAppear([driver] { driver->appear(); });
    }
    // A pose that holds (a mascot at rest between its blinks) paints nothing again.
    return TimelineCanvas(
               TimelineSchedule::animation(0, false), [driver](const TimelineContext& t) { driver->advance(t.date); },
               draw, CanvasRepaint::whenDrawingChanges)
        .onAppear([driver] { driver->appear(); });
}

namespace {

struct MiniDriver {
    std::unique_ptr<BotEngine> engine;
    std::optional<double> steppedAt;
    // One step for each date of a running timeline; paused, the pose holds.
    void advance(double date, bool dancing) {
        BotEngine& en = *engine;
        // Set ahead of the date check, so a change of dancing is kept even when the same date is
        // built twice.
        if (en.isDancing != dancing) en.isDancing = dancing;
        if (steppedAt == date) return;
        steppedAt = date;
        en.update(0.05);
    }
};

// Text that cannot be read as a colour gives none, which leaves the engine without a body colour
// of its own.
std::optional<BotColor> taskColor(const std::string& hex) {
    if (auto c = cgColorFromHex(hex)) return BotColor::from(*c);
    return std::nullopt;
}

}  // namespace

// The engine is made on the first build with the task's colour. Later states and colours reach it
// through the change handlers, and the first state through onAppear, which forces it.
View MiniBotCanvasView::body(Context& ctx) const {
    const MascotEnvironment& e = env ? *env : MascotEnvironment::shared();
    auto holder = ctx.state(std::make_shared<Holder<MiniDriver>>());
    auto& slot = holder.get();
    if (!slot->value) {
        slot->value = std::make_shared<MiniDriver>();
        slot->value->engine = std::make_unique<BotEngine>(e.engineDeps);
        slot->value->engine->isMini = true;
        slot->value->engine->bodyColor = taskColor(task.color);
    }
    std::shared_ptr<MiniDriver> d = slot->value;
    bool active = ctx.environment(islandViewActive);
    bool dancing = isDancing;
    AgentTask t = task;
    d->engine->stillPictures = dancing ? nullptr : stillPictures;
    return TimelineCanvas(
               TimelineSchedule::animation(0, !active),
               [d, dancing, active](const TimelineContext& t) {
                   // The schedule is paused while the island view is inactive, but its content can
                   // still be built; this check then keeps the pose.
                   if (active) d->advance(t.date, dancing);
               },
               [d](GraphicsContext& g, Size size) {
                   const BotEngine& en = *d->engine;
                   GraphicsContext c = g;
                   en.applyDance(c, size);
                   en.draw(c, size);
               },
               CanvasRepaint::whenDrawingChanges)
        .onChange<BotState>(task.state, [d](const BotState&, const BotState& n) { d->engine->setState(n, false); })
        .onChange<std::string>(task.color,
                               [d](const std::string&, const std::string& n) { d->engine->bodyColor = taskColor(n); })
        .onAppear([d, t] {
            // The eye is set both as the permanent one and as the running override, whose end is
            // put at forever so that it does not run out.
            BotEngine& en = *d->engine;
            en.setState(t.state, true);
            if (t.emote) en.setPermanentEmote(*t.emote);
            if (t.miniEye) {
                en.permanentEye = *t.miniEye;
                en.eyeOverride = *t.miniEye;
                en.eyeOverrideUntil = BotEngine::kForever;
            }
        });
}

// ---- Placement

BotPlacementGeometry botPlacementGeometry(const AppState& s, double islandW, double islandH) {
    // Leaves 6 points of the island's height free, within 0 to 20: a height of 24 gives 18, one of
    // 32 is capped at 20, and one under 6 gives 0.
    auto compactD = std::clamp(islandH - 6, 0.0, 20.0);
    switch (s.mode.get()) {
        case IslandMode::hidden:
            // Behind a notch the hidden mascot is small and fully transparent; without a notch it
            // stays visible in the middle.
            if (s.hasNotch) return {6, 46, 16, 0};
            return {compactD, 0.5 * islandW, 0.5 * islandH, 1};
        case IslandMode::compact:
            return {compactD, 40, 0.5 * islandH, 1};
        case IslandMode::expanded: {
            const ViewLayout& row = IslandConst::viewLayouts().at(s.view.get());
            // BotPlacement takes only the size, y and opacity from this case, and moves x by
            // elapsed time through uploadingBotX.
            if (s.view.get() == IslandView::uploading)
                return {row.botDiameter, s.uploadProgress.get() * 526 + 36, row.botY.value_or(103), 1};
            return {row.botDiameter, row.botX, row.botY ? *row.botY : (islandH - 42 - 84) * 0.5 + 84, 1};
        }
    }
    return {};
}

ui::Color botGlowColor(BotState st) {
    switch (st) {
        case BotState::working:
            return ui::Color::hex("#3B9EFF");
        case BotState::thinking:
            return ui::Color::hex("#A78BFA");
        case BotState::searching:
            return ui::Color::hex("#6366F1");
        case BotState::approval:
            return ui::Color::hex("#F5A524");
        case BotState::error:
            return ui::Color::hex("#F4505E");
        case BotState::finished:
            return ui::Color::hex("#34D399");
        case BotState::ratelimit:
            return ui::Color::hex("#F59E0B");
        default:
            return ui::Color::white();
    }
}

// Resting states get a faint glow and dizzy none, so the white fallback colour is never strong for
// these three.
double botGlowOpacity(BotState st) {
    if (st == BotState::idle || st == BotState::sleeping) return 0.15;
    if (st == BotState::dizzy) return 0;
    return 0.65;
}

// Eases out along (2 - h) * h: halfway through the time, 0.75 of the way is done and x is 430.5.
// It runs from 36 to 562, and a duration of zero or less goes straight to the end.
double uploadingBotX(double elapsed, double duration) {
    double h = std::clamp(duration > 0 ? elapsed / duration : 1.0, 0.0, 1.0);
    // clamp lets NaN through, since comparisons with it are false, so it is turned into the start
    // position here.
    if (std::isnan(h)) h = 0;
    return (2 - h) * h * 526 + 36;
}

View BotPlacement::body(Context& ctx) const {
    // Each state value the body reads directly has to be listed here. The upload's start time and
    // duration are not, because the timeline below reads them anew at each frame.
    ctx.observe(*state, [s = state] {
        return std::tuple{s->mode.get(),          s->view.get(),         s->hasNotch,
                          s->uploadProgress.get(), shownState(*s),        s->dudadOnDesktop.get(),
                          s->isDraggingBot.get()};
    });
    const AppState& s = *state;
    BotPlacementGeometry g = botPlacementGeometry(s, islandW, islandH);
    BotState shown = shownState(s);
    // The body takes up 0.6 of the canvas width, so a diameter of 60 needs a canvas of 100.
    double c = g.d / 0.6;
    bool onDesktop = s.dudadOnDesktop.get();
    // A mascot being dragged or out on the desktop is made transparent, not removed, so its view
    // and driver stay.
    double opacity = (s.isDraggingBot.get() || onDesktop) ? 0 : g.o;
    bool uploading = s.view.get() == IslandView::uploading;
    Transition fadeScale = Transition::opacity().combined(Transition::scale(0.01));
    std::vector<View> layers;
    if (s.mode.get() == IslandMode::expanded && !uploading) {
        // The colour has faded out at 0.62 of the end radius, about 0.68 of the diameter, well
        // inside the frame.
        RadialGradient glow{Gradient({{botGlowColor(shown), 0}, {botGlowColor(shown).opacity(0), 0.62}}),
                            UnitPoint::center(), 0, 1.1 * g.d};
        layers.push_back(View(Circle().fill(glow))
                             .frame(2.2 * g.d, 2.2 * g.d)
                             .blur(6)
                             .opacity(botGlowOpacity(shown))
                             .animation(Animation::easeInOut(0.4), shown)
                             .position(g.x, g.y)
                             .testTag("botGlow"));
    }
    if (!uploading) {
        // The launch greeting plays its own scene where the mascot stands, which the island leaves fully transparent
        // meanwhile: it stands still until the greeting is over rather than draw unseen frames.
        const bool greeting = s.mode.get() == IslandMode::expanded && s.view.get() == IslandView::greeting;
        // The canvas is 40 taller than wide to leave room for particles above. Moving it up by 20
        // puts the centre of the mascot's square back on g.y.
        layers.push_back(View(BotCanvasView{state, 40, std::nullopt, onDesktop || greeting, env})
                             .frame(c, c + 40)
                             .opacity(opacity)
                             .position(g.x, g.y - 20)
                             .animation(Animation::spring(0.5, 0.72, 0), std::vector<double>{g.x, g.y, c})
                             .transition(fadeScale)
                             .id(std::string("bot"))
                             .testTag("botCanvas"));
    } else {
        // Plain copies for the timeline's closure, which runs after this body has returned and
        // must not refer to its locals.
        AppState* st = state;
        const MascotEnvironment* en = env;
        double y = g.y;
        layers.push_back(TimelineView(TimelineSchedule::animation(),
                                      [st, en, c, y, opacity, onDesktop](const TimelineContext&) {
                                          // With no start time the elapsed time stays 0, so the
                                          // mascot waits at the left end if the duration is
                                          // positive.
                                          double elapsed =
                                              st->uploadStartTime ? Clock::shared().now() - *st->uploadStartTime : 0;
                                          double x = uploadingBotX(elapsed, st->uploadDuration);
                                          // With no overhang the canvas is square, so it needs no
                                          // upward shift here.
                                          return View(BotCanvasView{st, 0, std::nullopt, onDesktop, en})
                                              .frame(c, c)
                                              .opacity(opacity)
                                              .position(x, y)
                                              .testTag("botCanvas");
                                      })
                             .transition(fadeScale)
                             .id(std::string("botUploading")));
    }
    return ZStack(Alignment::topLeading(), std::move(layers))
        .frame(islandW, islandH, Alignment::topLeading())
        .animation(Animation::spring(0.36, 0.72, 0), uploading)
        .allowsHitTesting(false);
}

// Paints from back to front, so the order of the calls decides what covers what. The last pass
// gets the unturned context, so hands and extras do not tilt with the outfit.
void drawBotPasses(const BotEngine& e, GraphicsContext& ctx, Size size, double overhang) {
    GraphicsContext turned = ctx;
    // Without a visible outfit, or with almost no roll, the turn is skipped and all passes share
    // the same transform.
    if (e.outfit != Outfit::none && e.outfitPresence > 0.05 && std::abs(e.roll) > 0.001) {
        double s = 0.3 * size.width;
        double cx = e.ox * s + 0.5 * size.width;
        // The height includes the overhang, so half of it is added to reach the middle of the
        // mascot's square: at 140 high with an overhang of 40, 70 + 20 = 90, before the engine's
        // own offsets.
        double cy = e.oy * s + 0.5 * size.height + 0.5 * overhang + 0.06 * s;
        // Moving to the centre, turning and moving back makes the roll pivot there and not at the
        // canvas corner.
        turned.translateBy(cx, cy);
        turned.rotate(Angle::rad(e.roll));
        turned.translateBy(-cx, -cy);
    }
    e.drawHandsBehind(turned, size);
    e.drawOutfitBehind(turned, size);
    e.draw(turned, size);
    e.drawOutfitFront(turned, size);
    e.drawHandsAndExtras(ctx, size);
}

}  // namespace lf
