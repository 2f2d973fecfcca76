#pragma once
#include "live/FileWatcher.h"
#include "picture/PictureLoader.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class Shader;
class ofImage;

// A shader that someone else builds (shaders of other kinds, a chain): the files it is made of,
// which may change with each build, and the build, which leaves the running program as it is
// when it fails and then says why in `report`, one line naming the file first.
struct LiveShader {
    std::function<std::vector<std::string>()> files;
    std::function<bool(std::vector<std::string>& report)> build;
};

// Watch mode: keeps the viewer's shader and picture in step with their files. A shader pair
// that does not build, or a picture that does not decode, leaves the last good one in place
// and its reason on screen until a good version arrives.
class LiveReload {
public:
    // The files as they are opened (data-folder names already resolved). An empty vertex path
    // builds the fragment shader on the viewer's pass-through vertex shader.
    LiveReload(Shader& shader, ofImage& image, std::string vertexPath, std::string fragmentPath,
               std::string picturePath);
    LiveReload(Shader& shader, ofImage& image, LiveShader built, std::string picturePath);
    ~LiveReload();
    LiveReload(const LiveReload&) = delete;
    LiveReload& operator=(const LiveReload&) = delete;

    // Starts watching, then builds the shader and starts the picture's decode.
    void setup();
    // Once per frame: takes in file changes and a finished decode. Never blocks.
    void update();
    // The message band, when there is something to say; call after everything else is drawn.
    void draw();

    // Lines of someone else's to show in the band after the reload's own, e.g. about the
    // shader's parameters.
    void setNotes(const std::vector<std::string>& notes);

    // How a decoded picture is taken in and the limit its decode keeps to, instead of the
    // image's own upload and texture limit; call before setup().
    void setPictureTaker(std::function<void(DecodedPicture&&)> take,
                         std::function<DecodeLimit()> limit) {
        takePicture = std::move(take);
        pictureLimit = std::move(limit);
    }

    // What the band shows, one entry per screen line before fitting to the window.
    const std::vector<std::string>& messages() const { return lines; }

private:
    void buildShader();
    void watchBuiltFiles();
    void startPicture();
    void finishPicture();
    void refreshLines();

    Shader& shader;
    ofImage& image;
    std::string vertexPath, fragmentPath, picturePath;
    LiveShader built;
    std::set<std::string> builtFiles;
    FileWatcher watcher;
    std::unique_ptr<PictureJob> pictureJob;
    std::function<void(DecodedPicture&&)> takePicture;
    std::function<DecodeLimit()> pictureLimit;
    bool pictureAgain = false; // the file changed while a decode was under way
    bool hadProgram = false;
    bool hadPicture = false;
    unsigned long watchRevision = ~0ul;
    std::vector<std::string> shaderLines, pictureLines, watchLines, noteLines;
    std::vector<std::string> lines;
};
