/*
 * Decides from a file's name and text which kind of shader it is, and hands it to that kind's
 * planner. Reading a file leads into the same path as text already in memory: the plan is reset,
 * the kind detected, and one planner called. Detection is a chain of tests in which the first
 * match wins, so their order is part of the result. Failures come back as false with the message
 * in error.
 */
#include "kinds/ShaderKinds.h"

#include "kinds/GlslKind.h"
#include "kinds/GlslSource.h"
#include "kinds/IsfKind.h"
#include "kinds/LibretroKind.h"
#include "kinds/ShaderFile.h"
#include "kinds/ShadertoyKind.h"

#include <algorithm>
#include <cctype>
#include <regex>

namespace {

bool endsWithNoCase(const std::string& text, const std::string& end) {
    if (text.size() < end.size()) {
        return false;
    }
    // The size test above keeps the iterator from going before the start of text. The casts are
    // needed because tolower is undefined for negative char values.
    return std::equal(end.begin(), end.end(), text.end() - static_cast<long>(end.size()),
                      [](char a, char b) {
                          return std::tolower(static_cast<unsigned char>(a)) ==
                                 std::tolower(static_cast<unsigned char>(b));
                      });
}

bool startsWithJsonComment(const std::string& text) {
    // The set includes the three bytes of a UTF-8 byte order mark, so a file saved with one is
    // still recognised.
    const std::size_t at = text.find_first_not_of(" \t\r\n\f\v\xEF\xBB\xBF");
    if (at == std::string::npos || text.compare(at, 2, "/*") != 0) {
        return false;
    }
    const std::size_t brace = text.find_first_not_of(" \t\r\n\f\v", at + 2);
    return brace != std::string::npos && text[brace] == '{';
}

bool hasSections(const std::string& text) {
    static const std::regex vertex(R"(#[ \t]*(if|ifdef|elif)\b[^\n]*\bVERTEX\b)");
    static const std::regex fragment(R"(#[ \t]*(if|ifdef|elif)\b[^\n]*\bFRAGMENT\b)");
    // Comments are blanked first so that a directive inside one does not count. Both names must
    // occur as whole words on a conditional line; VERTEX_SIZE does not match VERTEX.
    const std::string blanked = blankComments(text);
    return std::regex_search(blanked, vertex) && std::regex_search(blanked, fragment);
}

} // namespace

ShaderKind detectShaderKind(const std::string& path, const std::string& text) {
    // A preset is known by its name alone, so its text is never tested. Further down, a text with
    // both a JSON comment and mainImage counts as ISF, because that test comes first.
    if (endsWithNoCase(path, ".glslp")) {
        return ShaderKind::LibretroPreset;
    }
    if (startsWithJsonComment(text)) {
        return ShaderKind::Isf;
    }
    if (definesFunction(text, "mainImage")) {
        return ShaderKind::Shadertoy;
    }
    if (hasSections(text)) {
        return ShaderKind::Libretro;
    }
    return glslNeedsOwnStage(text) ? ShaderKind::Glsl : ShaderKind::Plain;
}

const char* shaderKindName(ShaderKind kind) {
    switch (kind) {
    case ShaderKind::Plain:
    case ShaderKind::Glsl:
        return "GLSL";
    case ShaderKind::Isf:
        return "ISF";
    case ShaderKind::Shadertoy:
        return "Shadertoy";
    case ShaderKind::Libretro:
    case ShaderKind::LibretroPreset:
        return "libretro";
    }
    return "GLSL";
}

bool planShaderFile(const std::string& path, const PlanContext& context, EffectPlan& plan,
                    std::string& error) {
    std::string text;
    if (!readShaderSource(path, text, error)) {
        // The reader's messages start with the path as opened. With path "/tmp/a.frag" and shown
        // "a.frag", "/tmp/a.frag: is not a regular file" becomes "a.frag: is not a regular file".
        if (!context.shown.empty() && error.compare(0, path.size(), path) == 0) {
            error = context.shown + error.substr(path.size());
        }
        return false;
    }
    return planShaderText(path, text, context, plan, error);
}

bool planShaderText(const std::string& path, const std::string& text, const PlanContext& context,
                    EffectPlan& plan, std::string& error) {
    // The planners add to the plan they are given, so whatever the caller's object held must go
    // first.
    plan = EffectPlan();
    switch (detectShaderKind(path, text)) {
    case ShaderKind::Plain:
    case ShaderKind::Glsl:
        return planGlslShader(path, text, context, plan, error);
    case ShaderKind::Isf:
        return planIsfShader(path, text, context, plan, error);
    case ShaderKind::Shadertoy:
        return planShadertoyShader(path, text, context, plan, error);
    case ShaderKind::Libretro:
        return planLibretroShader(path, text, context, plan, error);
    case ShaderKind::LibretroPreset:
        return planLibretroPreset(path, text, context, plan, error);
    default:
        error = (context.shown.empty() ? path : context.shown) +
                ": this kind of shader is not supported yet";
        return false;
    }
}
