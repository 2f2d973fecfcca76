/*
 * Compresses one piece of a deflate stream with libdeflate and, unless it is the last, rewrites
 * its end so that more blocks can follow. deflatePiece hands the compressed bytes to
 * deflateFinalBlock, which walks them block by block and reports, in bits, where the final block
 * starts and ends. The walk decodes Huffman symbols only to step over them and produces no data:
 * BitReader supplies the bits and HuffmanCode turns them into symbols. Past the end the reader
 * supplies zeros instead of failing, so its callers have to test for overrun.
 */
#include "export/formats/DeflatePiece.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <libdeflate.h>

namespace {

// Reads bits least significant first, as deflate packs them, through a 64-bit buffer refilled
// eight bytes at a time; past the end it reads zeros and remembers that it did.
class BitReader {
public:
    BitReader(const unsigned char* data, std::size_t size) : data(data), size(size) {}

    // The next `count` bits (at most 32) without consuming them.
    __attribute__((always_inline)) uint32_t peek(unsigned count) {
        if (available < count) {
            refill();
        }
        return static_cast<uint32_t>(buffer & ((uint64_t(1) << count) - 1));
    }
    // Counts of up to 32 bits are served from the buffer after a refill. A larger count that the
    // buffer cannot cover, such as a stored block's 8 * length bits, jumps by position instead.
    __attribute__((always_inline)) void skip(std::size_t count) {
        if (count > available && count <= 32) {
            refill();
        }
        if (count <= available) {
            buffer >>= count;
            available -= static_cast<unsigned>(count);
            return;
        }
        skipFar(count);
    }
    uint32_t take(unsigned count) {
        const uint32_t bits = peek(count);
        skip(count);
        return bits;
    }
    // Consumes codes for as long as `table` (indexed by the next 10 bits, entries symbol << 4 |
    // length, 0 for longer codes) gives them as literals: most of a picture's symbols, and the
    // walk's hot loop.
    void skipLiterals(const uint32_t* table) {
        constexpr uint32_t kFirstNonLiteral = 256u << 4;
        uint64_t bits = buffer;
        unsigned left = available;
        for (;;) {
            // Two lookups of at most 10 bits each need 20 bits, so one check covers both. refill()
            // works on the members, hence the write-back before it and the reload after.
            if (left < 20) {
                buffer = bits;
                available = left;
                if (exhausted()) {
                    return;
                }
                refill();
                bits = buffer;
                left = available;
            }
            uint32_t entry = table[bits & 1023];
            // Entry 0 is a code longer than 10 bits or an unassigned one; from 256 << 4 up it is
            // an end-of-block or length symbol. Either is left unconsumed for decode().
            if (entry == 0 || entry >= kFirstNonLiteral) {
                break;
            }
            bits >>= entry & 15;
            left -= entry & 15;
            entry = table[bits & 1023];
            if (entry == 0 || entry >= kFirstNonLiteral) {
                break;
            }
            bits >>= entry & 15;
            left -= entry & 15;
        }
        buffer = bits;
        available = left;
    }
    std::size_t bit() const { return 8 * next - available; }
    // Well past the end: a cheap test for a loop that would otherwise read zeros for ever.
    bool exhausted() const { return next > size + 8; }
    bool overrun() const { return bit() > 8 * size; }

private:
    void skipFar(std::size_t count) {
        // Past what is buffered (a stored block's bytes): from the byte position on.
        const std::size_t target = bit() + count;
        // Restarts at the target's byte and drops the bits before it: target 83 loads from byte 10
        // and discards 3 bits.
        next = target / 8;
        buffer = 0;
        available = 0;
        refill();
        buffer >>= target % 8;
        available -= static_cast<unsigned>(target % 8);
    }

    // Leaves at least 56 bits buffered. The bits above `available` are always those of the
    // bytes that follow, so loading them again changes nothing.
    void refill() {
        if (next + 8 <= size) {
            uint64_t word;
            std::memcpy(&word, data + next, 8);
            buffer |= word << available;
            // Counts only the whole bytes that fit: with 13 bits buffered, next advances by (63 -
            // 13) >> 3 = 6, and 13 | 56 gives 61, which is 13 + 48.
            next += (63 - available) >> 3;
            available |= 56;
            return;
        }
        // Near the end bytes are added singly, then zeros. next still advances past size, which is
        // what exhausted() and overrun() rely on.
        while (available <= 56) {
            const uint64_t byte = next < size ? data[next] : 0;
            buffer |= byte << available;
            ++next;
            available += 8;
        }
    }

    const unsigned char* data;
    std::size_t size;
    std::size_t next = 0; // the first byte not yet buffered
    uint64_t buffer = 0;
    unsigned available = 0;
};

// A canonical Huffman code, decoded through a table of its first kFastBits bits; longer codes
// are decoded a bit at a time.
class HuffmanCode {
public:
    static constexpr int kFastBits = 10;
    static constexpr int kMaxBits = 15;

