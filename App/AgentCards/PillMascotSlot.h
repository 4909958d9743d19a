#pragma once
#include "Platform/UI/View.h"
#include "YarvoKit/AgentTask.h"

namespace lf {

// The mini mascot inside an agent pill: the mascot views' MiniBotCanvasView(task:isDancing:) goes here.
// PLACEHOLDER until the mascot views land: a dot in the task's colour, sized by the pill's frame.
ui::View pillMascot(const AgentTask& task, bool isDancing);

}  // namespace lf
