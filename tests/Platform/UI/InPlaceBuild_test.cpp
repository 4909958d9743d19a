// Where the tree is built only for what it observes, a change of the keys of some components builds those
// components alone, in place, and keeps the rest of the tree with its layout and what it drew. Each frame must be
// what a whole build draws, pixel for pixel, and the rebuilt content must act as a whole build's does (its buttons,
// its appearances and disappearances, what assistive technology reads).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/Render.h"
#include "Platform/UI/detail/Core.h"
#include "support/Pixels.h"

using namespace lf;
using lf::test::differingPixels;
using namespace lf::ui;

namespace {

struct Row {
    std::string id, text;
    bool busy = false;
    bool operator==(const Row&) const = default;
};

struct Board : ObservableObject {
    Published<std::string> title{"Agents", this};
    Published<std::vector<Row>> rows{std::vector<Row>{{"a", "reading"}, {"b", "idle"}, {"c", "idle"}}, this};
    Published<bool> cardOpen{false, this};
    Published<std::string> cardLine{"make test", this};
    Published<int> unseen{0, this};  // nothing shows it
    Published<std::string> chipLabel{"1 waiting", this};
    Published<bool> chipDot{false, this};
};

// What one graph's views did: their appearances and disappearances, and the rows their buttons were pressed for.
struct Calls {
    std::map<std::string, int> appeared, disappeared;
    std::vector<std::string> pressed;
};
const EnvironmentKey<Calls*> callsKey{"calls", nullptr};

// A row's text, observed by the row itself: a change of it alone builds this text.
struct RowText {
    Board* b;
    std::string id;
    View body(Context& ctx) const {
        auto text = [b = b, id = id] {
            for (const Row& r : b->rows.get())
                if (r.id == id) return r.text;
            return std::string();
        };
        ctx.observe(*b, text);
        // In a cell of its own width: a text of another width lies as it did.
        return Text::verbatim(text())
            .font(Font::system(11))
            .foregroundColor(Color::hex("#C5C8CD"))
            .lineLimit(1)
            .frame(110, 14, Alignment::leading());
    }
};

// One row, given its state by the list: a dot, its text and a button that tells which row it is.
struct RowView {
    Board* b;
    Row row;
    View body(Context& ctx) const {
        Calls* calls = ctx.environment(callsKey);
        const std::string id = row.id;
        View label = ZStack(Alignment::leading(),
                            {HStack(6, VAlign::center,
                                    {Circle().fill(Color::hex(row.busy ? "#22C55E" : "#6B7079")).frame(8, 8), Spacer(),
                                     row.busy ? View(Capsule().fill(Color::hex("#3B82F6"))).frame(18, 8) : EmptyView()})
                                 .padding(6),
                             View(RowText{b, id}).padding(Edges::leading, 20)})
                         .background(View(Capsule().fill(Color::hex(row.busy ? "#1D2A22" : "#18191C"))));
        return Button([calls, id] { calls->pressed.push_back(id); }, label)
            .buttonStyle(ButtonStyle::plain)
            .onAppear([calls, id] { ++calls->appeared[id]; })
            .onDisappear([calls, id] { ++calls->disappeared[id]; })
            .frame(std::nullopt, 28);
    }
};

// The rows, observed through their ids and states (their texts are the rows' own): a change of those builds the list.
struct RowList {
    Board* b;
    View body(Context& ctx) const {
        ctx.observe(*b, [b = b] {
            std::vector<std::pair<std::string, bool>> shown;
            for (const Row& r : b->rows.get()) shown.emplace_back(r.id, r.busy);
            return shown;
        });
        Board* board = b;
        return VStack(4, HAlign::leading,
                      {ForEach(b->rows.get(), &Row::id,
                               [board](const Row& r) {
                                   return View(RowView{board, r});
                               })})
            .frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::top()});
    }
};

// A chip with views that have a transition: a light that always shows, and a dot that comes and goes with a fade.
// While the same ones show, a change of its label builds the chip alone; one that comes or goes builds the tree.
struct Chip {
    Board* b;
    View body(Context& ctx) const {
        ctx.observe(*b, [b = b] { return std::tuple{b->chipLabel.get(), b->chipDot.get()}; });
        return HStack(5, VAlign::center,
                      {b->chipDot.get() ? View(Circle().fill(Color::hex("#F5A524")).frame(10, 10))
                                              .transition(Transition::opacity().combined(Transition::scale(0.4)))
                                              .id(std::string("dot"))
                                        : EmptyView(),
                       View(Circle().fill(Color::hex("#3B9EFF")).frame(8, 8))
                           .transition(Transition::opacity())
                           .id(std::string("light")),
                       Text::verbatim(b->chipLabel.get()).font(Font::system(11)).frame(90, 14, Alignment::leading())})
            .padding(4)
            .background(View(Capsule().fill(Color::hex("#1B1C20"))))
            .frame(130, 22, Alignment::leading());
    }
};

