#pragma once
// Our own zone picker: a full-screen panel over a still picture of the desktop, where the user drags out the
// rectangle to keep. Escape, or a click without a drag, cancels.
#include <functional>
#include <memory>
#include <optional>

#include "Platform/UI/Render.h"
#include "Platform/UI/View.h"

namespace lf {

// The rectangle between two points, whatever the direction of the drag.
ui::Rect selectionRect(ui::Point a, ui::Point b);

struct RegionSelectorView {
    std::shared_ptr<const ui::Bitmap> desktop;  // shown at its own scale, filling the panel
    std::function<void(std::optional<ui::Rect>)> done;  // the chosen rectangle in points, or none

    ui::View body(ui::Context& ctx) const;
};

namespace RegionSelector {
// Grabs the desktop, lets the user pick a zone, and calls back once with that part of the picture (none when
// cancelled or when the desktop cannot be read).
void run(std::function<void(std::optional<ui::Bitmap>)> done);
}  // namespace RegionSelector

}  // namespace lf
