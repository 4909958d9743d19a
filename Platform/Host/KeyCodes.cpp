/*
 * Translates between the stored virtual key codes, X11 keysyms and display labels. One table,
 * kAllKeys, backs the lookups in both directions and the labels, so a new row serves all of them
 * at once; kShifted only helps the way from keysym to code. The lookups scan from the top and keep
 * no state, so they can be called in any order.
 */
#include "Platform/Host/KeyCodes.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <array>
#include <cstdio>

namespace lf::host {

namespace {

// Virtual key codes are the US layout positions; keysyms are the unshifted symbols of those positions.
constexpr KeyMapping kAllKeys[] = {
    {0x00, XK_a, "A"},
    {0x01, XK_s, "S"},
    {0x02, XK_d, "D"},
    {0x03, XK_f, "F"},
    {0x04, XK_h, "H"},
    {0x05, XK_g, "G"},
    {0x06, XK_z, "Z"},
    {0x07, XK_x, "X"},
    {0x08, XK_c, "C"},
    {0x09, XK_v, "V"},
    {0x0B, XK_b, "B"},
    {0x0C, XK_q, "Q"},
    {0x0D, XK_w, "W"},
    {0x0E, XK_e, "E"},
    {0x0F, XK_r, "R"},
    {0x10, XK_y, "Y"},
    {0x11, XK_t, "T"},
    {0x12, XK_1, "1"},
    {0x13, XK_2, "2"},
    {0x14, XK_3, "3"},
    {0x15, XK_4, "4"},
    {0x16, XK_6, "6"},
    {0x17, XK_5, "5"},
    {0x18, XK_equal, "="},
    {0x19, XK_9, "9"},
    {0x1A, XK_7, "7"},
    {0x1B, XK_minus, "-"},
    {0x1C, XK_8, "8"},
    {0x1D, XK_0, "0"},
    {0x1E, XK_bracketright, "]"},
    {0x1F, XK_o, "O"},
    {0x20, XK_u, "U"},
    {0x21, XK_bracketleft, "["},
    {0x22, XK_i, "I"},
    {0x23, XK_p, "P"},
    {0x24, XK_Return, "Return"},
    {0x25, XK_l, "L"},
    {0x26, XK_j, "J"},
    {0x27, XK_apostrophe, "'"},
    {0x28, XK_k, "K"},
    {0x29, XK_semicolon, ";"},
    {0x2A, XK_backslash, "\\"},
    {0x2B, XK_comma, ","},
    {0x2C, XK_slash, "/"},
    {0x2D, XK_n, "N"},
    {0x2E, XK_m, "M"},
    {0x2F, XK_period, "."},
    {0x30, XK_Tab, "Tab"},
    {0x31, XK_space, "Space"},
    {0x32, XK_grave, "`"},
    {0x33, XK_BackSpace, "Backspace"},
    {0x35, XK_Escape, "Esc"},
    {0x36, XK_Super_R, "Right Super"},
    {0x37, XK_Super_L, "Super"},
    {0x38, XK_Shift_L, "Shift"},
    {0x39, XK_Caps_Lock, "Caps Lock"},
    {0x3A, XK_Alt_L, "Alt"},
    {0x3B, XK_Control_L, "Ctrl"},
    {0x3C, XK_Shift_R, "Right Shift"},
    {0x3D, XK_Alt_R, "Right Alt"},
    {0x3E, XK_Control_R, "Right Ctrl"},
    {0x40, XK_F17, "F17"},
    {0x41, XK_KP_Decimal, "Keypad ."},
    {0x43, XK_KP_Multiply, "Keypad *"},
    {0x45, XK_KP_Add, "Keypad +"},
    {0x47, XK_Num_Lock, "Num Lock"},  // the keypad's Clear key sits where PC keyboards have Num Lock
    {0x48, XF86XK_AudioRaiseVolume, "Volume Up"},
    {0x49, XF86XK_AudioLowerVolume, "Volume Down"},
    {0x4A, XF86XK_AudioMute, "Mute"},
    {0x4B, XK_KP_Divide, "Keypad /"},
    {0x4C, XK_KP_Enter, "Keypad Enter"},
    {0x4E, XK_KP_Subtract, "Keypad -"},
    {0x4F, XK_F18, "F18"},
    {0x50, XK_F19, "F19"},
    {0x51, XK_KP_Equal, "Keypad ="},
    {0x52, XK_KP_0, "Keypad 0"},
    {0x53, XK_KP_1, "Keypad 1"},
    {0x54, XK_KP_2, "Keypad 2"},
    {0x55, XK_KP_3, "Keypad 3"},
    {0x56, XK_KP_4, "Keypad 4"},
    {0x57, XK_KP_5, "Keypad 5"},
    {0x58, XK_KP_6, "Keypad 6"},
    {0x59, XK_KP_7, "Keypad 7"},
    {0x5A, XK_F20, "F20"},
    {0x5B, XK_KP_8, "Keypad 8"},
    {0x5C, XK_KP_9, "Keypad 9"},
    {0x60, XK_F5, "F5"},
    {0x61, XK_F6, "F6"},
    {0x62, XK_F7, "F7"},
    {0x63, XK_F3, "F3"},
    {0x64, XK_F8, "F8"},
    {0x65, XK_F9, "F9"},
    {0x67, XK_F11, "F11"},
    {0x69, XK_F13, "F13"},
    {0x6A, XK_F16, "F16"},
    {0x6B, XK_F14, "F14"},
    {0x6D, XK_F10, "F10"},
    {0x6F, XK_F12, "F12"},
    {0x71, XK_F15, "F15"},
    {0x72, XK_Insert, "Insert"},  // Help on Apple keyboards, Insert on PC ones
    {0x73, XK_Home, "Home"},
    {0x74, XK_Prior, "Page Up"},
    {0x75, XK_Delete, "Delete"},
    {0x76, XK_F4, "F4"},
    {0x77, XK_End, "End"},
    {0x78, XK_F2, "F2"},
    {0x79, XK_Next, "Page Down"},
    {0x7A, XK_F1, "F1"},
    {0x7B, XK_Left, "←"},
    {0x7C, XK_Right, "→"},
    {0x7D, XK_Down, "↓"},
    {0x7E, XK_Up, "↑"},
};

// The US layout's shifted symbols and the key they are on.
constexpr std::pair<std::uint32_t, std::uint32_t> kShifted[] = {
    {XK_exclam, XK_1},
    {XK_at, XK_2},
    {XK_numbersign, XK_3},
    {XK_dollar, XK_4},
    {XK_percent, XK_5},
    {XK_asciicircum, XK_6},
    {XK_ampersand, XK_7},
    {XK_asterisk, XK_8},
    {XK_parenleft, XK_9},
    {XK_parenright, XK_0},
    {XK_underscore, XK_minus},
    {XK_plus, XK_equal},
    {XK_braceleft, XK_bracketleft},
    {XK_braceright, XK_bracketright},
    {XK_bar, XK_backslash},
    {XK_colon, XK_semicolon},
    {XK_quotedbl, XK_apostrophe},
    {XK_less, XK_comma},
    {XK_greater, XK_period},
    {XK_question, XK_slash},
    {XK_asciitilde, XK_grave},
};

}  // namespace

// The span points at a constant array, so it stays valid for the whole run of the program.
std::span<const KeyMapping> keyTable() {
    return kAllKeys;
}

// An empty optional marks an unknown code because 0 cannot: 0x00 is the code of the A key.
std::optional<std::uint32_t> keysymForVirtualKey(std::uint16_t virtualKey) {
    for (const auto& k : kAllKeys)
        if (k.virtualKey == virtualKey) return k.keysym;
    return std::nullopt;
}

// Brings the keysym to the unshifted form the table holds, then searches. XK_braceleft becomes
// XK_bracketleft and gives 0x21; XK_A becomes XK_a and gives 0x00. Going back therefore yields the
// unshifted keysym, not the one passed in. Keypad keysyms are left as they are, so XK_KP_1 gives
// 0x53 while XK_1 gives 0x12.
std::optional<std::uint16_t> virtualKeyForKeysym(std::uint32_t keysym) {
    if (keysym >= XK_A && keysym <= XK_Z) keysym += XK_a - XK_A;
    if (keysym == XK_ISO_Left_Tab) keysym = XK_Tab;  // Shift+Tab
    // The loop needs no break: no base symbol is itself listed as a shifted one, so at most one
    // replacement happens. A new pair must keep it so.
    for (auto [shifted, base] : kShifted)
        if (keysym == shifted) keysym = base;
    for (const auto& k : kAllKeys)
        if (k.keysym == keysym) return k.virtualKey;
    return std::nullopt;
}

// The last three keysyms lie outside both ranges and have to be named one by one. XK_ISO_Left_Tab
// lies above the ISO range, so Shift+Tab still counts as an ordinary key.
bool isModifierKeysym(std::uint32_t keysym) {
    // Shift_L … Hyper_R, and the ISO group and level shifts (ISO_Lock … ISO_Last_Group_Lock).
    return (keysym >= XK_Shift_L && keysym <= XK_Hyper_R) || (keysym >= XK_ISO_Lock && keysym <= XK_ISO_Level5_Lock) ||
           keysym == XK_Num_Lock || keysym == XK_Mode_switch || keysym == XK_Multi_key;
}

std::string keyLabel(std::uint16_t virtualKey) {
    for (const auto& k : kAllKeys)
        if (k.virtualKey == virtualKey) return k.label;
    char buffer[16];
    // Two digits are the minimum, not the limit: 0x34, which has no row, reads "Key 0x34", and the
    // largest code reads "Key 0xFFFF", ten characters that fit the buffer with room to spare.
    std::snprintf(buffer, sizeof buffer, "Key 0x%02X", virtualKey);
    return buffer;
}

// Each set flag adds its name in this fixed order, whatever order the keys were pressed in, and
// other bits are ignored. Flags 0xA0000 are option and shift, so with code 0x31 the text is
// "Alt+Shift+Space". Without flags only the key's label remains.
std::string shortcutText(std::uint16_t virtualKey, std::uint64_t modifierFlags) {
    std::string text;
    if (modifierFlags & ModifierFlag::control) text += "Ctrl+";
    if (modifierFlags & ModifierFlag::option) text += "Alt+";
    if (modifierFlags & ModifierFlag::shift) text += "Shift+";
    if (modifierFlags & ModifierFlag::command) text += "Super+";
    return text + keyLabel(virtualKey);
}

}  // namespace lf::host
