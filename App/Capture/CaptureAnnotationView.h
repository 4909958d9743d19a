#pragma once
// The editor in which the user draws arrows, boxes and freehand lines on a screenshot before using it: Done hands
// back the picture with the marks burnt in at full resolution, Cancel hands back nothing. Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/UI/Path.h"
#include "Platform/UI/Render.h"
#include "Platform/UI/View.h"

namespace lf {

struct AnnotationMark {
    enum class Tool { arrow, box, pen };
    Tool tool = Tool::arrow;
    int color = 0;                  // palette index
    std::vector<ui::Point> points;  // 0…1 across the picture, top-left origin
};

namespace Annotation {
ui::Color color(int index);
// Where a drag point lands on the picture shown at `displayed`, clamped to its edges.
ui::Point normalised(ui::Point at, ui::Size displayed);
// The mark under way after one more drag point: a new one on the first point, the pen adds points, the arrow and
// the box move their second point.
void drag(std::optional<AnnotationMark>& drawing, AnnotationMark::Tool tool, int color, ui::Point p);
// The outline of a mark drawn with the unit `u` (line width; the arrow head is 5u long) on a picture of `size`.
ui::Path path(const AnnotationMark& mark, double u, ui::Size size);
// The picture with the marks drawn in at its own pixels (unit: width / 300, at least 3); the picture itself when
// there are no marks.
std::optional<ui::Bitmap> render(const ui::Bitmap& image, const std::vector<AnnotationMark>& marks);
}  // namespace Annotation

struct CaptureAnnotationView {
    std::shared_ptr<const ui::Bitmap> image;
    std::function<void(std::optional<ui::Bitmap>)> onDone;

    ui::View body(ui::Context& ctx) const;
};

namespace CaptureAnnotationWindow {
// Opens the editor in a floating window sized for the picture; `done` runs once, then the window closes.
void open(std::shared_ptr<const ui::Bitmap> image, std::function<void(std::optional<ui::Bitmap>)> done);
}  // namespace CaptureAnnotationWindow

}  // namespace lf
