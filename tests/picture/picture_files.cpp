/*
 * Makes pictures with known samples for tests and reads picture files back as numbers, so that
 * both can be compared. The bitmap writers allocate a FreeImage bitmap, fill it top row first
 * through row() and hand it to save(); the bare PNG is put together byte by byte instead. Reading
 * starts at readSamples, which picks a decoder by file extension and may run a command-line tool
 * whose temporary output is read in turn. Whatever the route, samples come out top row first in R
 * G B A order. A failed write returns false, and a failed read gives Samples of width 0.
 */
#include "picture_files.h"

#include <cctype>
#include <jxl/decode.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

namespace testpics {

// Red and green hold the low bytes of x and y, and blue tells apart the 256-pixel blocks that
// repeat them. For (300, 5) the result is r 44, g 5, b 0x80 + 8 + 0 = 136 and a 255 - 31 = 224.
// Blue stays within a byte, and differs from block to block, for x below 4096 and y below 2048;
// past that it would be cut when stored.
Rgba coordinatePattern(int x, int y) {
    return {x & 0xFF, y & 0xFF, 0x80 + (x >> 8) * 8 + (y >> 8), 0xFF - ((x * 29 + y * 7) & 0xFF)};
}

namespace {

// Owns a bitmap and unloads it on every return path. The pointer may be null, after a failed load
// or when no conversion was needed. Do not copy a Dib, as both copies would unload the same
// bitmap; pass the raw pointer on instead.
struct Dib {
    FIBITMAP* bitmap;
    ~Dib() { FreeImage_Unload(bitmap); }
};

// FreeImage keeps rows bottom first; the pattern counts them from the top.
BYTE* row(FIBITMAP* bitmap, int h, int y) {
    return FreeImage_GetScanLine(bitmap, h - 1 - y);
}

// FreeImage writes a PFM's rows top first, where the format has them bottom first.
bool save(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, const std::string& path) {
    // The null check must come first, since the flip and the save need a bitmap. The flip works in
    // place, so after a PFM save the bitmap is upside down in memory. EXR_FLOAT is needed because
    // FreeImage otherwise stores EXR samples as half floats.
    return bitmap && (format != FIF_PFM || FreeImage_FlipVertical(bitmap)) &&
           FreeImage_Save(format, bitmap, path.c_str(), format == FIF_EXR ? EXR_FLOAT : 0);
}

} // namespace

bool writeRgb(const std::string& path, FREE_IMAGE_FORMAT format, int w, int h, int bitsPerPixel,
              const Pattern& pattern) {
    Dib dib{FreeImage_Allocate(w, h, bitsPerPixel)};
    if (!dib.bitmap) {
        return false;
    }
    // A grey ramp makes each index equal its grey level, so a red of 200 is stored as index 200
    // and shows as grey 200. It also lets readFreeImageSamples recognise the picture as one
    // channel.
    if (bitsPerPixel == 8) {
        RGBQUAD* pal = FreeImage_GetPalette(dib.bitmap);
        for (int i = 0; i < 256; ++i) {
            pal[i].rgbRed = pal[i].rgbGreen = pal[i].rgbBlue = static_cast<BYTE>(i);
        }
    }
    const int bytes = bitsPerPixel / 8;
    for (int y = 0; y < h; ++y) {
        // Fetched anew for each row, because scan lines are padded to a multiple of four bytes and
        // p cannot simply run on from one row to the next.
        BYTE* p = row(dib.bitmap, h, y);
        for (int x = 0; x < w; ++x, p += bytes) {
            const Rgba c = pattern(x, y);
            if (bytes == 1) {
                p[0] = static_cast<BYTE>(c.r);
                continue;
            }
            // FreeImage's byte order for 8-bit colour depends on the platform, so the FI_RGBA
            // constants give the offsets. The casts keep the low byte of a pattern value outside
            // 0..255.
            p[FI_RGBA_RED] = static_cast<BYTE>(c.r);
            p[FI_RGBA_GREEN] = static_cast<BYTE>(c.g);
            p[FI_RGBA_BLUE] = static_cast<BYTE>(c.b);
            if (bytes == 4) {
                p[FI_RGBA_ALPHA] = static_cast<BYTE>(c.a);
            }
        }
    }
    return save(dib.bitmap, format, path);
}

bool writePaletted(const std::string& path, FREE_IMAGE_FORMAT format, int w, int h,
                   int bitsPerPixel, const std::vector<Rgba>& palette,
                   const std::function<int(int x, int y)>& index) {
    Dib dib{FreeImage_Allocate(w, h, bitsPerPixel)};
    if (!dib.bitmap) {
        return false;
    }
    RGBQUAD* pal = FreeImage_GetPalette(dib.bitmap);
    // Stops at the bitmap's own palette size: with 4 bits, 20 given colours fill 16 entries and
    // the last four are dropped. Alpha in the given palette is not used.
    for (size_t i = 0; i < palette.size() && i < FreeImage_GetColorsUsed(dib.bitmap); ++i) {
        pal[i].rgbRed = static_cast<BYTE>(palette[i].r);
        pal[i].rgbGreen = static_cast<BYTE>(palette[i].g);
        pal[i].rgbBlue = static_cast<BYTE>(palette[i].b);
    }
    for (int y = 0; y < h; ++y) {
        BYTE* p = row(dib.bitmap, h, y);
        for (int x = 0; x < w; ++x) {
            const int i = index(x, y);
            if (bitsPerPixel == 8) {
                p[x] = static_cast<BYTE>(i);
            } else if (bitsPerPixel == 1) { // the left pixel in the high bit
                // Pixel 10 lies in byte 1 under mask 0x80 >> 2 = 0x20. The next line sets or
                // clears that bit alone, so the seven neighbours survive, and any nonzero index
                // counts as 1.
                const BYTE bit = static_cast<BYTE>(0x80 >> (x % 8));
                p[x / 8] = static_cast<BYTE>(i ? p[x / 8] | bit : p[x / 8] & ~bit);
            } else { // 4 bits: the left pixel in the high nibble
                // Pixel 5 with index 9 replaces the low nibble of byte 2 and keeps the high one,
                // which belongs to pixel 4. The index must be 0..15, or at an odd x it would spill
                // into the left neighbour.
                p[x / 2] = static_cast<BYTE>(x % 2 == 0 ? (p[x / 2] & 0x0F) | (i << 4)
                                                        : (p[x / 2] & 0xF0) | i);
            }
        }
    }
    return save(dib.bitmap, format, path);
}

bool writeTyped(const std::string& path, FREE_IMAGE_FORMAT format, FREE_IMAGE_TYPE type, int w,
                int h, const std::function<double(int x, int y, int channel)>& sample) {
    Dib dib{FreeImage_AllocateT(type, w, h)};
    if (!dib.bitmap) {
        return false;
    }
    for (int y = 0; y < h; ++y) {
        BYTE* p = row(dib.bitmap, h, y);
        for (int x = 0; x < w; ++x) {
            switch (type) {
            case FIT_UINT16:
                // The cast drops any fraction, so 99.9 is stored as 99, and the value must lie in
                // 0..65535. Samples are in the machine's byte order.
                reinterpret_cast<WORD*>(p)[x] = static_cast<WORD>(sample(x, y, 0));
                break;
            case FIT_RGB16:
            case FIT_RGBA16: {
                const int channels = type == FIT_RGB16 ? 3 : 4;
                // The offset counts samples, not bytes: pixel 2 of an RGB16 row starts at word 6.
                // FreeImage's 16-bit and float pixels lie in R G B A order on every platform, so c
                // needs no FI_RGBA lookup here.
                WORD* s = reinterpret_cast<WORD*>(p) + x * channels;
                for (int c = 0; c < channels; ++c) {
                    s[c] = static_cast<WORD>(sample(x, y, c));
                }
                break;
            }
            case FIT_FLOAT:
                reinterpret_cast<float*>(p)[x] = static_cast<float>(sample(x, y, 0));
                break;
            case FIT_RGBF:
            case FIT_RGBAF: {
                const int channels = type == FIT_RGBF ? 3 : 4;
                float* s = reinterpret_cast<float*>(p) + x * channels;
                for (int c = 0; c < channels; ++c) {
                    s[c] = static_cast<float>(sample(x, y, c));
                }
                break;
            }
            default:
                // Reached at the first pixel of a type not listed above, before anything is saved;
                // dib frees the bitmap.
                return false;
            }
        }
    }
    return save(dib.bitmap, format, path);
}

namespace {

// The CRC that PNG chunks carry, worked out bit by bit: start with all ones, shift right, invert
// at the end. The nine characters "123456789" give 0xCBF43926, and empty input gives 0.
std::uint32_t crc32(const unsigned char* data, size_t n) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) {
            // The subtraction turns the low bit into a mask, all ones for 1 and zero for 0, so the
            // polynomial is applied just when the bit shifted out was set.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// PNG integers have the high byte first whatever the machine: 258 is appended as 0, 0, 1, 2.
void putBE32(std::vector<unsigned char>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<unsigned char>(v >> shift));
    }
}

