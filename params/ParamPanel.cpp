/*
 * Ties a shader's adjustable parameters to the viewer's keys, screen and picture. update() refills
 * the parameter set when the program or the supplied list changes, apply() sends the values to the
 * shader, picture() chooses a drawable from the sampler choice update() stored, and draw() lists
 * what the keys and setPoint() change. Contrast and brightness exist twice, as the caller's floats
 * and as entries in the set: syncIn() copies the floats into the set before it is worked on, and
 * syncOut() copies them back for apply() to send.
 */
#include "params/ParamPanel.h"

#include "graphics/MessageBand.h"
#include "graphics/ofGraphics.h"
#include "graphics/ofImage.h"
#include "graphics/ofTexture.h"
#include "params/ProgramParams.h"
#include "shader/Shader.h"
#include "shader/ShaderStatus.h"
#include "util/ofDataPath.h"
#include "util/ofLog.h"
#include "window/ofKeyCodes.h"

#include <algorithm>
#include <iostream>

namespace {

constexpr int kListTop = 18;
constexpr int kLineHeight = 14;
constexpr int kMargin = 10;

bool viewerOwn(const Param& p) {
    return p.name == "contrast" || p.name == "brightness";
}

void drawText(const std::string& text, int x, int y) {
    ofDrawBitmapString(text, static_cast<float>(x), static_cast<float>(y));
}

} // namespace

// Holds references to the options and both floats, so all three must outlive the panel. Settings
// that name a picture are filtered out, which leaves the value settings for the set.
ParamPanel::ParamPanel(const ViewerOptions& options, float& contrast, float& brightness)
    : options(options), contrast(contrast), brightness(brightness) {
    set.setFixedStart("contrast", options.contrast, viewerStartsForced(options, "contrast"));
    set.setFixedStart("brightness", options.brightness, viewerStartsForced(options, "brightness"));
    set.addSettings(viewerValueSettings(options));
}

void ParamPanel::syncIn() {
    if (Param* p = set.find("contrast")) {
        p->value[0] = contrast;
    }
    if (Param* p = set.find("brightness")) {
        p->value[0] = brightness;
    }
}

// Only a Float entry may change the viewer's values. Without the kind check, an int or matrix
// uniform that happens to be called contrast would overwrite the caller's float.
void ParamPanel::syncOut() {
    if (Param* p = set.find("contrast"); p && p->kind == ParamKind::Float) {
        contrast = p->value[0];
    }
    if (Param* p = set.find("brightness"); p && p->kind == ParamKind::Float) {
        brightness = p->value[0];
    }
}

void ParamPanel::update(const Shader& shader, const std::vector<Param>* found,
                        unsigned long revision) {
    if (found) {
        // foundRevision starts at 0, so the first supplied list is taken only if its revision is
        // not 0; picture() also reads 0 as no list taken yet.
        if (revision == foundRevision) {
            return;
        }
        foundRevision = revision;
        program = shader.program;
        // The order matters: the set first gets the current contrast and brightness, and after the
        // rebuild the floats take whatever values it settled on.
        syncIn();
        set.rebuild(*found);
        syncOut();
        for (const std::string& problem : set.newProblems()) {
            ofLog(OF_LOG_WARNING, problem);
        }
        // A supplied list comes without a sampler choice, so one left from an earlier program is
        // dropped here.
        sampler = SamplerChoice();
        return;
    }
    // A program that failed to link leaves the old parameters in place. Since the stored program
    // is not updated then, the link check runs again on the next call.
    if (shader.program == program || !ofShaderLinked(shader)) {
        return;
    }
    program = shader.program;
    const UniformDeclarations declarations = declarationsOf(viewerShaderPaths(options));
    for (const std::string& warning : declarations.warnings) {
        ofLog(OF_LOG_WARNING, warning);
    }
    syncIn();
    set.rebuild(programParams(program, declarations));
    syncOut();
    for (const std::string& problem : set.newProblems()) {
        ofLog(OF_LOG_WARNING, problem);
    }
    // The earlier choice is kept for comparison, so that rebuilding a shader with the same sampler
    // problem does not log it again.
    const SamplerChoice previous = sampler;
    sampler = choosePictureSampler(set.params());
    if (!sampler.problem.empty() && sampler.problem != previous.problem) {
        ofLog(OF_LOG_WARNING, sampler.problem);
    }
    rectangleTextures = ofTextureUsesRectangle();
}

