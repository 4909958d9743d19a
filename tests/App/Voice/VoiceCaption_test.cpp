/*
 * Tests the caption manager against a fake panel, pointer and hand-driven loop, then draws the
 * caption view by itself. The manager tests go one way: change the app state, the engine or a show
 * or hide call, let the loop turn, then read what reached the panel and the shared
 * VoiceCaptionState. The view tests skip the manager and write that same state directly, checking
 * tagged frames and texts. Work that waits for the loop shows up only after run() or advance(), so
 * an expectation placed before them sees the old value.
 */
#include "App/Voice/VoiceCaption.h"

#include <gtest/gtest.h>

#include "App/State/AppState.h"
#include "App/Voice/VoiceEngine.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/UI/Render.h"
#include "support/TempHome.h"
#include "tests/App/Shell/ShellFixture.h"
#include "tests/App/Voice/VoiceFakes.h"

using namespace lf;
using namespace lf::ui;

namespace {

// Stands in for the real window and records what it is told. animateAlpha keeps only the target
// and never moves alpha_, so the tests read alphaTarget; its start of -1 means no fade was asked
// for yet, as real targets are 0 and 1.
struct FakeCaptionPanel final : VoiceCaptionPanel {
    Rect frame_;
    bool visible = false;
    double alpha_ = 1;
    double alphaTarget = -1;
    bool ignores = false;
    int ordersOut = 0, ordersFront = 0, frameWrites = 0;
    std::function<View()> root;
    Rect frame() const override { return frame_; }
    // Counting the writes lets a test tell a panel that was left in place from one that was given
    // the same frame again.
    void setFrame(const Rect& f) override {
        frame_ = f;
        ++frameWrites;
    }
    bool isVisible() const override { return visible; }
    void orderFrontRegardless() override {
        visible = true;
        ++ordersFront;
    }
    void orderOut() override {
        visible = false;
        ++ordersOut;
    }
    double alpha() const override { return alpha_; }
    void setAlpha(double a) override { alpha_ = a; }
    void animateAlpha(double to, double) override { alphaTarget = to; }
    void setIgnoresMouseEvents(bool i) override { ignores = i; }
    bool ignoresMouseEvents() const override { return ignores; }
};

// Wires a real VoiceEngine and VoiceCaptionManager to fakes. The manager is declared after the
// state, engine, panel pointer and counter it reaches, so it is destroyed before them and its
// subscriptions can still count down monitorsLive.
struct CaptionRig {
    test::ShellFixture shell;
    AppState& state = shell.start();
    test::FakeAudioIn mic;
    test::ScriptedRecognition speech;
    std::unique_ptr<VoiceEngine> engine;
    // Borrowed from the manager, which owns the panel; it stays null until makePanel has run,
    // which is how a test sees that no panel was built.
    FakeCaptionPanel* panel = nullptr;
    ui::Point pointer{0, 0};
    std::function<void()> moved, otherClick;
    int monitorsLive = 0;
    std::unique_ptr<VoiceCaptionManager> captions;
    // A 1440 × 900 screen, bottom-left origin.
    ScreenInfo screen{"main", {0, 0, 1440, 900}, {0, 0, 1440, 870}, 32};

    CaptionRig() {
        VoiceEngine::Services s;
        s.speech = &speech;
        s.audio = &mic;
        s.defaults = shell.defaults.get();
        engine = std::make_unique<VoiceEngine>(std::move(s));
        VoiceCaptionManager::Services c;
        c.state = &state;
        c.defaults = shell.defaults.get();
        c.voice = engine.get();
        c.loop = &shell.loop;
        // The raw pointer is kept before ownership passes to the manager, so the tests can look at
        // the panel afterwards.
        c.desktop.makePanel = [this](Size, std::function<View()> root) -> std::unique_ptr<VoiceCaptionPanel> {
            auto p = std::make_unique<FakeCaptionPanel>();
            p->root = std::move(root);
            panel = p.get();
            return p;
        };
        c.desktop.mouseLocation = [this] { return pointer; };
        // Serves both the global and the local mouse watcher. Each registration adds one to
        // monitorsLive and its Subscription takes it off again, so 2 means both are live and 0
        // means neither leaked. moved keeps the handler registered last.
        auto watch = [this](std::function<void()> fn) {
            moved = fn;
            ++monitorsLive;
            return Subscription([this] { --monitorsLive; });
        };
        c.desktop.watchGlobalMouse = watch;
        c.desktop.watchLocalMouse = watch;
        // Ending this subscription does nothing, so otherClick can still be called after the panel
        // was hidden.
        c.desktop.watchOtherClicks = [this](std::function<void()> fn) {
            otherClick = fn;
            return Subscription([] {});
        };
        captions = std::make_unique<VoiceCaptionManager>(std::move(c));
    }
    VoiceCaptionState& s() { return captions->state(); }
    // Runs what is already due on the loop without moving its clock, so timed hides stay pending.
    void run() { shell.loop.runPending(); }
};

}  // namespace

