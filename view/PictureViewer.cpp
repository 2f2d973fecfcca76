#include "view/PictureViewer.h"

#include "export/ExportDepth.h"
#include "export/OffscreenRenderer.h"
#include "export/PictureWriter.h"
#include "export/formats/OutputFormats.h"
#include "graphics/MessageBand.h"
#include "graphics/ofGraphics.h"
#include "graphics/ofImage.h"
#include "graphics/ofProjection.h"
#include "chain/ViewerEffect.h"
#include "live/LiveReload.h"
#include "params/PictureTexture.h"
#include "params/ViewerShader.h"
#include "picture/PictureDecode.h"
#include "shader/Shader.h"
#include "util/ofDataPath.h"
#include "util/ofGL.h"
#include "util/ofLog.h"
#include "util/ofTextureLayout.h"
#include "util/ofTime.h"
#include "view/ReducedCopy.h"
#include "view/ViewerText.h"
#include "window/ofAppRunner.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <malloc.h>
#include <thread>

namespace {

constexpr std::uint64_t kNoteMillis = 4000;
// How long the picture and its values rest before the picture is shaded at its own resolution.
constexpr std::uint64_t kSettleMillis = 100;
// The full-resolution shading is spread over frames, this many picture pixels a frame, so that a
// key pressed meanwhile waits for one band at most.
constexpr std::size_t kShadePixelsPerFrame = std::size_t(2) << 20;
// The pictures decoded ahead are read through this many bytes a frame (see PictureAhead::warm).
constexpr std::size_t kWarmBytesPerFrame = std::size_t(4) << 20;
// Beyond every level: always written, and with no label.
constexpr int kPlainLine = OF_LOG_FATAL_ERROR + 1;

bool isFolder(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

// A picture beyond the texture size decodes whole, only the pixel budget limiting it, to be shown
// from a reduced copy.
DecodeLimit beyondTextures(DecodeLimit limit) {
    if (limit.applies) {
        limit.rectangle = true;
        limit.size = 1u << 20;
    }
    return limit;
}

bool beyond(const DecodeLimit& texture, const DecodedPicture& picture) {
    return texture.applies &&
           !ofTextureFits(picture.width, picture.height, texture.rectangle, texture.size);
}

DecodeLimit areaLimit(DecodeLimit limit, int windowWidth, int windowHeight) {
    const int areaW = windowWidth - ViewTransform::kLeft - ViewTransform::kRight;
    const int areaH = windowHeight - ViewTransform::kTop - ViewTransform::kBottom;
    if (areaW > 0 && areaH > 0) {
        limit.coverWidth = static_cast<unsigned>(areaW);
        limit.coverHeight = static_cast<unsigned>(areaH);
    }
    return limit;
}

// A line of text on a black strip, so that it reads over any picture.
void drawStrip(const std::string& text, int baseline) {
    glPushAttrib(GL_CURRENT_BIT | GL_ENABLE_BIT);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_TEXTURE_RECTANGLE_ARB);
    glDisable(GL_BLEND);
    glColor3ub(0, 0, 0);
    glRecti(6, baseline - 12, 14 + 8 * static_cast<int>(text.size()), baseline + 4);
    glPopAttrib();
    const ofColorRecord previous = ofGetCurrentColor();
    ofSetColor(255, 255, 255);
    ofDrawBitmapString(text, 10, static_cast<float>(baseline));
    ofSetColor(static_cast<int>(previous.r), static_cast<int>(previous.g),
               static_cast<int>(previous.b), static_cast<int>(previous.a));
}

} // namespace

PictureViewer::PictureViewer(const ViewerOptions& options, Shader& shader, ofImage& image,
                             ViewerEffect& effect)
    : options(options), shader(shader), effect(effect), image(image),
      ahead([this](const std::string& path) { return startPictureDecode(path, firstLimit()); }) {
    browse = options.pictures.size() > 1 ||
             (options.pictures.size() == 1 && isFolder(options.pictures[0]));
}

PictureViewer::~PictureViewer() = default;

std::unique_ptr<PictureJob> PictureViewer::startEarly(const ViewerOptions& options, int windowWidth,
                                                      int windowHeight) {
    if (options.pictures.size() != 1 || options.watch || isFolder(options.pictures[0])) {
        return nullptr;
    }
    DecodeLimit limit;
    limit.applies = true;
    limit.shortSamples = true;
    limit.floatSamples = true;
    return startPictureDecode(ofToDataPath(options.picturePath()),
                              areaLimit(beyondTextures(limit), windowWidth, windowHeight));
}

