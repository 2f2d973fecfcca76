#pragma once

// GLUT's numbers for keys, modifiers and mouse buttons in the kit's codes (window/ofKeyCodes.h).
// No GLUT in the interface, so the translation is checked without a window.

// A key from GLUT's keyboard callback (`special` false: a character) or special-key callback.
int ofKeyFromGlut(int glutKey, bool special);
// glutGetModifiers()'s bits as OF_KEY_MODIFIER_* bits.
int ofKeyModifiersFromGlut(int glutModifiers);
// A button from GLUT's mouse callback, the wheel included.
int ofMouseButtonFromGlut(int glutButton);