// The length counts the data alone, while the checksum covers type and data but not the length,
// hence the joined copy. `type` must have at least four characters. Empty data still makes a
// 12-byte chunk.
void putChunk(std::vector<unsigned char>& out, const char* type,
              const std::vector<unsigned char>& data) {
    putBE32(out, static_cast<std::uint32_t>(data.size()));
    std::vector<unsigned char> typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    putBE32(out, crc32(typed.data(), typed.size()));
}

} // namespace

// The size is written unchecked, and the chunk checksums are right for it, so a reader gets as far
// as the claimed size. The file is 61 bytes long whatever w and h are.
bool writePngHeaderOnly(const std::string& path, std::uint32_t w, std::uint32_t h) {
    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<unsigned char> ihdr;
    putBE32(ihdr, w);
    putBE32(ihdr, h);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0}); // 8-bit RGB, no interlace
    putChunk(png, "IHDR", ihdr);
    putChunk(png, "IDAT", {0x78, 0x9C, 0x03, 0x00});
    putChunk(png, "IEND", {});
    return writeBytes(path, png);
}

bool writeBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    return writeFile(path, std::string(bytes.begin(), bytes.end()));
}

std::vector<unsigned char> readBytes(const std::string& path) {
    const std::string bytes = readFile(path);
    return {bytes.begin(), bytes.end()};
}