TEST(VoiceCaption, TheCapsuleSitsUnderTheIsland) {
    // question is the measured height of the question page and messages the number of prompt
    // messages; both matter only on their own page.
    struct Case {
        IslandMode mode;
        IslandView page;
        double notch;
        std::optional<double> question;
        size_t messages;
        double want;
    };
    // The capsule sits 6 points below the island: 32 + 6 = 38 when it is closed, 300 + 6 = 306 for
    // the shorter question. The 520-point question gives 440 and not 526, because the height is
    // capped, and five messages take no more room than two. With a 200-point notch the notch wins
    // over the listening page: 200 + 6 = 206.
    const std::vector<Case> cases = {
        {IslandMode::compact, IslandView::overview, 32, {}, 0, 38},
        {IslandMode::hidden, IslandView::listening, 32, {}, 0, 38},
        {IslandMode::expanded, IslandView::listening, 32, {}, 0, 166},
        {IslandMode::expanded, IslandView::prompt, 32, {}, 0, 246},
        {IslandMode::expanded, IslandView::prompt, 32, {}, 2, 306},
        {IslandMode::expanded, IslandView::prompt, 32, {}, 5, 306},
        {IslandMode::expanded, IslandView::question, 32, 520.0, 0, 440},
        {IslandMode::expanded, IslandView::question, 32, 300.0, 0, 306},
        {IslandMode::expanded, IslandView::listening, 200, {}, 0, 206},  // a notch taller than the page
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(VoiceCaptionManager::targetTopOffset(c.mode, c.page, c.notch, c.question, c.messages), c.want) << i;
    }

    CaptionRig r;
    r.state.mode = IslandMode::expanded;
    r.state.view = IslandView::listening;
    // The state is settled before show, so the first offset already belongs to the expanded
    // listening page.
    r.run();
    r.captions->show(r.screen, 32);
    ASSERT_TRUE(r.panel);
    // x is (1440 - 400) / 2 = 520. With a bottom-left origin, y is 900 - 740 = 160, which puts the
    // panel's top edge at 900.
    EXPECT_EQ(r.panel->frame(), (Rect{520, 160, 400, 740}));  // top centre, the panel's top at the screen's top
    EXPECT_TRUE(r.panel->visible);
    EXPECT_EQ(r.panel->alphaTarget, 1);
    EXPECT_EQ(r.s().topOffset.get(), 166);
    // The island shrinks: the capsule follows once both values have settled; the frame is not written again.
    const int writes = r.panel->frameWrites;
    r.state.mode = IslandMode::compact;
    r.run();
    EXPECT_EQ(r.s().topOffset.get(), 38);
    // Two values change in a row here. Expanded with the old listening page would mean 166; after
    // the turn of the loop only the prompt's 246 counts.
    r.state.mode = IslandMode::expanded;
    r.state.view = IslandView::prompt;
    r.run();
    EXPECT_EQ(r.s().topOffset.get(), 246);
    // The panel is tall enough for every offset, so only topOffset moves inside it and the window
    // itself stays still.
    EXPECT_EQ(r.panel->frameWrites, writes);
}

