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
