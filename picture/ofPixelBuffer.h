#pragma once
#include <cstddef>
#include <cstdint>

// How decoded samples are stored: 8-bit, 16-bit unsigned (native byte order) or 32-bit float.
enum class ofSampleType : std::uint32_t { Byte = 0, Short = 1, Float = 2 };

inline unsigned ofSampleBytes(ofSampleType sample) {
    return sample == ofSampleType::Byte ? 1 : sample == ofSampleType::Short ? 2 : 4;
}

// A block of decoded pixels: on the heap, or mapped from elsewhere (shared memory) and handed
// back to its owner through its release function. Move-only.
class ofPixelBuffer {
public:
    using Release = void (*)(unsigned char* data, std::size_t size);

    ofPixelBuffer() = default;
    ~ofPixelBuffer() { reset(); }
    ofPixelBuffer(ofPixelBuffer&& other) noexcept;
    ofPixelBuffer& operator=(ofPixelBuffer&& other) noexcept;
    ofPixelBuffer(const ofPixelBuffer&) = delete;
    ofPixelBuffer& operator=(const ofPixelBuffer&) = delete;

    // An uninitialised heap block, faulted in ready for writing; empty when it cannot be had.
    static ofPixelBuffer allocate(std::size_t size);
    // Readies fresh memory for being written end to end: huge pages where the system gives them
    // on request, faulted in with one call.
    static void prepare(unsigned char* data, std::size_t size);
    // Takes over memory that `release` gives back (munmap, for instance).
    static ofPixelBuffer adopt(unsigned char* data, std::size_t size, Release release);

    unsigned char* data() const { return bytes; }
    std::size_t size() const { return length; }
    explicit operator bool() const { return bytes != nullptr; }
    void reset();

private:
    unsigned char* bytes = nullptr;
    std::size_t length = 0;
    Release release = nullptr;
};