namespace {

// Gives "png" for "A.PNG" and an empty string when there is no dot. The cast to unsigned char is
// needed because tolower is undefined for negative char values.
std::string extensionOf(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
    for (char& c : ext) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return ext;
}

// True when the shell reports exit status 0. For a pipeline that is the last command's status, so
// "jxlinfo ... | grep" tells whether grep found a match.
bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A float PFM (rows bottom first, as the format stores them; a negative scale for little-endian
// samples, a positive one for big-endian).
Samples readPfm(const std::string& path) {
    Samples out;
    const std::vector<unsigned char> bytes = readBytes(path);
    const std::string text(bytes.begin(), bytes.end());
    std::size_t at = 0;
    // Skips white space, then takes the text up to the next white space and leaves `at` on it. At
    // the end of the file it returns an empty string, which atoi and atof turn into 0, so a header
    // cut short fails the check below.
    const auto token = [&] {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) {
            ++at;
        }
        const std::size_t start = at;
        while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at]))) {
            ++at;
        }
        return text.substr(start, at - start);
    };
    const std::string kind = token();
    const int w = std::atoi(token().c_str()), h = std::atoi(token().c_str());
    const double scale = std::atof(token().c_str());
    // Steps over exactly one white space byte after the scale. Skipping more could swallow sample
    // bytes that happen to look like white space.
    ++at;
    const int channels = kind == "PF" ? 3 : 1;
    // The signs are checked before the size is worked out. A 2 x 3 "PF" picture needs 2 * 3 * 3 *
    // 4 = 72 bytes after the header; extra bytes are ignored.
    if ((kind != "PF" && kind != "Pf") || w <= 0 || h <= 0 || scale == 0 ||
        bytes.size() < at + std::size_t(w) * h * channels * 4) {
        return out;
    }
    out.width = w;
    out.height = h;
    out.bits = 32;
    out.channels = channels;
    for (int y = 0; y < h; ++y) {
        const unsigned char* row = bytes.data() + at + std::size_t(h - 1 - y) * w * channels * 4;
        for (int i = 0; i < w * channels; ++i) {
            unsigned char b[4];
            std::memcpy(b, row + 4 * i, 4);
            // Big-endian samples are reversed for a little-endian machine. The scale's size is not
            // applied to the values, just its sign is used.
            if (scale > 0) {
                std::swap(b[0], b[3]);
                std::swap(b[1], b[2]);
            }
            float f;
            std::memcpy(&f, b, 4);
            out.values.push_back(f);
        }
    }
    return out;
}

