// The shader kinds with no display: which kind a file is, reading and rewriting GLSL, the plan a
// kind makes of a file (or the one error line it gives instead), pass sizes as expressions.
#include "kinds/GlslSource.h"
#include "kinds/ShaderKinds.h"
#include "kinds/SizeExpression.h"
#include "kinds/TileSource.h"

#include <gtest/gtest.h>
#include <regex>

namespace {

// Several cases share a path and differ only in their text, so the text has to decide. A mainImage
// inside a comment leaves the file Plain, a .glsl file is Libretro only when it tests both VERTEX
// and FRAGMENT, and the byte order mark and blanks before the JSON comment do not hide an ISF
// header.
TEST(ShaderKinds, EachKindIsKnownByWhatItsFileHolds) {
    struct Case {
        const char* path;
        const char* text;
        ShaderKind kind;
    };
    // The version alone settles some cases: 300 es and 100 with an empty main are Glsl. Version
    // 120 does not: it is Glsl with the uniform u_resolution, but Plain with only a sampler called
    // image.
    const Case cases[] = {
        {"crt.GLSLP", "shaders = 1\n", ShaderKind::LibretroPreset},
        {"blur.fs", "\xEF\xBB\xBF\n  /*{\n \"INPUTS\": [] }*/\nvoid main() {}", ShaderKind::Isf},
        {"a.frag", "/* a comment, no JSON */\nvoid main() {}", ShaderKind::Plain},
        {"toy.frag", "void mainImage( out vec4 c, in vec2 p ) { c = vec4(p, 0, 1); }",
         ShaderKind::Shadertoy},
        {"toy.frag", "// mainImage(out vec4 c, in vec2 p) {}\nvoid main() {}", ShaderKind::Plain},
        {"scan.glsl",
         "#if defined(VERTEX)\nvoid main() {}\n#elif defined(FRAGMENT)\nvoid main() {}\n#endif\n",
         ShaderKind::Libretro},
        {"scan.glsl", "#ifdef VERTEX\nvoid main() {}\n#endif\n", ShaderKind::Plain},
        {"a.frag", "#version 330 core\nout vec4 c;\nvoid main() { c = vec4(1); }",
         ShaderKind::Glsl},
        {"a.frag", "#version 300 es\nvoid main() {}", ShaderKind::Glsl},
        {"a.frag", "#version 100\nvoid main() {}", ShaderKind::Glsl},
        {"a.frag", "#version 120\nuniform vec2 u_resolution;\nvoid main() {}", ShaderKind::Glsl},
        {"a.frag", "varying vec2 v_texcoord;\nvoid main() {}", ShaderKind::Glsl},
        {"a.frag", "void main() { gl_FragColor = gl_FragCoord; }", ShaderKind::Glsl},
        {"a.frag", "// gl_FragCoord, u_time\nvoid main() { gl_FragColor = vec4(1); }",
         ShaderKind::Plain},
        {"a.frag", "#version 120\nuniform sampler2D image;\nvoid main() {}", ShaderKind::Plain},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detectShaderKind(c.path, c.text), c.kind) << c.path << ": " << c.text;
    }
}

