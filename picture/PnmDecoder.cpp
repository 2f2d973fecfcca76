/*
 * Reads binary PGM, PPM and PAM pictures and turns them into packed 8- or 16-bit pixels. The
 * second byte of the file picks one of two header readers; both fill the same layout, whose ranges
 * pnmParse then checks so that the scaling can divide by the maximum value. The decoder runs in
 * two steps that share state: readHeader loads the whole file and keeps its bytes, layout and
 * header, and decode walks the samples from there and releases the file. A successful readHeader
 * must therefore come before decode.
 */
#include "picture/PnmDecoder.h"

#include "picture/FileBytes.h"
#include "picture/PictureDecoder.h"

#include <cstring>
#include <utility>

namespace {

// The six characters of C's isspace in the default locale, whatever locale is set.
bool space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The next decimal number of a P5/P6 header, past white space and comments.
bool number(const unsigned char* file, std::size_t size, std::size_t& at, unsigned& value) {
    // A comment stops at its line end, which the next turn skips as white space, so comments and
    // blank lines may follow each other.
    for (;;) {
        while (at < size && space(file[at])) {
            ++at;
        }
        if (at < size && file[at] == '#') {
            while (at < size && file[at] != '\n' && file[at] != '\r') {
                ++at;
            }
            continue;
        }
        break;
    }
    if (at >= size || file[at] < '0' || file[at] > '9') {
        return false;
    }
    // The check after each digit keeps v within 32 bits before the next multiplication, so the
    // 64-bit sum cannot wrap: 4294967295 passes, 4294967296 is refused.
    std::uint64_t v = 0;
    while (at < size && file[at] >= '0' && file[at] <= '9') {
        v = v * 10 + (file[at++] - '0');
        if (v > 0xFFFFFFFFu) {
            return false;
        }
    }
    value = static_cast<unsigned>(v);
    return true;
}

// Width, height and maximum value are read in that order after the two magic bytes; their ranges
// are left to pnmParse.
bool parseNetpbm(const unsigned char* file, std::size_t size, PnmLayout& layout,
                 std::string& error) {
    std::size_t at = 2;
    if (!number(file, size, at, layout.width) || !number(file, size, at, layout.height) ||
        !number(file, size, at, layout.maxValue)) {
        error = "its header is damaged";
        return false;
    }
    // Exactly one white space byte ends the header. Skipping more would eat into the picture,
    // since a first sample of 10 or 32 looks like white space.
    if (at >= size || !space(file[at])) {
        error = "its header is damaged";
        return false;
    }
    layout.headerBytes = at + 1;
    // pnmParse sends only P5 and P6 here, so what is not grey is RGB.
    layout.depth = file[1] == '5' ? 1 : 3;
    return true;
}

// A PAM header: lines of a keyword and its value up to ENDHDR.
bool parsePam(const unsigned char* file, std::size_t size, PnmLayout& layout, std::string& error) {
    // Past the magic and the white space byte that pnmSniff has checked.
    std::size_t at = 3;
    std::string tupleType;
    bool width = false, height = false, depth = false, maxValue = false;
    for (;;) {
        if (at >= size) {
            error = "its header has no end";
            return false;
        }
        std::size_t end = at;
        while (end < size && file[end] != '\n') {
            ++end;
        }
        std::string line(reinterpret_cast<const char*>(file + at), end - at);
        at = end + 1;
        // This also removes the carriage return of a CRLF line; with it left on, ENDHDR would not
        // compare equal and no number would fill its value.
        while (!line.empty() && space(static_cast<unsigned char>(line.back()))) {
            line.pop_back();
        }
        std::size_t start = 0;
        while (start < line.size() && space(static_cast<unsigned char>(line[start]))) {
            ++start;
        }
        line.erase(0, start);
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (line == "ENDHDR") {
            break;
        }
        // Further blanks stay at the front of the value, where number skips them. A numeric
        // keyword standing alone gets an empty value and is refused below.
        const std::size_t gap = line.find_first_of(" \t");
        const std::string key = line.substr(0, gap);
        const std::string value = gap == std::string::npos ? "" : line.substr(gap + 1);
        if (key == "TUPLTYPE") {
            tupleType = value;
            continue;
        }
        const unsigned char* v = reinterpret_cast<const unsigned char*>(value.c_str());
        std::size_t i = 0;
        unsigned n = 0;
        // The number must fill the whole value: "12" passes, "12 3" and "12x" do not.
        if (!number(v, value.size(), i, n) || i != value.size()) {
            error = "its header line " + key + " has no whole number";
            return false;
        }
        if (key == "WIDTH") {
            layout.width = n, width = true;
        } else if (key == "HEIGHT") {
            layout.height = n, height = true;
        } else if (key == "DEPTH") {
            layout.depth = n, depth = true;
        } else if (key == "MAXVAL") {
            layout.maxValue = n, maxValue = true;
        } else {
            error = "its header has the unknown line " + key;
            return false;
        }
    }
    // Flags are kept because a 0 in the layout could mean a missing line or a declared zero. When
    // a line is repeated, its last value stands.
    if (!width || !height || !depth || !maxValue) {
        error = "its header lacks WIDTH, HEIGHT, DEPTH or MAXVAL";
        return false;
    }
    // decode gathers a pixel in an array of four samples, which this bound keeps from overrunning.
    if (layout.depth < 1 || layout.depth > 4) {
        error = "its DEPTH " + std::to_string(layout.depth) + " is not 1 to 4";
        return false;
    }
    (void)tupleType; // the depth says all this decode needs
    layout.headerBytes = at;
    return true;
}

// One sample scaled from 0..maxValue to 0..top, rounded.
inline unsigned scale(unsigned v, unsigned maxValue, unsigned top) {
    // A sample above the declared maximum counts as the maximum, so the result stays within top.
    if (v > maxValue) {
        v = maxValue;
    }
    // Half the divisor is added to round: 500 of 1000 to 255 gives (127500 + 500) / 1000 = 128.
    // The largest case, 65535 * 65535 + 32767, still fits 32 bits.
    return (v * top + maxValue / 2) / maxValue;
}

} // namespace

