// Text the user works with by pointer: selectable text takes ranges (drag, double and triple click) that are painted
// and copied; link runs report their URL when clicked; the pointer shows what a view does.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include "Platform/Host/Panel.h"
#include "Platform/Host/Pasteboard.h"
#include "Platform/UI/Containers.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/OpenURL.h"
#include "Platform/UI/Render.h"
#include "support/TempHome.h"
#include "support/ViewHarness.h"
#include "support/Xvfb.h"

using namespace lf;
using namespace lf::ui;

namespace {

const Font kMono = Font::system(12, Weight::regular, FontDesign::monospaced);
const KeyEvent kCopy{Key::character, "c", {.control = true}};
const KeyEvent kSelectAll{Key::character, "a", {.control = true}};
const std::string kText = "alpha beta gamma\nsecond line here";

Size measured(const View& v) {
    auto f = frameOfTag(inspect(v.testTag("m"), {600, 400}), "m");
    EXPECT_TRUE(f);
    return f ? Size{f->width, f->height} : Size{};
}

// A selectable monospaced text above a plain one, so that columns can be pointed at.
struct Page : test::ViewHarness {
    Rect box;
    double cell = 0, line = 0;
    explicit Page(std::string text = kText)
        : ViewHarness(
              [text] {
                  return VStack(4, HAlign::leading,
                                {Text::verbatim(text).font(kMono).textSelection().testTag("text"),
                                 Text::verbatim("elsewhere").testTag("plain")})
                      .frame(400, 200, Alignment::topLeading())
                      .foregroundColor(Color::white());
              },
              {400, 200}) {
        box = frame("text");
        cell = measured(Text::verbatim("0123456789").font(kMono)).width / 10;
        line = measured(Text::verbatim("Ag").font(kMono)).height;
    }
    // Over the character at a column of a line (`within`: how far into its cell).
    Point at(int column, int row, double within = 0.5) const {
        return {box.x + (column + within) * cell, box.y + (row + 0.5) * line};
    }
    void press(Point p, int count = 1) {
        graph.pointerDown(p, count);
        graph.pointerUp(p);
        graph.inspect(size);
    }
    // A press (the `count`th click at one spot), moved to `to` and let go there.
    void drag(Point from, Point to, int count = 1) {
        graph.pointerDown(from, count);
        graph.inspect(size);
        graph.pointerMove({(from.x + to.x) / 2, (from.y + to.y) / 2});
        graph.pointerMove(to);
        graph.pointerUp(to);
        graph.inspect(size);
    }
    // What Ctrl+C puts on the pasteboard ("<none>" when it copies nothing).
    std::string copied() {
        Pasteboard::general().setString("<none>");
        key(kCopy);
        return Pasteboard::general().string().value_or("");
    }
};

}  // namespace

