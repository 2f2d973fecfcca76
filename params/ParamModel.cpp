/*
 * Reads uniform declarations and their range comments out of shader source, holds the values the
 * user gives the parameters, and writes those values back as text. The scan works on source text
 * alone; ParamSet takes a finished parameter list through rebuild, which carries over earlier
 * values and then tries the waiting settings. The selection is an index into that list, so a
 * rebuild has to find it again by name. A fired event stays set until endFrame clears it, so
 * endFrame belongs after the frame has used the values.
 */
#include "params/ParamModel.h"

#include "graphics/ofUtils.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <sstream>

namespace {

bool identifierChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

std::string trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Accepts the text only when the number uses up all of it, so "1.5x", "" and a leading space fail,
// as do "inf" and "nan". On failure `value` is left untouched.
bool parseFloatText(const std::string& text, float& value) {
    const char* end = text.data() + text.size();
    float v = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), end, v);
    if (ec != std::errc() || ptr != end || text.empty() || !std::isfinite(v)) {
        return false;
    }
    value = v;
    return true;
}

// The range of a comment's key=value words; "" or why the comment is malformed. `any` tells
// whether the comment has a key=value word at all.
std::string parseRange(const std::string& comment, ParamRange& range, bool& any) {
    // `range` is written only when the whole comment is good, so a malformed one never leaves half
    // a range behind. `any` is set before a key is checked, which lets the caller tell a bad range
    // comment from ordinary prose.
    std::istringstream words(comment);
    std::string word;
    any = false;
    ParamRange parsed;
    while (words >> word) {
        const std::size_t eq = word.find('=');
        // Words without '=' are prose and may stand among the keys, as in "gain min=0 max=2". "min
        // = 0" is malformed, because its lone "=" has an empty key.
        if (eq == std::string::npos) {
            continue;
        }
        any = true;
        const std::string key = word.substr(0, eq);
        const std::string text = word.substr(eq + 1);
        float v = 0;
        // Points at the flag of the key just read: null means an unknown key, and an already true
        // flag means a duplicate.
        bool* has = key == "min"    ? &parsed.hasMin
                    : key == "max"  ? &parsed.hasMax
                    : key == "step" ? &parsed.hasStep
                                    : nullptr;
        if (!has) {
            return "'" + word + "': the keys are min, max and step";
        }
        if (*has) {
            return "'" + key + "' is given twice";
        }
        if (!parseFloatText(text, v)) {
            return "'" + word + "': " + key + " needs a finite number";
        }
        *has = true;
        (key == "min" ? parsed.min : key == "max" ? parsed.max : parsed.step) = v;
    }
    if (parsed.hasMin && parsed.hasMax && parsed.min > parsed.max) {
        return "min is above max";
    }
    if (parsed.hasStep && !(parsed.step > 0)) {
        return "step must be above 0";
    }
    range = parsed;
    return "";
}

// The declared names of `uniform TYPE a, b[2], c = vec3(1, 2, 3);`, given the text after the
// type up to the semicolon.
std::vector<std::string> declaredNames(const std::string& declarators) {
    // Brackets raise `depth`, so the commas inside vec3(1, 2, 3) do not start a new name. After a
    // name, `expectName` stays false until the next top-level comma, which keeps the words of an
    // initialiser out: the example above gives a, b and c.
    std::vector<std::string> names;
    int depth = 0;
    bool expectName = true;
    for (std::size_t i = 0; i < declarators.size(); ++i) {
        const char c = declarators[i];
        if (c == '(' || c == '[') {
            ++depth;
        } else if (c == ')' || c == ']') {
            --depth;
        } else if (c == ',' && depth == 0) {
            expectName = true;
        } else if (expectName && identifierChar(c)) {
            std::size_t end = i;
            while (end < declarators.size() && identifierChar(declarators[end])) {
                ++end;
            }
            names.push_back(declarators.substr(i, end - i));
            expectName = false;
            // The loop's own ++i then lands on the character right after the name.
            i = end - 1;
        }
    }
    return names;
}

bool parseWhole(const std::string& text, float& value) {
    long v = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, v);
    // Where long has 64 bits, from_chars accepts more than a 32-bit int holds, so the limits are
    // checked here. The lower one is written as a subtraction because 2147483648 does not fit a
    // 32-bit long.
    if (ec != std::errc() || ptr != end || text.empty() || v < -2147483647L - 1 ||
        v > 2147483647L) {
        return false;
    }
    value = static_cast<float>(v);
    return true;
}

