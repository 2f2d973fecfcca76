#include "window/ofGlutInput.h"

#include "window/ofGlut.h"
#include "window/ofKeyCodes.h"

int ofKeyFromGlut(int glutKey, bool special) {
    return special ? glutKey + OF_KEY_SPECIAL_OFFSET : glutKey & 0xff;
}

int ofKeyModifiersFromGlut(int glutModifiers) {
    return ((glutModifiers & GLUT_ACTIVE_SHIFT) ? OF_KEY_MODIFIER_SHIFT : 0) |
           ((glutModifiers & GLUT_ACTIVE_CTRL) ? OF_KEY_MODIFIER_CTRL : 0) |
           ((glutModifiers & GLUT_ACTIVE_ALT) ? OF_KEY_MODIFIER_ALT : 0);
}

// freeglut numbers X's buttons from 0, so the wheel is 3 to 6 when no wheel callback is set.
int ofMouseButtonFromGlut(int glutButton) {
    switch (glutButton) {
    case GLUT_LEFT_BUTTON:
        return OF_MOUSE_BUTTON_LEFT;
    case GLUT_MIDDLE_BUTTON:
        return OF_MOUSE_BUTTON_MIDDLE;
    case GLUT_RIGHT_BUTTON:
        return OF_MOUSE_BUTTON_RIGHT;
    default:
        return glutButton;
    }
}