void PictureViewer::loadShader() {
    if (!effect.chained()) {
        loadViewerShader(shader, options);
        return;
    }
    std::vector<std::string> report;
    if (!effect.build(shader, report)) {
        std::string text;
        for (const std::string& line : report) {
            text += (text.empty() ? "" : "\n") + line;
        }
        ofLog(OF_LOG_ERROR, text);
    }
}

// Watch mode on the shader pair and this picture.
void PictureViewer::watch(const std::string& picture) {
    if (effect.chained()) {
        LiveShader built;
        built.files = [this] { return effect.files(); };
        built.build = [this](std::vector<std::string>& report) {
            return effect.build(shader, report);
        };
        live = std::make_unique<LiveReload>(shader, image, std::move(built), picture);
    } else {
        live = std::make_unique<LiveReload>(shader, image, viewerVertexPath(options),
                                            viewerFragmentPath(options), picture);
    }
    // A picture beyond the texture size is shown from a reduced copy here too.
    live->setPictureTaker(
        [this, picture](DecodedPicture&& decoded) { takeIn(std::move(decoded), picture, false); },
        [this] { return beyondTextures(image.textureLimit()); });
    live->setup();
}

void PictureViewer::setup() {
    if (!browse) {
        const std::string picture = ofToDataPath(options.picturePath());
        if (options.watch) {
            watch(picture);
        } else {
            // The picture decodes in its own process while the shader compiles (and, started
            // early, while the window was made).
            const std::unique_ptr<PictureJob> job =
                early ? std::move(early) : startPictureDecode(picture, firstLimit());
            loadShader();
            DecodeResult result = job->take();
            // Made good for this driver: decoded again for float samples it cannot hold.
            if (result.ok && result.picture.sample == SampleType::Float &&
                !image.textureLimit().floatSamples) {
                result = startPictureDecode(picture, firstLimit())->take();
            }
            if (!result.message.empty()) {
                ofLog(result.level, result.message);
            }
            if (result.ok) {
                takeIn(std::move(result.picture), picture, false);
            }
        }
        syncPicture();
        return;
    }

    // Picture-sized blocks go back to the system as soon as they are freed, so that browsing
    // holds no more memory than the pictures it keeps.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    std::vector<std::string> problems;
    list = PictureList::fromArguments(options.pictures, problems);
    for (const std::string& problem : problems) {
        ofLog(OF_LOG_ERROR, problem);
    }
    if (list.empty()) {
        loadShader();
        if (problems.empty()) {
            problems.push_back("no pictures to show");
        }
        setBand(problems);
        return;
    }
    ofSetWindowTitle(list.title());
    if (options.watch) {
        watch(list.current());
        syncPicture();
        return;
    }
    ahead.keepOnly({list.index()}, list.paths);
    loadShader();
    pending = true;
    showWhenReady(true);
}

DecodeLimit PictureViewer::firstLimit() const {
    return areaLimit(beyondTextures(image.textureLimit()), view.windowWidth(), view.windowHeight());
}

void PictureViewer::takeIn(DecodedPicture&& decoded, const std::string& path, bool replace) {
    dropFull();
    DecodedPicture picture = std::move(decoded);
    const DecodeLimit texture = image.textureLimit();
    if (beyond(texture, picture)) {
        fullPath = path;
        fullWidth = static_cast<int>(picture.width);
        fullHeight = static_cast<int>(picture.height);
        beyondLimit = true;
        DecodedPicture copy = reducedCopy(picture, texture.size);
        keepFull(std::move(picture));
        picture = std::move(copy);
    } else if (picture.reduced()) {
        fullPath = path;
        fullWidth = static_cast<int>(picture.fullWidth);
        fullHeight = static_cast<int>(picture.fullHeight);
        reducedDrawn = false;
    }
    upload(std::move(picture), replace);
}

void PictureViewer::keepFull(DecodedPicture&& picture) {
    // Tiles of it go to the shader as the image does: as linear light with --linear.
    fullLinear =
        options.linear && image.textureLimit().floatSamples && pictureToLinearLight(picture);
    fullPicture = std::make_unique<DecodedPicture>(std::move(picture));
}

