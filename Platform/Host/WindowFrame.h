#pragma once
// Where a window's frame is kept between launches, and how a kept frame is put back on the screens there are now.
#include <optional>
#include <string>
#include <vector>

#include "Platform/UI/Geometry.h"

namespace lf::host {

// The defaults key of a frame saved under an autosave name.
std::string frameDefaultsKey(const std::string& autosaveName);

// A saved frame: the window's content rectangle and the available area of the screen it was on, top-left screen
// points, written "x y width height screenX screenY screenWidth screenHeight" in whole points.
struct SavedFrame {
    ui::Rect frame;
    ui::Rect screen;
    bool operator==(const SavedFrame&) const = default;
};
std::string encodeFrame(const SavedFrame& saved);
// Nothing for text that is not four or eight numbers with a positive size.
std::optional<SavedFrame> decodeFrame(const std::string& text);

// The frame moved and shrunk, as little as it takes, so that it and its decoration (title bar and borders) lie on one
// of the screens' available areas: the screen it overlaps most, else the nearest one. It never shrinks below
// `minimum`, and a frame larger than the screen keeps its top-left corner on it (the title bar stays reachable).
ui::Rect fitOnScreens(const ui::Rect& frame, const std::vector<ui::Rect>& screens, ui::Size minimum = {},
                      ui::EdgeInsets decoration = {});

}  // namespace lf::host
