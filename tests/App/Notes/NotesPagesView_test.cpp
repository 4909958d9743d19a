#include <gtest/gtest.h>

#include <future>

#include "App/Dictation/ParakeetEngine.h"
#include "App/Hub/HubTheme.h"
#include "App/Notes/NotesPages.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/UI/Render.h"
#include "support/LoopbackHttpServer.h"
#include "support/TempHome.h"
#include "support/ViewHarness.h"

namespace lf {
namespace {

namespace fs = std::filesystem;

struct IdleSpeech final : NoteSpeech {
    bool ready() const override { return true; }
    Task<std::vector<TimedWord>> words(fs::path) override { co_return std::vector<TimedWord>{}; }
    Task<std::string> recognise(std::vector<float>) override { co_return std::string("we should ship on friday"); }
    bool canSeparate() const override { return false; }
    Task<std::vector<SpeakerTurn>> diarize(fs::path) override { co_return std::vector<SpeakerTurn>{}; }
};
struct QuietEngine final : AudioInputEngine {
    Tap tap;
    std::optional<AudioFormat> inputFormat() override { return AudioFormat{16'000, 1}; }
    void installTap(size_t, Tap t) override { tap = std::move(t); }
    void removeTap() override { tap = nullptr; }
    bool start() override { return true; }
    void stop() override {}
    bool isRunning() const override { return true; }
};
struct QuietAudio final : AudioIn {
    QuietEngine* last = nullptr;
    std::unique_ptr<AudioInputEngine> makeEngine() override {
        auto e = std::make_unique<QuietEngine>();
        last = e.get();
        return e;
    }
};

NoteLine line(const std::string& speaker, double start, const std::string& text) {
    NoteLine l;
    l.speaker = speaker;
    l.start = start;
    l.end = start + 3;
    l.text = text;
    return l;
}

// Ends what runs tasks on a harness's loop while the harness, and so its loop, is still there (a cancel asks the loop
// which thread it is on), failed assertions' early returns included.
struct EndsBeforeTheHarness {
    std::function<void()> end;
    ~EndsBeforeTheHarness() { end(); }
};

struct PagesWorld {
    test::TempDir dir;
    Defaults defaults{dir.path() / "defaults.json"};
    IdleSpeech speech;
    QuietAudio audio;
    std::string copied;
    std::unique_ptr<NoteTaker> taker;
    std::shared_ptr<NotesPageModel> model = std::make_shared<NotesPageModel>();
    ui::Size size{900, 900};
    bool fixedNow = true;

    PagesWorld() {
        NoteTaker::Services s;
        s.folder = dir.path() / "Notes";
        s.speech = &speech;
        s.audio = &audio;
        s.defaults = &defaults;
        s.monotonic = [] { return 0.0; };
        taker = std::make_unique<NoteTaker>(std::move(s));
    }
    NotesPageEnvironment environment() {
        NotesPageEnvironment e;
        e.copy = [this](const std::string& text) { copied = text; };
        // Finished notes get a fixed present; a recording runs on the loop's clock.
        if (fixedNow) e.now = [] { return Date(1'780'003'600); };
        return e;
    }
    ui::View page() { return NotesPage{taker.get(), model, environment()}; }
    Note ready() {
        Note n;
        n.title = "Budget review";
        n.start = Date(1'780'000'000);
        n.end = Date(1'780'000'000 + 1800);
        n.app = "Firefox";
        n.status = Note::Status::ready;
        n.speakers = {{"me", "Me", 0, true}, {"p2", "Ada", 1, false}};
        n.lines = {line("me", 2, "So the budget for Q3 is fine?"), line("p2", 6, "Yes, we can ship on Friday."),
                   line("me", 12, "Great, I will send the deck.")};
        n.summary = "The Q3 budget holds; shipping is set for Friday.";
        n.keyPoints = {"Budget fine", "Ship Friday"};
        NoteTodo t;
        t.text = "Send the deck";
        t.owner = "Me";
        t.due = "Friday";
        n.todos = {t};
        return n;
    }
    void save(const ui::View& view, const std::string& name) {
        ui::Bitmap b = ui::renderToImage(
            ui::ZStack({ui::View(HubTheme::window()), view.padding(ui::Edges::all, 24)}).frame(size.width, size.height).foregroundColor(HubTheme::text()),
            size, 1);
        EXPECT_TRUE(b.savePNG(test::artifactsDir() / name)) << name;
    }
};

std::string textOf(test::ViewHarness& h, const std::string& tag) {
    for (const auto& f : h.graph.inspect(h.size))
        if (f.tag == tag) return f.text;
    ADD_FAILURE() << "no view tagged " << tag;
    return {};
}

TEST(NotesPages, TheListOpensANoteWhosePageEditsTheStore) {
    PagesWorld w;
    const Note n = w.ready();
    Note failed = w.ready();
    failed.id = UUID();
    failed.title = "Lost call";
    failed.status = Note::Status::failed;
    failed.error = "The recording of this note is gone.";
    failed.start = Date(1'779'990'000);
    w.taker->store().replace(failed);
    w.taker->store().replace(n);
    test::ViewHarness h([&] { return w.page(); }, w.size);
    w.save(w.page(), "notes-list.png");
    // Newest first, and shown on the right until another is picked.
    EXPECT_LT(h.frame("notes.row." + n.id.uuidString()).y, h.frame("notes.row." + failed.id.uuidString()).y);
    EXPECT_EQ(textOf(h, "notes.detail.title"), "Budget review");
    EXPECT_GE(h.frame("notes.detail").minX(), h.frame("notes.list").maxX());
    auto rowFill = [&](const UUID& id) {
        const ui::Rect r = h.frame("notes.row." + id.uuidString());
        return ui::renderToImage(w.page(), w.size, 1).at(r.maxX() - 4, r.maxY() - 4);
    };
    EXPECT_GT(rowFill(n.id).red, rowFill(failed.id).red);
    h.click("notes.row." + failed.id.uuidString());
    EXPECT_EQ(*w.model->selected, failed.id);
    EXPECT_GT(h.frame("notes.detail.failed").width, 0);
    EXPECT_GT(rowFill(failed.id).red, rowFill(n.id).red);
    h.click("notes.row." + n.id.uuidString());
    EXPECT_EQ(*w.model->selected, n.id);
    w.save(w.page(), "notes-detail.png");
    EXPECT_GT(h.frame("notes.speaker.p2").width, 0);
    // Ticking the to-do is stored.
    h.click("notes.todo." + n.todos[0].id.uuidString());
    EXPECT_TRUE(decodeNote(readFile(w.taker->store().noteFolder(n.id) / "note.json").value()).value().todos[0].done);
    // A click on a line's text edits it; Return stores the edit, keeping the recognised text.
    h.click("segment." + L("notes.transcript"));
    const auto lineId = n.lines[1].id.uuidString();
    h.click("notes.line-text." + lineId);
    h.click("notes.line-field." + lineId);
    h.key({ui::Key::end});
    h.type(" with");
    // The field holds the text until Return: the note is unchanged meanwhile.
    EXPECT_EQ(textOf(h, "notes.line-field." + lineId), "Yes, we can ship on Friday. with");
    EXPECT_EQ(w.taker->store().note(n.id)->lines[1].text, "Yes, we can ship on Friday.");
    EXPECT_TRUE(h.graph.render(w.size, 1).savePNG(test::artifactsDir() / "notes-line-edit.png"));
    h.type(" Elementor.");
    h.key({ui::Key::returnKey});
    const auto edited = decodeNote(readFile(w.taker->store().noteFolder(n.id) / "note.json").value()).value();
    EXPECT_EQ(edited.lines[1].text, "Yes, we can ship on Friday. with Elementor.");
    EXPECT_EQ(*w.taker->store().vocabulary, std::vector<std::string>{"Elementor"});
    EXPECT_EQ(edited.lines[1].raw, "Yes, we can ship on Friday.");
    // A click on the title renames the note.
    h.click("notes.detail.title");
    h.click("notes.detail.title-field");
    h.key({ui::Key::end});
    h.type(" Q3");
    h.key({ui::Key::returnKey});
    EXPECT_EQ(w.taker->store().note(n.id)->title, "Budget review Q3");
    EXPECT_EQ(w.taker->store().note(n.id)->titleEdited, true);
    h.click("notes.copy");
    EXPECT_EQ(w.copied.rfind("# Budget review Q3\n\n", 0), 0u);
    // "Copied" for a moment and a half from the first press, however often it is pressed again.
    const std::string copyTitle = textOf(h, "notes.copy");
    EXPECT_NE(copyTitle.find(L("notes.copied")), std::string::npos) << copyTitle;
    h.loop.advance(1.0);
    h.click("notes.copy");
    h.loop.advance(0.6);
    h.graph.inspect(w.size);
    EXPECT_NE(textOf(h, "notes.copy").find(L("notes.copy-markdown")), std::string::npos) << textOf(h, "notes.copy");
    // Delete, the menu's last item, asks first; cancel keeps the note.
    std::vector<ui::MenuItem> shown;
    h.graph.setMenuPresenter([&](const std::vector<ui::MenuItem>& items, ui::Point) { shown = items; });
    auto chooseDelete = [&] {
        h.click("notes.menu");
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back().title, L("hub.delete"));
        EXPECT_TRUE(shown.back().destructive);
        shown.back().action();
        h.graph.inspect(w.size);
    };
    chooseDelete();
    EXPECT_TRUE(w.taker->store().note(n.id));
    h.click("notes.delete-cancel");
    EXPECT_TRUE(w.taker->store().note(n.id));
    EXPECT_TRUE(fs::exists(w.taker->store().noteFolder(n.id)));
    chooseDelete();
    h.click("notes.delete-confirm");
    EXPECT_FALSE(w.taker->store().note(n.id));
    EXPECT_FALSE(fs::exists(w.taker->store().noteFolder(n.id)));
    // The page falls back to the newest note left.
    EXPECT_GT(h.frame("notes.detail.failed").width, 0);
}

TEST(NotesPages, TheToDoCardCountsTicksAndShowsWhoAndWhen) {
    PagesWorld w;
    Note n = w.ready();
    NoteTodo bare, owned, both;
    bare.text = "Book the room";
    owned.text = "Write the minutes";
    owned.owner = "Ada";
    both.text = "Send the deck";
    both.owner = "Me";
    both.due = "Friday";
    n.todos = {bare, owned, both};
    w.taker->store().replace(n);
    w.model->selected = n.id;
    test::ViewHarness h([&] { return w.page(); }, w.size);
    EXPECT_EQ(textOf(h, "notes.todo-count"), "0 / 3");
    EXPECT_FALSE(ui::frameOfTag(h.graph.inspect(w.size), "notes.todo-detail." + bare.id.uuidString()));
    EXPECT_EQ(textOf(h, "notes.todo-detail." + owned.id.uuidString()), "Ada");
    EXPECT_EQ(textOf(h, "notes.todo-detail." + both.id.uuidString()), "Me \u00B7 Friday");

    const std::string row = "notes.todo." + owned.id.uuidString();
    auto boxColour = [&] {
        const ui::Rect r = h.frame(row);
        return ui::renderToImage(w.page(), w.size, 1).at(r.minX() + 2.5, r.minY() + 9);
    };
    const ui::Color empty = boxColour();
    // A click on the blank space right of the short text ticks it, stored at once.
    const ui::Rect r = h.frame(row);
    h.graph.click({r.maxX() - 4, r.midY()});
    h.graph.inspect(w.size);
    EXPECT_EQ(textOf(h, "notes.todo-count"), "1 / 3");
    auto stored = [&] { return decodeNote(readFile(w.taker->store().noteFolder(n.id) / "note.json").value()).value().todos; };
    EXPECT_TRUE(stored()[1].done);
    EXPECT_FALSE(stored()[0].done);
    const ui::Color ticked = boxColour();
    EXPECT_NEAR(ticked.red, HubTheme::accent().red, 0.05);
    EXPECT_NEAR(ticked.green, HubTheme::accent().green, 0.05);
    EXPECT_NEAR(ticked.blue, HubTheme::accent().blue, 0.05);
    EXPECT_GT(std::abs(empty.blue - ticked.blue) + std::abs(empty.red - ticked.red), 0.2);
    w.save(w.page(), "notes-todos.png");
    h.click(row);
    EXPECT_EQ(textOf(h, "notes.todo-count"), "0 / 3");
    EXPECT_FALSE(stored()[1].done);
}

// At the hub's default size (its page area beside the sidebar), one click on the title, a transcript line or a
// speaker chip opens its field with the keyboard in it: the first keys typed go there. The title's field leaves the
// copy button and the menu inside the pane.
TEST(NotesPages, OneClickOpensAFieldWithTheKeyboardAndTheTitleFieldLeavesTheHeadersButtonsInThePane) {
    PagesWorld w;
    w.size = {862, 700};
    const Note n = w.ready();
    w.taker->store().replace(n);
    w.model->selected = n.id;
    test::ViewHarness h([&] { return w.page(); }, w.size);
    const std::string line = n.lines[1].id.uuidString();
    struct Case {
        const char* name;
        std::string click;
        std::function<std::string()> stored;
        std::string expected;
    };
    const Case cases[] = {
        {"title", "notes.detail.title", [&] { return w.taker->store().note(n.id)->title; }, "Budget review!"},
        {"line", "notes.line-text." + line, [&] { return w.taker->store().note(n.id)->lines[1].text; },
         "Yes, we can ship on Friday.!"},
        {"speaker", "notes.speaker.p2", [&] { return w.taker->store().note(n.id)->speaker("p2")->name; }, "Ada!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "line") h.click("segment." + L("notes.transcript"));
        ASSERT_TRUE(h.click(c.click));
        if (std::string(c.name) == "title") {
            // Open: the field and the header's buttons all inside the pane.
            const ui::Rect field = h.frame("notes.detail.title-field");
            EXPECT_LE(field.maxX(), h.frame("notes.copy").minX());
            EXPECT_LE(h.frame("notes.copy").maxX(), h.frame("notes.menu").minX());
            EXPECT_LE(h.frame("notes.menu").maxX(), w.size.width);
        }
        h.type("!");
        h.key({ui::Key::returnKey});
        EXPECT_EQ(c.stored(), c.expected);
    }
}

TEST(NotesPages, ASpeakerIsRenamedFromItsChipAndASharedNameMergesTwo) {
    PagesWorld w;
    Note n = w.ready();
    n.speakers.push_back({"p3", "Speaker 3", 2, false});
    n.lines.push_back(line("p3", 20, "I can take the minutes."));
    w.taker->store().replace(n);
    w.model->selected = n.id;
    test::ViewHarness h([&] { return w.page(); }, w.size);
    auto rename = [&](const std::string& speaker, size_t oldLength, const std::string& name) {
        h.click("notes.speaker." + speaker);
        h.click("notes.speaker-field." + speaker);
        h.key({ui::Key::end});
        for (size_t i = 0; i < oldLength; ++i) h.key({ui::Key::backspace});
        h.type(name);
        h.key({ui::Key::returnKey});
    };
    auto stored = [&] { return decodeNote(readFile(w.taker->store().noteFolder(n.id) / "note.json").value()).value(); };
    rename("p3", 9, "Grace");
    EXPECT_EQ(stored().speaker("p3")->name, "Grace");
    EXPECT_EQ(*w.taker->store().vocabulary, std::vector<std::string>{"Grace"});
    EXPECT_FALSE(ui::frameOfTag(h.graph.inspect(w.size), "notes.speaker-field.p3"));
    w.save(w.page(), "notes-speakers.png");
    // Naming Ada's chip "grace" folds her lines into Grace's and her chip goes.
    rename("p2", 3, "grace");
    const Note merged = stored();
    EXPECT_FALSE(merged.speaker("p2"));
    EXPECT_EQ(merged.lines[1].speaker, "p3");
    EXPECT_EQ(merged.speaker("p3")->name, "Grace");
    EXPECT_FALSE(ui::frameOfTag(h.graph.inspect(w.size), "notes.speaker.p2"));
    // An empty name changes nothing.
    rename("p3", 5, "  ");
    EXPECT_EQ(stored().speaker("p3")->name, "Grace");
}

TEST(NotesPages, ALineIsGivenToAnotherSpeakerOrDeletedFromItsMenu) {
    PagesWorld w;
    Note n = w.ready();
    n.speakers.push_back({"p3", "Grace", 2, false});
    w.taker->store().replace(n);
    w.model->selected = n.id;
    test::ViewHarness h([&] { return w.page(); }, w.size);
    std::vector<ui::MenuItem> shown;
    h.graph.setMenuPresenter([&](const std::vector<ui::MenuItem>& items, ui::Point) { shown = items; });
    auto stored = [&] { return decodeNote(readFile(w.taker->store().noteFolder(n.id) / "note.json").value()).value(); };
    h.click("segment." + L("notes.transcript"));
    const std::string line = n.lines[1].id.uuidString();
    // A secondary click on the blank space right of the short line, no hover first.
    const ui::Rect r = h.frame("notes.line." + line);
    h.graph.secondaryClick({r.maxX() - 40, r.midY()});
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0].title, L("notes.edit-line"));
    EXPECT_EQ(shown[1].kind, ui::MenuItem::Kind::submenu);
    EXPECT_EQ(shown[2].kind, ui::MenuItem::Kind::divider);
    EXPECT_TRUE(shown[3].destructive);
    ASSERT_EQ(shown[1].children.size(), 3u);
    std::vector<std::pair<std::string, bool>> said;
    for (const auto& c : shown[1].children) said.emplace_back(c.title, c.disabled);
    EXPECT_EQ(said, (std::vector<std::pair<std::string, bool>>{{"Me", false}, {"Ada", true}, {"Grace", false}}));
    // Grace said it: stored at once, and the menu now disables her.
    shown[1].children[2].action();
    h.graph.inspect(w.size);
    EXPECT_EQ(stored().lines[1].speaker, "p3");
    shown.clear();
    h.graph.secondaryClick({r.maxX() - 40, r.midY()});
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_TRUE(shown[1].children[2].disabled);
    EXPECT_FALSE(shown[1].children[1].disabled);
    w.save(w.page(), "notes-line-moved.png");
    // Editing only opens the field: nothing stored yet.
    shown[0].action();
    h.graph.inspect(w.size);
    EXPECT_GT(h.frame("notes.line-field." + line).width, 0);
    EXPECT_EQ(stored().lines[1].text, n.lines[1].text);
    // Delete takes the line out at once, stored before the page redraws.
    shown[3].action();
    EXPECT_EQ(stored().lines.size(), 2u);
    EXPECT_FALSE(ui::frameOfTag(h.graph.inspect(w.size), "notes.line." + line));
    // The ellipsis of another line shows only while the pointer is over that line, and opens the same menu.
    const std::string other = n.lines[0].id.uuidString();
    const ui::Rect o = h.frame("notes.line." + other);
    const ui::Rect m = h.frame("notes.line-menu." + other);
    auto ellipsisInk = [&] {
        const ui::Bitmap b = h.graph.render(w.size, 1);
        double ink = 0;
        for (double x = m.minX() + 0.5; x < m.maxX(); x += 1)
            for (double y = m.minY() + 0.5; y < m.maxY(); y += 1) ink = std::max(ink, b.at(x, y).red);
        return ink;
    };
    const double away = ellipsisInk();
    // Over blank space right of the text.
    h.graph.hover(ui::Point{o.maxX() - 80, o.midY()});
    const double over = ellipsisInk();
    EXPECT_GT(over, away + 0.25) << away << " " << over;
    EXPECT_TRUE(h.graph.render(w.size, 1).savePNG(test::artifactsDir() / "notes-line-hover.png"));
    shown.clear();
    h.click("notes.line-menu." + other);
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[3].title, L("notes.delete-line"));
}

// What the page shows under its header follows the note's state; the menu offers only what the state allows.
TEST(NotesPages, ANotePageShowsProgressFailureOrContentByItsState) {
    PagesWorld w;
    struct Case {
        std::string name;
        std::function<void(Note&)> make;
        bool audio, working;
        std::string block;  // the tag of what stands under the header
        bool retry, copy;
        std::vector<std::string> menu;
    };
    const std::string ready = "notes.tabs", progress = "notes.detail.progress", failed = "notes.detail.failed";
    const std::vector<std::string> all{L("notes.export"), L("notes.summarize-again"), L("notes.correct-again"), "", L("hub.delete")};
    const std::vector<Case> cases{
        {"ready", [](Note&) {}, false, false, ready, false, true, all},
        {"processing with live lines", [](Note& n) { n.status = Note::Status::processing; }, true, false, progress, false, false, {L("hub.delete")}},
        {"failed, audio kept",
         [](Note& n) {
             n.status = Note::Status::failed;
             n.error = "The recogniser stopped.";
             n.lines.clear();
         },
         true, false, failed, true, false, {L("hub.delete")}},
        {"failed, audio gone",
         [](Note& n) {
             n.status = Note::Status::failed;
             n.lines.clear();
         },
         false, false, failed, false, false, {L("hub.delete")}},
        {"failed, being processed again",
         [](Note& n) {
             n.status = Note::Status::failed;
             n.lines.clear();
         },
         true, true, progress, false, false, {L("hub.delete")}},
        {"left recording", [](Note& n) { n.status = Note::Status::recording; }, false, false, ready, false, false, {L("hub.delete")}},
    };
    test::ViewHarness h([&] { return w.page(); }, w.size);
    std::vector<ui::MenuItem> shown;
    h.graph.setMenuPresenter([&](const std::vector<ui::MenuItem>& items, ui::Point) { shown = items; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Note n = w.ready();
        n.id = UUID();
        c.make(n);
        w.taker->store().replace(n);
        if (c.audio) writeFileAtomically(w.taker->store().micFile(n.id), "RIFF").reset();
        auto working = *w.taker->store().working;
        if (c.working) working.insert(n.id);
        w.taker->store().working = working;
        w.model->selected = n.id;
        const auto frames = h.graph.inspect(w.size);
        for (const auto& tag : {ready, progress, failed})
            EXPECT_EQ(ui::frameOfTag(frames, tag).has_value(), tag == c.block) << tag;
        EXPECT_EQ(ui::frameOfTag(frames, "notes.retry").has_value(), c.retry);
        EXPECT_EQ(ui::frameOfTag(frames, "notes.copy").has_value(), c.copy);
        if (n.error) {
            EXPECT_EQ(textOf(h, "notes.detail.error"), *n.error);
        }
        h.click("notes.menu");
        std::vector<std::string> titles;
        for (const auto& m : shown) titles.push_back(m.kind == ui::MenuItem::Kind::divider ? "" : m.title);
        EXPECT_EQ(titles, c.menu);
        if (c.name == "failed, audio kept") w.save(w.page(), "notes-failed.png");
        if (c.name == "processing with live lines") w.save(w.page(), "notes-processing.png");
    }
}

// The to-dos stand beside the summary at a fixed width; the tabs start on the summary for every note; the menu's
// actions are offered only when they can run.
TEST(NotesPages, TheSummaryTabSetsTheToDosBesideItAndTheMenuOffersWhatCanRun) {
    PagesWorld w;
    const Note n = w.ready();
    Note silent = w.ready();
    silent.id = UUID();
    silent.title = "Silent call";
    silent.lines.clear();
    silent.summary.reset();
    silent.keyPoints.clear();
    silent.todos.clear();
    silent.app.reset();
    silent.end.reset();
    w.taker->store().replace(silent);
    w.taker->store().replace(n);
    w.model->selected = n.id;
    test::ViewHarness h([&] { return w.page(); }, w.size);
    const ui::Rect todos = h.frame("notes.todos"), summary = h.frame("notes.summary");
    EXPECT_DOUBLE_EQ(todos.width, 280);
    EXPECT_GE(todos.minX(), summary.maxX() + 20);
    EXPECT_DOUBLE_EQ(todos.minY(), summary.minY());
    // Day, span and application.
    const std::string span = textOf(h, "notes.detail.date");
    EXPECT_EQ(std::count(span.begin(), span.end(), '\xB7'), 2) << span;
    EXPECT_NE(span.find("Firefox"), std::string::npos);
    std::vector<ui::MenuItem> shown;
    h.graph.setMenuPresenter([&](const std::vector<ui::MenuItem>& items, ui::Point) { shown = items; });
    auto disabled = [&] {
        h.click("notes.menu");
        std::vector<bool> out;
        for (const auto& m : shown)
            if (m.kind != ui::MenuItem::Kind::divider) out.push_back(m.disabled);
        return out;
    };
    // No key, so no engine: nothing to summarise or correct with; exporting needs a place to write to.
    EXPECT_EQ(disabled(), (std::vector<bool>{true, true, true, false}));
    // An engine chosen: summarising can run, correcting still needs the key.
    w.taker->setSummaryEngine(NoteSummaryEngine::claude);
    h.graph.inspect(w.size);
    EXPECT_EQ(disabled(), (std::vector<bool>{true, false, true, false}));

    // The transcript tab, then another note: its page opens on the summary.
    h.click("segment." + L("notes.transcript"));
    EXPECT_FALSE(ui::frameOfTag(h.graph.inspect(w.size), "notes.summary-tab"));
    EXPECT_GT(h.frame("notes.line." + n.lines[0].id.uuidString()).width, 0);
    w.model->selected = silent.id;
    h.graph.inspect(w.size);
    // Nothing heard: no engine to choose, nothing to summarise or correct; no application, no end (the present).
    EXPECT_EQ(textOf(h, "notes.no-summary-text"), L("notes.nothing-heard"));
    EXPECT_FALSE(ui::frameOfTag(h.graph.inspect(w.size), "notes.engine"));
    EXPECT_FALSE(ui::frameOfTag(h.graph.inspect(w.size), "notes.summarize-now"));
    const std::string date = textOf(h, "notes.detail.date");
    EXPECT_EQ(std::count(date.begin(), date.end(), '\xB7'), 1) << date;
    EXPECT_NE(date.find("\u2192"), std::string::npos);
    EXPECT_EQ(disabled(), (std::vector<bool>{true, true, true, false}));
    h.click("segment." + L("notes.transcript"));
    EXPECT_EQ(textOf(h, "notes.transcript"), L("notes.nothing-heard"));
    w.save(w.page(), "notes-silent.png");
}

// Notes are listed under the day they were recorded, newest first; a day's notes share one heading.
TEST(NotesPages, TheListGroupsNotesByDay) {
    PagesWorld w;
    const Date now(1'780'003'600);
    auto at = [&](const std::string& title, double secondsBefore) {
        Note n = w.ready();
        n.id = UUID();
        n.title = title;
        n.start = now.addingTimeInterval(-secondsBefore);
        n.end = n.start.addingTimeInterval(600);
        w.taker->store().replace(n);
        return n.id.uuidString();
    };
    // Inserted at the top one after the other: oldest first, so the list reads newest first.
    const std::string old = at("Planning", 3 * 86'400), yesterday = at("Retro", 86'400), earlier = at("Stand-up", 1'800),
                      latest = at("Budget", 60);
    test::ViewHarness h([&] { return w.page(); }, w.size);
    const auto frames = h.graph.inspect(w.size);
    for (const auto& [id, heading] : std::vector<std::pair<std::string, bool>>{{latest, true}, {earlier, false}, {yesterday, true}, {old, true}})
        EXPECT_EQ(ui::frameOfTag(frames, "notes.day." + id).has_value(), heading) << id;
    std::vector<std::string> order{"notes.day." + latest, "notes.row." + latest, "notes.row." + earlier, "notes.day." + yesterday,
                                   "notes.row." + yesterday, "notes.day." + old, "notes.row." + old};
    for (size_t i = 1; i < order.size(); ++i) EXPECT_LT(h.frame(order[i - 1]).maxY(), h.frame(order[i]).midY()) << order[i];
    const std::string today = textOf(h, "notes.day." + latest), before = textOf(h, "notes.day." + yesterday);
    EXPECT_NE(today, before);
    EXPECT_NE(before, textOf(h, "notes.day." + old));
    w.save(w.page(), "notes-days.png");
}

// Export asks where to write (proposing the title as a file name) and writes the Markdown there whole; a place it
// cannot write to leaves what is there as it was.
TEST(NotesPages, ExportWritesTheMarkdownWhereTheUserChose) {
    test::TempHome home;
    PagesWorld w;
    Note n = w.ready();
    n.title = "Budget/Q3 review";
    w.taker->store().replace(n);
    w.model->selected = n.id;
    std::vector<std::string> proposed;
    std::optional<std::string> answer;
    auto page = [&] {
        NotesPageEnvironment e = w.environment();
        e.chooseExportFile = [&](const std::string& name) {
            proposed.push_back(name);
            return answer;
        };
        return ui::View(NotesPage{w.taker.get(), w.model, e});
    };
    test::ViewHarness h(page, w.size);
    std::vector<ui::MenuItem> shown;
    h.graph.setMenuPresenter([&](const std::vector<ui::MenuItem>& items, ui::Point) { shown = items; });
    auto exportNote = [&] {
        h.click("notes.menu");
        ASSERT_FALSE(shown.empty());
        ASSERT_EQ(shown[0].title, L("notes.export"));
        ASSERT_FALSE(shown[0].disabled);
        shown[0].action();
    };
    const fs::path out = home.path() / "Documents";
    fs::create_directories(out);
    // Cancelled: nothing written.
    exportNote();
    EXPECT_EQ(proposed, std::vector<std::string>{"Budget-Q3 review.md"});
    EXPECT_TRUE(fs::is_empty(out));
    answer = (out / "budget.md").string();
    exportNote();
    EXPECT_EQ(readFile(out / "budget.md"), w.taker->store().markdown(n));
    // Over an earlier export: replaced whole.
    writeFileAtomically(out / "budget.md", "old").reset();
    exportNote();
    EXPECT_EQ(readFile(out / "budget.md"), w.taker->store().markdown(n));
    // A folder of that name is in the way: it stays as it was, and no half-written file is left beside it.
    fs::create_directories(out / "taken.md");
    writeFileAtomically(out / "taken.md" / "keep.txt", "mine").reset();
    answer = (out / "taken.md").string();
    exportNote();
    EXPECT_EQ(readFile(out / "taken.md" / "keep.txt"), std::optional<std::string>("mine"));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"budget.md", "taken.md"}));
}

// More notes or lines than the window holds: the list and a note's page scroll to the last one.
TEST(NotesPages, ALongListAndALongTranscriptScrollToTheirEnd) {
    PagesWorld w;
    w.size = {900, 600};
    std::string lastRow;
    for (int i = 0; i < 30; ++i) {
        Note n = w.ready();
        n.id = UUID();
        n.title = "Call " + std::to_string(i);
        n.start = Date(1'780'000'000 + 3'600.0 * i);
        w.taker->store().replace(n);  // at the top: the first one made ends up last
        if (i == 0) lastRow = "notes.row." + n.id.uuidString();
    }
    test::ViewHarness h([&] { return w.page(); }, w.size);
    auto inView = [&](const std::string& tag) {
        const auto f = ui::frameOfTag(h.graph.inspect(w.size), tag);
        return f && f->minY() >= 0 && f->maxY() <= w.size.height;
    };
    EXPECT_FALSE(inView(lastRow));
    const ui::Rect list = h.frame("notes.list");
    for (int i = 0; i < 40 && !inView(lastRow); ++i) h.graph.scroll({list.midX(), list.midY()}, 0, 200);
    EXPECT_TRUE(inView(lastRow));

    Note talk = w.ready();
    talk.id = UUID();
    talk.start = Date(1'780'200'000);
    talk.lines.clear();
    for (int i = 0; i < 60; ++i) talk.lines.push_back(line(i % 2 ? "p2" : "me", i * 4.0, "Line number " + std::to_string(i)));
    w.taker->store().replace(talk);
    w.model->selected = talk.id;
    h.graph.inspect(w.size);
    h.click("segment." + L("notes.transcript"));
    const std::string lastLine = "notes.line." + talk.lines.back().id.uuidString();
    EXPECT_FALSE(inView(lastLine));
    const ui::Rect page = h.frame("notes.detail");
    for (int i = 0; i < 60 && !inView(lastLine); ++i) h.graph.scroll({page.midX(), page.midY()}, 0, 200);
    EXPECT_TRUE(inView(lastLine));
}

TEST(NotesPages, ANoteWithoutSummaryOffersTheEngineAndSummarisesNow) {
    PagesWorld w;
    NoteTaker::Services s;
    s.folder = w.dir.path() / "Notes";
    s.speech = &w.speech;
    s.audio = &w.audio;
    s.defaults = &w.defaults;
    s.monotonic = [] { return 0.0; };
    s.anthropicKey = [] { return std::optional<std::string>("sk-test"); };
    // The summary request waits at the service until the page has been seen while the note is worked on, then
    // fails: a request that fails at once can end before the loop's next look at the note.
    test::LoopbackHttpServer service;
    std::promise<void> answer;
    std::shared_future<void> answered = answer.get_future().share();
    bool released = false;
    auto release = [&] {
        if (!std::exchange(released, true)) answer.set_value();
    };
    struct ReleasedAtExit {
        std::function<void()> release;
        ~ReleasedAtExit() { release(); }
    } releasedAtExit{release};  // after the service, so a failed assertion does not leave its handler waiting
    service.server().Post(".*", [answered](const httplib::Request&, httplib::Response& res) {
        answered.wait();
        res.status = 500;
    });
    service.start();
    s.anthropicBase = service.baseUrl();
    w.taker = std::make_unique<NoteTaker>(std::move(s));
    Note n = w.ready();
    n.summary.reset();
    n.keyPoints.clear();
    n.todos.clear();
    w.taker->store().replace(n);
    w.model->selected = n.id;
    test::ViewHarness h([&] { return w.page(); }, w.size);
    std::vector<ui::MenuItem> shown;
    h.graph.setMenuPresenter([&](const std::vector<ui::MenuItem>& items, ui::Point) { shown = items; });
    w.save(w.page(), "notes-engine.png");
    h.click("notes.engine");
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[1].title, L("notes.engine.apple"));
    shown[1].action();
    h.graph.inspect(w.size);
    EXPECT_EQ(w.defaults.stringValue("noteSummaryEngine", ""), "apple");
    EXPECT_EQ(w.taker->currentEngine(), NoteSummaryEngine::apple);
    h.click("notes.engine");
    ASSERT_EQ(shown.size(), 3u);
    shown[0].action();
    EXPECT_EQ(w.defaults.stringValue("noteSummaryEngine", ""), "claude");
    // Summarise now: the note is worked on (the card gives way to the status) until the failed request ends.
    h.graph.inspect(w.size);
    h.click("notes.summarize-now");
    ASSERT_TRUE(h.loop.runUntil([&] { return w.taker->store().working->count(n.id) == 1; }));
    EXPECT_FALSE(ui::frameOfTag(h.graph.inspect(w.size), "notes.engine"));
    EXPECT_GT(h.frame("notes.detail.progress").width, 0);
    release();
    ASSERT_TRUE(h.loop.runUntil([&] { return w.taker->store().working->empty(); }));
    EXPECT_FALSE(w.taker->store().note(n.id)->summary);
    EXPECT_GT(h.frame("notes.engine").width, 0);
    // A note with a summary has no engine card.
    Note summarised = n;
    summarised.summary = "Done.";
    w.taker->store().replace(summarised);
    EXPECT_FALSE(ui::frameOfTag(h.graph.inspect(w.size), "notes.engine"));
}

TEST(NotesPages, RecordingShowsTheLiveNoteAndStopHandsItOn) {
    PagesWorld w;
    w.fixedNow = false;
    Note earlier = w.ready();
    earlier.start = Date(0);
    w.taker->store().replace(earlier);
    test::ViewHarness h([&] { return w.page(); }, w.size);
    EndsBeforeTheHarness taker{[&] { w.taker.reset(); }};
    EXPECT_EQ(textOf(h, "notes.detail.title"), earlier.title);
    h.click("notes.record");
    ASSERT_TRUE(h.loop.runUntil([&] { return w.taker->isRecording(); }));
    // Five seconds of speech then a pause: a live line.
    std::vector<float> speech(16'000 * 5, 0.1f);
    for (size_t i = speech.size() - 8000; i < speech.size(); ++i) speech[i] = 0;
    AudioPCMBuffer b;
    b.sampleRate = 16'000;
    b.channels = {speech};
    w.audio.last->tap(b);
    bool ticked = false;
    start([&]() -> Task<void> {
        co_await w.taker->liveTick();
        ticked = true;
    }, h.loop);
    ASSERT_TRUE(h.loop.runUntil([&] { return ticked; }));
    h.graph.inspect(w.size);
    EXPECT_GT(h.frame("notes.live").height, 0);
    EXPECT_EQ((*w.taker->store().recording)->lines.size(), 1u);
    w.save(w.page(), "notes-live.png");
    // Another note can be read while the recording goes on; the recording's row brings the live note back.
    const UUID live = (*w.taker->store().recording)->id;
    h.click("notes.row." + earlier.id.uuidString());
    EXPECT_FALSE(ui::frameOfTag(h.graph.inspect(w.size), "notes.live"));
    EXPECT_EQ(textOf(h, "notes.detail.title"), earlier.title);
    h.click("notes.row." + live.uuidString());
    EXPECT_GT(h.frame("notes.live").height, 0);
    h.click("notes.stop");
    EXPECT_FALSE(w.taker->isRecording());
    ASSERT_TRUE(h.loop.runUntil([&] { return w.taker->store().working->empty() && w.taker->store().notes->front().status != Note::Status::processing; }));
    // The stopped note, first in the list, is what the page shows.
    EXPECT_EQ(textOf(h, "notes.detail.title"), w.taker->store().notes->front().title);
}

// The on-device model's download as the test plays it: progress and outcome are the test's.
struct PlannedRuntime final : ParakeetRuntime {
    Signal<bool> finished;
    std::function<void(double)> progress;
    bool canRun() const override { return true; }
    std::string modelFolderName() const override { return "model-test"; }
    bool modelsPresent(const fs::path&) const override { return false; }
    Task<void> download(fs::path, std::function<void(double)> p) override {
        progress = std::move(p);
        auto ok = co_await finished.wait();
        if (!ok || !*ok) throw std::runtime_error("network down");
    }
    Task<std::shared_ptr<Recognizer>> load(fs::path) override { co_return std::shared_ptr<Recognizer>{}; }
};

struct SwitchedSpeech final : NoteSpeech {
    bool on = false;
    bool ready() const override { return on; }
    Task<std::vector<TimedWord>> words(fs::path) override { co_return std::vector<TimedWord>{}; }
    Task<std::string> recognise(std::vector<float>) override { co_return std::string(); }
    bool canSeparate() const override { return false; }
    Task<std::vector<SpeakerTurn>> diarize(fs::path) override { co_return std::vector<SpeakerTurn>{}; }
};

bool shows(test::ViewHarness& h, const std::string& tag) { return ui::frameOfTag(h.graph.inspect(h.size), tag).has_value(); }

TEST(NotesPages, WithoutARecogniserTheSetUpCardShowsAndRecordingWaits) {
    PagesWorld w;
    SwitchedSpeech speech;
    PlannedRuntime runtime;
    auto parakeet = std::make_unique<Parakeet>(runtime, w.dir.path() / "Models");
    NoteTaker::Services s;
    s.folder = w.dir.path() / "Other";
    s.speech = &speech;
    s.audio = &w.audio;
    s.monotonic = [] { return 0.0; };
    w.taker = std::make_unique<NoteTaker>(std::move(s));
    auto page = [&] { return ui::View(NotesPage{w.taker.get(), w.model, w.environment(), parakeet.get()}); };
    test::ViewHarness h(page, w.size);
    EndsBeforeTheHarness owners{[&] {
        w.taker.reset();
        parakeet.reset();
    }};

    // The card's last element follows the model's state; its failure text is not shown.
    struct Case {
        Parakeet::State state;
        const char* shown;
    };
    const std::vector<Case> cases{{Parakeet::State::missing(), "notes.setup.download"},
                                  {Parakeet::State::downloading(0.4), "notes.setup.progress"},
                                  {Parakeet::State::unsupported(), "notes.setup.unsupported"},
                                  {Parakeet::State::failed("disk full"), "notes.setup.download"}};
    for (const auto& c : cases) {
        parakeet->state = c.state;
        SCOPED_TRACE(c.shown);
        EXPECT_TRUE(shows(h, "notes.setup"));
        EXPECT_FALSE(shows(h, "notes.empty"));
        for (const char* tag : {"notes.setup.download", "notes.setup.progress", "notes.setup.unsupported"})
            EXPECT_EQ(shows(h, tag), std::string(tag) == c.shown) << tag;
        EXPECT_EQ(textOf(h, "notes.setup").find("disk full"), std::string::npos);
        if (c.state.kind == Parakeet::State::Kind::downloading) w.save(page(), "notes-setup.png");
        // The record button is disabled: a click starts nothing and says nothing.
        h.click("notes.record");
        h.loop.runPending();
        EXPECT_FALSE(w.taker->isRecording());
        EXPECT_FALSE(w.taker->startError->has_value());
    }

    // The download button fetches the model: progress shows while it runs, a failed download offers it again.
    parakeet->state = Parakeet::State::missing();
    h.graph.inspect(w.size);
    h.click("notes.setup.download");
    h.loop.runPending();
    ASSERT_TRUE(runtime.progress);
    runtime.progress(0.4);
    EXPECT_TRUE(shows(h, "notes.setup.progress"));
    EXPECT_FALSE(shows(h, "notes.setup.download"));
    runtime.finished.fulfill(false);
    ASSERT_TRUE(h.loop.runUntil([&] { return parakeet->state->kind == Parakeet::State::Kind::failed; }));
    EXPECT_TRUE(shows(h, "notes.setup.download"));

    // A start from elsewhere (the floating pill) still fails, and the list says why.
    start([&]() -> Task<void> { co_await w.taker->start(); }, h.loop);
    ASSERT_TRUE(h.loop.runUntil([&] { return w.taker->startError->has_value(); }));
    EXPECT_EQ(textOf(h, "notes.start-error"), L("notes.error.models"));

    // With notes the list and the newest note show, and the button stays disabled.
    const Note n = w.ready();
    w.taker->store().replace(n);
    EXPECT_FALSE(shows(h, "notes.setup"));
    EXPECT_EQ(textOf(h, "notes.detail.title"), n.title);
    h.click("notes.record");
    h.loop.runPending();
    EXPECT_FALSE(w.taker->isRecording());

    // A ready recogniser and no notes: the empty view, and the button starts a recording.
    speech.on = true;
    w.taker->store().remove(n.id);
    EXPECT_TRUE(shows(h, "notes.empty"));
    EXPECT_FALSE(shows(h, "notes.setup"));
    w.save(page(), "notes-empty.png");
    h.click("notes.record");
    ASSERT_TRUE(h.loop.runUntil([&] { return w.taker->isRecording(); }));
    w.taker->stop();
    h.loop.runPending();
}

TEST(NotesPages, TheLiveNoteCountsItsSecondsAndNamesItsChannels) {
    PagesWorld w;
    w.fixedNow = false;
    test::ViewHarness h([&] { return ui::View(LiveNoteView{w.taker.get(), w.environment()}); }, {700, 500});
    Note rec;
    rec.title = "Call";
    rec.status = Note::Status::recording;
    rec.start = Date::now().addingTimeInterval(-65);
    w.taker->store().recording = rec;
    h.graph.inspect(h.size);
    EXPECT_EQ(textOf(h, "notes.live.clock"), "1:05");
    h.loop.advance(1);
    EXPECT_EQ(textOf(h, "notes.live.clock"), "1:06");
    // No lines yet: the hint alone.
    EXPECT_TRUE(shows(h, "notes.live-empty"));
    rec.start = Date::now().addingTimeInterval(-3725);
    rec.lines = {line("me", 1, "hello there"), line("others", 4, "hi"), line("spk-9", 6, "and me")};
    w.taker->store().recording = rec;
    EXPECT_EQ(textOf(h, "notes.live.clock"), "1:02:05");
    EXPECT_FALSE(shows(h, "notes.live-empty"));
    w.taker->micLevel = 0.04f;
    w.taker->systemLevel = 0.0f;
    h.graph.inspect(h.size);
    h.loop.advance(1);
    w.save(ui::View(LiveNoteView{w.taker.get(), w.environment()}), "notes-live-lines.png");
    // "me" is the user in the first colour; any other id is the others, in the second.
    const ui::Bitmap image = ui::renderToImage(ui::View(LiveNoteView{w.taker.get(), w.environment()}), h.size, 1);
    const struct {
        size_t line;
        int color;
        std::string name;
    } expected[] = {{0, 0, L("notes.me")}, {1, 1, L("notes.others")}, {2, 1, L("notes.others")}};
    for (const auto& e : expected) {
        EXPECT_EQ(textOf(h, "notes.line-name." + rec.lines[e.line].id.uuidString()), e.name);
        const ui::Rect badge = h.frame("notes.line-badge." + rec.lines[e.line].id.uuidString());
        const auto px = image.at(badge.minX() + 4, badge.midY());
        const ui::Color want = HubTheme::speaker(e.color);
        EXPECT_NEAR(px.red, want.red, 0.02) << e.line;
        EXPECT_NEAR(px.green, want.green, 0.02) << e.line;
        EXPECT_NEAR(px.blue, want.blue, 0.02) << e.line;
    }
    // The meters sit under the header, the mic's left of the desktop's.
    EXPECT_GT(h.frame("notes.live.mic").minY(), h.frame("notes.stop").maxY());
    EXPECT_LT(h.frame("notes.live.mic").maxX(), h.frame("notes.live.system").minX());
}

TEST(NotesPages, TheLiveTranscriptFollowsItsNewestLine) {
    PagesWorld w;
    w.fixedNow = false;
    test::ViewHarness h([&] { return ui::View(LiveNoteView{w.taker.get(), w.environment()}); }, {700, 500});
    Note rec;
    rec.status = Note::Status::recording;
    rec.start = Date::now();
    for (int i = 0; i < 40; ++i) rec.lines.push_back(line(i % 2 ? "others" : "me", i * 4, "line number " + std::to_string(i)));
    w.taker->store().recording = rec;
    h.graph.inspect(h.size);
    // Shown the first time: the top of the transcript.
    EXPECT_TRUE(shows(h, "notes.line." + rec.lines.front().id.uuidString()));
    auto atBottom = [&](const NoteLine& l) {
        for (int frame = 0; frame < 4; ++frame) {  // the scroll is animated, and rows are measured as they come
            h.loop.advance(0.5);
            h.graph.inspect(h.size);
        }
        const auto r = ui::frameOfTag(h.graph.inspect(h.size), "notes.line." + l.id.uuidString());
        const ui::Rect view = h.frame("notes.live.transcript");
        return r && r->maxY() <= view.maxY() + 1 && r->maxY() >= view.maxY() - 40;
    };
    for (int step = 0; step < 2; ++step) {
        rec.lines.push_back(line("me", 200 + step, "newest " + std::to_string(step)));
        w.taker->store().recording = rec;
        h.graph.inspect(h.size);
        EXPECT_TRUE(atBottom(rec.lines.back())) << step;
        // The user scrolls up; the next line brings the view back down.
        const ui::Rect view = h.frame("notes.live.transcript");
        h.graph.scroll({view.midX(), view.midY()}, 0, -600);
        h.graph.inspect(h.size);
        EXPECT_FALSE(atBottom(rec.lines.back())) << step;
    }
}

TEST(NotesPages, ALevelMeterFillsByTheRootOfItsLevel) {
    // 390 wide: 80 for the caption and 10 apart leave a 300-point bar.
    const struct {
        float level;
        double width;
    } cases[] = {{0, 4}, {0.01f, 90}, {0.04f, 180}, {1.0f / 9, 300}, {0.5f, 300}};
    for (const auto& c : cases) {
        test::ViewHarness h([&] { return ui::View(NoteLevelMeter{"Me", c.level, HubTheme::speaker(0)}); }, {390, 20});
        EXPECT_NEAR(h.frame("notes.level-fill").width, c.width, 0.5) << c.level;
    }
    // A speaker whose name begins in lower case shows the letter upper-cased on the badge.
    NoteLine l = line("p2", 3, "yes");
    test::ViewHarness h([&] { return ui::View(NoteLineView{"ada", HubTheme::speaker(2), l}); }, {400, 80});
    const std::string id = l.id.uuidString();
    EXPECT_EQ(textOf(h, "notes.line-badge." + id), "A");
    EXPECT_EQ(textOf(h, "notes.line-name." + id), "ada");
    EXPECT_EQ(textOf(h, "notes.line-time." + id), "0:03");
}

}  // namespace
}  // namespace lf
