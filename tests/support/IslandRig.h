#pragma once
// A whole island controller on the virtual clock: the real central state, state machine, sound engine (on a silent
// output whose plays are recorded), notification centre and hot-key centre, with recorders for the window, the
// desktop's event sources and the services of other subsystems.
#include <any>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Island/IslandHost.h"
#include "App/Island/IslandViewServices.h"
#include "App/Island/IslandWindowController.h"
#include "App/State/AppState.h"
#include "App/State/HotKeyCenter.h"
#include "App/State/MacUpdater.h"
#include "App/State/SoundEngine.h"
#include "App/Overview/OverviewServices.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Services/AudioOut.h"
#include "support/FakeHotKeyRegistrar.h"
#include "support/FakeScreenProvider.h"
#include "support/InstalledFor.h"
#include "support/TempHome.h"

namespace lf::test {

// Every call, in order, as short text.
struct CallLog {
    std::vector<std::string> calls;
    void add(std::string s) { calls.push_back(std::move(s)); }
    // Matches the whole entry, argument included: after "hideCaptions(2)" a search for
    // "hideCaptions" finds nothing.
    bool has(const std::string& s) const { return std::find(calls.begin(), calls.end(), s) != calls.end(); }
    int count(const std::string& s) const { return int(std::count(calls.begin(), calls.end(), s)); }
    void clear() { calls.clear(); }
};

// Keeps the panel's frame, mouse and key state as last set, so the controller reads back its own
// changes. Becoming key and resigning it are logged even when nothing changes.
class RecordingPanelHost final : public IslandPanelHost {
  public:
    CallLog& log;
    ui::Rect frameValue{0, 0, 720, 560};
    bool ignoresMouse = true;
    bool key = false;
    bool textFieldTakesCancel = false;

    explicit RecordingPanelHost(CallLog& l) : log(l) {}
    ui::Rect frame() const override { return frameValue; }
    void setFrame(ui::Rect f) override {
        frameValue = f;
        log.add("panel.setFrame");
    }
    void dress() override { log.add("panel.dress"); }
    void setIgnoresMouseEvents(bool ignores) override {
        ignoresMouse = ignores;
        // The two directions get separate entries, so a test can count each without looking at
        // arguments.
        log.add(ignores ? "panel.ignoreMouse" : "panel.takeMouse");
    }
    void invalidateCursorRects() override { log.add("panel.invalidateCursorRects"); }
    void show() override { log.add("panel.show"); }
    void makeKey() override {
        key = true;
        log.add("panel.makeKey");
    }
    void resignKey() override {
        key = false;
        log.add("panel.resignKey");
    }
    bool isKeyWindow() const override { return key; }
    bool sendCancelOperation() override {
        log.add("panel.cancelOperation");
        // The test decides whether a text field claims the cancel. The request is logged either
        // way.
        return textFieldTakesCancel;
    }
    IslandFileDrop fileDrop;
    void installFileDrop(IslandFileDrop callbacks) override {
        // Kept so that a test can play a file drag by calling these itself.
        fileDrop = std::move(callbacks);
        log.add("panel.installFileDrop");
    }
};

// Stores the callbacks the controller registers so that a test can fire them as the desktop would.
// The subscriptions handed back are empty: dropping one removes nothing, and a callback stays for
// the recorder's lifetime. Events must therefore not be fired once the object behind the callbacks
// is gone.
class RecordingEvents final : public IslandEvents {
  public:
    CallLog& log;
    explicit RecordingEvents(CallLog& l) : log(l) {}

    std::vector<std::function<void(const IslandKeyEvent&)>> globalKeys;
    std::vector<std::function<bool(const IslandKeyEvent&)>> localKeys;
    // Several callbacks may share one kind of event; those of equal kind run in the order they
    // were added.
    std::multimap<IslandMouseEvent, std::function<void()>> globalMouse, localMouse;
    std::multimap<DesktopEvent, std::function<void()>> desktop;
    std::vector<std::function<void(const RunningApplication&)>> activations;

    Subscription addGlobalKeyMonitor(std::function<void(const IslandKeyEvent&)> fn) override {
        log.add("events.globalKeyMonitor");
        globalKeys.push_back(std::move(fn));
        return {};
    }
    Subscription addLocalKeyMonitor(std::function<bool(const IslandKeyEvent&)> fn) override {
        log.add("events.localKeyMonitor");
        localKeys.push_back(std::move(fn));
        return {};
    }
    Subscription addGlobalMouseMonitor(IslandMouseEvent kind, std::function<void()> fn) override {
        log.add("events.globalMouseMonitor");
        globalMouse.emplace(kind, std::move(fn));
        return {};
    }
    Subscription addLocalMouseMonitor(IslandMouseEvent kind, std::function<void()> fn) override {
        log.add("events.localMouseMonitor");
        localMouse.emplace(kind, std::move(fn));
        return {};
    }
    Subscription observeDesktop(DesktopEvent event, std::function<void()> fn) override {
        log.add("events.desktop");
        desktop.emplace(event, std::move(fn));
        return {};
    }
    Subscription observeActivatedApplication(std::function<void(const RunningApplication&)> fn) override {
        log.add("events.activation");
        activations.push_back(std::move(fn));
        return {};
    }