void PictureViewer::upload(DecodedPicture&& picture, bool replace) {
    imageLinear = false;
    if (options.linear) {
        storedSample = picture.sample;
        if (!image.textureLimit().floatSamples) {
            ofLog(OF_LOG_WARNING, "--linear: the driver has no float textures; the picture is "
                                  "shown as stored");
        } else if (!pictureToLinearLight(picture)) {
            ofLog(OF_LOG_ERROR, "not enough memory for the picture's linear-light samples");
        } else {
            imageLinear = true;
        }
    }
    cache.setLinear(imageLinear);
    if (replace) {
        image.replaceFromDecoded(std::move(picture));
    } else {
        image.setFromDecoded(std::move(picture));
    }
}

void PictureViewer::dropFull() {
    fullJob.reset();
    fullPath.clear();
    fullWidth = fullHeight = 0;
    beyondLimit = false;
    fullGivenUp = false;
    fullPicture.reset();
    fullLinear = false;
    viewTiles.clear();
    viewTilesKey.clear();
}

void PictureViewer::followFull(bool wait) {
    if (fullPath.empty() || beyondLimit || fullGivenUp || (!fullJob && !reducedDrawn && !wait)) {
        return;
    }
    if (!fullJob) {
        fullJob = startPictureDecode(fullPath, beyondTextures(image.textureLimit()));
    }
    if (!wait && !fullJob->ready()) {
        return;
    }
    DecodeResult result = fullJob->take();
    const std::string path = fullPath;
    if (!result.message.empty()) {
        ofLog(result.level, result.message);
    }
    if (!result.ok || static_cast<int>(result.picture.width) != fullWidth ||
        static_cast<int>(result.picture.height) != fullHeight) {
        // The reduced picture stays, drawn in its own size's place; the file changed or failed
        // since.
        fullJob.reset();
        fullGivenUp = true;
        return;
    }
    fullJob.reset();
    const DecodeLimit texture = image.textureLimit();
    if (beyond(texture, result.picture)) {
        // Beyond the texture size: a reduced copy, for good.
        beyondLimit = true;
        upload(reducedCopy(result.picture, texture.size), true);
        keepFull(std::move(result.picture));
        shownRevision = image.revision();
        return;
    }
    dropFull();
    upload(std::move(result.picture), true);
    // The same picture at its own resolution: the view stays as it is.
    shownRevision = image.revision();
}

int PictureViewer::shownPictureWidth() const {
    return fullWidth > 0 ? fullWidth : image.width;
}

int PictureViewer::shownPictureHeight() const {
    return fullHeight > 0 ? fullHeight : image.height;
}

void PictureViewer::update() {
    if (live) {
        live->update();
    }
    followFull(false);
    if (browse && !live) {
        if (pending) {
            showWhenReady(false);
        } else if (aheadDue) {
            // Not before the new picture has been drawn, nor before its full decode is in: a
            // decode would take a core from it.
            if (drawnSinceShown && (fullPath.empty() || fullGivenUp)) {
                startAhead();
            }
        } else if (list.size() > 1 && ahead.ready(list.nextIndex())) {
            ahead.want(list.previousIndex(), list.path(list.previousIndex()));
            ahead.warm(kWarmBytesPerFrame);
        }
    }
    syncPicture();
}

// The picture in the image changed (loaded, reloaded, or another of the list): place it anew.
void PictureViewer::syncPicture() {
    // By the count of pictures taken in, not by where the pixels are: the next picture's pixels
    // may well land where the one before the current picture's were.
    const unsigned long revision = image.revision();
    const int w = shownPictureWidth(), h = shownPictureHeight();
    if (revision == shownRevision && w == shownWidth && h == shownHeight) {
        return;
    }
    const bool sameSize = w == shownWidth && h == shownHeight;
    shownRevision = revision;
    shownWidth = w;
    shownHeight = h;
    // A reload of the same picture keeps the view as it is.
    if (!sameSize || browse) {
        view.setPicture(w, h);
    }
}

void PictureViewer::showWhenReady(bool wait) {
    const std::size_t index = list.index();
    if (!wait && !ahead.ready(index)) {
        return;
    }
    DecodeResult result = ahead.take(index);
    pending = false;
    // Only the neighbours stay; whatever else was decoded goes before the new picture arrives.
    ahead.dropAllBut({list.previousIndex(), list.nextIndex()});
    if (result.ok) {
        takeIn(std::move(result.picture), list.current(), true);
        failed = false;
        setBand({});
    } else {
        dropFull();
        ofLog(result.level, result.message);
        failed = true;
        setBand({result.message.empty() ? list.current() + ": cannot be shown" : result.message});
    }
    syncPicture();
    aheadDue = true;
    drawnSinceShown = false;
}

