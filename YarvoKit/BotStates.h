#pragma once
#include <array>
#include <map>
#include <optional>
#include <string>

#include "Platform/UI/Color.h"
#include "Platform/UI/Geometry.h"
#include "YarvoKit/AgentTask.h"
#include "YarvoKit/ColorHex.h"
#include "YarvoKit/EyeShape.h"

namespace lf {

// A colour as its components, as a device colour carries them: red, green, blue and alpha for an RGB colour,
// white and alpha for a grey one. Some mascot rules depend on how many components a colour has.
struct BotColor {
    std::array<double, 4> components{0, 0, 0, 1};
    int count = 4;

    static BotColor rgb(double r, double g, double b, double a = 1) { return {{r, g, b, a}, 4}; }
    static BotColor gray(double white, double a = 1) { return {{white, a, 0, 0}, 2}; }
    static BotColor from(const ui::Color& c) { return rgb(c.red, c.green, c.blue, c.alpha); }
    static BotColor from(const CGColor& c) { return rgb(c.red, c.green, c.blue, c.alpha); }

    bool hasRGB() const { return count >= 3; }
    // The colour to paint with; a grey gives equal red, green and blue.
    ui::Color uiColor() const {
        if (hasRGB())
            return ui::Color::rgb(components[0], components[1], components[2], count >= 4 ? components[3] : 1);
        return ui::Color::rgb(components[0], components[0], components[0], count >= 2 ? components[1] : 1);
    }
    // Red, green and blue; white for a colour with fewer than three components.
    std::array<double, 3> rgbOrWhite() const {
        if (!hasRGB()) return {1, 1, 1};
        return {components[0], components[1], components[2]};
    }
    bool operator==(const BotColor&) const = default;
};

// The small badge beside the mascot. Two badges are equal when they are the same case, whatever their colour.
struct BadgeType {
    enum class Kind { dots, bang, question, dot, arrow };
    Kind kind = Kind::dot;
    BotColor color;

    static BadgeType dots(BotColor c) { return {Kind::dots, c}; }
    static BadgeType bang(BotColor c) { return {Kind::bang, c}; }
    static BadgeType question(BotColor c) { return {Kind::question, c}; }
    static BadgeType dot(BotColor c) { return {Kind::dot, c}; }
    static BadgeType arrow(BotColor c) { return {Kind::arrow, c}; }

    bool operator==(const BadgeType& o) const { return kind == o.kind; }
};

// The text key setBadge compares: "none", or the case's prefix and the colour's 0...255 components ("dot-52.212.153").
std::string badgeKey(const std::optional<BadgeType>& badge);

// The look of one state.
struct BotStateCfg {
    BotColor color;
    double tint = 0;
    EyeShape eye = EyeShape::pill;
    std::optional<BadgeType> badge;
    BotColor badgeColor;
    BotColor glow;
    double glowOpacity = 0;
    bool bounces = false;
    bool scans = false;
    bool breathes = false;
    bool zz = false;
    bool sweat = false;
    std::optional<ui::Point> look;
    double tilt = 0;
    std::optional<std::string> sound;
};

// The look of every state, built once.
const std::map<BotState, BotStateCfg>& BotStates();
const BotStateCfg& botStateCfg(BotState state);

// The colour of the update arrow.
const BotColor& updateBlue();

}  // namespace lf
