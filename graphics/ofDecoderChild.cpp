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

// What FreeImage will hold for a picture of that size: its bitmap, whose rows are padded to 4
// bytes, and a 32-bit copy when the depth is one the decode converts.
std::uint64_t bitmapBytes(std::uint64_t w, std::uint64_t h, unsigned bits) {
    const std::uint64_t pitch = (w * bits + 31) / 32 * 4;
    const std::uint64_t copy = bits == 24 || bits == 32 ? 0 : w * h * 4;
    return pitch * h + copy;
}

} // namespace

// Room on the heap, faulted in with one call (large blocks on huge pages) and kept after it is
// freed: FreeImage's allocations up to its size take pages that are already there, where in a
// fresh process each page would fault in on its own.
void ofDecoderPrepareHeap(std::uint64_t bytes) {
    if (bytes > (std::uint64_t(1) << 32)) {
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
            ofDecoderPrepareHeap(bitmapBytes(w, h, bits));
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