    // False if the lengths over-subscribe the code.
    bool build(const uint8_t* lengths, int symbols) {
        counts.fill(0);
        for (int s = 0; s < symbols; ++s) {
            ++counts[lengths[s]];
        }
        counts[0] = 0;
        // left counts the codes still free at each length: it doubles with each bit and loses
        // those assigned. Three codes of length 1 give 2 - 3 = -1 and are refused; an incomplete
        // code is accepted.
        int left = 1;
        for (int len = 1; len <= kMaxBits; ++len) {
            left = 2 * left - counts[len];
            if (left < 0) {
                return false;
            }
        }
        std::array<int, kMaxBits + 2> offsets{};
        for (int len = 1; len <= kMaxBits; ++len) {
            offsets[len + 1] = offsets[len] + counts[len];
        }
        for (int s = 0; s < symbols; ++s) {
            if (lengths[s] != 0) {
                sorted[offsets[lengths[s]]++] = static_cast<uint16_t>(s);
            }
        }
        fast.fill(0);
        uint32_t code = 0;
        int index = 0;
        for (int len = 1; len <= kMaxBits; ++len) {
            for (int k = 0; k < counts[len]; ++k, ++code, ++index) {
                if (len > kFastBits) {
                    continue;
                }
                // Codes are defined from their highest bit, but the reader delivers that bit
                // lowest, so the index is the code reversed. Whatever bits follow must find it
                // too: 110 becomes 011 and fills entries 3, 11, 19 and so on up to 1019.
                uint32_t reversed = 0;
                for (int b = 0; b < len; ++b) {
                    reversed |= ((code >> b) & 1u) << (len - 1 - b);
                }
                for (uint32_t i = reversed; i < (1u << kFastBits); i += 1u << len) {
                    fast[i] =
                        static_cast<uint32_t>(sorted[index]) << 4 | static_cast<uint32_t>(len);
                }
            }
            code <<= 1;
        }
        return true;
    }

    const uint32_t* table() const { return fast.data(); }
    // The next symbol, or -1 for a code that is not in the table.
    __attribute__((always_inline)) int decode(BitReader& bits) const {
        const uint32_t entry = fast[bits.peek(kFastBits)];
        if (entry != 0) {
            bits.skip(entry & 15);
            return static_cast<int>(entry >> 4);
        }
        // first is the lowest code of the current length and index the number of symbols with
        // shorter codes; both build up from length 1, so the loop starts there. With counts 1, 1,
        // 2, the bits 110 miss at 1 - 0 and 3 - 2, then 6 - 6 = 0 gives sorted[2]. An unassigned
        // code ends in -1.
        int code = 0, first = 0, index = 0;
        for (int len = 1; len <= kMaxBits; ++len) {
            code |= static_cast<int>(bits.take(1));
            const int count = counts[len];
            if (code - first < count) {
                return sorted[index + code - first];
            }
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return -1;
    }

private:
    std::array<int, kMaxBits + 1> counts{};
    std::array<uint16_t, 288> sorted{};
    std::array<uint32_t, 1u << kFastBits> fast{};
};

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                      15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                      67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Steps over the symbols of a Huffman-coded block up to its end-of-block code. It works on a
// copy of the reader, which the compiler can keep in registers.
bool skipSymbols(BitReader& reader, const HuffmanCode& literals, const HuffmanCode& distances) {
    BitReader bits = reader;
    bool ok = false;
    for (;;) {
        bits.skipLiterals(literals.table());
        const int symbol = literals.decode(bits);
        if (symbol < 256) {
            // Zeros past the end may go on decoding as literals, so the exhausted() test is what
            // ends the loop then.
            if (symbol < 0 || bits.exhausted()) {
                break;
            }
            continue;
        }
        if (symbol == 256) {
            // Those zeros can also decode as an end of block, which counts only if its bits lay
            // within the data.
            ok = !bits.overrun();
            break;
        }
        if (symbol > 285) {
            break;
        }
        bits.skip(kLengthExtra[symbol - 257]);
        const int distance = distances.decode(bits);
        if (distance < 0 || distance > 29) {
            break;
        }
        bits.skip(kDistanceExtra[distance]);
    }
    reader = bits;
    return ok;
}

bool readDynamicCodes(BitReader& bits, HuffmanCode& literals, HuffmanCode& distances) {
    static constexpr uint8_t order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                          11, 4,  12, 3, 13, 2, 14, 1, 15};
    const int literalCount = static_cast<int>(bits.take(5)) + 257;
    const int distanceCount = static_cast<int>(bits.take(5)) + 1;
    const int lengthCount = static_cast<int>(bits.take(4)) + 4;
    uint8_t codeLengths[19] = {};
    for (int i = 0; i < lengthCount; ++i) {
        codeLengths[order[i]] = static_cast<uint8_t>(bits.take(3));
    }
    HuffmanCode lengthCode;
    if (literalCount > 286 || !lengthCode.build(codeLengths, 19)) {
        return false;
    }
    uint8_t lengths[286 + 30] = {};
    const int total = literalCount + distanceCount;
    for (int i = 0; i < total;) {
        const int symbol = lengthCode.decode(bits);
        if (symbol < 0 || bits.overrun()) {
            return false;
        }
        if (symbol < 16) {
            lengths[i++] = static_cast<uint8_t>(symbol);
            continue;
        }
        int repeat = 0;
        uint8_t value = 0;
        // 16 repeats the previous length, so it cannot come first; 17 and 18 write zeros. Symbol
        // 17 with extra bits of value 5 gives 8 zeros. A run may cross from the literal lengths
        // into the distance lengths, as both form one sequence.
        if (symbol == 16) {
            if (i == 0) {
                return false;
            }
            value = lengths[i - 1];
            repeat = 3 + static_cast<int>(bits.take(2));
        } else if (symbol == 17) {
            repeat = 3 + static_cast<int>(bits.take(3));
        } else {
            repeat = 11 + static_cast<int>(bits.take(7));
        }
        if (i + repeat > total) {
            return false;
        }
        std::memset(lengths + i, value, static_cast<std::size_t>(repeat));
        i += repeat;
    }
    // Without a code for symbol 256 the block could never end.
    return lengths[256] != 0 && literals.build(lengths, literalCount) &&
           distances.build(lengths + literalCount, distanceCount);
}

} // namespace