TEST(GlslSource, VersionsDeclarationsAndIdentifiersAreReadOutsideCommentsAndFunctions) {
    // `line` is the directive as versionLine writes it back, not as the file spells it: "  #
    // version 300 es" comes out as "#version 300 es", and `core` is kept. A text with no directive
    // reads as 110, the language's default, and 100 counts as ES although the word is absent.
    struct Version {
        const char* text;
        int number;
        bool es;
        const char* line;
    };
    const Version versions[] = {
        {"void main() {}", 110, false, "#version 110"},
        {"// first\n/* two\nlines */ #version 150\n", 150, false, "#version 150"},
        {"#version 330 core\n", 330, false, "#version 330 core"},
        {"  #  version 300 es\n", 300, true, "#version 300 es"},
        {"#version 100\n", 100, true, "#version 100"},
    };
    for (const Version& v : versions) {
        const GlslVersion read = glslVersionOf(v.text);
        EXPECT_EQ(read.number, v.number) << v.text;
        EXPECT_EQ(read.es, v.es) << v.text;
        EXPECT_EQ(versionLine(read), v.line) << v.text;
    }

    // Each literal ends in one newline, so the nth literal is line n of the source, which the
    // `line` values below rely on. Declarations in comments, the struct's member and its instance
    // `s`, and the variable inside `f` must not be listed; `uv` must be, although X is never
    // defined here.
    const std::string source = "#version 330 core\n"
                               "uniform float a = 1.0, b[3]; // uniform float notme;\n"
                               "/* uniform vec3 hidden; */\n"
                               "layout(location = 0) out highp vec4 colour;\n"
                               "struct S { float inside; } s;\n"
                               "uniform sampler2D image;\n"
                               "float f(float x) { float local = x; return local; }\n"
                               "#ifdef X\n"
                               "in vec2 uv;\n"
                               "#endif\n"
                               "const vec2 k = vec2(f(1.0), 2.0);\n";
    const std::vector<GlslDeclaration> d = globalDeclarations(source);
    // The loop below runs to d.size() and indexes `want` with it, so a longer list has to stop the
    // test here before it reads past the table's six rows.
    ASSERT_EQ(d.size(), 6u);
    // The rows are in source order. `a` and `b` come from one statement and share its storage and
    // type, but the initialiser and the array size belong to each name; 0 means no array. The
    // commas inside the parentheses of `k`'s initialiser must not start another name.
    const struct {
        const char *storage, *type, *name;
        int line, array;
        bool initialised;
    } want[] = {
        {"uniform", "float", "a", 2, 0, true},  {"uniform", "float", "b", 2, 3, false},
        {"out", "vec4", "colour", 4, 0, false}, {"uniform", "sampler2D", "image", 6, 0, false},
        {"in", "vec2", "uv", 9, 0, false},      {"const", "vec2", "k", 11, 0, true},
    };
    for (std::size_t i = 0; i < d.size(); ++i) {
        EXPECT_EQ(d[i].storage, want[i].storage) << i;
        EXPECT_EQ(d[i].type, want[i].type) << i;
        EXPECT_EQ(d[i].name, want[i].name) << i;
        EXPECT_EQ(d[i].line, want[i].line) << i;
        EXPECT_EQ(d[i].arraySize, want[i].array) << i;
        EXPECT_EQ(d[i].initialised, want[i].initialised) << i;
    }
    EXPECT_TRUE(definesFunction(source, "f"));
    EXPECT_FALSE(definesFunction(source, "local"));

    // Only whole identifiers outside comments are replaced, so both the commented gl_FragCoord and
    // the longer my_gl_FragCoord2 survive.
    EXPECT_EQ(replaceIdentifier("x = gl_FragCoord.xy; // gl_FragCoord\nmy_gl_FragCoord2 = 1;",
                                "gl_FragCoord", "P"),
              "x = P.xy; // gl_FragCoord\nmy_gl_FragCoord2 = 1;");
    EXPECT_FALSE(usesIdentifier("/* iTime */ float iTimeX;", "iTime"));
}

TEST(GlslSource, TheAssembledSourceKeepsItsVersionFirstAndTheFileLineNumbers) {
    const std::string source = "// header\n#version 330 core\n#extension GL_X : enable\nbody\n";
    const std::string out = assembleSource(source, glslVersionOf(source), "uniform float p;");
    EXPECT_EQ(out, "#version 330 core\n#extension GL_X : enable\nuniform float p;\n#line 1\n"
                   "// header\n\n\nbody\n");
    // Before 3.30, #line names the number of the line before the next one.
    EXPECT_EQ(lineDirective(glslVersionOf("#version 120\n"), 1), "#line 0\n");
    // ES 3.00 numbers the next line directly, as 3.30 does, so comparing 300 with 330 without
    // looking at `es` would give a directive that is one too low.
    EXPECT_EQ(lineDirective(glslVersionOf("#version 300 es\n"), 5), "#line 5\n");
}

TEST(GlslKind, AFragmentInputNoVertexStageGivesIsOneLineNamingTheFileAndLine) {
    EffectPlan plan;
    std::string error;
    EXPECT_FALSE(planShaderText("lit.frag",
                                "#version 330 core\nin vec2 uv;\nin vec3 normal;\nout vec4 c;\n"
                                "void main() { c = vec4(normal, 1.0); }\n",
                                PlanContext(), plan, error));
    EXPECT_EQ(error, "lit.frag:3: the input 'normal' (vec3) is given by no vertex stage here: a "
                     "fragment shader alone gets only vec2 inputs, the picture coordinate 0..1");

    ASSERT_TRUE(planShaderText("uv.frag",
                               "#version 330 core\nin vec2 uv;\nout vec4 c;\n"
                               "void main() { c = vec4(uv, gl_FragCoord.x, 1.0); }\n",
                               PlanContext(), plan, error))
        << error;
    // `plan` was also handed to the refused call above, so this count would include any pass left
    // over from it. It also guards the passes[0] lookups that follow.
    ASSERT_EQ(plan.passes.size(), 1u);
    // The vertex stage writes the shader's own input and the coordinate of the rewrite.
    EXPECT_NE(plan.passes[0].vertex.find("uv = viewer_vertex.xy;"), std::string::npos);
    // The file's `.x` now applies to the replacement: a viewer_coord.x of 0.5 with a viewer_size.x
    // of 640 gives 320. Depth and w still come from the real gl_FragCoord. The match is on exact
    // text, spacing included.
    EXPECT_NE(plan.passes[0].fragment.find("vec4(viewer_coord * viewer_size, gl_FragCoord.zw).x"),
              std::string::npos);
}

