#pragma once
#include "cli/ViewerOptions.h"
#include "params/ParamModel.h"
#include "params/PictureTexture.h"
#include "params/ViewerShader.h"
#include "util/ofGL.h"

#include <string>
#include <vector>

class Shader;
class ofImage;

// The window's side of the shader's parameters: finds them after each build, sets them every
// frame, binds the picture as the program samples it, lists them at the top right, and takes the
// parameter keys. contrast and brightness stay the viewer's own two values.
class ParamPanel {
public:
    ParamPanel(const ViewerOptions& options, float& contrast, float& brightness);

    // Once per frame: finds the parameters again when the program was rebuilt.
    void update(const Shader& shader);
    // Sets contrast and brightness exactly as the viewer always did, then every other parameter.
    // Call between the shader's begin() and end().
    void apply(Shader& shader);
    // What to draw for the image's picture: for a sampler2D (with rectangle textures about) a 2D
    // texture of it with 0..1 coordinates; null when the image draws itself as always.
    ofBaseDraws* picture(ofImage& image);
    // The parameter list at the top right and, without a band of someone else's, the notes at
    // the bottom.
    void draw(bool notesShownElsewhere);
    // Up/Down/Left/Right (Shift: ten steps), Tab, r, R and Enter; false for any other key.
    // Enter's command line names `picture`, or the options' picture when it is empty.
    bool keyPressed(int key, bool shift, const std::string& picture = "");

    // What the on-screen band should say about the parameters: --set values still waiting and a
    // picture the program cannot sample.
    std::vector<std::string> notes() const;
    const ParamSet& parameters() const { return set; }

private:
    void syncIn();
    void syncOut();

    const ViewerOptions& options;
    float& contrast;
    float& brightness;
    ParamSet set;
    GLuint program = 0;
    SamplerChoice sampler;
    bool rectangleTextures = false;
    bool listEverything = false; // a parameter key was pressed: contrast and brightness listed too
    PictureTexture normalised;
    unsigned long normalisedRevision = 0;
    bool normalisedFailed = false;
};
