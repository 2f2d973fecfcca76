/*
 * Rewrites the texture lookups in a shader's source, either to move them to one tile of a picture
 * or to send them through a helper that picks exact texels. The three public functions share
 * wrapLookups, which finds each use of the given samplers and edits the calls around them. A
 * single use it cannot handle fails the whole rewrite, so no half-changed source is returned. On
 * failure problem is set, and ok is set to true only after the last step.
 */
#include "kinds/TileSource.h"

#include "kinds/GlslSource.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace {

bool identChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The word that ends just before `end` (spaces skipped), and where it starts.
std::string wordBefore(const std::string& text, std::size_t end, std::size_t& start) {
    while (end > 0 && std::isspace(static_cast<unsigned char>(text[end - 1]))) {
        --end;
    }
    // With end at the parenthesis of "texture2D (", the space is skipped and the word is
    // "texture2D". If no identifier character comes before, start equals end and the word is
    // empty.
    start = end;
    while (start > 0 && identChar(text[start - 1])) {
        --start;
    }
    return text.substr(start, end - start);
}

std::size_t skipSpace(const std::string& text, std::size_t at) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) {
        ++at;
    }
    return at;
}

// The end of the argument that starts at `at`: the comma or closing parenthesis at its depth.
std::size_t argumentEnd(const std::string& text, std::size_t at) {
    // For "uv + vec2(0.1, 0.2))" the inner comma is at depth 1 and is passed over, the first
    // closing parenthesis brings the depth back to 0, and the second one is the end.
    int depth = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '(' || c == '[') {
            ++depth;
        } else if (c == ')' || c == ']') {
            if (depth == 0) {
                return at;
            }
            --depth;
        } else if (c == ',' && depth == 0) {
            return at;
        }
    }
    return std::string::npos;
}

// One edit, with its offset in the unedited source. With replaced at 0 the text is purely
// inserted.
struct Insertion {
    std::size_t at;
    std::string text;
    std::size_t replaced = 0; // characters of the source the text stands in for
};

// Every lookup of the samplers (calls named in `lookups`, the sampler as their first argument)
// has its coordinate wrapped in `open` ... `close`, and its name replaced by `rename` unless that
// is empty, into `out`; false with `problem` set when a sampler is used in any other way.
bool wrapLookups(const std::string& source, const std::vector<std::string>& samplers,
                 const std::vector<std::string>& lookups, const std::string& open,
                 const std::string& close, std::string& out, std::string& problem,
                 const std::string& rename = "") {
    // The search runs on the blanked copy but the edits are applied to source, so the offsets must
    // agree in both. Comments thus survive in the output without being searched.
    const std::string text = blankComments(source);
    std::vector<Insertion> insertions;
    for (const std::string& sampler : samplers) {
        if (sampler.empty()) {
            continue;
        }
        for (std::size_t at = text.find(sampler); at != std::string::npos;
             at = text.find(sampler, at + sampler.size())) {
            const std::size_t end = at + sampler.size();
            // Skips a match inside a longer identifier, such as a sampler "tex" found at the start
            // of "texture2D".
            if ((at > 0 && identChar(text[at - 1])) ||
                (end < text.size() && identChar(text[end]))) {
                continue;
            }
            std::size_t start = 0;
            const std::string before = wordBefore(text, at, start);
            // This also passes over a function parameter of the same name, as the type stands
            // right before it.
            if (before == "sampler2D" || before == "sampler2DRect") {
                continue; // its declaration
            }
            std::size_t paren = at;
            while (paren > 0 && std::isspace(static_cast<unsigned char>(text[paren - 1]))) {
                --paren;
            }
            std::string lookup;
            std::size_t lookupStart = 0;
            if (paren > 0 && text[paren - 1] == '(') {
                lookup = wordBefore(text, paren - 1, lookupStart);
            }
            const std::size_t comma = skipSpace(text, end);
            // Passing the sampler to one of the shader's own functions is refused here, because
            // that function's name is not in lookups. A use with no parenthesis before it leaves
            // lookup empty and is refused too.
            if (std::find(lookups.begin(), lookups.end(), lookup) == lookups.end() ||
                comma >= text.size() || text[comma] != ',') {
                problem = "the picture sampler '" + sampler +
                          "' is used other than as the first argument of a lookup (" + lookup +
                          "), so the shader cannot draw the picture in tiles";
                return false;
            }
            const std::size_t from = comma + 1;
            // Only the second argument is wrapped. In "texture2D(tex, uv, 1.0)" the closing text
            // goes before the second comma, so the bias stays as it was.
            const std::size_t to = argumentEnd(text, from);
            if (to == std::string::npos) {
                problem = "a lookup of the picture sampler '" + sampler + "' is not closed";
                return false;
            }
            if (!rename.empty()) {
                insertions.push_back({lookupStart, rename, lookup.size()});
            }
            insertions.push_back({from, open});
            insertions.push_back({to, close});
        }
    }
    // Edits are collected sampler by sampler, and a lookup nested in another's coordinate puts its
    // edits between the outer two. The copy below needs rising offsets, or i.at - copied would
    // wrap round.
    std::sort(insertions.begin(), insertions.end(),
              [](const Insertion& a, const Insertion& b) { return a.at < b.at; });
    out.clear();
    std::size_t copied = 0;
    for (const Insertion& i : insertions) {
        out.append(source, copied, i.at - copied);
        out += i.text;
        // Jumping over the replaced characters is what drops the old lookup name from the output.
        copied = i.at + i.replaced;
    }
    out.append(source, copied, std::string::npos);
    return true;
}

} // namespace