bool pnmSniff(const unsigned char* head, std::size_t size) {
    return size >= 3 && head[0] == 'P' && (head[1] == '5' || head[1] == '6' || head[1] == '7') &&
           space(head[2]);
}

bool pnmParse(const unsigned char* file, std::size_t size, PnmLayout& layout, std::string& error) {
    // Nothing of an earlier parse may survive a failure.
    layout = PnmLayout{};
    if (!pnmSniff(file, size)) {
        error = "not a binary PGM, PPM or PAM file";
        return false;
    }
    const bool ok = file[1] == '7' ? parsePam(file, size, layout, error)
                                   : parseNetpbm(file, size, layout, error);
    if (!ok) {
        return false;
    }
    if (layout.width == 0 || layout.height == 0) {
        error = "it declares a size of " + std::to_string(layout.width) + "x" +
                std::to_string(layout.height);
        return false;
    }
    // Zero would make scale divide by zero, and above 65535 a sample would need more than two
    // bytes.
    if (layout.maxValue < 1 || layout.maxValue > 65535) {
        error = "its maximum value " + std::to_string(layout.maxValue) + " is not 1 to 65535";
        return false;
    }
    return true;
}

namespace {

class PnmDecoder : public PictureDecoder {
public:
    // Reads the whole file, not just its header, because decode takes the samples from the same
    // bytes.
    DecoderStep readHeader(PictureFile& file, PictureHeader& header,
                           DecodeResult& result) override {
        bytes = readFileBytes(fileno(file.stream));
        std::string error;
        if (!bytes) {
            result = decodeFailure(DecodeError::CannotRead, file.name, "cannot be read");
            return DecoderStep::Failed;
        }
        if (!pnmParse(bytes.data(), bytes.size(), layout, error)) {
            result = decodeFailure(DecodeError::Corrupt, file.name, error);
            return DecoderStep::Failed;
        }
        header.known = true;
        header.width = layout.width;
        header.height = layout.height;
        // Grey and alpha is decoded as RGBA: the bits a decoded pixel takes.
        header.bitsPerPixel = layout.channels() * layout.sampleBytes() * 8;
        // decode passes this same header to out.begin.
        told = header;
        return DecoderStep::Done;
    }

