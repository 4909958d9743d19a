// Files dragged onto the island: the four callbacks of the panel's drop surface, driven as the panel drives them.
#include <gtest/gtest.h>

#include "App/Mascot/UploadSequenceEngine.h"
#include "support/IslandRig.h"

using namespace lf;
using namespace lf::test;

namespace {

// The shared drop scene, stopped again after each test.
struct SceneGuard {
    ~SceneGuard() {
        UploadSequenceEngine::shared().isActive = false;
        UploadSequenceEngine::shared().dropWallTime.reset();
    }
};

struct DropRig {
    IslandRig rig;
    std::vector<double> morphs;
    Subscription watch;
    DropRig() {
        rig.build();
        watch = rig.center.addObserver("ledgeFinch.botMorphTo", [this](const std::any& o) {
            if (auto* v = std::any_cast<double>(&o)) morphs.push_back(*v);
        });
    }
    IslandFileDrop& drop() { return rig.panel.fileDrop; }
};

}  // namespace

// Entering starts the drop scene at the island point under the pointer and opens the upload page; moving feeds the
// scene; leaving closes the mouth again. Each callback runs later on the main loop, not inside the drag event.
TEST(IslandFileDrop, ADragOverTheIslandRunsTheDropSceneAndOpensTheUploadPage) {
    SceneGuard guard;
    DropRig r;
    ASSERT_TRUE(r.drop().entered && r.drop().moved && r.drop().exited && r.drop().dropped);
    auto& engine = UploadSequenceEngine::shared();
    engine.isActive = false;

    // The panel is 720 points wide: the island's 640-point area starts 40 points in; y is bottom-left based.
    r.drop().entered({140, 500});
    EXPECT_FALSE(r.rig.state->fileDragOver.get()) << "ran inside the drag event";
    r.rig.loop.runPending();
    EXPECT_TRUE(r.rig.state->fileDragOver.get());
    EXPECT_TRUE(engine.isActive.get());
    EXPECT_DOUBLE_EQ(engine.cursorX, 100);
    EXPECT_DOUBLE_EQ(engine.cursorY, 60);
    EXPECT_EQ(r.rig.mode(), IslandMode::expanded);
    EXPECT_EQ(r.rig.page(), IslandView::upload);
    EXPECT_EQ(r.morphs, std::vector<double>{1.0});

    r.rig.loop.advance(0.05);
    r.drop().moved({340, 400});
    r.rig.loop.runPending();
    EXPECT_DOUBLE_EQ(engine.cursorX, 300);
    EXPECT_DOUBLE_EQ(engine.cursorY, 160);
    EXPECT_GT(engine.cursorSpeed, 0);

    r.drop().exited();
    r.rig.loop.runPending();
    EXPECT_FALSE(r.rig.state->fileDragOver.get());
    EXPECT_EQ(r.morphs, (std::vector<double>{1.0, 0.0}));
}

// Over the voice mail card the drop scene stays away; the dropped file goes where the voice dialogue wants it.
TEST(IslandFileDrop, DroppedFilesGoToTheMailDialogueTheMailCardOrTheDropHandler) {
    SceneGuard guard;
    struct Case {
        const char* what;
        std::optional<bool> mailStep;
        bool draft;
        IslandView page;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"the mail dialogue waits for its attachment", true, true, IslandView::mail,
         "attachVoiceMailFile:file:///tmp/a.pdf"},
        {"the mail card shows", std::nullopt, true, IslandView::mail, "attachToVoiceMailCard:file:///tmp/a.pdf"},
        {"another question is pending", false, false, IslandView::overview,
         "handleFileDrop:file:///tmp/a.pdf,file:///tmp/b.png"},
        {"a draft but another page", std::nullopt, true, IslandView::overview,
         "handleFileDrop:file:///tmp/a.pdf,file:///tmp/b.png"},
    };
    for (const auto& c : cases) {
        DropRig r;
        r.rig.neighbours.voiceQuestionIsMailStep = c.mailStep;
        if (c.draft) r.rig.state->voiceMailDraft = VoiceMailDraft{"ada@example.com", "Notes", ""};
        r.rig.state->view = c.page;
        UploadSequenceEngine::shared().isActive = false;

        r.drop().entered({360, 500});
        r.rig.loop.runPending();
        const bool overMailCard = c.draft && c.page == IslandView::mail;
        EXPECT_EQ(UploadSequenceEngine::shared().isActive.get(), !overMailCard) << c.what;
        EXPECT_EQ(r.rig.page(), overMailCard ? IslandView::mail : IslandView::upload) << c.what;
        EXPECT_EQ(r.morphs, std::vector<double>{1.0}) << c.what;

        r.rig.log.clear();
        r.drop().dropped({"file:///tmp/a.pdf", "file:///tmp/b.png"});
        r.drop().dropped({});  // an empty list never reaches anyone
        r.rig.loop.runPending();
        std::vector<std::string> routed;
        for (const auto& call : r.rig.log.calls)
            if (call.starts_with("attach") || call.starts_with("handleFileDrop")) routed.push_back(call);
        EXPECT_EQ(routed, std::vector<std::string>{c.expected}) << c.what;
    }
}

// A callback that fires after the controller is gone does nothing.
TEST(IslandFileDrop, CallbacksOutlivingTheControllerDoNothing) {
    SceneGuard guard;
    DropRig r;
    IslandFileDrop drop = r.drop();
    r.rig.island.reset();
    UploadSequenceEngine::shared().isActive = false;
    drop.entered({360, 500});
    drop.dropped({"file:///tmp/a.pdf"});
    r.rig.loop.runPending();
    EXPECT_FALSE(UploadSequenceEngine::shared().isActive.get());
    EXPECT_FALSE(r.rig.log.has("handleFileDrop:file:///tmp/a.pdf"));
}
