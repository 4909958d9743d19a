#pragma once
#include <string>

#include "Platform/UI/Font.h"

namespace lf::ui {

// The advance width (points) of a single line of text set in the font, as drawn with no other attribute.
double textWidth(const std::string& text, const Font& font);

}  // namespace lf::ui
