// The picture decode as it runs in a decoder child, inside its sandbox.
#include "graphics/ofDecoderProcess.h"

#include "graphics/ofDecoderSandbox.h"
#include "graphics/ofDecoderWire.h"
#include "util/ofLog.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <malloc.h>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Gives the child's pixels a home in the memfd, faulted in with one call.
ofPixelBuffer mapPixels(int memfd, std::size_t size) {
    if (ftruncate(memfd, static_cast<off_t>(size)) != 0) {
        return {};
    }
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0);
    if (p == MAP_FAILED) {
        return {};
    }
#ifdef MADV_POPULATE_WRITE
    madvise(p, size, MADV_POPULATE_WRITE);
#endif
    return ofPixelBuffer::adopt(static_cast<unsigned char*>(p), size, ofDecoderUnmap);
}

// FreeImage's bitmaps are written right after they are allocated, and in a fresh process every
// page of them faults in on its own. Room for the bitmap and one converted copy is put on the
// heap at once, on huge pages and faulted in with one call, and handed back to the allocator
// for FreeImage to take.
void prepareHeap(std::uint64_t bytes) {
    constexpr std::uint64_t kWorthIt = std::uint64_t(4) << 20;
    if (bytes < kWorthIt || bytes > (std::uint64_t(1) << 32)) {
        return;
    }
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    void* block = std::malloc(bytes);
    if (!block) {
        return;
    }
    ofPixelBuffer::prepare(static_cast<unsigned char*>(block), bytes);
    std::free(block);
}

} // namespace

static_assert(sizeof(ofDecoderResultMessage) + kDecoderMessageMax <= PIPE_BUF,
              "an answer must fit in one atomic pipe write");

void ofDecoderAnswer(const ofDecoderChild& child, const ofDecodeResult& result) {
    ofDecoderResultMessage answer{};
    answer.kind = 'R';
    answer.ok = result.ok ? 1 : 0;
    answer.level = result.level;
    answer.width = result.picture.width;
    answer.height = result.picture.height;
    answer.bytesPerPixel = result.picture.bytesPerPixel;
    const std::string text = result.message.substr(0, kDecoderMessageMax);
    answer.messageLength = static_cast<std::uint32_t>(text.size());
    std::string message(reinterpret_cast<const char*>(&answer), sizeof answer);
    message += text;
    // One write, shorter than a pipe's atomic size: the parent sees the answer whole or not at
    // all.
    ofDecoderWriteAll(child.report, message.data(), message.size());
}

void ofDecodePictureTask(const ofDecoderChild& child) {
    ofDecodeHooks hooks;
    hooks.header = [&child](unsigned w, unsigned h, unsigned bits, bool known) {
        ofDecoderHeaderMessage header{};
        header.kind = known ? 'H' : 'U';
        header.width = w;
        header.height = h;
        header.bitsPerPixel = bits;
        header.budget = UINT64_MAX;
        if (known) {
            const std::uint64_t budget = ofDecodeBudgetFor(w, h, bits);
            ofNarrowDecoderSandbox(budget, ofDecodeSecondsFor(std::uint64_t(w) * h));
            header.budget = ofDecoderMappingLimit(budget);
            prepareHeap(std::uint64_t(w) * h * std::max(4u, (bits + 7) / 8) * 2);
        }
        ofDecoderWriteAll(child.report, &header, sizeof header);
    };
    const int memfd = child.pixels;
    hooks.allocate = [memfd](std::size_t size) { return mapPixels(memfd, size); };
    ofDecodeResult result;
    try {
        result = ofDecodePictureFd(child.file, child.name, child.limit, hooks);
    } catch (const std::bad_alloc&) {
        _exit(kDecoderExitMemory);
    }
    ofDecoderAnswer(child, result);
}