void PictureViewer::startAhead() {
    aheadDue = false;
    if (browse && !live && !pending && list.size() > 1) {
        // The next picture first, alone; the previous one once it is there.
        ahead.dropAllBut({list.previousIndex(), list.nextIndex()});
        ahead.want(list.nextIndex(), list.path(list.nextIndex()));
    }
}

void PictureViewer::step(void (PictureList::*move)()) {
    if (!browse || list.empty()) {
        return;
    }
    const std::size_t before = list.index();
    (list.*move)();
    if (list.index() == before) {
        return;
    }
    ofSetWindowTitle(list.title());
    dropFull();
    if (options.watch) {
        watch(list.current());
        return;
    }
    // A picture not decoded ahead is decoded alone: its neighbours wait until it is shown.
    ahead.dropAllBut({list.index(), list.previousIndex(), list.nextIndex()});
    ahead.want(list.index(), list.current());
    pending = true;
    showWhenReady(false);
}

void PictureViewer::drawPicture(const std::function<void()>& uniforms) {
    if (browse && (failed || list.empty())) {
        valueLine.clear();
        return;
    }
    if (!imageLinear || !linearFrame.begin(view.windowWidth(), view.windowHeight())) {
        drawShown(uniforms);
        return;
    }
    inLinearFrame = true;
    drawShown(uniforms);
    inLinearFrame = false;
    // The picture's place and a pixel around it, where smooth scaling blends it with the
    // background.
    const double zoom = view.scale();
    const int left = static_cast<int>(std::floor(view.originX())) - 1;
    const int top = static_cast<int>(std::floor(view.originY())) - 1;
    const int right = static_cast<int>(std::ceil(view.originX() + view.pictureWidth() * zoom)) + 1;
    const int bottom =
        static_cast<int>(std::ceil(view.originY() + view.pictureHeight() * zoom)) + 1;
    linearFrame.end(left, top, right - left, bottom - top);
}

void PictureViewer::drawShown(const std::function<void()>& uniforms) {
    tilesDrawn = drawTiles(uniforms);
    if (tilesDrawn) {
        readValue(true);
        return;
    }
    // A reduced picture is drawn scaled to its own size's place, even at 1:1.
    const bool oneToOne = view.oneToOne() && fullPath.empty();
    const auto bind = [&] {
        if (!unshaded) {
            shader.begin();
            uniforms();
        }
    };
    const auto unbind = [&] {
        if (!unshaded) {
            shader.end();
        }
    };
    const float x = static_cast<float>(view.originX()), y = static_cast<float>(view.originY());
    ofBaseDraws* picture = pictureSource ? pictureSource() : nullptr;
    if (oneToOne) {
        // Only 8-bit samples in a rectangle texture come through the window's projection
        // unblended; every other picture at whole-pixel places is drawn as export draws it, in
        // a viewport of its own size through the exact projection.
        const int w = view.pictureWidth(), h = view.pictureHeight();
        const bool deep =
            picture || image.sample != SampleType::Byte ||
            (image.width > 0 && image.getTextureReference().getTextureData().textureTarget !=
                                    GL_TEXTURE_RECTANGLE_ARB);
        GLint viewport[4] = {}, largest[2] = {};
        if (deep) {
            glGetIntegerv(GL_VIEWPORT, viewport);
            glGetIntegerv(GL_MAX_VIEWPORT_DIMS, largest);
        }
        const bool exact =
            deep && x == std::floor(x) && y == std::floor(y) && w <= largest[0] && h <= largest[1];
        if (exact) {
            glViewport(static_cast<int>(x), viewport[3] - static_cast<int>(y) - h, w, h);
            glMatrixMode(GL_PROJECTION);
            glPushMatrix();
            glMatrixMode(GL_MODELVIEW);
            glPushMatrix();
            ofSetupScreenOrtho(w, h);
        }
        const float at[2] = {exact ? 0 : x, exact ? 0 : y};
        ExactLookup* lookup = exact && !unshaded ? exactFor(picture) : nullptr;
        if (lookup) {
            lookup->drawWith(shader, static_cast<PictureTexture*>(picture)->textureId(), [&] {
                bind();
                ExactLookup::setUniforms(w, h);
                picture->draw(at[0], at[1]);
                unbind();
            });
        } else {
            bind();
            if (picture) {
                picture->draw(at[0], at[1]);
            } else {
                image.draw(at[0], at[1]);
            }
            unbind();
        }
        if (exact) {
            glMatrixMode(GL_PROJECTION);
            glPopMatrix();
            glMatrixMode(GL_MODELVIEW);
            glPopMatrix();
            glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        }
        readValue(true);
        return;
    }
    ofBaseDraws& drawn = picture ? *picture : image;
    const float w = static_cast<float>(view.pictureWidth() * view.scale());
    const float h = static_cast<float>(view.pictureHeight() * view.scale());
    bind();
    std::vector<double> state = ofCurrentProgramState();
    state.push_back(static_cast<double>(shownRevision));
    if (effect.chained()) {
        const std::vector<double> chain = effect.output().state();
        state.insert(state.end(), chain.begin(), chain.end());
    }
    if (!cache.holds(state)) {
        const std::uint64_t now = ofGetElapsedTimeMillis();
        if (state != settling) {
            settling = state;
            settlingSince = now;
        }
        // While the picture or the values are changing, the picture is drawn straight through
        // the shader, scaled; once they rest, it is shaded at its own resolution.
        if (now - settlingSince < kSettleMillis ||
            !cache.refresh(picture ? *picture : image.getTextureReference(), state,
                           kShadePixelsPerFrame)) {
            drawn.draw(x, y, w, h);
            unbind();
            readValue(true);
            return;
        }
    }
    unbind();
    cache.draw(x, y, w, h);
    readValue(false);
}