struct Header {
    Board* b;
    View body(Context& ctx) const {
        ctx.observe(*b, [b = b] { return b->title.get(); });
        return HStack(6, VAlign::center,
                      {Circle().fill(Color::hex("#D97757")).frame(7, 7),
                       Text::verbatim(b->title.get()).font(Font::system(12, Weight::semibold)).fixedSize(), Spacer()})
            .padding(8)
            .overlay(View(Chip{b}).padding(Edges::trailing, 6), Alignment::trailing());
    }
};

// A card with a shadow (which spreads what it holds) and a line that changes.
struct Card {
    Board* b;
    View body(Context& ctx) const {
        ctx.observe(*b, [b = b] { return b->cardLine.get(); });
        return VStack(4, HAlign::leading,
                      {Text::verbatim("Running").font(Font::system(11)).foregroundColor(Color::hex("#8E939C")),
                       Text::verbatim(b->cardLine.get()).font(Font::system(13)).lineLimit(1)})
            .padding(10)
            .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
            .background(View(RoundedRectangle(12).fill(Color::hex("#22242A"))))
            .shadow(Color::hex("#000000").opacity(0.6), 6, 0, 2)
            .frame(std::nullopt, 64);
    }
};

struct BoardView {
    Board* b;
    View body(Context& ctx) const {
        ctx.observe(*b, [b = b] { return b->cardOpen.get(); });
        return VStack(8, HAlign::leading,
                      {View(Header{b}), View(RowList{b}).frame(std::nullopt, 140),
                       b->cardOpen.get() ? View(Card{b}) : View(Color::hex("#101114")).frame(std::nullopt, 64)})
            .padding(12)
            .frame(320, 280)
            .background(Color::hex("#0E0F11"));
    }
};

void setRow(Board& b, const std::string& id, const std::function<void(Row&)>& fn) {
    b.rows.mutate([&](std::vector<Row>& rows) {
        for (Row& r : rows)
            if (r.id == id) fn(r);
    });
}

}  // namespace

