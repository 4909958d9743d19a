#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "App/Dictation/FlowPill.h"
#include "Platform/UI/View.h"

namespace lf {

class FlowAudioBands;

// The round icon button of the pill's tool row and hands-free controls; its tip goes to the pill's bubble while
// the pointer is over it.
struct PillButton {
    std::string symbol;
    std::string tip;  // localized
    std::shared_ptr<FlowPillModel> model;
    bool small = false;
    bool filled = false;
    std::function<void()> action;

    ui::View body(ui::Context& ctx) const;
};

// The dark card of an announcement: icon, message, optional action button, dismiss button.
struct FlowAnnouncementView {
    FlowAnnouncement announcement;
    std::function<void()> act;
    std::function<void()> dismiss;

    ui::View body(ui::Context& ctx) const;
};

// The small mascot at the head of the open capsule; it moves only while active.
struct FlowDudadView {
    bool active = false;

    ui::View body(ui::Context& ctx) const;
};

// The floating pill: the capsule on its screen edge, its looks, and the bubble beside it.
struct FlowPillView {
    enum class Look { resting, toolbar, note, live, handsFree, message };

    std::shared_ptr<FlowPillModel> model;
    std::shared_ptr<FlowAudioBands> bands;
    std::shared_ptr<FlowLevelSmoother> smoother;

    static Look look(const FlowPillModel& model);
    static std::optional<std::string> messageText(FlowPillModel::Phase phase);
    // The capsule length that fits a message on the bottom edge.
    static double messageWidth(const std::string& text);
    // The capsule's size for the model: long side along the edge.
    static ui::Size capsuleSize(const FlowPillModel& model);

    ui::View body(ui::Context& ctx) const;
};

// Clock text of a duration: "m:ss" below an hour, "h:mm:ss" from then on; negative counts as 0.
std::string flowNoteClock(double seconds);

// The pill panel's root view.
ui::View makeFlowPillRoot(std::shared_ptr<FlowPillModel> model, std::shared_ptr<FlowAudioBands> bands,
                          std::shared_ptr<FlowLevelSmoother> smoother);

}  // namespace lf
