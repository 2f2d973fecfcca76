/*
 * Has lcms2 build its sRGB profile and serialise it to bytes on the first call; later calls get a
 * reference to those same bytes.
 */
#include "export/formats/SrgbProfile.h"

#include <lcms2.h>

const std::vector<unsigned char>& srgbIccProfile() {
    static const std::vector<unsigned char> profile = [] {
        std::vector<unsigned char> bytes;
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        cmsUInt32Number size = 0;
        // Called without a buffer, this only reports the size needed.
        if (srgb && cmsSaveProfileToMem(srgb, nullptr, &size) && size > 0) {
            bytes.resize(size);
            if (!cmsSaveProfileToMem(srgb, bytes.data(), &size)) {
                bytes.clear();
            }
        }
        if (srgb) {
            cmsCloseProfile(srgb);
        }
        return bytes;
    }();
    return profile;
}
