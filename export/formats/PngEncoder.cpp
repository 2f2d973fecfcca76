#include "export/formats/PngEncoder.h"

#include "export/formats/DeflatePiece.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include <libdeflate.h>
#include <zlib.h>

namespace {

// Uncompressed bytes per run: small runs keep little compressed output waiting to be written
// in order; each run starts with an empty dictionary, which costs next to nothing at this size.
constexpr std::size_t kRunBytes = std::size_t(1) << 20;
constexpr std::size_t kSmallestRunBytes = std::size_t(256) << 10;

// Compressed bytes, in a block that is not cleared when made: deflate writes every byte used.
struct Bytes {
    std::unique_ptr<unsigned char[]> block;
    std::size_t size = 0;
    std::size_t capacity = 0;
    void reserve(std::size_t wanted) {
        if (wanted > capacity) {
            std::unique_ptr<unsigned char[]> bigger(new unsigned char[wanted]);
            if (size > 0) {
                std::memcpy(bigger.get(), block.get(), size);
            }
            block = std::move(bigger);
            capacity = wanted;
        }
    }
};

// One run's share of the zlib stream, kept until the runs before it are written.
struct Piece {
    Bytes data;
    uLong adler = 1;
    uLong length = 0;
    bool ok = true;
    bool done = false;
};

// Bytes of a pixel as PNG stores it.
int pixelBytes(const PngImage& image) {
    return image.channels * (image.bitDepth / 8);
}

// One stored row as the picture's row y, in RGB(A) order with 16-bit samples high byte first,
// into `out`.
void readRow(const PngImage& image, int y, unsigned char* out) {
    const int stored = image.bottomUp ? image.height - 1 - y : y;
    const unsigned char* row = image.pixels + static_cast<std::size_t>(stored) * image.pitch;
    const std::size_t bytes = static_cast<std::size_t>(image.width) * pixelBytes(image);
    if (image.bitDepth == 16) {
        for (std::size_t i = 0; i < bytes; i += 2) {
            std::uint16_t v;
            std::memcpy(&v, row + i, 2);
            out[i] = static_cast<unsigned char>(v >> 8);
            out[i + 1] = static_cast<unsigned char>(v);
        }
        return;
    }
    if (!image.blueFirst || image.channels < 3) {
        std::memcpy(out, row, bytes);
        return;
    }
    const int c = image.channels;
    for (int x = 0; x < image.width; ++x) {
        out[x * c] = row[x * c + 2];
        out[x * c + 1] = row[x * c + 1];
        out[x * c + 2] = row[x * c];
        if (c == 4) {
            out[x * c + 3] = row[x * c + 3];
        }
    }
}

// The Paeth predictor, without branches: noisy rows would mispredict them.
inline int paeth(int a, int b, int c) {
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    const int nearer = pb < pa ? b : a;
    return pc < std::min(pa, pb) ? c : nearer;
}

#ifdef __SSE2__
// The Paeth predictor of sixteen samples at once, in 16-bit lanes.
__m128i paeth16(__m128i a8, __m128i b8, __m128i c8) {
    const __m128i zero = _mm_setzero_si128();
    const auto abs16 = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
    const auto half = [&](__m128i a, __m128i b, __m128i c) {
        const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
        const __m128i pa = abs16(bc), pb = abs16(ac), pc = abs16(_mm_add_epi16(bc, ac));
        const __m128i takeB = _mm_cmplt_epi16(pb, pa);
        const __m128i nearer = _mm_or_si128(_mm_and_si128(takeB, b), _mm_andnot_si128(takeB, a));
        const __m128i takeC = _mm_cmplt_epi16(pc, _mm_min_epi16(pa, pb));
        return _mm_or_si128(_mm_and_si128(takeC, c), _mm_andnot_si128(takeC, nearer));
    };
    const __m128i low =
        half(_mm_unpacklo_epi8(a8, zero), _mm_unpacklo_epi8(b8, zero), _mm_unpacklo_epi8(c8, zero));
    const __m128i high =
        half(_mm_unpackhi_epi8(a8, zero), _mm_unpackhi_epi8(b8, zero), _mm_unpackhi_epi8(c8, zero));
    return _mm_packus_epi16(low, high);
}
#endif

// The usual heuristic for choosing a row's filter: the one whose residuals, read as signed
// bytes, add up to the least in magnitude.
PngFilter chooseFilter(const unsigned char* row, const unsigned char* above, std::size_t bytes,
                       int bpp) {
    const auto cost = [](int residual) {
        const int r = static_cast<signed char>(static_cast<unsigned char>(residual));
        return static_cast<uint64_t>(std::abs(r));
    };
    uint64_t none = 0, sub = 0, up = 0, best = 0;
    const std::size_t edge = std::min<std::size_t>(bpp, bytes);
    for (std::size_t i = 0; i < edge; ++i) {
        none += cost(row[i]);
        sub += cost(row[i]);
        up += cost(row[i] - above[i]);
        best += cost(row[i] - above[i]);
    }
    std::size_t i = edge;
#ifdef __SSE2__
    // Sixteen samples at a time; a byte's cost as a signed residual is min(r, -r) unsigned.
    const __m128i zero = _mm_setzero_si128();
    const auto costs = [&](__m128i r) {
        return _mm_sad_epu8(_mm_min_epu8(r, _mm_sub_epi8(zero, r)), zero);
    };
    __m128i sums[4] = {zero, zero, zero, zero};
    for (; i + 16 <= bytes; i += 16) {
        const auto load = [](const unsigned char* p) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        };
        const __m128i x = load(row + i), a = load(row + i - bpp), b = load(above + i),
                      c = load(above + i - bpp);
        sums[0] = _mm_add_epi64(sums[0], costs(x));
        sums[1] = _mm_add_epi64(sums[1], costs(_mm_sub_epi8(x, a)));
        sums[2] = _mm_add_epi64(sums[2], costs(_mm_sub_epi8(x, b)));
        sums[3] = _mm_add_epi64(sums[3], costs(_mm_sub_epi8(x, paeth16(a, b, c))));
    }
    uint64_t* totals[4] = {&none, &sub, &up, &best};
    for (int k = 0; k < 4; ++k) {
        alignas(16) uint64_t halves[2];
        _mm_store_si128(reinterpret_cast<__m128i*>(halves), sums[k]);
        *totals[k] += halves[0] + halves[1];
    }
#endif
    for (; i < bytes; ++i) {
        const int x = row[i], a = row[i - bpp], b = above[i], c = above[i - bpp];
        none += cost(x);
        sub += cost(x - a);
        up += cost(x - b);
        best += cost(x - paeth(a, b, c));
    }
    const uint64_t least = std::min({none, sub, up, best});
    return least == none  ? PngFilter::None
           : least == up  ? PngFilter::Up
           : least == sub ? PngFilter::Sub
                          : PngFilter::Paeth;
}

