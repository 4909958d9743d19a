#pragma once
// The weekly recap's views: the island's recap card and the 1080 × 1920 picture the share panel makes of a week.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "App/Recap/RecapStore.h"
#include "Platform/UI/Render.h"
#include "Platform/UI/View.h"

namespace lf {

class AppState;
class NotificationCenter;

// "45m", "2h", "2h 5m"; hours are never turned into days.
std::string formatRecapDuration(std::int64_t minutes);
// The week's Monday and Sunday ("Jan 5 – Jan 11") in the user's locale and time zone.
std::string recapWeekRangeLabel(const WeeklySummary& summary);

// The card's stat chips in order: (value, label).
std::vector<std::pair<std::string, std::string>> recapCardChips(const WeeklySummary& summary);

// The island page `recap`: last week's figures, Share (the picture's panel) and OK (closes the island).
struct WeeklyRecapCardView {
    AppState* state = nullptr;
    RecapStore* store = nullptr;
    NotificationCenter* center = nullptr;
    std::function<void(const WeeklySummary&, bool hideProjects)> share;

    ui::View body(ui::Context& ctx) const;
    static ui::View statChip(const std::string& value, const std::string& label);
};

// The share picture, laid out at 1080 × 1920 points.
struct RecapShareImageView {
    WeeklySummary summary;
    bool hideProjects = false;

    ui::View body(ui::Context& ctx) const;
    static ui::View statBlock(const std::string& value, const std::string& label);
    static ui::View recapBadge(const std::string& title, const std::string& value);
};

// The picture rendered at scale 1: 1080 × 1920 pixels.
ui::Bitmap renderRecapShareImage(const WeeklySummary& summary, bool hideProjects);

}  // namespace lf
