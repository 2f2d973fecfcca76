#include "app/testApp.h"

#include "app/ofAppRunner.h"
#include "graphics/ofGraphics.h"
#include "picture/ofPictureLoader.h"
#include "graphics/ofUtils.h"
#include "util/ofDataPath.h"

#include <utility>

namespace {
const float step = 0.01f;
}

testApp::testApp(ViewerOptions opts) : options(std::move(opts)) {}

testApp::~testApp() {}

void testApp::setup() {
    ofSetFrameRate(60);
    const ShaderNames shaderNames = options.shaderNames();
    if (options.watch) {
        live = std::make_unique<LiveReload>(
            shader, image, ofToDataPath(shaderNames.vertex + ".vert"),
            ofToDataPath(shaderNames.fragment + ".frag"), ofToDataPath(options.picturePath()));
        live->setup();
    } else {
        // The picture decodes in its own process while the shader compiles.
        const auto picture =
            ofStartPictureDecode(ofToDataPath(options.picturePath()), image.textureLimit());
        shader.load(shaderNames.vertex, shaderNames.fragment);
        image.loadImage(*picture);
    }
    contrast = options.contrast;
    brightness = options.brightness;
}

void testApp::update() {
    if (live) {
        live->update();
    }
}

void testApp::draw() {
    ofSetColor(255, 255, 255, 255);
    shader.begin();
    shader.setUniform1f("contrast", contrast);
    shader.setUniform1f("brightness", brightness);
    image.draw(10, 40);
    shader.end();

    ofDrawBitmapString("fps: " + ofToString(ofGetFrameRate(), 7), 10, 18);
    ofDrawBitmapString("brightness (a/s) : " + ofToString(brightness, 7), 10, 28);
    ofDrawBitmapString("contrast (z/x): " + ofToString(contrast, 7), 10, 38);
    if (live) {
        live->draw();
    }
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
        break;
    }
}

void testApp::windowResized(int, int) {}
void testApp::keyReleased(int) {}
void testApp::mouseMoved(int, int) {}
void testApp::mouseDragged(int, int, int) {}
void testApp::mousePressed(int, int, int) {}
void testApp::mouseReleased(int, int, int) {}
