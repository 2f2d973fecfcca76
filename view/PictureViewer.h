#pragma once
#include "cli/ViewerOptions.h"
#include "export/ExactLookup.h"
#include "export/TileQuad.h"
#include "shader/Shader.h"
#include "view/PictureAhead.h"
#include "view/LinearFrame.h"
#include "view/PictureList.h"
#include "view/ShadedCache.h"
#include "view/ViewTransform.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class LiveReload;
class Shader;
class ViewerEffect;
class ofBaseDraws;
class ofImage;

// The window's picture side: placement, fit, zoom and pan; browsing a list of pictures with
// their neighbours decoded ahead; the value line under the cursor; the picture with or without
// the shader; saving the shaded picture. The viewer app hands its callbacks over.
class PictureViewer {
public:
    // `effect` builds and draws the shaders when they are more than the plain path serves.
    PictureViewer(const ViewerOptions& options, Shader& shader, ofImage& image,
                  ViewerEffect& effect);
    ~PictureViewer();
    PictureViewer(const PictureViewer&) = delete;
    PictureViewer& operator=(const PictureViewer&) = delete;

    // The decode of the one picture the options name (no list, no watch mode), started before
    // the window and its GL driver exist, for a window of that size, against limits every driver
    // offers; null for any other run. setup() takes it, checked against the driver's limits.
    static std::unique_ptr<PictureJob> startEarly(const ViewerOptions& options, int windowWidth,
                                                  int windowHeight);
    void takeEarly(std::unique_ptr<PictureJob> job) { early = std::move(job); }
    // Builds the shader and loads the first picture (or starts watch mode).
    void setup();
    void update();
    // Draws the picture; `uniforms` sets the program's values once it is in use.
    void drawPicture(const std::function<void()>& uniforms);
    // What goes over everything else: the message band, the value line, notes.
    void drawOverlay();
    // What to draw for the picture when not the image itself (null: the image), asked each time.
    void setPictureSource(std::function<ofBaseDraws*()> source) {
        pictureSource = std::move(source);
    }
    // Lines for the watch-mode band after its own; without watch mode they are someone else's.
    void setNotes(const std::vector<std::string>& notes);
    bool watching() const { return live != nullptr; }
    // The picture being browsed, as its list names it; empty when not browsing.
    std::string browsedPicture() const { return browse && !list.empty() ? list.current() : ""; }

    // Ctrl+S renders with `uniforms` setting the program's values. True when the key was the
    // window's.
    bool keyPressed(int key, const std::function<void()>& uniforms);
    void windowResized(int w, int h);
    void mouseMoved(int x, int y);
    void mouseDragged(int x, int y);
    // The cursor left the window, where no motion is reported.
    void mouseExited();
    // `pan`: a left-button drag from here moves the picture.
    void mousePressed(int x, int y, int button, bool pan = true);
    // The picture point under the cursor, in picture pixels from its bottom-left corner (y up);
    // false when the cursor is off the picture.
    bool cursorOnPicture(float& x, float& y) const;
    void mouseReleased(int x, int y, int button);

    const ViewTransform& transform() const { return view; }
    const PictureList& pictures() const { return list; }

private:
    void loadShader();
    void watch(const std::string& picture);
    void step(void (PictureList::*move)());
    void showWhenReady(bool wait);
    void startAhead();
    void save(const std::function<void()>& uniforms);
    void syncPicture();
    // The decode limit of a picture shown first: reduced, where its format allows, to what the
    // fitted view needs.
    DecodeLimit firstLimit() const;
    // Takes a decoded picture in; a reduced one is shown while its full decode follows.
    void takeIn(DecodedPicture&& picture, const std::string& path, bool replace);
    // Starts the full decode of a reduced picture once it has been drawn, and takes it in when it
    // is there (waiting for it with `wait`).
    void followFull(bool wait);
    void dropFull();
    // The image takes the picture in; with --linear as linear light.
    void upload(DecodedPicture&& picture, bool replace);
    // Keeps a picture beyond the texture size at its own size, for its tiles.
    void keepFull(DecodedPicture&& picture);
    // Draws what the view shows of a picture beyond the texture size, when the view is larger than
    // its reduced copy, from tiles of the picture itself; false when the copy is drawn instead.
    bool drawTiles(const std::function<void()>& uniforms);
    // The program that draws tiles of the picture, rebuilt when the shader changes; false when
    // the shader cannot draw tiles.
    bool readyTileShader();
    // The exact twin of the shader when it reads `picture` as a sampler2D of the plain path, or
    // null.
    ExactLookup* exactFor(ofBaseDraws* picture);
    int shownPictureWidth() const;
    int shownPictureHeight() const;
    void drawShown(const std::function<void()>& uniforms);
    void readValue(bool fromScreen);
    void setBand(const std::vector<std::string>& messages);
    void note(const std::string& text);

    ViewerOptions options;
    Shader& shader;
    ViewerEffect& effect;
    ofImage& image;
    ViewTransform view;
    ShadedCache cache;
    LinearFrame linearFrame;
    // The image holds linear light made of samples of this kind (--linear).
    bool imageLinear = false;
    bool inLinearFrame = false; // the picture is being drawn into linearFrame
    SampleType storedSample = SampleType::Byte;
    PictureList list;
    PictureAhead ahead;
    std::unique_ptr<LiveReload> live;
    std::unique_ptr<PictureJob> early;
    // The picture in the image is a reduced decode of `fullPath` (at fullWidth x fullHeight),
    // drawn at its own size's place until the full decode (`fullJob`) replaces it.
    std::string fullPath;
    std::unique_ptr<PictureJob> fullJob;
    int fullWidth = 0, fullHeight = 0;
    bool reducedDrawn = false;
    bool fullGivenUp = false; // its full decode failed: the reduced picture stays
    // The picture is beyond the driver's texture size: the image holds a reduced copy of it for
    // good, and no full decode follows.
    bool beyondLimit = false;
    std::unique_ptr<DecodedPicture> fullPicture; // such a picture at its own size
    bool fullLinear = false;                     // as linear light (--linear)
    Shader tileShader;                           // the program rebuilt for tiles, and
    GLuint tileShaderOf = 0;                     // the program it was rebuilt from
    bool tileShaderBuilt = false;
    TileSampler tileSampler = TileSampler::None;
    ExactLookup exactLookup;  // a sampler2D's program rebuilt to read texel centres exactly,
    GLuint exactLookupOf = 0; // and the program it was rebuilt from
    std::vector<std::unique_ptr<TileQuad>> viewTiles; // what the view showed last
    std::vector<int> viewTilesKey;
    bool tilesDrawn = false; // the last frame drew them
    std::function<ofBaseDraws*()> pictureSource;

    bool browse = false;
    bool pending = false;         // the current entry is not on screen yet
    bool failed = false;          // the current entry could not be decoded
    bool aheadDue = false;        // the neighbours start decoding after the next frame
    bool drawnSinceShown = false; // a frame has been drawn since the current entry was shown
    bool unshaded = false;
    unsigned long shownRevision = 0;
    // What the picture is being drawn with while that differs from the shaded texture, and since
    // when.
    std::vector<double> settling;
    std::uint64_t settlingSince = 0;
    int shownWidth = -1, shownHeight = -1;

    int mouseX = -1, mouseY = -1;
    bool cursorIn = false;
    bool dragging = false;
    std::string valueLine;
    std::vector<std::string> band;
    std::string noteText;
    std::uint64_t noteUntil = 0;
};
