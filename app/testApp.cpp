#include "app/testApp.h"

#include "window/ofAppRunner.h"
#include "graphics/ofGraphics.h"
#include "graphics/ofUtils.h"

#include <utility>

namespace {
const float step = 0.01f;
}

testApp::testApp(ViewerOptions opts) : options(std::move(opts)) {}

testApp::~testApp() {}

void testApp::setup() {
    ofSetFrameRate(60);
    view->setup();
    view->setPictureSource([this] { return params.picture(image); });
    contrast = options.contrast;
    brightness = options.brightness;
}

void testApp::update() {
    view->update();
    params.update(shader);
    view->setNotes(params.notes());
}

void testApp::draw() {
    ofSetColor(255, 255, 255, 255);
    view->drawPicture([&] { params.apply(shader); });

    ofDrawBitmapString("fps: " + ofToString(ofGetFrameRate(), 7), 10, 18);
    ofDrawBitmapString("brightness (a/s) : " + ofToString(brightness, 7), 10, 28);
    ofDrawBitmapString("contrast (z/x): " + ofToString(contrast, 7), 10, 38);
    params.draw(view->watching());
    view->drawOverlay();
}

void testApp::keyPressed(int key) {
    switch (key) {
    case 'a':
    case 'A':
        brightness += step;
        break;
    case 's':
    case 'S':
        brightness -= step;
        break;
    case 'z':
    case 'Z':
        contrast += step;
        break;
    case 'x':
    case 'X':
        contrast -= step;
        break;
    default:
        if (!view->keyPressed(key, [&] { params.apply(shader); })) {
            params.keyPressed(key, ofGetKeyModifiers() & OF_KEY_MODIFIER_SHIFT,
                              view->browsedPicture());
        }
        break;
    }
}

void testApp::windowResized(int w, int h) {
    view->windowResized(w, h);
}
void testApp::keyReleased(int) {}
void testApp::mouseMoved(int x, int y) {
    view->mouseMoved(x, y);
}
void testApp::mouseDragged(int x, int y, int) {
    view->mouseDragged(x, y);
}
void testApp::mousePressed(int x, int y, int button) {
    view->mousePressed(x, y, button);
}
void testApp::mouseReleased(int x, int y, int button) {
    view->mouseReleased(x, y, button);
}
void testApp::mouseExited() {
    view->mouseExited();
}
