/*
 * Turns a preset into a plan in two stages. PresetReader flattens the file and the presets it
 * references into one map of keys, where the value written last wins and each entry remembers its
 * place. PresetPlanner then answers typed questions about that map, with a fallback for an absent
 * key and an error naming the line for a bad value. planLibretroPreset asks them in order: pass
 * count, LUT pictures, aliases, each pass, and last the parameter values, which can only be
 * applied once the passes have declared their parameters.
 */
#include "kinds/GlslSource.h"
#include "kinds/LibretroKind.h"
#include "kinds/ShaderFile.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <sstream>

namespace {

// A key's value and where it was written (paths in it are relative to that preset).
struct Entry {
    // Already trimmed and without its surrounding quotes.
    std::string value;
    std::string file; // the preset, as named
    // Taken from the path as opened, while file above is the name as shown; the two may differ, so
    // paths to open start from this one.
    std::string dir;  // its folder, "" for the current one
    int line = 0;
};

using Keys = std::map<std::string, Entry>;

// Counts the presets in one chain of references, the outermost included: with 16 on the stack, a
// further #reference is refused.
constexpr int kMaxDepth = 16;
constexpr int kMaxPasses = 64;
// Beyond any texture a driver makes, as a factor or in pixels.
constexpr float kMaxScale = 65536;

std::string trim(const std::string& s) {
    // The carriage return is in the set because getline leaves it at the end of each line of a
    // file with CRLF line ends.
    const std::size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) {
        return "";
    }
    return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

// An absolute name, or one with no folder to start from, comes back as it is. Otherwise the two
// are only joined as text: presets/crt and ../a.glsl give presets/crt/../a.glsl, with the .. left
// in.
std::string relativeTo(const std::string& dir, const std::string& name) {
    return dir.empty() || name.empty() || name.front() == '/' ? name : dir + "/" + name;
}

// The line without its comment (# or //, outside quotes).
std::string withoutComment(const std::string& line) {
    // Tracked so that a # or // inside quotes stays part of the value, as in shader0 = "a#b.glsl".
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') {
            quoted = !quoted;
        } else if (!quoted && (line[i] == '#' || line.compare(i, 2, "//") == 0)) {
            return line.substr(0, i);
        }
    }
    return line;
}