TEST(VoiceCaption, LinesAndTheSwitch) {
    CaptionRig r;
    // The switch is turned off before the first show, because the check concerns building the
    // panel and not hiding it.
    r.shell.defaults->setBool("voiceCaptionEnabled", false);
    r.captions->show(r.screen, 32);
    EXPECT_EQ(r.panel, nullptr);  // never built while captions are off
    // The lines are still kept in the state while no panel exists.
    r.captions->setUserLine("what time is it");
    r.captions->appendResponse("It is nine.");
    r.captions->appendResponse(" Bye ");
    EXPECT_EQ(r.s().userLine.get(), "what time is it");
    EXPECT_EQ(r.s().responseLine.get(), "It is nine.  Bye ");  // one space added, nothing trimmed
    // Unfolds the old reply first, so the next user line has both a text to clear and a fold to
    // restore.
    r.captions->setExpanded(true);
    r.captions->setUserLine("next");
    EXPECT_EQ(r.s().responseLine.get(), "");
    EXPECT_FALSE(r.s().isExpanded.get());

    // The engine's capture: the live line follows the transcript and starts empty with each new capture.
    r.engine->commandTranscript = "play some";
    EXPECT_EQ(r.s().liveLine.get(), "play some");
    // The transcript was not cleared by the test and last read "play some"; the empty line comes
    // from the start of the capture.
    r.engine->isListeningForCommand = true;
    EXPECT_TRUE(r.s().isListening.get());
    EXPECT_EQ(r.s().liveLine.get(), "");
}

TEST(VoiceCaption, HidesFadeOnceTheLatestWinsAndAShowKeepsThemUp) {
    CaptionRig r;
    r.captions->show(r.screen, 32);
    // Two hides are pending in turn. The second replaces the first, so the fade is due at 0.3 s
    // and nothing is left for 2 s.
    r.captions->hide(2);
    r.captions->hide(0.3);
    // 0.29 s is just short of the delay, and the 0.02 s added below passes it at 0.31 s.
    r.shell.loop.advance(0.29);
    EXPECT_TRUE(r.s().isVisible.get());
    r.shell.loop.advance(0.02);
    // isVisible drops as the fade begins, while the panel is ordered out only when the fade has
    // ended. The two must be checked apart.
    EXPECT_FALSE(r.s().isVisible.get());
    EXPECT_EQ(r.panel->alphaTarget, 0);
    r.shell.loop.advance(0.2);
    EXPECT_FALSE(r.panel->visible);
    // Goes well past the 2 s of the first hide; a timer left over from it would order the panel
    // out a second time.
    r.shell.loop.advance(3);
    EXPECT_EQ(r.panel->ordersOut, 1);

    // A show within the delay cancels the fade-out.
    r.captions->show(r.screen, 32);
    r.captions->hide(2);
    // Stops halfway through the 2 s delay. The 3 s after the second show pass the old deadline, so
    // a hide that was not cancelled would be seen.
    r.shell.loop.advance(1);
    r.captions->show(r.screen, 32);
    r.shell.loop.advance(3);
    EXPECT_TRUE(r.s().isVisible.get());
    EXPECT_TRUE(r.panel->visible);

    // hide(0) fades on the next turn of the loop.
    r.captions->hide(0);
    EXPECT_TRUE(r.s().isVisible.get());
    r.run();
    EXPECT_FALSE(r.s().isVisible.get());

    // A show while the fade-out runs: the panel stays on screen and comes back to full opacity.
    r.shell.loop.advance(1);
    // The fade started above has had a full second to end, so this show starts from a panel that
    // is off screen.
    r.captions->show(r.screen, 32);
    r.captions->hide(0);
    r.run();
    // Only 0.1 s into the fade. The second that follows would reach its end, where a stale
    // completion would order the panel out under the new show.
    r.shell.loop.advance(0.1);
    r.captions->show(r.screen, 32);
    r.shell.loop.advance(1);
    EXPECT_TRUE(r.panel->visible);
    EXPECT_TRUE(r.s().isVisible.get());
    EXPECT_EQ(r.panel->alphaTarget, 1);
}

