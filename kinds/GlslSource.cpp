/*
 * Reads GLSL text just closely enough to learn its version, global declarations, function names
 * and used identifiers, and assembles a source the driver can compile. There is no preprocessor
 * and no full parser: comments are blanked in place, directives dropped, and the rest is cut into
 * tokens and split into top-level statements. Blanking keeps the length and the line ends, so an
 * offset found in the blanked copy is valid in the original. Rewriting relies on this: it searches
 * the blanked copy and copies from the original. The functions share no mutable state, and each
 * call scans its text afresh.
 */
#include "kinds/GlslSource.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>
#include <sstream>

namespace {

bool identStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool identChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// A word is an identifier or keyword; numbers and single punctuation characters have word false,
// which is how declarationsOf tells a possible name from the rest.
struct Token {
    std::string text;
    int line = 0;
    bool word = false;
};

// The blanked source without its preprocessor lines (each left as an empty line).
std::string withoutDirectives(const std::string& blanked) {
    std::string out;
    out.reserve(blanked.size());
    std::size_t i = 0;
    while (i < blanked.size()) {
        std::size_t end = blanked.find('\n', i);
        if (end == std::string::npos) {
            end = blanked.size();
        }
        // The search may run past a blank line into the next one; the first < end test keeps a '#'
        // found there from marking this line.
        std::size_t first = blanked.find_first_not_of(" \t\r\f\v", i);
        bool directive = first != std::string::npos && first < end && blanked[first] == '#';
        if (!directive) {
            out.append(blanked, i, end - i);
        }
        // A directive continued with a backslash goes on over the next line.
        while (directive && end > i && end < blanked.size() &&
               blanked.find_last_not_of(" \t\r", end - 1) != std::string::npos &&
               blanked[blanked.find_last_not_of(" \t\r", end - 1)] == '\\') {
            // Each continued line still gives its newline, so tokens after a three-line #define
            // keep their true line numbers.
            out += '\n';
            i = end + 1;
            end = blanked.find('\n', i);
            if (end == std::string::npos) {
                end = blanked.size();
            }
        }
        if (end < blanked.size()) {
            out += '\n';
        }
        i = end + 1;
    }
    return out;
}

std::vector<Token> tokenize(const std::string& text) {
    std::vector<Token> tokens;
    int line = 1;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            ++i;
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (identStart(c)) {
            std::size_t j = i;
            while (j < text.size() && identChar(text[j])) {
                ++j;
            }
            tokens.push_back({text.substr(i, j - i), line, true});
            i = j;
        } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                   (c == '.' && i + 1 < text.size() &&
                    std::isdigit(static_cast<unsigned char>(text[i + 1])))) {
            // A number is taken whole with its suffix and exponent, so 1.5e-3 is one token, while
            // in 1.0-x the minus follows a 0 and ends it. The first character is a digit or a dot,
            // so text[j - 1] is read only after j has moved on.
            std::size_t j = i;
            while (j < text.size() &&
                   (identChar(text[j]) || text[j] == '.' ||
                    ((text[j] == '+' || text[j] == '-') && (text[j - 1] == 'e' || text[j - 1] == 'E')))) {
                ++j;
            }
            tokens.push_back({text.substr(i, j - i), line, false});
            i = j;
        } else {
            tokens.push_back({std::string(1, c), line, false});
            ++i;
        }
    }
    return tokens;
}

const std::set<std::string> kStorage = {"uniform", "in", "out", "varying", "attribute",
                                        "const", "buffer", "shared"};
const std::set<std::string> kModifiers = {"highp",    "mediump",       "lowp",      "flat",
                                          "smooth",   "noperspective", "centroid",  "invariant",
                                          "precise",  "sample",        "patch",     "readonly",
                                          "writeonly", "coherent",     "volatile",  "restrict"};

