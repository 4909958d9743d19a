/*
 * Builds the pill's mini bot view, keeping the mascot's header out of its callers.
 */
#include "App/AgentCards/PillMascotSlot.h"

#include "App/Mascot/BotCanvasView.h"

namespace lf {

ui::View pillMascot(const AgentTask& task, bool isDancing) {
    return MiniBotCanvasView{task, isDancing};
}

}  // namespace lf
