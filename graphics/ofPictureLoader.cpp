#include "graphics/ofPictureLoader.h"

#include <utility>

namespace {

// Decodes in the calling process, at once.
class InProcessJob : public ofPictureJob {
public:
    explicit InProcessJob(ofDecodeResult r) : result(std::move(r)) {}
    bool ready() override { return true; }
    ofDecodeResult take() override { return std::move(result); }

private:
    ofDecodeResult result;
};

} // namespace

std::unique_ptr<ofPictureJob> ofStartPictureDecode(const std::string& path,
                                                   const ofDecodeLimit& limit) {
    return std::make_unique<InProcessJob>(ofDecodePicture(path, limit));
}