// A scripted run of changes: each frame of the graph that builds in place equals a whole build's (a graph that
// builds the whole tree anew every frame and repaints all of it), and so do the calls its views make, what a click
// on each row reaches and what assistive technology reads. The changes that can be built in place are.
TEST(InPlaceBuild, ComponentsBuiltAloneDrawAndActAsAWholeBuild) {
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE("scale " + std::to_string(int(scale)));
        ManualMainLoop loop;
        Board board;
        const Size size{320, 280};
        ViewGraph kept, whole;
        Calls keptCalls, wholeCalls;
        kept.graph().rebuildOnlyWhenInvalidated = true;
        whole.setRepaintsWhole(true);
        for (auto [g, calls] : {std::pair{&kept, &keptCalls}, std::pair{&whole, &wholeCalls}}) {
            g->setClock([&loop] { return loop.clock().monotonic(); });
            g->setEnvironment([calls = calls](Environment& e) { e.values[callsKey.name] = calls; });
            g->setRoot([&board] { return View(BoardView{&board}); });
        }
        auto frames = [&](int n) {
            for (int i = 0; i < n; ++i) {
                SCOPED_TRACE("frame " + std::to_string(i));
                Bitmap a = kept.render(size, scale);
                whole.setRoot([&board] { return View(BoardView{&board}); });  // built anew
                Bitmap b = whole.render(size, scale);
                ASSERT_EQ(differingPixels(a, b), 0u);
                loop.advance(1.0 / 60);
            }
        };
        frames(30);

        struct Step {
            const char* what;
            std::function<void()> change;
            int inPlace;    // the builds in place (not the whole tree) the change makes
            int built = 1;  // the builds it makes
            std::function<void()> during = nullptr;  // another change, a few frames after the first
        } steps[] = {
            {"a row turns busy", [&] { setRow(board, "b", [](Row& r) { r.busy = true; }); }, true},
            {"a row's text", [&] { setRow(board, "a", [](Row& r) { r.text = "writing the docs"; }); }, true},
            // Its size changes the layout around it: built with the tree around it.
            {"the title", [&] { board.title = "Agents 2"; }, true},
            // Its height changes the layout around it: built with the tree around it.
            {"the title takes two lines", [&] { board.title = "Agents\nat work"; }, false},
            {"and one again", [&] { board.title = "Agents"; }, false},
            {"something nothing shows", [&] { board.unseen = 1; }, false, false},
            {"the card opens", [&] { board.cardOpen = true; }, true},
            {"the card's line", [&] { board.cardLine = "git status"; }, true},
            {"a row and its text together (the list builds the text with it)",
             [&] {
                 setRow(board, "c", [](Row& r) {
                     r.busy = true;
                     r.text = "compiling";
                 });
             },
             true},
            {"the title and the card's line together",
             [&] {
                 board.title = "Agents 3";
                 board.cardLine = "make bench";
             },
             true},
            {"a row goes", [&] { board.rows.mutate([](std::vector<Row>& rows) { rows.erase(rows.begin() + 1); }); },
             true},
            {"a row comes",
             [&] { board.rows.mutate([](std::vector<Row>& rows) {
                       rows.push_back({"d", "starting", true});
                   }); }, true},
            {"a row turns idle in an animation",
             [&] {
                 withAnimation(Animation::easeInOut(0.3), [&] { setRow(board, "d", [](Row& r) { r.busy = false; }); });
             },
             true},
            {"the card closes", [&] { board.cardOpen = false; }, true},
            {"the chip's label, its light (with a transition) staying", [&] { board.chipLabel = "2 waiting"; }, true},
            {"the chip's dot fades in", [&] { withAnimation(Animation::easeInOut(0.3), [&] { board.chipDot = true; }); },
             false},
            {"the chip's label while its dot and light show", [&] { board.chipLabel = "3 waiting"; }, true},
            {"the chip's dot fades out",
             [&] { withAnimation(Animation::easeInOut(0.3), [&] { board.chipDot = false; }); }, false},
            {"the chip's dot fades in, and its label changes while it does",
             [&] { withAnimation(Animation::easeInOut(0.5), [&] { board.chipDot = true; }); }, 1, 2,
             [&] { board.chipLabel = "4 waiting"; }},
            {"the chip's dot fades out, and its label changes while it does (built whole, as the dot fades)",
             [&] { withAnimation(Animation::easeInOut(0.5), [&] { board.chipDot = false; }); }, 0, 2,
             [&] { board.chipLabel = "5 waiting"; }},
        };
        for (const Step& s : steps) {
            SCOPED_TRACE(s.what);
            const uint64_t builds = kept.buildCount(), inPlace = kept.graph().buildsInPlace();
            s.change();
            loop.runPending();
            if (s.during) {
                frames(6);
                s.during();
                loop.runPending();
            }
            frames(s.during ? 30 : 24);
            EXPECT_EQ(kept.graph().buildsInPlace() - inPlace, uint64_t(s.inPlace));
            EXPECT_EQ(kept.buildCount() - builds, uint64_t(s.built));
            EXPECT_EQ(keptCalls.appeared, wholeCalls.appeared);
            EXPECT_EQ(keptCalls.disappeared, wholeCalls.disappeared);
            const std::vector<AccessibilityElement> seen = kept.accessibilityElements();
            const std::vector<AccessibilityElement> expected = whole.accessibilityElements();
            ASSERT_EQ(seen.size(), expected.size());
            for (size_t i = 0; i < seen.size(); ++i) {
                EXPECT_EQ(seen[i].name, expected[i].name);
                EXPECT_EQ(seen[i].role, expected[i].role);
                EXPECT_EQ(seen[i].frame.x, expected[i].frame.x);
                EXPECT_EQ(seen[i].frame.y, expected[i].frame.y);
            }
            // Each row's button reaches that row.
            std::vector<std::string> rows;
            for (const Row& r : board.rows.get()) rows.push_back(r.id);
            keptCalls.pressed.clear();
            for (const AccessibilityElement& e : seen)
                if (e.role == AccessibilityRole::button)
                    kept.click({e.frame.x + e.frame.width / 2, e.frame.y + e.frame.height / 2});
            EXPECT_EQ(keptCalls.pressed, rows) << "a row's button reached another row";
            frames(2);  // what the presses changed (the buttons' own state) is built whole
        }
        // The rows that went and came appeared and disappeared as they did.
        EXPECT_EQ(keptCalls.disappeared["b"], 1);
        EXPECT_EQ(keptCalls.appeared["d"], 1);
    }
}

namespace {

// What each probe read of the environment at each of its builds, by where it stands.
using Reads = std::map<std::string, std::vector<std::string>>;
const EnvironmentKey<std::string> shadeKey{"shade", ""};
const EnvironmentKey<Reads*> readsKey{"reads", nullptr};

// Reads the shade around it; with a board, observes its title (a change of it builds the probe alone, in place).
struct ShadeProbe {
    std::string where;
    Board* b = nullptr;
    View body(Context& ctx) const {
        if (b) ctx.observe(*b, [b = b] { return b->title.get(); });
        const std::string shade = ctx.environment(shadeKey);
        Reads* reads = ctx.environment(readsKey);
        if (reads) (*reads)[where].push_back(shade);
        return Text::verbatim(shade + (b ? " " + b->title.get() : std::string())).font(Font::system(11)).frame(140, 14);
    }
};

}  // namespace

