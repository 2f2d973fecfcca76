/*
 * Starts each picture decode as a decoder job that is given ofDecodePictureTask to run.
 */
#include "picture/ofPictureLoader.h"

#include "picture/ofDecoderProcess.h"

std::unique_ptr<ofPictureJob> ofStartPictureDecode(const std::string& path,
                                                   const ofDecodeLimit& limit) {
    return ofStartDecoderJob(path, limit, ofDecodePictureTask);
}
