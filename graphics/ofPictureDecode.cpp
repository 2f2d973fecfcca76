#include "graphics/ofPictureDecode.h"

#include "graphics/ofBmpHeader.h"
#include "graphics/ofTextureLayout.h"
#include "util/ofLog.h"

#include <FreeImage.h>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

struct BitmapDeleter {
    void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using Bitmap = std::unique_ptr<FIBITMAP, BitmapDeleter>;

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// FreeImage's own file access is stdio; reading through a stream keeps every plugin's small reads
// as cheap as they are in FreeImage_Load.
unsigned DLL_CALLCONV readProc(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    return static_cast<unsigned>(std::fread(buffer, size, count, static_cast<FILE*>(handle)));
}
unsigned DLL_CALLCONV writeProc(void*, unsigned, unsigned, fi_handle) {
    return 0;
}
int DLL_CALLCONV seekProc(fi_handle handle, long offset, int origin) {
    return std::fseek(static_cast<FILE*>(handle), offset, origin);
}
long DLL_CALLCONV tellProc(fi_handle handle) {
    return std::ftell(static_cast<FILE*>(handle));
}

FreeImageIO streamIO() {
    FreeImageIO io;
    io.read_proc = readProc;
    io.write_proc = writeProc;
    io.seek_proc = seekProc;
    io.tell_proc = tellProc;
    return io;
}

Bitmap loadFrom(FILE* f, FREE_IMAGE_FORMAT format, int flags) {
    std::rewind(f);
    FreeImageIO io = streamIO();
    return Bitmap(FreeImage_LoadFromHandle(format, &io, f, flags));
}

ofDecodeResult failure(int level, std::string message) {
    ofDecodeResult result;
    result.level = level;
    result.message = std::move(message);
    return result;
}

ofDecodeResult why(const std::string& name, const std::string& reason) {
    return failure(OF_LOG_VERBOSE, "ofImage - " + name + ": " + reason);
}

bool exceedsLimit(const ofDecodeLimit& limit, unsigned w, unsigned h) {
    return limit.applies && !ofTextureFits(w, h, limit.rectangle, limit.size);
}

// A picture with 16-bit or floating-point samples, brought to 8 bits per channel; the bitmap
// itself when it has them already, null when FreeImage has no conversion for it.
Bitmap toEightBitsPerChannel(Bitmap bitmap) {
    switch (FreeImage_GetImageType(bitmap.get())) {
    case FIT_BITMAP:
        return bitmap;
    case FIT_UINT16: // keeps the high byte, so the picture looks as its 8-bit version would
        return Bitmap(FreeImage_ConvertTo8Bits(bitmap.get()));
    case FIT_RGB16:
        return Bitmap(FreeImage_ConvertTo24Bits(bitmap.get()));
    case FIT_RGBA16:
        return Bitmap(FreeImage_ConvertTo32Bits(bitmap.get()));
    case FIT_RGBF:
    case FIT_RGBAF:
        return Bitmap(FreeImage_ToneMapping(bitmap.get(), FITMO_DRAGO03));
    default:
        // Grey floats (which FreeImage's tone mapping would clip to 0..1) and other integer,
        // double and complex samples: scaled linearly from their smallest to their largest.
        return Bitmap(FreeImage_ConvertToStandardType(bitmap.get(), TRUE));
    }
}

// Grey pictures stay one byte per pixel; a palette (or an inverted grey ramp) and every depth
// other than 24 and 32 bits become 24-bit colour.
Bitmap toUploadableDepth(Bitmap bitmap) {
    const unsigned bits = FreeImage_GetBPP(bitmap.get());
    if (bits == 24 || bits == 32 ||
        (bits == 8 && FreeImage_GetColorType(bitmap.get()) == FIC_MINISBLACK)) {
        return bitmap;
    }
    return Bitmap(FreeImage_ConvertTo24Bits(bitmap.get()));
}

// An old-style BMP made of a head built in memory and the pixel bytes of the file, read through
// the stream where they lie: FreeImage sees one file and the pixels are not copied on the way.
struct SplicedBmp {
    FILE* file = nullptr;
    std::vector<unsigned char> head;
    std::uint64_t pixelOffset = 0; // in the file
    std::uint64_t size = 0;        // of the spliced file
    std::uint64_t pos = 0;
    std::uint64_t streamAt = UINT64_MAX; // where the stream stands, in spliced positions
};

unsigned DLL_CALLCONV splicedRead(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    auto* s = static_cast<SplicedBmp*>(handle);
    if (size == 0 || s->pos >= s->size) {
        return 0;
    }
    const std::uint64_t want =
        std::min<std::uint64_t>(std::uint64_t(size) * count, s->size - s->pos);
    auto* out = static_cast<unsigned char*>(buffer);
    std::uint64_t done = 0;
    if (s->pos < s->head.size()) {
        done = std::min<std::uint64_t>(want, s->head.size() - s->pos);
        std::memcpy(out, s->head.data() + s->pos, done);
        s->pos += done;
    }
    if (done < want) {
        if (s->streamAt != s->pos &&
            std::fseek(s->file, static_cast<long>(s->pixelOffset + (s->pos - s->head.size())),
                       SEEK_SET) != 0) {
            s->streamAt = UINT64_MAX;
            return static_cast<unsigned>(done / size);
        }
        const std::size_t got = std::fread(out + done, 1, want - done, s->file);
        done += got;
        s->pos += got;
        s->streamAt = s->pos;
    }
    return static_cast<unsigned>(done / size);
}
int DLL_CALLCONV splicedSeek(fi_handle handle, long offset, int origin) {
    auto* s = static_cast<SplicedBmp*>(handle);
    const std::int64_t base = origin == SEEK_SET   ? 0
                              : origin == SEEK_CUR ? static_cast<std::int64_t>(s->pos)
                                                   : static_cast<std::int64_t>(s->size);
    if (base + offset < 0) {
        return -1;
    }
    s->pos = static_cast<std::uint64_t>(base + offset);
    return 0;
}
long DLL_CALLCONV splicedTell(fi_handle handle) {
    return static_cast<long>(static_cast<SplicedBmp*>(handle)->pos);
}

// FreeImage reads BMPs with the 40-byte info header and no RLE only; the others are handed to it
// as such a file: a new head before their own pixels, or rewritten whole when the pixels change.
// Null, with `failed` set when the file is one of them but cannot be had, and left alone when the
// file is not one of them.
Bitmap loadRewrittenBmp(FILE* f, const std::string& name, const ofDecodeLimit& limit,
                        ofDecodeResult* failed) {
    if (std::fseek(f, 0, SEEK_END) != 0) {
        return nullptr;
    }
    const long fileSize = std::ftell(f);
    std::rewind(f);
    unsigned char head[ofBmpHeaderBytes];
    const std::size_t headSize =
        std::fread(head, 1, std::min<std::size_t>(sizeof head, fileSize < 0 ? 0 : fileSize), f);
    if (fileSize < 0 || !ofBmpWantsRewrite(head, headSize)) {
        return nullptr;
    }
    const ofBmpLayout layout =
        ofBmpReadLayout(head, headSize, static_cast<std::uint64_t>(fileSize));
    if (!layout.ok) {
        *failed = why(name, "its BMP headers do not hold: " + layout.reason);
        return nullptr;
    }
    if (exceedsLimit(limit, layout.width, layout.height)) {
        *failed = failure(OF_LOG_ERROR, ofOversizeMessage(layout.width, layout.height, limit.size));
        return nullptr;
    }
    if (ofBmpKeepsPixels(layout)) {
        std::vector<unsigned char> palette(std::size_t(layout.paletteCount) * 4);
        if (!palette.empty() &&
            (std::fseek(f, layout.paletteOffset, SEEK_SET) != 0 ||
             std::fread(palette.data(), 1, palette.size(), f) != palette.size())) {
            *failed = why(name, "cannot be read");
            return nullptr;
        }
        SplicedBmp spliced;
        spliced.file = f;
        spliced.head = ofBmpClassicHead(layout, palette.data());
        spliced.pixelOffset = layout.pixelOffset;
        spliced.size = spliced.head.size() + layout.pixelBytes;
        FreeImageIO io;
        io.read_proc = splicedRead;
        io.write_proc = writeProc;
        io.seek_proc = splicedSeek;
        io.tell_proc = splicedTell;
        return Bitmap(FreeImage_LoadFromHandle(FIF_BMP, &io, &spliced, 0));
    }
    // Pixels that change on the way (RLE, other bit fields) are rewritten whole in memory.
    std::vector<unsigned char> rewritten;
    std::string reason;
    try {
        std::vector<unsigned char> file(layout.span);
        std::rewind(f);
        if (std::fread(file.data(), 1, file.size(), f) != file.size()) {
            *failed = why(name, "cannot be read");
            return nullptr;
        }
        rewritten = ofBmpRewrite(layout, file.data(), file.size(), &reason);
    } catch (const std::bad_alloc&) {
        reason = "not enough memory";
    }
    if (rewritten.empty()) {
        *failed = why(name, "its BMP pixels cannot be had: " + reason);
        return nullptr;
    }
    FIMEMORY* memory = FreeImage_OpenMemory(rewritten.data(), static_cast<DWORD>(rewritten.size()));
    if (!memory) {
        return nullptr;
    }
    Bitmap bitmap(FreeImage_LoadFromMemory(FIF_BMP, memory, 0));
    FreeImage_CloseMemory(memory);
    return bitmap;
}

} // namespace

