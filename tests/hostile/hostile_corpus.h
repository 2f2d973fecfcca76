#pragma once
#include <vector>

// Bad and unusual data folders for the viewer, made by hostile_corpus. Each case is a folder
// holding data/ (the picture and the shader pair, one of them spoiled) and expected-stdout:
// what the viewer must print when started in that folder, worked out with the real GL driver.
struct HostileCase {
    const char* name;
    const char* what;
};

inline const std::vector<HostileCase>& hostileCases() {
    static const std::vector<HostileCase> cases = {
        {"png_cut_in_signature", "a PNG cut after 5 bytes"},
        {"png_cut_in_header", "a PNG cut inside its IHDR chunk"},
        {"png_cut_after_header", "a PNG cut right after its IHDR chunk"},
        {"png_cut_in_data", "a PNG cut halfway through its pixel data"},
        {"png_cut_before_end", "a PNG missing its IEND chunk"},
        {"empty_file", "an empty foo.png"},
        {"text_file", "a text file named foo.png"},
        {"directory", "a directory named foo.png"},
        {"huge_header", "a PNG whose header claims 60000 x 60000"},
        {"grey16", "a 16-bit greyscale PNG"},
        {"rgba16", "a 16-bit RGBA PNG"},
        {"hdr", "a Radiance HDR picture named foo.png"},
        {"one_bit", "a 1-bit PNG"},
        {"too_wide", "a picture one pixel wider than the texture limit"},
        {"vert_empty", "an empty vertex shader"},
        {"frag_empty", "an empty fragment shader"},
        {"vert_random", "a vertex shader of random bytes"},
        {"frag_random", "a fragment shader of random bytes"},
        {"vert_nul", "NUL bytes in the middle of the vertex shader"},
        {"frag_nul", "NUL bytes at the end of the fragment shader"},
        {"crlf", "both shaders with CRLF line ends"},
        {"megabytes", "both shaders padded to several megabytes"},
    };
    return cases;
}