// Each part starts with a space so that it can be appended to a list line; paramSettingValue trims
// the first one for its message.
std::string rangeText(const ParamRange& range) {
    std::string text;
    if (range.hasMin) {
        text += " min=" + paramNumber(range.min);
    }
    if (range.hasMax) {
        text += " max=" + paramNumber(range.max);
    }
    if (range.hasStep) {
        text += " step=" + paramNumber(range.step);
    }
    return text;
}

// An absent bound does not limit. The result equals `v` exactly when `v` is in range, which
// paramSettingValue uses as its range test.
float clampTo(const ParamRange& range, float v) {
    if (range.hasMin && v < range.min) {
        v = range.min;
    }
    if (range.hasMax && v > range.max) {
        v = range.max;
    }
    return v;
}

// A name or value fit for a POSIX shell as one word.
std::string shellWord(const std::string& word) {
    // An empty word is not plain: unquoted, it would vanish from the command line instead of
    // standing as ''.
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return identifierChar(c) || std::string("-./,=+:@%").find(c) != std::string::npos;
    });
    if (plain) {
        return word;
    }
    // Nothing can be escaped inside single quotes, so a quote in the word closes the string, adds
    // an escaped quote and opens it again: it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (char c : word) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

} // namespace

float Param::step() const {
    if (range.hasStep) {
        return range.step;
    }
    return kind == ParamKind::Int ? 1.0f : 0.01f;
}

// Works line by line and takes at most one `uniform` statement from each, so a range comment
// counts only when it is on the declaration's own line. Results are added to `declarations`, so
// several sources can be scanned into the same one.
void scanUniformDeclarations(const std::string& source, const std::string& label,
                             UniformDeclarations& declarations) {
    std::istringstream lines(source);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        const std::size_t slashes = line.find("//");
        const std::string code = line.substr(0, slashes);
        // Looks for `uniform` as a whole word, 7 being its length; "uniforms" and "my_uniform" are
        // passed over and the search goes on behind them.
        std::size_t at = code.find("uniform");
        while (at != std::string::npos &&
               ((at > 0 && identifierChar(code[at - 1])) ||
                (at + 7 < code.size() && identifierChar(code[at + 7])))) {
            at = code.find("uniform", at + 1);
        }
        if (at == std::string::npos) {
            continue;
        }
        std::istringstream rest(code.substr(at + 7));
        std::string type;
        // Skips precision words, leaving the first other word in `type`: for `uniform highp float
        // a;` that is float, and `rest` goes on at the names.
        while (rest >> type && (type == "lowp" || type == "mediump" || type == "highp")) {
        }
        std::string declarators;
        std::getline(rest, declarators, ';');
        const std::vector<std::string> names = declaredNames(declarators);
        for (const std::string& name : names) {
            // A name declared in several sources keeps the place of its first declaration.
            if (std::find(declarations.order.begin(), declarations.order.end(), name) ==
                declarations.order.end()) {
                declarations.order.push_back(name);
            }
        }
        // `uniform float a = 1.5;`: one name, given a start value.
        if (names.size() == 1 && declarators.find('=') != std::string::npos) {
            declarations.initialised.push_back(names.front());
        }
        if (slashes == std::string::npos || names.empty()) {
            continue;
        }
        const std::string comment = line.substr(slashes + 2);
        ParamRange range;
        bool any = false;
        const std::string problem = parseRange(comment, range, any);
        if (!any) {
            continue;
        }
        if (!problem.empty()) {
            declarations.warnings.push_back(label + ":" + std::to_string(number) +
                                            ": range comment ignored (" + problem +
                                            "): " + trim(line));
            continue;
        }
        // All names on the line share the range, and a later valid range for the same name
        // replaces an earlier one.
        for (const std::string& name : names) {
            declarations.ranges[name] = range;
        }
    }
}

