#pragma once
// A permission request through a relay of the island's world, shown on the open island as its approval card.
#include "App/Island/IslandTree.h"

namespace lf::test {

// The relay that asked, or nullptr when the request left no approval waiting.
inline Relay* showAnApproval(IslandTree& t) {
    Relay& relay = t.w.relay();
    t.w.model->processPermissionRequest(relay.connection, permission());
    t.w.shell.loop.runPending();
    if (!t.w.state->pendingApproval.get().has_value()) return nullptr;
    t.w.state->mode = IslandMode::expanded;
    t.w.state->view = IslandView::approval;
    return &relay;
}

}  // namespace lf::test
