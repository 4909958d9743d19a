/*
 * Builds one table that maps each bot state to its look, motion and sound settings, and hands out
 * read-only references to it. The table is written as compact rows, which makeStates expands into
 * full configurations the first time BotStates is called; botStateCfg then looks up single entries
 * in that same map. Separately, badgeKey turns a badge into a short text key from its kind and
 * colour, and updateBlue supplies a fixed colour that does not come from the table.
 */
#include "YarvoKit/BotStates.h"

namespace lf {

// Badges that differ only by less than one 255th in a channel can share a key, since channels are
// cut to whole numbers. The working badge (0.231, 0.62, 1.0) gives "dots-58.158.255".
std::string badgeKey(const std::optional<BadgeType>& badge) {
    if (!badge) return "none";
    std::string key;
    switch (badge->kind) {
        case BadgeType::Kind::dots:
            key = "dots-";
            break;
        case BadgeType::Kind::bang:
            key = "bang-";
            break;
        case BadgeType::Kind::question:
            key = "q-";
            break;
        case BadgeType::Kind::dot:
            key = "dot-";
            break;
        case BadgeType::Kind::arrow:
            key = "arrow-";
            break;
    }
    // Without RGB values the components can't be used, so all such badges of one kind share a key,
    // such as "dots-?".
    if (!badge->color.hasRGB()) return key + "?";
    for (int i = 0; i < 3; ++i) {
        if (i) key += '.';
        key += std::to_string(static_cast<int>(badge->color.components[size_t(i)] * 255));
    }
    return key;
}

namespace {

std::map<BotState, BotStateCfg> makeStates() {
    using K = BadgeType::Kind;
    const BotColor white = BotColor::gray(1);
    // Rows are filled by position, so a new or moved field has to be matched in every row below.
    struct Row {
        BotState state;
        BotColor color;
        double tint;
        EyeShape eye;
        std::optional<K> badge;
        // Letter order is free, but use "" for no motion, not nullptr, because a string_view is
        // built from it.
        const char* motions;  // b = bounces, s = scans, r = breathes, z = zz, w = sweat
        std::optional<ui::Point> look;
        double tilt;
        const char* sound;
        bool whiteBadge;
        std::optional<BotColor> glow;  // the state colour when not given
        double glowOpacity;
    };
    const Row rows[] = {
        {BotState::idle,
         BotColor::rgb(0.902, 0.914, 0.933),
         0,
         EyeShape::pill,
         {},
         "",
         {},
         0,
         nullptr,
         true,
         BotColor::rgb(1, 1, 1, 0.35),
         0.25},
        {BotState::working,
         BotColor::rgb(0.231, 0.62, 1.0),
         0.72,
         EyeShape::pill,
         K::dots,
         "",
         {},
         0,
         "work",
         false,
         {},
         0.55},
        {BotState::thinking,
         BotColor::rgb(0.545, 0.361, 0.965),
         0.72,
         EyeShape::pill,
         K::dots,
         "",
         ui::Point{0.55, 0.55},
         0,
         "think",
         false,
         {},
         0.5},
        {BotState::searching,
         BotColor::rgb(0.388, 0.396, 0.949),
         0.72,
         EyeShape::pill,
         K::dots,
         "s",
         {},
         0,
         "search",
         false,
         {},
         0.55},
        {BotState::approval,
         BotColor::rgb(0.961, 0.647, 0.141),
         0.78,
         EyeShape::wide,
         K::bang,
         "b",
         {},
         0,
         "approval",
         false,
         {},
         0.6},
        {BotState::question,
         BotColor::rgb(0.133, 0.827, 0.933),
         0.75,
         EyeShape::pill,
         K::question,
         "",
         {},
         0.17,
         "question",
         false,
         {},
         0.55},
        {BotState::error,
         BotColor::rgb(0.957, 0.314, 0.369),
         0.78,
         EyeShape::flat,
         K::dot,
         "",
         {},
         0,
         "error",
         false,
         {},
         0.55},
        {BotState::finished,
         BotColor::rgb(0.204, 0.831, 0.6),
         0.35,
         EyeShape::happy,
         K::dot,
         "",
         {},
         0,
         "finish",
         false,
         {},
         0.5},
        {BotState::ratelimit,
         BotColor::rgb(0.984, 0.573, 0.235),
         0.72,
         EyeShape::tired,
         K::dot,
         "w",
         {},
         0,
         "rate",
         false,
         {},
         0.45},
        {BotState::sleeping,
         BotColor::rgb(0.58, 0.635, 0.722),
         0.32,
         EyeShape::closed,
         {},
         "rz",
         {},
         0,
         "sleep",
         true,
         {},
         0.2},
        {BotState::dizzy,
         BotColor::rgb(0.957, 0.447, 0.714),
         0.7,
         EyeShape::spiral,
         {},
         "",
         {},
         0,
         "dizzy",
         true,
         {},
         0.55},
    };
    // Rows may come in any order, as the map sorts by state. If a state were listed twice, emplace
    // would keep the first row.
    std::map<BotState, BotStateCfg> out;
    for (const Row& r : rows) {
        BotStateCfg c;
        c.color = r.color;
        c.tint = r.tint;
        c.eye = r.eye;
        // The badge always carries the state colour, even where badgeColor is white; states
        // without a kind leave it empty.
        if (r.badge) c.badge = BadgeType{*r.badge, r.color};
        c.badgeColor = r.whiteBadge ? white : r.color;
        // Only idle sets its own glow; the others fall back to their state colour.
        c.glow = r.glow.value_or(r.color);
        c.glowOpacity = r.glowOpacity;
        std::string_view m = r.motions;
        // Each letter is tested on its own, so "rz" for sleeping turns on both breathes and zz.
        c.bounces = m.find('b') != m.npos;
        c.scans = m.find('s') != m.npos;
        c.breathes = m.find('r') != m.npos;
        c.zz = m.find('z') != m.npos;
        c.sweat = m.find('w') != m.npos;
        c.look = r.look;
        c.tilt = r.tilt;
        // idle has a null sound, and assigning that to a string would be undefined, so the default
        // stays.
        if (r.sound) c.sound = r.sound;
        out.emplace(r.state, std::move(c));
    }
    return out;
}

}  // namespace

const std::map<BotState, BotStateCfg>& BotStates() {
    // Built once on first use, with thread-safe initialisation, so returned references stay valid
    // until static destruction at exit.
    static const std::map<BotState, BotStateCfg> states = makeStates();
    return states;
}

const BotStateCfg& botStateCfg(BotState state) {
    // at() throws std::out_of_range for a state that has no row, so a new BotState needs a row in
    // makeStates before it is looked up.
    return BotStates().at(state);
}

const BotColor& updateBlue() {
    static const BotColor blue = BotColor::rgb(0.231, 0.51, 0.965);
    return blue;
}

}  // namespace lf
