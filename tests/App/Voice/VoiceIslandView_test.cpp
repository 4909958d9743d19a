#include "App/Voice/VoiceIslandView.h"

#include <gtest/gtest.h>

#include "App/Voice/VoiceEngine.h"
#include "Platform/UI/Render.h"
#include "support/TempHome.h"
#include "tests/App/Shell/ShellFixture.h"
#include "tests/App/Voice/VoiceFakes.h"

using namespace lf;
using namespace lf::ui;

namespace {

struct PageRig {
    test::ShellFixture shell;
    AppState& state = shell.start();
    test::FakeAudioIn mic;
    test::ScriptedRecognition speech;
    std::unique_ptr<VoiceEngine> engine;
    PageRig() {
        VoiceEngine::Services s;
        s.speech = &speech;
        s.audio = &mic;
        s.defaults = shell.defaults.get();
        engine = std::make_unique<VoiceEngine>(std::move(s));
    }
    // The page as the island's page area holds it (the open island's width, the pages' 160-point height).
    std::vector<TaggedFrame> show(View page, const std::string& png) {
        const Size size{640, 160};
        View framed = ZStack({View(ui::Color::hex("#000000")), page}).frame(size.width, size.height);
        Bitmap b = renderToImage(framed, size, 2);
        EXPECT_TRUE(b.savePNG(test::artifactsDir() / png)) << png;
        ViewGraph graph;
        graph.setRoot([page] { return page; });
        return graph.inspect(size);
    }
    static std::string text(const std::vector<TaggedFrame>& frames, const std::string& tag) {
        for (const auto& f : frames)
            if (f.tag == tag) return f.text;
        return "<none>";
    }
    static bool has(const std::vector<TaggedFrame>& frames, const std::string& tag) {
        return text(frames, tag) != "<none>";
    }
};

}  // namespace

TEST(VoiceIslandView, ListeningPageInvitesThenShowsTheWordsOrTheQuestion) {
    PageRig r;
    auto idle = r.show(VoiceListeningView{true, r.engine.get(), &r.state}, "voice-listening-idle.png");
    EXPECT_EQ(PageRig::text(idle, "voice.heading"), "Listening…");
    EXPECT_EQ(PageRig::text(idle, "voice.invitation"), "Say your command");
    EXPECT_FALSE(PageRig::has(idle, "voice.transcript"));

    r.engine->commandTranscript = "turn on the music and then play some jazz from my favourite playlist please";
    auto words = r.show(VoiceListeningView{true, r.engine.get(), &r.state}, "voice-listening-words.png");
    EXPECT_FALSE(PageRig::has(words, "voice.invitation"));
    EXPECT_EQ(PageRig::text(words, "voice.transcript"), r.engine->commandTranscript.get());

    // A finished result is never the prompt; a pending question is, above the words.
    r.state.voiceResult = VoiceActionResult{voice_outcome::Success{}, "Done"};
    r.engine->commandTranscript = "";
    auto after = r.show(VoiceListeningView{false, r.engine.get(), &r.state}, "voice-listening-still.png");
    EXPECT_EQ(PageRig::text(after, "voice.invitation"), "Say your command");
    r.state.voiceResult = VoiceActionResult{voice_outcome::Question{"Which pill?"}, "Which pill?"};
    r.engine->commandTranscript = "the blue";
    auto asked = r.show(VoiceListeningView{true, r.engine.get(), &r.state}, "voice-listening-question.png");
    EXPECT_EQ(PageRig::text(asked, "voice.question"), "Which pill?");
    EXPECT_FALSE(PageRig::has(asked, "voice.invitation"));
    EXPECT_EQ(PageRig::text(asked, "voice.transcript"), "the blue");
}