std::string paramNumber(float value) {
    char text[32];
    // to_chars writes no terminating zero, so the string's end has to come from result.ptr.
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string paramValueText(const Param& param, const std::array<float, 4>& value) {
    if (param.kind == ParamKind::Bool) {
        return value[0] != 0 ? "true" : "false";
    }
    std::string text;
    for (int i = 0; i < param.components; ++i) {
        // No space after the comma, so a vector stays a single word: 1,0.5,0.25.
        text += (i ? "," : "") + paramNumber(value[static_cast<std::size_t>(i)]);
    }
    return text;
}

std::string paramScreenText(const Param& param, const std::array<float, 4>& value) {
    if (param.kind == ParamKind::Bool) {
        return value[0] != 0 ? "true" : "false";
    }
    if (param.kind == ParamKind::Int) {
        return paramNumber(value[0]);
    }
    std::string text;
    for (int i = 0; i < param.components; ++i) {
        text += (i ? ", " : "") + ofToString(value[static_cast<std::size_t>(i)], 7);
    }
    return text;
}

std::string paramListLine(const Param& param) {
    std::string line = param.name + " " + param.type;
    if (param.adjustable()) {
        line += " " + paramValueText(param, param.start) + rangeText(param.range);
    }
    if (!param.menuValues.empty()) {
        line += " menu=";
        for (std::size_t i = 0; i < param.menuValues.size(); ++i) {
            // Labels are quoted one at a time, and a value without a label gets an empty quoted
            // one, as in menu=0:off,1:''.
            line += (i ? "," : "") + paramNumber(param.menuValues[i]) + ":" +
                    shellWord(i < param.menuLabels.size() ? param.menuLabels[i] : "");
        }
    }
    if (param.event) {
        line += " event";
    }
    if (param.point) {
        line += " point";
    }
    if (!param.label.empty()) {
        line += " label=" + shellWord(param.label);
    }
    return line;
}

// Checks the kind, then the component count, then each component. `value` is written only at the
// end, so one bad component leaves the caller's array as it was.
std::string paramSettingValue(const Param& param, const ParamSetting& setting,
                              std::array<float, 4>& value) {
    const std::string what = "--set " + setting.text + ": ";
    if (!param.adjustable()) {
        return what + "'" + param.name + "' is a " + param.type + ", which cannot be set";
    }
    if (static_cast<int>(setting.components.size()) != param.components) {
        return what + "'" + param.name + "' is a " + param.type + " of " +
               std::to_string(param.components) + " component" +
               (param.components == 1 ? "" : "s") + ", " +
               std::to_string(setting.components.size()) + " given";
    }
    // A copy to parse into. The count check above keeps `i` within the parameter's components, and
    // array slots beyond them keep their present contents.
    std::array<float, 4> parsed = param.value;
    for (std::size_t i = 0; i < setting.components.size(); ++i) {
        const std::string& text = setting.components[i];
        float& v = parsed[i];
        if (param.kind == ParamKind::Bool) {
            if (text == "true" || text == "1") {
                v = 1;
            } else if (text == "false" || text == "0") {
                v = 0;
            } else {
                return what + "'" + param.name + "' is a bool: 0, 1, true or false is needed";
            }
            continue;
        }
        if (param.kind == ParamKind::Int ? !parseWhole(text, v) : !parseFloatText(text, v)) {
            return what + "'" + text + "' is not " +
                   (param.kind == ParamKind::Int ? "a whole number" : "a finite number") +
                   " for the " + param.type + " '" + param.name + "'";
        }
        // A value out of range is refused, not clamped: with min=0 max=1, "2" clamps to 1,
        // differs, and is reported along with "min=0 max=1". The parse has to succeed first, since
        // it fills `v`.
        if (clampTo(param.range, v) != v) {
            return what + "'" + text + "' is outside the range of '" + param.name + "' (" +
                   trim(rangeText(param.range)) + ")";
        }
    }
    value = parsed;
    return "";
}

SamplerChoice choosePictureSampler(const std::vector<Param>& params) {
    std::vector<const Param*> samplers;
    for (const Param& p : params) {
        // Matches any type with "sampler" in it, so a samplerCube or isampler2D counts as well:
        // alone it is reported as unsupported, and next to a sampler2D it makes more than one.
        if (p.type.find("sampler") != std::string::npos) {
            samplers.push_back(&p);
        }
    }
    SamplerChoice choice;
    if (samplers.empty()) {
        return choice;
    }
    if (samplers.size() > 1) {
        std::string names;
        for (const Param* p : samplers) {
            names += (names.empty() ? "" : ", ") + p->name + " (" + p->type + ")";
        }
        choice.sampler = PictureSampler::Unsupported;
        choice.problem = "the shader has more than one sampler: " + names +
                         "; the picture can be bound to one sampler only";
        return choice;
    }
    const Param& only = *samplers.front();
    if (only.type == "sampler2D") {
        choice.sampler = PictureSampler::Normalised;
    } else if (only.type == "sampler2DRect") {
        choice.sampler = PictureSampler::Rectangle;
    } else {
        choice.sampler = PictureSampler::Unsupported;
        choice.problem = "the shader's sampler '" + only.name + "' is a " + only.type +
                         "; the picture can be bound only to a sampler2D or a sampler2DRect";
    }
    return choice;
}

void ParamSet::rebuild(std::vector<Param> fresh) {
    // The name is copied out now because `list` is replaced below and the index would then point
    // at some other parameter.
    const std::string selectedName =
        current >= 0 && current < static_cast<int>(list.size()) ? list[current].name : "";
    for (Param& p : fresh) {
        const auto fixed = fixedStarts.find(p.name);
        // The viewer's start value goes in before `value` is copied from `start`. An unforced one
        // gives way to a parameter with `ownStart`; a forced one always wins.
        if (p.kind == ParamKind::Float && p.components == 1 && fixed != fixedStarts.end() &&
            (fixed->second.forced || !p.ownStart)) {
            p.start[0] = fixed->second.value;
        }
        p.value = p.start;
        for (const Param& old : list) {
            // Both name and type must match: a float that became a vec3 begins at its new start
            // value.
            if (old.name == p.name && old.type == p.type) {
                p.value = old.value;
            }
        }
    }
    list = std::move(fresh);
    current = -1;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!selectedName.empty() && list[i].name == selectedName && list[i].adjustable()) {
            current = static_cast<int>(i);
        }
    }
    // The component goes back to 0 when the selection is lost or the parameter now has too few of
    // them, such as component 2 after a vec3 became a vec2. The first test also keeps -1 from
    // being used as an index.
    if (current < 0 || part >= list[current].components) {
        part = 0;
    }
    // Last, because settings look parameters up in the new list and must win over carried-over
    // values.
    applySettings();
}

