#include "export/ExportRun.h"

#include "chain/ViewerEffect.h"
#include "export/BoundedQueue.h"
#include "export/ExactLookup.h"
#include "export/ExportDepth.h"
#include "export/EglContext.h"
#include "export/ExportPlan.h"
#include "export/OffscreenRenderer.h"
#include "export/PictureWriter.h"
#include "util/TileGrid.h"
#include "export/TileQuad.h"
#include "params/PictureTexture.h"
#include "params/ProgramParams.h"
#include "params/ViewerShader.h"
#include "picture/FaultedHeap.h"
#include "picture/PictureLoader.h"
#include "util/ofTextureLayout.h"
#include "graphics/ofTexture.h"
#include "graphics/ofTextureRows.h"
#include "shader/Shader.h"
#include "shader/ShaderStatus.h"
#include "util/ofLog.h"

#include <FreeImage.h>
#include <algorithm>
#include <filesystem>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>
#include <unistd.h>

namespace {

struct Decoded {
    std::size_t index = 0;
    DecodeResult result;
};

struct FreeImageSession {
    FreeImageSession() { FreeImage_Initialise(FALSE); }
    ~FreeImageSession() { FreeImage_DeInitialise(); }
};

// Error lines and the progress line, from any thread, on the error stream.
class Reporter {
public:
    Reporter(std::ostream& err, std::size_t total)
        : err(err), total(total), progress(total > 1 && isatty(STDERR_FILENO)) {}

    void error(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        clearProgress();
        err << "viewer: " << line << "\n";
        failures = true;
        ++finished;
        showProgress();
    }
    void notice(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        clearProgress();
        err << "viewer: " << line << "\n";
        showProgress();
    }
    void done() {
        std::lock_guard<std::mutex> lock(mutex);
        ++finished;
        showProgress();
    }
    void finish() {
        std::lock_guard<std::mutex> lock(mutex);
        clearProgress();
    }
    bool failed() const { return failures; }

private:
    void showProgress() {
        if (progress) {
            err << "\rviewer: exported " << finished << "/" << total << std::flush;
        }
    }
    void clearProgress() {
        if (progress) {
            err << "\r\033[K" << std::flush;
        }
    }

    std::ostream& err;
    std::size_t total;
    bool progress;
    std::mutex mutex;
    std::size_t finished = 0;
    bool failures = false;
};

GLenum readType(const ExportPixels& pixels) {
    return pixels.sample == SampleType::Byte    ? GL_UNSIGNED_BYTE
           : pixels.sample == SampleType::Short ? GL_UNSIGNED_SHORT
                                                : GL_FLOAT;
}

GLenum readFormat(const ExportPixels& pixels) {
    if (pixels.blueFirst) {
        return pixels.alpha ? GL_BGRA : GL_BGR;
    }
    return pixels.alpha ? GL_RGBA : GL_RGB;
}

DecodeLimit contextLimit() {
    GLint viewport[2] = {0, 0};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
    DecodeLimit limit;
    limit.applies = true;
    limit.rectangle = ofTextureUsesRectangle();
    limit.size = static_cast<unsigned>(
        std::max(0, std::min({ofTextureMaxSize(), viewport[0], viewport[1]})));
    limit.shortSamples = true;
    limit.floatSamples = ofTextureHasFloat();
    return limit;
}

// Every driver offers textures this large; the first picture is decoded against it before the
// context is there to say what it offers.
DecodeLimit provisionalLimit() {
    DecodeLimit limit;
    limit.applies = true;
    limit.rectangle = true;
    limit.size = 16384;
    limit.shortSamples = true;
    limit.floatSamples = true;
    return limit;
}

// A decode made against the provisional limit, made good for the context's limit: refused if the
// picture is beyond it, decoded again if the provisional limit refused what the context allows.
DecodeResult checkAgainst(DecodeResult result, const std::string& path, const DecodeLimit& limit) {
    if (result.ok) {
        const DecodedPicture& p = result.picture;
        if (p.sample == SampleType::Float && !limit.floatSamples) {
            return startPictureDecode(path, limit)->take();
        }
        if (!ofTextureFits(p.width, p.height, limit.rectangle, limit.size)) {
            result = decodeFailure(DecodeError::OverTextureLimit, path,
                                   oversizeReason(p.width, p.height, limit.size));
        }
        return result;
    }
    if (result.error == DecodeError::OverTextureLimit && limit.size > provisionalLimit().size) {
        return startPictureDecode(path, limit)->take();
    }
    return result;
}

// A picture beyond the driver's texture size is shaded in tiles on the plain path, so only the
// pixel budget limits its size there.
DecodeLimit tiledLimit(DecodeLimit limit) {
    limit.rectangle = true;
    limit.size = 1u << 20;
    return limit;
}

// Tiles no larger than this (unless the margin needs more) keep the one tile texture held
// beside the picture and its result small, for a few per cent more margin drawn.
constexpr int kTileSide = 4096;

int tileSide(int limit, int margin) {
    return std::min(limit, std::max(kTileSide, 4 * margin));
}

// Above what the shader compiler frees and takes again; see runExport.
constexpr int kTrimThreshold = 64 << 20;

} // namespace