TileSource tileFragmentSource(const std::string& source, const std::string& sampler) {
    TileSource result;
    const std::string matrix = "gl_TextureMatrix[" + std::to_string(kTileMatrixUnit) + "]";
    std::string wrapped;
    // With M for the matrix, "texture2D(tex, uv)" becomes "texture2D(tex, (M * vec4( uv, 0.0,
    // 1.0)).xy)", so the coordinate has to be a vec2.
    if (!wrapLookups(source, {sampler}, {"texture2D", "texture2DRect"}, " (" + matrix + " * vec4(",
                     ", 0.0, 1.0)).xy", wrapped, result.problem)) {
        return result;
    }
    // The matrix's third column is free to carry the pixel offset, because the lookups multiply
    // that column by their 0.0 and so are not affected by it.
    result.source = replaceIdentifier(wrapped, "gl_FragCoord",
                                      "(gl_FragCoord + vec4(" + matrix + "[2].xy, 0.0, 0.0))");
    result.ok = true;
    return result;
}

TileSource tilePassSource(const std::string& source, const std::vector<std::string>& samplers) {
    TileSource result;
    std::string wrapped;
    const std::string tile = kTileUniform;
    // The parentheses make the scale apply to the whole coordinate, even a sum. With a tile of
    // scale 0.5 and offset 0.5, a coordinate of 0.5 reads at 0.5 * 0.5 + 0.5 = 0.75.
    if (!wrapLookups(source, samplers, {"texture2D", "texture", "texture2DLod", "textureLod"}, " (",
                     ") * " + tile + ".xy + " + tile + ".zw", wrapped, result.problem)) {
        return result;
    }
    // Ahead of the #line directive that starts the shader's own text.
    const std::size_t line = wrapped.find("\n#line ");
    if (line == std::string::npos) {
        result.problem = "the pass's source has no place for the tile's uniform";
        return result;
    }
    // Cutting at line + 1 keeps the newline and puts the uniform before the #line directive, which
    // then sets the numbering again, so the added lines do not shift the driver's messages. The
    // two branches are there because desktop GLSL before 1.30 has no precision qualifiers.
    result.source = wrapped.substr(0, line + 1) + "#ifdef GL_ES\nuniform highp vec4 " + tile +
                    ";\n#else\nuniform vec4 " + tile + ";\n#endif\n" + wrapped.substr(line + 1);
    result.ok = true;
    return result;
}

TileSource exactLookupSource(const std::string& source, const std::vector<std::string>& samplers) {
    TileSource result;
    const std::vector<GlslDeclaration> declarations = globalDeclarations(source);
    int line = 0;
    for (const std::string& sampler : samplers) {
        const GlslDeclaration* declared = findDeclaration(declarations, "uniform", sampler);
        // The helper takes one plain sampler2D, so arrays and other sampler types are refused.
        if (!declared || declared->type != "sampler2D" || declared->arraySize != 0) {
            result.problem = "the picture sampler '" + sampler + "' is not a uniform sampler2D";
            return result;
        }
        line = line == 0 ? declared->line : std::min(line, declared->line);
    }
    if (line == 0) {
        result.problem = "the shader reads no picture";
        return result;
    }
    std::string wrapped;
    // With nothing to put around the coordinate, only the call's name changes. Lookups with an
    // explicit level are not listed, so they make the rewrite fail.
    if (!wrapLookups(source, samplers, {"texture2D", "texture"}, "", "", wrapped, result.problem,
                     kExactLookup)) {
        return result;
    }
    const GlslVersion version = glslVersionOf(source);
    // Desktop 1.20 and ES 1.00 get texture2D; desktop 1.30 and ES 3.00 get texture.
    const std::string lookup =
        version.number >= 130 && !(version.es && version.number < 300) ? "texture" : "texture2D";
    const std::string high = version.es ? "highp " : "";
    const std::string vec2 = high + "vec2 ";
    // On the first declaration's own line, so that the driver's line numbers stay the file's.
    // A coordinate within 1/512 texel of a texel centre on both axes is that texel, as a GPU's
    // 8-bit filter weights make it; elsewhere the lookup filters as it always did.
    const std::string near = lookup + "(" + kExactNearest + ", at)";
    // With a size of 100, a coordinate of 0.105 gives t = 10.0, which is on a centre and reads the
    // nearest sampler; 0.107 gives 10.2, which is 0.2 away and is filtered. The second overload
    // serves calls with a bias, since the rewrite leaves that argument in place. The text must
    // hold no line break, or later line numbers would shift.
    const std::string helper =
        std::string("uniform sampler2D ") + kExactNearest + "; uniform " + vec2 + kExactSize +
        "; bool viewer_centred(" + vec2 + "at) { " + vec2 + "t = at * " + kExactSize +
        " - 0.5; return all(lessThan(abs(t - floor(t + 0.5)), vec2(1.0 / 512.0))); } " + high +
        "vec4 " + kExactLookup + "(sampler2D s, " + vec2 + "at) { return viewer_centred(at) ? " +
        near + " : " + lookup + "(s, at); } " + high + "vec4 " + kExactLookup + "(sampler2D s, " +
        vec2 + "at, " + high + "float bias) { return viewer_centred(at) ? " + near + " : " +
        lookup + "(s, at, bias); } ";
    std::size_t lineStart = 0;
    for (int at = 1; at < line; ++at) {
        lineStart = wrapped.find('\n', lineStart);
        if (lineStart == std::string::npos) {
            result.problem = "the picture sampler's declaration is not where it was found";
            return result;
        }
        ++lineStart;
    }
    result.source = wrapped.substr(0, lineStart) + helper + wrapped.substr(lineStart);
    result.ok = true;
    return result;
}
