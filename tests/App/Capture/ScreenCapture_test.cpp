// Zone screenshots: the clipboard and keystroke rules of a paste, the controller from the pick to the paste, the
// folder of captures, the zone picker and the capture card.
#include "App/Capture/ScreenCapture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "App/Capture/CaptureCardView.h"
#include "App/Capture/RegionSelector.h"
#include "App/State/AppState.h"
#include "App/State/IslandNotifications.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Host/ScreenGrab.h"
#include "support/TempHome.h"

namespace lf {
namespace {

namespace fs = std::filesystem;
using namespace ui;

// Keystrokes as a display would take them; `sends` false is a display that refused them.
struct Keys final : SyntheticInput {
    // The two switches stand for separate failures: isTrusted answers the question asked
    // beforehand, while sends decides what the attempt itself returns.
    bool isTrusted = true, sends = true;
    std::vector<PasteKeys> sent;
    bool trusted() override { return isTrusted; }
    std::uint16_t vKeyCode() override { return 55; }
    bool sendPaste(PasteKeys k) override {
        // A refused keystroke is not recorded, so the length of sent counts only those that went
        // out.
        if (sends) sent.push_back(k);
        return sends;
    }
    bool modifiersHeld() override { return false; }
};

// A picture of one colour.
Bitmap picture(int w, int h, std::uint8_t red = 200) {
    Bitmap b;
    b.width = w;
    b.height = h;
    b.rgba.assign(static_cast<size_t>(w) * h * 4, 255);
    // Every byte starts at 255 and only each pixel's first one is changed, so green, blue and
    // alpha stay full. The default gives pixels of (200, 255, 255, 255).
    for (size_t i = 0; i < b.rgba.size(); i += 4) b.rgba[i] = red;
    return b;
}

// Keeps the permission bits and drops the file type. The struct starts zeroed, so a path that
// cannot be read gives 0, which matches neither 0700 nor 0600 and fails the comparison.
mode_t mode(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

TEST(CapturePaste, ThePngIsPastedAndTheEarlierClipboardComesBackUnlessItChanged) {
    const ClipboardItem earlier{{"text/plain", "earlier"}, {"text/html", "<b>earlier</b>"}};
    const struct {
        const char* what;
        bool trusted, sends, userCopies;
        bool result;
        std::optional<std::string> textAfter;  // the clipboard's text 1.5 s later; none: the PNG is still there
    } cases[] = {
        {"pasted and restored", true, true, false, true, "earlier"},
        {"the user copied meanwhile", true, true, true, true, "mine"},
        {"keystrokes may not be sent", false, true, false, false, std::nullopt},
        {"the keystroke did not go out", true, false, false, false, std::nullopt},
    };
    // Each row gets its own loop, clipboard and keys, so a restore still pending from one row
    // cannot reach the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ManualMainLoop loop;
        Clipboard::Memory clipboard;
        clipboard.external({earlier});
        Keys keys;
        keys.isTrusted = c.trusted;
        keys.sends = c.sends;
        EXPECT_EQ(CapturePaste::paste(clipboard, keys, loop, "PNG", PasteKeys::controlShiftV, true), c.result);
        // An ASSERT, because the lines below index the first item.
        ASSERT_EQ(clipboard.snapshot().size(), 1u);
        EXPECT_EQ(clipboard.snapshot()[0].at("image/png"), "PNG");
        // Clipboard managers keep it out of their history.
        EXPECT_EQ(clipboard.snapshot()[0].at("x-kde-passwordManagerHint"), "secret");
        // The PNG and the hint are the whole item: none of the earlier text is offered beside the
        // picture while the paste is under way.
        EXPECT_EQ(clipboard.snapshot()[0].size(), 2u);
        // The user's copy lands at 1 s, before the restore is due at 1.5 s. The 2 s that follow
        // carry this row to 3 s and the others to 2 s, so the due time has passed in all of them.
        if (c.userCopies) {
            loop.advance(1);
            clipboard.external({{{"text/plain", "mine"}}});
        }
        loop.advance(2);
        const ClipboardItem now = clipboard.snapshot().at(0);
        if (c.textAfter) {
            EXPECT_EQ(now.at("text/plain"), *c.textAfter);
            // Comparing the whole item shows that the HTML came back along with the text. The row
            // where the user copied holds "mine" by now, so it is left out.
            if (!c.userCopies) {
                EXPECT_EQ(now, earlier);
            }
        } else {
            // Nothing was pasted in these rows, so the PNG must outlast the restore time and the
            // earlier text must not replace it.
            EXPECT_EQ(now.at("image/png"), "PNG");
        }
    }
    // A plain copy carries the PNG only.
    Clipboard::Memory clipboard;
    // With false the password-manager hint is left out. Comparing the complete snapshot would
    // catch any extra type.
    CapturePaste::put(clipboard, "PNG", false);
    EXPECT_EQ(clipboard.snapshot(), (std::vector<ClipboardItem>{{{"image/png", "PNG"}}}));
}

// Runs a real ScreenCapture and AppState with the picker, editor, sounds and window activation
// replaced by members a test can drive or read. The order of members matters: dir comes first
// because defaults and folder are built from its path, and what state and capture point to is
// declared before them, so it is destroyed after them. The callbacks hold this, so a rig must stay
// where it was built.
struct CaptureRig {
    test::TempDir dir;
    ManualMainLoop loop;
    Defaults defaults{dir.path() / "defaults.json"};
    NotificationCenter center;
    Clipboard::Memory clipboard;
    Keys keys;
    std::unique_ptr<AppState> state;
    std::unique_ptr<ScreenCapture> capture;
    std::vector<std::function<void(std::optional<Bitmap>)>> picks;  // selections under way
    // Sounds and island notifications share one list, so a test can check their order relative to
    // each other.
    std::vector<std::string> heard;
    std::vector<Subscription> watches;
    std::optional<RunningApplication> front;
    std::function<void(std::optional<Bitmap>)> editing;  // the open editor's answer
    std::vector<std::string> activated;
    bool activates = true;  // false: a window manager that does not bring the target forward
    fs::path folder = dir.path() / "cache" / "Captures";