// The filter byte and the filtered row from the row and the one above it (zeros for the first).
void filterRow(PngFilter filter, const unsigned char* row, const unsigned char* above,
               std::size_t bytes, int bpp, unsigned char* out) {
    if (filter == PngFilter::Adaptive) {
        filter = chooseFilter(row, above, bytes, bpp);
    }
    switch (filter) {
    case PngFilter::Adaptive:
    case PngFilter::None:
        out[0] = 0;
        std::memcpy(out + 1, row, bytes);
        break;
    case PngFilter::Sub:
        out[0] = 1;
        for (std::size_t i = 0; i < bytes; ++i) {
            out[1 + i] =
                static_cast<unsigned char>(row[i] - (i >= std::size_t(bpp) ? row[i - bpp] : 0));
        }
        break;
    case PngFilter::Up:
        out[0] = 2;
        for (std::size_t i = 0; i < bytes; ++i) {
            out[1 + i] = static_cast<unsigned char>(row[i] - above[i]);
        }
        break;
    case PngFilter::Paeth: {
        out[0] = 4;
        std::size_t i = 0;
        for (; i < bytes && i < std::size_t(bpp); ++i) {
            out[1 + i] = static_cast<unsigned char>(row[i] - paeth(0, above[i], 0));
        }
#ifdef __SSE2__
        for (; i + 16 <= bytes; i += 16) {
            const auto load = [](const unsigned char* p) {
                return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            };
            const __m128i predicted =
                paeth16(load(row + i - bpp), load(above + i), load(above + i - bpp));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 1 + i),
                             _mm_sub_epi8(load(row + i), predicted));
        }
#endif
        for (; i < bytes; ++i) {
            out[1 + i] =
                static_cast<unsigned char>(row[i] - paeth(row[i - bpp], above[i], above[i - bpp]));
        }
        break;
    }
    }
}

} // namespace