    void globalKey(IslandKeyEvent e) {
        // Iterates over the live vector, so a callback must not add another global key monitor
        // while it runs.
        for (auto& fn : globalKeys) fn(e);
    }
    // True when a monitor swallowed the key.
    bool localKey(IslandKeyEvent e) {
        bool swallowed = false;
        // The call stands before the `||` so that every monitor sees the key, even after an
        // earlier one swallowed it.
        for (auto& fn : localKeys) swallowed = fn(e) || swallowed;
        return swallowed;
    }
    void local(IslandMouseEvent kind) {
        auto [a, b] = localMouse.equal_range(kind);
        for (auto it = a; it != b; ++it) it->second();
    }
    void global(IslandMouseEvent kind) {
        auto [a, b] = globalMouse.equal_range(kind);
        for (auto it = a; it != b; ++it) it->second();
    }
    void fire(DesktopEvent event) {
        auto [a, b] = desktop.equal_range(event);
        for (auto it = a; it != b; ++it) it->second();
    }
    void activate(const RunningApplication& app) {
        for (auto& fn : activations) fn(app);
    }
};

class RecordingNeighbours final : public IslandNeighbours {
  public:
    CallLog& log;
    explicit RecordingNeighbours(CallLog& l) : log(l) {}

    bool terminalRuns = true;
    // Three states: empty means no question is pending, otherwise the value tells whether it is a
    // mail step.
    std::optional<bool> voiceQuestionIsMailStep;
    std::optional<VoiceActionResult> answer;
    bool composing = false;
    bool hint = false;
    DesktopPhase phase = DesktopPhase::home;
    std::optional<PromptContext> frontWindow;
    bool hovered = false;
    std::optional<std::string> lastSessionBundleId;
    TerminalTab lastTerminalTab;
    std::optional<ScreenInfo> captionScreen;

