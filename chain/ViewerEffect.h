#pragma once
#include "chain/PassChain.h"
#include "cli/ViewerOptions.h"
#include "kinds/EffectPlan.h"
#include "params/ParamModel.h"
#include "params/PictureTexture.h"

#include <memory>
#include <string>
#include <vector>

class Shader;
class ofImage;

// The shaders the command line names when they are more than the plain path serves: a fragment
// shader of another GLSL version, an ISF filter (--frag FILE.fs, or -s NAME finding NAME.fs),
// a Shadertoy or libretro shader, a libretro preset, several --frag in a chain, a --set NAME=FILE
// picture. The window, export and --list-params all build and draw them through this. Needs a
// current GL context for build() and the picture.
class ViewerEffect {
public:
    explicit ViewerEffect(const ViewerOptions& options);
    ~ViewerEffect();
    ViewerEffect(const ViewerEffect&) = delete;
    ViewerEffect& operator=(const ViewerEffect&) = delete;

    // Whether the options need the pass chain; otherwise nothing here is used.
    bool chained() const { return isChained; }

    // Reads the files, makes their plans and builds them. On success the output's program is in
    // `shader` (its previous one deleted) and the parameters are found anew; on failure nothing
    // changes and `report` says why, its first line naming the file and the line or key.
    bool build(Shader& shader, std::vector<std::string>& report);
    // The files the shaders are made of, as of the last build (for watch mode).
    std::vector<std::string> files() const;

    // The parameters of the last good build, with what the files declare of them; `revision`
    // changes with every good build.
    const std::vector<Param>& parameters() const { return chain->parameters(); }
    unsigned long revision() const { return builds; }
    // A parameter set for export and --list-params: the parameters, -c/-b as the starts of
    // contrast and brightness, the --set values applied; its problems() include --set pictures
    // that no shader takes.
    ParamSet paramSet() const;
    // The --set values of numbers (the pictures went into the plans).
    std::vector<ParamSetting> valueSettings() const;
    // Lines for the band: --set pictures no shader takes, and the files' warnings.
    const std::vector<std::string>& notes() const { return bandNotes; }
    // What the files warn of (a silent texture for sound); export and --list-params go on.
    const std::vector<std::string>& warnings() const { return planWarnings; }

    // The picture as the first shader reads it: from the image, uploaded again when its pixels
    // change. Returns the chain to draw (with the output program in use); null when there is no
    // picture.
    ofBaseDraws* picture(ofImage& image);
    // The same from a texture of the caller's (rows bottom first).
    PassChain& picture(GLuint texture, int width, int height, SampleType sample,
                       unsigned long revision);
    PassChain& output() { return *chain; }

private:
    ViewerOptions options;
    bool isChained = false;
    std::vector<std::string> lastFiles;
    std::unique_ptr<PassChain> chain;
    std::vector<std::string> pictureProblems, planWarnings, bandNotes;
    unsigned long builds = 0;
    PictureTexture texture;
    unsigned long textureRevision = 0;
};

// The moment of frame `index` of an export at `time`, 1/60 s after the one before.
FrameInfo exportFrame(double time, int index);
// Today as DATE gives it: year, month 1-12, day, seconds since midnight.
std::array<float, 4> frameDate();