// Content built after the build that set what it inherits has returned (a component built again in place, a lazy
// stack's rows, a geometry reader's content during layout, a timeline's next entry) reads the environment the
// modifiers around it set, as a whole build does: at every build, and after other frames were built meanwhile.
TEST(InPlaceBuild, ContentBuiltLaterReadsTheEnvironmentAroundIt) {
    ManualMainLoop loop;
    Board board;
    Reads reads;
    ViewGraph g;
    g.graph().rebuildOnlyWhenInvalidated = true;
    g.setClock([&loop] { return loop.clock().monotonic(); });
    g.setEnvironment([&reads](Environment& e) {
        e.values[readsKey.name] = &reads;
        e.values[shadeKey.name] = std::string("slate");
    });
    g.setRoot([&board] {
        auto probes = [&board](const std::string& at) {
            return VStack(2, HAlign::leading,
                          {View(ShadeProbe{at + " component", &board}).frame(140, 14),  // asked one size
                           LazyVStack(2, HAlign::leading, {View(ShadeProbe{at + " row"})}).frame(140, 14),
                           GeometryReader([at](const GeometryProxy&) { return View(ShadeProbe{at + " geometry"}); })
                               .frame(140, 14),
                           TimelineView(TimelineSchedule{}, [at](const TimelineContext&) {
                               return View(ShadeProbe{at + " timeline"});
                           })});
        };
        // The root's environment, one set around a subtree, and one set inside that.
        return HStack(4, VAlign::top,
                      {probes("root"),
                       VStack(2, HAlign::leading,
                              {probes("teal"), probes("amber").environment(shadeKey, std::string("amber"))})
                           .environment(shadeKey, std::string("teal"))})
            .frame(320, 200);
    });
    const std::map<std::string, std::string> expected{{"root", "slate"}, {"teal", "teal"}, {"amber", "amber"}};
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        for (const auto& [at, shade] : expected)
            for (const char* kind : {" component", " row", " geometry", " timeline"}) {
                const std::vector<std::string>& seen = reads[at + kind];
                ASSERT_FALSE(seen.empty()) << at << kind << " was not built";
                for (const std::string& s : seen) EXPECT_EQ(s, shade) << at << kind;
            }
    };
    for (int i = 0; i < 3; ++i) {
        g.render({320, 200}, 2);
        loop.advance(1.0 / 60);
    }
    check("first frames");
    const size_t timelineBuilds = reads["amber timeline"].size();
    const uint64_t inPlace = g.graph().buildsInPlace();
    for (const char* title : {"Agents 2", "Agents 3", "Agents 4"}) {
        board.title = title;
        loop.runPending();
        for (int i = 0; i < 4; ++i) {
            g.render({320, 200}, 2);
            loop.advance(1.0 / 60);
        }
    }
    // The components were built again alone, and the timelines ticked without a build around them.
    ASSERT_EQ(g.graph().buildsInPlace() - inPlace, 3u);
    ASSERT_GT(reads["amber timeline"].size(), timelineBuilds + 6);
    EXPECT_EQ(reads["amber component"].size(), 4u);
    check("after the components were built in place and the timelines ticked");
}

namespace {

// A bar that widens from a notch's width (as the island opens), holding a row of buttons whose last goes while an
// answer waits, and a label of its own width.
struct Bar : ObservableObject {
    Published<double> width{184, this};
    Published<bool> closeShown{true, this};
    Published<std::string> label{"2 agents", this};
};

// Wider than the notch with its three buttons: asked for the notch's width, it answers its own.
struct BarButtons {
    Bar* b;
    View body(Context& ctx) const {
        ctx.observe(*b, [b = b] { return b->closeShown.get(); });
        std::vector<View> icons;
        for (int i = 0; i < (b->closeShown.get() ? 3 : 2); ++i)
            icons.push_back(View(Circle().fill(Color::hex(i == 2 ? "#E5484D" : "#8E939C"))).frame(14, 14));
        return HStack(5, VAlign::center,
                      {View(RoundedRectangle(4).fill(Color::hex("#2A2C31"))).frame(90, 22), Spacer(),
                       HStack(14, VAlign::center, std::move(icons)).padding(Edges::trailing, 16)});
    }
};

struct BarLabel {
    Bar* b;
    View body(Context& ctx) const {
        ctx.observe(*b, [b = b] { return b->label.get(); });
        return Text::verbatim(b->label.get()).font(Font::system(12)).foregroundColor(Color::hex("#C5C8CD")).fixedSize();
    }
};

struct BarView {
    Bar* b;
    View body(Context& ctx) const {
        ctx.observe(*b, [b = b] { return b->width.get(); });
        return VStack(0, HAlign::center,
                      {View(BarButtons{b}).frame(std::nullopt, 34),
                       HStack(6, VAlign::center,
                              {View(BarLabel{b}), Spacer(),
                               View(Circle().fill(Color::hex("#22C55E"))).frame(8, 8)})
                           .padding(10)})
            .frame(b->width.get(), 80, Alignment::top())
            .background(Color::hex("#0E0F11"));
    }
};

}  // namespace

