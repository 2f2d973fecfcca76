#pragma once
#include "picture/PictureLoader.h"

#include <cstdint>
#include <string>

// Pictures are decoded in sandboxed processes. A decoder host is forked when the program starts
// it (startPictureDecoders), before it has any GL or X connection, or at the first decode
// (DecoderHost.cpp). It keeps one child forked and inside
// its sandbox (Sandbox.h), waiting; each picture goes to the waiting child, which decodes
// only that one, and the host starts the next once it is idle. The parent opens the file
// read-only and hands over the descriptor; the child puts the pixels into a memfd that the parent
// seals and maps, and answers on a pipe. The host reports how the child ended and ends it when
// the parent is done with it.

// What a decoder child works with once it is in its sandbox.
struct DecoderChild {
    int file = -1;   // the picture, open read-only
    int pixels = -1; // a memfd for the pixels
    int report = -1; // the pipe to the parent
    std::string name;
    DecodeLimit limit;
};

// The work done in a decoder child: it answers through decoderAnswer and returns (or ends the
// process). The kit's one task is decodePictureTask; tests hand in others.
using DecoderTask = void (*)(const DecoderChild& child);

// Decodes the picture in the child; the answer carries the picture's size and pixel format, or
// the decode step's kind of failure and its reason.
void decodePictureTask(const DecoderChild& child);

// Starts `task` on the file at `path` in a fresh decoder child.
std::unique_ptr<PictureJob> startDecoderJob(const std::string& path, const DecodeLimit& limit,
                                            DecoderTask task);

// The child's messages on its pipe, each written with one call.
struct DecoderHeaderMessage {
    std::uint32_t kind; // 'H': size known, 'U': the format tells it only by decoding
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t bitsPerPixel;
    std::uint64_t budget; // the memory the child allows itself from now on
};

// The answer: its fixed part, then `fieldBytes` bytes of tagged fields (DecoderWire.h), the
// failure's or the notice's reason among them. A picture's pixels are in the memfd.
struct DecoderResultMessage {
    std::uint32_t kind;  // 'R'
    std::uint32_t error; // a DecodeError; None for a picture
    std::int32_t level;  // of the notice that comes with a picture
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t bytesPerPixel;
    std::uint32_t sample;     // an SampleType
    std::uint32_t fieldBytes; // bytes of fields that follow
};

// The most bytes of fields an answer may carry, and of a reason's text.
constexpr std::uint32_t kDecoderFieldBytesMax = 64 << 10;
constexpr std::uint32_t kDecoderMessageMax = 2048;

// Writes a result message for `result` to the child's pipe.
void decoderAnswer(const DecoderChild& child, const DecodeResult& result);