// One top-level statement's declarations.
void declarationsOf(const std::vector<Token>& s, std::vector<GlslDeclaration>& out) {
    // Qualifiers are accepted in any order before the type; of several storage words the last one
    // is kept.
    std::size_t i = 0;
    std::string storage;
    while (i < s.size()) {
        const std::string& t = s[i].text;
        if (t == "layout" && i + 1 < s.size() && s[i + 1].text == "(") {
            int depth = 0;
            for (++i; i < s.size(); ++i) {
                // Counts parentheses up to the one that closes layout, so that layout(location =
                // 0) in vec2 uv is read on as in vec2 uv.
                depth += s[i].text == "(" ? 1 : s[i].text == ")" ? -1 : 0;
                if (depth == 0) {
                    break;
                }
            }
            ++i;
        } else if (kStorage.count(t)) {
            storage = t;
            ++i;
        } else if (kModifiers.count(t)) {
            ++i;
        } else {
            break;
        }
    }
    if (i >= s.size() || !s[i].word || s[i].text == "precision" || s[i].text == "struct") {
        return;
    }
    const std::string type = s[i].text;
    ++i;
    if (i < s.size() && s[i].text == "(") {
        return; // a function prototype
    }
    while (i < s.size()) {
        if (!s[i].word) {
            return;
        }
        GlslDeclaration d;
        d.storage = storage;
        d.type = type;
        d.name = s[i].text;
        d.line = s[i].line;
        ++i;
        if (i < s.size() && s[i].text == "[") {
            if (i + 1 < s.size()) {
                d.arraySize = std::atoi(s[i + 1].text.c_str());
            }
            while (i < s.size() && s[i].text != "]") {
                ++i;
            }
            ++i;
        }
        // Skips an initialiser up to the comma that separates two names. In float a = max(1.0,
        // 2.0), b = 3.0 the first comma sits at depth 1 and is passed over; the second is at depth
        // 0 and ends the first name.
        int depth = 0;
        if (i < s.size() && s[i].text == "=") {
            d.initialised = true;
        }
        while (i < s.size()) {
            const std::string& t = s[i].text;
            if (t == "(" || t == "[" || t == "{") {
                ++depth;
            } else if (t == ")" || t == "]" || t == "}") {
                --depth;
            } else if (t == "," && depth == 0) {
                break;
            }
            ++i;
        }
        out.push_back(std::move(d));
        ++i;
    }
}

struct Scan {
    std::vector<GlslDeclaration> declarations;
    std::vector<std::string> functions;
};

// Walks the tokens once, gathering a statement until a ';' or a '{'. A ';' hands it to
// declarationsOf; a '{' opens a body, which is skipped whole by counting braces, so that locals
// and struct members stay out of the result.
Scan scanGlobals(const std::string& source) {
    const std::vector<Token> tokens = tokenize(withoutDirectives(blankComments(source)));
    Scan scan;
    std::vector<Token> statement;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string& t = tokens[i].text;
        if (t == ";") {
            declarationsOf(statement, scan.declarations);
            statement.clear();
        } else if (t == "{") {
            bool function = false;
            // A parenthesis in the statement before the brace is taken as the sign of a function,
            // and the word in front of the first one as its name: vec4 shade(vec2 p) { records
            // shade.
            for (std::size_t k = 0; k < statement.size(); ++k) {
                if (statement[k].text == "(") {
                    function = true;
                    if (k > 0 && statement[k - 1].word) {
                        scan.functions.push_back(statement[k - 1].text);
                    }
                    break;
                }
            }
            int depth = 0;
            for (; i < tokens.size(); ++i) {
                depth += tokens[i].text == "{" ? 1 : tokens[i].text == "}" ? -1 : 0;
                if (depth == 0) {
                    break;
                }
            }
            if (function) {
                statement.clear();
            }
            // A struct or block: its declarators after the closing brace end at the next ';',
            // and are not picked up.
            else {
                statement.clear();
                while (i + 1 < tokens.size() && tokens[i + 1].text != ";") {
                    ++i;
                }
                ++i;
            }
        } else {
            statement.push_back(tokens[i]);
        }
    }
    return scan;
}

} // namespace

// The directive counts only when it is the first thing after blanks and comments; anything else
// leaves the defaults, 110 and undeclared.
GlslVersion glslVersionOf(const std::string& source) {
    GlslVersion v;
    const std::string blanked = blankComments(source);
    std::size_t i = blanked.find_first_not_of(" \t\r\n\f\v");
    if (i == std::string::npos || blanked.compare(i, 1, "#") != 0) {
        return v;
    }
    std::size_t end = blanked.find('\n', i);
    std::istringstream words(blanked.substr(i + 1, end == std::string::npos ? end : end - i - 1));
    std::string word;
    words >> word;
    if (word != "version") {
        return v;
    }
    int number = 0;
    if (!(words >> number)) {
        return v;
    }
    v.declared = true;
    v.number = number;
    v.line = 1 + static_cast<int>(std::count(blanked.begin(), blanked.begin() + i, '\n'));
    std::string profile;
    if (words >> profile) {
        v.profile = profile;
    }
    // Version 100 is ES without saying so; for the others the profile word es is what marks it.
    v.es = number == 100 || profile == "es";
    return v;
}

std::string versionLine(const GlslVersion& version) {
    std::string line = "#version " + std::to_string(version.number);
    if (version.es && version.number != 100) {
        line += " es";
    } else if (!version.es && !version.profile.empty()) {
        line += " " + version.profile;
    }
    return line;
}

bool versionHasCompatibility(const GlslVersion& version) {
    if (version.es) {
        return false;
    }
    return version.number <= 130 || version.profile == "compatibility";
}

bool versionUsesInOut(const GlslVersion& version) {
    return version.es ? version.number >= 300 : version.number >= 130;
}

