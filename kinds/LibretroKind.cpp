#include "kinds/LibretroKind.h"

#include "kinds/GlslSource.h"
#include "kinds/VertexStage.h"

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <sstream>

namespace {

bool parseNumber(const std::string& text, float& value) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    value = std::strtof(text.c_str(), &end);
    return end && *end == '\0';
}

// `NAME "label" start min max step` (the step may be left out) into `param`; false when it is
// not that.
bool parseParameter(const std::string& rest, DeclaredParam& param) {
    static const std::regex form(R"(^\s*([A-Za-z_][A-Za-z0-9_]*)\s+\"([^\"]*)\"\s+(.*?)\s*$)");
    std::smatch m;
    if (!std::regex_match(rest, m, form)) {
        return false;
    }
    std::istringstream words(m[3].str());
    std::vector<float> numbers;
    for (std::string word; words >> word;) {
        float v = 0;
        if (!parseNumber(word, v)) {
            return false;
        }
        numbers.push_back(v);
    }
    // The order is start, min, max, step: GAIN "Gain" 1 0 2 0.1 gives start 1, min 0, max 2 and
    // step 0.1. Equal min and max are accepted.
    if (numbers.size() < 3 || numbers.size() > 4 || numbers[1] > numbers[2]) {
        return false;
    }
    param = DeclaredParam();
    param.name = m[1].str();
    param.type = "float";
    param.label = m[2].str();
    param.hasStart = param.hasMin = param.hasMax = true;
    param.start[0] = numbers[0];
    param.min[0] = numbers[1];
    param.max[0] = numbers[2];
    // A step of zero or less counts as no step; the line itself still stands.
    if (numbers.size() == 4 && numbers[3] > 0) {
        param.hasStep = true;
        param.step = numbers[3];
    }
    return true;
}

// A texture a pass may read under `prefix` (NAMETexture and the rest) and the buffer that holds
// it; `sampler` when its sampler has a name of its own (a LUT).
struct Source {
    std::string prefix;
    std::string buffer;
    std::string sampler;
    bool linear = true, mipmap = false;
    Wrap wrap = Wrap::ClampToEdge;
};

std::vector<Source> sourcesOf(const LibretroPass& where) {
    const int i = where.index;
    // A negative index means no such pass, and gives the same empty name as Orig, the picture.
    const auto before = [&](int k) { return k >= 0 ? libretroPassBuffer(k) : std::string(); };
    std::vector<Source> list;
    list.push_back({"", before(i - 1), "", where.linear, where.mipmap, where.wrap});
    list.push_back({"Orig", "", ""});
    list.push_back({"Prev", "", ""});
    for (int k = 1; k <= 6; ++k) {
        list.push_back({"Prev" + std::to_string(k), "", ""});
    }
    for (int k = 1; k <= 8; ++k) {
        // Counted back from this pass: in pass 2, PassPrev1 reads pass1, PassPrev2 reads pass0,
        // and PassPrev3 onwards read the picture.
        list.push_back({"PassPrev" + std::to_string(k), before(std::max(i - k, -1)), ""});
    }
    // Counted from the start, one higher than the buffer's number: in pass 2, Pass1 reads pass0
    // and Pass2 reads pass1. The pass's own output is not offered.
    for (int n = 1; n <= i; ++n) {
        list.push_back({"Pass" + std::to_string(n), before(n - 1), ""});
    }
    for (int k = 0; k < i && k < static_cast<int>(where.aliases.size()); ++k) {
        if (!where.aliases[static_cast<std::size_t>(k)].empty()) {
            list.push_back({where.aliases[static_cast<std::size_t>(k)], before(k), ""});
        }
    }
    for (const LibretroLut& lut : where.luts) {
        // The buffer name has to match the one planLibretroPreset gives the picture in the plan.
        list.push_back({lut.name, "lut:" + lut.name, lut.name, lut.linear, lut.mipmap, lut.wrap});
    }
    return list;
}

} // namespace

std::string libretroPassBuffer(int index) {
    return "pass" + std::to_string(index);
}

