/*
 * Ties each shortcut action to its default combination, label, command-line option and preference
 * keys. hotKey() and isEnabled() lay stored values over the defaults, while save() and
 * setEnabled() store new ones and then announce the action through changes(). The overloads
 * without a store forward to the shared Defaults. Clash detection, modifier translation and list
 * selection are helpers that work on their arguments alone.
 */
#include "App/State/ShortcutLogic.h"

#include <algorithm>
#include <array>

#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Localization.h"

namespace lf {

namespace {

constexpr std::uint64_t cmdShift = ModifierFlag::command | ModifierFlag::shift;
constexpr std::uint64_t ctrlOpt = ModifierFlag::control | ModifierFlag::option;

struct ActionRow {
    const char* labelKey;
    std::uint16_t keyCode;
    std::uint64_t flags;
    bool enabled;
};

// The enum value is the index, so rows must stand in the order of ShortcutAction's enumerators and
// a new action needs its row at the matching position. A misplaced row would give an action
// another one's label, keys and default state. The index is not range-checked.
const ActionRow& row(ShortcutAction action) {
    static const std::array<ActionRow, 12> rows{{
        {"shortcut.open-close-island", 45, cmdShift, false},
        {"shortcut.open-chat", 49, ctrlOpt, true},
        {"shortcut.go-to-alert", 0, ctrlOpt, true},
        {"shortcut.jump-to-terminal", 17, ctrlOpt, true},
        {"shortcut.attach-front-window", 13, ctrlOpt, true},
        {"shortcut.next-pill", 30, ctrlOpt, true},
        {"shortcut.prev-pill", 33, ctrlOpt, true},
        {"shortcut.mute-toggle", 46, ctrlOpt, true},
        {"shortcut.desktop-toggle", 2, ctrlOpt, true},
        {"shortcut.wardrobe", 5, ctrlOpt, true},
        {"shortcut.talk-to-vimbel", 9, ctrlOpt, false},
        {"shortcut.capture", 1, cmdShift, true},
    }};
    return rows[static_cast<std::size_t>(action)];
}

// The action's raw value is part of the stored key, so changing it would leave settings saved
// under the old name unread.
std::string familyKey(ShortcutAction action, const char* field) {
    return "shortcut." + std::string(rawValue(action)) + "." + field;
}

}  // namespace

// The id is the enum's own number, so reordering the enum changes the ids as well as the rows that
// row() picks.
std::uint32_t hotKeyId(ShortcutAction action) {
    return static_cast<std::uint32_t>(action);
}

std::string displayName(ShortcutAction action) {
    return L(row(action).labelKey);
}

bool enabledByDefault(ShortcutAction action) {
    return row(action).enabled;
}

namespace {
// Each entry names its action, so unlike the rows above their order does not matter. Both lookups
// below scan this one table, which keeps them inverse to each other.
constexpr std::array<std::pair<ShortcutAction, std::string_view>, 12> kCommandLine{{
    {ShortcutAction::toggleIsland, "--toggle-island"},
    {ShortcutAction::openChat, "--open-chat"},
    {ShortcutAction::goToAlert, "--go-to-alert"},
    {ShortcutAction::jumpToTerminal, "--jump-to-terminal"},
    {ShortcutAction::attachFrontWindow, "--attach-front-window"},
    {ShortcutAction::nextPill, "--next-pill"},
    {ShortcutAction::prevPill, "--prev-pill"},
    {ShortcutAction::muteToggle, "--mute-toggle"},
    {ShortcutAction::desktopToggle, "--desktop-toggle"},
    {ShortcutAction::wardrobeToggle, "--wardrobe"},
    {ShortcutAction::talkToYarvo, "--talk"},
    {ShortcutAction::captureScreen, "--capture"},
}};
}  // namespace

std::string commandLineOption(ShortcutAction action) {
    for (const auto& [a, option] : kCommandLine)
        if (a == action) return std::string(option);
    return {};
}

// The whole argument must match, letter case included: "--talk" is found, "--Talk" and "--talk=1"
// are not.
std::optional<ShortcutAction> actionForCommandLine(std::string_view argument) {
    for (const auto& [a, option] : kCommandLine)
        if (option == argument) return a;
    return std::nullopt;
}

// toggleIsland has fixed key names outside the per-action family. udFlags() and udEnabled() make
// the same exception, and the three must stay in step or its settings would be split between two
// naming schemes.
std::string udKeyCode(ShortcutAction action) {
    return action == ShortcutAction::toggleIsland ? "hotkeyCode" : familyKey(action, "keyCode");
}

std::string udFlags(ShortcutAction action) {
    return action == ShortcutAction::toggleIsland ? "hotkeyFlags" : familyKey(action, "flags");
}

std::string udEnabled(ShortcutAction action) {
    return action == ShortcutAction::toggleIsland ? "hotkeyEnabled" : familyKey(action, "enabled");
}

// Built once, on the first call, from every enum case, so the at() in hotKey() finds an entry for
// each action.
const std::map<ShortcutAction, ShortcutSpec>& ShortcutLogic::defaults() {
    static const std::map<ShortcutAction, ShortcutSpec> table = [] {
        std::map<ShortcutAction, ShortcutSpec> t;
        for (auto action : allCases<ShortcutAction>()) t[action] = {row(action).keyCode, row(action).flags};
        return t;
    }();
    return table;
}

ShortcutSpec ShortcutLogic::hotKey(ShortcutAction action) {
    return hotKey(action, Defaults::shared());
}

// Code and flags are checked separately: a stored code of 70000 is ignored and the default code
// stays, while valid flags stored beside it still apply.
ShortcutSpec ShortcutLogic::hotKey(ShortcutAction action, const Defaults& store) {
    ShortcutSpec spec = defaults().at(action);
    // The app never writes such values; anything out of range is ignored rather than truncated.
    if (auto code = store.findInteger(udKeyCode(action)); code && *code >= 0 && *code <= 0xFFFF)
        spec.keyCode = static_cast<std::uint16_t>(*code);
    if (auto flags = store.findInteger(udFlags(action)); flags && *flags >= 0)
        spec.nsFlags = static_cast<std::uint64_t>(*flags);
    return spec;
}

bool ShortcutLogic::isEnabled(ShortcutAction action) {
    return isEnabled(action, Defaults::shared());
}

// The default applies only while nothing is stored, so changing it in the table also changes the
// state for users who never set this shortcut.
bool ShortcutLogic::isEnabled(ShortcutAction action, const Defaults& store) {
    return store.findBool(udEnabled(action)).value_or(enabledByDefault(action));
}

void ShortcutLogic::save(const ShortcutSpec& spec, ShortcutAction action) {
    save(spec, action, Defaults::shared());
}

void ShortcutLogic::save(const ShortcutSpec& spec, ShortcutAction action, Defaults& store) {
    // Flags above 63 bits cannot come from the recorder (four bits at most); keep them representable anyway.
    const std::int64_t flags = static_cast<std::int64_t>(spec.nsFlags & 0x7FFF'FFFF'FFFF'FFFFull);
    // The shortcuts page saves every combination each time it is shown: fields already stored as they are cost no
    // write of the whole preferences file (each one synced to disk).
    const std::string codeKey = udKeyCode(action), flagsKey = udFlags(action);
    // A missing entry compares unequal to any number, so the first save writes even a combination
    // equal to the default.
    if (store.findInteger(codeKey) != std::int64_t(spec.keyCode)) store.setInteger(codeKey, spec.keyCode);
    if (store.findInteger(flagsKey) != flags) store.setInteger(flagsKey, flags);
    // Sent after the writes, so a subscriber that reads the store finds the new values, and sent
    // even when both writes were skipped.
    changes().send(action);
}

void ShortcutLogic::setEnabled(ShortcutAction action, bool enabled) {
    setEnabled(action, enabled, Defaults::shared());
}

void ShortcutLogic::setEnabled(ShortcutAction action, bool enabled, Defaults& store) {
    store.setBool(udEnabled(action), enabled);
    changes().send(action);
}

Subject<ShortcutAction>& ShortcutLogic::changes() {
    static Subject<ShortcutAction> subject;
    return subject;
}

// Returns every action that shares its combination with another. firstSeen keeps the first holder,
// so with A, B and C on the same keys, B adds B and A, then C adds C and A again, which the set
// absorbs. Whether an action is enabled plays no part; callers choose what to pass in.
std::set<ShortcutAction> ShortcutLogic::duplicates(const std::map<ShortcutAction, ShortcutSpec>& specs) {
    std::map<ShortcutSpec, ShortcutAction> firstSeen;
    std::set<ShortcutAction> result;
    for (const auto& [action, spec] : specs) {
        auto [it, inserted] = firstSeen.emplace(spec, action);
        if (!inserted) {
            result.insert(action);
            result.insert(it->second);
        }
    }
    return result;
}

// Translates each flag bit by bit and drops the rest: command with shift gives 256 + 512 = 768,
// control with option 4096 + 2048 = 6144.
std::uint32_t ShortcutLogic::carbonModifiers(std::uint64_t nsFlags) {
    std::uint32_t m = 0;
    if (nsFlags & ModifierFlag::command) m |= 256;
    if (nsFlags & ModifierFlag::shift) m |= 512;
    if (nsFlags & ModifierFlag::option) m |= 2048;
    if (nsFlags & ModifierFlag::control) m |= 4096;
    return m;
}

// With nothing selected, a step forward starts at the first item, and a step back or of zero at
// the last. An empty list has no selection.
std::optional<int> ShortcutLogic::navigate(std::optional<int> selection, int delta, int itemCount) {
    if (itemCount <= 0) return std::nullopt;
    if (!selection) return delta <= 0 ? itemCount - 1 : 0;
    // Added in a wider type so that a large delta cannot overflow int. The clamp stops at the ends
    // instead of wrapping (4 + 1 in a list of 5 stays 4) and pulls in a selection left over from a
    // longer list.
    long long next = static_cast<long long>(*selection) + delta;
    return static_cast<int>(std::clamp<long long>(next, 0, itemCount - 1));
}

const std::vector<ShortcutLogic::IslandShortcut>& ShortcutLogic::islandShortcuts() {
    static const std::vector<IslandShortcut> list = {
        {"Ctrl+→ / Ctrl+←", "shortcut.island.next-prev"},
        {"Ctrl+1 – Ctrl+9", "shortcut.island.by-number"},
        {"Ctrl+↓ / Ctrl+↑", "shortcut.island.nav-items"},
        {"Ctrl+O", "shortcut.island.open"},
        {"Ctrl+E", "shortcut.island.diff"},
        {"Ctrl+Return", "shortcut.island.send"},
        {"Ctrl+K", "shortcut.island.new-convo"},
        {"Ctrl+,", "shortcut.island.settings"},
        {"Ctrl+P", "shortcut.island.pin"},
        {"Esc", "shortcut.island.close"},
    };
    return list;
}

}  // namespace lf
