#pragma once
#include "Platform/UI/View.h"
#include "YarvoKit/AgentTask.h"

namespace lf {

// The mini mascot inside an agent pill, sized by the pill's frame.
ui::View pillMascot(const AgentTask& task, bool isDancing);

}  // namespace lf
