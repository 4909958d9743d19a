#include "App/Capture/RegionSelector.h"

#include <algorithm>
#include <cmath>

#include "Platform/Foundation/MainLoop.h"
#include "Platform/Host/Panel.h"
#include "Platform/Host/ScreenGrab.h"
#include "Platform/UI/Canvas.h"
#include "Platform/UI/GraphicsContext.h"

namespace lf {

using namespace ui;

Rect selectionRect(Point a, Point b) {
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y)};
}

View RegionSelectorView::body(Context& ctx) const {
    auto dragged = ctx.state<std::optional<Rect>>(std::nullopt);
    auto finish = done;
    std::vector<View> layers = {
        desktop ? View(Image::bitmap(desktop, desktop->scale)) : View(Rectangle().fill(ui::Color::black())),
    };
    const double dim = 0.35;
    if (const auto& r = dragged.get()) {
        // The picture stays bright inside the zone and dimmed around it.
        layers.push_back(Canvas([r = *r, dim](GraphicsContext& g, Size size) {
            Path around;
            around.addRect({0, 0, size.width, size.height});
            around.addRect(r);
            g.fill(around, ui::Color::black().opacity(dim), true);
            Path edge;
            edge.addRect(r);
            g.stroke(edge, ui::Color::white(), StrokeStyle{.lineWidth = 1.5});
        }));
    } else {
        layers.push_back(Rectangle().fill(ui::Color::black().opacity(dim)));
    }
    return ZStack(Alignment::topLeading(), std::move(layers))
        .contentShape(Rectangle())
        .onDragGesture([dragged](const DragValue& v) { dragged.set(selectionRect(v.startLocation, v.location)); },
                       [dragged, finish](const DragValue& v) {
                           const Rect r = selectionRect(v.startLocation, v.location);
                           dragged.set(std::nullopt);
                           if (finish) finish(r.width >= 2 && r.height >= 2 ? std::optional<Rect>(r) : std::nullopt);
                       },
                       2)
        // A right click cancels, as Escape does.
        .onSecondaryClick([finish](ui::Point) {
            if (finish) finish(std::nullopt);
        })
        .onExitCommand([finish] {
            if (finish) finish(std::nullopt);
        })
        .testTag("capture.selector");
}

namespace RegionSelector {

namespace {
void pick(std::optional<Bitmap> grabbed, std::function<void(std::optional<Bitmap>)> done) {
    if (!grabbed) {
        done(std::nullopt);
        return;
    }
    auto desktop = std::make_shared<const Bitmap>(std::move(*grabbed));
    // The panel lives until the choice is made; it is closed from the main loop, outside its own event.
    auto panel = std::make_shared<std::unique_ptr<host::HostWindow>>(
        std::make_unique<host::HostWindow>(host::HostWindow::Kind::panel));
    auto once = std::make_shared<bool>(false);
    RegionSelectorView view;
    view.desktop = desktop;
    view.done = [panel, desktop, once, done](std::optional<Rect> zone) {
        if (*once) return;
        *once = true;
        // The keyboard goes back to the window that had it, where the picture is to be pasted.
        (*panel)->resignKey();
        (*panel)->hide();
        MainLoop::shared().post([panel] { panel->reset(); });
        if (!zone) {
            done(std::nullopt);
            return;
        }
        const double s = desktop->scale;
        done(host::crop(*desktop, static_cast<int>(std::lround(zone->x * s)), static_cast<int>(std::lround(zone->y * s)),
                        static_cast<int>(std::lround(zone->width * s)),
                        static_cast<int>(std::lround(zone->height * s))));
    };
    host::HostWindow& window = **panel;
    window.setRoot(View(view));
    window.setLevel(host::WindowLevel::screenSaver);
    // The still picture lies exactly over the screen it shows, panels and docks included: a window the window
    // manager keeps inside the work area would draw it shifted and leave the panel's strip out of reach.
    window.setCoversScreen(true);
    window.setFrame({0, 0, desktop->width / desktop->scale, desktop->height / desktop->scale});
    window.show();
    window.makeKey();
}
}  // namespace

void run(std::function<void(std::optional<Bitmap>)> done) {
    host::grabDesktop([done](std::optional<Bitmap> grabbed) { pick(std::move(grabbed), done); });
}

}  // namespace RegionSelector

}  // namespace lf
