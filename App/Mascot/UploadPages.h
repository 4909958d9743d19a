#pragma once
// The island's upload pages: UploadView (the drop-zone card while a file is dragged over the open island, page
// `upload`) and UploadingView (the timed progress card after the drop, page `uploading`). The island's page switch
// builds them inside the expanded island; UploadingView with barLeft 26, barWidth 526, barTop 58.
#include "Platform/UI/View.h"

namespace lf {

class AppState;

struct UploadView {
    AppState* state = nullptr;
    ui::View body(ui::Context& ctx) const;
};

struct UploadingView {
    AppState* state = nullptr;
    double barLeft = 26;
    double barWidth = 526;
    double barTop = 58;

    // The bar's eased progress `elapsed` seconds into an upload of `duration` seconds (0 without a start).
    static double easedProgress(std::optional<double> elapsed, double duration);
    ui::View body(ui::Context& ctx) const;
};

}  // namespace lf