// The value line for the picture pixel under the cursor, if any.
void PictureViewer::readValue(bool fromScreen) {
    valueLine.clear();
    int px = 0, py = 0;
    // Tiles of a picture beyond the texture size show the picture itself.
    const bool tiles = tilesDrawn && fullPicture;
    const unsigned char* pixels = tiles ? fullPicture->pixels.data() : image.getPixels();
    // A reduced picture's samples are not the picture's: the line waits for the full decode.
    if (!cursorIn || !pixels || (!fullPath.empty() && !tiles) ||
        !view.pictureAt(mouseX, mouseY, px, py)) {
        return;
    }
    const SampleType sampleType = tiles ? fullPicture->sample : image.sample;
    const unsigned pixelBytes =
        tiles ? fullPicture->bytesPerPixel : static_cast<unsigned>(image.bpp / 8);
    const std::size_t width = tiles ? fullPicture->width : static_cast<std::size_t>(image.width);
    unsigned channels = pixelBytes / bytesPerSample(sampleType);
    const unsigned char* sample =
        pixels + (static_cast<std::size_t>(py) * width + static_cast<std::size_t>(px)) * pixelBytes;
    // Linear light shows as the samples it was made of, which the curve gives back exactly for
    // 8- and 16-bit ones.
    unsigned char stored[16] = {};
    const bool linearSamples = tiles ? fullLinear : imageLinear;
    if (linearSamples) {
        for (unsigned c = 0; c < channels; ++c) {
            float v = 0;
            std::memcpy(&v, sample + 4 * c, 4);
            const bool alpha = channels == 4 && c == 3;
            v = alpha ? v : srgbFromLinear(v);
            const float clamped = std::clamp(v, 0.0f, 1.0f);
            if (storedSample == SampleType::Byte) {
                stored[c] = static_cast<unsigned char>(std::lround(clamped * 255));
            } else if (storedSample == SampleType::Short) {
                const auto s = static_cast<std::uint16_t>(std::lround(clamped * 65535));
                std::memcpy(stored + 2 * c, &s, 2);
            } else {
                std::memcpy(stored + 4 * c, &v, 4);
            }
        }
        sample = stored;
    }
    // A grey picture with alpha is held as RGBA: its grey and its alpha are its samples.
    unsigned char greyAlpha[8] = {};
    if (channels == 4 && (tiles ? fullPicture->greyWithAlpha : image.greyWithAlpha)) {
        const std::size_t size = bytesPerSample(linearSamples ? storedSample : sampleType);
        std::memcpy(greyAlpha, sample, size);
        std::memcpy(greyAlpha + size, sample + 3 * size, size);
        sample = greyAlpha;
        channels = 2;
    }
    unsigned char shaded[3] = {};
    if (!unshaded) {
        if (fromScreen && inLinearFrame) {
            float light[4] = {};
            glReadPixels(mouseX, view.windowHeight() - 1 - mouseY, 1, 1, GL_RGBA, GL_FLOAT, light);
            ofEncodeLinear(light, shaded);
        } else if (fromScreen) {
            unsigned char rgba[4] = {};
            glReadPixels(mouseX, view.windowHeight() - 1 - mouseY, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                         rgba);
            std::copy(rgba, rgba + 3, shaded);
        } else if (!cache.readPixel(px, py, shaded)) {
            return;
        }
    }
    valueLine = pixelValueLine(px, py, sample, channels, shaded, unshaded,
                               linearSamples ? storedSample : sampleType);
}

