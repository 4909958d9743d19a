#pragma once
// The island's update card: one layout per phase of the self-updater, its buttons forwarded to the updater.
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "Platform/UI/View.h"

namespace lf {

// What the card shows of a release.
struct UpdateCardRelease {
    std::string version;
    std::optional<std::string> headline;
    bool operator==(const UpdateCardRelease&) const = default;
};

namespace update_phase {
struct Idle {};
struct Asking {};
struct Available {
    UpdateCardRelease release;
};
struct Downloading {
    UpdateCardRelease release;
    double fraction = 0;
};
struct Verifying {
    UpdateCardRelease release;
};
struct Installing {
    UpdateCardRelease release;
};
struct Relaunching {
    UpdateCardRelease release;
};
struct Manual {
    UpdateCardRelease release;
};
struct Failed {
    UpdateCardRelease release;
    std::string message;
};
}  // namespace update_phase

using UpdateCardPhase = std::variant<update_phase::Idle, update_phase::Asking, update_phase::Available,
                                     update_phase::Downloading, update_phase::Verifying, update_phase::Installing,
                                     update_phase::Relaunching, update_phase::Manual, update_phase::Failed>;

// The updater's operations the card's buttons call.
struct UpdateCardActions {
    std::function<void(bool)> answer;
    std::function<void()> later, dismiss, openReleasePage;
};

struct UpdateCardView {
    UpdateCardPhase phase;
    std::string currentVersion;
    UpdateCardActions actions;

    // The download note's number: the fraction as a whole percentage, halves away from zero, unclamped.
    static long long percent(double fraction);
    ui::View body(ui::Context&) const;
};

}  // namespace lf