void ParamPanel::apply(Shader& shader) {
    shader.setUniform1f("contrast", contrast);
    shader.setUniform1f("brightness", brightness);
    applyParams(shader, set.params());
}

ofBaseDraws* ParamPanel::picture(ofImage& image) {
    // foundRevision must still be 0: a supplied list resets the sampler choice to its default,
    // which says nothing about the program's own samplers.
    if (sampler.sampler == PictureSampler::None && program != 0 && foundRevision == 0 &&
        image.width > 0) {
        coordinates.setPicture(&image, image.width, image.height);
        return &coordinates;
    }
    // The texture ofImage keeps is already 2D without rectangle textures: drawn as always then.
    if (sampler.sampler != PictureSampler::Normalised || !rectangleTextures || image.width <= 0) {
        // The revision is forgotten together with the texture. Left at its old number, it would
        // match when a sampler2D program comes back, and an empty texture would be returned for
        // drawing.
        normalised.clear();
        normalisedRevision = 0;
        return nullptr;
    }
    if (normalisedRevision != image.revision()) {
        // Recorded before the upload's result is known, so a picture that fails to load is tried
        // and logged once per revision, not on every frame.
        normalisedRevision = image.revision();
        normalisedFailed = !normalised.load(image.getPixels(), image.width, image.height,
                                            image.bpp / 8, image.sample);
        if (normalisedFailed) {
            ofLog(OF_LOG_WARNING, "the picture is too large for a 2D texture; the sampler2D "
                                  "gets it as a rectangle texture");
        }
    }
    return normalisedFailed ? nullptr : &normalised;
}

std::vector<std::string> ParamPanel::notes() const {
    std::vector<std::string> lines = set.problems();
    if (!sampler.problem.empty()) {
        lines.push_back(sampler.problem);
    }
    lines.insert(lines.end(), extraNotes.begin(), extraNotes.end());
    return lines;
}

void ParamPanel::draw(bool notesShownElsewhere) {
    const std::vector<Param>& params = set.params();
    std::vector<std::string> lines;
    int selectedLine = -1;
    for (std::size_t i = 0; i < params.size(); ++i) {
        const Param& p = params[i];
        if (!p.adjustable() || (viewerOwn(p) && !listEverything)) {
            continue;
        }
        const bool selected = static_cast<int>(i) == set.selected();
        std::string value;
        // Only the selected vector is split up, to bracket its current component: a vec3 with
        // component 1 current reads a, [b], c.
        if (selected && p.components > 1) {
            for (int c = 0; c < p.components; ++c) {
                Param one = p;
                one.components = 1;
                std::array<float, 4> v{};
                v[0] = p.value[static_cast<std::size_t>(c)];
                const std::string text = paramScreenText(one, v);
                value += (c ? ", " : "") + (c == set.component() ? "[" + text + "]" : text);
            }
        } else {
            value = paramScreenText(p, p.value);
        }
        if (selected) {
            selectedLine = static_cast<int>(lines.size());
        }
        lines.push_back((selected ? "> " : "  ") + p.name + " = " + value);
    }
    const std::vector<std::string> band =
        notesShownElsewhere ? std::vector<std::string>() : notes();
    // Nothing at all to draw, not even a GL query, for the viewer's own shader.
    if (lines.empty() && band.empty()) {
        return;
    }
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    if (!lines.empty()) {
        // As many lines as fit, the selected one among them, and how many more there are.
        const int capacity = std::max(1, (viewport[3] - kListTop - kMargin) / kLineHeight);
        int first = 0;
        const int count = static_cast<int>(lines.size());
        if (count > capacity) {
            first = std::clamp(selectedLine - (capacity - 1) / 2, 0, count - (capacity - 1));
            std::vector<std::string> shown(lines.begin() + first,
                                           lines.begin() + first + (capacity - 1));
            shown.push_back("  (" + std::to_string(count - (capacity - 1)) + " more)");
            lines = std::move(shown);
        }
        std::size_t widest = 0;
        for (const std::string& line : lines) {
            widest = std::max(widest, line.size());
        }
        // The lines share one left edge, set by the longest at 8 pixels a character: 20 characters
        // in an 800-pixel viewport start at 800 - 10 - 160 = 630.
        const int x = viewport[2] - kMargin - static_cast<int>(widest) * 8;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            drawText(lines[i], x, kListTop + static_cast<int>(i) * kLineHeight);
        }
    }

    if (!band.empty()) {
        drawMessageBand(bandLines(band), viewport[2], viewport[3]);
    }
}

