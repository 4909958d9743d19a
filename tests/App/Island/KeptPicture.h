#pragma once

#include <cmath>
#include <cstdint>

#include <QImage>
#include <QRegion>

#include "Platform/UI/detail/Core.h"

namespace lf::test {

// Paints frames of a graph as its panel does, into a picture it keeps (each frame paints what changed onto the last
// one), and tells which device pixels each frame painted anew.
struct KeptPicture {
    QImage image;
    uint64_t frame = 0;
    QRegion draw(ui::detail::Graph& g, ui::Size size, double scale) {
        g.frame(size);
        const int w = int(std::ceil(size.width * scale)), h = int(std::ceil(size.height * scale));
        const bool kept = image.width() == w && image.height() == h && frame + 1 == g.frames();
        if (!kept) image = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(scale);
        QRegion region;
        ui::detail::paintFrame(g, image, size, scale, kept, nullptr, &region);
        frame = g.frames();
        return region;
    }
};

}  // namespace lf::test
