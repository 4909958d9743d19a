#pragma once
// What the screens show now, as one picture of the whole desktop (all screens, top-left origin, in pixels of the
// first screen's device-pixel ratio). Main thread only.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "Platform/UI/Render.h"

namespace lf::host {

// None where the desktop cannot be read (no display, a Wayland session).
std::optional<ui::Bitmap> grabDesktop();
// The same, wherever the desktop can give it: on a Wayland session through its screenshot portal, later; on X11 at
// once. `done` runs once, on the main thread.
void grabDesktop(std::function<void(std::optional<ui::Bitmap>)> done);
// A picture file as a bitmap of the given device-pixel ratio; none when it cannot be read.
std::optional<ui::Bitmap> loadPicture(const std::string& path, double scale);
// The picture the screenshot portal saved for a request made at `requested`, read and then removed: the desktop
// saves one file per request and leaves it. The file stays where it could not be read, or where it is not a plain
// file written since the request (a portal that named some older picture).
std::optional<ui::Bitmap> takePortalScreenshot(const std::string& path, double scale,
                                               std::filesystem::file_time_type requested);
// A rectangle of a picture, in its pixels, clipped to it; none when nothing of it lies inside.
std::optional<ui::Bitmap> crop(const ui::Bitmap& image, int x, int y, int width, int height);

}  // namespace lf::host
