#pragma once
#include <array>
#include <string>
#include <vector>

// What a shader of any kind asks of the viewer, with no OpenGL: the programs of its passes, the
// pictures each pass reads, the values it is told every frame, and the parameters it offers.
// A pass draws a quad whose corners are (0,0) at the bottom-left to (1,1) at the top-right of
// its output: the attribute `viewer_vertex` (or the kind's own name for it) holds those, and
// its matrix places them.

// Values the viewer gives a pass, under the name the shader's kind uses.
enum class BuiltinValue {
    RenderSize,        // vec2: this pass's output size in pixels
    Resolution3,       // vec3: the output size and 1
    Time,              // float: seconds since the start (in export, --time)
    TimeDelta,         // float: seconds since the frame before
    FrameIndex,        // int: frames drawn before this one
    FrameRate,         // float
    DateIsf,           // vec4: year, month 1-12, day, seconds since midnight
    DateShadertoy,     // vec4: year, month 0-11, day, seconds since midnight
    PassIndex,         // int: the pass's place in its file's passes, from 0
    MouseShadertoy,    // vec4: cursor while pressed, and where it was pressed (negative when up)
    MousePixels,       // vec2: the cursor in picture pixels
    ChannelResolution, // vec3[4]: the sizes of inputs 0..3 (and 1)
    ChannelTime,       // float[4]: the time, four times
    SampleRate,        // float: 44100
    FrameCount,        // int: frames drawn, modulo the pass's frameCountMod when it has one
    FrameDirection,    // int: 1 (forward)
    InputSize,         // vec2: the size of input `input`
    OutputSize,        // vec2: the same as RenderSize
    Mvp,               // mat4: places the 0..1 quad
};

struct Builtin {
    std::string uniform;
    BuiltinValue value = BuiltinValue::RenderSize;
    int input = 0; // for InputSize: which of the pass's inputs
};

enum class Wrap { ClampToEdge, ClampToBorder, Repeat, MirroredRepeat };

// A sampler of a pass and the buffer it reads: "" is the picture; another name a buffer that a
// pass writes (a TARGET, a libretro pass), a picture file or a silent texture.
struct PassInput {
    std::string uniform;
    std::string buffer;
    bool linear = true;
    bool mipmap = false;
    Wrap wrap = Wrap::ClampToEdge;
};

// A picture the shader names as a file: ISF's IMPORTED, a libretro LUT, a --set NAME=FILE.
struct FileBuffer {
    std::string buffer;
    std::string path;  // as opened
    std::string shown; // as the shader or the command line names it, for messages
};

// How big a pass's output is.
struct SizeRule {
    enum Kind {
        Output,     // the output's size (the picture's), times `scale`
        Input,      // the size of the pass's first input, times `scale`
        Absolute,   // `scale` pixels
        Expression, // `expression` with $WIDTH, $HEIGHT and the parameters
    };
    Kind kind = Output;
    float scale = 1;
    std::string expression;
};

struct PassPlan {
    std::string label; // the file, with the pass when it has several, for messages
    std::string vertex, fragment;
    std::string vertexAttribute = "viewer_vertex";
    std::string texcoordAttribute; // also given the 0..1 corners, when the kind has one
    std::vector<std::string> moreTexcoords; // and these too (one per texture it reads)
    std::string colorAttribute;    // given white, when the kind has one
    std::vector<PassInput> inputs;
    std::vector<Builtin> builtins;
    std::string target; // the buffer this pass writes; "" for the output
    bool persistent = false;
    bool floatTarget = false;
    bool srgbTarget = false;
    SizeRule width, height;
    int frameCountMod = 0;
};

// A parameter as the shader's own declarations describe it; what the program makes of it comes
// from the driver.
struct DeclaredParam {
    std::string name;  // the uniform
    std::string type;  // GLSL: float, int, bool, vec2, vec4
    std::string label; // "" when the shader gives none
    bool hasStart = false;
    std::array<float, 4> start{};
    bool hasMin = false, hasMax = false, hasStep = false;
    std::array<float, 4> min{}, max{};
    float step = 0;
    std::vector<float> values;       // a menu: the values, in order
    std::vector<std::string> labels; // and their names
    bool event = false;              // true for one frame when fired
    bool point = false;              // a point in the picture (set by Shift+drag)
};

// A file of a chain, or all of it when it is the only one.
struct EffectPlan {
    std::string kind;                // "ISF", "Shadertoy", "libretro", "GLSL"
    std::string label;               // the file as the user named it, for messages
    std::vector<std::string> files;  // what it was made from (for watch mode)
    std::vector<PassPlan> passes;    // in order; the last draws the output
    std::vector<FileBuffer> pictures;
    std::vector<std::string> silent; // buffers that are one black texel
    // Declared parameters, in order. With `declaredOnly`, the program's other uniforms are not
    // parameters (the kind gives them itself).
    std::vector<DeclaredParam> params;
    bool declaredOnly = false;
    // Uniforms a --set NAME=FILE may give a picture to, and those that must get one.
    std::vector<std::string> pictureInputs;
    std::vector<std::string> warnings;
    // Whether a frame differs from the one before when nothing else changes (time, frames,
    // persistent buffers).
    bool animated = false;
};