// The pointer goes into `list`, so it must not be kept across a rebuild.
Param* ParamSet::find(const std::string& name) {
    for (Param& p : list) {
        if (p.name == name) {
            return &p;
        }
    }
    return nullptr;
}

// New settings go behind those still waiting, so of two that apply to the same parameter the later
// one wins.
void ParamSet::addSettings(const std::vector<ParamSetting>& settings) {
    pending.insert(pending.end(), settings.begin(), settings.end());
    applySettings();
}

// Tries the pending settings in order. One that succeeds is applied once and dropped, so a later
// rebuild does not overwrite what the user has changed since; one that fails stays pending with
// its reason.
void ParamSet::applySettings() {
    std::vector<ParamSetting> waiting;
    std::vector<std::string> problems;
    for (const ParamSetting& s : pending) {
        Param* p = find(s.name);
        std::array<float, 4> value{};
        const std::string problem = p ? paramSettingValue(*p, s, value)
                                      : "--set " + s.text + ": the shader has no parameter '" +
                                            s.name + "'; it has: " + paramNames(list);
        if (problem.empty()) {
            p->value = value;
        } else {
            waiting.push_back(s);
            problems.push_back(problem);
        }
    }
    // Compares with the problems of the previous run, so this must come before `settingProblems`
    // is replaced. A setting that goes on failing with the same text is fresh only once; a missing
    // name's message lists the parameters, so it is fresh again when that list changes.
    freshProblems.clear();
    for (const std::string& problem : problems) {
        if (std::find(settingProblems.begin(), settingProblems.end(), problem) ==
            settingProblems.end()) {
            freshProblems.push_back(problem);
        }
    }
    pending = std::move(waiting);
    settingProblems = std::move(problems);
    // The assignment above dropped the problems that came through addProblems, so they are put
    // back here.
    settingProblems.insert(settingProblems.end(), otherProblems.begin(), otherProblems.end());
}

void ParamSet::addProblems(const std::vector<std::string>& lines) {
    // Stored twice: `otherProblems` survives the next applySettings, while `settingProblems` makes
    // the lines visible at once.
    otherProblems.insert(otherProblems.end(), lines.begin(), lines.end());
    settingProblems.insert(settingProblems.end(), lines.begin(), lines.end());
}

void ParamSet::select(int delta) {
    const int n = static_cast<int>(list.size());
    int i = current;
    for (int tried = 0; tried < n; ++tried) {
        // With nothing selected, a positive delta begins at the first entry and a negative one at
        // the last. Otherwise it wraps at both ends: from 0 with delta -1 and 3 entries, (-1 % 3 +
        // 3) % 3 is 2. At most n entries are tried, so a list with nothing adjustable leaves the
        // selection alone.
        i = i < 0 ? (delta > 0 ? 0 : n - 1) : ((i + delta) % n + n) % n;
        if (list[i].adjustable()) {
            current = i;
            part = 0;
            return;
        }
    }
}