// A float JPEG XL file with alpha, decoded with libjxl's own API into floats.
Samples readJxlFloats(const std::string& path) {
    Samples out;
    const std::vector<unsigned char> bytes = readBytes(path);
    JxlDecoder* decoder = JxlDecoderCreate(nullptr);
    JxlDecoderSubscribeEvents(decoder, JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE);
    JxlDecoderSetInput(decoder, bytes.data(), bytes.size());
    JxlDecoderCloseInput(decoder);
    JxlBasicInfo info{};
    std::vector<float> pixels;
    JxlPixelFormat format{0, JXL_TYPE_FLOAT, JXL_NATIVE_ENDIAN, 0};
    // The decoder reports events in order: the basic info must come first, as the buffer's size
    // depends on its dimensions and channel count. `pixels` must then stay in place until the full
    // image is reported, because the decoder writes into it.
    for (bool done = false; !done;) {
        switch (JxlDecoderProcessInput(decoder)) {
        case JXL_DEC_BASIC_INFO:
            JxlDecoderGetBasicInfo(decoder, &info);
            format.num_channels = info.num_color_channels + (info.alpha_bits ? 1 : 0);
            break;
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER:
            pixels.resize(std::size_t(info.xsize) * info.ysize * format.num_channels);
            JxlDecoderSetImageOutBuffer(decoder, &format, pixels.data(), pixels.size() * 4);
            break;
        case JXL_DEC_FULL_IMAGE:
            out.width = static_cast<int>(info.xsize);
            out.height = static_cast<int>(info.ysize);
            out.bits = 32;
            out.channels = static_cast<int>(format.num_channels);
            // Grey and alpha as RGBA, as FreeImage reads it.
            if (out.channels == 2) {
                out.channels = 4;
                for (std::size_t i = 0; i < pixels.size(); i += 2) {
                    // A grey 0.5 with alpha 1 becomes 0.5, 0.5, 0.5, 1.
                    out.values.insert(out.values.end(),
                                      {pixels[i], pixels[i], pixels[i], pixels[i + 1]});
                }
            } else {
                out.values.assign(pixels.begin(), pixels.end());
            }
            done = true;
            break;
        default:
            // An error, or input that ends too early, leaves `out` empty. The loop ends without
            // returning, so the decoder is destroyed on this path too.
            done = true;
            break;
        }
    }
    JxlDecoderDestroy(decoder);
    return out;
}

} // namespace

// Files FreeImage does not read (or reads with the writer's own library) go through Debian's
// reference decoders first.
Samples readSamples(const std::string& path) {
    const std::string ext = extensionOf(path);
    if (ext == "avif" || ext == "heic" || ext == "jxl" || ext == "webp") {
        // Appended to the whole path, so the nested readSamples call sees the extension "png" and
        // goes straight to FreeImage.
        const std::string png = path + ".decoded.png";
        std::string command = ext == "avif"   ? "avifdec '" + path + "' '" + png + "'"
                              : ext == "heic" ? "heif-convert '" + path + "' '" + png + "'"
                              : ext == "jxl"  ? "djxl '" + path + "' '" + png + "'"
                                              : "dwebp '" + path + "' -o '" + png + "'";
        // Float JPEG XL must leave before the general command runs, since a PNG cannot hold float
        // samples. With alpha it is decoded through libjxl, without alpha through a PFM.
        if (ext == "jxl" && run("jxlinfo '" + path + "' | grep -q float")) {
            // djxl writes floats only as PFM, which has no alpha.
            if (run("jxlinfo '" + path + "' | grep -qiE 'alpha|rgba'")) {
                return readJxlFloats(path);
            }
            const std::string pfm = path + ".decoded.pfm";
            Samples out = run("djxl '" + path + "' '" + pfm + "'") ? readPfm(pfm) : Samples{};
            std::remove(pfm.c_str());
            return out;
        }
        Samples out = run(command) ? readSamples(png) : Samples{};
        // Removed after a failed command as well, in case the decoder left part of a file.
        std::remove(png.c_str());
        return out;
    }
    if (ext == "pfm") {
        return readPfm(path); // FreeImage reads its rows upside down
    }
    return readFreeImageSamples(path);
}

