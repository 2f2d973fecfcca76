#pragma once

// The kit's input codes, the only ones an app needs: keyPressed and keyReleased receive an
// ordinary key as its 8-bit character code (Shift+a is 'A', Ctrl+s is 19, see ofKeyWithCtrl) and
// a special key as the toolkit's number for it plus OF_KEY_SPECIAL_OFFSET; the mouse callbacks
// receive the OF_MOUSE_BUTTON_* numbers; ofGetKeyModifiers() answers OF_KEY_MODIFIER_* bits.
// The window (ofAppGlutWindow) makes these out of GLUT's numbers, nothing else does.

constexpr int OF_KEY_SPECIAL_OFFSET = 256;

// Keys that arrive as characters.
constexpr int OF_KEY_BACKSPACE = 8;
constexpr int OF_KEY_TAB = 9;
constexpr int OF_KEY_RETURN = 13;
constexpr int OF_KEY_ESC = 27;
constexpr int OF_KEY_DEL = 127;

// Ctrl with a letter arrives as the letter's control character.
constexpr int ofKeyWithCtrl(char letter) {
    return letter & 0x1f;
}

// Special keys.
constexpr int OF_KEY_F1 = OF_KEY_SPECIAL_OFFSET + 1;
constexpr int OF_KEY_F2 = OF_KEY_SPECIAL_OFFSET + 2;
constexpr int OF_KEY_F3 = OF_KEY_SPECIAL_OFFSET + 3;
constexpr int OF_KEY_F4 = OF_KEY_SPECIAL_OFFSET + 4;
constexpr int OF_KEY_F5 = OF_KEY_SPECIAL_OFFSET + 5;
constexpr int OF_KEY_F6 = OF_KEY_SPECIAL_OFFSET + 6;
constexpr int OF_KEY_F7 = OF_KEY_SPECIAL_OFFSET + 7;
constexpr int OF_KEY_F8 = OF_KEY_SPECIAL_OFFSET + 8;
constexpr int OF_KEY_F9 = OF_KEY_SPECIAL_OFFSET + 9;
constexpr int OF_KEY_F10 = OF_KEY_SPECIAL_OFFSET + 10;
constexpr int OF_KEY_F11 = OF_KEY_SPECIAL_OFFSET + 11;
constexpr int OF_KEY_F12 = OF_KEY_SPECIAL_OFFSET + 12;
constexpr int OF_KEY_LEFT = OF_KEY_SPECIAL_OFFSET + 100;
constexpr int OF_KEY_UP = OF_KEY_SPECIAL_OFFSET + 101;
constexpr int OF_KEY_RIGHT = OF_KEY_SPECIAL_OFFSET + 102;
constexpr int OF_KEY_DOWN = OF_KEY_SPECIAL_OFFSET + 103;
constexpr int OF_KEY_PAGE_UP = OF_KEY_SPECIAL_OFFSET + 104;
constexpr int OF_KEY_PAGE_DOWN = OF_KEY_SPECIAL_OFFSET + 105;
constexpr int OF_KEY_HOME = OF_KEY_SPECIAL_OFFSET + 106;
constexpr int OF_KEY_END = OF_KEY_SPECIAL_OFFSET + 107;
constexpr int OF_KEY_INSERT = OF_KEY_SPECIAL_OFFSET + 108;
// The modifier keys themselves, pressed and released like any other key.
constexpr int OF_KEY_LEFT_SHIFT = OF_KEY_SPECIAL_OFFSET + 112;
constexpr int OF_KEY_RIGHT_SHIFT = OF_KEY_SPECIAL_OFFSET + 113;
constexpr int OF_KEY_LEFT_CONTROL = OF_KEY_SPECIAL_OFFSET + 114;
constexpr int OF_KEY_RIGHT_CONTROL = OF_KEY_SPECIAL_OFFSET + 115;
constexpr int OF_KEY_LEFT_ALT = OF_KEY_SPECIAL_OFFSET + 116;
constexpr int OF_KEY_RIGHT_ALT = OF_KEY_SPECIAL_OFFSET + 117;

// Modifier bits held with the key or mouse button being handled.
constexpr int OF_KEY_MODIFIER_SHIFT = 1;
constexpr int OF_KEY_MODIFIER_CTRL = 2;
constexpr int OF_KEY_MODIFIER_ALT = 4;

// Mouse buttons. Each notch of the wheel is a press and a release of one of the wheel buttons.
constexpr int OF_MOUSE_BUTTON_LEFT = 0;
constexpr int OF_MOUSE_BUTTON_MIDDLE = 1;
constexpr int OF_MOUSE_BUTTON_RIGHT = 2;
constexpr int OF_MOUSE_BUTTON_WHEEL_UP = 3;
constexpr int OF_MOUSE_BUTTON_WHEEL_DOWN = 4;
constexpr int OF_MOUSE_BUTTON_WHEEL_LEFT = 5;
constexpr int OF_MOUSE_BUTTON_WHEEL_RIGHT = 6;
