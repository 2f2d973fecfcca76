#pragma once
#include <string>
#include <vector>

// Reading and rewriting GLSL source text with no OpenGL: its version, its global declarations,
// the identifiers it uses, and the source completed with a prelude of the viewer's own while
// the driver's messages keep the file's line numbers.

struct GlslVersion {
    int number = 110;     // 110 when the source names none
    bool es = false;      // "#version 100" or "#version 300 es"
    std::string profile;  // "core", "compatibility" or "" as written
    bool declared = false; // the source has a #version line
    int line = 0;          // the line it is on (1-based), 0 when none
};
GlslVersion glslVersionOf(const std::string& source);
// "#version 330 core", "#version 300 es", "#version 120".
std::string versionLine(const GlslVersion& version);
// Whether the version's vertex stage may use gl_TexCoord and the fixed-function built-ins.
bool versionHasCompatibility(const GlslVersion& version);
// Whether a vertex input is `in` (1.30 and later, ES 3.00) rather than `attribute`.
bool versionUsesInOut(const GlslVersion& version);

// The source with every comment turned into spaces, line ends kept, so that a scan of the rest
// finds no word of a comment at the offset it would have.
std::string blankComments(const std::string& source);

// Whether `name` is used as a whole word outside comments.
bool usesIdentifier(const std::string& source, const std::string& name);
// Every whole-word `from` outside comments and preprocessor lines replaced by `to`.
std::string replaceIdentifier(const std::string& source, const std::string& from,
                              const std::string& to);

// One name declared at global scope: `uniform vec2 a, b[2] = ...;` gives two.
struct GlslDeclaration {
    std::string storage; // uniform, in, out, varying, attribute, const, or "" for a plain global
    std::string type;
    std::string name;
    int arraySize = 0;   // 0 for a single value
    bool initialised = false;
    int line = 0;        // 1-based
};
// The global declarations outside functions and structs, in order, whichever branch of the
// preprocessor they sit in.
std::vector<GlslDeclaration> globalDeclarations(const std::string& source);
// The first one of that name and storage, or null.
const GlslDeclaration* findDeclaration(const std::vector<GlslDeclaration>& declarations,
                                       const std::string& storage, const std::string& name);
// Whether the source defines a function of this name (`TYPE name(...) {`).
bool definesFunction(const std::string& source, const std::string& name);

// The source ready for the driver: its own #version line (or `fallbackVersion` when it has
// none), its #extension lines, `prelude`, then the source itself from its first line with a
// #line directive so that messages give the file's own line numbers, then `epilogue`.
// `firstLine` is the file line the source text starts on (for a section cut out of a file).
std::string assembleSource(const std::string& source, const GlslVersion& version,
                           const std::string& prelude, const std::string& epilogue = "",
                           int firstLine = 1);
// The directive that makes the next line `line` for this version (before 3.30 desktop GLSL
// counts the directive's own number from the line after it).
std::string lineDirective(const GlslVersion& version, int line);
