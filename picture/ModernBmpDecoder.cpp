// BMP files with the newer info headers and RLE-compressed ones, which FreeImage as Debian ships it
// does not read (it reads the 40-byte info header without RLE only): each is handed to FreeImage
// as the old-style file BmpHeader.h makes of it, read through the file's stream alone.
#include "picture/BmpHeader.h"
#include "picture/FreeImageDecoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace {

unsigned DLL_CALLCONV noWrite(void*, unsigned, unsigned, fi_handle) {
    return 0;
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

class ModernBmpDecoder : public PictureDecoder {
public:
    DecoderStep readHeader(PictureFile& file, PictureHeader& header,
                           DecodeResult& result) override {
        layout = bmpReadLayout(file.head, std::min(file.headSize, kBmpHeaderBytes), file.size);
        if (!layout.ok) {
            result = decodeFailure(DecodeError::Corrupt, file.name,
                                   "its BMP headers do not hold: " + layout.reason);
            return DecoderStep::Failed;
        }
        header.known = true;
        header.width = layout.width;
        header.height = layout.height;
        header.bitsPerPixel = layout.bits;
        header.workBytes = freeImageWorkBytes(layout.width, layout.height, layout.bits);
        told = header;
        return DecoderStep::Done;
    }

    DecoderStep decode(PictureFile& file, const DecodeLimit& limit, PictureOutput& out,
                       DecodeResult& result) override {
        out.begin(told);
        FreeImageBitmap bitmap(load(file.stream, file.name, result));
        if (!bitmap) {
            if (result.error == DecodeError::None) {
                result =
                    decodeFailure(DecodeError::Corrupt, file.name, "FreeImage could not decode it");
            }
            return DecoderStep::Failed;
        }
        return freeImagePixels(std::move(bitmap), file.name, limit, out, result);
    }

private:
    // The old-style file's bitmap; null, with `failed` set when the pixels cannot be had.
    FIBITMAP* load(FILE* f, const std::string& name, DecodeResult& failed) const;

    BmpLayout layout;
    PictureHeader told;
};

FIBITMAP* ModernBmpDecoder::load(FILE* f, const std::string& name, DecodeResult& failed) const {
    if (bmpKeepsPixels(layout)) {
        std::vector<unsigned char> palette(std::size_t(layout.paletteCount) * 4);
        if (!palette.empty() &&
            (std::fseek(f, layout.paletteOffset, SEEK_SET) != 0 ||
             std::fread(palette.data(), 1, palette.size(), f) != palette.size())) {
            failed = decodeFailure(DecodeError::CannotRead, name, "cannot be read");
            return nullptr;
        }
        SplicedBmp spliced;
        spliced.file = f;
        spliced.head = bmpClassicHead(layout, palette.data());
        spliced.pixelOffset = layout.pixelOffset;
        spliced.size = spliced.head.size() + layout.pixelBytes;
        FreeImageIO io;
        io.read_proc = splicedRead;
        io.write_proc = noWrite;
        io.seek_proc = splicedSeek;
        io.tell_proc = splicedTell;
        return FreeImage_LoadFromHandle(FIF_BMP, &io, &spliced, 0);
    }
    // Pixels that change on the way (RLE, other bit fields) are rewritten whole in memory.
    std::vector<unsigned char> rewritten;
    std::string reason;
    try {
        std::vector<unsigned char> file(layout.span);
        std::rewind(f);
        if (std::fread(file.data(), 1, file.size(), f) != file.size()) {
            failed = decodeFailure(DecodeError::CannotRead, name, "cannot be read");
            return nullptr;
        }
        rewritten = bmpRewrite(layout, file.data(), file.size(), &reason);
    } catch (const std::bad_alloc&) {
        reason = "not enough memory";
    }
    if (rewritten.empty()) {
        failed =
            decodeFailure(DecodeError::Corrupt, name, "its BMP pixels cannot be had: " + reason);
        return nullptr;
    }
    FIMEMORY* memory = FreeImage_OpenMemory(rewritten.data(), static_cast<DWORD>(rewritten.size()));
    if (!memory) {
        return nullptr;
    }
    FIBITMAP* bitmap = FreeImage_LoadFromMemory(FIF_BMP, memory, 0);
    FreeImage_CloseMemory(memory);
    return bitmap;
}

bool takesModernBmp(const PictureFile& file, const DecodeLimit&) {
    return bmpWantsRewrite(file.head, file.headSize);
}

std::unique_ptr<PictureDecoder> make() {
    return std::make_unique<ModernBmpDecoder>();
}

} // namespace

const PictureDecoderFamily kModernBmpDecoder = {"modern BMP", takesModernBmp, make};
