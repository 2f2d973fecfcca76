/*
 * Keeps a shader and a picture in step with their files while the viewer runs. Each update() asks
 * the watcher what changed, rebuilds the shader on the spot, and starts a picture decode whose
 * result it collects once the job is ready. A failed build or decode leaves the last good one in
 * use and puts its message among the lines that draw() shows. setup() comes first, and the calls
 * need a current OpenGL context, since they build and draw with it.
 */
#include "live/LiveReload.h"

#include "kinds/ShaderFile.h"
#include "graphics/MessageBand.h"
#include "graphics/ofGraphics.h"
#include "graphics/ofImage.h"
#include "shader/PassThrough.h"
#include "shader/Shader.h"
#include "shader/ShaderStatus.h"
#include "util/ofLog.h"

#include <chrono>
#include <utility>

namespace {

// The steady clock does not jump when the system time is set, so the watcher's quiet period stays
// true. Its starting point is arbitrary: only differences between two values mean something.
std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One message can become several band lines, so callers pass whole texts and leave the wrapping to
// this.
void append(std::vector<std::string>& lines, const std::string& text) {
    for (std::string& line : screenLines(text, kBandLineWidth)) {
        lines.push_back(std::move(line));
    }
}

std::string shaderLog(GLuint shader) {
    // Stays 0 if the query fails, as it does for shader 0, and the log is then empty.
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    std::string text(length > 1 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 1) {
        // The queried length counts the closing null and the one written back does not: a log of
        // "bad" asks for 4 characters and comes back as 3, so the resize drops the null.
        glGetShaderInfoLog(shader, length, &length, text.data());
        text.resize(static_cast<std::size_t>(length));
    }
    return text;
}

std::string programLog(GLuint program) {
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    std::string text(length > 1 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 1) {
        glGetProgramInfoLog(program, length, &length, text.data());
        text.resize(static_cast<std::size_t>(length));
    }
    return text;
}

// A shader that was never created (0) counts as not compiled, without asking the driver about it.
bool compiled(GLuint shader) {
    GLint status = GL_FALSE;
    if (shader) {
        glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    }
    return status == GL_TRUE;
}

// Deletes whatever a build left, whether it got as far as a program or not.
void discard(Shader& s) {
    if (s.program) {
        glDeleteProgram(s.program);
    }
    if (s.vertexShader) {
        glDeleteShader(s.vertexShader);
    }
    if (s.fragmentShader) {
        glDeleteShader(s.fragmentShader);
    }
    s.program = s.vertexShader = s.fragmentShader = 0;
    s.loaded = false;
}

// Hands a built program over to the shader the viewer draws with, deleting the one it had.
void adopt(Shader& to, Shader& from) {
    to.unload();
    // Each exchange leaves 0 behind, so the discard() that follows in buildShader() cannot delete
    // the program just handed over.
    to.vertexShader = std::exchange(from.vertexShader, 0);
    to.fragmentShader = std::exchange(from.fragmentShader, 0);
    to.program = std::exchange(from.program, 0);
    to.loaded = std::exchange(from.loaded, false);
}

} // namespace

LiveReload::LiveReload(Shader& shader, ofImage& image, std::string vertexPath,
                       std::string fragmentPath, std::string picturePath)
    : shader(shader), image(image), vertexPath(std::move(vertexPath)),
      fragmentPath(std::move(fragmentPath)), picturePath(std::move(picturePath)) {}

// Both shader paths stay empty here; the build callback does the work, and the files it names are
// kept in builtFiles.
LiveReload::LiveReload(Shader& shader, ofImage& image, LiveShader builtShader,
                       std::string picturePath)
    : shader(shader), image(image), picturePath(std::move(picturePath)),
      built(std::move(builtShader)) {}

LiveReload::~LiveReload() = default;

void LiveReload::watchBuiltFiles() {
    for (const std::string& path : built.files()) {
        // The watcher does not look for duplicates, so the set lets each path through once. A file
        // that a later build no longer names stays watched.
        if (builtFiles.insert(path).second) {
            watcher.add(path);
        }
    }
}

void LiveReload::setup() {
    // Watching starts before the first reads, so that no save can fall in between.
    if (built.build) {
        watchBuiltFiles();
    } else {
        if (!vertexPath.empty()) {
            watcher.add(vertexPath);
        }
        watcher.add(fragmentPath);
    }
    watcher.add(picturePath);
    buildShader();
    startPicture();
    // Takes up at once any problem the add() calls met, and the picture too if its decode is
    // already done.
    update();
}

void LiveReload::update() {
    bool shaderChanged = false, pictureChanged = false;
    for (const std::string& path : watcher.changes(nowMs())) {
        // Flags are gathered over the whole list, so a vertex and a fragment file saved together
        // cause one build, not two.
        shaderChanged |= path == vertexPath || path == fragmentPath || builtFiles.count(path);
        pictureChanged |= path == picturePath;
    }
    if (shaderChanged) {
        buildShader();
    }
    if (pictureChanged) {
        if (pictureJob) {
            // One decode runs at a time. Saves that come during it fold into this flag, and
            // finishPicture() starts a single new decode for them.
            pictureAgain = true;
        } else {
            startPicture();
        }
    }
    if (pictureJob && pictureJob->ready()) {
        finishPicture();
    }
    // The revision moves whenever events are read, even if no problem came of them, so the texts
    // are compared too before the lines are wrapped again.
    if (watcher.revision() != watchRevision) {
        watchRevision = watcher.revision();
        std::vector<std::string> problems = watcher.problems();
        if (problems != watchLines) {
            watchLines = std::move(problems);
            refreshLines();
        }
    }
}

