// The picture decode as it runs in a decoder child, inside its sandbox.
#include "picture/DecoderProcess.h"

#include "picture/Sandbox.h"
#include "picture/DecoderWire.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <cstdlib>
#include <malloc.h>
#include <new>
#include <system_error>
#include <thread>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Gives the child's pixels a home in the memfd, sized to the decoded picture and sealed against
// any other size before a pixel is written, faulted in with one call (`faultIn`), or not at all
// for the caller to do it.
PixelBuffer mapPixels(int memfd, std::size_t size, bool faultIn = true) {
    if (ftruncate(memfd, static_cast<off_t>(size)) != 0 ||
        fcntl(memfd, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK) != 0) {
        return {};
    }
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0);
    if (p == MAP_FAILED) {
        return {};
    }
#ifdef MADV_POPULATE_WRITE
    if (faultIn) {
        madvise(p, size, MADV_POPULATE_WRITE);
    }
#endif
    return PixelBuffer::adopt(static_cast<unsigned char*>(p), size, decoderUnmap);
}

// Puts pixels made whole elsewhere into the memfd, sized and sealed as mapPixels does: written
// through the descriptor, the pages come without a fault each, several times cheaper.
bool writePixels(int memfd, const unsigned char* pixels, std::size_t size) {
    if (ftruncate(memfd, static_cast<off_t>(size)) != 0 ||
        fcntl(memfd, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK) != 0) {
        return false;
    }
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = pwrite(memfd, pixels + done, std::min<std::size_t>(size - done, 1 << 20),
                                 static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The bytes per pixel the decode will most likely give a picture of that depth.
unsigned likelyBytesPerPixel(unsigned bits, const DecodeLimit& limit) {
    if (limit.shortSamples && (bits == 16 || bits == 48 || bits == 64)) {
        return bits / 8;
    }
    if (limit.floatSamples && (bits == 96 || bits == 128)) {
        return bits / 8;
    }
    return bits == 8 ? 1 : bits == 32 || bits == 64 || bits == 128 ? 4 : 3;
}

// A page of shared memory costs most at its first write, more than the conversion that fills
// it. While FreeImage decodes, a thread of the child writes one byte in each page of the pixels'
// memfd, sized as the header lets it expect, so that the conversion finds them written. Below
// 8 MB the thread costs more than it saves.
class PixelPages {
public:
    ~PixelPages() { finish(); }

    void start(int memfd, std::uint64_t bytes) {
        constexpr std::uint64_t kWorthAThread = std::uint64_t(8) << 20;
        if (bytes < kWorthAThread || ftruncate(memfd, static_cast<off_t>(bytes)) != 0) {
            return;
        }
        try {
            toucher =
                std::thread([memfd, bytes] { touch(memfd, static_cast<std::size_t>(bytes)); });
        } catch (const std::system_error&) {
        }
    }

    // For a decoder that asks for its buffer before it decodes: the pages are faulted in by a
    // thread while it writes the first rows, ahead of it, their contents untouched.
    bool fillAhead(unsigned char* pixels, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
        constexpr std::size_t kWorthAThread = std::size_t(8) << 20;
        if (size >= kWorthAThread) {
            try {
                toucher =
                    std::thread([pixels, size] { madvise(pixels, size, MADV_POPULATE_WRITE); });
                return true;
            } catch (const std::system_error&) {
            }
        }
#endif
        static_cast<void>(pixels);
        static_cast<void>(size);
        return false;
    }

    void finish() {
        if (toucher.joinable()) {
            toucher.join();
        }
    }

private:
    static void touch(int memfd, std::size_t size) {
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0);
        if (p == MAP_FAILED) {
            return;
        }
        volatile unsigned char* bytes = static_cast<unsigned char*>(p);
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        for (std::size_t at = 0; at < size; at += page) {
            bytes[at] = 0;
        }
        munmap(p, size);
    }

    std::thread toucher;
};

} // namespace

// Room on the heap, faulted in with one call (large blocks on huge pages) and kept after it is
// freed: FreeImage's allocations up to its size take pages that are already there, where in a
// fresh process each page would fault in on its own.
void decoderPrepareHeap(std::uint64_t bytes) {
    if (bytes > (std::uint64_t(1) << 32)) {
        return;
    }
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    void* block = std::malloc(bytes);
    if (!block) {
        return;
    }
    PixelBuffer::prepare(static_cast<unsigned char*>(block), bytes);
    std::free(block);
}

