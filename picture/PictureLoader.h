#pragma once
#include "picture/PictureDecode.h"

#include <memory>
#include <string>

// A picture decode under way. Every picture the kit loads goes through here, so that where and
// how decoding happens is decided in one place.
class PictureJob {
public:
    virtual ~PictureJob() = default;
    // True once the result is there; never blocks.
    virtual bool ready() = 0;
    // Blocks until the decode has ended and hands over its result; call once.
    virtual DecodeResult take() = 0;
};

// Starts decoding the file at `path` (used as it is) for a texture with the given limit.
std::unique_ptr<PictureJob> startPictureDecode(const std::string& path, const DecodeLimit& limit);

// Starts the sandboxed decoders' host (DecoderProcess.h) unless it runs already. A program calls
// it first thing, while it is small and has no thread, GL driver or X connection that a fork
// would copy; otherwise the first decode starts it.
void startPictureDecoders();