// Each way of selecting with the pointer, and what Ctrl+C then copies.
TEST(TextSelection, ThePointerSelectsRangesWordsAndLines) {
    struct Case {
        const char* what;
        std::function<void(Page&)> select;
        std::string copied;
    };
    const std::vector<Case> cases = {
        {"a click places the caret only", [](Page& p) { p.press(p.at(7, 0)); }, "<none>"},
        {"a drag to the right", [](Page& p) { p.drag(p.at(6, 0, 0.1), p.at(10, 0, 0.1)); }, "beta"},
        {"a drag to the left", [](Page& p) { p.drag(p.at(10, 0, 0.1), p.at(6, 0, 0.1)); }, "beta"},
        {"a drag across the line break", [](Page& p) { p.drag(p.at(11, 0, 0.1), p.at(6, 1, 0.1)); }, "gamma\nsecond"},
        {"a drag past the last line goes to the end", [](Page& p) { p.drag(p.at(7, 1, 0.1), p.at(3, 6)); },
         "line here"},
        {"a double click selects a word", [](Page& p) { p.press(p.at(8, 0), 2); }, "beta"},
        {"a double click on a space selects the space", [](Page& p) { p.press(p.at(5, 0), 2); }, " "},
        {"two quick clicks count as a double click",
         [](Page& p) {
             p.press(p.at(13, 0));
             p.press(p.at(13, 0));
         },
         "gamma"},
        {"a drag after a double click extends by words",
         [](Page& p) {
             p.press(p.at(8, 0));
             p.drag(p.at(8, 0), p.at(12, 0), 2);
         },
         "beta gamma"},
        {"a drag after a triple click extends by lines",
         [](Page& p) {
             p.press(p.at(8, 0));
             p.press(p.at(8, 0), 2);
             p.drag(p.at(8, 0), p.at(2, 1));
         },
         kText},
        {"a triple click selects the line",
         [](Page& p) {
             p.press(p.at(3, 1));
             p.press(p.at(3, 1), 2);
             p.press(p.at(3, 1));
         },
         "second line here"},
        {"Shift and the arrows move the selection's end",
         [](Page& p) {
             p.press(p.at(8, 0), 2);
             p.key({Key::right, "", {.shift = true}});
             p.key({Key::right, "", {.shift = true}});
             p.key({Key::left, "", {.shift = true}});
         },
         "beta "},
        {"Shift and Ctrl with the arrows move it by words",
         [](Page& p) {
             p.press(p.at(1, 0));
             p.press(p.at(1, 0), 2);
             p.key({Key::right, "", {.shift = true, .control = true}});
             p.key({Key::right, "", {.shift = true, .control = true}});
         },
         "alpha beta gamma"},
        {"Shift with Home and End goes to the line's ends",
         [](Page& p) {
             p.press(p.at(7, 1));
             p.key({Key::end, "", {.shift = true}});
         },
         "line here"},
        {"clicks far apart are single clicks",
         [](Page& p) {
             p.press(p.at(2, 0));
             p.press(p.at(8, 1));
         },
         "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page page;
        c.select(page);
        EXPECT_TRUE(page.graph.hasFocusedView());
        EXPECT_EQ(page.copied(), c.copied);
    }
}

// The selection is painted behind its characters; Ctrl+A selects the whole text, the context menu copies, and a click
// on something else or Escape ends the selection (and its painting).
TEST(TextSelection, TheSelectionIsPaintedAndEndsWhenTheUserLooksElsewhere) {
    Page page;
    std::vector<MenuItem> menu;
    page.graph.setMenuPresenter([&](const std::vector<MenuItem>& items, Point) { menu = items; });
    // The space between "beta" and "gamma" has no ink of its own: only the selection colours it.
    auto painted = [&](int column) {
        Bitmap b = page.graph.render(page.size, 2);
        return b.at(page.box.x + (column + 0.5) * page.cell, page.box.y + 0.5 * page.line);
    };
    EXPECT_LT(painted(10).alpha, 0.05);
    page.press(page.at(8, 0));
    page.drag(page.at(8, 0), page.at(12, 0), 2);
    page.graph.render(page.size, 2).savePNG(test::artifactsDir() / "text-selection.png");
    Color inGap = painted(10), outside = painted(5);
    EXPECT_GT(inGap.alpha, 0.3);
    EXPECT_GT(inGap.blue, inGap.red + 0.3) << "the selection is the accent colour";
    EXPECT_LT(outside.alpha, 0.05) << "the space before the selection stays clear";

    // The context menu's Copy copies the selection.
    Pasteboard::general().setString("<none>");
    ASSERT_TRUE(page.graph.secondaryClick(page.at(9, 0)));
    ASSERT_EQ(menu.size(), 1u);
    EXPECT_EQ(menu[0].title, "Copy");
    menu[0].action();
    EXPECT_EQ(Pasteboard::general().string(), "beta gamma");

    // A click on plain text elsewhere ends it.
    page.click("plain");
    EXPECT_FALSE(page.graph.hasFocusedView());
    EXPECT_EQ(page.copied(), "<none>");
    EXPECT_LT(painted(10).alpha, 0.05);

    // Ctrl+A selects the whole text once the text has the caret; Escape ends it.
    page.press(page.at(1, 1));
    EXPECT_TRUE(page.key(kSelectAll));
    EXPECT_EQ(page.copied(), kText);
    EXPECT_TRUE(page.key({Key::escape, "", {}}));
    EXPECT_FALSE(page.graph.hasFocusedView());
    EXPECT_EQ(page.copied(), "<none>");
}

// Runs carry their own attributes: a link run reports its URL to the environment's action when clicked (and only
// there), code is monospaced at the text's size, and the pointer shows a hand over the link.
TEST(TextSelection, LinkRunsReportTheirURLAndShowAHand) {
    std::vector<std::string> opened;
    OpenURLAction open = [&](const std::string& url) {
        opened.push_back(url);
        return true;
    };
    const Font body = Font::system(13);
    const Text sentence = Text::verbatim("See ") + Text::verbatim("the docs").link("https://example.com/docs") +
                          Text::verbatim(" or run ") + Text::verbatim("make").monospaced();
    for (bool selectable : {false, true}) {
        SCOPED_TRACE(selectable ? "selectable" : "plain");
        opened.clear();
        test::ViewHarness h(
            [&] {
                View v = sentence.font(body).testTag("t");
                if (selectable) v = v.textSelection();
                return v.frame(400, 60, Alignment::topLeading()).environment(kOpenURL, open);
            },
            {400, 60});
        const Rect f = h.frame("t");
        const double lead = measured(Text::verbatim("See").font(body)).width;
        const double label = measured(Text::verbatim("the docs").font(body)).width;
        const Point overLink{f.x + lead + 4 + label / 2, f.midY()};
        const Point overPlain{f.x + lead / 2, f.midY()};
        EXPECT_EQ(h.graph.pointerStyleAt(overLink), PointerStyle::pointingHand);
        EXPECT_EQ(h.graph.pointerStyleAt(overPlain), selectable ? PointerStyle::iBeam : PointerStyle::arrow);
        h.graph.click(overPlain);
        EXPECT_TRUE(opened.empty());
        EXPECT_TRUE(h.graph.click(overLink));
        EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/docs"});
    }
    // Code keeps the size it is shown at and gives every character one width.
    const Size narrow = measured(Text::verbatim("iiii").monospaced().font(body));
    const Size wide = measured(Text::verbatim("MMMM").monospaced().font(body));
    EXPECT_NEAR(narrow.width, wide.width, 0.5);
    EXPECT_LT(measured(Text::verbatim("iiii").font(body)).width, narrow.width - 4);
    EXPECT_NEAR(narrow.height, measured(Text::verbatim("iiii").font(body)).height, 3);
    // Without an action nothing opens, yet the click is the link's.
    test::ViewHarness bare([&] { return sentence.font(body).testTag("t").frame(400, 60, Alignment::topLeading()); },
                           {400, 60});
    const Rect f = bare.frame("t");
    EXPECT_TRUE(bare.graph.click({f.x + measured(Text::verbatim("See the").font(body)).width, f.midY()}));
}

// In a window: the pointer's shape follows what lies under it, a drag of the real mouse selects, and Ctrl+C puts the
// selection on the desktop's clipboard.
TEST(TextSelection, AWindowShowsThePointersShapeAndCopiesToTheClipboard) {
    host::SystemPasteboard::install();
    double sidebar = 160;
    host::Window window("Selectable text");
    window.setRoot([&] {
        return NavigationSplitView(
            Text::verbatim("Sidebar"),
            VStack(HAlign::leading,
                   {Text::verbatim(kText).font(kMono).textSelection().testTag("text"),
                    Text::verbatim("a link").link("https://example.com").testTag("link"),
                    TextField("Field", Binding<std::string>::constant("")).frame(200).testTag("field")})
                .frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topLeading()}),
            SidebarColumn{120, 160, 300}, Binding<double>([&] { return sidebar; }, [&](double v) { sidebar = v; }));
    });
    window.setFrame({20, 20, 520, 200});
    window.show();
    ASSERT_TRUE(test::spinUntil([&] { return window.paintCount() > 0; }));
    QWidget& w = host::hostWidget(window);
    auto frames = window.graph().inspect({520, 200});
    const Rect text = *frameOfTag(frames, "text"), link = *frameOfTag(frames, "link"),
               field = *frameOfTag(frames, "field");
    const double cell = measured(Text::verbatim("0123456789").font(kMono)).width / 10;

    auto mouse = [&](QEvent::Type type, QPointF p, Qt::MouseButtons buttons) {
        QMouseEvent e(type, p, w.mapToGlobal(p), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                      Qt::NoModifier);
        QApplication::sendEvent(&w, &e);
        test::spinFor(20);
    };
    struct Over {
        const char* what;
        QPointF at;
        Qt::CursorShape shape;
    };
    const std::vector<Over> overs = {
        {"selectable text", {text.x + 2 * cell, text.y + 4}, Qt::IBeamCursor},
        {"a link", {link.midX(), link.midY()}, Qt::PointingHandCursor},
        {"a text field", {field.midX(), field.midY()}, Qt::IBeamCursor},
        {"the divider", {sidebar + 0.5, 100}, Qt::SizeHorCursor},
        {"the sidebar's plain text", {10, 10}, Qt::ArrowCursor},
    };
    for (const Over& o : overs) {
        SCOPED_TRACE(o.what);
        mouse(QEvent::MouseMove, o.at, Qt::NoButton);
        EXPECT_EQ(w.cursor().shape(), o.shape);
    }

    // "beta", dragged over by the mouse, then Ctrl+C.
    const double y = text.y + 6;
    mouse(QEvent::MouseButtonPress, {text.x + 6.1 * cell, y}, Qt::LeftButton);
    mouse(QEvent::MouseMove, {text.x + 8 * cell, y}, Qt::LeftButton);
    mouse(QEvent::MouseMove, {text.x + 10.1 * cell, y}, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, {text.x + 10.1 * cell, y}, Qt::NoButton);
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, "\x03");
    QApplication::sendEvent(&w, &copy);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "beta");
    Pasteboard::setGeneral(nullptr);
}