void PictureViewer::setBand(const std::vector<std::string>& messages) {
    band = bandLines(messages);
}

void PictureViewer::note(const std::string& text) {
    noteText = text;
    noteUntil = ofGetElapsedTimeMillis() + kNoteMillis;
}

void PictureViewer::drawOverlay() {
    drawnSinceShown = true;
    reducedDrawn = true;
    if (live) {
        live->draw();
    }
    // The size from the last reshape: no query on the driver every frame.
    const int height = view.windowHeight();
    const int bottom = band.empty() ? height : drawMessageBand(band, view.windowWidth(), height);
    int baseline = bottom - 6;
    if (!valueLine.empty()) {
        drawStrip(valueLine, baseline);
        baseline -= 16;
    } else if (unshaded) {
        drawStrip(kUnshadedNote, baseline);
        baseline -= 16;
    }
    if (!noteText.empty()) {
        if (ofGetElapsedTimeMillis() < noteUntil) {
            drawStrip(noteText, baseline);
        } else {
            noteText.clear();
        }
    }
}

void PictureViewer::setNotes(const std::vector<std::string>& notes) {
    if (live) {
        live->setNotes(notes);
    }
}

bool PictureViewer::keyPressed(int key, const std::function<void()>& uniforms) {
    switch (key) {
    case '+':
    case '=':
        view.zoomCentre(ViewTransform::kStep);
        return true;
    case '-':
        view.zoomCentre(1 / ViewTransform::kStep);
        return true;
    case 'f':
        view.fit();
        return true;
    case '1':
        view.actualSize();
        return true;
    case 'n':
    case ' ':
    case OF_KEY_PAGE_DOWN:
        step(&PictureList::next);
        return true;
    case 'p':
    case OF_KEY_BACKSPACE:
    case OF_KEY_PAGE_UP:
        step(&PictureList::previous);
        return true;
    case OF_KEY_HOME:
        step(&PictureList::first);
        return true;
    case OF_KEY_END:
        step(&PictureList::last);
        return true;
    case '\\':
        unshaded = !unshaded;
        return true;
    case ofKeyWithCtrl('s'):
        save(uniforms);
        return true;
    default:
        return false;
    }
}