TEST(VoiceCaption, OnlyTheCapsuleTakesThePointer) {
    CaptionRig r;
    r.state.mode = IslandMode::compact;
    r.captions->show(r.screen, 32);
    EXPECT_EQ(r.monitorsLive, 2);
    r.captions->setCapsuleHeight(40);
    // The capsule's band: 38 to 78 points below the screen's top, the panel's width.
    for (auto [p, accepts] : std::vector<std::pair<ui::Point, bool>>{
             {{720, 900 - 50}, true}, {{525, 900 - 39}, true}, {{720, 900 - 90}, false}, {{500, 900 - 50}, false},
             {{720, 900 - 20}, false}}) {
        // The y values are written as 900 minus the distance from the top. The points test the
        // middle, just under the upper edge (39), below the band (90), left of the panel (500 <
        // 520) and the island's own area (20).
        r.pointer = p;
        r.moved();
        EXPECT_EQ(!r.panel->ignores, accepts) << p.x << "," << p.y;
    }
    // Puts the pointer back inside the band, so the next change can come only from the capsule's
    // height. No move is sent after it: setCapsuleHeight must update the pass-through itself.
    r.pointer = {720, 850};
    r.moved();
    EXPECT_FALSE(r.panel->ignores);
    r.captions->setCapsuleHeight(0);  // no capsule drawn: click-through everywhere
    EXPECT_TRUE(r.panel->ignores);
    // Makes the capsule take the pointer again, so that the hide alone explains the pass-through
    // below.
    r.captions->setCapsuleHeight(40);
    r.captions->hide(0);
    r.run();
    EXPECT_TRUE(r.panel->ignores);
    EXPECT_EQ(r.monitorsLive, 0);

    // A click in another application folds an unfolded reply.
    r.captions->setExpanded(true);
    r.otherClick();
    EXPECT_FALSE(r.s().isExpanded.get());
}

namespace {

// Holds a caption state without a manager, so each test sets the fields directly and view() builds
// a fresh view from them.
struct CaptionView {
    VoiceCaptionState state;
    bool french = false;
    View view() { return View(VoiceCaptionView{&state, nullptr, french}); }
    // Lays the view out twice: on a coloured 400 by 400 background saved as a picture for a person
    // to look at, and at the panel's 400 by 740 for the frames the tests check.
    std::vector<TaggedFrame> show(const std::string& png) {
        const Size size{400, 400};
        View framed = ZStack(Alignment::top(), {View(ui::Color::hex("#3A4A5C")), view()}).frame(size.width, size.height, Alignment::top());
        Bitmap b = renderToImage(framed, size, 2);
        EXPECT_TRUE(b.savePNG(test::artifactsDir() / png)) << png;
        return inspect(view(), {400, 740});
    }
    static std::string text(const std::vector<TaggedFrame>& frames, const std::string& tag) {
        for (const auto& f : frames)
            if (f.tag == tag) return f.text;
        return "<none>";
    }
    static std::optional<Rect> frame(const std::vector<TaggedFrame>& frames, const std::string& tag) {
        return frameOfTag(frames, tag);
    }
};

const std::string kFiveLines =
    "Stripe made 1,240 euros today over 18 payments. The last one, 49 euros for the yearly plan, came in four minutes "
    "ago. GitHub has two pull requests waiting for your review and one failing check on the main branch of the app. "
    "Vercel deployed the site twelve minutes ago without errors. Your next booking is at three with Claire.";

}  // namespace

