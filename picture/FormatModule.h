#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The picture libraries too heavy to load at every start (libheif with its HEVC and AV1 codecs,
// libjxl) are reached through loadable modules beside the program (lib/viewer/formats/ under its
// prefix), loaded the first time a picture or an output needs one: in the decoder host before it
// forks the child that decodes such a picture, in the program before it writes such a file.
// A sandboxed child never loads one (it cannot open files); it uses what its host had loaded.

enum class FormatModuleKind : unsigned { Heif = 0, Jxl = 1 };
constexpr unsigned kFormatModuleCount = 2;

// What a module's decoder tells of a picture. Samples come as 8 or 16 bits (integers scaled to
// the full range) or 32-bit floats; channels 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA.
struct ModulePicture {
    unsigned width = 0;  // as shown, after the file's own turns
    unsigned height = 0; // as shown
    unsigned channels = 0;
    unsigned bitDepth = 8; // as stored
    bool floatSamples = false;
    bool sequence = false; // more pictures follow the first, which is the one decoded
    std::vector<unsigned char> icc;
    // The CICP colour description (ITU-T H.273) where the file gives one instead of a profile.
    bool hasCicp = false;
    unsigned primaries = 0, transfer = 0, matrix = 0;
    bool fullRange = true;
};

// How the pixels are wanted: 1, 2 or 4 bytes a sample (4: float), and where to put them (rows
// top first with no gap, width * channels * bytes each); null when there is no room.
struct ModuleDecodeRequest {
    unsigned bytesPerSample = 1;
    unsigned threads = 1;
    // The file's own turns and mirrors (HEIF irot/imir, JPEG XL's orientation) applied, or the
    // picture as stored.
    bool upright = true;
    std::function<unsigned char*(const ModulePicture& picture, std::size_t size)> place;
};

// What to write: rows top first with no gap; 8- or 16-bit integer samples (16-bit in the
// machine's order) or floats. quality 1..100; lossless ignores it. bitDepth is what the file
// is to store (8, 10, 12, 16 or 32).
struct ModuleEncodeRequest {
    const unsigned char* pixels = nullptr;
    unsigned width = 0;
    unsigned height = 0;
    unsigned channels = 0;       // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
    unsigned bytesPerSample = 1; // 1, 2 or 4 (float)
    unsigned bitDepth = 8;
    int quality = 90;
    bool lossless = false;
    unsigned threads = 1;
    std::vector<unsigned char> icc; // none: sRGB
};

struct FormatModuleApi {
    unsigned version;
    // The picture's size and kind from the file held in memory, no pixels decoded: false with
    // `error` for a file that is not one or is damaged.
    bool (*probe)(const unsigned char* file, std::size_t size, ModulePicture& picture,
                  std::string& error);
    // The first picture decoded into request.place's buffer.
    bool (*decode)(const unsigned char* file, std::size_t size, const ModuleDecodeRequest& request,
                   ModulePicture& picture, std::string& error);
    // A file of the module's format (AVIF for libheif's) made in `out`.
    bool (*encode)(const ModuleEncodeRequest& request, std::vector<unsigned char>& out,
                   std::string& error);
};

constexpr unsigned kFormatModuleVersion = 1;

// The module, loaded if need be (and allowed); null when it cannot be had, with the reason in
// `error` when given.
const FormatModuleApi* formatModule(FormatModuleKind kind, std::string* error = nullptr);
// Whether the module is loaded in this process.
bool formatModuleLoaded(FormatModuleKind kind);
// From now on no module is loaded: a process about to enter the decoder sandbox calls it.
void freezeFormatModules();
// The module a file starting with `head` needs, if any.
bool formatModuleFor(const unsigned char* head, std::size_t size, FormatModuleKind& kind);

// The cores this process may run on (at least 1), without opening a file.
unsigned usableCores();