bool ParamPanel::setPoint(float x, float y, int width, int height) {
    const std::vector<Param>& params = set.params();
    int chosen = -1;
    if (set.selected() >= 0 && params[static_cast<std::size_t>(set.selected())].point) {
        chosen = set.selected();
    }
    for (std::size_t i = 0; i < params.size() && chosen < 0; ++i) {
        if (params[i].point) {
            chosen = static_cast<int>(i);
        }
    }
    if (chosen < 0 || width <= 0 || height <= 0) {
        return false;
    }
    Param* p = set.find(params[static_cast<std::size_t>(chosen)].name);
    // An upper bound of 1 or less means a share of the picture: x = 320 in a width of 640 is
    // stored as 0.5, otherwise as 320.
    const bool unit = p->range.hasMax && p->range.max <= 1;
    p->value[0] = unit ? x / static_cast<float>(width) : x;
    p->value[1] = unit ? y / static_cast<float>(height) : y;
    listEverything = true;
    return true;
}

bool ParamPanel::keyPressed(int key, bool shift, const std::string& picture,
                            const std::string& extra) {
    syncIn();
    switch (key) {
    case OF_KEY_UP:
        set.select(-1);
        break;
    case OF_KEY_DOWN:
        set.select(1);
        break;
    case OF_KEY_LEFT:
        set.step(shift ? -10 : -1);
        break;
    case OF_KEY_RIGHT:
        set.step(shift ? 10 : 1);
        break;
    case OF_KEY_TAB:
        set.nextComponent();
        break;
    case 'e':
        if (!set.fire()) {
            return false;
        }
        break;
    case 'r':
        set.reset();
        break;
    case 'R':
        set.resetAll();
        break;
    case OF_KEY_RETURN: {
        // How the picture is read and given to the shader, then the pictures of --set NAME=FILE
        // as they were given.
        std::string more;
        const auto add = [&more](const std::string& option) {
            more += (more.empty() ? "" : " ") + option;
        };
        if (!options.autoOrient) {
            add("--no-auto-orient");
        }
        if (options.colourStored) {
            add("--colour stored");
        }
        if (options.linear) {
            add("--linear");
        }
        // Value settings are not repeated here, because exportCommandLine() receives the current
        // values through set.params().
        for (const ParamSetting& s : options.settings) {
            if (!s.picture.empty()) {
                add("--set " + shellQuoted(s.text));
            }
        }
        if (!extra.empty()) {
            add(extra);
        }
        // The picture as the user named it, or the default one as the window opened it.
        std::cout << exportCommandLine(
                         set.params(), options.shader, options.fragments, brightness, contrast,
                         !picture.empty()           ? picture
                         : options.pictures.empty() ? ofToDataPath(options.picturePath())
                                                    : options.pictures.front(),
                         more)
                  << std::endl;
        // Printing changes no value, so this returns before syncOut() and does not bring contrast
        // and brightness into the list.
        return true;
    }
    default:
        return false;
    }
    listEverything = true;
    syncOut();
    return true;
}