    CaptureRig() {
        AppStateEnvironment env;
        env.defaults = &defaults;
        env.clock = &loop.clock();
        env.loop = &loop;
        // The state has to exist before the capture's environment is filled in, because that takes
        // a raw pointer to it.
        state = std::make_unique<AppState>(std::move(env));
        ScreenCapture::Environment e;
        e.loop = &loop;
        e.state = state.get();
        e.center = &center;
        e.clipboard = &clipboard;
        e.input = &keys;
        e.play = [this](std::string_view s) { heard.emplace_back(s); };
        e.folder = folder;
        // The picker does not answer by itself. Its callback waits in picks until a test calls it
        // with a picture or with nothing, which keeps the selection open for as long as the test
        // needs.
        e.select = [this](std::function<void(std::optional<Bitmap>)> done) { picks.push_back(std::move(done)); };
        e.pasteKeys = [] { return PasteKeys::controlV; };
        e.frontmost = [this] { return front; };
        e.annotate = [this](std::shared_ptr<const Bitmap>, std::function<void(std::optional<Bitmap>)> done) {
            editing = std::move(done);
        };
        // Activation is recorded even when it has no effect, so a test can tell a request that was
        // ignored from one never made.
        e.activate = [this](const RunningApplication& app) {
            activated.push_back(app.localizedName);
            if (activates) front = app;
        };
        capture = std::make_unique<ScreenCapture>(std::move(e));
        watches.push_back(center.addObserver(IslandNotification::hookExpand, [this](const std::any& o) {
            // The pointer form of any_cast gives null for another payload type, so such a
            // notification is skipped instead of throwing.
            if (auto* v = std::any_cast<IslandView>(&o)) {
                heard.push_back(std::string("expand:") + std::string(rawValue(*v)));
                // The rig plays the island's part here. The controller reads the view back, for
                // instance to decide whether a dictation may paste the capture.
                state->mode = IslandMode::expanded;
                state->view = *v;
            }
        }));
        watches.push_back(center.addObserver(IslandNotification::islandCollapse, [this](const std::any&) {
            heard.emplace_back("collapse");
            state->mode = IslandMode::compact;
        }));
    }
    // Goes through one whole pick and leaves a capture held. The callback is copied out before
    // picks is cleared, since clearing destroys the stored one, and it is called last so that a
    // pick begun during the call would not be wiped. A failed ASSERT leaves only this function,
    // not the calling test.
    void take(int w = 40, int h = 30) {
        capture->begin();
        ASSERT_FALSE(picks.empty());
        auto done = picks.back();
        picks.clear();
        done(picture(w, h));
    }
};

TEST(ScreenCapture, APickedZoneIsSavedPrivatelyAndShownAndACancelKeepsTheHeldOne) {
    CaptureRig r;
    r.capture->begin();
    r.capture->begin();  // a second press while picking only logs
    ASSERT_EQ(r.picks.size(), 1u);
    auto done = r.picks[0];
    r.picks.clear();
    done(picture(40, 30));
    ASSERT_TRUE(r.capture->url.get());
    // A copy of the path, compared again after the cancelled pick below.
    const fs::path file = *r.capture->url.get();
    EXPECT_EQ(file.parent_path(), r.folder);
    // Searching backwards from position 0 can match only at the start, so this checks the prefix.
    EXPECT_EQ(file.filename().string().rfind("Capture ", 0), 0u);
    EXPECT_EQ(mode(r.folder), 0700u);
    EXPECT_EQ(mode(file), 0600u);
    const auto saved = Bitmap::loadPNG(file);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->width, 40);
    // Written beside its name and renamed into place: nothing else is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(r.folder), fs::directory_iterator()), 1);
    // There is one tick for two begin() calls, so the second press made no sound and did not
    // disturb the selection under way.
    EXPECT_EQ(r.heard, (std::vector<std::string>{"tick", "gulp", "expand:capture"}));
    EXPECT_EQ(r.state->view.get(), IslandView::capture);