bool planLibretroPass(const std::string& path, const std::string& text, const LibretroPass& where,
                      PassPlan& pass, std::vector<DeclaredParam>& params, std::string& error) {
    const std::string label = where.label.empty() ? path : where.label;
    // The #pragma parameter lines become parameters, and empty lines for the driver.
    static const std::regex pragma(R"(^\s*#\s*pragma\s+parameter\b(.*)$)");
    const std::string blanked = blankComments(text);
    std::string body;
    std::istringstream lines(text), shown(blanked);
    std::string line, seen;
    for (int number = 1; std::getline(lines, line) && std::getline(shown, seen); ++number) {
        std::smatch m;
        if (std::regex_match(seen, m, pragma)) {
            DeclaredParam param;
            if (!parseParameter(m[1].str(), param)) {
                error = (where.shown.empty() ? path : where.shown) + ":" + std::to_string(number) +
                        ": the #pragma parameter is not NAME \"label\" start min max step (with "
                        "min no more than max)";
                return false;
            }
            // In a preset params already holds what earlier passes declared, so passes naming the
            // same parameter share one entry.
            if (std::none_of(params.begin(), params.end(),
                             [&](const DeclaredParam& p) { return p.name == param.name; })) {
                params.push_back(param);
            }
            // The line is emptied but its newline is still added, so the lines after it keep their
            // numbers in the driver's messages.
            line.clear();
        }
        body += line + "\n";
    }

    const GlslVersion version = glslVersionOf(text);
    pass = PassPlan();
    pass.label = label;
    const std::string vertexPrelude = "#define VERTEX\n#define PARAMETER_UNIFORM\n";
    const std::string fragmentPrelude = "#define FRAGMENT\n#define PARAMETER_UNIFORM\n";
    if (usesIdentifier(body, "gl_FragCoord")) {
        // gl_FragCoord counts the output's own pixels wherever the window draws the last pass:
        // the shader's vertex main runs first, then the coordinate the rewrite reads is written.
        const std::string epilogue =
            std::string("#undef main\n") + (versionUsesInOut(version) ? "out " : "varying ") +
            (version.es ? "highp " : "") + "vec2 " + kViewerCoord +
            ";\nvoid main() {\n    viewer_main();\n    " + kViewerCoord + " = VertexCoord.xy;\n}\n";
        // The define turns the shader's own main into viewer_main; the epilogue's #undef then lets
        // it define the real main. Without the #undef the wrapper would be renamed too and the
        // stage would have no main.
        pass.vertex =
            assembleSource(body, version, vertexPrelude + "#define main viewer_main\n", epilogue);
        pass.fragment = assembleSource(rewriteFragCoord(body), version,
                                       fragmentPrelude + fragCoordPrelude(version));
        pass.builtins.push_back({kViewerSize, BuiltinValue::RenderSize});
    } else {
        pass.vertex = assembleSource(body, version, vertexPrelude);
        pass.fragment = assembleSource(body, version, fragmentPrelude);
    }
    pass.vertexAttribute = "VertexCoord";
    pass.texcoordAttribute = "TexCoord";
    pass.colorAttribute = "COLOR";
    // Inserted at the end, not assigned, so that a kViewerSize entry added above survives.
    pass.builtins.insert(pass.builtins.end(), {{"MVPMatrix", BuiltinValue::Mvp},
                                               {"OutputSize", BuiltinValue::OutputSize},
                                               {"FrameCount", BuiltinValue::FrameCount},
                                               {"FrameDirection", BuiltinValue::FrameDirection}});
    for (const Source& s : sourcesOf(where)) {
        const std::string sampler = s.sampler.empty() ? s.prefix + "Texture" : s.sampler;
        const std::string sizes[] = {s.prefix + "TextureSize", s.prefix + "InputSize"};
        // The first source, Texture, is bound even if the text never names it, so input 0 is
        // always the pass's own input. The others are bound only when their sampler or one of
        // their sizes is used.
        const bool first = pass.inputs.empty();
        if (!first && !usesIdentifier(body, sampler) && !usesIdentifier(body, sizes[0]) &&
            !usesIdentifier(body, sizes[1])) {
            continue;
        }
        // Texture comes first, so that a pass scaled by its source is scaled by its input.
        const int input = static_cast<int>(pass.inputs.size());
        PassInput in{sampler, s.buffer, s.linear, s.mipmap, s.wrap};
        pass.inputs.push_back(in);
        for (const std::string& size : sizes) {
            // Both size names take the size of the input just added, found by its index.
            pass.builtins.push_back({size, BuiltinValue::InputSize, input});
        }
        // The first source's TexCoord is already the pass's texcoordAttribute; only the others
        // need an extra one.
        if (!first && usesIdentifier(body, s.prefix + "TexCoord")) {
            pass.moreTexcoords.push_back(s.prefix + "TexCoord");
        }
    }
    return true;
}

// The default LibretroPass has index 0, no aliases and no LUTs, so Texture is the picture itself.
// The pass is given no target here.
bool planLibretroShader(const std::string& path, const std::string& text,
                        const PlanContext& context, EffectPlan& plan, std::string& error) {
    LibretroPass where;
    where.label = where.shown = context.shown.empty() ? path : context.shown;
    PassPlan pass;
    if (!planLibretroPass(path, text, where, pass, plan.params, error)) {
        return false;
    }
    plan.kind = "libretro";
    plan.label = where.label;
    plan.files = {path};
    plan.declaredOnly = true;
    plan.animated = usesIdentifier(text, "FrameCount");
    plan.passes.push_back(std::move(pass));
    return true;
}