// Filters runs of rows and compresses each into a piece of a raw deflate stream; the last piece
// ends the stream, the others end on a byte boundary. One per thread, kept with its buffers from
// run to run and from picture to picture.
class RunCompressor {
public:
    RunCompressor() = default;
    ~RunCompressor() { libdeflate_free_compressor(compressor); }
    RunCompressor(const RunCompressor&) = delete;
    RunCompressor& operator=(const RunCompressor&) = delete;

    // Rows [first, last) into `piece`, whose buffer may come with room already.
    void compress(const PngImage& image, const PngSettings& settings, int first, int last,
                  bool final, Piece& piece) {
        if (!compressor || level != settings.level) {
            libdeflate_free_compressor(compressor);
            compressor = libdeflate_alloc_compressor(settings.level);
            level = settings.level;
        }
        if (!compressor) {
            piece.ok = false;
            return;
        }
        const std::size_t bytes = static_cast<std::size_t>(image.width) * pixelBytes(image);
        const std::size_t filtered = bytes + 1;
        const std::size_t length = filtered * static_cast<std::size_t>(last - first);
        staged.reserve(length);
        rows.reserve(2 * bytes);
        unsigned char* current = rows.block.get();
        unsigned char* above = rows.block.get() + bytes;
        if (first > 0) {
            readRow(image, first - 1, above);
        } else {
            std::fill(above, above + bytes, 0);
        }
        unsigned char* out = staged.block.get();
        for (int y = first; y < last; ++y, out += filtered) {
            if (settings.filter == PngFilter::None) {
                out[0] = 0;
                readRow(image, y, out + 1);
                continue;
            }
            readRow(image, y, current);
            filterRow(settings.filter, current, above, bytes, pixelBytes(image), out);
            std::swap(current, above);
        }
        piece.adler = libdeflate_adler32(1, staged.block.get(), length);
        piece.length = length;
        Bytes& data = piece.data;
        data.size = 0;
        data.reserve(deflatePieceBound(compressor, length));
        data.size = deflatePiece(compressor, staged.block.get(), length, final, data.block.get(),
                                 data.capacity);
        piece.ok = data.size > 0;
    }

private:
    Bytes rows;
    Bytes staged;
    libdeflate_compressor* compressor = nullptr;
    int level = -1;
};

struct PngWorkspace::State {
    std::vector<std::unique_ptr<RunCompressor>> compressors; // one per thread
    std::vector<Bytes> spare;                                // written pieces' buffers
};

PngWorkspace::PngWorkspace() : state(std::make_unique<State>()) {}
PngWorkspace::~PngWorkspace() = default;

namespace {

void put32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

bool writeChunk(std::FILE* file, const char type[4], const unsigned char* data, std::size_t size) {
    unsigned char head[8];
    put32(head, static_cast<uint32_t>(size));
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(0, head + 4, 4);
    if (size > 0) {
        crc = crc32(crc, data, static_cast<uInt>(size));
    }
    unsigned char tail[4];
    put32(tail, static_cast<uint32_t>(crc));
    return std::fwrite(head, 1, 8, file) == 8 &&
           (size == 0 || std::fwrite(data, 1, size, file) == size) &&
           std::fwrite(tail, 1, 4, file) == 4;
}

// The zlib stream header for a level, as zlib itself writes it.
void zlibHeader(int level, unsigned char out[2]) {
    const int levelFlags = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned header = (0x78u << 8) | (static_cast<unsigned>(levelFlags) << 6);
    header += 31 - header % 31;
    out[0] = static_cast<unsigned char>(header >> 8);
    out[1] = static_cast<unsigned char>(header);
}

} // namespace

