#include "picture/FaultedHeap.h"

#include "picture/PixelBuffer.h"

#include <climits>
#include <cstdlib>
#include <malloc.h>

namespace {

// glibc's default for the number of blocks it maps on their own.
constexpr int kDefaultMmapMax = 65536;

} // namespace

FaultedHeap::FaultedHeap(std::size_t bytes, int trimThreshold) : trimThreshold(trimThreshold) {
    mallopt(M_MMAP_MAX, 0);
    // Freed at the top of the heap, the block stays there for the driver's allocation to take.
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    void* block = bytes > 0 ? std::malloc(bytes) : nullptr;
    if (block) {
        PixelBuffer::prepare(static_cast<unsigned char*>(block), bytes);
        std::free(block);
    }
}

FaultedHeap::~FaultedHeap() {
    mallopt(M_MMAP_MAX, kDefaultMmapMax);
    mallopt(M_TRIM_THRESHOLD, trimThreshold);
}

void returnFreeHeap() {
    malloc_trim(0);
}
