#pragma once
#include "chain/ViewerEffect.h"
#include "cli/ViewerOptions.h"
#include "params/ParamPanel.h"
#include "window/ofBaseApp.h"
#include "graphics/ofImage.h"
#include "shader/Shader.h"
#include "view/PictureViewer.h"

#include <memory>

// The viewer: one picture drawn through a shader whose contrast and brightness the keys change.
class testApp : public ofBaseApp {
public:
    testApp() = default;
    explicit testApp(ViewerOptions options);
    // The decode of the picture started before the window (PictureViewer::startEarly).
    void takeEarlyPicture(std::unique_ptr<PictureJob> job) { view->takeEarly(std::move(job)); }
    // Members go in reverse order: the picture's texture first, then the shader program.
    ~testApp() override;

    void setup() override;
    void update() override;
    void draw() override;

    void windowResized(int w, int h) override;
    void keyPressed(int key) override;
    void keyReleased(int key) override;
    void mouseMoved(int x, int y) override;
    void mouseDragged(int x, int y, int button) override;
    void mousePressed(int x, int y, int button) override;
    using ofBaseApp::mouseReleased;
    void mouseReleased(int x, int y, int button) override;
    void mouseExited() override;

    Shader shader;
    ofImage image;
    float contrast = 1.0f;
    float brightness = 0.0f;

private:
    void pointAt(int x, int y);
    FrameInfo nextFrame();

    ViewerOptions options;
    ParamPanel params{options, contrast, brightness};
    // Shaders of other kinds and chains; the program it draws the output with is `shader`.
    ViewerEffect effect{options};
    // The picture's placement, browsing and watch mode; goes first at destruction, before the
    // picture and the program.
    std::unique_ptr<PictureViewer> view =
        std::make_unique<PictureViewer>(options, shader, image, effect);

    // The window's clock and mouse as the shaders are told them.
    int frameIndex = 0;
    double lastTime = 0;
    bool leftDown = false;
    bool pointing = false; // a Shift+drag sets a point parameter
    float pressX = 0, pressY = 0, mouseAtX = 0, mouseAtY = 0;
};