    DecoderStep decode(PictureFile& file, const DecodeLimit& limit, PictureOutput& out,
                       DecodeResult& result) override {
        const std::uint64_t samples = std::uint64_t(layout.width) * layout.height * layout.depth;
        if ((bytes.size() - layout.headerBytes) / layout.sampleBytes() < samples) {
            result = decodeFailure(DecodeError::Corrupt, file.name, "it is truncated");
            return DecoderStep::Failed;
        }
        // Wide output needs both a two-byte file and a caller that accepts it. Otherwise two-byte
        // samples are scaled down: 32768 of 65535 becomes 128.
        const bool wide = layout.maxValue > 255 && limit.shortSamples;
        const SampleType sample = wide ? SampleType::Short : SampleType::Byte;
        const unsigned channels = layout.channels();
        const unsigned bytesPerPixel = channels * bytesPerSample(sample);
        out.begin(told);
        PixelBuffer buffer = out.allocate(layout.width, layout.height, bytesPerPixel, result);
        if (!buffer) {
            return DecoderStep::Failed;
        }
        const unsigned char* in = bytes.data() + layout.headerBytes;
        const unsigned top = wide ? 65535 : 255;
        // With equal ranges the sample is already right, and the division is spared for each one.
        const bool exact = layout.maxValue == top;
        const std::size_t pixels = std::size_t(layout.width) * layout.height;
        for (std::size_t p = 0; p < pixels; ++p) {
            unsigned v[4];
            for (unsigned c = 0; c < layout.depth; ++c) {
                // Two-byte samples are stored high byte first: 1 then 2 is 258.
                const unsigned s =
                    layout.sampleBytes() == 2 ? (unsigned(in[0]) << 8) | in[1] : in[0];
                in += layout.sampleBytes();
                v[c] = exact ? s : scale(s, layout.maxValue, top);
            }
            // Alpha has to move before its slot is overwritten with grey: 200, 50 becomes 200,
            // 200, 200, 50.
            if (layout.depth == 2) { // grey and alpha: RGBA
                v[3] = v[1];
                v[1] = v[2] = v[0];
            }
            if (wide) {
                // The cast comes before the offset, so p * channels counts 16-bit samples, not
                // bytes.
                std::uint16_t* to = reinterpret_cast<std::uint16_t*>(buffer.data()) + p * channels;
                for (unsigned c = 0; c < channels; ++c) {
                    to[c] = static_cast<std::uint16_t>(v[c]);
                }
            } else {
                unsigned char* to = buffer.data() + p * channels;
                for (unsigned c = 0; c < channels; ++c) {
                    to[c] = static_cast<unsigned char>(v[c]);
                }
            }
        }
        // The file's bytes are no longer needed, and a further decode would need readHeader again.
        bytes.reset();
        result = DecodeResult();
        result.ok = true;
        result.picture.width = layout.width;
        result.picture.height = layout.height;
        result.picture.bytesPerPixel = bytesPerPixel;
        result.picture.sample = sample;
        result.picture.greyWithAlpha = layout.depth == 2;
        result.picture.pixels = std::move(buffer);
        return DecoderStep::Done;
    }

private:
    // The whole file, held from readHeader until decode has converted it.
    PixelBuffer bytes;
    PnmLayout layout;
    PictureHeader told;
};

bool takes(const PictureFile& file, const DecodeLimit&) {
    return pnmSniff(file.head, file.headSize);
}

std::unique_ptr<PictureDecoder> make() {
    return std::make_unique<PnmDecoder>();
}

} // namespace

const PictureDecoderFamily kPnmDecoder = {"PNM", takes, make};
