#include "picture/PixelBuffer.h"

#include <cstdint>
#include <new>
#include <sys/mman.h>
#include <utility>

namespace {

void releaseHeap(unsigned char* data, std::size_t) {
    delete[] data;
}

} // namespace

// A pixel buffer is written end to end right after its allocation, and for a large picture the
// page faults of that first write cost more than the copy itself. Huge pages, and faulting the
// whole buffer in with one call, make them several times cheaper.
void PixelBuffer::prepare(unsigned char* buffer, std::size_t size) {
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(buffer);
#ifdef MADV_HUGEPAGE
    const std::uintptr_t huge = std::uintptr_t(2) << 20;
    const std::uintptr_t hugeBegin = (start + huge - 1) & ~(huge - 1);
    const std::uintptr_t hugeEnd = (start + size) & ~(huge - 1);
    if (hugeEnd > hugeBegin) {
        madvise(reinterpret_cast<void*>(hugeBegin), hugeEnd - hugeBegin, MADV_HUGEPAGE);
    }
#endif
#ifdef MADV_POPULATE_WRITE
    const std::uintptr_t page = 4096;
    const std::uintptr_t begin = (start + page - 1) & ~(page - 1);
    const std::uintptr_t end = (start + size) & ~(page - 1);
    if (end > begin) {
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
    }
#endif
    (void)start;
}

PixelBuffer::PixelBuffer(PixelBuffer&& other) noexcept
    : bytes(std::exchange(other.bytes, nullptr)), length(std::exchange(other.length, 0)),
      release(std::exchange(other.release, nullptr)) {}

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept {
    if (this != &other) {
        reset();
        bytes = std::exchange(other.bytes, nullptr);
        length = std::exchange(other.length, 0);
        release = std::exchange(other.release, nullptr);
    }
    return *this;
}

PixelBuffer PixelBuffer::allocate(std::size_t size) {
    unsigned char* data = new (std::nothrow) unsigned char[size];
    if (!data) {
        return {};
    }
    prepare(data, size);
    return adopt(data, size, releaseHeap);
}

PixelBuffer PixelBuffer::adopt(unsigned char* data, std::size_t size, Release release) {
    PixelBuffer buffer;
    buffer.bytes = data;
    buffer.length = size;
    buffer.release = release;
    return buffer;
}

void PixelBuffer::reset() {
    if (bytes && release) {
        release(bytes, length);
    }
    bytes = nullptr;
    length = 0;
    release = nullptr;
}
