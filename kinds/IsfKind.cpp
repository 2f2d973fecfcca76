/*
 * Turns an ISF filter, a GLSL fragment shader whose leading comment holds a JSON header, into an
 * effect plan. planIsfShader first reads the inputs, imported pictures and pass targets, since the
 * image names they give are needed to rewrite the IMG_ calls and to write the preludes. Then it
 * assembles two sources per pass, and only when the passes are all planned does it decide which
 * buffer each one reads. Problems end as a thrown Failure; the one catch at the end empties the
 * plan, sets the message and returns false.
 */
#include "kinds/IsfKind.h"

#include "kinds/GlslSource.h"
#include "kinds/ShaderFile.h"
#include "kinds/SizeExpression.h"
#include "kinds/VertexStage.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

using nlohmann::json;

namespace {

// The picture the filter reads; always declared, since generators name it without an input.
const char* const kPicture = "inputImage";

// An image by its name in the shader, which is also its sampler uniform, and the texture behind
// it. The prefixes file:, imported: and silent: cannot clash with a pass target, which goes by its
// bare name, since a target may not contain a colon.
struct Image {
    std::string name;
    std::string buffer; // as the plan names it: "" for the picture
};

struct Failure {
    std::string message;
};

// Refuses gl_, which GLSL reserves, and viewer_, which the preludes use for their own names: an
// input named viewer_mvp would be declared twice in the vertex stage.
bool isIdentifier(const std::string& name) {
    static const std::regex word("[A-Za-z_][A-Za-z0-9_]*");
    return std::regex_match(name, word) && name.compare(0, 3, "gl_") != 0 &&
           name.compare(0, 7, "viewer_") != 0;
}

int lineAt(const std::string& text, std::size_t offset) {
    // Clamping makes npos usable: a text without an opening comment is reported at its last line.
    offset = std::min(offset, text.size());
    return 1 + static_cast<int>(
                   std::count(text.begin(), text.begin() + static_cast<long>(offset), '\n'));
}

// Booleans count as 1 and 0. A value that is not finite as a float is refused, so out holds a
// usable number only when the result is true.
bool readNumber(const json& v, float& out) {
    if (v.is_boolean()) {
        out = v.get<bool>() ? 1.0f : 0.0f;
        return true;
    }
    if (!v.is_number()) {
        return false;
    }
    out = v.get<float>();
    return std::isfinite(out);
}

// An array of `n` numbers (a colour may leave out its alpha, which is then 1).
bool readVector(const json& v, int n, std::array<float, 4>& out) {
    const std::size_t least = n == 4 ? 3 : static_cast<std::size_t>(n);
    if (!v.is_array() || v.size() < least || v.size() > static_cast<std::size_t>(n)) {
        return false;
    }
    // Sets the fourth place to 1 before reading: [0.2, 0.4, 0.6] for a colour gives (0.2, 0.4,
    // 0.6, 1). A point needs exactly two numbers, and its last two places keep these values.
    out = {0, 0, 0, 1};
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (!readNumber(v[i], out[i])) {
            return false;
        }
    }
    return true;
}

// The "true", 1 or true of a flag; false for anything else.
bool readFlag(const json* v) {
    if (!v) {
        return false;
    }
    if (v->is_boolean()) {
        return v->get<bool>();
    }
    // Any number but 0 counts as set, so 2 is true as well as 1.
    if (v->is_number()) {
        return v->get<double>() != 0;
    }
    return v->is_string() && (v->get<std::string>() == "true" || v->get<std::string>() == "1");
}

