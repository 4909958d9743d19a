#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Platform/UI/Render.h"

namespace lf::test {

// How many pixels two renderings differ in; SIZE_MAX when their sizes differ.
inline size_t differingPixels(const ui::Bitmap& a, const ui::Bitmap& b) {
    if (a.width != b.width || a.height != b.height) return SIZE_MAX;
    size_t n = 0;
    for (size_t i = 0; i < a.rgba.size(); i += 4) n += std::memcmp(&a.rgba[i], &b.rgba[i], 4) != 0;
    return n;
}

}  // namespace lf::test
