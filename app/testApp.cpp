/*
 * Ties the window's frame loop and input events to a picture view, a parameter panel and a shader
 * effect. Each frame, update() feeds the panel and, for a chain, passes on the clock and mouse;
 * draw() then hands over the current contrast and brightness, draws the picture and lays text
 * above it. Mouse events reach the view first, and a key goes to the panel only when the view
 * declines it. The mouse handlers leave their state in members that the next chained update()
 * reads.
 */
#include "app/testApp.h"

#include "window/ofAppRunner.h"
#include "util/ofTime.h"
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
    // Chosen at each call, so the answer follows a switch between a chain and a single shader.
    view->setPictureSource([this] {
        return effect.chained() ? effect.picture(image) : params.picture(image);
    });
    contrast = options.contrast;
    brightness = options.brightness;
}

void testApp::update() {
    view->update();
    if (effect.chained()) {
        params.update(shader, &effect.parameters(), effect.revision());
        // A pass that cannot run for this picture (a size it cannot have) says so in the band.
        std::vector<std::string> notes = effect.notes();
        if (!effect.output().problem().empty()) {
            notes.push_back(effect.output().problem());
        }
        params.setExtraNotes(notes);
        effect.output().setFrame(nextFrame());
    } else {
        params.update(shader);
    }
    view->setNotes(params.notes());
}

// Advances the clock as well as reading it, so it must run once per frame. The first delta is 0;
// frames at 2.000 s and 2.016 s give 0.016. Only chained frames call it, so after a spell without
// a chain the delta spans the whole gap.
FrameInfo testApp::nextFrame() {
    FrameInfo frame;
    frame.time = ofGetElapsedTimeMillis() / 1000.0;
    frame.delta = frameIndex > 0 ? frame.time - lastTime : 0;
    frame.index = frameIndex++;
    lastTime = frame.time;
    frame.date = frameDate();
    float x = 0, y = 0;
    if (view->cursorOnPicture(x, y)) {
        frame.cursor = {x, y};
        if (leftDown) {
            mouseAtX = x;
            mouseAtY = y;
        }
    }
    // The sign carries the button: a press at 120, 80 gives 120, 80 while held and -120, -80 after
    // release. The position follows the cursor only while the button is down.
    frame.mouse = {mouseAtX, mouseAtY, leftDown ? pressX : -pressX, leftDown ? pressY : -pressY};
    return frame;
}

void testApp::draw() {
    ofSetColor(255, 255, 255, 255);
    if (effect.chained()) {
        effect.output().setValues(params.parameters().params(), contrast, brightness);
    }
    view->drawPicture([&] { params.apply(shader); });
    params.endFrame();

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
            // A shader that moves with time is exported at the moment shown.
            const std::string when = effect.chained() && effect.output().animated()
                                         ? "--time " + ofToString(lastTime, 3)
                                         : "";
            params.keyPressed(key, ofGetKeyModifiers() & OF_KEY_MODIFIER_SHIFT,
                              view->browsedPicture(), when);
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
    if (pointing) {
        pointAt(x, y);
    }
}
void testApp::mousePressed(int x, int y, int button) {
    // Shift and the left button set a point parameter of the shader instead of moving the
    // picture, when it has one.
    pointing = button == OF_MOUSE_BUTTON_LEFT && effect.chained() &&
               (ofGetKeyModifiers() & OF_KEY_MODIFIER_SHIFT) != 0;
    view->mousePressed(x, y, button, !pointing);
    if (button == OF_MOUSE_BUTTON_LEFT) {
        float px = 0, py = 0;
        // A press beside the picture leaves leftDown false, so the shader keeps the earlier press
        // point.
        if (view->cursorOnPicture(px, py)) {
            leftDown = true;
            pressX = mouseAtX = px;
            pressY = mouseAtY = py;
        }
    }
    if (pointing) {
        pointAt(x, y);
    }
}
void testApp::mouseReleased(int x, int y, int button) {
    view->mouseReleased(x, y, button);
    if (button == OF_MOUSE_BUTTON_LEFT) {
        leftDown = false;
        pointing = false;
    }
}

// Uses the view's cursor instead of the window coordinates; both callers give the view the event
// first. Off the picture the point keeps its value.
void testApp::pointAt(int, int) {
    float px = 0, py = 0;
    if (view->cursorOnPicture(px, py)) {
        params.setPoint(px, py, image.width, image.height);
    }
}
void testApp::mouseExited() {
    view->mouseExited();
}