TEST(SizeExpression, ExpressionsOfTheSizeAndParametersEvaluateOrSayWhatIsWrong) {
    // The keys carry no dollar sign, while the expressions write one before each name.
    const std::map<std::string, double> vars{{"WIDTH", 640}, {"HEIGHT", 480}, {"amount", 0.25}};
    struct Case {
        const char* expression;
        bool ok;
        double value;
    };
    // Worked out: 640 / 3 is 213.33, floored to 213; 640 * 0.25 is 160; 480 / 7 is 68.57, raised
    // to 69; 8 + 3 is 11. The failures are a missing operand, an unknown name and a division by
    // zero.
    const Case cases[] = {
        {"$WIDTH", true, 640},
        {"floor($WIDTH/3.0)", true, 213},
        {"max($WIDTH, $HEIGHT) * $amount", true, 160},
        {"ceil($HEIGHT / 7)", true, 69},
        {"pow(2, 3) + mod(7, 4)", true, 11},
        {"$WIDTH *", false, 0},
        {"$DEPTH", false, 0},
        {"1 / 0", false, 0},
    };
    for (const Case& c : cases) {
        double v = 0;
        std::string error;
        EXPECT_EQ(evaluateSize(c.expression, vars, v, error), c.ok) << c.expression;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.expression;
        } else {
            // A failed evaluation must quote the whole expression in its error; the value left in
            // `v` is not checked.
            EXPECT_NE(error.find(c.expression), std::string::npos) << error;
        }
    }
}

// Lookups of the picture sampler can be followed into a tile or through the exact lookup; any
// other use of it cannot, and is refused rather than drawn wrong. Words in comments and longer
// names are no uses.
TEST(TileSource, OnlyDirectLookupsOfThePictureSamplerAreRewritten) {
    // The accepted bodies cover commas nested in the coordinate, spaces around the sampler's name
    // and a third argument. The refused ones are a projected lookup, the sampler passed to another
    // function, and a call with no coordinate.
    const struct {
        const char* body;
        bool ok;
    } cases[] = {
        {"gl_FragColor = texture2D(picture, vec2(f(a, b), c[1]));", true},
        {"// texture2DProj(picture, v)\ngl_FragColor = texture2D( picture , uv);", true},
        {"gl_FragColor = texture2D(pictures, uv) + texture2D(picture, uv, 1.0);", true},
        {"gl_FragColor = texture2DProj(picture, vec3(uv, 1.0));", false},
        {"gl_FragColor = helper(picture, uv);", false},
        {"gl_FragColor = texture2D(picture);", false},
    };
    for (const auto& c : cases) {
        // The two samplers differ by one letter, so matching on a prefix would also catch
        // `pictures`.
        const std::string source = std::string("#version 110\nuniform sampler2D picture;\n"
                                               "uniform sampler2D pictures;\nvoid main() {\n") +
                                   c.body + "\n}\n";
        const TileSource plain = tileFragmentSource(source, "picture");
        EXPECT_EQ(plain.ok, c.ok) << c.body << "\n" << plain.problem;
        // The pass form gets a #line directive after its version, so the source's own first line
        // is cut off and replaced by two. That makes this input one line longer than `source`, and
        // its line count is not compared below.
        const TileSource pass = tilePassSource(
            "#version 110\n#line 1\n" + source.substr(source.find('\n') + 1), {"picture"});
        EXPECT_EQ(pass.ok, c.ok) << c.body << "\n" << pass.problem;
        const TileSource exact = exactLookupSource(source, {"picture"});
        EXPECT_EQ(exact.ok, c.ok) << c.body << "\n" << exact.problem;
        if (c.ok) {
            for (const std::string& rewritten : {plain.source, exact.source}) {
                EXPECT_EQ(std::count(rewritten.begin(), rewritten.end(), '\n'),
                          std::count(source.begin(), source.end(), '\n'))
                    << "the driver's line numbers stay the file's";
            }
            // The pattern needs a comma right after the name, so texture2D(pictures, uv) does not
            // match it.
            EXPECT_FALSE(
                std::regex_search(exact.source, std::regex(R"(texture2D\s*\(\s*picture\s*,)")))
                << "every lookup of the picture goes through the helper:\n"
                << exact.source;
            // Both sides ask whether the lookup is absent, so the check also holds for bodies that
            // never contained it.
            EXPECT_EQ(exact.source.find("texture2D(pictures, uv)") == std::string::npos,
                      source.find("texture2D(pictures, uv)") == std::string::npos)
                << "another sampler's lookups stay as they are";
        }
    }
}

} // namespace