void decoderAnswer(const DecoderChild& child, const DecodeResult& result) {
    std::string fields;
    if (!result.reason.empty()) {
        decoderPutField(fields, DecoderField::Reason, result.reason.substr(0, kDecoderMessageMax));
    }
    if (result.ok &&
        (result.picture.orientation != 0 || result.picture.colour != PictureColour::AsStored)) {
        const std::uint32_t look[2] = {result.picture.orientation,
                                       static_cast<std::uint32_t>(result.picture.colour)};
        decoderPutField(fields, DecoderField::Look,
                        std::string(reinterpret_cast<const char*>(look), sizeof look));
    }
    if (result.ok && result.picture.greyWithAlpha) {
        decoderPutField(fields, DecoderField::GreyWithAlpha, "");
    }
    if (result.ok && result.picture.reduced()) {
        const std::uint32_t full[2] = {result.picture.fullWidth, result.picture.fullHeight};
        decoderPutField(fields, DecoderField::Reduced,
                        std::string(reinterpret_cast<const char*>(full), sizeof full));
    }
    DecoderResultMessage answer{};
    answer.kind = 'R';
    // A failure is never taken for a picture, whatever its kind.
    const DecodeError error = result.ok                           ? DecodeError::None
                              : result.error == DecodeError::None ? DecodeError::Corrupt
                                                                  : result.error;
    answer.error = static_cast<std::uint32_t>(error);
    answer.level = result.level;
    answer.width = result.picture.width;
    answer.height = result.picture.height;
    answer.bytesPerPixel = result.picture.bytesPerPixel;
    answer.sample = static_cast<std::uint32_t>(result.picture.sample);
    answer.fieldBytes = static_cast<std::uint32_t>(fields.size());
    std::string message(reinterpret_cast<const char*>(&answer), sizeof answer);
    message += fields;
    // One write where it fits in a pipe's atomic size: the program then sees the answer whole or
    // not at all; a longer one it takes as it comes, whole only with all its fields.
    decoderWriteAll(child.report, message.data(), message.size());
}

void decodePictureTask(const DecoderChild& child) {
    PixelPages pages;
    bool allocatesFirst = false;
    DecodeHooks hooks;
    hooks.header = [&child, &pages, &allocatesFirst](const PictureHeader& told) {
        DecoderHeaderMessage header{};
        header.kind = told.known ? 'H' : 'U';
        header.width = told.width;
        header.height = told.height;
        header.bitsPerPixel = told.bitsPerPixel;
        header.budget = UINT64_MAX;
        // The last narrowing: to the declared size, or, for a format that tells it only by
        // decoding, to the request's bounds as they are. No limit can be set after it.
        if (told.known) {
            const unsigned bits = told.bitsPerPixel;
            const std::uint64_t pixels = std::uint64_t(told.width) * told.height;
            const std::uint64_t budget = decodeBudgetFor(told.width, told.height, bits);
            narrowDecoderSandbox(budget, decodeSecondsFor(pixels), decoderPixelBytes(pixels, bits),
                                 true);
            header.budget = decoderMappingLimit(budget);
            // Told before the memory is made ready: the time that takes (zeroing hundreds of
            // megabytes for a large picture) is the decode's, not the header's.
            decoderWriteAll(child.report, &header, sizeof header);
            decoderPrepareHeap(told.workBytes);
            allocatesFirst = told.allocatesFirst;
            if (!told.delivered && !told.allocatesFirst) {
                pages.start(child.pixels, told.pixelBytes != 0
                                              ? told.pixelBytes
                                              : pixels * likelyBytesPerPixel(bits, child.limit));
            }
        } else {
            narrowDecoderSandbox(UINT64_MAX, decodeSecondsFor(UINT64_MAX), UINT64_MAX, true);
            decoderWriteAll(child.report, &header, sizeof header);
        }
    };
    const int memfd = child.pixels;
    hooks.allocate = [memfd, &pages, &allocatesFirst](std::size_t size) {
        pages.finish();
        if (!allocatesFirst) {
            return mapPixels(memfd, size);
        }
        PixelBuffer buffer = mapPixels(memfd, size, false);
        if (buffer && !pages.fillAhead(buffer.data(), size)) {
            PixelBuffer::prepare(buffer.data(), size);
        }
        return buffer;
    };
    hooks.deliver = [memfd](const unsigned char* pixels, std::size_t size) {
        return writePixels(memfd, pixels, size);
    };
    DecodeResult result;
    try {
        result = decodePictureFd(child.file, child.name, child.limit, hooks);
    } catch (const std::bad_alloc&) {
        _exit(kDecoderExitMemory);
    }
    pages.finish();
    // Pixels delivered whole are in the memfd: the look step turns and converts them there.
    if (result.ok && !result.picture.pixels) {
        const std::size_t size = std::size_t(result.picture.width) * result.picture.height *
                                 result.picture.bytesPerPixel;
        decodeLook(child.file, child.name, child.limit, result, [&] {
            void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0);
            result.picture.pixels =
                p == MAP_FAILED
                    ? PixelBuffer()
                    : PixelBuffer::adopt(static_cast<unsigned char*>(p), size, decoderUnmap);
            return result.picture.pixels.data();
        });
    }
    // No writable mapping of the pixels is left once they are answered for: the program seals
    // them against writing before it takes them.
    result.picture.pixels.reset();
    decoderAnswer(child, result);
}
