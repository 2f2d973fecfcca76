/*
 * Turns the command line's shader options into a list of source files, plans each one, builds the
 * plans into a PassChain and hands that chain out for drawing. The constructor decides whether the
 * chain is needed, and build() does the work and replaces the chain when everything has succeeded.
 * After that, picture() gives the current chain its input, while paramSet(), files() and the notes
 * report on what was built. Two free functions supply the time and date values of a frame.
 */
#include "chain/ViewerEffect.h"

#include "graphics/ofImage.h"
#include "kinds/ShaderFile.h"
#include "kinds/ShaderKinds.h"
#include "shader/Shader.h"
#include "util/ofDataPath.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <utility>

namespace {

// The file a --set NAME names ("2:NAME": file 2, from 1), or 0 for every file; `name` without
// the prefix.
int settingFile(const std::string& text, std::string& name) {
    // The first colon splits the text: "2:tex" gives 2 and "tex", "2:a:b" gives 2 and "a:b".
    // Without a number before it, as in ":tex" or "a:tex", the whole text stays the name and the
    // result is 0. "0:tex" also means every file, but loses its prefix.
    const std::size_t colon = text.find(':');
    name = text;
    if (colon == std::string::npos || colon == 0) {
        return 0;
    }
    const std::string number = text.substr(0, colon);
    if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return 0;
    }
    name = text.substr(colon + 1);
    return std::atoi(number.c_str());
}

} // namespace

// The last value counts from local midnight with the fraction kept: 13:05:09.25 gives 46800 + 300
// + 9.25 = 47109.25. Late in the day a float resolves steps of 1/128 s.
std::array<float, 4> frameDate() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    const double fraction =
        std::chrono::duration<double>(now.time_since_epoch()).count() - static_cast<double>(seconds);
    return {static_cast<float>(local.tm_year + 1900), static_cast<float>(local.tm_mon + 1),
            static_cast<float>(local.tm_mday),
            static_cast<float>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec + fraction)};
}

// The chain is created here even when isChained ends up false, so output() and parameters() can
// dereference it before any build. A single fragment file is read to detect its kind; one that
// cannot be read leaves isChained false.
ViewerEffect::ViewerEffect(const ViewerOptions& opts)
    : options(opts), chain(std::make_unique<PassChain>()) {
    std::string fs, vs;
    const bool pictureSetting =
        std::any_of(options.settings.begin(), options.settings.end(),
                    [](const ParamSetting& s) { return !s.picture.empty(); });
    if (options.fragments.size() > 1 || pictureSetting || options.isfShader(fs, vs)) {
        isChained = true;
    } else if (options.fragments.size() == 1) {
        std::string text, problem;
        const std::string path = options.fragmentPath(0);
        isChained =
            readShaderSource(path, text, problem) && detectShaderKind(path, text) != ShaderKind::Plain;
    }
}

ViewerEffect::~ViewerEffect() = default;