    void restoreAlertFocus() override { log.add("restoreAlertFocus"); }
    bool activateTerminal(const std::optional<std::string>& id, const TerminalTab& tab) override {
        // The target is kept in fields because the log entry carries only the call's name.
        lastSessionBundleId = id;
        lastTerminalTab = tab;
        log.add("activateTerminal");
        return terminalRuns;
    }
    void openSystemTerminal() override { log.add("openSystemTerminal"); }
    void stopSpeaking() override { log.add("stopSpeaking"); }
    void endVoiceConversation() override { log.add("endVoiceConversation"); }
    void endVoiceCommand(bool postFinished) override {
        log.add(postFinished ? "endVoiceCommand(true)" : "endVoiceCommand(false)");
    }
    void startListeningDirectly(double timeout) override {
        // The fraction is cut off, not rounded: a timeout of 7.9 is logged as
        // "startListeningDirectly(7)".
        log.add("startListeningDirectly(" + std::to_string(int(timeout)) + ")");
    }
    void showCaptions(const ScreenInfo& screen, double) override {
        captionScreen = screen;
        log.add("showCaptions");
    }
    void hideCaptions(double after) override { log.add("hideCaptions(" + std::to_string(int(after)) + ")"); }
    void appendCaptionResponse(const std::string& text) override { log.add("appendCaptionResponse:" + text); }
    std::optional<bool> pendingVoiceQuestionIsMailStep() override { return voiceQuestionIsMailStep; }
    void clearPendingVoiceQuestion() override {
        voiceQuestionIsMailStep.reset();
        log.add("clearPendingVoiceQuestion");
    }
    void answerPendingVoiceQuestion(const std::string& text, std::function<void(VoiceActionResult)> done) override {
        log.add("answerPendingVoiceQuestion:" + text);
        // The question is cleared before `done` runs, so the callback already sees none pending.
        // `done` runs inside this call, and not at all if the test set no `answer`, which leaves
        // the question without a result.
        voiceQuestionIsMailStep.reset();
        if (answer) done(*answer);
    }
    void configureVoiceActionsLive() override { log.add("configureVoiceActionsLive"); }
    bool whatsAppComposing() override { return composing; }
    bool updateHintActive() override { return hint; }
    void prepareUpdateCard() override { log.add("prepareUpdateCard"); }
    DesktopPhase desktopMascotPhase() override { return phase; }
    void desktopMascotFlyHome() override { log.add("desktopMascotFlyHome"); }
    void desktopMascotLaunchFlyIfNeeded() override { log.add("desktopMascotLaunchFlyIfNeeded"); }
    std::optional<PromptContext> captureFrontWindow(const RunningApplication& app) override {
        log.add("captureFrontWindow:" + app.localizedName);
        return frontWindow;
    }
    void beginScreenCapture() override { log.add("beginScreenCapture"); }
    void handleFileDrop(const std::vector<std::string>& urls) override {
        std::string all;
        // Joins the files with commas and no spaces: "a" and "b" are logged as
        // "handleFileDrop:a,b".
        for (const auto& u : urls) all += (all.empty() ? "" : ",") + u;
        log.add("handleFileDrop:" + all);
    }
    bool vitalsHovered() override { return hovered; }
    void setVitalsHovered(bool h) override {
        // The value is stored as well as logged, so the next `vitalsHovered()` returns it.
        hovered = h;
        log.add(h ? "vitalsHovered(true)" : "vitalsHovered(false)");
    }
};

class RecordingVoiceTurn final : public IslandVoiceTurn {
  public:
    CallLog& log;
    explicit RecordingVoiceTurn(CallLog& l) : log(l) {}
    void handleVoiceCommand(const std::string& text) override { log.add("handleVoiceCommand:" + text); }
    void closeVoiceTurn() override { log.add("closeVoiceTurn"); }
    void speakAndContinueConversation(const VoiceActionResult& r) override {
        log.add("speakAndContinueConversation:" + r.message);
    }
    void scheduleVoiceDismiss(double delay) override {
        // Keeps the first three characters of the six-decimal text: 2.5 gives "2.5" and 0.25 gives
        // "0.2", but 12 gives "12.". Expected entries must be written the same way.
        log.add("scheduleVoiceDismiss(" + std::to_string(delay).substr(0, 3) + ")");
    }
    void attachVoiceMailFile(const std::string& url) override { log.add("attachVoiceMailFile:" + url); }
    void attachToVoiceMailCard(const std::string& url) override { log.add("attachToVoiceMailCard:" + url); }
};

// Everything the island is made of, built in the order the app builds it.
struct IslandRig {
    // Members are built from top to bottom and destroyed in reverse, so something used by a later
    // member must be declared before it. The directory comes first because the defaults file lies
    // in it, and the controller goes before the state, sound and recorders it points to.
    TempDir dir;
    ManualMainLoop loop;
    Defaults defaults{dir.path() / "defaults.json"};
    NotificationCenter center;
    // The island's update page reads the process's updater: the rig's own, its release feed off.
    MacUpdater updater{MacUpdater::Environment{&defaults, &loop.clock(), &center, [](const std::string&) {}}};
    // Declared after the updater, so the previous one is put back before this one is destroyed.
    InstalledFor<MacUpdater> updaterInstalled{updater};
    FakeScreenProvider screens;
    CallLog log;
    std::vector<std::string> sounds;  // names of the sounds played, in order
    // Only play events count, and a sound is named by its file without folder or extension:
    // "Sounds/ding.wav" is recorded as "ding".
    NullAudioOut audio{loop.clock(), [this](const AudioEvent& e) {
                           if (e.kind == AudioEvent::Kind::play)
                               sounds.push_back(std::filesystem::path(e.source).stem().string());
                       }};
    std::unique_ptr<SoundEngine> sound;
    std::unique_ptr<AppState> state;
    FakeHotKeyRegistrar registrar;
    std::unique_ptr<HotKeyCenter> hotKeys;
    RecordingPanelHost panel{log};
    RecordingEvents events{log};
    RecordingNeighbours neighbours{log};
    RecordingVoiceTurn voice{log};
    IslandDragHost* drag = nullptr;  // a test's own, set before build()
    // Empty until `build()`, so the pointer helpers and `machine()` may be used only after it.
    std::unique_ptr<IslandWindowController> island;
    // Notifications the island posted that tests look at.
    std::vector<std::pair<std::string, std::any>> posted;
    std::vector<Subscription> watches;

    // The screen the island goes to unless a test sets others before build().
    IslandRig() { screens.list = {FakeScreenProvider::notched("built-in", 0, "N")}; }

    // Can be called before `build()` by a test that wants to change the state first; `prepare()`
    // then keeps that state.
    void buildState() {
        SoundEngine::Options options;
        options.out = &audio;
        options.builtInFolder = lf::test::sourceDir() / "Resources" / "Sounds";
        options.loop = &loop;
        // The sound engine is made before the state, so the setting is looked up at each question.
        // While there is no state, sound counts as on.
        options.soundEnabled = [this] { return !state || state->soundEnabled.get(); };
        sound = std::make_unique<SoundEngine>(std::move(options));
        AppStateEnvironment env;
        env.defaults = &defaults;
        env.clock = &loop.clock();
        env.loop = &loop;
        // The state gets a bare pointer to the engine, which is why the engine has to exist by
        // now.
        env.sound = sound.get();
        state = std::make_unique<AppState>(std::move(env));
    }

