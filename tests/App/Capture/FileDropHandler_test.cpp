/*
 * Drives the drop handler on two kinds of time: its timeline follows a clock the tests advance by
 * hand, while file copies run on real threads and post their results to the same loop. A drop
 * enters through the fixture, which stamps the moment and then logs every sound and watched
 * notification relative to it. The tests read the outcome from the app state, that log and the
 * inbox on disk. One test skips the handler and calls the inbox copy directly, to check which
 * sources and names it refuses.
 */
#include "App/Capture/FileDropHandler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "App/Mascot/UploadSequenceEngine.h"
#include "App/State/AppState.h"
#include "App/State/IslandNotifications.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Url.h"
#include "support/TempHome.h"

namespace lf {
namespace {

namespace fs = std::filesystem;

// A failed assertion in here ends only this helper, not the test that called it. Parent folders
// are made first, so putting a file into the inbox also creates the inbox.
void put(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    ASSERT_FALSE(writeFileAtomically(p, bytes));
}
// Expected and dropped URLs are compared as text, so both are built here and a name with spaces is
// spelled alike on both sides.
std::string url(const fs::path& p) {
    return Url::fromFilePath(p).toString();
}

// Members are destroyed in reverse order, so the handler goes before the state, scene, centre and
// loop it was given pointers to. Keep it declared after them.
class FileDropTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    // SetUp does not create this folder. Its parent also serves as the source that contains the
    // inbox in the refusal test.
    fs::path inbox = dir.path() / "support" / "LedgeFinch" / "inbox";
    ManualMainLoop loop;
    Defaults defaults{dir.path() / "defaults.json"};
    NotificationCenter center;
    // The scene reads the loop's clock, so advancing the loop moves the animation and the timeline
    // together.
    UploadSequenceEngine scene{[this] { return loop.clock().monotonic(); }};
    std::unique_ptr<AppState> state;
    std::vector<std::pair<double, std::string>> heard;  // (seconds after the drop, sound or notification)
    std::vector<Subscription> watches;
    double dropAt = 0;
    std::unique_ptr<FileDropHandler> handler;
    std::vector<std::thread> copies;