bool ViewerEffect::build(Shader& shader, std::vector<std::string>& report) {
    std::vector<std::pair<std::string, PlanContext>> sources;
    std::string fs, vs;
    if (options.isfShader(fs, vs)) {
        PlanContext context;
        context.isfVertexPath = vs;
        context.shown = options.shader + ".fs";
        sources.emplace_back(fs, context);
    } else if (options.fragments.empty()) {
        // -s NAME without NAME.fs: the pair's fragment shader, in the chain.
        sources.emplace_back(ofToDataPath(options.shaderNames().fragment + ".frag"),
                             PlanContext());
    }
    // A source's position plus 1 is the N of "N:NAME", so a source added above moves these up by
    // one.
    for (std::size_t i = 0; i < options.fragments.size(); ++i) {
        PlanContext context;
        context.shown = options.fragments[i];
        sources.emplace_back(options.fragmentPath(i), context);
    }
    // --set NAME=FILE: the file for the picture input NAME of every file, "N:NAME" of file N.
    for (const ParamSetting& s : options.settings) {
        if (s.picture.empty()) {
            continue;
        }
        std::string name;
        const int file = settingFile(s.name, name);
        // Settings apply in command line order and a later one overwrites an earlier one of the
        // same name: "tex=a" then "2:tex=b" gives file 2 b and the others a, while the reverse
        // order gives all of them a.
        for (std::size_t i = 0; i < sources.size(); ++i) {
            if (file == 0 || file == static_cast<int>(i) + 1) {
                sources[i].second.pictures[name] = s.picture;
            }
        }
    }

    std::vector<EffectPlan> plans(sources.size());
    std::vector<std::string> files;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        std::string error;
        files.push_back(sources[i].first);
        if (!planShaderFile(sources[i].first, sources[i].second, plans[i], error)) {
            report.push_back(error);
            // Recorded on failure too, so that files() includes the file that failed and a watcher
            // can notice when it is edited.
            lastFiles = files;
            return false;
        }
        for (const std::string& file : plans[i].files) {
            if (std::find(files.begin(), files.end(), file) == files.end()) {
                files.push_back(file);
            }
        }
        for (const FileBuffer& picture : plans[i].pictures) {
            files.push_back(picture.path);
        }
    }
    lastFiles = files;

    // A picture for an input no file has is said like a --set of a name the shader lacks.
    std::vector<std::string> problems;
    // Checked after planning, because the plans say which inputs exist. An unmatched setting does
    // not fail the build; its message lists the inputs of all files, numbered when there are
    // several, as in "1:tex, 2:mask".
    for (const ParamSetting& s : options.settings) {
        if (s.picture.empty()) {
            continue;
        }
        std::string name;
        const int file = settingFile(s.name, name);
        bool taken = false;
        std::string inputs;
        for (std::size_t i = 0; i < plans.size(); ++i) {
            for (const std::string& input : plans[i].pictureInputs) {
                if (file == 0 || file == static_cast<int>(i) + 1) {
                    taken = taken || input == name;
                }
                inputs += (inputs.empty() ? "" : ", ") +
                          (plans.size() > 1 ? std::to_string(i + 1) + ":" : "") + input;
            }
        }
        if (!taken) {
            problems.push_back("--set " + s.text + ": the shader has no picture input '" + s.name +
                               "'; it has: " + (inputs.empty() ? "none" : inputs));
        }
    }

    // Everything is built into a new chain and a separate Shader, so a failure returns with the
    // current chain, program and notes untouched.
    auto fresh = std::make_unique<PassChain>();
    Shader candidate;
    if (!fresh->build(plans, candidate, report)) {
        return false;
    }
    pictureProblems = problems;
    planWarnings.clear();
    for (const EffectPlan& plan : plans) {
        planWarnings.insert(planWarnings.end(), plan.warnings.begin(), plan.warnings.end());
    }
    bandNotes = pictureProblems;
    bandNotes.insert(bandNotes.end(), planWarnings.begin(), planWarnings.end());
    // This destroys the previous chain: pointers and references obtained earlier from picture(),
    // output() or parameters() are invalid after a successful build and must be fetched again.
    chain = std::move(fresh);
    // The old program is released before its ids are overwritten. Each exchange then clears the
    // candidate's copy, leaving `shader` as the one holder of the new GL objects when the
    // candidate goes out of scope.
    shader.unload();
    shader.vertexShader = std::exchange(candidate.vertexShader, 0);
    shader.fragmentShader = std::exchange(candidate.fragmentShader, 0);
    shader.program = std::exchange(candidate.program, 0);
    shader.loaded = std::exchange(candidate.loaded, false);
    ++builds;
    // Makes the next picture() upload an image with a nonzero revision again, even if its pixels
    // are the same.
    textureRevision = 0;
    return true;
}

std::vector<std::string> ViewerEffect::files() const {
    // Any earlier build, failed or not, has filled this list. Before the first one, the fallback
    // below names just the shader files from the options, without the pictures or other files that
    // planning finds.
    if (!lastFiles.empty()) {
        return lastFiles;
    }
    std::string fs, vs;
    if (options.isfShader(fs, vs)) {
        return vs.empty() ? std::vector<std::string>{fs} : std::vector<std::string>{fs, vs};
    }
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < options.fragments.size(); ++i) {
        paths.push_back(options.fragmentPath(i));
    }
    return paths;
}

std::vector<ParamSetting> ViewerEffect::valueSettings() const {
    std::vector<ParamSetting> values;
    for (const ParamSetting& s : options.settings) {
        if (s.picture.empty()) {
            values.push_back(s);
        }
    }
    return values;
}

// Reads the chain's parameters and the picture problems, both of which date from the last
// successful build, so build() comes first.
ParamSet ViewerEffect::paramSet() const {
    ParamSet set;
    set.setFixedStart("contrast", options.contrast, options.contrastGiven);
    set.setFixedStart("brightness", options.brightness, options.brightnessGiven);
    set.rebuild(chain->parameters());
    set.addSettings(valueSettings());
    set.addProblems(pictureProblems);
    return set;
}

ofBaseDraws* ViewerEffect::picture(ofImage& image) {
    if (image.width <= 0 || !image.getPixels()) {
        return nullptr;
    }
    // The second test covers a texture not loaded yet, or whose last load failed, even if the
    // revision matches; such a load is tried again on each call.
    if (textureRevision != image.revision() || !texture.loaded()) {
        textureRevision = image.revision();
        texture.load(image.getPixels(), image.width, image.height, image.bpp / 8, image.sample);
    }
    if (!texture.loaded()) {
        return nullptr;
    }
    // Passed on with every call, not just after an upload, because a chain replaced by build() has
    // not been given the picture yet.
    chain->setPicture(texture.textureId(), image.width, image.height, image.sample,
                      image.revision());
    return chain.get();
}

// Bypasses the member texture and its revision: the id goes straight to the chain, and the caller
// has to change `revision` when the pixels change.
PassChain& ViewerEffect::picture(GLuint id, int width, int height, SampleType sample,
                                 unsigned long revision) {
    chain->setPicture(id, width, height, sample, revision);
    return *chain;
}

// Dividing by 60.0 keeps the fraction: time 2 and index 30 give 2.5 s. Frame 0 has no predecessor,
// so its delta is 0. The date is the wall clock at the call, independent of `time`, and the mouse
// and cursor stay zero.
FrameInfo exportFrame(double time, int index) {
    FrameInfo frame;
    frame.time = time + index / 60.0;
    frame.delta = index > 0 ? 1 / 60.0 : 0;
    frame.index = index;
    frame.date = frameDate();
    return frame;
}
