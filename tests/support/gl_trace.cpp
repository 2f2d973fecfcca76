/*
 * Turns an apitrace dump into a list of calls that tests can search by name, index or frame. The
 * constructor runs the dump through the shell and keeps one GlCall per numbered line. Later
 * queries work on that list, except blobs(), which goes back to the trace file. GlCall picks its
 * values out of the dumped text, with valueEnd() stepping over nested lists and strings.
 */
#include "gl_trace.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

// Returns what the command printed. The exit status is dropped, so a command that fails silently
// looks like one with no output.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return out;
    }
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    pclose(pipe);
    return out;
}

// Quotes a word for the shell. An inner quote closes the string, adds an escaped quote and reopens
// it: it's becomes 'it'\''s'.
std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return q + "'";
}

std::string dumpCommand(const std::string& file, const std::string& extra) {
    return std::string(APITRACE) + " dump --color=never --multiline=no " + extra + " " +
           quoted(file) + " 2>/dev/null";
}

// The end of the value starting at `pos`: the next ", " or ")" outside braces and quotes.
size_t valueEnd(const std::string& text, size_t pos) {
    int depth = 0;
    bool inString = false;
    for (size_t i = pos; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // Skip the escaped character too, so that \" does not end the string.
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '(') {
            ++depth;
        } else if (c == '}' || (c == ')' && depth > 0)) {
            // A ")" at depth 0 is left for the next test, where it ends the value. In "{1, 2}, b =
            // 3" the comma inside the braces is passed over and index 6 is returned.
            --depth;
        } else if (depth == 0 && (c == ')' || (c == ',' && text.compare(i, 2, ", ") == 0))) {
            return i;
        }
    }
    return text.size();
}

} // namespace

std::string GlCall::arg(const std::string& argName) const {
    // The lead makes the whole name match: "x" is not found inside "max = 1". "(" finds a first
    // argument, ", " a later one.
    for (const char* lead : {"(", ", "}) {
        const std::string key = lead + argName + " = ";
        const size_t at = text.find(key);
        if (at != std::string::npos) {
            const size_t start = at + key.size();
            return text.substr(start, valueEnd(text, start) - start);
        }
    }
    return "";
}

std::string GlCall::result() const {
    // Step over the arguments one value at a time to the ")" that closes the list.
    size_t pos = text.find('(');
    while (pos != std::string::npos && pos < text.size()) {
        const size_t end = valueEnd(text, pos + 1);
        if (end < text.size() && text[end] == ')') {
            // The 4 covers ")" and " = ", so "glCreateShader(type = GL_VERTEX_SHADER) = 1" gives
            // "1".
            return text.compare(end + 1, 3, " = ") == 0 ? text.substr(end + 4) : "";
        }
        pos = end + 1; // at the space of ", "
    }
    return "";
}

GlTrace::GlTrace(const std::string& traceFile, bool verbose) : file(traceFile) {
    std::istringstream lines(run(dumpCommand(file, verbose ? "-v" : "")));
    std::string line;
    while (std::getline(lines, line)) {
        char* end = nullptr;
        const long number = std::strtol(line.c_str(), &end, 10);
        // Only lines with a number and then a space are calls. "12 glFlush()" gives number 12,
        // text "glFlush()" and name "glFlush".
        if (end == line.c_str() || *end != ' ') {
            continue;
        }
        GlCall call;
        call.number = number;
        call.text = line.substr(static_cast<size_t>(end - line.c_str()) + 1);
        call.name = call.text.substr(0, call.text.find('('));
        calls.push_back(std::move(call));
    }
}

std::vector<size_t> GlTrace::swaps() const {
    std::vector<size_t> at;
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].name == "glXSwapBuffers") {
            at.push_back(i);
        }
    }
    return at;
}

std::vector<GlCall> GlTrace::frame(size_t i) const {
    const std::vector<size_t> s = swaps();
    if (i >= s.size()) {
        return {};
    }
    // With swaps at indexes 4 and 9, frame 0 is calls 0 to 4 and frame 1 is calls 5 to 9. Calls
    // after the last swap belong to no frame.
    const size_t begin = i == 0 ? 0 : s[i - 1] + 1;
    return {calls.begin() + static_cast<long>(begin), calls.begin() + static_cast<long>(s[i]) + 1};
}

size_t GlTrace::find(const std::string& name, size_t from) const {
    for (size_t i = from; i < calls.size(); ++i) {
        if (calls[i].name == name) {
            return i;
        }
    }
    return calls.size();
}

std::map<long, std::string> GlTrace::blobs(const std::string& directory, long first,
                                           long last) const {
    namespace fs = std::filesystem;
    fs::create_directories(directory);
    // The dump puts its blob files in the current directory, hence the cd. It affects only the
    // child shell, but the trace path must be absolute to resolve from there.
    run("cd " + quoted(directory) + " && " +
        dumpCommand(fs::absolute(file).string(),
                    "--blobs --calls=" + std::to_string(first) + "-" + std::to_string(last)) +
        " >/dev/null");
    std::map<long, std::string> found;
    for (long n = first; n <= last; ++n) {
        std::ifstream in(directory + "/blob_call" + std::to_string(n) + ".bin", std::ios::binary);
        if (in) {
            found[n] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return found;
}
