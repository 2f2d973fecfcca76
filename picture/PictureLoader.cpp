/*
 * Hands a picture's path and limit to startDecoderJob, with decodePictureTask as the task.
 */
#include "picture/PictureLoader.h"

#include "picture/DecoderProcess.h"

std::unique_ptr<PictureJob> startPictureDecode(const std::string& path, const DecodeLimit& limit) {
    return startDecoderJob(path, limit, decodePictureTask);
}
