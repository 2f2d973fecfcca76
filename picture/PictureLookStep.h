#pragma once
// The look step of a decode: a decoded picture turned upright by its orientation and converted
// to sRGB by its colour description, as the options ask. Runs where the picture is decoded (in
// the decoder child, inside its sandbox: the file's profile is parsed there). No GL.
#include "picture/PictureDecode.h"
#include "picture/PictureLook.h"

#include <string>

// `pixels` are the picture's (its own buffer, or a mapping of where they were delivered); the
// picture's size, orientation and colour say what was done. A description that cannot be used
// leaves the pixels as stored and says why in `warning`, without the file's name.
void applyPictureLook(DecodedPicture& picture, unsigned char* pixels, const PictureLook& look,
                      const LookOptions& options, std::string& warning);