// The shaded picture at its own resolution, as export renders and writes it.
void PictureViewer::save(const std::function<void()>& uniforms) {
    // Saved at the picture's own size: a reduced one's full decode first.
    followFull(true);
    // A picture beyond the texture size is shaded at its own size in tiles, as export does.
    const bool tiled = beyondLimit && fullPicture && fullLinear == imageLinear && readyTileShader();
    if (beyondLimit && !tiled) {
        const std::string why = "cannot save: the picture is beyond the driver's texture size "
                                "and the shader cannot draw it in tiles";
        ofLog(OF_LOG_ERROR, why);
        note(why);
        return;
    }
    const unsigned char* pixels = image.getPixels();
    if (!pixels || (browse && (failed || pending))) {
        ofLog(OF_LOG_ERROR, "nothing to save: no picture is shown");
        note("nothing to save: no picture is shown");
        return;
    }
    const std::string source = browse ? list.current() : options.picturePath();
    const std::string name = shadedFileName(source, [](const std::string& candidate) {
        std::error_code error;
        return std::filesystem::exists(std::filesystem::symlink_status(candidate, error));
    });
    const int channels = image.bpp / 8 / static_cast<int>(bytesPerSample(image.sample));
    ExportPixels out;
    out.width = tiled ? fullWidth : image.width;
    out.height = tiled ? fullHeight : image.height;
    out.alpha = channels == 4;
    out.blueFirst = false;
    const OutputFormat& png = *findOutputFormat("png");
    // Linear light is read back in floats and encoded to sRGB at the stored samples' depth.
    const SampleType depth =
        exportDepthFor(png, imageLinear ? storedSample : image.sample, OutputDepth::Picture);
    out.sample = imageLinear ? SampleType::Float : depth;
    out.pitch = exportPitch(out.width, out.alpha ? 4 : 3, out.sample);
    out.bytes = PixelBuffer::allocate(out.pitch * static_cast<std::size_t>(out.height));
    std::string why;
    OffscreenRenderer renderer;
    const GLenum format = out.alpha ? GL_RGBA : GL_RGB;
    const GLenum type = out.sample == SampleType::Float   ? GL_FLOAT
                        : out.sample == SampleType::Short ? GL_UNSIGNED_SHORT
                                                          : GL_UNSIGNED_BYTE;
    std::vector<Tile> tiles;
    const auto drawTiled = [&] {
        if (!planTiles(fullWidth, fullHeight, static_cast<int>(image.textureLimit().size),
                       options.tileMargin, tiles, why)) {
            return false;
        }
        std::swap(shader.program, tileShader.program);
        const bool drawn = renderTiled(*fullPicture, tiles, tileSampler,
                                       effect.chained() ? &effect.output() : nullptr, shownRevision,
                                       renderer, shader, uniforms, out, format, type, why);
        std::swap(shader.program, tileShader.program);
        return drawn;
    };
    ofBaseDraws* picture = pictureSource ? pictureSource() : nullptr;
    const auto renderShown = [&] {
        ExactLookup* lookup = exactFor(picture);
        if (!lookup) {
            return renderer.render(picture ? *picture : image.getTextureReference(), shader,
                                   uniforms, out.bytes.data(), format, type, why);
        }
        bool drawn = false;
        lookup->drawWith(shader, static_cast<PictureTexture*>(picture)->textureId(), [&] {
            drawn = renderer.render(
                *picture, shader,
                [&] {
                    uniforms();
                    ExactLookup::setUniforms(out.width, out.height);
                },
                out.bytes.data(), format, type, why);
        });
        return drawn;
    };
    if (!out.bytes) {
        why = "not enough memory";
    } else if (tiled ? drawTiled() : renderShown()) {
        if (imageLinear) {
            exportEncodeSrgb(out, depth, false);
        }
        if (channels == 1 || image.greyWithAlpha) {
            exportMakeGrey(out);
        }
        WriteSettings settings;
        settings.threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        settings.markSrgb = pictureLookOptions().colour == ColourMode::Display;
        const WriteResult written = writePicture(out, name, png, settings);
        if (!written.ok()) {
            why = written.message;
        }
    }
    renderer.release();
    if (why.empty()) {
        ofLog(kPlainLine, "saved " + name);
        note("saved " + name);
    } else {
        ofLog(OF_LOG_ERROR, "cannot save " + name + ": " + why);
        note("cannot save " + name + ": " + why);
    }
}

void PictureViewer::windowResized(int w, int h) {
    view.setWindow(w, h);
}

void PictureViewer::mouseMoved(int x, int y) {
    mouseX = x;
    mouseY = y;
    cursorIn = true;
}

void PictureViewer::mouseExited() {
    cursorIn = false;
}

void PictureViewer::mouseDragged(int x, int y) {
    if (dragging) {
        view.panBy(x - mouseX, y - mouseY);
    }
    mouseMoved(x, y);
}

void PictureViewer::mousePressed(int x, int y, int button, bool pan) {
    mouseMoved(x, y);
    if (button == OF_MOUSE_BUTTON_WHEEL_UP) {
        view.zoomAt(ViewTransform::kStep, x, y);
    } else if (button == OF_MOUSE_BUTTON_WHEEL_DOWN) {
        view.zoomAt(1 / ViewTransform::kStep, x, y);
    } else if (button == OF_MOUSE_BUTTON_LEFT) {
        dragging = pan;
    }
}

bool PictureViewer::cursorOnPicture(float& x, float& y) const {
    int px = 0, py = 0;
    if (!cursorIn || !view.pictureAt(mouseX, mouseY, px, py)) {
        return false;
    }
    // The cursor's own place within the pixel, not only the pixel.
    x = static_cast<float>((mouseX + 0.5 - view.originX()) / view.scale());
    y = static_cast<float>(view.pictureHeight() - (mouseY + 0.5 - view.originY()) / view.scale());
    return true;
}

