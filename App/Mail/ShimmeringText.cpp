/*
 * Fills the verbatim text with a leading-to-trailing gradient, white at 0.4 of the width and grey
 * from 0.7.
 */
#include "App/Mail/ShimmeringText.h"

namespace lf {

ui::View ShimmeringText::body(ui::Context&) const {
    using namespace ui;
    Gradient gradient({{Color::hex("#7c818a"), 0.0}, {Color::white(), 0.4}, {Color::hex("#7c818a"), 0.7}});
    return Text::verbatim(text).foregroundStyle(LinearGradient{gradient, UnitPoint::leading(), UnitPoint::trailing()});
}

}  // namespace lf
