/*
 * Runs an AppDelegate on a test rig and checks which services it calls, in what order and after
 * what delay. RecordingServices appends one string per recorded call to a shared list, which the
 * tests compare whole or clear to look at a single step. App builds the rig, the services and the
 * delegate together, and each test makes its own. Triggers are direct delegate calls,
 * notifications posted on the rig's center and the captured wake callback; the tests then advance
 * the rig's loop to either side of a delay.
 */
#include "App/Shell/AppDelegate.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include "App/State/QuestionLayout.h"
#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Paths.h"
#include "support/IslandRig.h"
#include "support/ScopedTimeZone.h"

using namespace lf;
using test::IslandRig;
using test::utcInstant;
using Strings = std::vector<std::string>;

namespace {

// The public flags are the answers given to the delegate's queries, so a test sets them before the
// step that asks. Left alone, they describe a launch with a Dock icon, the hub opening, no login
// item and a recap available.
class RecordingServices final : public AppServices {
  public:
    explicit RecordingServices(IslandRig& rig) : rig_(rig) {}
    Strings calls;
    bool showInDock = true, openAtLaunch = true, atLogin = false;
    bool whatsAppRun = false, whatsAppProvider = false;
    bool recap = true;
    std::function<void()> wake;

    void whatsNewNoteLaunch() override { add("whatsNewNoteLaunch"); }
    void loadKeychain() override { add("loadKeychain"); }
    // The comma operator records the query first and then yields the flag, so queries appear in
    // the call list in order with the actions.
    bool hubShowInDock() override { return add("hubShowInDock"), showInDock; }
    void setActivationPolicy(bool regular) override { add(regular ? "activation:regular" : "activation:accessory"); }
    void setupMenuBarItem() override { add("setupMenuBarItem"); }
    void startMachineVitals() override { add("startMachineVitals"); }
    void startBridge() override { add("startBridge"); }
    bool hubOpenAtLaunch() override { return add("hubOpenAtLaunch"), openAtLaunch; }
    bool launchedAtLogin() override { return add("launchedAtLogin"), atLogin; }
    void showHub(std::optional<HubPage> page) override {
        // A call without a page is recorded as "showHub:nil", which keeps it distinct from one
        // that names a page, such as "showHub:voice".
        add("showHub:" + (page ? std::string(rawValue(*page)) : std::string("nil")));
    }
    std::unique_ptr<IslandWindowController> makeIslandController() override {
        add("makeIslandController");
        // Prepares the rig again, although App's constructor has done so once, so the controller's
        // environment is taken from a freshly prepared rig.
        rig_.prepare();
        return std::make_unique<IslandWindowController>(rig_.environment());
    }
    void startHookServer() override { add("startHookServer"); }
    void announceReady(bool ready) override { add(ready ? "ready" : "notReady"); }
    void createVoiceEngine() override { add("createVoiceEngine"); }
    void startDictation() override { add("startDictation"); }
    void startPoller(const std::string& name) override { add("startPoller:" + name); }
    void desktopMascotLaunchFlyIfNeeded() override { add("desktopMascotLaunchFlyIfNeeded"); }
    // Keeps the callback so that a test can play a system wake by calling wake(). It is empty
    // until the delegate has subscribed, and calling an empty std::function throws.
    Subscription observeSystemWake(std::function<void()> fn) override {
        add("observeSystemWake");
        wake = std::move(fn);
        return {};
    }
    void createMusicController() override { add("createMusicController"); }
    void createSpotifyController() override { add("createSpotifyController"); }
    void mailUpdatePolling() override { add("mailUpdatePolling"); }
    // The two WhatsApp queries are answered without being recorded, so only the resulting begin or
    // stop shows up in the call list.
    bool whatsAppShouldRun() override { return whatsAppRun; }
    bool whatsAppHasProvider() override { return whatsAppProvider; }
    void whatsAppBegin() override { add("whatsAppBegin"); }
    void whatsAppStop(bool forget) override { add(forget ? "whatsAppStop(forget)" : "whatsAppStop"); }
    void createUpdater() override { add("createUpdater"); }
    void startClaudeDesktopChatWatcher() override { add("startClaudeDesktopChatWatcher"); }
    void cryptoUpdatePolling() override { add("cryptoUpdatePolling"); }
    void portfolioUpdatePolling() override { add("portfolioUpdatePolling"); }
    void noteTakerShutdown() override { add("noteTakerShutdown"); }
    void whatsAppGatewayStopNow() override { add("whatsAppGatewayStopNow"); }
    void bridgeStop() override { add("bridgeStop"); }
    void demoStop() override { add("demoStop"); }
    void hookServerStop() override { add("hookServerStop"); }
    bool lastWeekHasRecap() override { return add("lastWeekHasRecap"), recap; }