    // A cancelled pick keeps what was held and does not reopen the island.
    r.heard.clear();
    r.capture->begin();
    r.picks.back()(std::nullopt);
    EXPECT_EQ(r.capture->url.get(), file);
    EXPECT_EQ(r.heard, (std::vector<std::string>{"tick", "collapse"}));  // the open island makes way for the picker
    // A cancel must end the run as well, since a press during a running pick does not open
    // another.
    EXPECT_FALSE(r.capture->running);
}

TEST(ScreenCapture, TheFolderKeepsTwentyFilesAndNeverTheHeldOne) {
    test::TempDir dir;
    // One base time for all files keeps them exactly a minute apart, however long the loop takes.
    const auto base = fs::file_time_type::clock::now();
    for (int i = 0; i < 25; ++i) {
        const fs::path f = dir.path() / ("f" + std::to_string(i));
        // writeFileAtomically returns something that tests false on success, hence ASSERT_FALSE.
        ASSERT_FALSE(writeFileAtomically(f, "x"));
        fs::last_write_time(f, base - std::chrono::minutes(i));  // f0 newest, f24 oldest
    }
    ScreenCapture::prune(dir.path(), 20, dir.path() / "f24");
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.path())) left.insert(e.path().filename().string());
    // The held file comes on top of the limit: f0 to f19 are the twenty newest, f20 to f23 go, and
    // f24 stays, which makes 21. It does not push out f19.
    EXPECT_EQ(left.size(), 21u);
    EXPECT_TRUE(left.contains("f24"));  // held, though the oldest
    for (const char* gone : {"f20", "f21", "f22", "f23"}) EXPECT_FALSE(left.contains(gone)) << gone;
    EXPECT_TRUE(left.contains("f19"));
}