// Gives null for a missing key and also when the value is no JSON object, so callers can ask any
// entry without checking its kind first. The pointer leads into the parsed header, which has to
// outlive it.
const json* member(const json& object, const char* key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// One INPUTS entry as a parameter; `where` names it in messages.
DeclaredParam inputParam(const json& input, const std::string& name, const std::string& type,
                         const std::string& where) {
    DeclaredParam d;
    d.name = name;
    const json* label = member(input, "LABEL");
    if (label && label->is_string()) {
        d.label = label->get<std::string>();
    }
    int components = 1;
    if (type == "float") {
        d.type = "float";
    } else if (type == "bool" || type == "event") {
        d.type = "bool";
        d.event = type == "event";
    } else if (type == "long") {
        d.type = "int";
    } else if (type == "color") {
        d.type = "vec4";
        components = 4;
    } else {
        d.type = "vec2";
        d.point = true;
        components = 2;
    }
    // Reads DEFAULT, MIN or MAX with the component count of the type. A missing key leaves its
    // flag as it was; the values of an event are ignored, whatever they are.
    const auto read = [&](const char* key, bool& has, std::array<float, 4>& into) {
        const json* v = member(input, key);
        if (!v || d.event) {
            return;
        }
        const bool ok =
            components == 1 ? readNumber(*v, into[0]) : readVector(*v, components, into);
        if (!ok) {
            throw Failure{where + ": " + key + " is not " +
                          (components == 1
                               ? std::string("a number")
                               : "an array of " + std::to_string(components) + " numbers")};
        }
        has = true;
    };
    read("DEFAULT", d.hasStart, d.start);
    read("MIN", d.hasMin, d.min);
    read("MAX", d.hasMax, d.max);
    // A long takes whole numbers only: a DEFAULT of 2.6 becomes 3.
    if (d.type == "int" && d.hasStart) {
        d.start[0] = std::round(d.start[0]);
    }
    for (int i = 0; i < components && d.hasMin && d.hasMax; ++i) {
        if (d.min[i] > d.max[i]) {
            throw Failure{where + ": MIN is above MAX"};
        }
    }
    const json* values = member(input, "VALUES");
    if (type == "long" && values) {
        if (!values->is_array() || values->empty()) {
            throw Failure{where + ": VALUES is not an array of numbers"};
        }
        for (const json& v : *values) {
            float f = 0;
            if (!readNumber(v, f)) {
                throw Failure{where + ": VALUES is not an array of numbers"};
            }
            d.values.push_back(std::round(f));
        }
        const json* labels = member(input, "LABELS");
        if (labels) {
            if (!labels->is_array() || labels->size() != values->size()) {
                throw Failure{where + ": LABELS is not an array of one name per value"};
            }
            for (const json& l : *labels) {
                d.labels.push_back(l.is_string() ? l.get<std::string>() : l.dump());
            }
        }
        // Without a DEFAULT the first value is the start: VALUES [4, 8] starts at 4, so the start
        // is a member of the list.
        if (!d.hasStart) {
            d.hasStart = true;
            d.start[0] = d.values.front();
        }
    }
    return d;
}

// WIDTH or HEIGHT of a pass: a number of pixels or an expression of $WIDTH, $HEIGHT and the
// inputs, checked here so that one that cannot be evaluated never replaces a good program.
SizeRule sizeRule(const json* v, const std::string& where,
                  const std::map<std::string, double>& variables) {
    SizeRule rule;
    if (!v) {
        return rule;
    }
    if (v->is_number()) {
        rule.kind = SizeRule::Absolute;
        rule.scale = v->get<float>();
        // The negated test would refuse a NaN too; 0 and 0.5 are refused, and 1 is the smallest
        // size accepted.
        if (!(rule.scale >= 1)) {
            throw Failure{where + ": " + v->dump() + " is not a size of 1 pixel or more"};
        }
        return rule;
    }
    if (!v->is_string()) {
        throw Failure{where + ": not a number or an expression"};
    }
    rule.kind = SizeRule::Expression;
    rule.expression = v->get<std::string>();
    double result = 0;
    std::string why;
    // This run only shows that the expression can be evaluated with these variables: the result is
    // dropped, and the rule keeps the text of the expression.
    if (!evaluateSize(rule.expression, variables, result, why)) {
        throw Failure{where + ": " + why};
    }
    return rule;
}

// The ISF functions on images replaced by the prelude's, each naming an image of `images`.
// Line ends inside a call are kept, so that the file's line numbers hold.
std::string rewriteImageCalls(const std::string& source, const std::set<std::string>& images,
                              const std::string& label) {
    // Matches a call only up to the comma or parenthesis after the image name. IMG_PIXEL(tex, p)
    // is matched to the comma and becomes viewer_imgPixel(tex, viewer_size_tex, p), with its
    // coordinate and closing parenthesis copied from the source. A call nested in the coordinate
    // is therefore still found by a later match.
    static const std::regex call(
        R"(\b(IMG_THIS_NORM_PIXEL|IMG_THIS_PIXEL|IMG_NORM_PIXEL|IMG_PIXEL|IMG_SIZE)\s*\(\s*([A-Za-z_]\w*)\s*([,)]))");
    // Matching in the blanked text skips calls in comments and allows a comment within a call;
    // offsets are the same as in the source.
    const std::string blanked = blankComments(source);
    std::string out;
    std::size_t copied = 0;
    for (auto it = std::sregex_iterator(blanked.begin(), blanked.end(), call);
         it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        const std::string function = m[1], image = m[2], after = m[3];
        const bool wantsCoordinate = function == "IMG_NORM_PIXEL" || function == "IMG_PIXEL";
        // The two forms with a coordinate must go on with a comma and the others must close, as
        // IMG_SIZE(tex) does; a mismatch stays in the text unchanged.
        if (wantsCoordinate != (after == ",")) {
            continue; // the driver says what is wrong with the call
        }
        const std::size_t at = static_cast<std::size_t>(m.position(0));
        if (!images.count(image)) {
            throw Failure{label + ":" + std::to_string(lineAt(source, at)) + ": " + function +
                          " reads '" + image +
                          "', which is no image of the shader (an image input, a pass's TARGET "
                          "or an IMPORTED picture)"};
        }
        std::string replacement;
        if (function == "IMG_SIZE") {
            replacement = "viewer_size_" + image;
        } else if (function == "IMG_PIXEL") {
            replacement = "viewer_imgPixel(" + image + ", viewer_size_" + image + ",";
        } else if (function == "IMG_NORM_PIXEL") {
            replacement = "viewer_imgNorm(" + image + ",";
        } else {
            replacement = "viewer_imgNorm(" + image + ", isf_FragNormCoord)";
        }
        replacement.append(static_cast<std::size_t>(std::count(m[0].first, m[0].second, '\n')),
                           '\n');
        out.append(source, copied, at - copied);
        out += replacement;
        copied = at + static_cast<std::size_t>(m.length(0));
    }
    out.append(source, copied, std::string::npos);
    return out;
}

// Filled while the header is read, then handed unchanged to commonPrelude for each pass.
// sizeVariables holds the start values of the one-component inputs, for the trial run of size
// expressions.
struct Inputs {
    std::vector<Image> images; // every sampler the prelude declares
    std::string uniforms;      // the inputs' own uniform declarations
    std::map<std::string, double> sizeVariables;
};

// What both stages are told: the inputs, the images and their sizes, the built-in values and
// the image functions. PASSINDEX is a constant of each pass's own program, so that the
// branches of the other passes are compiled away.
std::string commonPrelude(const GlslVersion& version, const Inputs& inputs, std::size_t pass) {
    std::string s;
    // ES fragment shaders have no default float precision, so it has to be set before the first
    // float declaration.
    if (version.es) {
        s += "precision highp float;\nprecision highp int;\n";
    }
    const std::string sample = versionUsesInOut(version) ? "texture" : "texture2D";
    s += "uniform vec2 RENDERSIZE;\nuniform float TIME;\nuniform float TIMEDELTA;\n"
         "uniform int FRAMEINDEX;\nuniform vec4 DATE;\nconst int PASSINDEX = " +
         std::to_string(pass) + ";\n";
    s += inputs.uniforms;
    // Declares each image, also one this shader does not read, as GLSL accepts unused uniforms;
    // planIsfShader binds images by their use.
    for (const Image& image : inputs.images) {
        s +=
            "uniform sampler2D " + image.name + ";\nuniform vec2 viewer_size_" + image.name + ";\n";
    }
    // The two helpers differ in their coordinate: viewer_imgPixel divides by the size, so pixel 32
    // of 64 is read at 0.5, the value viewer_imgNorm would be given directly.
    s += "vec4 viewer_imgNorm(sampler2D image, vec2 at) { return " + sample + "(image, at); }\n";
    s += "vec4 viewer_imgPixel(sampler2D image, vec2 size, vec2 at) { return " + sample +
         "(image, at / size); }\n";
    return s;
}

// With newer versions the same variable is out in the vertex stage and in in the fragment stage;
// with older ones it is varying in both.
std::string varying(const GlslVersion& version, bool vertex) {
    return versionUsesInOut(version) ? (vertex ? "out " : "in ") : "varying ";
}

} // namespace

