#pragma once
#include "cli/ParamSetting.h"

#include <array>
#include <map>
#include <string>
#include <vector>

// A shader's parameters with no OpenGL: what the program declares, the ranges written next to
// the declarations, the values the user gives them, and the text that shows or reproduces them.

enum class ParamKind { Float, Int, Bool, Other };

// min/max/step from a comment on the declaration's line; each may be absent.
struct ParamRange {
    bool hasMin = false, hasMax = false, hasStep = false;
    float min = 0, max = 0, step = 0;
};

struct Param {
    std::string name;
    std::string type; // as GLSL writes it: float, vec3, int, bool, sampler2D, mat4...
    ParamKind kind = ParamKind::Other;
    int components = 0;           // 1 to 4 for an adjustable parameter, 0 otherwise
    std::array<float, 4> start{}; // as the linked program reports it
    std::array<float, 4> value{};
    ParamRange range;
    std::string label; // as the shader names it; "" when it gives none
    // A menu: the values Left/Right step through, and their names.
    std::vector<float> menuValues;
    std::vector<std::string> menuLabels;
    bool event = false;    // a bool that Left/Right set for one frame
    bool point = false;    // a point in the picture, which Shift+drag sets
    bool picture = false;  // a sampler that --set NAME=FILE gives a picture
    bool ownStart = false; // the shader gives its start value itself
    std::string uniform;   // the uniform it sets when that is not `name` ("2:gamma")
    int element = -1;      // the file of a chain it belongs to; -1 for every file

    const std::string& uniformName() const { return uniform.empty() ? name : uniform; }

    bool adjustable() const { return kind != ParamKind::Other; }
    // The step of one key press: the declared one, else 0.01 for floats and 1 for ints.
    float step() const;
};

// The uniform declarations of a program's sources: their order and the ranges of their comments.
struct UniformDeclarations {
    std::vector<std::string> order;
    std::map<std::string, ParamRange> ranges;
    std::vector<std::string> initialised; // declared with a start value (`= ...`)
    std::vector<std::string> warnings;    // one per malformed range comment, naming its line
};

// Reads `uniform TYPE NAME [= INIT], ...; // min=A max=B step=C` lines of one source, `label`
// naming it in warnings. A comment with no key=value word is an ordinary comment; one whose
// key=value words are not all min, max or step with finite numbers (min <= max, step > 0)
// is ignored with a warning.
void scanUniformDeclarations(const std::string& source, const std::string& label,
                             UniformDeclarations& declarations);

// The shortest text that reads back as the same float ("2.2", "0.1", "1e-07").
std::string paramNumber(float value);
// A value as a command line or --list-params writes it: "2.2", "1,0.5,0.25", "3", "true".
std::string paramValueText(const Param& param, const std::array<float, 4>& value);
// A value as the screen shows it: seven decimals per float component ("a, b, c").
std::string paramScreenText(const Param& param, const std::array<float, 4>& value);
// One --list-params line: name, type, start value and the declared range, space-separated.
std::string paramListLine(const Param& param);

// Checks a --set against a parameter and gives the value it sets; "" or the problem in words.
std::string paramSettingValue(const Param& param, const ParamSetting& setting,
                              std::array<float, 4>& value);

// Which texture a program's samplers ask the picture to be.
enum class PictureSampler {
    None,        // no sampler: drawn as always
    Rectangle,   // one sampler2DRect
    Normalised,  // one sampler2D
    Unsupported, // another sampler type, or more than one sampler: drawn as always, with a warning
};
struct SamplerChoice {
    PictureSampler sampler = PictureSampler::None;
    std::string problem; // for Unsupported: one line naming the sampler(s)
};
SamplerChoice choosePictureSampler(const std::vector<Param>& params);

// The parameters of the program in use and everything the user does to them. Values are kept
// per (name, type) across rebuilds; --set values wait until a program has their parameter.
class ParamSet {
public:
    // The program's parameters in declaration order. Those of the same name and type as before
    // keep their values, the others start at their start values; then waiting settings apply.
    void rebuild(std::vector<Param> fresh);
    // A float parameter whose start value is the viewer's, not the program's: contrast 1 and
    // brightness 0 unless changed here (-c, -b). Unless `forced`, a shader that gives the
    // parameter a start value of its own (an initialiser, a declared default) keeps that.
    void setFixedStart(const std::string& name, float value, bool forced = true) {
        fixedStarts[name] = {value, forced};
    }
    const std::vector<Param>& params() const { return list; }
    Param* find(const std::string& name);

    // Settings that wait for their parameter (or for bounds that take them): they are tried at
    // each rebuild. problems() says why each one still waits, one line each.
    void addSettings(const std::vector<ParamSetting>& settings);
    const std::vector<std::string>& problems() const { return settingProblems; }
    // Problems of someone else's with the settings (a --set picture no input takes), kept among
    // problems() from now on.
    void addProblems(const std::vector<std::string>& lines);
    // Problems that appeared with the last rebuild (to be logged once).
    const std::vector<std::string>& newProblems() const { return freshProblems; }

    // The selected parameter (-1: none yet) and, for a vector, its component.
    int selected() const { return current; }
    int component() const { return part; }
    // Up/Down: the previous/next adjustable parameter; the first press selects the first one.
    void select(int delta);
    // Tab: the selected vector's next component.
    void nextComponent();
    // Left/Right: `steps` steps of the selected parameter (a bool toggles, an event fires, a
    // menu goes to its next or previous value), within its bounds.
    void step(int steps);
    // The `e` key: the selected event, or else the first, true for the next frame. False when
    // there is no event.
    bool fire();
    // After a frame is drawn: fired events are false again. True when one was.
    bool endFrame();
    void reset();
    void resetAll();

private:
    void applySettings();

    std::vector<Param> list;
    struct FixedStart {
        float value;
        bool forced;
    };
    std::map<std::string, FixedStart> fixedStarts{{"contrast", {1.0f, true}},
                                                  {"brightness", {0.0f, true}}};
    std::vector<ParamSetting> pending;
    std::vector<std::string> settingProblems, freshProblems, otherProblems;
    int current = -1;
    int part = 0;
};

// A word fit for a POSIX shell: as it is when it can be, else quoted.
std::string shellQuoted(const std::string& word);

// What the program's parameters are called, for a message about a name it lacks.
std::string paramNames(const std::vector<Param>& params);

// The export command line that reproduces the window: `viewer -o out.png -s SHADER --set ...
// -b B -c C PICTURE`, the shader as `--frag FILE ...` when `fragments` are given, and `extra`
// (e.g. `--time T`) before the picture. Every adjustable parameter whose value is not its start
// value gets a --set.
std::string exportCommandLine(const std::vector<Param>& params, const std::string& shader,
                              const std::vector<std::string>& fragments, float brightness,
                              float contrast, const std::string& picture,
                              const std::string& extra = "");