void LiveReload::buildShader() {
    // Cleared before either route, so that a build that succeeds takes the previous failure's
    // messages off the screen.
    shaderLines.clear();
    if (built.build) {
        std::vector<std::string> report;
        if (built.build(report)) {
            hadProgram = true;
        } else {
            std::string text;
            for (const std::string& line : report) {
                text += (text.empty() ? "" : "\n") + line;
                append(shaderLines, line);
            }
            ofLog(OF_LOG_ERROR, text);
        }
        // A build may name files it did not before (an included pass, a picture).
        watchBuiltFiles();
        // Lines are present here only after a failure; hadProgram then tells which picture the
        // user is looking at.
        if (!shaderLines.empty()) {
            shaderLines.push_back(hadProgram ? "The last good shader stays in use."
                                             : "The picture is drawn unshaded until the shader "
                                               "builds.");
        }
        refreshLines();
        return;
    }
    std::string vertexSource = vertexPath.empty() ? ofPassThroughVertexShader() : "";
    std::string fragmentSource, problem;
    // The test stops at the first file that cannot be read, so problem speaks of that one.
    if ((!vertexPath.empty() && !readShaderSource(vertexPath, vertexSource, problem)) ||
        !readShaderSource(fragmentPath, fragmentSource, problem)) {
        ofLog(OF_LOG_ERROR, problem);
        append(shaderLines, problem);
    } else {
        // Built apart, so that a failure leaves the running program as it is.
        Shader candidate;
        candidate.buildFromSource(vertexSource, fragmentSource);
        if (ofShaderLinked(candidate)) {
            adopt(shader, candidate);
            hadProgram = true;
        } else if (candidate.vertexShader == 0 && candidate.fragmentShader == 0) {
            append(shaderLines, "The driver cannot build shaders.");
        } else {
            // The two stages are checked separately, so errors in both show after one save.
            if (!compiled(candidate.vertexShader)) {
                append(shaderLines, vertexPath + ": the vertex shader failed to compile:");
                append(shaderLines, shaderLog(candidate.vertexShader));
            }
            if (!compiled(candidate.fragmentShader)) {
                append(shaderLines, fragmentPath + ": the fragment shader failed to compile:");
                append(shaderLines, shaderLog(candidate.fragmentShader));
            }
            if (candidate.program && !ofShaderLinked(candidate)) {
                append(shaderLines, "The shader program failed to link:");
                append(shaderLines, programLog(candidate.program));
            }
        }
        // Comes after the logs are read, since they go with the objects. After adopt() the names
        // are 0 and nothing is deleted.
        discard(candidate);
    }
    if (!shaderLines.empty()) {
        shaderLines.push_back(hadProgram ? "The last good shader stays in use."
                                         : "The picture is drawn unshaded until the shader "
                                           "builds.");
    }
    refreshLines();
}

void LiveReload::startPicture() {
    // This decode answers the saves noted so far; one that arrives later sets the flag again.
    pictureAgain = false;
    pictureJob = startPictureDecode(picturePath, pictureLimit ? pictureLimit() : image.textureLimit());
}

void LiveReload::finishPicture() {
    DecodeResult result = pictureJob->take();
    // Emptied before anything else, so that startPicture() below can put a new job in its place.
    pictureJob.reset();
    pictureLines.clear();
    if (result.ok) {
        // A message that comes with a good picture goes to the log only, not to the band.
        if (!result.message.empty()) {
            ofLog(result.level, result.message);
        }
        // When the takePicture callback is set, the picture is moved to it and image is left
        // untouched.
        if (takePicture) {
            takePicture(std::move(result.picture));
        } else {
            image.setFromDecoded(std::move(result.picture));
        }
        hadPicture = true;
    } else {
        ofLog(result.level, result.message);
        // A failure without a text still gets a line, or the band would not show that the picture
        // failed.
        append(pictureLines,
               result.message.empty() ? picturePath + ": cannot be shown" : result.message);
        if (hadPicture) {
            pictureLines.push_back("The last good picture stays on screen.");
        }
    }
    refreshLines();
    // The file changed again while this one was decoding: the newest one is what must show.
    if (pictureAgain) {
        startPicture();
    }
}

void LiveReload::setNotes(const std::vector<std::string>& notes) {
    // Unchanged notes cost only this comparison, so a caller may pass them every frame.
    if (notes != noteLines) {
        noteLines = notes;
        refreshLines();
    }
}

// Shader and picture lines were wrapped when they were stored; watch problems and notes are kept
// whole and wrapped here. Whatever changes one of the four lists must call this for draw() to show
// it.
void LiveReload::refreshLines() {
    lines = shaderLines;
    lines.insert(lines.end(), pictureLines.begin(), pictureLines.end());
    for (const std::string& problem : watchLines) {
        append(lines, problem);
    }
    for (const std::string& note : noteLines) {
        append(lines, note);
    }
}

void LiveReload::draw() {
    if (lines.empty()) {
        return;
    }
    // The viewport comes back as x, y, width and height, so the band takes its size from elements
    // 2 and 3 as they are at this frame.
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    drawMessageBand(lines, viewport[2], viewport[3]);
}
