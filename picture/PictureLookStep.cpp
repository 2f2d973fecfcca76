/*
 * Applies a scanned look to decoded pixels in two optional steps, colour conversion and then
 * turning, and records the outcome in the picture. A step that fails adds its reason to the
 * warning and the decode carries on.
 */
#include "picture/PictureLookStep.h"

#include "picture/ColourManage.h"
#include "picture/Orientation.h"

#include <utility>

void applyPictureLook(DecodedPicture& picture, unsigned char* pixels, const PictureLook& look,
                      const LookOptions& options, std::string& warning) {
    // 0 is also what the scan leaves when it finds no orientation, so a number above 8 is treated
    // as none, but with a warning.
    picture.orientation = look.orientation <= 8 ? look.orientation : 0;
    if (look.orientation > 8) {
        warning = "its EXIF orientation " + std::to_string(look.orientation) +
                  " is not one of 1-8; shown as stored";
    }
    if (options.colour == ColourMode::Display) {
        std::string problem;
        picture.colour = convertToSrgb(pixels, picture.width, picture.height, picture.channels(),
                                       picture.sample, look, problem);
        if (!problem.empty()) {
            warning = (warning.empty() ? "" : warning + "; ") + problem + "; colours as stored";
        }
    }
    if (options.autoOrient && orientationTurns(picture.orientation)) {
        // On huge pages, faulted in at once: page by page, the faults cost as much as the turn.
        PixelBuffer scratch;
        // A turn that swaps width and height gets a second buffer as large as the picture; for the
        // others scratch stays empty and its data() is null.
        if (orientationSwaps(picture.orientation)) {
            scratch = PixelBuffer::allocate(std::size_t(picture.width) * picture.height *
                                            picture.bytesPerPixel);
        }
        if (!orientPixels(pixels, picture.width, picture.height, picture.bytesPerPixel,
                          picture.orientation, scratch.data())) {
            warning = (warning.empty() ? "" : warning + "; ") +
                      "no memory to turn it upright; shown as stored";
        } else if (orientationSwaps(picture.orientation)) {
            // The full size has to swap with the sides, or it would describe the picture as it lay
            // before the turn.
            std::swap(picture.fullWidth, picture.fullHeight);
        }
    }
}
