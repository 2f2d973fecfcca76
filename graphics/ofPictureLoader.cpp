/*
 * Starts a picture decode by passing ofDecodePictureTask to ofStartDecoderJob; the caller owns the
 * returned job.
 */
#include "graphics/ofPictureLoader.h"

#include "graphics/ofDecoderProcess.h"

std::unique_ptr<ofPictureJob> ofStartPictureDecode(const std::string& path,
                                                   const ofDecodeLimit& limit) {
    return ofStartDecoderJob(path, limit, ofDecodePictureTask);
}
