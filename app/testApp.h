#pragma once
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
    ViewerOptions options;
    ParamPanel params{options, contrast, brightness};
    // The picture's placement, browsing and watch mode; goes first at destruction, before the
    // picture and the program.
    std::unique_ptr<PictureViewer> view = std::make_unique<PictureViewer>(options, shader, image);
};