std::string unquoted(const std::string& value) {
    // The size test keeps a lone quote, which is both front and back, from being cut as if it were
    // a pair.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

// Gathers keys and files over a whole chain of references. When read returns false, error holds
// the message and the other two hold only what was read up to then.
class PresetReader {
public:
    Keys keys;
    std::vector<std::string> files;
    std::string error;

    // Reads `path` (named `shown`) and, first where they stand, the presets it references.
    // `from` is the line that references it, for messages.
    bool read(const std::string& path, const std::string& shown, std::vector<std::string>& stack,
              const std::string& from = "") {
        std::string text, problem;
        if (!readShaderSource(path, text, problem)) {
            // Named as the preset names it, not as opened.
            if (problem.compare(0, path.size(), path) == 0) {
                problem = shown + problem.substr(path.size());
            }
            error = from + problem;
            return false;
        }
        // Listed before its references are followed, so a preset stands ahead of those it refers
        // to.
        files.push_back(path);
        // The stack holds only the chain now being read, not every preset seen, so two presets may
        // both reference a third without this counting as a loop.
        stack.push_back(path);
        std::istringstream lines(text);
        std::string raw;
        for (int number = 1; std::getline(lines, raw); ++number) {
            const std::string where = shown + ":" + std::to_string(number) + ": ";
            const std::string line = trim(raw);
            // Tested before comments are stripped, since withoutComment would take the # for the
            // start of one and drop the whole line.
            if (line.compare(0, 10, "#reference") == 0) {
                const std::string name = unquoted(trim(withoutComment(line.substr(10))));
                if (name.empty()) {
                    error = where + "#reference names no preset";
                    return false;
                }
                // Two names are carried side by side: next is the path to open, nextShown the one
                // for messages.
                const std::string next = relativeTo(folderOf(path), name);
                const std::string nextShown = relativeTo(folderOf(shown), name);
                // Compares the paths as text. A loop spelled with .. grows a new path each round,
                // x/p then x/../x/p and so on, and is ended by the depth limit below.
                if (std::find(stack.begin(), stack.end(), next) != stack.end()) {
                    error =
                        where + "#reference " + name + " loops back to a preset that refers to it";
                    return false;
                }
                if (stack.size() >= kMaxDepth) {
                    error = where + "#reference " + name + " goes deeper than " +
                            std::to_string(kMaxDepth) + " presets";
                    return false;
                }
                // The referenced preset is read to its end before the next line here, so lines
                // below the #reference override it and lines above are overridden. If it sets
                // scale0 = 2 and a later line here sets scale0 = 3, the result is 3.
                if (!read(next, nextShown, stack, where + "#reference " + name + ": ")) {
                    return false;
                }
                continue;
            }
            const std::string content = trim(withoutComment(line));
            if (content.empty()) {
                continue;
            }
            // Splits at the first equals sign, so any further ones belong to the value. A line
            // with none, or with nothing before it, fails as an empty key.
            const std::size_t equals = content.find('=');
            const std::string key =
                equals == std::string::npos ? "" : trim(content.substr(0, equals));
            if (key.empty()) {
                error = where + "'" + content + "' is not KEY = VALUE";
                return false;
            }
            // Replaces the whole entry, not just the value, so a path stays relative to the preset
            // that wrote it last.
            keys[key] = {unquoted(trim(content.substr(equals + 1))), shown, folderOf(path), number};
        }
        // Skipped on the failing returns, which is harmless because a failure ends the whole read.
        stack.pop_back();
        return true;
    }
};

// Keeps references to the keys and to the caller's error string, so both must outlive it. The
// const methods still write error, since it is only referred to. An absent key is not a failure:
// the caller gets the fallback and true.
class PresetPlanner {
public:
    PresetPlanner(const Keys& keys, std::string& error) : keys(keys), error(error) {}

    // Null when the key is absent. Otherwise it points into the map, so it holds as long as the
    // entry is there.
    const Entry* find(const std::string& key) const {
        const auto found = keys.find(key);
        return found == keys.end() ? nullptr : &found->second;
    }
    std::string where(const Entry& e, const std::string& key) const {
        return e.file + ":" + std::to_string(e.line) + ": " + key + " = " + e.value;
    }
    bool boolean(const std::string& key, bool fallback, bool& value) const {
        const Entry* e = find(key);
        value = fallback;
        if (!e) {
            return true;
        }
        // Lower-cased in a copy, so TRUE is accepted while a message still shows the value as
        // written.
        std::string v = e->value;
        // The unsigned char matters: std::tolower is undefined for the negative values a plain
        // char may hold.
        std::transform(v.begin(), v.end(), v.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (v == "true" || v == "1") {
            value = true;
        } else if (v == "false" || v == "0") {
            value = false;
        } else {
            error = where(*e, key) + ": not true or false";
            return false;
        }
        return true;
    }
    bool number(const std::string& key, float fallback, float& value) const {
        const Entry* e = find(key);
        value = fallback;
        if (!e) {
            return true;
        }
        char* end = nullptr;
        value = std::strtof(e->value.c_str(), &end);
        // Trailing characters are refused, but strtof also accepts nan and inf, so callers that
        // need a range must check it themselves.
        if (e->value.empty() || !end || *end != '\0') {
            error = where(*e, key) + ": not a number";
            return false;
        }
        return true;
    }
    bool wrap(const std::string& key, Wrap& value) const {
        const Entry* e = find(key);
        value = Wrap::ClampToEdge;
        if (!e) {
            return true;
        }
        static const std::pair<const char*, Wrap> names[] = {
            {"clamp_to_edge", Wrap::ClampToEdge},
            {"clamp_to_border", Wrap::ClampToBorder},
            {"repeat", Wrap::Repeat},
            {"mirrored_repeat", Wrap::MirroredRepeat}};
        // Matched exactly, case included, unlike the booleans.
        for (const auto& [name, w] : names) {
            if (e->value == name) {
                value = w;
                return true;
            }
        }
        error = where(*e, key) + ": not clamp_to_edge, clamp_to_border, repeat or mirrored_repeat";
        return false;
    }
    // The size rule of one axis of pass `n`; `given` says whether the preset scales it at all.
    bool scale(int n, const char* axis, SizeRule& rule, bool& given) const {
        const std::string i = std::to_string(n);
        const std::string typeKey = "scale_type_" + std::string(axis) + i;
        // The key for one axis goes before the shared one: for pass 0, scale_type_x0 is preferred
        // to scale_type0.
        const Entry* type = find(typeKey) ? find(typeKey) : find("scale_type" + i);
        given = type != nullptr;
        rule = SizeRule();
        rule.kind = SizeRule::Input;
        // Without a type the scale keys are not even read, so scale0 = 2 alone changes nothing and
        // the pass follows its input.
        if (!type) {
            return true;
        }
        const std::string key = find(typeKey) ? typeKey : "scale_type" + i;
        if (type->value == "source") {
            rule.kind = SizeRule::Input;
        } else if (type->value == "viewport") {
            rule.kind = SizeRule::Output;
        } else if (type->value == "absolute") {
            rule.kind = SizeRule::Absolute;
        } else {
            error = where(*type, key) + ": not source, viewport or absolute";
            return false;
        }
        // Chosen apart from the type, so a shared scale_type0 can go with a separate scale_x0 and
        // scale_y0.
        const std::string scaleKey =
            find("scale_" + std::string(axis) + i) ? "scale_" + std::string(axis) + i : "scale" + i;
        if (!number(scaleKey, 1, rule.scale)) {
            return false;
        }
        // Written as a negated range so that NaN, for which every comparison is false, is refused
        // too. An absent key gives 1, which passes, so find below cannot return null.
        if (!(rule.scale > 0 && rule.scale <= kMaxScale)) {
            error = where(*find(scaleKey), scaleKey) + ": not a size above 0 and up to " +
                    std::to_string(static_cast<int>(kMaxScale));
            return false;
        }
        return true;
    }

private:
    const Keys& keys;
    std::string& error;
};

} // namespace

// Fills the plan as it goes, so after a false return it may already hold pictures, parameters and
// passes.
bool planLibretroPreset(const std::string& path, const std::string& text,
                        const PlanContext& context, EffectPlan& plan, std::string& error) {
    (void)text;
    const std::string shown = context.shown.empty() ? path : context.shown;
    PresetReader reader;
    std::vector<std::string> stack;
    if (!reader.read(path, shown, stack)) {
        error = reader.error;
        return false;
    }
    PresetPlanner preset(reader.keys, error);

    const Entry* count = preset.find("shaders");
    if (!count) {
        error = shown + ": the preset has no 'shaders = N' line";
        return false;
    }
    char* end = nullptr;
    const long passes = std::strtol(count->value.c_str(), &end, 10);
    // The whole value must be a decimal integer, so 3.0 is refused. One too large for long is
    // clamped by strtol and then fails the upper limit.
    if (count->value.empty() || *end != '\0' || passes < 1 || passes > kMaxPasses) {
        error = preset.where(*count, "shaders") + ": not a number of passes from 1 to " +
                std::to_string(kMaxPasses);
        return false;
    }

    // One object serves all the passes: LUTs and aliases are filled in once, and the loop below
    // sets the rest anew for each pass.
    LibretroPass where;
    if (const Entry* textures = preset.find("textures")) {
        std::istringstream names(textures->value);
        // Empty names are skipped, so A;;B; gives just A and B.
        for (std::string name; std::getline(names, name, ';');) {
            name = trim(name);
            if (name.empty()) {
                continue;
            }
            const Entry* file = preset.find(name);
            LibretroLut lut;
            lut.name = name;
            // A picture supplied in the context can stand in for a missing or empty file line.
            if (!file && !context.pictures.count(name)) {
                error = preset.where(*textures, "textures") + ": no '" + name +
                        " = FILE' line gives the picture '" + name + "'";
                return false;
            }
            if (file && file->value.empty() && !context.pictures.count(name)) {
                error = preset.where(*file, name) + ": names no file";
                return false;
            }
            if (!preset.boolean(name + "_linear", true, lut.linear) ||
                !preset.boolean(name + "_mipmap", false, lut.mipmap) ||
                !preset.wrap(name + "_wrap_mode", lut.wrap)) {
                return false;
            }
            const auto given = context.pictures.find(name);
            // A supplied picture wins over the preset's file. In the other branch file can't be
            // null, because the checks above returned when there was neither.
            if (given != context.pictures.end()) {
                plan.pictures.push_back({"lut:" + name, given->second, given->second});
            } else {
                plan.pictures.push_back({"lut:" + name, relativeTo(file->dir, file->value),
                                         relativeTo(folderOf(file->file), file->value)});
            }
            plan.pictureInputs.push_back(name);
            where.luts.push_back(lut);
        }
    }
    for (long n = 0; n < passes; ++n) {
        // A pass without an alias still gets an empty entry, which keeps the list's positions
        // equal to the pass numbers.
        const Entry* alias = preset.find("alias" + std::to_string(n));
        where.aliases.push_back(alias ? alias->value : "");
    }

    // The presets come first, then each pass's shader is appended in order; a shader used by two
    // passes is listed twice.
    plan.files = reader.files;
    for (int n = 0; n < passes; ++n) {
        const std::string i = std::to_string(n);
        const Entry* shader = preset.find("shader" + i);
        if (!shader) {
            error =
                shown + ": shader" + i + " is missing; the preset has shaders = " + count->value;
            return false;
        }
        if (shader->value.empty()) {
            error = preset.where(*shader, "shader" + i) + ": names no file";
            return false;
        }
        const std::string file = relativeTo(shader->dir, shader->value);
        std::string source, problem;
        if (!readShaderSource(file, source, problem)) {
            // When the message starts with the file's name, that name and the two characters after
            // it are dropped, since the preset line in front already shows the file.
            error = preset.where(*shader, "shader" + i) + ": " +
                    (problem.compare(0, file.size(), file) == 0 ? problem.substr(file.size() + 2)
                                                                : problem);
            return false;
        }
        plan.files.push_back(file);
        where.index = n;
        where.label = shown + " shader" + i + " " + shader->value;
        where.shown = relativeTo(folderOf(shader->file), shader->value);
        float frameCountMod = 0;
        if (!preset.boolean("filter_linear" + i, true, where.linear) ||
            !preset.boolean("mipmap_input" + i, false, where.mipmap) ||
            !preset.wrap("wrap_mode" + i, where.wrap) ||
            !preset.number("frame_count_mod" + i, 0, frameCountMod)) {
            return false;
        }
        // The range is tested first, so the cast to int is only made on a value that fits. 2.5
        // then becomes 2, differs from the original and is refused; NaN fails the range.
        if (!(frameCountMod >= 0 && frameCountMod <= 1e6f) ||
            frameCountMod != static_cast<float>(static_cast<int>(frameCountMod))) {
            const std::string key = "frame_count_mod" + i;
            error = preset.where(*preset.find(key), key) + ": not a whole number from 0 to 1000000";
            return false;
        }
        PassPlan pass;
        if (!planLibretroPass(file, source, where, pass, plan.params, error)) {
            return false;
        }
        // Size, formats and target are set only after planLibretroPass, which starts by resetting
        // the pass.
        bool floatTarget = false, srgbTarget = false, scaledX = false, scaledY = false;
        if (!preset.boolean("float_framebuffer" + i, false, floatTarget) ||
            !preset.boolean("srgb_framebuffer" + i, false, srgbTarget) ||
            !preset.scale(n, "x", pass.width, scaledX) ||
            !preset.scale(n, "y", pass.height, scaledY)) {
            return false;
        }
        pass.floatTarget = floatTarget;
        pass.srgbTarget = srgbTarget;
        pass.frameCountMod = static_cast<int>(frameCountMod);
        // The last pass draws the output itself unless the preset gives it a size of its own.
        if (n + 1 < passes || scaledX || scaledY) {
            // The same name sourcesOf gives later passes to read. Of three passes, 0 and 1 always
            // get a buffer, and 2 only if either axis has a scale type.
            pass.target = libretroPassBuffer(n);
        }
        // One pass that uses FrameCount is enough to make the whole plan animated.
        plan.animated = plan.animated || usesIdentifier(source, "FrameCount");
        plan.passes.push_back(std::move(pass));
    }

    // The preset's values for the passes' parameters.
    for (DeclaredParam& param : plan.params) {
        float value = 0;
        // A parameter's value is a key of the same name in the flattened map, so a referencing
        // preset can override it. Only the start changes; min, max and step stay as the shader
        // declared them.
        if (preset.find(param.name)) {
            if (!preset.number(param.name, 0, value)) {
                return false;
            }
            param.start[0] = value;
        }
    }
    plan.kind = "libretro";
    plan.label = shown;
    plan.declaredOnly = true;
    return true;
}
