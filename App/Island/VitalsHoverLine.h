#pragma once
// The machine-vitals summary in a small capsule under the island while the pointer rests on it.
#include "Platform/UI/View.h"
#include "YarvoKit/DudadMood.h"

namespace lf {

class MachineVitals;

struct VitalsHoverLine {
    double islandW = 0;
    double islandH = 0;
    MachineVitals* vitals = nullptr;

    // The dot: hot, busy, full, else the battery's colour.
    static ui::Color dotColor(const DudadMood& mood);
    ui::View body(ui::Context&) const;
};

}  // namespace lf
