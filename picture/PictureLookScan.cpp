/*
 * Finds how a picture asks to be shown by walking its container, without decoding a pixel.
 * scanPictureLook tells the format from the first twelve bytes and hands a File to the walker for
 * PNG, JPEG, TIFF or WebP, which steps from one length or offset to the next and fills a
 * PictureLook. Reads go through File, which refuses a range that leaves the file, so a false
 * length ends a walk or skips an item. ICC bytes end in keepIcc and EXIF blocks in
 * exifOrientation; TIFF's own directory holds its orientation directly.
 */
#include "picture/PictureLookScan.h"

#include <libdeflate.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The most chunks or markers looked at: a file of millions of empty chunks is not walked to its
// end.
constexpr int kMaxSteps = 100000;

struct File {
    int fd;
    std::uint64_t size;

    bool read(std::uint64_t at, void* to, std::size_t n) const {
        // The second test is reached with at <= size, so size - at cannot wrap, while at + n
        // could. With size 100, at 96 and n 8, 8 > 4 refuses the read.
        if (at > size || n > size - at) {
            return false;
        }
        auto* p = static_cast<unsigned char*>(to);
        // pread may return fewer bytes than asked, so the loop goes on from there. A return of 0
        // means the file has shrunk since it was measured, and going on would not end.
        while (n > 0) {
            const ssize_t got = pread(fd, p, n, static_cast<off_t>(at));
            if (got <= 0) {
                return false;
            }
            p += got;
            at += static_cast<std::uint64_t>(got);
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }
    bool read(std::uint64_t at, std::size_t n, std::vector<unsigned char>& to) const {
        // Tested before the resize, so a length that runs past the file costs no allocation.
        if (at > size || n > size - at) {
            return false;
        }
        to.resize(n);
        return read(at, to.data(), n);
    }
};

std::uint32_t be32(const unsigned char* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
std::uint32_t le32(const unsigned char* p) {
    return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

// A TIFF structure's numbers, in its own byte order.
struct TiffOrder {
    bool little;
    std::uint32_t u16(const unsigned char* p) const {
        return little ? p[0] | p[1] << 8 : p[0] << 8 | p[1];
    }
    std::uint32_t u32(const unsigned char* p) const { return little ? le32(p) : be32(p); }
};

// Needs four readable bytes. The number 42 is written in the order the letters name, so II wants
// 2A 00 and MM wants 00 2A; `order` is left alone when neither fits.
bool tiffOrder(const unsigned char* p, TiffOrder& order) {
    if (p[0] == 'I' && p[1] == 'I' && p[2] == 42 && p[3] == 0) {
        order.little = true;
        return true;
    }
    if (p[0] == 'M' && p[1] == 'M' && p[2] == 0 && p[3] == 42) {
        order.little = false;
        return true;
    }
    return false;
}

// A profile of exactly kMaxIccBytes is kept; a larger one sets the flag and leaves look.icc as it
// was.
void keepIcc(PictureLook& look, std::vector<unsigned char>&& icc) {
    if (icc.size() > kMaxIccBytes) {
        look.iccTooLarge = true;
        return;
    }
    look.icc = std::move(icc);
}

// PNG's iCCP: a name, a NUL, the method byte 0, then the profile in zlib.
bool unpackIccp(const std::vector<unsigned char>& chunk, std::vector<unsigned char>& icc) {
    const auto nul =
        std::find(chunk.begin(), chunk.begin() + std::min<std::size_t>(80, chunk.size()), 0);
    if (nul == chunk.end() || nul + 2 > chunk.end() || nul[1] != 0) {
        return false;
    }
    const unsigned char* in = &*nul + 2;
    const std::size_t inSize = static_cast<std::size_t>(chunk.data() + chunk.size() - in);
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    if (!d) {
        return false;
    }
    bool ok = false;
    // The chunk does not say how large the profile is, so the room starts at 64 KiB and doubles,
    // with the stream inflated from its start each time. A lack of space earns another try and
    // other failures end the loop; kMaxIccBytes bounds what a small chunk can grow into.
    for (std::size_t room = std::size_t(64) << 10; room <= kMaxIccBytes; room *= 2) {
        icc.resize(room);
        std::size_t made = 0;
        const libdeflate_result r =
            libdeflate_zlib_decompress(d, in, inSize, icc.data(), room, &made);
        if (r == LIBDEFLATE_SUCCESS) {
            icc.resize(made);
            ok = true;
            break;
        }
        if (r != LIBDEFLATE_INSUFFICIENT_SPACE) {
            break;
        }
    }
    libdeflate_free_decompressor(d);
    return ok;
}

// Starts past the 8-byte signature. A chunk is a 4-byte length, a 4-byte type, the data and a
// 4-byte CRC, which is not checked here: gAMA at 33 has its data at 41 and the next chunk at 49.
// The walk passes over the image data up to IEND, so descriptions stored after it are found too.
void scanPng(const File& file, PictureLook& look, std::string& problem) {
    std::uint64_t at = 8;
    unsigned char head[8];
    std::vector<unsigned char> data;
    for (int step = 0; step < kMaxSteps && file.read(at, head, 8); ++step) {
        const std::uint32_t length = be32(head);
        const std::uint64_t body = at + 8;
        if (length > 0x7fffffffu || body + length + 4 > file.size) {
            return;
        }
        const auto is = [&](const char* type) { return std::memcmp(head + 4, type, 4) == 0; };
        if (is("IEND")) {
            return;
        }
        if (is("gAMA") && length == 4 && file.read(body, 4, data)) {
            look.png.hasGamma = true;
            look.png.gamma = be32(data.data());
        } else if (is("cHRM") && length == 32 && file.read(body, 32, data)) {
            look.png.hasChromaticities = true;
            for (int i = 0; i < 8; ++i) {
                look.png.chromaticities[i] = be32(data.data() + 4 * i);
            }
        } else if (is("sRGB") && length == 1) {
            look.png.srgb = true;
        } else if (is("cICP") && length == 4 && file.read(body, 4, data)) {
            look.cicp.present = true;
            look.cicp.primaries = data[0];
            look.cicp.transfer = data[1];
            look.cicp.matrix = data[2];
            look.cicp.fullRange = data[3] != 0;
        } else if (is("iCCP") && look.icc.empty()) {
            // A profile that fails to unpack leaves look.icc empty, so a later iCCP is still
            // tried; after one is kept, the rest are passed over.
            if (length > kMaxIccBytes) {
                look.iccTooLarge = true;
            } else if (file.read(body, length, data)) {
                std::vector<unsigned char> icc;
                if (unpackIccp(data, icc)) {
                    keepIcc(look, std::move(icc));
                } else {
                    problem = "its iCCP profile cannot be unpacked";
                }
            }
        } else if (is("eXIf") && length <= (1u << 20) && file.read(body, length, data)) {
            look.orientation = exifOrientation(data.data(), data.size());
        }
        at = body + length + 4;
    }
}

// A segment's length counts its own two bytes but not the marker: one at 2 with length 16 has 14
// bytes of body at 6, and the next marker is at 20. A profile too long for one segment comes in
// numbered pieces, joined after the walk.
void scanJpeg(const File& file, PictureLook& look) {
    std::uint64_t at = 2;
    unsigned char head[4];
    std::vector<unsigned char> data;
    // ICC_PROFILE pieces by their sequence number, 1 to count.
    std::vector<std::vector<unsigned char>> pieces;
    std::size_t iccBytes = 0;
    for (int step = 0; step < kMaxSteps && file.read(at, head, 4); ++step) {
        if (head[0] != 0xff) {
            break;
        }
        const unsigned marker = head[1];
        if (marker == 0xff) {
            ++at; // fill byte
            continue;
        }
        // These markers stand alone, with no length after them to skip by.
        if (marker == 0xd8 || (marker >= 0xd0 && marker <= 0xd7) || marker == 0x01) {
            at += 2;
            continue;
        }
        if (marker == 0xda || marker == 0xd9) {
            break; // the scan: no more descriptions before it
        }
        const std::uint32_t length = std::uint32_t(head[2]) << 8 | head[3];
        // A length below 2 cannot cover its own field, and length - 2 would wrap to a huge n.
        if (length < 2) {
            break;
        }
        const std::uint64_t body = at + 4;
        const std::size_t n = length - 2;
        if (marker == 0xe1 && n > 6 && file.read(body, n, data) &&
            std::memcmp(data.data(), "Exif\0\0", 6) == 0 && look.orientation == 0) {
            look.orientation = exifOrientation(data.data(), data.size());
        } else if (marker == 0xe2 && n > 14 && file.read(body, n, data) &&
                   std::memcmp(data.data(), "ICC_PROFILE\0", 12) == 0) {
            // After the 12-byte name come the piece's number and the total. n > 14 leaves at least
            // one byte of profile, so an empty slot at the end means a piece that did not come.
            const unsigned seq = data[12], count = data[13];
            if (count > 0 && seq >= 1 && seq <= count) {
                // Slots follow the sequence numbers, so pieces arriving as 1, 3, 2 are still
                // joined in order. A segment naming another total starts the collection afresh.
                if (pieces.size() != count) {
                    pieces.assign(count, {});
                    iccBytes = 0;
                }
                iccBytes += n - 14;
                if (iccBytes > kMaxIccBytes) {
                    look.iccTooLarge = true;
                    pieces.clear();
                } else {
                    pieces[seq - 1].assign(data.begin() + 14, data.end());
                }
            }
        }
        at = body + n;
    }
    if (!pieces.empty() &&
        std::none_of(pieces.begin(), pieces.end(), [](const auto& p) { return p.empty(); })) {
        std::vector<unsigned char> icc;
        for (const auto& p : pieces) {
            icc.insert(icc.end(), p.begin(), p.end());
        }
        keepIcc(look, std::move(icc));
    }
}

// The directory is a 2-byte count, then 12-byte entries of tag, type, value count and value. At
// offset 8 with 10 entries, 120 bytes are read from 10. A 16-bit count keeps the table below 800
// KB whatever the file says.
void scanTiff(const File& file, PictureLook& look) {
    unsigned char header[8];
    TiffOrder order{};
    if (!file.read(0, header, 8) || !tiffOrder(header, order)) {
        return;
    }
    const std::uint32_t ifd = order.u32(header + 4);
    unsigned char countBytes[2];
    if (!file.read(ifd, countBytes, 2)) {
        return;
    }
    const std::uint32_t count = order.u16(countBytes);
    std::vector<unsigned char> entries;
    if (!file.read(std::uint64_t(ifd) + 2, std::size_t(count) * 12, entries)) {
        return;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const unsigned char* e = entries.data() + 12 * i;
        const std::uint32_t tag = order.u16(e), type = order.u16(e + 2), n = order.u32(e + 4);
        if (tag == 274 && type == 3 && n == 1) {
            // A single 16-bit value sits at the front of the 4-byte field in either byte order;
            // u32 would turn orientation 6 of an MM file into 6 << 16.
            look.orientation = order.u16(e + 8);
        } else if (tag == 34675 && (type == 7 || type == 1) && n > 4) {
            // Up to four bytes would be stored in the field itself; above that the field holds an
            // offset, which is how it is used here.
            std::vector<unsigned char> icc;
            if (n > kMaxIccBytes) {
                look.iccTooLarge = true;
            } else if (file.read(order.u32(e + 8), n, icc)) {
                keepIcc(look, std::move(icc));
            }
        }
    }
}

void scanWebp(const File& file, PictureLook& look) {
    std::uint64_t at = 12;
    unsigned char head[8];
    std::vector<unsigned char> data;
    for (int step = 0; step < kMaxSteps && file.read(at, head, 8); ++step) {
        const std::uint32_t length = le32(head + 4);
        const std::uint64_t body = at + 8;
        if (std::memcmp(head, "ICCP", 4) == 0 && look.icc.empty()) {
            if (length > kMaxIccBytes) {
                look.iccTooLarge = true;
            } else if (file.read(body, length, data)) {
                keepIcc(look, std::move(data));
                data = {};
            }
        } else if (std::memcmp(head, "EXIF", 4) == 0 && length <= (1u << 20) &&
                   file.read(body, length, data)) {
            look.orientation = exifOrientation(data.data(), data.size());
        }
        // Odd chunks are followed by a pad byte that the length leaves out: 5 bytes at 20 put the
        // next chunk at 26. A length past the file makes the next read fail, which ends the walk.
        at = body + length + (length & 1);
    }
}

} // namespace

// The value is returned unchecked, so numbers above 8 can come out; applyPictureLook deals with
// them. Offsets count from the TIFF header, hence the prefix is cut off first.
std::uint32_t exifOrientation(const unsigned char* data, std::size_t size) {
    if (size >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0) {
        data += 6;
        size -= 6;
    }
    TiffOrder order{};
    if (size < 8 || !tiffOrder(data, order)) {
        return 0;
    }
    const std::uint32_t ifd = order.u32(data + 4);
    if (ifd > size - 2) {
        return 0;
    }
    const std::uint32_t count = order.u16(data + ifd);
    // Dividing what is left avoids a product that could overflow: 26 bytes with the directory at 8
    // leave 16, room for one entry.
    if (count > (size - ifd - 2) / 12) {
        return 0;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const unsigned char* e = data + ifd + 2 + 12 * i;
        if (order.u16(e) == 274 && order.u16(e + 2) == 3 && order.u32(e + 4) == 1) {
            return order.u16(e + 8);
        }
    }
    return 0;
}

PictureLook scanPictureLook(int fd, std::string& problem) {
    PictureLook look;
    // The size from the end, not fstat: the decoder's sandbox forbids the call fstat makes.
    const off_t at = lseek(fd, 0, SEEK_CUR);
    const off_t end = lseek(fd, 0, SEEK_END);
    if (at >= 0) {
        lseek(fd, at, SEEK_SET);
    }
    if (end < 12) {
        return look;
    }
    const File file{fd, static_cast<std::uint64_t>(end)};
    unsigned char magic[12];
    if (!file.read(0, magic, sizeof magic)) {
        return look;
    }
    if (std::memcmp(magic, "\x89PNG\r\n\x1a\n", 8) == 0) {
        scanPng(file, look, problem);
    } else if (magic[0] == 0xff && magic[1] == 0xd8) {
        scanJpeg(file, look);
    } else if (std::memcmp(magic, "RIFF", 4) == 0 && std::memcmp(magic + 8, "WEBP", 4) == 0) {
        scanWebp(file, look);
    } else {
        TiffOrder order{};
        if (tiffOrder(magic, order)) {
            scanTiff(file, look);
        }
    }
    return look;
}