// Starts at the first block because a Huffman block's end is found only by decoding it. The
// outputs are set on success alone, and bytes after the final block are ignored.
bool deflateFinalBlock(const unsigned char* stream, std::size_t size, std::size_t& headerBit,
                       std::size_t& endBit) {
    BitReader bits(stream, size);
    HuffmanCode literals, distances;
    for (;;) {
        const std::size_t start = bits.bit();
        const bool final = bits.take(1) != 0;
        const uint32_t type = bits.take(2);
        if (type == 0) {
            // A stored block's length fields start on a byte boundary: at bit 3 this skips 5 bits,
            // at bit 16 none.
            bits.skip((8 - bits.bit() % 8) % 8);
            const uint32_t length = bits.take(16);
            if ((bits.take(16) ^ 0xFFFFu) != length) {
                return false;
            }
            bits.skip(8 * std::size_t(length));
        } else if (type == 1) {
            uint8_t lengths[288 + 30];
            std::memset(lengths, 8, 144);
            std::memset(lengths + 144, 9, 112);
            std::memset(lengths + 256, 7, 24);
            std::memset(lengths + 280, 8, 8);
            std::memset(lengths + 288, 5, 30);
            // These builds cannot fail: the literal lengths fill their code exactly, and 30
            // distance codes of 5 bits leave 2 of 32 free.
            literals.build(lengths, 288);
            distances.build(lengths + 288, 30);
            if (!skipSymbols(bits, literals, distances)) {
                return false;
            }
        } else if (type == 2) {
            if (!readDynamicCodes(bits, literals, distances) ||
                !skipSymbols(bits, literals, distances)) {
                return false;
            }
        } else {
            return false;
        }
        if (bits.overrun()) {
            return false;
        }
        if (final) {
            headerBit = start;
            endBit = bits.bit();
            return true;
        }
    }
}

// The closing block adds at most 5 bytes, one for header bits and padding and four for the
// lengths; deflatePiece holds back the 8 added here.
std::size_t deflatePieceBound(libdeflate_compressor* compressor, std::size_t size) {
    return libdeflate_deflate_compress_bound(compressor, size) + 8;
}

std::size_t deflatePiece(libdeflate_compressor* compressor, const unsigned char* in,
                         std::size_t size, bool last, unsigned char* out, std::size_t capacity) {
    if (capacity < 8) {
        return 0;
    }
    const std::size_t written =
        libdeflate_deflate_compress(compressor, in, size, out, capacity - 8);
    if (written == 0 || last) {
        return written;
    }
    std::size_t headerBit = 0, endBit = 0;
    // libdeflate reports whole bytes only, so the bit where the final block ends has to be found
    // by walking its output.
    if (!deflateFinalBlock(out, written, headerBit, endBit)) {
        return 0;
    }
    out[headerBit / 8] &= static_cast<unsigned char>(~(1u << (headerBit % 8)));
    // An empty stored block: three zero header bits, zeros to the byte boundary, LEN and NLEN.
    const std::size_t endByte = endBit / 8;
    // Clears what lies above the block's last bit, where the new header goes. When endBit is a
    // multiple of 8 the mask is 0 and the whole next byte is cleared.
    out[endByte] &= static_cast<unsigned char>((1u << (endBit % 8)) - 1);
    // endBit 21 gives 31 / 8 = 3, the header just filling byte 2. endBit 22 gives 4: the last
    // header bit falls in byte 3, which the loop zeroes.
    const std::size_t aligned = (endBit + 3 + 7) / 8;
    for (std::size_t i = endByte + 1; i < aligned; ++i) {
        out[i] = 0;
    }
    const unsigned char lengths[4] = {0x00, 0x00, 0xFF, 0xFF};
    std::memcpy(out + aligned, lengths, 4);
    return aligned + 4;
}
