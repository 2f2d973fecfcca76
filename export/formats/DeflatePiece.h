#pragma once
#include <cstddef>

struct libdeflate_compressor;

// One piece of a raw deflate stream that is compressed in independent pieces, with libdeflate.
// libdeflate only writes whole streams, whose last block is marked final; a piece that is not
// the stream's last has that mark cleared and is closed with an empty stored block, so that it
// ends on a byte boundary and the next piece can follow it as it is.
// Free of OpenGL and of FreeImage.

// Room the output of a piece of `size` bytes may need.
std::size_t deflatePieceBound(libdeflate_compressor* compressor, std::size_t size);

// Compresses `size` bytes into `out` (at least deflatePieceBound bytes) as the stream's last
// piece or as one that others follow; the compressed size, or 0 on failure.
std::size_t deflatePiece(libdeflate_compressor* compressor, const unsigned char* in,
                         std::size_t size, bool last, unsigned char* out, std::size_t capacity);

// Where a complete raw deflate stream's final block starts and where it ends, in bits from the
// first byte (least significant bit first); false if the stream is not well formed.
bool deflateFinalBlock(const unsigned char* stream, std::size_t size, std::size_t& headerBit,
                       std::size_t& endBit);