bool planIsfShader(const std::string& path, const std::string& text, const PlanContext& context,
                   EffectPlan& plan, std::string& error) {
    const std::string label = context.shown.empty() ? path : context.shown;
    try {
        // The header: the JSON object of the leading comment.
        const std::size_t open = text.find("/*");
        const std::size_t close = text.find("*/", open + 2);
        if (open == std::string::npos || close == std::string::npos) {
            throw Failure{label + ":" + std::to_string(lineAt(text, open)) +
                          ": the JSON comment at the top is not closed"};
        }
        json header;
        try {
            header = json::parse(text.begin() + static_cast<long>(open) + 2,
                                 text.begin() + static_cast<long>(close));
        } catch (const json::parse_error& e) {
            std::string what = e.what();
            const std::size_t colon = what.find(": ", what.find("parse error"));
            // Cuts the library's prefix, whose line and column count from the start of the JSON
            // text and would contradict the file line given below.
            if (colon != std::string::npos) {
                what = what.substr(colon + 2);
            }
            // The byte counts from 1 within the JSON, which begins two characters after open: with
            // the comment at offset 0, byte 10 is offset 11 of the file.
            throw Failure{label + ":" +
                          std::to_string(lineAt(text, open + 2 + (e.byte > 0 ? e.byte - 1 : 0))) +
                          ": the JSON header does not parse: " + what};
        }
        if (!header.is_object()) {
            throw Failure{label + ": the JSON header is not an object"};
        }
        const std::string folder = std::filesystem::path(path).parent_path().string();

        Inputs inputs;
        std::set<std::string> names;
        std::set<std::string> imageNames;
        const auto addImage = [&](const std::string& name, const std::string& buffer) {
            inputs.images.push_back({name, buffer});
            imageNames.insert(name);
        };
        // Inputs, imports and new targets all pass through here, so no two of them can share an
        // identifier; imageNames holds just those that can be sampled.
        const auto takeName = [&](const std::string& name, const std::string& where) {
            if (!isIdentifier(name)) {
                throw Failure{where + ": '" + name + "' is not a name a shader can use"};
            }
            if (!names.insert(name).second) {
                throw Failure{where + ": the name '" + name + "' is declared twice"};
            }
        };
        // An empty result means no file was given: for inputImage that selects the picture, for
        // another image input it is an error. A file that is found is also entered in
        // plan.pictures, so call this once per name.
        const auto pictureFor = [&](const std::string& name) -> std::string {
            const auto file = context.pictures.find(name);
            if (file == context.pictures.end()) {
                return "";
            }
            const std::string buffer = "file:" + name;
            plan.pictures.push_back({buffer, file->second, file->second});
            return buffer;
        };

        // INPUTS: parameters, the picture and other images, silent sound.
        const json* list = member(header, "INPUTS");
        if (list && !list->is_array()) {
            throw Failure{label + ": INPUTS is not an array"};
        }
        bool pictureDeclared = false;
        for (std::size_t i = 0; list && i < list->size(); ++i) {
            const json& input = (*list)[i];
            std::string where = label + ": INPUTS[" + std::to_string(i) + "]";
            const json* name = member(input, "NAME");
            const json* type = member(input, "TYPE");
            if (!name || !name->is_string()) {
                throw Failure{where + ": no NAME"};
            }
            const std::string n = name->get<std::string>();
            where += " '" + n + "'";
            if (!type || !type->is_string()) {
                throw Failure{where + ": no TYPE"};
            }
            const std::string t = type->get<std::string>();
            takeName(n, where);
            if (t == "image") {
                plan.pictureInputs.push_back(n);
                std::string buffer = pictureFor(n);
                if (n == kPicture) {
                    pictureDeclared = true;
                } else if (buffer.empty()) {
                    throw Failure{where +
                                  ": the image input is given no picture; give it one "
                                  "with --set " +
                                  n + "=FILE"};
                }
                addImage(n, buffer);
            } else if (t == "audio" || t == "audioFFT") {
                // A sound input still needs a sampler, or a shader that names it would not
                // compile; it gets a silent texture of its own and a warning instead of a failure.
                plan.silent.push_back("silent:" + n);
                addImage(n, "silent:" + n);
                plan.warnings.push_back(where + " is " + t +
                                        "; the viewer has no sound, so it reads a silent texture");
            } else if (t == "float" || t == "bool" || t == "event" || t == "long" || t == "color" ||
                       t == "point2D") {
                DeclaredParam d = inputParam(input, n, t, where);
                inputs.uniforms += "uniform " + d.type + " " + n + ";\n";
                if (d.type != "vec2" && d.type != "vec4") {
                    inputs.sizeVariables[n] = d.start[0];
                }
                plan.params.push_back(std::move(d));
            } else {
                throw Failure{where + ": unknown TYPE '" + t +
                              "'; the types are event, bool, long, float, point2D, color, "
                              "image, audio and audioFFT"};
            }
        }
        // Reserving the name here also keeps an IMPORTED entry or a pass TARGET from taking it; a
        // float input that already did so is refused.
        if (!pictureDeclared) {
            if (names.count(kPicture)) {
                throw Failure{label + ": the name '" + std::string(kPicture) +
                              "' is the picture; no other input may take it"};
            }
            names.insert(kPicture);
            addImage(kPicture, pictureFor(kPicture));
        }

        // IMPORTED: pictures beside the filter, by name (an object) or as a list (version 1).
        if (const json* imported = member(header, "IMPORTED")) {
            std::vector<std::pair<std::string, const json*>> entries;
            if (imported->is_object()) {
                for (auto it = imported->begin(); it != imported->end(); ++it) {
                    entries.emplace_back(it.key(), &it.value());
                }
            } else if (imported->is_array()) {
                for (const json& entry : *imported) {
                    const json* name = member(entry, "NAME");
                    // An entry without a NAME gets an empty one, which takeName refuses below.
                    entries.emplace_back(name && name->is_string() ? name->get<std::string>() : "",
                                         &entry);
                }
            } else {
                throw Failure{label + ": IMPORTED is not an object"};
            }
            for (const auto& [name, entry] : entries) {
                const std::string where = label + ": IMPORTED '" + name + "'";
                takeName(name, where);
                const json* file = member(*entry, "PATH");
                if (!file || !file->is_string() || file->get<std::string>().empty()) {
                    throw Failure{where + ": no PATH"};
                }
                const json* type = member(*entry, "TYPE");
                if (type && type->is_string() && type->get<std::string>() == "cube") {
                    throw Failure{where + ": a cube map; the viewer gives 2D pictures only"};
                }
                const std::filesystem::path relative(file->get<std::string>());
                // Refuses an absolute path and any '..' part, even in sub/../a.png, which would
                // end up inside the folder again.
                const bool leaves =
                    relative.is_absolute() ||
                    std::any_of(relative.begin(), relative.end(),
                                [](const std::filesystem::path& part) { return part == ".."; });
                if (leaves) {
                    throw Failure{where + ": the PATH '" + relative.string() +
                                  "' leaves the shader's folder; name a file in it or below it"};
                }
                const std::string buffer = "imported:" + name;
                plan.pictures.push_back({buffer,
                                         (std::filesystem::path(folder) / relative).string(),
                                         relative.string() + " (IMPORTED '" + name + "')"});
                addImage(name, buffer);
            }
        }

        // PASSES, and version 1's PERSISTENT_BUFFERS.
        std::map<std::string, const json*> persistentBuffers;
        // The list form only names the buffers and stores null; the object form may carry WIDTH,
        // HEIGHT and FLOAT, so its entry is kept for the passes below.
        if (const json* persistent = member(header, "PERSISTENT_BUFFERS")) {
            if (persistent->is_array()) {
                for (const json& name : *persistent) {
                    if (name.is_string()) {
                        persistentBuffers[name.get<std::string>()] = nullptr;
                    }
                }
            } else if (persistent->is_object()) {
                for (auto it = persistent->begin(); it != persistent->end(); ++it) {
                    persistentBuffers[it.key()] = &it.value();
                }
            } else {
                throw Failure{label + ": PERSISTENT_BUFFERS is not an array or an object"};
            }
        }
        const json* passList = member(header, "PASSES");
        if (passList && !passList->is_array()) {
            throw Failure{label + ": PASSES is not an array"};
        }
        // Serves a header without PASSES, which means one pass with no settings. The vector passes
        // holds pointers, so none has to live as long as they are used.
        const json none = json::object();
        std::vector<const json*> passes;
        for (std::size_t i = 0; passList && i < passList->size(); ++i) {
            passes.push_back(&(*passList)[i]);
        }
        if (passes.empty()) {
            passes.push_back(&none);
        }
        std::vector<std::string> targets(passes.size());
        for (std::size_t i = 0; i < passes.size(); ++i) {
            const json* target = member(*passes[i], "TARGET");
            if (target && !target->is_string()) {
                throw Failure{label + ": PASSES[" + std::to_string(i) + "]: TARGET is not a name"};
            }
            const std::string name = target ? target->get<std::string>() : "";
            if (name.empty()) {
                continue;
            }
            targets[i] = name;
            // Several passes may write one target: a name seen in an earlier pass is accepted, and
            // its image is added once. A name that belongs to an image input or an import is
            // refused instead, as no earlier target matches it.
            if (!imageNames.count(name)) {
                takeName(name, label + ": PASSES[" + std::to_string(i) + "] TARGET");
                addImage(name, name);
            } else if (std::find(targets.begin(), targets.begin() + static_cast<long>(i), name) ==
                       targets.begin() + static_cast<long>(i)) {
                throw Failure{label + ": PASSES[" + std::to_string(i) + "] TARGET: the name '" +
                              name + "' is declared twice"};
            }
        }

        // The sources.
        GlslVersion version = glslVersionOf(text);
        // Without a #version line an ISF source is built as 1.20, not as the 1.10 that
        // glslVersionOf reports.
        if (!version.declared) {
            version.number = 120;
        }
        std::string vertexText = "void main() {\n    isf_vertShaderInit();\n}\n";
        // A vertex file without its own #version follows the fragment shader, so the two stages
        // get the same version.
        GlslVersion vertexVersion = version;
        if (!context.isfVertexPath.empty()) {
            std::string problem;
            if (!readShaderSource(context.isfVertexPath, vertexText, problem)) {
                throw Failure{problem};
            }
            const GlslVersion own = glslVersionOf(vertexText);
            if (own.declared) {
                vertexVersion = own;
            }
        }
        const std::string vertexLabel = context.isfVertexPath;
        // Rewritten once for all passes, after the last image name is known; from pass to pass
        // only the preludes differ, by PASSINDEX.
        const std::string fragmentBody = rewriteImageCalls(text, imageNames, label);
        const std::string vertexBody = rewriteImageCalls(vertexText, imageNames, vertexLabel);
        const bool fragCoord = usesIdentifier(fragmentBody, "gl_FragCoord");

        // The sources of pass `i`.
        const auto sources = [&](std::size_t i, PassPlan& pass) {
            // The vv_ names are macros for the isf_ ones, so sources written with either reach the
            // same variable.
            std::string fragmentPrelude = commonPrelude(version, inputs, i) +
                                          varying(version, false) +
                                          "vec2 isf_FragNormCoord;\n"
                                          "#define vv_FragNormCoord isf_FragNormCoord\n";
            if (fragCoord) {
                fragmentPrelude += fragCoordPrelude(version);
            }
            // Only the fragment text decides about gl_FragCoord, but the vertex stage has to write
            // the coordinate as well, so both preludes follow the same flag. The vertex positions
            // double as the normalised coordinate, and viewer_mvp alone turns them into
            // gl_Position.
            const std::string out = varying(vertexVersion, true);
            const std::string vertexPrelude =
                commonPrelude(vertexVersion, inputs, i) +
                (versionUsesInOut(vertexVersion) ? "in " : "attribute ") +
                "vec4 viewer_vertex;\nuniform mat4 viewer_mvp;\n" + out +
                "vec2 isf_FragNormCoord;\n" +
                (fragCoord ? out + "vec2 " + kViewerCoord + ";\n" : "") +
                "void isf_vertShaderInit() {\n    gl_Position = viewer_mvp * viewer_vertex;\n"
                "    isf_FragNormCoord = viewer_vertex.xy;\n" +
                (fragCoord ? std::string("    ") + kViewerCoord + " = viewer_vertex.xy;\n" : "") +
                "}\n#define vv_vertShaderInit isf_vertShaderInit\n"
                "#define vv_FragNormCoord isf_FragNormCoord\n";
            pass.vertex = assembleSource(vertexBody, vertexVersion, vertexPrelude);
            pass.fragment =
                assembleSource(rewriteFragCoord(fragmentBody), version, fragmentPrelude);
        };

        // Each pass: its own program, target, size and the images it reads.
        std::map<std::string, double> variables = inputs.sizeVariables;
        // Sample sizes for the trial run in sizeRule, which drops the result.
        variables["WIDTH"] = 64;
        variables["HEIGHT"] = 64;
        bool anyPersistent = false;
        for (std::size_t i = 0; i < passes.size(); ++i) {
            const json& p = *passes[i];
            const std::string where = label + ": PASSES[" + std::to_string(i) + "]";
            PassPlan pass;
            pass.label = passes.size() > 1 ? label + " PASSES[" + std::to_string(i) + "]" : label;
            sources(i, pass);
            pass.target = targets[i];
            const bool last = i + 1 == passes.size();
            // An unnamed pass before the last gets a buffer of its own, viewer_pass0 for the
            // first, which cannot clash because the header may not use viewer_ names. Its entry in
            // targets stays empty, so its WIDTH and HEIGHT are not read.
            if (pass.target.empty() && !last) {
                pass.target = "viewer_pass" + std::to_string(i);
            }
            const auto old = persistentBuffers.find(targets[i]);
            const json* sizes = &p;
            if (old != persistentBuffers.end()) {
                pass.persistent = true;
                // The older entry gives the size only when the pass names neither WIDTH nor
                // HEIGHT; the two are not mixed, so a pass with WIDTH alone ignores the entry's
                // HEIGHT.
                if (old->second && !member(p, "WIDTH") && !member(p, "HEIGHT")) {
                    sizes = old->second;
                }
            }
            pass.persistent = pass.persistent || readFlag(member(p, "PERSISTENT"));
            pass.floatTarget = readFlag(member(p, "FLOAT")) || readFlag(member(*sizes, "FLOAT"));
            if (!targets[i].empty()) {
                pass.width = sizeRule(member(*sizes, "WIDTH"), where + " WIDTH", variables);
                pass.height = sizeRule(member(*sizes, "HEIGHT"), where + " HEIGHT", variables);
            }
            anyPersistent = anyPersistent || pass.persistent;
            pass.builtins.push_back({"viewer_mvp", BuiltinValue::Mvp});
            pass.builtins.push_back({"RENDERSIZE", BuiltinValue::RenderSize});
            pass.builtins.push_back({"TIME", BuiltinValue::Time});
            pass.builtins.push_back({"TIMEDELTA", BuiltinValue::TimeDelta});
            pass.builtins.push_back({"FRAMEINDEX", BuiltinValue::FrameIndex});
            pass.builtins.push_back({"DATE", BuiltinValue::DateIsf});
            if (fragCoord) {
                pass.builtins.push_back({kViewerSize, BuiltinValue::RenderSize});
            }
            plan.passes.push_back(std::move(pass));
        }

        // The images each pass reads. A pass that is the first to write a buffer that keeps
        // nothing between frames reads black for it, not the texture it draws into.
        std::set<std::string> persistent;
        for (const PassPlan& pass : plan.passes) {
            if (pass.persistent) {
                persistent.insert(pass.target);
            }
        }
        for (std::size_t i = 0; i < plan.passes.size(); ++i) {
            PassPlan& pass = plan.passes[i];
            for (const Image& image : inputs.images) {
                // The JSON header is a comment and so is blanked in this search; naming an image
                // there does not bind it. A use in either stage is enough, since uniforms belong
                // to the whole program.
                if (!usesIdentifier(fragmentBody, image.name) &&
                    !usesIdentifier(vertexBody, image.name)) {
                    continue;
                }
                std::string buffer = image.buffer;
                const bool writtenBefore =
                    std::any_of(plan.passes.begin(), plan.passes.begin() + static_cast<long>(i),
                                [&](const PassPlan& p) { return p.target == image.name; });
                // When a single pass writes and reads glow without PERSISTENT, the read goes to
                // the silent texture. If an earlier pass wrote glow, the pass reads glow itself.
                if (image.name == pass.target && !persistent.count(image.name) && !writtenBefore) {
                    buffer = "silent:viewer_unwritten";
                    if (std::find(plan.silent.begin(), plan.silent.end(), buffer) ==
                        plan.silent.end()) {
                        plan.silent.push_back(buffer);
                    }
                }
                // The index is that of the input pushed next, so this has to come first: for the
                // first image read, inputs is still empty and the index is 0.
                pass.builtins.push_back({"viewer_size_" + image.name, BuiltinValue::InputSize,
                                         static_cast<int>(pass.inputs.size())});
                pass.inputs.push_back({image.name, buffer});
            }
        }

        plan.kind = "ISF";
        plan.label = label;
        plan.files = {path};
        if (!context.isfVertexPath.empty()) {
            plan.files.push_back(context.isfVertexPath);
        }
        plan.declaredOnly = true;
        // A kept buffer can change from frame to frame even if no time value is read, so one
        // persistent pass is enough. Comments are skipped in the search below, so the word TIME in
        // the header does not count.
        plan.animated = anyPersistent;
        for (const char* moving : {"TIME", "TIMEDELTA", "FRAMEINDEX", "DATE"}) {
            plan.animated = plan.animated || usesIdentifier(fragmentBody, moving) ||
                            usesIdentifier(vertexBody, moving);
        }
    } catch (const Failure& failure) {
        // The plan was filled while reading, so it may hold pictures, parameters and warnings of
        // the refused shader; the caller gets an empty one, not the one it passed in.
        plan = EffectPlan();
        error = failure.message;
        return false;
    }
    return true;
}