std::string ofOversizeMessage(unsigned w, unsigned h, unsigned limit) {
    return "ofImage - picture of " + std::to_string(w) + "x" + std::to_string(h) +
           " exceeds the texture size limit " + std::to_string(limit);
}

ofDecodeResult ofDecodePicture(const std::string& path, const ofDecodeLimit& limit) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return why(path, "cannot be opened");
    }
    ofDecodeResult result = ofDecodePictureFd(fd, path, limit);
    close(fd);
    return result;
}

ofDecodeResult ofDecodePictureFd(int fd, const std::string& name, const ofDecodeLimit& limit) {
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    File file(own >= 0 ? fdopen(own, "rb") : nullptr);
    if (!file) {
        if (own >= 0) {
            close(own);
        }
        return why(name, "cannot be read");
    }
    FILE* f = file.get();

    FreeImageIO io = streamIO();
    std::rewind(f);
    FREE_IMAGE_FORMAT format = FreeImage_GetFileTypeFromHandle(&io, f, 0);
    if (format == FIF_UNKNOWN) {
        format = FreeImage_GetFIFFromFilename(name.c_str());
    }
    if (format == FIF_UNKNOWN) {
        return why(name, "not a picture format FreeImage knows");
    }
    if (!FreeImage_FIFSupportsReading(format)) {
        return why(name, "FreeImage cannot read its format");
    }

    // Refuse an oversized picture from its header, before its pixels cost memory and time.
    if (limit.applies && FreeImage_FIFSupportsNoPixels(format)) {
        const Bitmap header = loadFrom(f, format, FIF_LOAD_NOPIXELS);
        if (header) {
            const unsigned w = FreeImage_GetWidth(header.get());
            const unsigned h = FreeImage_GetHeight(header.get());
            if (exceedsLimit(limit, w, h)) {
                return failure(OF_LOG_ERROR, ofOversizeMessage(w, h, limit.size));
            }
        }
    }

    Bitmap bitmap = loadFrom(f, format, 0);
    if (!bitmap && format == FIF_BMP) {
        ofDecodeResult failed;
        bitmap = loadRewrittenBmp(f, name, limit, &failed);
        if (!bitmap && !failed.message.empty()) {
            return failed;
        }
    }
    file.reset();
    if (!bitmap) {
        return why(name, "FreeImage could not decode it");
    }
    if (exceedsLimit(limit, FreeImage_GetWidth(bitmap.get()), FreeImage_GetHeight(bitmap.get()))) {
        return failure(OF_LOG_ERROR,
                       ofOversizeMessage(FreeImage_GetWidth(bitmap.get()),
                                         FreeImage_GetHeight(bitmap.get()), limit.size));
    }
    bitmap = toEightBitsPerChannel(std::move(bitmap));
    if (!bitmap) {
        return why(name, "its samples have no 8-bit conversion");
    }
    bitmap = toUploadableDepth(std::move(bitmap));
    if (!bitmap) {
        return why(name, "its pixels have no 24-bit conversion");
    }

    const unsigned w = FreeImage_GetWidth(bitmap.get());
    const unsigned h = FreeImage_GetHeight(bitmap.get());
    const unsigned bits = FreeImage_GetBPP(bitmap.get());
    const unsigned bytesPerPixel = bits / 8;
    std::size_t size = 0;
    if (w == 0 || h == 0 || w > INT_MAX || h > INT_MAX ||
        !ofPixelBufferSize(w, h, bytesPerPixel, size) ||
        static_cast<std::uint64_t>(w) * bytesPerPixel > INT_MAX) {
        return why(name,
                   "its size " + std::to_string(w) + "x" + std::to_string(h) + " cannot be held");
    }
    ofPixelBuffer buffer = ofPixelBuffer::allocate(size);
    if (!buffer) {
        return failure(OF_LOG_ERROR, "ofImage - not enough memory for a picture of " +
                                         std::to_string(w) + "x" + std::to_string(h));
    }
    const int pitch = static_cast<int>(w * bytesPerPixel);
    FreeImage_ConvertToRawBits(buffer.data(), bitmap.get(), pitch, bits, 0xFF0000, 0x00FF00,
                               0x0000FF, TRUE);
    bitmap.reset();
#if FREEIMAGE_COLORORDER == FREEIMAGE_COLORORDER_BGR
    if (bytesPerPixel >= 3) {
        unsigned char* p = buffer.data();
        for (std::size_t i = 0; i < size; i += bytesPerPixel) {
            std::swap(p[i], p[i + 2]);
        }
    }
#endif

    ofDecodeResult result;
    result.ok = true;
    result.picture.width = w;
    result.picture.height = h;
    result.picture.bytesPerPixel = bytesPerPixel;
    result.picture.pixels = std::move(buffer);
    return result;
}
