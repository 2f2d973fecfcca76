#pragma once
// Reads an apitrace recording of a run through `apitrace dump`: the GL calls in order, split
// into frames at each buffer swap.
#include <map>
#include <string>
#include <vector>

struct GlCall {
    long number = 0;
    std::string name;
    std::string text; // the whole dumped line

    // The dumped value of a named argument ("" when absent), e.g. arg("v0") of glUniform1f.
    std::string arg(const std::string& argName) const;
    // The dumped return value, after " = " ("" when none).
    std::string result() const;
};

class GlTrace {
public:
    // Runs `apitrace dump` on the file; `calls` are then empty if that failed. Verbose keeps
    // the calls apitrace hides by default (glXGetProcAddress and the like).
    explicit GlTrace(const std::string& traceFile, bool verbose = false);

    const std::vector<GlCall>& all() const { return calls; }
    // Index of every glXSwapBuffers call, in order.
    std::vector<size_t> swaps() const;
    // The calls of frame i: after swap i - 1 (or the start), up to and including swap i.
    std::vector<GlCall> frame(size_t i) const;
    // Index of the first call with this name at or after `from`; all().size() if none.
    size_t find(const std::string& name, size_t from = 0) const;

    // The data blob of each call numbered first..last that has one (glBitmap's glyph rows,
    // for instance), written by `apitrace dump --blobs` into `directory`.
    std::map<long, std::string> blobs(const std::string& directory, long first, long last) const;

private:
    std::string file;
    std::vector<GlCall> calls;
};