TEST(VoiceIslandView, ResultPageIsGreenOnlyForASuccess) {
    struct Case {
        std::optional<VoiceActionResult> result;
        bool check;
        std::string png;
    };
    const Case cases[] = {
        {VoiceActionResult{voice_outcome::Success{}, "GitHub added to the island."}, true, "voice-result-success.png"},
        {VoiceActionResult{voice_outcome::Failure{}, "I did not understand “play the kazoo backwards at dawn”, "
                                                     "please say it again in other words."},
         false, "voice-result-failure.png"},
        {VoiceActionResult{voice_outcome::Question{"Which one?"}, "Which one?"}, false, "voice-result-question.png"},
        {std::nullopt, false, "voice-result-none.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.png);
        PageRig r;
        r.state.voiceResult = c.result;
        auto frames = r.show(VoiceResultView{&r.state}, c.png);
        EXPECT_EQ(PageRig::has(frames, "voice.check"), c.check);
        EXPECT_EQ(PageRig::has(frames, "voice.cross"), !c.check);
        EXPECT_EQ(PageRig::text(frames, "voice.message"), c.result ? c.result->message : "");
    }
}

namespace {

// The listening page alone, rebuilt only when what it observes changes (as the island hosts its pages), on a clock
// the test moves. Whether the page is current comes from the central state, as in the island's page switch.
struct PulseRig : PageRig {
    double now = 0;
    ViewGraph graph;
    static constexpr Size size{640, 160};
    struct Page {
        PulseRig* rig;
        View body(Context& ctx) const {
            ctx.observe(rig->state);
            return ZStack({View(ui::Color::hex("#000000")),
                           View(VoiceListeningView{rig->state.view.get() == IslandView::listening, rig->engine.get(),
                                                   &rig->state})})
                .frame(size.width, size.height);
        }
    };
    explicit PulseRig(bool listening) {
        state.mode = IslandMode::expanded;
        state.view = listening ? IslandView::listening : IslandView::voiceResult;
        graph.setClock([this] { return now; });
        graph.setRebuildOnlyWhenInvalidated(true);
        graph.setRoot(View(Page{this}));
        at(0);
        dot = frameOfTag(graph.inspect(size), "voice.micDot").value_or(Rect{});
        EXPECT_EQ(dot.width, 8);
        at(0);  // the frame after the dot appeared
    }
    void at(double t) {
        now = t;
        graph.draw(size, 2);
    }
    Rect dot;
    // How far orange reaches right of the dot's centre along its middle row, in points, and how orange its centre
    // is (1: the full colour, less where the dot is translucent over the black page).
    double reach() const {
        Bitmap b = graph.snapshot();
        double r = 0;
        for (double x = dot.midX(); x < dot.midX() + 10; x += 0.5)
            if (b.at(x, dot.midY()).red > 0.3) r = x - dot.midX();
        return r;
    }
    double centreRed() const { return graph.snapshot().at(dot.midX(), dot.midY()).red; }
    void savePNG(const std::string& name) const {
        EXPECT_TRUE(graph.snapshot().savePNG(test::artifactsDir() / name)) << name;
    }
};

}  // namespace

TEST(VoiceIslandView, TheMicDotBreathesOnlyWhileItsPageIsCurrentAndRepaintsOnlyItself) {
    const double restRed = ui::Color::hex("#F97316").red;
    {
        PulseRig r(true);
        EXPECT_NEAR(r.reach(), 4, 0.6);
        EXPECT_NEAR(r.centreRed(), restRed, 0.03);
        r.savePNG("voice-micdot-rest.png");
        double left = 1e9, top = 1e9, right = -1e9, bottom = -1e9;
        for (double t = 0.1; t <= 0.8 + 1e-9; t += 0.1) {
            r.at(t);
            const Rect p = r.graph.lastRepainted();
            EXPECT_GT(p.width, 0) << t;
            left = std::min(left, p.minX()), top = std::min(top, p.minY());
            right = std::max(right, p.maxX()), bottom = std::max(bottom, p.maxY());
            EXPECT_TRUE(r.graph.nextFrameTime().has_value()) << t;
        }
        // The peak, one way in 0.8 s: 1.35 times the size at 0.65 opacity.
        EXPECT_NEAR(r.reach(), 4 * 1.35, 0.6);
        EXPECT_NEAR(r.centreRed(), restRed * 0.65, 0.04);
        r.savePNG("voice-micdot-peak.png");
        // Only the dot's own corner of the page (its peak size and a margin of a few points) is painted again.
        EXPECT_LE(right - left, 24);
        EXPECT_LE(bottom - top, 24);
        EXPECT_TRUE(left <= r.dot.minX() && right >= r.dot.maxX() && top <= r.dot.minY() && bottom >= r.dot.maxY());
        r.at(1.6);  // and back
        EXPECT_NEAR(r.reach(), 4, 0.6);
        r.at(2.0);
        EXPECT_GT(r.reach(), 4.3);

        // The page stops being current: the dot comes to rest and no frame is asked for any more.
        r.state.view = IslandView::voiceResult;
        for (double t = 2.0; t < 4.0; t += 0.1) r.at(t);
        EXPECT_NEAR(r.reach(), 4, 0.6);
        EXPECT_NEAR(r.centreRed(), restRed, 0.03);
        EXPECT_FALSE(r.graph.nextFrameTime().has_value());
        EXPECT_FALSE(r.graph.needsFrame());
        r.at(10);
        EXPECT_EQ(r.graph.lastRepaintedArea(), 0);
    }
    {
        // Built while another page is current: still at full size, and nothing to animate.
        PulseRig r(false);
        r.at(0.4);
        EXPECT_NEAR(r.reach(), 4, 0.6);
        EXPECT_NEAR(r.centreRed(), restRed, 0.03);
        EXPECT_FALSE(r.graph.nextFrameTime().has_value());
        EXPECT_EQ(r.graph.lastRepaintedArea(), 0);
    }
}