TEST(ScreenCapture, PasteCopyAskAndTheDictationsTurn) {
    CaptureRig r;
    // Begun from the open island (this app in front): the paste goes to the last other application.
    r.front = RunningApplication{"org.ledgefinch", "LedgeFinch", ::getpid()};
    r.state->lastExternalApp = RunningApplication{"org.gnome.gedit", "Text Editor", 4242};
    r.take();
    EXPECT_EQ(r.capture->target->localizedName, "Text Editor");
    // Paste: the island closes, the keystroke goes out a moment later, and the capture ends.
    r.heard.clear();
    r.capture->pasteIntoPrompt();
    // The target came forward at once, so 0.3 s covers the short delay before the keystroke.
    r.loop.advance(0.3);
    EXPECT_EQ(r.keys.sent, std::vector<PasteKeys>{PasteKeys::controlV});
    EXPECT_EQ(r.activated, std::vector<std::string>{"Text Editor"});
    EXPECT_EQ(r.heard, (std::vector<std::string>{"collapse", "send"}));
    r.front = RunningApplication{"org.kde.konsole", "Konsole", 777};

    // The keystroke waits for the target to come forward, and goes anyway after about 1.5 s.
    r.take();
    // Changed only after take(), when the target is already chosen. From here the front window
    // stays Files and the target never appears.
    r.activates = false;
    r.front = RunningApplication{"org.gnome.Nautilus", "Files", 888};
    r.keys.sent.clear();
    r.capture->pasteIntoPrompt();
    // Nothing may go out after 1 s, as the wait is still on. The next second takes the total to 2
    // s, past the limit of about 1.5 s, and exactly one keystroke has been sent.
    r.loop.advance(1.0);
    EXPECT_TRUE(r.keys.sent.empty());
    r.loop.advance(1.0);
    EXPECT_EQ(r.keys.sent.size(), 1u);
    r.activates = true;
    r.front = RunningApplication{"org.kde.konsole", "Konsole", 777};
    EXPECT_FALSE(r.capture->url.get());

    // A keystroke that did not go out says so on the island; the image stays on the clipboard.
    r.take();
    r.keys.sends = false;
    r.heard.clear();
    r.capture->pasteIntoPrompt();
    r.loop.advance(0.3);
    // The "send" sound is missing: the note takes its place when the keystroke fails.
    EXPECT_EQ(r.heard, (std::vector<std::string>{"collapse", "expand:note"}));
    EXPECT_TRUE(r.state->noteMessage.get().has_value());
    EXPECT_TRUE(r.clipboard.snapshot().at(0).contains("image/png"));
    r.keys.sends = true;

    // Copy: the PNG alone, then the page closes.
    r.take();
    // Read before copy(), which lets go of the held file and leaves url empty.
    const std::string png = *readFile(*r.capture->url.get());
    r.capture->copy();
    EXPECT_EQ(r.clipboard.snapshot(), (std::vector<ClipboardItem>{{{"image/png", png}}}));
    EXPECT_FALSE(r.capture->url.get());

    // Ask: the capture becomes the prompt's file and stays held.
    r.take();
    r.capture->askClaude();
    ASSERT_TRUE(r.state->droppedFile.get());
    EXPECT_EQ(r.state->view.get(), IslandView::prompt);
    EXPECT_TRUE(r.capture->url.get());

    // The dictation pastes a capture only while its page shows, for less than 180 s.
    r.take();
    // The limit itself is excluded: at 179.9 s the capture still waits, and 0.1 s later, at 180 s,
    // it no longer does.
    r.loop.advance(179.9);
    EXPECT_TRUE(r.capture->waitingForDictation());
    r.loop.advance(0.1);
    EXPECT_FALSE(r.capture->waitingForDictation());
    EXPECT_FALSE(r.capture->pasteForDictation());
    r.take();
    // A fresh capture is refused while another page shows and accepted once its own page is back,
    // so the answer follows the current view.
    r.state->view = IslandView::overview;
    EXPECT_FALSE(r.capture->waitingForDictation());
    r.state->view = IslandView::capture;
    r.keys.sent.clear();
    // The loop is not advanced here: unlike pasteIntoPrompt(), this sends its keystroke before
    // returning.
    EXPECT_TRUE(r.capture->pasteForDictation());
    EXPECT_EQ(r.keys.sent.size(), 1u);
    EXPECT_FALSE(r.capture->url.get());
}

TEST(ScreenCapture, AnAnnotatedCopyJoinsTheFolderAndACancelGoesBackToTheCapture) {
    CaptureRig r;
    r.take();
    const fs::path first = *r.capture->url.get();
    // The second round edits the result of the first, so the suffix is added twice: "X.png"
    // becomes "X annotated.png", then "X annotated annotated.png". Each round writes a new file
    // and the earlier ones stay.
    for (const char* round : {"once", "twice"}) {
        SCOPED_TRACE(round);
        r.capture->annotate();
        ASSERT_TRUE(r.editing);
        r.editing(picture(40, 30, 10));
    }
    const std::string twice = first.stem().string() + " annotated annotated.png";
    EXPECT_EQ(r.capture->url.get()->filename().string(), twice);
    EXPECT_TRUE(fs::exists(r.folder / (first.stem().string() + " annotated.png")));
    EXPECT_TRUE(fs::exists(first));
    EXPECT_EQ(mode(*r.capture->url.get()), 0600u);

    r.heard.clear();
    r.capture->annotate();
    r.editing(std::nullopt);
    // Unlike a cancelled pick, a cancelled edit reopens the island on the capture it started from.
    EXPECT_EQ(r.heard, (std::vector<std::string>{"collapse", "expand:capture"}));
    EXPECT_EQ(r.capture->url.get()->filename().string(), twice);
}

