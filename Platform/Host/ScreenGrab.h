#pragma once
// What the screens show now, as one picture of the whole desktop (all screens, top-left origin, in pixels of the
// first screen's device-pixel ratio). Main thread only.
#include <optional>

#include "Platform/UI/Render.h"

namespace lf::host {

// None where the desktop cannot be read (no display, a Wayland session).
std::optional<ui::Bitmap> grabDesktop();
// A rectangle of a picture, in its pixels, clipped to it; none when nothing of it lies inside.
std::optional<ui::Bitmap> crop(const ui::Bitmap& image, int x, int y, int width, int height);

}  // namespace lf::host