    void SetUp() override {
        AppStateEnvironment env;
        env.defaults = &defaults;
        env.clock = &loop.clock();
        env.loop = &loop;
        state = std::make_unique<AppState>(std::move(env));
        // Each observer keeps its own copy of the name, because the list looped over is gone once
        // the loop ends.
        for (const std::string& name :
             {IslandNotification::botGulp, IslandNotification::triggerEmote, IslandNotification::botMorphTo})
            watches.push_back(center.addObserver(name, [this, name](const std::any&) { note(name); }));
        FileDropHandler::Env env2;
        env2.loop = &loop;
        env2.state = state.get();
        env2.scene = &scene;
        env2.center = &center;
        env2.play = [this](std::string_view s) { note(std::string(s)); };
        env2.inbox = inbox;
        // The copy on a real thread, as in the app; its result comes back through the loop.
        env2.runOffMain = [this](std::function<void()> fn) { copies.emplace_back(std::move(fn)); };
        handler = std::make_unique<FileDropHandler>(std::move(env2));
    }
    // A copy's thread posts its result to the loop after the file is in place: it must end before the loop goes.
    void TearDown() override {
        // Destroying a thread that was not joined would terminate the whole test program.
        for (std::thread& copy : copies) copy.join();
    }
    void note(const std::string& what) { heard.emplace_back(loop.clock().monotonic() - dropAt, what); }
    void drop(const std::vector<std::string>& urls) {
        // Stamped before the handler runs, since it plays sounds inside the call. A second drop
        // restarts the count from zero.
        dropAt = loop.clock().monotonic();
        handler->handle(urls);
    }
    std::optional<std::string> contextURL() const {
        const auto& c = state->promptContext.get();
        if (!c) return std::nullopt;
        // Throws if the context holds something other than a file, which fails the test.
        return std::get<prompt_context::File>(*c).fileURL;
    }
    // Waits (real time) for the worker's copy to land in the context.
    bool copied(const fs::path& expected) {
        // Running the loop is what delivers the worker's posted result; sleeping alone would not.
        // Gives up after 10 seconds and returns false.
        return loop.runUntil([&] { return contextURL() == url(expected); }, 10);
    }
};

TEST_F(FileDropTest, TheFirstFileRunsTheDropTimelineAndEndsOnTheChoosePage) {
    const fs::path a = dir.path() / "docs" / "report.pdf";
    put(a, "first");
    put(dir.path() / "docs" / "b.txt", "second");
    drop({url(a), url(dir.path() / "docs" / "b.txt"), "file:///nowhere/c"});

    // The loop has not been run since the drop, so all of this must be set within the handler's
    // own call.
    EXPECT_EQ(state->view.get(), IslandView::uploading);
    EXPECT_EQ(state->droppedFile.get()->name, "report.pdf");
    EXPECT_FALSE(state->fileDragOver.get());
    EXPECT_DOUBLE_EQ(scene.sim.t, 1.95);
    EXPECT_TRUE(scene.dropWallTime.has_value());
    ASSERT_TRUE(state->uploadStartTime);
    const std::vector<std::pair<double, std::string>> atOnce = {{0, IslandNotification::botGulp},
                                                                {0, "approve"},
                                                                {0, IslandNotification::triggerEmote},
                                                                {0, IslandNotification::botMorphTo}};
    EXPECT_EQ(heard, atOnce);

    ASSERT_TRUE(copied(inbox / "report.pdf"));
    EXPECT_EQ(state->droppedFile.get()->url, url(inbox / "report.pdf"));
    EXPECT_EQ(*readFile(inbox / "report.pdf"), "first");
    EXPECT_FALSE(fs::exists(inbox / "b.txt"));  // only the first file is copied
    struct stat st {};
    ASSERT_EQ(::stat(inbox.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The drop's own "approve" and emote are forgotten, so that those found below belong to the
    // end of the timeline.
    heard.clear();
    // 469 steps of 0.01 make 4.69 s, still uploading; the next 0.02 reach 4.71 s, so the page must
    // change between the two.
    for (int i = 0; i < 469; ++i) loop.advance(0.01);
    EXPECT_EQ(state->view.get(), IslandView::uploading);
    loop.advance(0.02);
    EXPECT_EQ(state->view.get(), IslandView::choose);
    EXPECT_FALSE(state->uploadStartTime);
    EXPECT_EQ(state->uploadProgress.get(), 0);

    std::vector<double> ticks;
    std::vector<std::pair<double, std::string>> others;
    for (const auto& [t, what] : heard) {
        if (what == "tick")
            ticks.push_back(t);
        else
            others.emplace_back(t, what);
    }
    // Nine ticks, one per tenth of 2.4 s after a 1.3 s wait, never the tenth.
    ASSERT_EQ(ticks.size(), 9u);
    // The first tick is due at 1.3 + 0.24 = 1.54 s and the ninth at 3.46 s; each may come up to
    // 0.081 s late. A tenth would fall at 3.7 s, where "approve" sounds instead.
    for (size_t i = 0; i < ticks.size(); ++i) {
        EXPECT_GE(ticks[i], 1.3 + 0.24 * (i + 1) - 1e-6);
        EXPECT_LE(ticks[i], 1.3 + 0.24 * (i + 1) + 0.081);
    }
    ASSERT_EQ(others.size(), 2u);
    EXPECT_NEAR(others[0].first, 3.7, 0.011);
    EXPECT_EQ(others[0].second, "approve");
    EXPECT_EQ(others[1].second, IslandNotification::triggerEmote);
}

TEST_F(FileDropTest, AFailedCopyKeepsTheDroppedFileAndTheSequenceStillEnds) {
    const fs::path gone = dir.path() / "deleted during the drag.txt";
    drop({url(gone)});
    // 4.8 s in all, just past the page change at about 4.7 s.
    for (int i = 0; i < 48; ++i) loop.advance(0.1);
    EXPECT_EQ(state->view.get(), IslandView::choose);
    EXPECT_EQ(contextURL(), url(gone));
    EXPECT_FALSE(fs::exists(inbox / "deleted during the drag.txt"));

    // An empty list changes nothing and plays nothing.
    heard.clear();
    // The earlier drop left the choose page; another view is set so that a wrongly started
    // sequence would show.
    state->view = IslandView::overview;
    drop({});
    loop.advance(5);
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(state->view.get(), IslandView::overview);
}

TEST_F(FileDropTest, ACopyFinishingAfterALaterDropDoesNotTakeTheContextBack) {
    const fs::path first = dir.path() / "first.txt", second = dir.path() / "second.txt";
    put(first, "1");
    put(second, "2");
    // Both copies are under way at once on separate threads and may finish in either order.
    drop({url(first)});
    drop({url(second)});
    ASSERT_TRUE(copied(inbox / "second.txt"));
    // Both copies are done once the first file is in the inbox too; any late result has been delivered by now.
    ASSERT_TRUE(loop.runUntil([&] { return fs::exists(inbox / "first.txt"); }, 10));
    loop.advance(0.2);
    EXPECT_EQ(contextURL(), url(inbox / "second.txt"));
    EXPECT_EQ(state->droppedFile.get()->name, "second.txt");
}

TEST_F(FileDropTest, TheInboxCopyRefusesWhatCouldLoseOrLoopAndReplacesOnlyWhenComplete) {
    const fs::path home = dir.path() / "support" / "LedgeFinch";
    put(inbox / "kept.txt", "the user's only copy");
    put(inbox / "older.txt", "old");
    put(dir.path() / "new" / "older.txt", "new");
    put(dir.path() / "project" / "src" / "main.cpp", "int main() {}");
    put(home / "recap.json", "{}");

    // A row expects either a refusal or a copy, never both.
    struct Case {
        const char* what;
        fs::path source;
        std::string name;
        std::optional<InboxRefusal> refusal;
        std::optional<std::string> copy;  // the copy's path under the inbox
    };
    // The rows share one inbox without a reset, and the checks after the loop look at their
    // combined result. Two of the bad names come with sources that do not exist, yet expect
    // badName rather than copyFailed: the name is judged before the copy is tried.
    const Case cases[] = {
        {"empty name", dir.path() / "x", "", InboxRefusal::badName, std::nullopt},
        {"dot", dir.path(), ".", InboxRefusal::badName, std::nullopt},
        {"dot dot", dir.path(), "..", InboxRefusal::badName, std::nullopt},
        {"slash in the name", dir.path() / "a", "../escape", InboxRefusal::badName, std::nullopt},
        {"the file already in the inbox", inbox / "kept.txt", "kept.txt", std::nullopt, "kept.txt"},
        {"the folder holding the inbox", home, "LedgeFinch", InboxRefusal::containsInbox, std::nullopt},
        {"the inbox itself", inbox, "inbox", InboxRefusal::containsInbox, std::nullopt},
        {"a missing file", dir.path() / "gone", "gone", InboxRefusal::copyFailed, std::nullopt},
        {"a newer file of the same name", dir.path() / "new" / "older.txt", "older.txt", std::nullopt, "older.txt"},
        {"a folder", dir.path() / "project", "project", std::nullopt, "project"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const InboxCopy got = copyIntoInbox(c.source, c.name, inbox);
        EXPECT_EQ(got.refusal, c.refusal);
        EXPECT_EQ(got.path, c.copy ? std::optional<fs::path>(inbox / *c.copy) : std::nullopt);
    }
    // Copying a file onto itself must report success and leave its bytes alone.
    EXPECT_EQ(*readFile(inbox / "kept.txt"), "the user's only copy");
    EXPECT_EQ(*readFile(inbox / "older.txt"), "new");
    EXPECT_EQ(*readFile(inbox / "project" / "src" / "main.cpp"), "int main() {}");
    EXPECT_EQ(*readFile(home / "recap.json"), "{}");
    EXPECT_FALSE(fs::exists(inbox / "LedgeFinch"));
    EXPECT_FALSE(fs::exists(inbox / "inbox"));
    // Nothing outside the inbox went, and no half-made copy is left behind.
    EXPECT_TRUE(fs::exists(dir.path() / "new" / "older.txt"));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(inbox)) names.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted before the exact comparison, which
    // would also expose a leftover under a temporary name.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"kept.txt", "older.txt", "project"}));
}

TEST_F(FileDropTest, DroppedNamesComeFromTheURLAndBadOnesAreNeverCopied) {
    // This file really exists at a/b, so the first drop below names something that could be
    // copied; only its bad name prevents it.
    put(dir.path() / "a" / "b", "inside");
    // The URLs are written by hand to keep the escaped slash and the dots. In the first, %2F is
    // decoded after the last part is split off, giving the name "a/b" instead of "b".
    const struct {
        std::string url;
        std::string name;
    } drops[] = {
        {"file://" + (dir.path() / "a").string() + "%2Fb", "a/b"},
        {"file://" + dir.path().string() + "/a/..", ".."},
        {"file:///", ""},
    };
    for (const auto& d : drops) {
        SCOPED_TRACE(d.url);
        drop({d.url});
        EXPECT_EQ(state->droppedFile.get()->name, d.name);
        loop.advance(5);
        EXPECT_EQ(state->view.get(), IslandView::choose);
        // With no copy made, the context keeps the dropped URL exactly as it was written.
        EXPECT_EQ(contextURL(), d.url);
    }
    // The two places "a/b" could have landed: as a folder with a file in it, or under its last
    // part alone.
    EXPECT_FALSE(fs::exists(inbox / "a"));
    EXPECT_FALSE(fs::exists(inbox / "b"));
    // Escapes are decoded in the path; another scheme, or a file URL naming another host, yields
    // no path.
    EXPECT_EQ(filePathOfDroppedURL("file:///tmp/a%20b"), fs::path("/tmp/a b"));
    EXPECT_EQ(filePathOfDroppedURL("https://example.com/x"), std::nullopt);
    EXPECT_EQ(filePathOfDroppedURL("file://otherhost/x"), std::nullopt);
}

}  // namespace
}  // namespace lf
