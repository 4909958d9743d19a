#pragma once
#include <string>

#include "Platform/UI/View.h"

namespace lf {

// A text painted with a still grey-white-grey highlight across its own width. Sets no font of its own.
struct ShimmeringText {
    std::string text;

    ui::View body(ui::Context&) const;
};

}  // namespace lf
