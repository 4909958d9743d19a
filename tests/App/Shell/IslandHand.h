#pragma once
// A person's hand on the island of the running app: what they do with the pointer, at the pace they would on a busy
// machine (they watch the screen, never a clock).
#include <functional>
#include <optional>

#include "App/Shell/AppChild.h"
#include "support/ScreenProbe.h"

namespace lf::test {

// Hovers the top of the screen until `opened` holds. The pointer stays on the island while it opens, however long
// the machine takes; it leaves and comes back only when nothing opened in a while (the greeting at launch holds the
// island until the pointer has left it once). An island opened by hover folds a moment after the pointer leaves, so
// leaving before it has shown can undo the opening. It leaves to (640, `awayY`), below whatever the island shows.
inline bool hoverOpen(const ScreenProbe& screen, const std::function<bool()>& opened, double patience = 6,
                      double limit = 60, int awayY = 400) {
    return waitFor(
        [&] {
            screen.pointer(640, awayY);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            screen.pointer(640, 12);
            // Looked at a few times a second: a grab every few milliseconds would take the loaded X server from
            // the app it waits for.
            return waitFor(
                [&] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    return opened();
                },
                patience);
        },
        limit);
}

// Whether a shape on the island's panel (kIslandPanelOn1280) lies in the open island's pill grid: right of the card
// and below the header. The compact island, and an island still opening, show the pills' colours higher up.
inline bool inPillGrid(const ScreenRect& shape) {
    return shape.x > 380 && shape.y > 45;
}

// Where `find` sees its shape once the island has come to rest: the same place in a few grabs in a row, as the eye
// waits for a sliding pill before aiming at it.
inline std::optional<ScreenRect> settled(const std::function<std::optional<ScreenRect>()>& find, double limit = 20) {
    std::optional<ScreenRect> last;
    int still = 0;
    waitFor(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(80));
            const std::optional<ScreenRect> now = find();
            still = now && last && *now == *last ? still + 1 : 0;
            last = now;
            return still >= 5;
        },
        limit);
    return still >= 5 ? last : std::nullopt;
}

}  // namespace lf::test
