#pragma once
#include <cstddef>
#include <cstdint>

// How decoded samples are stored: 8-bit, 16-bit unsigned (native byte order) or 32-bit float.
enum class SampleType : std::uint32_t { Byte = 0, Short = 1, Float = 2 };

inline unsigned bytesPerSample(SampleType sample) {
    return sample == SampleType::Byte ? 1 : sample == SampleType::Short ? 2 : 4;
}

// A block of decoded pixels: on the heap, or mapped from elsewhere (shared memory) and handed
// back to its owner through its release function. Move-only.
class PixelBuffer {
public:
    using Release = void (*)(unsigned char* data, std::size_t size);

    PixelBuffer() = default;
    ~PixelBuffer() { reset(); }
    PixelBuffer(PixelBuffer&& other) noexcept;
    PixelBuffer& operator=(PixelBuffer&& other) noexcept;
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    // An uninitialised heap block, faulted in ready for writing; empty when it cannot be had.
    static PixelBuffer allocate(std::size_t size);
    // Readies fresh memory for being written end to end: huge pages where the system gives them
    // on request, faulted in with one call.
    static void prepare(unsigned char* data, std::size_t size);
    // Takes over memory that `release` gives back (munmap, for instance).
    static PixelBuffer adopt(unsigned char* data, std::size_t size, Release release);

    unsigned char* data() const { return bytes; }
    std::size_t size() const { return length; }
    explicit operator bool() const { return bytes != nullptr; }
    void reset();

private:
    unsigned char* bytes = nullptr;
    std::size_t length = 0;
    Release release = nullptr;
};
