/*
 * Checks the key table that ties virtual key codes to X11 keysyms, and the text built from it. The
 * first test walks the whole table for repeats and round trips, the second pins chosen pairs and
 * the lookups that fall outside them, and the last fixes how a key with modifiers is written.
 */
#include "Platform/Host/KeyCodes.h"

#include <gtest/gtest.h>

#include <set>

#include <X11/keysym.h>

using namespace lf::host;

TEST(KeyCodes, TheTableIsOneToOne) {
    std::set<std::uint16_t> codes;
    std::set<std::uint32_t> syms;
    for (const auto& k : keyTable()) {
        // insert().second is false when the value is already in the set, so a repeat fails here.
        EXPECT_TRUE(codes.insert(k.virtualKey).second) << "virtual key listed twice: " << k.virtualKey;
        EXPECT_TRUE(syms.insert(k.keysym).second) << "keysym listed twice: " << k.label;
        // An empty optional never equals a value, so an entry the lookup misses fails too.
        EXPECT_EQ(keysymForVirtualKey(k.virtualKey), k.keysym) << k.label;
        EXPECT_EQ(virtualKeyForKeysym(k.keysym), k.virtualKey) << k.label;
    }
}

TEST(KeyCodes, TheShortcutKeysMapBothWays) {
    // Two entries with swapped codes would still pass the round trip above; these literal pairs
    // catch that.
    struct Case {
        std::uint16_t virtualKey;
        std::uint32_t keysym;
        const char* label;
    };
    // The default shortcut keys and the island's keys.
    const Case cases[] = {
        {45, XK_n, "N"},
        {49, XK_space, "Space"},
        {0, XK_a, "A"},
        {17, XK_t, "T"},
        {13, XK_w, "W"},
        {30, XK_bracketright, "]"},
        {33, XK_bracketleft, "["},
        {46, XK_m, "M"},
        {2, XK_d, "D"},
        {5, XK_g, "G"},
        {9, XK_v, "V"},
        {1, XK_s, "S"},
        {0x7B, XK_Left, "←"},
        {0x7C, XK_Right, "→"},
        {0x7D, XK_Down, "↓"},
        {0x7E, XK_Up, "↑"},
        {0x24, XK_Return, "Return"},
        {0x35, XK_Escape, "Esc"},
        {0x2B, XK_comma, ","},
        {0x1F, XK_o, "O"},
        {0x0E, XK_e, "E"},
        {0x28, XK_k, "K"},
        {0x23, XK_p, "P"},
        {0x12, XK_1, "1"},
        {0x19, XK_9, "9"},
        {0x7A, XK_F1, "F1"},
        {0x6F, XK_F12, "F12"},
        {0x33, XK_BackSpace, "Backspace"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keysymForVirtualKey(c.virtualKey), c.keysym) << c.label;
        EXPECT_EQ(virtualKeyForKeysym(c.keysym), c.virtualKey) << c.label;
        EXPECT_EQ(keyLabel(c.virtualKey), c.label);
    }
    // What a shifted key reports still finds its key.
    EXPECT_EQ(virtualKeyForKeysym(XK_N), 45);
    // On a US layout "!" is Shift+1, so it finds the code listed for XK_1.
    EXPECT_EQ(virtualKeyForKeysym(XK_exclam), 0x12);
    EXPECT_EQ(virtualKeyForKeysym(XK_braceright), 30);
    EXPECT_EQ(virtualKeyForKeysym(XK_ISO_Left_Tab), 0x30);
    // No match must be nullopt, not 0, since 0 is the code of A.
    EXPECT_EQ(virtualKeyForKeysym(XK_eacute), std::nullopt);
    EXPECT_EQ(keysymForVirtualKey(0x34), std::nullopt);
    EXPECT_EQ(keyLabel(0x34), "Key 0x34");
}

TEST(KeyCodes, CombinationsReadWithLinuxModifierNames) {
    // The names come in a fixed order, whatever order the flags are combined in: command | shift
    // gives Shift before Super.
    EXPECT_EQ(shortcutText(45, ModifierFlag::command | ModifierFlag::shift), "Shift+Super+N");
    EXPECT_EQ(shortcutText(49, ModifierFlag::control | ModifierFlag::option), "Ctrl+Alt+Space");
    EXPECT_EQ(shortcutText(0x60, ModifierFlag::all), "Ctrl+Alt+Shift+Super+F5");
    EXPECT_EQ(shortcutText(0x35, 0), "Esc");
}