Samples readFreeImageSamples(const std::string& path) {
    Samples out;
    // As stored: FreeImage would apply a PNG's gAMA to some kinds of PNG and not to others.
    const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path.c_str(), 0);
    Dib dib{FreeImage_Load(format, path.c_str(), format == FIF_PNG ? PNG_IGNOREGAMMA : 0)};
    if (!dib.bitmap) {
        return out;
    }
    FIBITMAP* b = dib.bitmap;
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(b);
    const int bpp = static_cast<int>(FreeImage_GetBPP(b));
    out.width = static_cast<int>(FreeImage_GetWidth(b));
    out.height = static_cast<int>(FreeImage_GetHeight(b));
    switch (type) {
    case FIT_BITMAP:
        out.bits = 8;
        // Grey needs 8 bits and a black-to-white ramp. Other palettes, 1-bit and 4-bit pictures
        // included, count as three channels and are converted to 24 bits below.
        out.channels = bpp == 8 && FreeImage_GetColorType(b) == FIC_MINISBLACK ? 1
                       : bpp == 32                                             ? 4
                                                                               : 3;
        break;
    case FIT_UINT16:
    case FIT_RGB16:
    case FIT_RGBA16:
        out.bits = 16;
        out.channels = type == FIT_UINT16 ? 1 : type == FIT_RGB16 ? 3 : 4;
        break;
    case FIT_FLOAT:
    case FIT_RGBF:
    case FIT_RGBAF:
        out.bits = 32;
        out.channels = type == FIT_FLOAT ? 1 : type == FIT_RGBF ? 3 : 4;
        break;
    default:
        // The width was already set above, so it goes back to 0, the sign of a picture that could
        // not be read.
        out.width = 0;
        return out;
    }
    // Owns the converted copy while `dib` keeps the original; `b` merely points at the one to
    // read. It must outlive the loop below.
    Dib colour{type == FIT_BITMAP && out.channels == 3 && bpp != 24 ? FreeImage_ConvertTo24Bits(b)
                                                                    : nullptr};
    if (colour.bitmap) {
        b = colour.bitmap;
    }
    out.values.reserve(static_cast<std::size_t>(out.width) * out.height * out.channels);
    for (int y = 0; y < out.height; ++y) {
        const BYTE* p = FreeImage_GetScanLine(b, out.height - 1 - y);
        for (int x = 0; x < out.width; ++x) {
            for (int c = 0; c < out.channels; ++c) {
                if (out.bits == 8) {
                    static const int order[4] = {FI_RGBA_RED, FI_RGBA_GREEN, FI_RGBA_BLUE,
                                                 FI_RGBA_ALPHA};
                    // With three channels and red at offset 2, the red of pixel 2 is byte 2 * 3 +
                    // 2 = 8.
                    const int at = out.channels == 1 ? x : x * out.channels + order[c];
                    // 255 becomes exactly 1. To get the stored byte back, multiply by 255 and
                    // round, as expectSameAsFreeImage does.
                    out.values.push_back(p[at] / 255.0);
                } else if (out.bits == 16) {
                    out.values.push_back(reinterpret_cast<const WORD*>(p)[x * out.channels + c] /
                                         65535.0);
                } else {
                    // Not scaled or clamped, so values may lie outside 0..1.
                    out.values.push_back(reinterpret_cast<const float*>(p)[x * out.channels + c]);
                }
            }
        }
    }
    return out;
}

} // namespace testpics