void PictureViewer::mouseReleased(int x, int y, int button) {
    if (button == OF_MOUSE_BUTTON_LEFT) {
        dragging = false;
    }
    mouseMoved(x, y);
}

bool PictureViewer::drawTiles(const std::function<void()>& uniforms) {
    // Tiles show the picture as the reduced copy does: both linear light, or neither.
    if (!beyondLimit || !fullPicture || unshaded || fullLinear != imageLinear || image.width <= 0 ||
        view.scale() * fullWidth / image.width <= 1.0) {
        return false;
    }
    if (!readyTileShader()) {
        return false;
    }
    // The part of the picture in the picture area.
    const double zoom = view.scale(), x0 = view.originX(), y0 = view.originY();
    const auto clamp = [](double v, int most) { return std::clamp(static_cast<int>(v), 0, most); };
    const int left = clamp(std::floor((ViewTransform::kLeft - x0) / zoom), fullWidth);
    const int top = clamp(std::floor((ViewTransform::kTop - y0) / zoom), fullHeight);
    const int right =
        clamp(std::ceil((view.windowWidth() - ViewTransform::kRight - x0) / zoom), fullWidth);
    const int bottom =
        clamp(std::ceil((view.windowHeight() - ViewTransform::kBottom - y0) / zoom), fullHeight);
    const std::vector<int> key{left, top, right, bottom, static_cast<int>(shownRevision)};
    if (key != viewTilesKey) {
        viewTiles.clear();
        viewTilesKey = key;
        std::vector<Tile> tiles;
        std::string why;
        if (right > left && bottom > top &&
            !planPartTiles(fullWidth, fullHeight, left, top, right - left, bottom - top,
                           static_cast<int>(image.textureLimit().size), options.tileMargin, tiles,
                           why)) {
            ofLog(OF_LOG_WARNING, why);
        }
        for (const Tile& tile : tiles) {
            auto quad = std::make_unique<TileQuad>();
            if (!quad->load(*fullPicture, tile, tileSampler, why)) {
                ofLog(OF_LOG_WARNING, why);
                break;
            }
            viewTiles.push_back(std::move(quad));
        }
    }
    // The caller's uniforms go to the shader by name: the tile program stands in for its own.
    std::swap(shader.program, tileShader.program);
    shader.begin();
    uniforms();
    for (const auto& quad : viewTiles) {
        const Tile& t = quad->part();
        const float at[4] = {
            static_cast<float>(x0 + t.x * zoom), static_cast<float>(y0 + t.y * zoom),
            static_cast<float>(t.width * zoom), static_cast<float>(t.height * zoom)};
        if (effect.chained()) {
            // The chain reads the tile's texture as its picture, and draws the tile's part.
            PassChain& chain = effect.output();
            chain.setPicture(quad->textureId(), fullWidth, fullHeight, fullPicture->sample,
                             shownRevision);
            chain.setTile(t);
            chain.draw(at[0], at[1], at[2], at[3]);
        } else {
            quad->draw(at[0], at[1], at[2], at[3]);
        }
    }
    shader.end();
    std::swap(shader.program, tileShader.program);
    return true;
}

ExactLookup* PictureViewer::exactFor(ofBaseDraws* picture) {
    if (!picture || effect.chained() || !dynamic_cast<PictureTexture*>(picture)) {
        return nullptr;
    }
    if (exactLookupOf != shader.program) {
        exactLookupOf = shader.program;
        exactLookup.build(shader);
    }
    return exactLookup.built() ? &exactLookup : nullptr;
}

bool PictureViewer::readyTileShader() {
    if (tileShaderOf != shader.program) {
        std::string problem;
        tileShader.unload();
        tileShaderOf = shader.program;
        if (effect.chained()) {
            tileSampler = TileSampler::Normalised;
            tileShaderBuilt = effect.output().buildTiles(tileShader, problem);
        } else {
            tileShaderBuilt = buildTileShader(shader, tileShader, tileSampler, problem);
        }
        viewTilesKey.clear();
        if (!tileShaderBuilt) {
            ofLog(OF_LOG_WARNING, "the picture is shown from its reduced copy: " + problem);
        }
    }
    return tileShaderBuilt;
}