// A component asked sizes while the bar around it passed through other widths remembers them: one it answers
// otherwise once built again (a button gone) but that the layout around no longer asks does not make it built with
// the tree around it, while a change that moves what stands beside it, or lies in the sizes asked now, does. Every
// frame equals a whole build's, the bar narrowing again after the changes too.
TEST(InPlaceBuild, SizesAComponentWasAskedAtWidthsPassedDoNotHoldItsBuildBack) {
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE("scale " + std::to_string(int(scale)));
        ManualMainLoop loop;
        Bar bar;
        const Size size{640, 80};
        ViewGraph kept, whole;
        kept.graph().rebuildOnlyWhenInvalidated = true;
        whole.setRepaintsWhole(true);
        for (ViewGraph* g : {&kept, &whole}) {
            g->setClock([&loop] { return loop.clock().monotonic(); });
            g->setRoot([&bar] { return View(BarView{&bar}); });
        }
        auto frames = [&](int n) {
            for (int i = 0; i < n; ++i) {
                SCOPED_TRACE("frame " + std::to_string(i));
                Bitmap a = kept.render(size, scale);
                whole.setRoot([&bar] { return View(BarView{&bar}); });
                Bitmap b = whole.render(size, scale);
                ASSERT_EQ(differingPixels(a, b), 0u);
                loop.advance(1.0 / 60);
            }
        };
        frames(3);
        struct Step {
            const char* what;
            std::function<void()> change;
            int inPlace;  // builds in place of the one build the change makes
        } steps[] = {
            {"the bar widens", [&] { bar.width = 300; }, 0},
            {"and widens", [&] { bar.width = 460; }, 0},
            {"to its widest", [&] { bar.width = 640; }, 0},
            {"a button goes", [&] { bar.closeShown = false; }, 1},
            {"and comes back", [&] { bar.closeShown = true; }, 1},
            {"and goes again", [&] { bar.closeShown = false; }, 1},
            {"the label widens, the space beside it narrowing", [&] { bar.label = "12 agents, 3 waiting"; }, 0},
            {"the bar narrows to the notch", [&] { bar.width = 184; }, 0},
            // Asked the notch's width now, the buttons answer another width.
            {"a button comes back at the notch's width", [&] { bar.closeShown = true; }, 0},
            {"the bar widens at once", [&] { bar.width = 640; }, 0},
            {"a button goes", [&] { bar.closeShown = false; }, 1},
            {"the bar narrows", [&] { bar.width = 184; }, 0},
        };
        for (const Step& s : steps) {
            SCOPED_TRACE(s.what);
            const uint64_t builds = kept.buildCount(), inPlace = kept.graph().buildsInPlace();
            s.change();
            loop.runPending();
            frames(3);
            EXPECT_EQ(kept.graph().buildsInPlace() - inPlace, uint64_t(s.inPlace));
            EXPECT_EQ(kept.buildCount() - builds, 1u);
        }
    }
}

namespace {

struct Strip : ObservableObject {
    Published<bool> badge{false, this};
    Published<std::string> tag{"idle", this};
    Published<std::string> line{"make test", this};
};

// A tag whose badge comes and goes: the badge's views are new to the build that shows it, with nothing before them.
struct StripTag {
    Strip* s;
    View body(Context& ctx) const {
        ctx.observe(*s, [s = s] { return std::tuple{s->badge.get(), s->tag.get()}; });
        return HStack(6, VAlign::center,
                      {s->badge.get() ? View(Circle().fill(Color::hex("#F5A524")).frame(10, 10)) : EmptyView(),
                       Text::verbatim(s->tag.get()).font(Font::system(12)).foregroundColor(Color::hex("#C5C8CD")),
                       Spacer()})
            .frame(140, 24);
    }
};

struct StripLine {
    Strip* s;
    View body(Context& ctx) const {
        ctx.observe(*s, [s = s] { return s->line.get(); });
        return Text::verbatim(s->line.get()).font(Font::system(13)).lineLimit(1).frame(180, 20, Alignment::leading());
    }
};

// The line lies under a shadow of the tree around it, which spreads what the line draws beyond the line.
struct StripView {
    Strip* s;
    View body(Context&) const {
        return VStack(0, HAlign::leading,
                      {View(StripTag{s}).padding(8), Spacer(),
                       View(StripLine{s}).padding(10).shadow(Color::hex("#3B9EFF"), 8).padding(12)})
            .frame(320, 200)
            .background(Color::hex("#0E0F11"));
    }
};

}  // namespace

