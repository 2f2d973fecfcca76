// GLUT's numbers against the kit's codes, with no window: the constants apps switch on must be
// the numbers the window hands over.
#include "window/ofGlut.h"
#include "window/ofGlutInput.h"
#include "window/ofKeyCodes.h"

#include <gtest/gtest.h>

namespace {

// Literal rows pin the numbers and named rows pin the constants: GLUT_KEY_F1 must give both 257
// and OF_KEY_F1, so the constant cannot drift from 257 unnoticed. 's' and 'S' share control
// character 19 (115 & 31 and 83 & 31), so ofKeyWithCtrl must return it for both.
TEST(GlutInput, KeysBecomeTheKitsCodes) {
    struct {
        int glut;
        // Separates equal numbers from GLUT's two kinds of key callback: 100 is 'd' as a character
        // but GLUT_KEY_LEFT as a special key, which becomes 100 + 256 = 356.
        bool special;
        int kit;
    } keys[] = {
        {'a', false, 97},
        {'A', false, 65},
        {27, false, OF_KEY_ESC},
        {8, false, OF_KEY_BACKSPACE},
        {9, false, OF_KEY_TAB},
        {13, false, OF_KEY_RETURN},
        {127, false, OF_KEY_DEL},
        {19, false, ofKeyWithCtrl('s')},
        {19, false, ofKeyWithCtrl('S')},
        {255, false, 255},
        {GLUT_KEY_F1, true, 257},
        {GLUT_KEY_LEFT, true, 356},
        {GLUT_KEY_F1, true, OF_KEY_F1},
        {GLUT_KEY_F5, true, OF_KEY_F5},
        {GLUT_KEY_F12, true, OF_KEY_F12},
        {GLUT_KEY_LEFT, true, OF_KEY_LEFT},
        {GLUT_KEY_UP, true, OF_KEY_UP},
        {GLUT_KEY_RIGHT, true, OF_KEY_RIGHT},
        {GLUT_KEY_DOWN, true, OF_KEY_DOWN},
        {GLUT_KEY_PAGE_UP, true, OF_KEY_PAGE_UP},
        {GLUT_KEY_PAGE_DOWN, true, OF_KEY_PAGE_DOWN},
        {GLUT_KEY_HOME, true, OF_KEY_HOME},
        {GLUT_KEY_END, true, OF_KEY_END},
        {GLUT_KEY_INSERT, true, OF_KEY_INSERT},
        {GLUT_KEY_SHIFT_L, true, OF_KEY_LEFT_SHIFT},
        {GLUT_KEY_SHIFT_R, true, OF_KEY_RIGHT_SHIFT},
        {GLUT_KEY_CTRL_L, true, OF_KEY_LEFT_CONTROL},
        {GLUT_KEY_CTRL_R, true, OF_KEY_RIGHT_CONTROL},
        {GLUT_KEY_ALT_L, true, OF_KEY_LEFT_ALT},
        {GLUT_KEY_ALT_R, true, OF_KEY_RIGHT_ALT},
        // A special key the kit has no name for still arrives above the characters.
        {GLUT_KEY_NUM_LOCK, true, OF_KEY_SPECIAL_OFFSET + GLUT_KEY_NUM_LOCK},
    };
    for (const auto& k : keys) {
        // A mismatch does not end the loop; the message adds "special" because the number alone
        // can mean two keys.
        EXPECT_EQ(ofKeyFromGlut(k.glut, k.special), k.kit)
            << k.glut << (k.special ? " special" : "");
    }
}

TEST(GlutInput, ModifiersAndButtonsBecomeTheKitsBits) {
    // The row with all three bits checks that each is translated independently of the others.
    struct {
        int glut;
        int kit;
    } modifiers[] = {
        {0, 0},
        {GLUT_ACTIVE_SHIFT, OF_KEY_MODIFIER_SHIFT},
        {GLUT_ACTIVE_CTRL, OF_KEY_MODIFIER_CTRL},
        {GLUT_ACTIVE_ALT, OF_KEY_MODIFIER_ALT},
        {GLUT_ACTIVE_SHIFT | GLUT_ACTIVE_CTRL | GLUT_ACTIVE_ALT,
         OF_KEY_MODIFIER_SHIFT | OF_KEY_MODIFIER_CTRL | OF_KEY_MODIFIER_ALT},
        // The kit has no bit for the Super key: it is not reported.
        {GLUT_ACTIVE_SUPER | GLUT_ACTIVE_CTRL, OF_KEY_MODIFIER_CTRL},
    };
    for (const auto& m : modifiers) {
        // Compares the whole mask, so an unknown bit passed through fails as surely as a missing
        // one.
        EXPECT_EQ(ofKeyModifiersFromGlut(m.glut), m.kit) << m.glut;
    }

    // GLUT counts buttons from 0 where X counts from 1, so X's wheel buttons 4 to 7 arrive as 3 to
    // 6, for which GLUT defines no names.
    struct {
        int glut;
        int kit;
    } buttons[] = {
        {GLUT_LEFT_BUTTON, OF_MOUSE_BUTTON_LEFT},
        {GLUT_MIDDLE_BUTTON, OF_MOUSE_BUTTON_MIDDLE},
        {GLUT_RIGHT_BUTTON, OF_MOUSE_BUTTON_RIGHT},
        {3, OF_MOUSE_BUTTON_WHEEL_UP},
        {4, OF_MOUSE_BUTTON_WHEEL_DOWN},
        {5, OF_MOUSE_BUTTON_WHEEL_LEFT},
        {6, OF_MOUSE_BUTTON_WHEEL_RIGHT},
    };
    for (const auto& b : buttons) {
        EXPECT_EQ(ofMouseButtonFromGlut(b.glut), b.kit) << b.glut;
    }
}

} // namespace
