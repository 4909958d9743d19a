/*
 * Turns a key code and its modifiers into an island command, and works out which pill comes next
 * when cycling. Nothing here keeps state or carries a command out: the route is only returned,
 * with its used flag telling the caller whether the key was taken. Bare keys are settled first,
 * then the fixed command keys, and the digit lookup comes last.
 */
#include "App/Island/IslandKeys.h"

#include <algorithm>
#include <array>
#include <utility>

#include "App/State/ShortcutLogic.h"

namespace lf {

std::optional<int> pillNumberForKeyCode(std::uint16_t keyCode) {
    // Code 23 is digit 5 and code 22 is digit 6, so the number can't be had by subtracting an
    // offset.
    static constexpr std::array<std::pair<std::uint16_t, int>, 9> digits{
        {{18, 1}, {19, 2}, {20, 3}, {21, 4}, {23, 5}, {22, 6}, {26, 7}, {28, 8}, {25, 9}}};
    for (auto [code, number] : digits)
        if (code == keyCode) return number;
    return std::nullopt;
}

IslandKeyRoute routeIslandKey(std::uint16_t keyCode, std::uint64_t modifierFlags, IslandView page) {
    using C = IslandKeyCommand;
    const std::uint64_t mods = modifierFlags & ModifierFlag::deviceIndependentMask;
    if (mods == 0) {
        if (keyCode == KeyCode::escape) return {C::escape, 0, true};
        return {};
    }
    // An equality test, not a bit test: command and control held together match neither value and
    // leave the key unused.
    if (mods != ModifierFlag::command && mods != ModifierFlag::control) return {};
    switch (keyCode) {
        case KeyCode::rightArrow:
            return {C::nextPill, 0, true};
        case KeyCode::leftArrow:
            return {C::prevPill, 0, true};
        case KeyCode::downArrow:
            return {C::cardDown, 0, true};
        case KeyCode::upArrow:
            return {C::cardUp, 0, true};
        case KeyCode::o:
            return {C::openCardSelection, 0, true};
        case KeyCode::e:
            if (page == IslandView::overview) return {C::toggleDiff, 0, true};
            return {};
        case KeyCode::returnKey:
            if (page == IslandView::prompt) return {C::sendMessage, 0, true};
            return {};
        case KeyCode::k:
            if (page == IslandView::prompt) return {C::newConversation, 0, true};
            return {};
        case KeyCode::comma:
            return {C::openSettings, 0, true};
        case KeyCode::p:
            return {C::togglePin, 0, true};
        default:
            break;
    }
    if (auto n = pillNumberForKeyCode(keyCode)) return {C::switchToPill, *n, true};
    return {};
}

std::optional<std::size_t> cycledPillIndex(const std::vector<std::string>& ids, const std::optional<std::string>& focus,
                                           int delta) {
    if (ids.empty()) return std::nullopt;
    // Signed, since delta may be negative: with three ids, index 0 and delta -1, the remainder is
    // -1 and adding 3 gives 2, the last pill.
    const long long count = static_cast<long long>(ids.size());
    auto it = std::find(ids.begin(), ids.end(), focus.value_or(""));
    long long current = it == ids.end() ? 0 : it - ids.begin();
    // A proper modulo, also for deltas larger than the list.
    long long next = ((current + delta) % count + count) % count;
    return static_cast<std::size_t>(next);
}

}  // namespace lf