// Each in-place build leaves the views it did not build or stand above as they were: content built in place (a badge
// with no views before it) and the views around another change (a shadow that spreads what it holds) draw as before
// at the builds that follow, and are not repainted for them, while what each build changed is, shadow and all.
TEST(InPlaceBuild, ViewsAnInPlaceBuildLeftDrawAsBeforeAtTheNextOnes) {
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE("scale " + std::to_string(int(scale)));
        ManualMainLoop loop;
        Strip strip;
        const Size size{320, 200};
        ViewGraph kept, whole;
        kept.graph().rebuildOnlyWhenInvalidated = true;
        whole.setRepaintsWhole(true);
        for (ViewGraph* g : {&kept, &whole}) {
            g->setClock([&loop] { return loop.clock().monotonic(); });
            g->setRoot([&strip] { return View(StripView{&strip}); });
        }
        auto frame = [&] {
            Bitmap a = kept.render(size, scale);
            whole.setRoot([&strip] { return View(StripView{&strip}); });
            Bitmap b = whole.render(size, scale);
            EXPECT_EQ(differingPixels(a, b), 0u);
            loop.advance(1.0 / 60);
        };
        for (int i = 0; i < 10; ++i) frame();
        const Rect tagArea{0, 0, 160, 40}, lineArea{0, 100, 320, 100};
        auto intersects = [](Rect a, Rect b) {
            return a.x < b.maxX() && b.x < a.maxX() && a.y < b.maxY() && b.y < a.maxY();
        };
        struct Step {
            const char* what;
            std::function<void()> change;
            Rect changed, untouched;
        } steps[] = {
            {"the badge shows", [&] { strip.badge = true; }, tagArea, lineArea},
            {"the line changes", [&] { strip.line = "git status --short"; }, lineArea, tagArea},
            {"the tag changes", [&] { strip.tag = "reading"; }, tagArea, lineArea},
            {"the line again", [&] { strip.line = "make"; }, lineArea, tagArea},
            {"the badge goes", [&] { strip.badge = false; }, tagArea, lineArea},
            {"the line once more", [&] { strip.line = "ctest -R InPlace"; }, lineArea, tagArea},
        };
        for (const Step& s : steps) {
            SCOPED_TRACE(s.what);
            const uint64_t inPlace = kept.graph().buildsInPlace();
            s.change();
            loop.runPending();
            frame();
            EXPECT_EQ(kept.graph().buildsInPlace() - inPlace, 1u);
            const Rect r = kept.lastRepainted();
            EXPECT_GT(kept.lastRepaintedArea(), 0);
            EXPECT_TRUE(intersects(r, s.changed));
            EXPECT_FALSE(intersects(r, s.untouched))
                << "repainted " << r.x << "," << r.y << " " << r.width << "x" << r.height;
            for (int i = 0; i < 3; ++i) frame();
        }
    }
}

