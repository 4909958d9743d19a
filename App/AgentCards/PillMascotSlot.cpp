#include "App/AgentCards/PillMascotSlot.h"

namespace lf {

using namespace ui;

// PLACEHOLDER: replace the body with the mascot views' mini mascot of the task (not dancing in the pills).
View pillMascot(const AgentTask& task, bool /*isDancing*/) {
    return Circle().fill(ui::Color::hex(task.color)).padding(8);
}

}  // namespace lf