    // What the island's views read, from this rig (after buildState), and the overview's services with no keychain
    // and no agent's hooks installed. The caller resets OverviewServices when done.
    std::shared_ptr<IslandViewServices> viewServices() {
        // The views' services belong to the caller but hold plain pointers into this rig, so they
        // must not be used after it.
        auto services = std::make_shared<IslandViewServices>();
        services->state = state.get();
        services->center = &center;
        services->loop = &loop;
        services->defaults = &defaults;
        // This object is shared by the whole process and now points to the rig's notification
        // centre. Left unreset, it would keep that pointer after the rig is destroyed.
        OverviewServices::shared().center = &center;
        OverviewServices::shared().keychainGet = [](const std::string&) { return std::nullopt; };
        OverviewServices::shared().hooksInstalled = [](const std::string&) { return false; };
        return services;
    }

    // Copies the pointers as they are at this moment. Called before `prepare()`, it would carry
    // null for the hot keys, and for the state and sound too if they weren't built yet.
    IslandEnvironment environment() {
        IslandEnvironment env;
        env.state = state.get();
        env.loop = &loop;
        env.center = &center;
        env.screens = &screens;
        env.panel = &panel;
        env.events = &events;
        env.neighbours = &neighbours;
        env.voice = &voice;
        env.sound = sound.get();
        env.hotKeys = hotKeys.get();
        env.defaults = &defaults;
        // Read here, so a drag host set after `build()` doesn't reach the controller.
        env.drag = drag;
        return env;
    }

    // Everything but the controller.
    void prepare() {
        // The hot-key centre marks the work as done. Without this check a second call would add
        // the watches again, and each notification would be recorded twice.
        if (hotKeys) return;
        if (!state) buildState();
        hotKeys = std::make_unique<HotKeyCenter>(registrar, defaults);
        // Only these names are recorded, so `postedCount()` gives 0 for another name even if it
        // was posted. The watches are in place before the controller exists, which catches what it
        // posts while being built.
        for (const std::string& name :
             {std::string("ledgeFinch.triggerEmote"), std::string("ledgeFinch.greetingInterrupt"),
              std::string("ledgeFinch.greetingHover"), std::string("ledgeFinch.botBlink"),
              std::string("ledgeFinch.botSetTgEs"), std::string("ledgeFinch.islandScreenChanged"),
              std::string("ledgeFinch.islandToggleDiff"), std::string("ledgeFinch.islandSendMessage"),
              std::string("ledgeFinch.islandNewConversation"), std::string("ledgeFinch.openFullSettings"),
              std::string("ledgeFinch.islandActivateCardSelection"), std::string("ledgeFinch.triggerSlap")})
            watches.push_back(
                center.addObserver(name, [this, name](const std::any& o) { posted.emplace_back(name, o); }));
    }

    IslandWindowController& build() {
        prepare();
        island = std::make_unique<IslandWindowController>(environment());
        // Runs what the construction left on the loop, so the test starts with a settled
        // controller.
        loop.runPending();
        return *island;
    }

    int postedCount(const std::string& name) const {
        // Counts by name alone, whatever object came with the notification.
        int n = 0;
        for (auto& [p, o] : posted) n += p == name;
        return n;
    }
    // Lists the emotes asked for, in order. A trigger whose object is not a `BotEmote` is left out
    // here, because the pointer form of `any_cast` gives null instead of throwing, but
    // `postedCount()` still counts it.
    std::vector<BotEmote> emotes() const {
        std::vector<BotEmote> out;
        for (auto& [p, o] : posted)
            if (p == "ledgeFinch.triggerEmote")
                if (auto* e = std::any_cast<BotEmote>(&o)) out.push_back(*e);
        return out;
    }
    // Puts the pointer at a point of the panel (bottom-left origin) and runs one poll tick.
    void pointerInPanel(ui::Point p) {
        // Shifts the point by the panel's origin to get screen coordinates: with the panel at
        // (400, 300), the point (10, 20) puts the mouse at (410, 320).
        screens.mouse = {panel.frameValue.x + p.x, panel.frameValue.y + p.y};
        island->pointer().poll();
    }
    void pointerAway() {
        // A thousand points left of and below the panel's origin, so outside its frame wherever
        // the panel stands.
        screens.mouse = {panel.frameValue.x - 1000, panel.frameValue.y - 1000};
        island->pointer().poll();
    }
    // Needs the state, so it can be asked after `buildState()`, even without a controller.
    IslandMode mode() const { return state->mode.get(); }
    IslandView page() const { return state->view.get(); }
    IslandStateMachine::State machine() const { return island->fsm.state; }
};

}  // namespace lf::test