namespace {

struct Roll : ObservableObject {
    Published<int> step{0, this};
};

// A line that moves to another row and changes its look when the step changes: its new content animates there.
struct RollLine {
    Roll* r;
    View body(Context& ctx) const {
        const int step = r->step.get();
        ctx.observe(*r, [r = r] { return r->step.get(); });
        return Text::verbatim("step " + std::to_string(step))
            .font(Font::system(13))
            .frame(120, 20, Alignment::leading())
            .offset(0, step % 2 ? 24 : 0)
            .opacity(step % 2 ? 0.6 : 1)
            .animation(Animation::easeInOut(0.3), step);
    }
};

// The line over an opaque backdrop, beside a ticking dial (an opaque canvas) and a block sliding to and fro, neither
// in the line.
struct RollScene {
    Roll* r;
    View body(Context& ctx) const {
        auto sliding = ctx.state(false);
        View dial = TimelineView(TimelineSchedule::animation(), [](const TimelineContext& t) {
            const double angle = t.date * 2;
            return Canvas(
                [angle](GraphicsContext& g, Size s) {
                    g.fill(Path::rect({0, 0, s.width, s.height}), Color::hex("#1B1C20"));
                    Path hand;
                    hand.move({s.width / 2, s.height / 2});
                    hand.addLine({s.width / 2 + std::cos(angle) * 18, s.height / 2 + std::sin(angle) * 18});
                    g.stroke(hand, Color::hex("#3B9EFF"), 3);
                },
                true);
        });
        return ZStack(Alignment::topLeading(),
                      {View(Color::hex("#101114")), dial.frame(40, 40).offset(250, 10),
                       View(Rectangle().fill(Color::hex("#2A2D33")))
                           .frame(40, 20)
                           .offset(*sliding ? 200 : 120, 150)
                           .animation(Animation::linear(0.7).repeatForever(true), *sliding)
                           .onAppear([sliding] { sliding.set(true); }),
                       View(RollLine{r}).offset(20, 60)})
            .frame(320, 200);
    }
};

// The kept graph beside a whole repaint of the roll scene, on one clock.
struct RollGraphs {
    ManualMainLoop loop;
    Roll roll;
    ViewGraph kept, whole;
    RollGraphs() {
        kept.graph().rebuildOnlyWhenInvalidated = true;
        whole.setRepaintsWhole(true);
        for (ViewGraph* g : {&kept, &whole}) {
            g->setClock([this] { return loop.clock().monotonic(); });
            g->setRoot([this] { return View(RollScene{&roll}); });
        }
    }
    // One frame: the pixels where the kept picture is not the whole one, and the square points the kept graph
    // cleared before painting.
    std::pair<size_t, double> frame(double scale) {
        const Size size{320, 200};
        const uint64_t cleared = detail::pixelsClearedBeforePainting();
        const Bitmap a = kept.render(size, scale);
        const double keptCleared = double(detail::pixelsClearedBeforePainting() - cleared) / (scale * scale);
        const Bitmap b = whole.render(size, scale);
        loop.advance(1.0 / 60);
        return {differingPixels(a, b), keptCleared};
    }
};

}  // namespace

// A frame that builds a component in place is one that time moved too: the ticking dial beside it shows this frame's
// entry, as a whole build's does, and so does every frame of the line's move.
TEST(InPlaceBuild, TimelinesBesideAComponentBuiltInPlaceShowTheirEntryOfThatFrame) {
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE("scale " + std::to_string(int(scale)));
        RollGraphs graphs;
        for (int i = 0; i < 20; ++i) ASSERT_EQ(graphs.frame(scale).first, 0u);
        for (int step = 1; step <= 3; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            const uint64_t inPlace = graphs.kept.graph().buildsInPlace();
            graphs.roll.step = step;
            graphs.loop.runPending();
            for (int i = 0; i < 24; ++i) EXPECT_EQ(graphs.frame(scale).first, 0u) << "frame " << i;
            EXPECT_EQ(graphs.kept.graph().buildsInPlace() - inPlace, 1u);
        }
    }
}

// The survey of a frame built in place learns, from the views it walks, where the timelines and moving views are, and
// keeps the opaque views the survey before it found outside what was built: the frames after it walk the moving views
// alone (no second survey of the whole tree), clear nothing the backdrop covers, and match the whole repaint.
TEST(InPlaceBuild, TheFramesAfterAnInPlaceBuildWalkOnlyWhatMoves) {
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE("scale " + std::to_string(int(scale)));
        RollGraphs graphs;
        for (int i = 0; i < 20; ++i) ASSERT_EQ(graphs.frame(scale).first, 0u);
        const detail::Graph& g = graphs.kept.graph();
        for (int step = 1; step <= 3; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            const uint64_t inPlace = g.buildsInPlace(), surveys = g.surveys(), movers = g.moverSurveys();
            graphs.roll.step = step;
            graphs.loop.runPending();
            double cleared = 0;
            for (int i = 0; i < 24; ++i) {
                const auto [differing, keptCleared] = graphs.frame(scale);
                EXPECT_EQ(differing, 0u) << "frame " << i;
                cleared += keptCleared;
            }
            EXPECT_EQ(g.buildsInPlace() - inPlace, 1u);
            // The build's own survey (which compares it with the tree before) alone walks the whole tree.
            EXPECT_EQ(g.surveys() - surveys, 1u);
            EXPECT_GE(g.moverSurveys() - movers, 20u);
            EXPECT_EQ(cleared, 0);
        }
    }
}

