/*
 * Marks are kept as fractions of the picture, so the same helpers, path and paint, draw them over
 * the shown picture and into the full-size bitmap. A drag feeds normalised points to drag, which
 * grows one mark in the view's state; the end of the drag moves it to the finished marks, where
 * undo can take it off again. Done hands that list to render and passes on the result. The window
 * part shares a flag between the answer and the close handler, so that only the first of them
 * counts.
 */
#include "App/Capture/CaptureAnnotationView.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Platform/Foundation/Localization.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Host/Panel.h"
#include "Platform/UI/Canvas.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/GraphicsContext.h"

namespace lf {

using namespace ui;
using Tool = AnnotationMark::Tool;

namespace Annotation {

ui::Color color(int index) {
    switch (index) {
        case 0:
            return ui::Color{1.0, 0.27, 0.23, 1};
        case 1:
            return ui::Color{1.0, 0.8, 0.0, 1};
        case 2:
            return ui::Color{0.23, 0.62, 1.0, 1};
        default:
            return ui::Color::white();
    }
}

ui::Point normalised(ui::Point at, ui::Size d) {
    // An empty surface yields 0 instead of a division by zero. On 400 by 300 a drag to (450, -10)
    // gives 1.125 and about -0.03, which the clamp turns into (1, 0).
    const double x = d.width > 0 ? at.x / d.width : 0, y = d.height > 0 ? at.y / d.height : 0;
    return {std::clamp(x, 0.0, 1.0), std::clamp(y, 0.0, 1.0)};
}

void drag(std::optional<AnnotationMark>& drawing, Tool tool, int color, ui::Point p) {
    if (!drawing) {
        // Both points start out equal so that points[1] exists for the arrow and the box to move;
        // a pen line simply begins with its first point twice.
        drawing = AnnotationMark{tool, color, {p, p}};
        return;
    }
    // The tool of the mark under way decides, as it was chosen when the drag began.
    if (drawing->tool == Tool::pen)
        drawing->points.push_back(p);
    else
        drawing->points[1] = p;
}

ui::Path path(const AnnotationMark& mark, double u, ui::Size size) {
    ui::Path p;
    if (mark.points.empty()) return p;
    std::vector<ui::Point> pts;
    for (const auto& q : mark.points) pts.push_back({q.x * size.width, q.y * size.height});
    const ui::Point first = pts.front(), last = pts.back();
    switch (mark.tool) {
        case Tool::arrow: {
            p.move(first);
            p.addLine(last);
            // A drag no longer than 2.5u, 7.5 points at u = 3, gets no head: its direction is
            // barely defined and the barbs would be twice as long as the shaft.
            if (std::hypot(last.x - first.x, last.y - first.y) > 2.5 * u) {
                // The angle from the tip back along the shaft; each barb leaves it by 180/7, about
                // 26 degrees. For an arrow pointing right with u = 3 the barbs end about 13.5 left
                // of the tip and 6.5 above and below it.
                const double back = std::atan2(last.y - first.y, last.x - first.x) + std::numbers::pi;
                for (double side : {-1.0, 1.0}) {
                    const double a = back + side * std::numbers::pi / 7;
                    p.move(last);
                    p.addLine({last.x + 5 * u * std::cos(a), last.y + 5 * u * std::sin(a)});
                }
            }
            break;
        }
        case Tool::box:
            // The smaller coordinate and the absolute difference give a proper rectangle whichever
            // corner the drag began at: (80, 60) to (20, 10) becomes origin (20, 10), size 60 by
            // 50.
            p.addRoundedRect({std::min(first.x, last.x), std::min(first.y, last.y), std::abs(last.x - first.x),
                              std::abs(last.y - first.y)},
                             1.5 * u, true);
            break;
        case Tool::pen:
            p.addLines(pts);
            break;
    }
    return p;
}

namespace {

void paint(GraphicsContext& g, const AnnotationMark& mark, double u, ui::Size size) {
    if (mark.points.empty()) return;
    g.stroke(path(mark, u, size), color(mark.color),
             StrokeStyle{.lineWidth = u, .lineCap = LineCap::round, .lineJoin = LineJoin::round, .miterLimit = 10});
}

}  // namespace

std::optional<ui::Bitmap> render(const ui::Bitmap& image, const std::vector<AnnotationMark>& marks) {
    if (marks.empty()) return image;
    if (image.width <= 0 || image.height <= 0) return std::nullopt;
    const ui::Size pixels{static_cast<double>(image.width), static_cast<double>(image.height)};
    // 1500 pixels across give a line of 5; 600 would give 2 and are raised to 3, so that marks on
    // small pictures stay visible.
    const double u = std::max(pixels.width / 300, 3.0);
    auto flat = std::make_shared<ui::Bitmap>(image);
    flat->scale = 1;  // one point per pixel
    const View picture = ZStack(Alignment::topLeading(),
                                {View(Image::bitmap(flat, 1)),
                                 Canvas([marks, u, pixels](GraphicsContext& g, ui::Size) {
                                     for (const auto& m : marks) paint(g, m, u, pixels);
                                 }).frame(pixels.width, pixels.height)});
    ui::Bitmap out = renderToImage(picture, pixels, 1);
    // A result of another size counts as a failed render and yields nothing.
    if (out.width != image.width || out.height != image.height) return std::nullopt;
    out.scale = image.scale;  // the same size in points as the picture it came from
    return out;
}

}  // namespace Annotation

View CaptureAnnotationView::body(Context& ctx) const {
    // The closures below capture these handles, not the values, so a click or a drag reads and
    // changes the state through them when it runs.
    auto marks = ctx.state<std::vector<AnnotationMark>>({});
    auto drawing = ctx.state<std::optional<AnnotationMark>>(std::nullopt);
    auto tool = ctx.state<Tool>(Tool::arrow);
    auto colour = ctx.state<int>(0);
    auto done = onDone;
    auto picture = image;

    std::vector<View> bar;
    const std::pair<Tool, const char*> tools[] = {
        {Tool::arrow, "arrow.up.right"}, {Tool::box, "rectangle"}, {Tool::pen, "pencil.tip"}};
    for (const auto& [t, symbol] : tools)
        bar.push_back(Button([tool, t = t] { tool.set(t); },
                             View(Image::systemName(symbol))
                                 .font(Font::system(13, Weight::semibold))
                                 .frame(30, 26)
                                 .background(RoundedRectangle(7, RoundedCornerStyle::continuous)
                                                 .fill(ui::Color::white().opacity(tool.get() == t ? 0.16 : 0.05))))
                          .buttonStyle(ButtonStyle::plain)
                          .testTag("annotate.tool." + std::to_string(static_cast<int>(t))));
    bar.push_back(View(Divider()).frame(std::nullopt, 18));
    for (int i = 0; i < 4; ++i)
        bar.push_back(Button([colour, i] { colour.set(i); },
                             ZStack({Circle()
                                         .stroke(ui::Color::white().opacity(colour.get() == i ? 0.9 : 0), 2)
                                         .frame(22, 22),
                                     Circle().fill(Annotation::color(i)).frame(16, 16)}))
                          .buttonStyle(ButtonStyle::plain)
                          .testTag("annotate.colour." + std::to_string(i)));
    bar.push_back(View(Divider()).frame(std::nullopt, 18));
    bar.push_back(Button(
                      [marks] {
                          // The check is repeated here because disabled was worked out when the
                          // bar was built, and pop_back on an empty vector is undefined. Undo
                          // reaches finished marks only, not the one being drawn.
                          if (!marks->empty()) marks.mutate([](auto& m) { m.pop_back(); });
                      },
                      View(Image::systemName("arrow.uturn.backward")).font(Font::system(13, Weight::semibold)).frame(30, 26))
                      .buttonStyle(ButtonStyle::plain)
                      .keyboardShortcut(KeyboardShortcut::character_("z", Modifiers{.command = true}))
                      .disabled(marks->empty())
                      .testTag("annotate.undo"));
    bar.push_back(Spacer());
    bar.push_back(Button([done] { if (done) done(std::nullopt); }, Text::key("Cancel"))
                      .keyboardShortcut(KeyboardShortcut::cancelAction())
                      .testTag("annotate.cancel"));
    bar.push_back(Button(
                      [done, marks, picture] {
                          if (!done) return;
                          // The marks are burnt in only now. Without a picture, or when render
                          // fails, the answer is empty and looks the same to the receiver as
                          // Cancel.
                          done(picture ? Annotation::render(*picture, *marks) : std::nullopt);
                      },
                      Text::key("capture.done"))
                      .buttonStyle(ButtonStyle::borderedProminent)
                      .keyboardShortcut(KeyboardShortcut::defaultAction())
                      .testTag("annotate.done"));

    // Pixels divided by the scale are points: 1600 pixels at scale 2 are 800 points. No picture
    // leaves both at 0, which the layout below tests for.
    const double w = picture ? picture->width / picture->scale : 0, h = picture ? picture->height / picture->scale : 0;
    View area = GeometryReader([=](const GeometryProxy& geo) {
        const ui::Size g = geo.size;
        // The largest size that fits with the shape kept: 1600 by 900 in an area of 800 by 600
        // takes min(0.5, 0.67) and is shown at 800 by 450. Nothing holds the factor at 1, so small
        // pictures are enlarged to fill the area.
        const double s = w > 0 && h > 0 ? std::min(g.width / w, g.height / h) : 1;
        const ui::Size d = w > 0 && h > 0 ? ui::Size{s * w, s * h} : g;
        return View(ZStack(Alignment::topLeading(),
                           {picture ? View(Image::bitmap(picture, picture->scale).resizable()).frame(d.width, d.height)
                                    : View(EmptyView()),
                            Canvas([marks, drawing, d](GraphicsContext& gc, ui::Size) {
                                for (const auto& m : *marks) Annotation::paint(gc, m, 3, d);
                                if (*drawing) Annotation::paint(gc, **drawing, 3, d);
                            })
                                .frame(d.width, d.height)
                                .contentShape(Rectangle())
                                .onDragGesture(
                                    [drawing, tool, colour, d](const DragValue& v) {
                                        drawing.mutate([&](std::optional<AnnotationMark>& m) {
                                            Annotation::drag(m, tool.get(), colour.get(), Annotation::normalised(v.location, d));
                                        });
                                    },
                                    [drawing, marks](const DragValue&) {
                                        // Clearing matters as much as adding: with the mark left
                                        // in `drawing`, the next drag would go on with it instead
                                        // of starting a new one.
                                        if (const auto m = drawing.get()) marks.mutate([&](auto& all) { all.push_back(*m); });
                                        drawing.set(std::nullopt);
                                    },
                                    0)
                                .testTag("annotate.surface")}))
            .frame(d.width, d.height)
            .frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity});
    });
    // The narrowest window (420 points, for every capture narrower than that) keeps every control whole by
    // drawing them closer together.
    View toolbar = GeometryReader([bar = std::move(bar)](const GeometryProxy& geo) {
        return View(HStack(geo.size.width < 480 ? 4 : 10, VAlign::center, bar)
                        .foregroundColor(ui::Color::hex("#F5F6F8"))
                        .padding(Edges::leading, 14)
                        .padding(Edges::trailing, 14)
                        .frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity}));
    });
    // The toolbar's 56 points are also added to the window's height in open; change both together,
    // or the picture's room no longer fits it.
    return VStack(0, HAlign::center, {toolbar.frame(std::nullopt, 56), area}).background(ui::Color::black());
}

