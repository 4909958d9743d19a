#pragma once
// The island's What's New page: the running release's features, then the figures of what the user has done so far.
#include "App/WhatsNew/WhatsNew.h"
#include "Platform/UI/View.h"

namespace lf {

struct WhatsNewCardView {
    WhatsNewCenter* center = nullptr;
    ui::View body(ui::Context& ctx) const;
};

// A chip's symbol, value and label as the card shows them.
struct WhatsNewChipParts {
    std::string icon, value, label;
    bool operator==(const WhatsNewChipParts&) const = default;
};
WhatsNewChipParts whatsNewChipParts(const WhatsNew::Chip& chip);
// "42 min" below an hour, else hours and minutes.
std::string whatsNewDuration(std::int64_t minutes);

}  // namespace lf
