#pragma once
// The island's update card: one layout per phase of the self-updater it observes, its buttons calling the updater.
#include "App/State/MacUpdater.h"
#include "Platform/UI/View.h"

namespace lf {

struct UpdateCardView {
    MacUpdater* updater = nullptr;

    // The download note's number: the fraction as a whole percentage, halves away from zero, unclamped.
    static long long percent(double fraction);
    ui::View body(ui::Context&) const;
};

}  // namespace lf