TEST(RegionSelector, ADragPicksTheZoneAndEscapeCancels) {
    ManualMainLoop loop;
    const struct {
        ui::Point a, b;
        Rect r;
    } rects[] = {{{10, 20}, {50, 80}, {10, 20, 40, 60}}, {{50, 80}, {10, 20}, {10, 20, 40, 60}}};
    // The second row drags up and to the left. The corner is the smaller of each coordinate and
    // the size the distance between them, so (50, 80) to (10, 20) also gives 10, 20, 40 by 60.
    for (const auto& c : rects) EXPECT_EQ(selectionRect(c.a, c.b), c.r);

    auto desktop = std::make_shared<const Bitmap>(picture(400, 300, 90));
    std::vector<std::optional<Rect>> got;
    ViewGraph graph;
    graph.setRoot(View(RegionSelectorView{desktop, [&](std::optional<Rect> r) { got.push_back(r); }}).frame(400, 300));
    graph.render({400, 300});
    ASSERT_TRUE(graph.pointerDown({100, 50}));
    graph.pointerMove({180, 90});
    graph.pointerMove({250, 160});
    graph.render({400, 300}).savePNG(test::artifactsDir() / "capture-selector.png");
    graph.pointerUp({250, 160});
    ASSERT_EQ(got.size(), 1u);
    // The press point is the corner, and the size is 250 - 100 = 150 by 160 - 50 = 110.
    EXPECT_EQ(got[0], (Rect{100, 50, 150, 110}));

    graph.render({400, 300});
    graph.key(KeyEvent{Key::escape});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_FALSE(got[1]);

    // The chosen zone's pixels, at the picture's scale.
    Bitmap two = picture(400, 300);
    two.scale = 2;
    // The numbers are pixels, not points, even at scale 2. The zone is cut at the picture's edges:
    // 400 - 200 leaves 200 of the 300 columns asked for, and 300 - 100 leaves 200 of the 500 rows.
    const auto part = host::crop(two, 200, 100, 300, 500);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->width, 200);
    EXPECT_EQ(part->height, 200);
    // Column 500 lies beyond the 400 the picture has, so nothing overlaps and there is no result.
    EXPECT_FALSE(host::crop(two, 500, 0, 10, 10));
}

TEST(CaptureCardView, ShowsTheThumbnailAndItsButtonsReachTheController) {
    CaptureRig r;
    r.take(320, 480);  // a portrait picture, cropped into the frame
    ViewGraph graph;
    graph.setRoot(View(CaptureCardView{r.capture.get(), nullptr}).frame(620, 98));
    EXPECT_TRUE(graph.render({620, 98}, 2).savePNG(test::artifactsDir() / "capture-card.png"));
    auto frames = graph.inspect({620, 98});
    const Rect thumb = *frameOfTag(frames, "capture.thumbnail");
    // The frame keeps its landscape size although the picture is 320 by 480.
    EXPECT_EQ(thumb.width, 104);
    EXPECT_EQ(thumb.height, 72);
    for (const char* tag : {"capture.paste", "capture.copy", "capture.annotate", "capture.ask"}) {
        const auto f = frameOfTag(frames, tag);
        ASSERT_TRUE(f) << tag;
        EXPECT_LE(f->maxX(), 620) << tag;
    }
    const Rect copy = *frameOfTag(frames, "capture.copy");
    ASSERT_TRUE(graph.click({copy.midX(), copy.midY()}));
    EXPECT_FALSE(r.capture->url.get());
    EXPECT_EQ(r.heard.back(), "collapse");
    // The click released the capture, so the card is drawn again before checking that the
    // thumbnail has gone.
    graph.render({620, 98});
    EXPECT_FALSE(frameOfTag(graph.inspect({620, 98}), "capture.thumbnail"));
}

}  // namespace
}  // namespace lf