std::string blankComments(const std::string& source) {
    std::string out = source;
    std::size_t i = 0;
    while (i < out.size()) {
        if (out.compare(i, 2, "//") == 0) {
            while (i < out.size() && out[i] != '\n') {
                out[i++] = ' ';
            }
        } else if (out.compare(i, 2, "/*") == 0) {
            const std::size_t end = out.find("*/", i + 2);
            const std::size_t stop = end == std::string::npos ? out.size() : end + 2;
            for (; i < stop; ++i) {
                if (out[i] != '\n') {
                    out[i] = ' ';
                }
            }
        } else {
            ++i;
        }
    }
    return out;
}

bool usesIdentifier(const std::string& source, const std::string& name) {
    const std::string text = blankComments(source);
    std::size_t at = 0;
    while ((at = text.find(name, at)) != std::string::npos) {
        // A hit counts only if neither neighbour could belong to a name: TIME is found in TIME*2.0
        // but not in TIMEDELTA or uTIME.
        const bool before = at > 0 && identChar(text[at - 1]);
        const bool after = at + name.size() < text.size() && identChar(text[at + name.size()]);
        if (!before && !after) {
            return true;
        }
        at += name.size();
    }
    return false;
}

std::string replaceIdentifier(const std::string& source, const std::string& from,
                              const std::string& to) {
    const std::string text = blankComments(source);
    std::string out;
    out.reserve(source.size());
    std::size_t copied = 0, at = 0;
    // Hits are found in the blanked text and everything between them is copied from the original,
    // so comments come through unchanged. The variable copied marks the end of the last part taken
    // over; a hit inside a longer name just moves the search on and is copied later with the rest.
    while ((at = text.find(from, at)) != std::string::npos) {
        const bool before = at > 0 && identChar(text[at - 1]);
        const bool after = at + from.size() < text.size() && identChar(text[at + from.size()]);
        if (!before && !after) {
            out.append(source, copied, at - copied);
            out += to;
            copied = at + from.size();
        }
        at += from.size();
    }
    out.append(source, copied, std::string::npos);
    return out;
}

std::vector<GlslDeclaration> globalDeclarations(const std::string& source) {
    return scanGlobals(source).declarations;
}

// The pointer leads into the vector passed in, so it lasts only as long as that vector is alive
// and unchanged.
const GlslDeclaration* findDeclaration(const std::vector<GlslDeclaration>& declarations,
                                       const std::string& storage, const std::string& name) {
    for (const GlslDeclaration& d : declarations) {
        if (d.storage == storage && d.name == name) {
            return &d;
        }
    }
    return nullptr;
}

// Prototypes end in ';' and so are not counted: names are recorded only where a '{' follows.
bool definesFunction(const std::string& source, const std::string& name) {
    for (const std::string& f : scanGlobals(source).functions) {
        if (f == name) {
            return true;
        }
    }
    return false;
}

std::string lineDirective(const GlslVersion& version, int line) {
    const bool countsFromNext = !version.es && version.number < 330;
    return "#line " + std::to_string(countsFromNext ? line - 1 : line) + "\n";
}

std::string assembleSource(const std::string& source, const GlslVersion& version,
                           const std::string& prelude, const std::string& epilogue,
                           int firstLine) {
    // The #version and #extension lines go first, as GLSL wants; in the body they become empty
    // lines, so that every other line keeps its number.
    const std::string blanked = blankComments(source);
    std::string head = versionLine(version) + "\n";
    std::string body;
    body.reserve(source.size());
    std::size_t i = 0;
    while (i <= source.size()) {
        std::size_t end = source.find('\n', i);
        if (end == std::string::npos) {
            end = source.size();
        }
        // Directives are recognised in the blanked copy, so a #version inside a comment stays
        // where it is, while the body is taken from the original.
        const std::string shown = blanked.substr(i, end - i);
        const std::size_t first = shown.find_first_not_of(" \t\r");
        bool moved = false;
        if (first != std::string::npos && shown[first] == '#') {
            std::istringstream words(shown.substr(first + 1));
            std::string word;
            words >> word;
            if (word == "version") {
                // The source's own #version is dropped in favour of the version passed in, which
                // may differ from it, as when the caller chose a number for a source without one.
                moved = true;
            } else if (word == "extension") {
                head += shown.substr(first) + "\n";
                moved = true;
            }
        }
        if (!moved) {
            body.append(source, i, end - i);
        }
        if (end < source.size()) {
            body += '\n';
        }
        i = end + 1;
    }
    // The #line directive has to begin a line and sit directly before the body, so a prelude
    // without a final newline gets one; the body gets one for the sake of the epilogue.
    return head + prelude + (prelude.empty() || prelude.back() == '\n' ? "" : "\n") +
           lineDirective(version, firstLine) + body + (body.empty() || body.back() == '\n' ? "" : "\n") +
           epilogue;
}
