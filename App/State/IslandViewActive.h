#pragma once
#include "Platform/UI/View.h"

namespace lf {

// False inside island pages that are kept alive but not shown: their animations and shimmer stop.
inline const ui::EnvironmentKey<bool> islandViewActive{"islandViewActive", true};

}  // namespace lf