TEST(VoiceCaptionView, ListeningShowsThePromptOrTheLiveWordsAndHidesTheReply) {
    CaptionView v;
    v.state.topOffset = 38;
    v.state.isListening = true;
    auto frames = v.show("caption-listening.png");
    EXPECT_EQ(CaptionView::text(frames, "caption.heard"), "Listening…");
    EXPECT_EQ(CaptionView::text(frames, "caption.answer"), "<none>");
    EXPECT_EQ(CaptionView::frame(frames, "caption.capsule")->y, 38);
    v.french = true;
    EXPECT_EQ(CaptionView::text(v.show("caption-listening-fr.png"), "caption.heard"), "Je vous écoute…");
    v.french = false;

    // A reply from before stays hidden while listening, and shows again afterwards.
    v.state.userLine = "what's up on stripe";
    v.state.responseLine = "Stripe made 1,240 euros today.";
    // All three lines are set at once, so the frames show which one wins: the live words while
    // listening, the user line and reply afterwards.
    v.state.liveLine = "and what about github pull requests that are waiting for my review since this morning please";
    frames = v.show("caption-live.png");
    EXPECT_EQ(CaptionView::text(frames, "caption.answer"), "<none>");
    EXPECT_EQ(CaptionView::text(frames, "caption.heard"), v.state.liveLine.get());
    v.state.isListening = false;
    frames = v.show("caption-reply.png");
    EXPECT_EQ(CaptionView::text(frames, "caption.heard"), "what's up on stripe");
    EXPECT_EQ(CaptionView::text(frames, "caption.answer"), "Stripe made 1,240 euros today.");
    EXPECT_FALSE(CaptionView::frame(frames, "caption.chevron"));  // one line: no chevron

    // Nothing to show: no capsule at all.
    v.state.userLine = "";
    // isListening is already false here. While listening, an empty state would still show the
    // prompt.
    v.state.responseLine = "";
    frames = v.show("caption-empty.png");
    EXPECT_FALSE(CaptionView::frame(frames, "caption.capsule"));
}

TEST(VoiceCaptionView, ALongReplyFoldsToTwoLinesAndUnfoldsOnAClick) {
    CaptionView v;
    v.state.topOffset = 38;
    v.state.userLine = "give me the news";
    // Two lines exactly: still no chevron, and a click does nothing.
    v.state.responseLine = "Stripe made 1,240 euros today over 18 payments.\nGitHub has two pull requests.";
    // The line break forces the second line, so this checks the limit itself: two full lines do
    // not count as overflowing.
    auto frames = v.show("caption-two-lines.png");
    EXPECT_FALSE(CaptionView::frame(frames, "caption.chevron"));
    {
        ViewGraph g;
        g.setRoot([&] { return v.view(); });
        auto r = frameOfTag(g.inspect({400, 740}), "caption.capsule");
        // Clicks the middle of the capsule; the state must stay folded because there is nothing
        // more to show.
        g.click({r->midX(), r->midY()});
        EXPECT_FALSE(v.state.isExpanded.get());
    }

    v.state.responseLine = kFiveLines;
    frames = v.show("caption-folded.png");
    ASSERT_TRUE(CaptionView::frame(frames, "caption.chevron"));
    const double folded = CaptionView::frame(frames, "caption.answer")->height;
    // The expected heights come from the view's own measure, so the test does not depend on the
    // font's exact metrics.
    const auto m = VoiceCaptionView::measure(kFiveLines);
    EXPECT_TRUE(m.overflows());
    EXPECT_DOUBLE_EQ(folded, m.twoLines);
    ViewGraph g;
    // The root is a function that builds the view from the state, so the graph picks up isExpanded
    // after the click changes it.
    g.setRoot([&] { return v.view(); });
    auto capsule = frameOfTag(g.inspect({400, 740}), "caption.capsule");
    EXPECT_TRUE(g.click({capsule->midX(), capsule->midY()}));
    EXPECT_TRUE(v.state.isExpanded.get());
    frames = v.show("caption-unfolded.png");
    EXPECT_DOUBLE_EQ(CaptionView::frame(frames, "caption.answer")->height, m.full);
    // 4 * twoLines / 2 is about the height of four lines; the 1 taken off leaves room for
    // rounding.
    EXPECT_GT(m.full, 4 * m.twoLines / 2 - 1);
    // Lays the graph out again so the second click meets the unfolded capsule. The folded centre
    // still lies inside it, because the top stays put and the capsule grows downwards.
    g.inspect({400, 740});
    g.click({capsule->midX(), capsule->midY()});
    EXPECT_FALSE(v.state.isExpanded.get());

    // Taller than 250 points unfolded: a 250-point area that scrolls.
    v.state.responseLine = kFiveLines + " " + kFiveLines + " " + kFiveLines + " " + kFiveLines;
    // The fold is set directly, as only the height limit is under test here.
    v.state.isExpanded = true;
    frames = v.show("caption-scrolling.png");
    EXPECT_EQ(CaptionView::frame(frames, "caption.answer")->height, 250);
}