void ParamSet::nextComponent() {
    if (current >= 0) {
        // select and rebuild choose adjustable parameters only, and these have 1 to 4 components,
        // so the divisor is not zero. A scalar stays at 0.
        part = (part + 1) % list[current].components;
    }
}

void ParamSet::step(int steps) {
    if (current < 0) {
        return;
    }
    Param& p = list[current];
    float& v = p.value[static_cast<std::size_t>(part)];
    // Tested before the bool case because an event is a bool too and would otherwise toggle off on
    // a second press in the same frame.
    if (p.event) {
        v = 1.0f;
        return;
    }
    if (p.kind == ParamKind::Bool) {
        v = v != 0 ? 0.0f : 1.0f;
        return;
    }
    if (!p.menuValues.empty()) {
        // The nearest entry to the value, then `steps` entries on, stopping at either end.
        const std::vector<float>& values = p.menuValues;
        std::size_t at = 0;
        for (std::size_t i = 1; i < values.size(); ++i) {
            // The strict comparison keeps the earlier entry on a tie. With entries 0, 1, 4 and a
            // value of 3, the nearest is 4, and a step of -1 goes to 1.
            if (std::abs(values[i] - v) < std::abs(values[at] - v)) {
                at = i;
            }
        }
        const long last = static_cast<long>(values.size()) - 1;
        v = values[static_cast<std::size_t>(std::clamp(static_cast<long>(at) + steps, 0L, last))];
        return;
    }
    const float step = p.step();
    // Rounds and clamps after each single step: 0.95 with step 0.1 and max=1 stops at 1.
    for (int i = 0; i < std::abs(steps); ++i) {
        v = steps > 0 ? v + step : v - step;
        if (p.kind == ParamKind::Int) {
            v = std::round(v);
        }
        v = clampTo(p.range, v);
    }
}

bool ParamSet::fire() {
    // The selected event comes first; otherwise the loop takes the first event in list order, and
    // it does not run at all once one is chosen.
    Param* chosen = current >= 0 && list[current].event ? &list[current] : nullptr;
    for (std::size_t i = 0; i < list.size() && !chosen; ++i) {
        if (list[i].event) {
            chosen = &list[i];
        }
    }
    if (chosen) {
        chosen->value[0] = 1.0f;
    }
    return chosen != nullptr;
}

// Clears all events that are set, not just the selected one.
bool ParamSet::endFrame() {
    bool fired = false;
    for (Param& p : list) {
        if (p.event && p.value[0] != 0) {
            p.value[0] = 0;
            fired = true;
        }
    }
    return fired;
}

void ParamSet::reset() {
    if (current >= 0) {
        // Restores all components of the selected parameter, not only the one Tab has reached.
        list[current].value = list[current].start;
    }
}

void ParamSet::resetAll() {
    for (Param& p : list) {
        p.value = p.start;
    }
}

std::string shellQuoted(const std::string& word) {
    return shellWord(word);
}

std::string paramNames(const std::vector<Param>& params) {
    std::string names;
    for (const Param& p : params) {
        // Samplers and other parameters that cannot be set are left out, since the list tells the
        // user which names --set can take.
        if (p.adjustable()) {
            names += (names.empty() ? "" : ", ") + p.name;
        }
    }
    return names.empty() ? "no parameters" : names;
}

std::string exportCommandLine(const std::vector<Param>& params, const std::string& shader,
                              const std::vector<std::string>& fragments, float brightness,
                              float contrast, const std::string& picture,
                              const std::string& extra) {
    std::string line = "viewer -o out.png";
    if (fragments.empty()) {
        line += " -s " + shellWord(shader);
    }
    for (const std::string& fragment : fragments) {
        line += " --frag " + shellWord(fragment);
    }
    for (const Param& p : params) {
        // Events last a single frame, and contrast and brightness are written as -c and -b below,
        // so none of them gets a --set. The comparison covers the whole array, so one changed
        // component writes out the full vector.
        if (!p.adjustable() || p.event || p.value == p.start || p.name == "contrast" ||
            p.name == "brightness") {
            continue;
        }
        // Name and value are quoted together as one word; gain changed from 1 to 2.5 gives --set
        // gain=2.5.
        line += " --set " + shellWord(p.name + "=" + paramValueText(p, p.value));
    }
    line += " -b " + paramNumber(brightness) + " -c " + paramNumber(contrast);
    if (!extra.empty()) {
        // `extra` goes in unquoted because it may hold several words; the caller has to quote its
        // parts, for which shellQuoted is available.
        line += " " + extra;
    }
    return line + " " + shellWord(picture);
}
