#pragma once
// Turning a picture upright by its EXIF orientation. No GL.
#include <cstddef>
#include <cstdint>

// True for an orientation that turns or mirrors the picture (2-8).
bool orientationTurns(std::uint32_t orientation);
// True for the orientations that swap width and height (5-8).
bool orientationSwaps(std::uint32_t orientation);

// Makes `pixels` (w x h, rows top first, `bytesPerPixel` each, no gap) upright for
// `orientation`; w and h become the upright size. Orientations 2-4 turn the pixels where they
// are; 5-8 need `scratch`, a buffer of the same size, whose content is lost. False (nothing
// changed) for a pixel size above 16 bytes or 5-8 without scratch.
bool orientPixels(unsigned char* pixels, unsigned& w, unsigned& h, unsigned bytesPerPixel,
                  std::uint32_t orientation, unsigned char* scratch);