namespace {

struct Lamp : ObservableObject {
    Published<std::string> onCard{"make test", this};
    Published<std::string> offCard{"2 waiting", this};
    Published<bool> dim{false, this};
};

// A line observed by itself, on the card.
struct CardLine {
    Lamp* l;
    View body(Context& ctx) const {
        ctx.observe(*l, [l = l] { return l->onCard.get(); });
        return Text::verbatim(l->onCard.get()).font(Font::system(13)).lineLimit(1).frame(160, 18, Alignment::leading());
    }
};

// A translucent chip observed by itself, off the card, over the window's clear pixels.
struct OffCardChip {
    Lamp* l;
    View body(Context& ctx) const {
        ctx.observe(*l, [l = l] { return l->offCard.get(); });
        return Text::verbatim(l->offCard.get())
            .font(Font::system(11))
            .padding(4)
            .background(View(Capsule().fill(Color::white().opacity(0.3))))
            .frame(110, 22, Alignment::leading());
    }
};

// A rounded card, opaque unless dimmed, outside both components, and the chip below it on a window otherwise clear.
struct LampView {
    Lamp* l;
    View body(Context& ctx) const {
        ctx.observe(*l, [l = l] { return l->dim.get(); });
        const Color card = Color::hex("#18191C").opacity(l->dim.get() ? 0.5 : 1);
        return VStack(10, HAlign::leading,
                      {View(CardLine{l}).padding(20).background(View(RoundedRectangle(14).fill(card))),
                       View(OffCardChip{l}).padding(Edges::leading, 12), Spacer()})
            .frame(260, 140);
    }
};

}  // namespace

// Content built in place over an opaque fill that draws as before (a rounded card's background outside the component)
// is painted without clearing what the fill covers, but for the margins past its corners, and with clearing where
// nothing opaque lies (a translucent chip over the window's clear pixels, the card once a build dims it); every frame
// is a whole repaint's.
TEST(InPlaceBuild, AnOpaqueFillThatDrawsAsBeforeIsNotClearedUnderContentBuiltInPlace) {
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE("scale " + std::to_string(int(scale)));
        ManualMainLoop loop;
        Lamp lamp;
        const Size size{260, 140};
        ViewGraph kept, whole;
        kept.graph().rebuildOnlyWhenInvalidated = true;
        whole.setRepaintsWhole(true);
        for (ViewGraph* g : {&kept, &whole}) {
            g->setClock([&loop] { return loop.clock().monotonic(); });
            g->setRoot([&lamp] { return View(LampView{&lamp}); });
        }
        // The square points the kept graph cleared before painting the frame.
        auto frame = [&] {
            const uint64_t before = detail::pixelsClearedBeforePainting();
            Bitmap a = kept.render(size, scale);
            const double cleared = double(detail::pixelsClearedBeforePainting() - before) / (scale * scale);
            whole.setRoot([&lamp] { return View(LampView{&lamp}); });
            Bitmap b = whole.render(size, scale);
            EXPECT_EQ(differingPixels(a, b), 0u);
            loop.advance(1.0 / 60);
            return cleared;
        };
        for (int i = 0; i < 10; ++i) frame();
        // What the frame after a change clears of what it repaints: nothing but the margins past the opaque card's
        // covered pixels, all of it, or what lies off the card (a fill newly opaque, found as the frame is surveyed).
        enum class Cleared { margins, all, offCard };
        struct Step {
            const char* what;
            std::function<void()> change;
            Cleared cleared;
            bool settles = true;  // frames of nothing follow before the next change
        } steps[] = {
            {"the card's line", [&] { lamp.onCard = "git status --short"; }, Cleared::margins},
            {"the chip", [&] { lamp.offCard = "3 waiting"; }, Cleared::all},
            {"the card's line again", [&] { lamp.onCard = "make"; }, Cleared::margins, false},
            {"and at the next frame", [&] { lamp.onCard = "ctest"; }, Cleared::margins},
            {"the chip again", [&] { lamp.offCard = "none waiting"; }, Cleared::all},
            {"the card dims", [&] { lamp.dim = true; }, Cleared::all},
            {"the line on the dimmed card", [&] { lamp.onCard = "git log"; }, Cleared::all},
            {"the card turns opaque again", [&] { lamp.dim = false; }, Cleared::offCard},
            {"the line on the opaque card", [&] { lamp.onCard = "make bench"; }, Cleared::margins},
        };
        for (const Step& s : steps) {
            SCOPED_TRACE(s.what);
            const uint64_t inPlace = kept.graph().buildsInPlace();
            s.change();
            loop.runPending();
            const double cleared = frame();
            EXPECT_EQ(kept.graph().buildsInPlace() - inPlace, 1u);
            const double repainted = kept.lastRepaintedArea();
            EXPECT_GT(repainted, 0);
            if (s.cleared == Cleared::margins)
                EXPECT_LT(cleared, 0.05 * repainted) << "of " << repainted << " square points repainted on the card";
            else if (s.cleared == Cleared::all)
                EXPECT_EQ(cleared, repainted);
            else
                EXPECT_LT(cleared, 0.5 * repainted);
            if (s.settles)
                for (int i = 0; i < 3; ++i) frame();
        }
    }
}