int runExport(const ViewerOptions& options, std::ostream& err) {
    ExportPlan plan;
    const std::string usage = planExport(options, plan);
    if (!usage.empty()) {
        err << "viewer: " << usage << "\nTry 'viewer --help' for more information.\n";
        return 2;
    }
    exportReadUmask();
    // Picture-sized blocks go back to the system as soon as they are freed, whichever thread
    // had them, so that a batch holds no more memory than one picture.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    // Setting the threshold above also fixes the heap's trim threshold at 128 KiB, and the
    // shader compiler's many small blocks would then give the heap's top back and fault it in
    // again over and over.
    mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
    FreeImageSession freeImage;

    // One picture is decoded ahead on a thread of its own: the first while the context is made
    // and the shader built (against a provisional limit; the others against the context's,
    // known before their turn). Each next one starts in its child as soon as the current one is
    // drawn and read back, so that it decodes while this one is compressed on every core; its
    // pixels come into this process only once half of this one is compressed, so that a batch
    // holds hardly more memory than a run with one picture.
    BoundedQueue<bool> starts(plan.items.size() + 1);
    BoundedQueue<bool> takes(plan.items.size() + 1);
    BoundedQueue<Decoded> decoded(1);
    ViewerEffect effect(options);
    const auto decodeLimit = [](const DecodeLimit& limit) { return tiledLimit(limit); };
    DecodeLimit limit = decodeLimit(provisionalLimit());
    std::thread decoder([&] {
        for (std::size_t i = 0; i < plan.items.size() && starts.pop(); ++i) {
            const auto job = startPictureDecode(plan.items[i].input,
                                                i == 0 ? decodeLimit(provisionalLimit()) : limit);
            if (!takes.pop()) {
                break;
            }
            Decoded next;
            next.index = i;
            next.result = job->take();
            decoded.push(std::move(next));
        }
        decoded.close();
    });
    const auto permitNext = [&] {
        starts.push(true);
        takes.push(true);
    };
    permitNext();
    const auto stopDecoding = [&] {
        starts.close();
        takes.close();
        decoded.close();
        decoder.join();
    };

    EglContext egl;
    std::string problem;
    if (!egl.create(problem)) {
        stopDecoding();
        err << "viewer: cannot export: " << problem << "\n";
        return 1;
    }
    const DecodeLimit textureLimit = contextLimit();
    limit = decodeLimit(textureLimit);
    Reporter reporter(err, plan.items.size());

    Shader shader;
    if (effect.chained()) {
        std::vector<std::string> report;
        if (!effect.build(shader, report)) {
            stopDecoding();
            for (std::size_t i = 0; i < report.size(); ++i) {
                err << (i == 0 ? "viewer: " : "") << report[i] << "\n";
            }
            return 1;
        }
    } else {
        loadViewerShader(shader, options);
    }
    ParamSet params;
    SamplerChoice sampler;
    if (ofShaderLinked(shader)) {
        std::vector<std::string> warnings;
        params = effect.chained() ? effect.paramSet() : viewerParams(shader, options, warnings);
        if (effect.chained()) {
            warnings = effect.warnings();
        }
        for (const std::string& warning : warnings) {
            ofLog(OF_LOG_WARNING, warning);
        }
        if (!params.problems().empty()) {
            stopDecoding();
            for (const std::string& problem : params.problems()) {
                err << "viewer: " << problem << "\n";
            }
            return 2;
        }
        sampler = effect.chained() ? SamplerChoice() : choosePictureSampler(params.params());
        if (sampler.sampler == PictureSampler::Unsupported) {
            stopDecoding();
            ofLog(OF_LOG_WARNING, sampler.problem);
            return 1;
        }
    }
    // A sampler2D gets the picture as a 2D texture of its own size, unless textures are 2D anyway;
    // a chain always does. A program with no sampler is drawn over 0..1 coordinates alone.
    const bool normalised = effect.chained() || (sampler.sampler == PictureSampler::Normalised &&
                                                 ofTextureUsesRectangle());
    const bool coordinatesOnly = !effect.chained() && sampler.sampler == PictureSampler::None;
    const Param* contrastParam = params.find("contrast");
    const Param* brightnessParam = params.find("brightness");
    const float contrast = contrastParam ? contrastParam->value[0] : plan.contrast;
    const float brightness = brightnessParam ? brightnessParam->value[0] : plan.brightness;
    const auto uniformsOf = [&](Shader& program) {
        return [&] {
            program.setUniform1f("contrast", contrast);
            program.setUniform1f("brightness", brightness);
            applyParams(program, params.params());
        };
    };
    const std::function<void()> setUniforms = uniformsOf(shader);
    // A sampler2D reads the picture at its texel centres exactly through a rebuilt program.
    ExactLookup exact;
    if (normalised && !effect.chained()) {
        exact.build(shader);
    }
    // Built on the first picture that needs it.
    Shader tileShader;
    TileSampler tileSampler = TileSampler::None;
    bool tileShaderTried = false;
    std::string tileShaderProblem;
    std::error_code folderError;
    if (ofShaderLinked(shader) && !plan.folder.empty()) {
        std::filesystem::create_directories(plan.folder, folderError);
    }
    if (!ofShaderLinked(shader) || folderError) {
        stopDecoding();
        if (folderError) {
            err << "viewer: cannot create the folder '" << plan.folder
                << "': " << folderError.message() << "\n";
        }
        return 1;
    }

    const int encodeThreads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    {
        OffscreenRenderer renderer;
        WriterWorkspace workspace;
        // Kept while the pictures keep its size and format: the driver's storage is reused
        // instead of faulted in afresh for each picture.
        ofTexture texture;
        GLint textureFormat = 0;
        PictureTexture texture2d;
        CoordinateQuad coordinates;
        while (std::optional<Decoded> next = decoded.pop()) {
            const ExportItem& item = plan.items[next->index];
            if (next->index == 0) {
                next->result = checkAgainst(std::move(next->result), item.input, limit);
            }
            if (!next->result.ok) {
                permitNext();
                reporter.error(item.shown + ": " + next->result.reason);
                continue;
            }
            if (!next->result.reason.empty()) {
                reporter.notice(item.shown + ": " + next->result.reason);
            }
            DecodedPicture picture = std::move(next->result.picture);
            // Written at the depth the picture's own samples would be, whatever the shader gets.
            const SampleType stored = picture.sample;
            if (options.linear && !pictureToLinearLight(picture)) {
                permitNext();
                reporter.error(item.shown + ": not enough memory for its linear-light samples");
                continue;
            }
            const int w = static_cast<int>(picture.width);
            const int h = static_cast<int>(picture.height);
            const unsigned channels = picture.channels();
            ofBaseDraws* drawn2d = nullptr;
            std::vector<Tile> tiles;
            const bool tiled = !ofTextureFits(picture.width, picture.height, textureLimit.rectangle,
                                              textureLimit.size);
            if (tiled) {
                if (!tileShaderTried) {
                    tileShaderTried = true;
                    if (effect.chained()) {
                        effect.output().buildTiles(tileShader, tileShaderProblem);
                    } else {
                        buildTileShader(shader, tileShader, tileSampler, tileShaderProblem);
                    }
                }
                std::string why = tileShaderProblem;
                if (why.empty()) {
                    planTiles(w, h,
                              tileSide(static_cast<int>(textureLimit.size), options.tileMargin),
                              options.tileMargin, tiles, why);
                }
                if (!why.empty()) {
                    permitNext();
                    reporter.error(item.shown + ": " + std::to_string(w) + "x" + std::to_string(h) +
                                   " is beyond the driver's texture size " +
                                   std::to_string(textureLimit.size) + ", and " + why);
                    continue;
                }
            } else if (coordinatesOnly) {
                coordinates.setPicture(nullptr, w, h);
                drawn2d = &coordinates;
            } else if (normalised &&
                       texture2d.load(picture.pixels.data(), w, h,
                                      static_cast<int>(picture.bytesPerPixel), picture.sample)) {
                drawn2d = &texture2d;
                if (effect.chained()) {
                    drawn2d = &effect.picture(texture2d.textureId(), w, h, picture.sample,
                                              next->index + 1);
                }
            } else if (effect.chained()) {
                permitNext();
                reporter.error(item.shown + ": " + std::to_string(w) + "x" + std::to_string(h) +
                               " is beyond the driver's 2D texture size");
                continue;
            } else {
                const ofTextureFormat format = ofTextureFormatFor(channels, picture.sample);
                // 8-bit RGB goes into a rectangle texture as RGBA, which the driver copies where
                // it converts RGB rows one pixel at a time.
                const bool widened =
                    picture.sample == SampleType::Byte && channels == 3 && ofTextureUsesRectangle();
                const GLint internal = widened ? GL_RGBA8 : format.internal;
                if (!texture.bAllocated() || internal != textureFormat ||
                    static_cast<int>(texture.getWidth()) != w ||
                    static_cast<int>(texture.getHeight()) != h) {
                    texture.clear();
                    const FaultedHeap heap(ofTextureStorageBytes(w, h, widened ? 4 : channels,
                                                                 bytesPerSample(picture.sample)),
                                           kTrimThreshold);
                    texture.allocate(w, h, internal);
                    textureFormat = internal;
                }
                if (widened) {
                    ofLoadRgbAsRgba(texture, picture.pixels.data(), w, h);
                } else {
                    texture.loadData(picture.pixels.data(), w, h, format.format, format.type);
                }
            }
            if (!tiled) {
                picture.pixels.reset();
            }

            ExportPixels pixels;
            pixels.width = w;
            pixels.height = h;
            const OutputFormat& format = *plan.format;
            pixels.alpha = channels == 4 && format.keeps(Layout::Rgba);
            const SampleType depth = exportDepthFor(format, stored, plan.depth);
            // Linear light is read back in floats and encoded to sRGB after.
            pixels.sample = options.linear ? SampleType::Float : depth;
            pixels.blueFirst = pixels.sample == SampleType::Byte && format.blueFirst;
            pixels.pitch = exportPitch(w, pixels.alpha ? 4 : 3, pixels.sample);
            pixels.bytes = PixelBuffer::allocate(pixels.pitch * static_cast<std::size_t>(h));
            // A chain renders the frames before the one written (their passes only), then that.
            bool ready = true;
            if (effect.chained()) {
                PassChain& chain = effect.output();
                chain.setValues(params.params(), contrast, brightness);
                for (int frame = 0; frame < options.frames && ready; ++frame) {
                    chain.setFrame(exportFrame(options.time, frame));
                    ready = chain.prepare(problem);
                }
            }
            bool drawn = false;
            if (tiled) {
                drawn = ready && pixels.bytes &&
                        renderTiled(picture, tiles,
                                    effect.chained() ? TileSampler::Normalised : tileSampler,
                                    effect.chained() ? &effect.output() : nullptr, next->index + 1,
                                    renderer, tileShader, uniformsOf(tileShader), pixels,
                                    readFormat(pixels), readType(pixels), problem);
                picture.pixels.reset();
            } else if (drawn2d == &texture2d && exact.built()) {
                const auto exactUniforms = [&] {
                    setUniforms();
                    ExactLookup::setUniforms(w, h);
                };
                exact.drawWith(shader, texture2d.textureId(), [&] {
                    drawn = ready && pixels.bytes &&
                            renderer.render(texture2d, shader, exactUniforms, pixels.bytes.data(),
                                            readFormat(pixels), readType(pixels), problem);
                });
            } else {
                drawn = ready && pixels.bytes &&
                        renderer.render(drawn2d ? *drawn2d : texture, shader, setUniforms,
                                        pixels.bytes.data(), readFormat(pixels), readType(pixels),
                                        problem);
            }
            texture2d.clear();
            if (format.copiesPixels) {
                // The writer copies the pixels once more to encode them: the texture goes first,
                // so that the copy does not raise the peak.
                texture.clear();
                returnFreeHeap();
            }
            if (drawn && options.linear) {
                exportEncodeSrgb(pixels, depth, depth == SampleType::Byte && format.blueFirst);
            }
            // A grey picture that the shader left grey is written as one grey channel.
            if (drawn && (channels == 1 || picture.greyWithAlpha) &&
                format.keeps(pixels.alpha ? Layout::GreyAlpha : Layout::Grey)) {
                exportMakeGrey(pixels);
            }
            starts.push(true);
            bool taken = false;
            const auto permitTake = [&] {
                if (!taken) {
                    taken = true;
                    takes.push(true);
                }
            };
            if (format.copiesPixels || !drawn) {
                // Such a writer gives nothing back as it goes.
                permitTake();
            }
            if (!pixels.bytes) {
                reporter.error(item.shown + ": not enough memory for its " + std::to_string(w) +
                               "x" + std::to_string(h) + " result");
                continue;
            }
            if (!drawn) {
                reporter.error(item.shown + ": " + problem);
                continue;
            }
            WriteSettings settings;
            settings.quality = plan.jpegQuality;
            settings.threads = encodeThreads;
            settings.markSrgb = !options.colourStored;
            settings.progress = [&](double done) {
                if (done >= 0.5) {
                    permitTake();
                }
            };
            settings.workspace = &workspace;
            const WriteResult written = writePicture(pixels, item.output, format, settings);
            permitTake();
            if (written.ok()) {
                reporter.done();
            } else {
                reporter.error(item.output + ": " + written.message);
            }
        }
        decoder.join();
    }
    tileShader.unload();
    shader.unload();
    reporter.finish();
    return reporter.failed() ? 1 : 0;
}
