#pragma once
// The island's page switch: the view that draws one page.
#include "App/Island/IslandViewServices.h"
#include "Platform/UI/View.h"
#include "YarvoKit/IslandConst.h"

namespace lf {

struct IslandViewContent {
    IslandView view = IslandView::overview;
    IslandServicesRef services;

    ui::View body(ui::Context&) const;
};

// Each of red, green and blue raised by `amount` and capped at 1 (no lower bound), opaque. The view layer's own
// Color::lighter moves towards white by a fraction instead; the cards, gauges and music views use this one.
ui::Color lighterBy(const ui::Color& color, double amount);

}  // namespace lf