  private:
    void add(std::string s) { calls.push_back(std::move(s)); }
    IslandRig& rig_;
};

// Member order matters: the services hold a reference to the rig, and the delegate is given raw
// pointers to both. Being declared last, the delegate is destroyed first, while everything it
// points to still exists.
struct App {
    IslandRig rig;
    RecordingServices services{rig};
    std::unique_ptr<AppDelegate> delegate;

    App() {
        // Both steps come before the delegate is built, because its environment copies the raw
        // pointers that rig.state and rig.hotKeys hold at that moment.
        rig.buildState();
        rig.prepare();
        delegate = std::make_unique<AppDelegate>(AppDelegateEnvironment{rig.state.get(), &rig.loop, &rig.center,
                                                                        &rig.defaults, rig.hotKeys.get(), &services});
    }
    // Valid only once applicationDidFinishLaunching or setupIsland has created the controller, and
    // only while the delegate still owns it.
    IslandWindowController& island() { return *delegate->islandController; }
    // Set the wall clock to a UTC time (the tests run in UTC).
    void at(int y, int mo, int d, int h, int mi) { rig.loop.manualClock().setNow(utcInstant(y, mo, d, h, mi)); }
};

// Drains the writer first, so that lines still queued reach the file before it is read. If the
// file cannot be opened the result is an empty string.
std::string lfLog() {
    AppLogWriter::drain();
    std::ifstream in(Paths::logsDir() / "lf.log");
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TEST(AppDelegate, LaunchSequenceInOrder) {
    App app;
    // Puts the default handler back, so that the SIG_IGN found below must come from this launch
    // and not from something that ran earlier in the process.
    std::signal(SIGPIPE, SIG_DFL);
    app.delegate->applicationDidFinishLaunching();
    const Strings expected = {"whatsNewNoteLaunch", "loadKeychain", "hubShowInDock", "activation:regular",
                              "setupMenuBarItem",
                              // island set-up
                              "startHookServer", "makeIslandController", "createVoiceEngine", "startDictation",
                              "startPoller:n8n", "startPoller:vercel", "startPoller:resend", "startPoller:github",
                              "startPoller:stripe", "startPoller:calcom", "startPoller:notion", "observeSystemWake",
                              "createMusicController", "createSpotifyController", "mailUpdatePolling", "createUpdater",
                              "startClaudeDesktopChatWatcher", "cryptoUpdatePolling", "portfolioUpdatePolling",
                              // after the island
                              "startMachineVitals", "startBridge", "hubOpenAtLaunch", "launchedAtLogin",
                              // the launch is over
                              "ready"};
    // Comparing the whole list makes an extra, missing or reordered call fail alike; a new launch
    // step has to be added at its exact place.
    EXPECT_EQ(app.services.calls, expected);

    // The island was shown and greets.
    EXPECT_TRUE(app.rig.log.has("panel.show"));
    EXPECT_EQ(app.island().fsm.state, IslandStateMachine::State::yarvo);
    EXPECT_EQ(app.rig.state->view.get(), IslandView::greeting);
    EXPECT_NE(lfLog().find("[Update] off in this build (no Yarvo release feed yet)"), std::string::npos);

    struct sigaction current {};
    // With a null new action sigaction only reads the current handler, whereas std::signal would
    // have to replace it to report it.
    sigaction(SIGPIPE, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_IGN);

    // The hub opens 0.6 s later.
    app.services.calls.clear();
    // 0.59 s lies just before the 0.6 s delay, and the next 0.02 s brings the total to 0.61 s,
    // just past it.
    app.rig.loop.advance(0.59);
    EXPECT_TRUE(app.services.calls.empty());
    app.rig.loop.advance(0.02);
    EXPECT_EQ(app.services.calls, (Strings{"showHub:nil"}));
    EXPECT_EQ(app.rig.center.observerCount("ledgeFinch.greetComplete"), 2u);  // the island and the delegate
    EXPECT_EQ(app.rig.center.observerCount("ledgeFinch.checkMondayRecap"), 1u);
}

TEST(AppDelegate, LaunchVariants) {
    {
        App app;  // a login-item launch without a Dock icon: no hub, the island greets as usual
        app.services.showInDock = false;
        app.services.atLogin = true;
        app.delegate->applicationDidFinishLaunching();
        // Two seconds is well past the 0.6 s delay, so a count of zero means the hub was never
        // due, not that it is still to come.
        app.rig.loop.advance(2);
        EXPECT_EQ(std::count(app.services.calls.begin(), app.services.calls.end(), "showHub:nil"), 0);
        // Index 3 follows whatsNewNoteLaunch, loadKeychain and hubShowInDock: the policy is set
        // straight after the Dock query.
        EXPECT_EQ(app.services.calls[3], "activation:accessory");
        EXPECT_EQ(app.island().fsm.state, IslandStateMachine::State::yarvo);
        // Re-launching still shows the hub.
        EXPECT_TRUE(app.delegate->applicationShouldHandleReopen(false));
        EXPECT_EQ(app.services.calls.back(), "showHub:nil");
    }
    struct Row {
        bool run, provider;
        std::optional<std::string> call;
    };
    // Only a mismatch between the two flags leads to a call: wanted without a provider begins one,
    // a provider no longer wanted is stopped and forgotten. When the flags agree nothing happens.
    for (const auto& r : std::vector<Row>{{true, false, "whatsAppBegin"},
                                          {false, true, "whatsAppStop(forget)"},
                                          {true, true, std::nullopt},
                                          {false, false, std::nullopt}}) {
        App app;
        app.services.whatsAppRun = r.run;
        app.services.whatsAppProvider = r.provider;
        // The WhatsApp decision is taken during the island's set-up, so the rest of the launch is
        // not needed here.
        app.delegate->setupIsland();
        Strings whatsApp;
        for (auto& c : app.services.calls)
            if (c.starts_with("whatsApp")) whatsApp.push_back(c);
        EXPECT_EQ(whatsApp, r.call ? Strings{*r.call} : Strings{}) << r.run << r.provider;
    }
}

TEST(AppDelegate, TerminationSequenceInOrder) {
    App app;
    app.delegate->applicationDidFinishLaunching();
    // Ten keys held after launch give the later zero its meaning. They are counted at the
    // registrar because releasing them is not a recorded service call.
    EXPECT_EQ(app.rig.registrar.registeredCount(), 10u);
    app.services.calls.clear();
    app.delegate->applicationWillTerminate();
    EXPECT_EQ(app.services.calls, (Strings{"notReady", "noteTakerShutdown", "whatsAppGatewayStopNow", "bridgeStop",
                                            "demoStop", "hookServerStop"}));
    EXPECT_EQ(app.rig.registrar.registeredCount(), 0u);  // hot keys last
}

TEST(AppDelegate, Routing) {
    App app;
    app.delegate->setupIsland();
    app.services.calls.clear();

    // Settings: the stored section, unknown names give the general page.
    app.delegate->openSettings();
    app.rig.defaults.setString("settingsSection", "shortcuts");
    app.delegate->openSettings();
    app.rig.defaults.setString("settingsSection", "nonsense");
    app.delegate->openSettings();
    // A posted section name is also written to the defaults, replacing "nonsense". That is why the
    // following post of 42, which is no section name, opens "voice" and not the general page.
    app.rig.center.post("ledgeFinch.openFullSettings", std::string("voice"));
    app.rig.center.post("ledgeFinch.openFullSettings", 42);  // not a section: the stored one
    EXPECT_EQ(app.services.calls,
              (Strings{"showHub:general", "showHub:shortcuts", "showHub:general", "showHub:voice", "showHub:voice"}));
    EXPECT_EQ(app.rig.defaults.findString("settingsSection"), "voice");

    // Settings requested while the island is open with an approval: the island stays open.
    app.rig.state->pendingApproval = ApprovalInfo{};
    // Settings would normally fold the open island, but a pending approval keeps it expanded so
    // its card stays in view.
    app.delegate->openIsland();
    app.delegate->openSettings();
    EXPECT_EQ(app.rig.state->mode.get(), IslandMode::expanded);
    app.rig.state->pendingApproval = std::nullopt;

    // The hub closes an open island first; the notes leave it alone.
    app.delegate->openNotes();
    EXPECT_EQ(app.rig.state->mode.get(), IslandMode::expanded);
    app.delegate->openFlowHub();
    EXPECT_EQ(app.rig.state->mode.get(), IslandMode::compact);
    EXPECT_EQ(app.services.calls.back(), "showHub:dictation");
    EXPECT_EQ(app.services.calls[app.services.calls.size() - 2], "showHub:notes");

    // Opening the island while it shows another page: the machine stays, the page becomes the overview.
    app.island().expand(IslandView::wardrobe);
    // The state is written straight into the machine to choose the starting case: from petit
    // openIsland moves on to home, while from yarvo, further down, it leaves the state as it is.
    app.island().fsm.state = IslandStateMachine::State::petit;
    app.delegate->openIsland();
    EXPECT_EQ(app.island().fsm.state, IslandStateMachine::State::home);
    EXPECT_EQ(app.rig.state->view.get(), IslandView::overview);
    app.island().fsm.state = IslandStateMachine::State::yarvo;
    app.delegate->openIsland();
    EXPECT_EQ(app.island().fsm.state, IslandStateMachine::State::yarvo);
}

TEST(AppDelegate, MondayRecapCheck) {
    // The check goes by local weekday and hour, while at() sets UTC instants. Without this zone
    // the 08:00 limit would shift with the machine's own time zone.
    test::ScopedTimeZone utc("UTC0");
    // QuestionLayout::height is static and would outlive this test once a question has been
    // pending. Declared before App, the guard resets it after the app has been destroyed.
    struct QuestionGuard {
        ~QuestionGuard() { QuestionLayout::height.reset(); }
    } guard;
    App app;
    app.delegate->setupIsland();
    auto& state = *app.rig.state;
    // Both conditions are needed: an island that is folded does not count as showing the recap,
    // whatever its view still holds.
    auto recapShown = [&] { return state.mode.get() == IslandMode::expanded && state.view.get() == IslandView::recap; };
    app.island().collapse(true);

    // Monday 4 January 2027, 07:59: too early.
    app.at(2027, 1, 4, 7, 59);
    app.delegate->checkMondayRecap();
    app.rig.loop.advance(2);
    EXPECT_FALSE(recapShown());
    // A check that comes too early leaves no mark, so the one at 08:00 can still show the recap.
    EXPECT_FALSE(app.rig.defaults.has("recapLastShownWeek"));

    // 08:00 on wake: opens 1.5 s later and marks ISO week 1 of 2027 (the summary is of week 53 of 2026).
    app.at(2027, 1, 4, 8, 0);
    app.services.wake();
    app.rig.loop.advance(1.49);
    EXPECT_FALSE(recapShown());
    app.rig.loop.advance(0.02);
    EXPECT_TRUE(recapShown());
    // The mark is the ISO year times 100 plus the week. 4 January always falls in week 1, so this
    // is 2027 * 100 + 1 = 202701.
    EXPECT_EQ(app.rig.defaults.findInteger("recapLastShownWeek"), 202701);

    // A second wake the same day does nothing.
    app.island().collapse(true);
    app.services.calls.clear();
    app.services.wake();
    app.rig.loop.advance(2);
    EXPECT_FALSE(recapShown());
    EXPECT_TRUE(app.services.calls.empty());  // stopped before asking for the summary

    // Next Monday: an approval arriving within the 1.5 s wins, the week stays unmarked, a later trigger shows it.
    app.at(2027, 1, 11, 9, 30);
    app.rig.center.post("ledgeFinch.checkMondayRecap");
    // The check has passed and its delay is running. The approval arrives at 1 s, and the next
    // advance reaches 2 s, past the moment the recap was due, so pending cards are looked at again
    // when the delay ends.
    app.rig.loop.advance(1);
    state.pendingApproval = ApprovalInfo{};
    app.rig.loop.advance(1);
    EXPECT_FALSE(recapShown());
    // Had the mark been written at the check, it would already read 202702 and the later trigger
    // would find the week done.
    EXPECT_EQ(app.rig.defaults.findInteger("recapLastShownWeek"), 202701);
    state.pendingApproval = std::nullopt;
    // A question pending at the check stops it at once.
    state.pendingQuestion = AskQuestion{{AskQuestionItem{"Q?", "H", {{"A", ""}, {"B", ""}}, false}}};
    app.delegate->checkMondayRecap();
    app.rig.loop.advance(2);
    EXPECT_FALSE(recapShown());
    state.pendingQuestion = std::nullopt;
    // The greeting's end: the mascot flies out first, then the check.
    app.services.calls.clear();
    app.rig.center.post("ledgeFinch.greetComplete");
    // The summary is asked for at the check itself, before the 1.5 s delay begins, so both calls
    // are there without advancing the loop.
    EXPECT_EQ(app.services.calls, (Strings{"desktopMascotLaunchFlyIfNeeded", "lastWeekHasRecap"}));
    app.rig.loop.advance(1.6);
    EXPECT_TRUE(recapShown());
    EXPECT_EQ(app.rig.defaults.findInteger("recapLastShownWeek"), 202702);

    // A week without recorded agent turns: no recap, not marked. Tuesday: nothing at all.
    app.island().collapse(true);
    app.services.recap = false;
    app.at(2027, 1, 18, 8, 0);
    app.delegate->checkMondayRecap();
    app.rig.loop.advance(2);
    EXPECT_FALSE(recapShown());
    EXPECT_EQ(app.rig.defaults.findInteger("recapLastShownWeek"), 202702);
    // With a recap available again, the hour right and week 3 still unmarked, the weekday is the
    // only thing left to stop the Tuesday check.
    app.services.recap = true;
    app.at(2027, 1, 19, 8, 0);
    app.delegate->checkMondayRecap();
    app.rig.loop.advance(2);
    EXPECT_FALSE(recapShown());
}

TEST(AppDelegate, RecapMarksTheWeekEvenWhenTheDelegateIsGone) {
    test::ScopedTimeZone utc("UTC0");
    App app;
    app.delegate->setupIsland();
    app.at(2027, 1, 4, 10, 0);
    app.delegate->checkMondayRecap();
    // Moving the controller out keeps the island alive after the delegate is gone. As a local
    // declared after app, it is still destroyed before the rig it uses.
    auto island = std::move(app.delegate->islandController);
    app.delegate.reset();
    // The delayed step still runs on the rig's loop without its delegate: it writes the week's
    // mark but no longer opens the recap page.
    app.rig.loop.advance(2);
    EXPECT_EQ(app.rig.defaults.findInteger("recapLastShownWeek"), 202701);
    EXPECT_NE(app.rig.state->view.get(), IslandView::recap);
}
