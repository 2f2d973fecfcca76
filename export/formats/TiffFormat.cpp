/*
 * Turns the picture into a FreeImage bitmap, attaches the sRGB profile to colour pictures when
 * asked, and saves with LZW. Float RGBA takes a longer path: it is encoded into memory, copied to
 * a vector, given its alpha tag by addUnassociatedAlpha and then written to the file. Everything
 * else goes from FreeImage straight to the file.
 */
#include "export/formats/FreeImageSave.h"
#include "export/formats/SrgbProfile.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// TIFF at every depth, compressed without loss (LZW).
namespace {

// FreeImage writes float RGBA without the ExtraSamples tag that says the fourth sample is
// alpha, so that readers warn and guess. The first directory is written again at the end with
// the tag (unassociated alpha) in its place; false when the file is not as expected.
bool addUnassociatedAlpha(std::vector<unsigned char>& tiff) {
    // The header alone takes 8 bytes, and the upper bound lets the new directory's offset fit the
    // header's 32-bit field.
    if (tiff.size() < 8 || tiff.size() > UINT32_MAX - 4096) {
        return false;
    }
    const bool little = tiff[0] == 'I';
    // Reads in the file's byte order, whatever the machine's: tag 338 is stored as 52 01 in a
    // little-endian file and 01 52 in a big-endian one, and both give 0x152.
    const auto get = [&](std::size_t at, int bytes) {
        std::uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) {
            v |= std::uint32_t(tiff[at + (little ? i : bytes - 1 - i)]) << (8 * i);
        }
        return v;
    };
    const auto put = [&](unsigned char* to, std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            to[little ? i : bytes - 1 - i] = static_cast<unsigned char>(v >> (8 * i));
        }
    };
    const std::uint32_t first = get(4, 4);
    if (first > tiff.size() - 2) {
        return false;
    }
    const std::uint32_t count = get(first, 2);
    // A directory is a 2-byte count, 12 bytes per entry and a 4-byte link to the next one, so 14
    // entries need 174 bytes.
    if (count == 0 || first + 2 + std::size_t(count) * 12 + 4 > tiff.size()) {
        return false;
    }
    const unsigned char* entries = tiff.data() + first + 2;
    std::vector<unsigned char> directory(2);
    put(directory.data(), count + 1, 2);
    bool added = false;
    // Entries must stay in ascending tag order. The extra round after the last entry has a tag
    // above any real one, so the new entry also gets in when all the others are below 338.
    for (std::uint32_t i = 0; i <= count; ++i) {
        const std::uint32_t tag = i < count ? get(first + 2 + 12 * i, 2) : UINT32_MAX;
        if (tag == 338) {
            return false; // it has one already
        }
        if (!added && tag > 338) {
            unsigned char entry[12] = {};
            put(entry, 338, 2);
            put(entry + 2, 3, 2); // SHORT
            put(entry + 4, 1, 4);
            // A SHORT sits in the first two bytes of the 4-byte value field in either byte order;
            // the rest stays zero.
            put(entry + 8, 2, 2); // unassociated alpha
            directory.insert(directory.end(), entry, entry + 12);
            added = true;
        }
        if (i < count) {
            directory.insert(directory.end(), entries + 12 * i, entries + 12 * i + 12);
        }
    }
    // The link to the next directory is kept. Offsets inside the copied entries stay valid because
    // the data they point to does not move.
    directory.insert(directory.end(), entries + 12 * count, entries + 12 * count + 4);
    if (tiff.size() % 2) {
        tiff.push_back(0); // directories start on a word boundary
    }
    // The size is the new directory's offset only after the padding and before the insertion.
    // Copying from `entries` is finished by now, as growing the vector may move its memory.
    put(tiff.data() + 4, static_cast<std::uint32_t>(tiff.size()), 4);
    tiff.insert(tiff.end(), directory.begin(), directory.end());
    return true;
}

WriteResult write(ExportPixels& pixels, std::FILE* file, const WriteSettings& settings) {
    const FreeImageBitmap bitmap = freeImageBitmap(pixels);
    if (!bitmap) {
        return WriteResult::failed(WriteFailure::Encode, "FreeImage could not take the picture");
    }
    const std::vector<unsigned char>& srgb = srgbIccProfile();
    // The profile describes RGB colours, so grey pictures go without it.
    if (settings.markSrgb && !pixels.grey && !srgb.empty()) {
        FreeImage_CreateICCProfile(bitmap.get(), const_cast<unsigned char*>(srgb.data()),
                                   static_cast<long>(srgb.size()));
    }
    if (!(pixels.sample == SampleType::Float && pixels.alpha && !pixels.grey)) {
        return saveFreeImageBitmap(bitmap.get(), FIF_TIFF, TIFF_LZW, file);
    }
    struct MemoryCloser {
        void operator()(FIMEMORY* memory) const { FreeImage_CloseMemory(memory); }
    };
    const std::unique_ptr<FIMEMORY, MemoryCloser> memory(FreeImage_OpenMemory());
    BYTE* bytes = nullptr;
    DWORD size = 0;
    if (!memory || !FreeImage_SaveToMemory(FIF_TIFF, bitmap.get(), memory.get(), TIFF_LZW) ||
        !FreeImage_AcquireMemory(memory.get(), &bytes, &size)) {
        return WriteResult::failed(WriteFailure::Encode, "FreeImage could not encode the picture");
    }
    // The acquired bytes belong to the memory stream, and the directory has to be appended, so
    // work goes on in a copy.
    std::vector<unsigned char> tiff(bytes, bytes + size);
    if (!addUnassociatedAlpha(tiff)) {
        return WriteResult::failed(WriteFailure::Encode,
                                   "FreeImage's TIFF has no directory to mark its alpha in");
    }
    // Cleared so that a failed write does not report an older error.
    errno = 0;
    if (std::fwrite(tiff.data(), 1, tiff.size(), file) != tiff.size()) {
        const int error = errno;
        return WriteResult::failed(WriteFailure::Io,
                                   std::string("cannot write: ") + std::strerror(error), error);
    }
    return {};
}

} // namespace

extern const OutputFormat tiffFormat = {
    "TIFF",
    {"tif", "tiff"},
    bitsOf({SampleType::Byte, SampleType::Short, SampleType::Float}),
    bitsOf({Layout::Grey, Layout::Rgb, Layout::Rgba}),
    kFreeImageBlueFirst,
    true,
    write,
};
