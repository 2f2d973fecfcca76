#pragma once
#include "window/ofAppBaseWindow.h"
#include "window/ofBaseApp.h"

#include <string>

// Records the window as the current window and creates it with its OpenGL context.
void ofSetupOpenGL(ofAppBaseWindow* window, int w, int h, int screenMode);

// Takes ownership of the app, calls setup and update once and enters the frame loop, which
// never returns. The app is deleted by the exit handler when the process exits.
void ofRunApp(ofBaseApp* app);

ofBaseApp* ofGetAppPtr();
ofAppBaseWindow* ofGetWindowPtr();

// 0 turns the frame cap off.
void ofSetFrameRate(int targetRate);
// The smoothed, measured frame rate.
float ofGetFrameRate();
int ofGetFrameNum();
// The modifier keys (OF_KEY_MODIFIER_*) held with the key or mouse button being handled; 0
// outside those callbacks.
int ofGetKeyModifiers();

// The window's title bar; nothing before the window exists.
void ofSetWindowTitle(const std::string& title);

// Background colour used by the display pass's clear, components 0..1.
void ofSetBackgroundColorf(float r, float g, float b, float a);
const float* ofGetBackgroundColorf();

// The at-exit handler: closes the image library, calls the app's exit and deletes the app.
void ofExitCallback();
// True once the exit handler has started; late toolkit callbacks must not act any more.
bool ofIsExiting();