namespace CaptureAnnotationWindow {

void open(std::shared_ptr<const Bitmap> image, std::function<void(std::optional<Bitmap>)> done) {
    // Kept for the rest of the process: a window destroyed after the application object at exit would crash it.
    static std::unique_ptr<host::HostWindow>& window = *new std::unique_ptr<host::HostWindow>;
    if (window) window->hide();
    const double w = image->width / image->scale, h = image->height / image->scale;
    // Pictures are shrunk to fit 1100 by 720 and never enlarged here: 2200 by 1000 points take
    // min(1, 0.5, 0.72) and get 1100 by 500. The inner max keeps a zero side from dividing.
    const double scale = std::min({1.0, 1100 / std::max(w, 1.0), 720 / std::max(h, 1.0)});
    auto once = std::make_shared<bool>(false);
    CaptureAnnotationView view;
    view.image = image;
    view.onDone = [once, done](std::optional<Bitmap> result) {
        // The window is hidden only by a posted block, so a second click can still arrive before
        // that; the flag lets `done` run once.
        if (*once) return;
        *once = true;
        // Closed from the main loop, outside the click that ended it.
        MainLoop::shared().post([] {
            if (window) window->hide();
        });
        done(std::move(result));
    };
    window = std::make_unique<host::HostWindow>(host::HostWindow::Kind::titled);
    window->setTitle(L("capture.annotate"));
    window->setRoot(View(view));
    window->setFrame({0, 0, std::max(w * scale, 420.0), h * scale + 56});
    window->setLevel(host::WindowLevel::floating);
    window->setOnClose([once] { *once = true; });  // closed without an answer: the marks are dropped
    window->center();
    window->show();
    window->makeKey();
}

}  // namespace CaptureAnnotationWindow

}  // namespace lf
