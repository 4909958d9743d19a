#pragma once
// The small set of views every island card is assembled from.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "App/Mail/ShimmeringText.h"
#include "Platform/UI/View.h"
#include "YarvoKit/StateRecords.h"

namespace lf {

// The dark card background with an optional colour wash; `content`, when given, is centred above it.
struct CardBackground {
    enum class Wash { red, green, pink, amber, cyan, indigo, soft };
    std::optional<Wash> wash;
    std::function<ui::View()> content;

    ui::Color washColor() const;
    ui::View body(ui::Context&) const;
};

struct PrimaryButton {
    std::string title;
    bool verbatim = false;
    std::optional<std::string> kbd;
    std::function<void()> action;

    ui::View body(ui::Context&) const;
};

struct SecondaryButton {
    std::string title;
    bool verbatim = false;
    std::optional<std::string> kbd;
    std::function<void()> action;

    ui::View body(ui::Context&) const;
};

struct StatusBadge {
    std::string label;
    bool ok = true;

    ui::View body(ui::Context&) const;
};

// Names the chat prompt's context; swells with a bright rim once each time it appears.
struct ContextChip {
    PromptContext context;

    std::string label() const;
    ui::View body(ui::Context&) const;
};

// Three dots pulsing in a wave.
struct TypingDotsView {
    ui::View body(ui::Context&) const;
};

// Wraps chips into rows, top-aligned, `spacing` apart in a row and between rows.
struct ChipFlowLayout : ui::Layout {
    double spacing = 8;

    explicit ChipFlowLayout(double spacing = 8) : spacing(spacing) {}
    struct Arrangement {
        ui::Size size;
        std::vector<ui::Point> placements;
    };
    Arrangement rows(double maxW, const ui::LayoutSubviews& subviews) const;
    ui::Size sizeThatFits(ui::ProposedSize proposal, const ui::LayoutSubviews& subviews) const override;
    void placeSubviews(ui::Rect bounds, ui::ProposedSize proposal, const ui::LayoutSubviews& subviews) const override;
    ui::View operator()(std::vector<ui::View> children) const;
};

}  // namespace lf
