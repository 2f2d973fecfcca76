#pragma once
#include "picture/PixelBuffer.h"

#include <cstddef>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <typeinfo>

// What an output format is to the rest of export: the depths and channel layouts it holds, the
// sample order it wants, and a writer that puts pixels into an open file. Each format lives in a
// file of its own beside this one and has one line in the table (OutputFormats.cpp).

// A rendered picture on its way to a file: 8-bit, 16-bit (native byte order) or float samples,
// rows bottom first, each starting on a 4-byte boundary.
struct ExportPixels {
    int width = 0;
    int height = 0;
    bool alpha = false;     // RGBA (or grey and alpha), else RGB (or grey)
    bool grey = false;      // one grey channel in place of RGB
    bool blueFirst = false; // BGR(A) order; 8-bit samples only
    SampleType sample = SampleType::Byte;
    std::size_t pitch = 0;
    PixelBuffer bytes;
    int channels() const { return (grey ? 1 : 3) + (alpha ? 1 : 0); }
};

// The row pitch of a w-pixel row of `channels` samples of the given type, rounded up to a
// multiple of 4 bytes.
inline std::size_t exportPitch(int width, int channels, SampleType sample) {
    return (static_cast<std::size_t>(width) * channels * bytesPerSample(sample) + 3) &
           ~std::size_t(3);
}
// The same for 8-bit RGB or RGBA.
inline std::size_t exportPitch(int width, bool alpha) {
    return exportPitch(width, alpha ? 4 : 3, SampleType::Byte);
}

enum class Layout { Grey, GreyAlpha, Rgb, Rgba };

inline Layout layoutOf(const ExportPixels& pixels) {
    return pixels.grey ? (pixels.alpha ? Layout::GreyAlpha : Layout::Grey)
                       : (pixels.alpha ? Layout::Rgba : Layout::Rgb);
}

// Sets of depths and layouts as bits, for the table's entries.
constexpr unsigned bitsOf(std::initializer_list<SampleType> samples) {
    unsigned bits = 0;
    for (SampleType s : samples) {
        bits |= 1u << static_cast<unsigned>(s);
    }
    return bits;
}
constexpr unsigned bitsOf(std::initializer_list<Layout> layouts) {
    unsigned bits = 0;
    for (Layout l : layouts) {
        bits |= 1u << static_cast<unsigned>(l);
    }
    return bits;
}

enum class WriteFailure {
    None,
    Create,      // no file could be made in the output's folder
    Io,          // the system refused a write, the flush, the close or the rename
    Unsupported, // pixels of a depth or layout the format does not hold
    Encode,      // the encoder could not take or encode the pixels
};

struct WriteResult {
    WriteFailure failure = WriteFailure::None;
    std::string message; // what went wrong, as a user reads it; empty when written
    int error = 0;       // the system's error number for Create and Io
    bool ok() const { return failure == WriteFailure::None; }
    static WriteResult failed(WriteFailure failure, std::string message, int error = 0) {
        return {failure, std::move(message), error};
    }
};

// What a writer keeps from one picture of a batch to the next (buffers grown to the largest
// picture so far); each format keeps its own kind of state in it.
class WriterWorkspace {
public:
    template <class State> State& get() {
        if (!state || *type != typeid(State)) {
            state = std::make_shared<State>();
            type = &typeid(State);
        }
        return *static_cast<State*>(state.get());
    }

private:
    std::shared_ptr<void> state;
    const std::type_info* type = nullptr;
};

struct WriteSettings {
    int quality = 90;      // 1 to 100, for the formats that lose detail
    int threads = 1;       // for the encoders that can use several
    bool markSrgb = false; // the pixels are sRGB: formats that can say so do
    // Hears the part written so far (0 to 1), from formats that can tell.
    std::function<void(double done)> progress;
    WriterWorkspace* workspace = nullptr;
};

struct OutputFormat {
    const char* name;          // as messages give it: "PNG"
    const char* extensions[4]; // lower case, without the dot, the usual one first; the rest null
    unsigned depths;           // bitsOf({SampleType...}): the sample depths it holds
    unsigned layouts;          // bitsOf({Layout...}): the channel layouts it keeps
    bool blueFirst;            // wants 8-bit colour samples blue first
    // Copies the pixels to encode them and gives none of their memory back until it is done;
    // otherwise it reads them where they are and may give them back as it goes (the pixels are
    // used up either way).
    bool copiesPixels;
    // Writes the pixels, which hold a depth and layout of the format's, into `file`.
    WriteResult (*write)(ExportPixels& pixels, std::FILE* file, const WriteSettings& settings);

    bool holds(SampleType sample) const {
        return (depths & (1u << static_cast<unsigned>(sample))) != 0;
    }
    bool keeps(Layout layout) const {
        return (layouts & (1u << static_cast<unsigned>(layout))) != 0;
    }
};
