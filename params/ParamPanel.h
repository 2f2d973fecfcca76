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

    // Once per frame: finds the parameters again when the program was rebuilt. With `found`,
    // they are those (a chain's), taken again whenever `revision` changes.
    void update(const Shader& shader, const std::vector<Param>* found = nullptr,
                unsigned long revision = 0);
    // After a frame is drawn: events fired by a key are false again.
    void endFrame() { set.endFrame(); }
    // Extra notes for the band (someone else's problems with the settings).
    void setExtraNotes(std::vector<std::string> lines) { extraNotes = std::move(lines); }
    // Sets contrast and brightness exactly as the viewer always did, then every other parameter.
    // Call between the shader's begin() and end().
    void apply(Shader& shader);
    // What to draw for the image's picture: for a sampler2D (with rectangle textures about) a 2D
    // texture of it with 0..1 coordinates, for a program with no sampler a quad with 0..1
    // coordinates; null when the image draws itself as always.
    ofBaseDraws* picture(ofImage& image);
    // The parameter list at the top right and, without a band of someone else's, the notes at
    // the bottom.
    void draw(bool notesShownElsewhere);
    // Up/Down/Left/Right (Shift: ten steps), Tab, r, R and Enter; false for any other key.
    // Enter's command line names `picture`, or the options' picture when it is empty, and
    // `extra` options (a chain's --time) before it.
    bool keyPressed(int key, bool shift, const std::string& picture = "",
                    const std::string& extra = "");
    // Shift+drag: the selected point parameter (or the first) to (x, y), in picture pixels with
    // y up, or its 0..1 share of the picture when its bounds are 0..1. False without one.
    bool setPoint(float x, float y, int width, int height);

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
    CoordinateQuad coordinates;
    unsigned long foundRevision = 0;
    std::vector<std::string> extraNotes;
    unsigned long normalisedRevision = 0;
    bool normalisedFailed = false;
};
