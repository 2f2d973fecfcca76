#pragma once
#include <vector>

// The ICC profile of sRGB (lcms2's), that marks a file whose colours are sRGB; made once, empty
// if lcms2 could not make it.
const std::vector<unsigned char>& srgbIccProfile();