std::string writePng(const PngImage& image, const PngSettings& settings, std::FILE* file,
                     PngWorkspace* workspace) {
    PngWorkspace local;
    PngWorkspace::State& kept = *(workspace ? workspace : &local)->state;
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    unsigned char header[13];
    put32(header, static_cast<uint32_t>(image.width));
    put32(header + 4, static_cast<uint32_t>(image.height));
    static const unsigned char colourTypes[5] = {0, 0, 4, 2, 6}; // by channels
    header[8] = static_cast<unsigned char>(image.bitDepth);
    header[9] = colourTypes[std::clamp(image.channels, 1, 4)];
    header[10] = header[11] = header[12] = 0; // deflate, adaptive filtering, no interlace
    unsigned char start[2];
    zlibHeader(settings.level, start);
    static const unsigned char perceptual = 0;
    if (std::fwrite(signature, 1, 8, file) != 8 || !writeChunk(file, "IHDR", header, 13) ||
        (settings.srgb && !writeChunk(file, "sRGB", &perceptual, 1)) ||
        !writeChunk(file, "IDAT", start, 2)) {
        return "the file could not be written";
    }

    // The rows are cut into runs that the threads take in turn; this thread takes runs too and
    // writes each finished run once those before it are written.
    const std::size_t rowBytes = static_cast<std::size_t>(image.width) * pixelBytes(image) + 1;
    const std::size_t total = rowBytes * image.height;
    // Runs of about kRunBytes; a smaller picture is cut into a few runs per thread, down to
    // kSmallestRunBytes, so that the threads finish at about the same time.
    const std::size_t byteRuns =
        std::max(total / kRunBytes, std::min(std::size_t(4) * std::max(settings.threads, 1),
                                             total / kSmallestRunBytes));
    const int runs = static_cast<int>(std::clamp<std::size_t>(
        std::max<std::size_t>(byteRuns, settings.threads), 1, image.height));
    auto rowOf = [&](int r) {
        return static_cast<int>(static_cast<long long>(image.height) * r / runs);
    };
    std::vector<Piece> pieces(runs);
    std::vector<Bytes>& spare = kept.spare;
    const int threads = std::max(1, std::min(settings.threads, runs));
    while (static_cast<int>(kept.compressors.size()) < threads) {
        kept.compressors.push_back(std::make_unique<RunCompressor>());
    }
    std::mutex mutex;
    std::condition_variable finished;
    int nextRun = 0;
    auto take = [&](Piece& piece) {
        std::lock_guard<std::mutex> lock(mutex);
        if (nextRun == runs) {
            return -1;
        }
        piece = Piece();
        if (!spare.empty()) {
            piece.data = std::move(spare.back());
            spare.pop_back();
        }
        return nextRun++;
    };
    auto compress = [&](RunCompressor& compressor, Piece& piece, int r) {
        compressor.compress(image, settings, rowOf(r), rowOf(r + 1), r == runs - 1, piece);
        std::lock_guard<std::mutex> lock(mutex);
        pieces[r] = std::move(piece);
        pieces[r].done = true;
        finished.notify_all();
    };
    std::vector<std::thread> helpers;
    for (int t = 1; t < threads; ++t) {
        helpers.emplace_back([&, t] {
            RunCompressor& compressor = *kept.compressors[t];
            Piece piece;
            for (int r; (r = take(piece)) >= 0;) {
                compress(compressor, piece, r);
            }
        });
    }

    bool ok = true;
    uLong adler = 1;
    int written = 0;
    // Writes the finished runs that are next in order; with `wait`, waits for the next one.
    auto writeReady = [&](bool wait) {
        std::unique_lock<std::mutex> lock(mutex);
        while (written < runs && (pieces[written].done || wait)) {
            finished.wait(lock, [&] { return pieces[written].done; });
            Piece piece = std::move(pieces[written]);
            lock.unlock();
            ok =
                ok && piece.ok && writeChunk(file, "IDAT", piece.data.block.get(), piece.data.size);
            adler = written == 0
                        ? piece.adler
                        : adler32_combine(adler, piece.adler, static_cast<z_off_t>(piece.length));
            lock.lock();
            spare.push_back(std::move(piece.data));
            ++written;
            if (image.rowsDone && written < runs) {
                // The next run reads the row above its first.
                lock.unlock();
                image.rowsDone(rowOf(written) - 1);
                lock.lock();
            }
        }
    };
    {
        RunCompressor& compressor = *kept.compressors[0];
        Piece piece;
        for (int r; (r = take(piece)) >= 0;) {
            compress(compressor, piece, r);
            writeReady(false);
        }
    }
    writeReady(true);
    for (std::thread& helper : helpers) {
        helper.join();
    }
    if (!ok) {
        return "the picture could not be compressed and written";
    }
    unsigned char end[4];
    put32(end, static_cast<uint32_t>(adler));
    if (!writeChunk(file, "IDAT", end, 4) || !writeChunk(file, "IEND", nullptr, 0)) {
        return "the file could not be written";
    }
    return "";
}
