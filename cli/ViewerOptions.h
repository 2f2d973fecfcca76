#pragma once
#include "cli/ParamSetting.h"
#include "picture/PictureDecode.h"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

// The base names to hand to Shader::load for the vertex and the fragment shader.
struct ShaderNames {
    std::string vertex;
    std::string fragment;
};

// The sample depth an export writes: the picture's own as far as the format holds it, or the one
// --depth asks for.
enum class OutputDepth { Picture, Eight, Sixteen, Float };

// What the command line asks of the viewer. The defaults are the plain run: data/foo.png through
// data/myShader.vert/.frag at contrast 1 and brightness 0, in a window.
struct ViewerOptions {
    std::vector<std::string> pictures; // as given; empty for the default picture
    std::string shader = "myShader";   // base name, as given
    float brightness = 0.0f;
    float contrast = 1.0f;
    bool watch = false;
    std::string output; // export to this file or folder instead of opening a window
    int jpegQuality = 90;
    std::string format; // extension of batch exports; empty for png
    // The most pixels a picture may have (--max-pixels); more is refused before decoding.
    std::uint64_t maxPixels = kDefaultMaxPixels;
    // Pictures turned upright by their EXIF orientation (--no-auto-orient keeps them as stored).
    bool autoOrient = true;
    // The stored colour values passed through untouched (--colour stored), instead of the
    // picture's colours converted to sRGB.
    bool colourStored = false;
    // The shader is given linear-light sRGB in float textures, and what it draws is encoded back
    // to sRGB for the screen or the file (--linear).
    bool linear = false;
    std::vector<ParamSetting> settings; // --set, in the order given
    // --frag, in order: fragment shaders alone (or shader files of other kinds), as given; more
    // than one run as a chain.
    std::vector<std::string> fragments;
    bool listParams = false;      // --list-params: print the shader's parameters
    bool contrastGiven = false;   // -c was given
    bool brightnessGiven = false; // -b was given
    double time = 0;              // --time: the export's moment, in seconds
    int frames = 1;               // --frames: frames an export renders, the last written
    // --tile-margin: pixels each tile of a picture beyond the texture limit reads past its part.
    int tileMargin = 128;
    OutputDepth depth = OutputDepth::Picture;

    // The name to hand to ofImage::loadImage for picture i: the default through the data
    // folder or else the installed one, a picture from the command line relative to the
    // current folder.
    std::string picturePath(std::size_t i = 0) const;
    // The shader pair: a bare name file by file through the data folder or else the installed
    // one, a name with a folder part relative to the current folder.
    ShaderNames shaderNames() const;
    ShaderNames shaderNames(const std::string& installedFolder) const;
    bool exporting() const { return !output.empty(); }
    // The --frag file i to open, by the same rule as a picture from the command line.
    std::string fragmentPath(std::size_t i = 0) const;
    // -s NAME as an ISF filter: NAME.fs, and NAME.vs when there is one, found like the pair,
    // where there is no NAME.frag. False for the pair.
    bool isfShader(std::string& fragmentFile, std::string& vertexFile) const;
};

enum class ViewerCommand {
    Run,   // go on with the options
    Done,  // --help or --version was answered: exit 0
    Usage, // a bad command line was reported: exit 2
};

// Parses argv with getopt_long. --help and --version write to `out`; a bad option or value
// writes one line naming it and the usage hint to `err`.
ViewerCommand parseViewerOptions(int argc, char** argv, ViewerOptions& options, std::ostream& out,
                                 std::ostream& err);

// The text of --help.
std::string viewerUsage();
