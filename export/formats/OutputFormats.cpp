/*
 * Keeps one list of format names and expands it twice, first into declarations and then into a
 * table of pointers, so the two cannot drift apart. Lookups by extension walk that table in order.
 */
#include "export/formats/OutputFormats.h"

#include <algorithm>
#include <cctype>

// Each format is defined in the file of its name beside this one; adding one is its file and
// its line here.
#define EACH_OUTPUT_FORMAT(FORMAT)                                                                 \
    FORMAT(pngFormat)                                                                              \
    FORMAT(jpegFormat)                                                                             \
    FORMAT(bmpFormat)                                                                              \
    FORMAT(tiffFormat)                                                                             \
    FORMAT(tgaFormat)                                                                              \
    FORMAT(exrFormat)                                                                              \
    FORMAT(pfmFormat)                                                                              \
    FORMAT(hdrFormat)                                                                              \
    FORMAT(webpFormat)                                                                             \
    FORMAT(avifFormat)                                                                             \
    FORMAT(jxlFormat)

// The definitions must say `extern const` too: a plain const at namespace scope is private to its
// own file and would not link.
#define DECLARE_FORMAT(format) extern const OutputFormat format;
EACH_OUTPUT_FORMAT(DECLARE_FORMAT)
#undef DECLARE_FORMAT

const std::vector<const OutputFormat*>& outputFormats() {
#define LIST_FORMAT(format) &format,
    // Built once, on the first call; it holds only addresses, so the entries themselves are never
    // copied.
    static const std::vector<const OutputFormat*> formats = {EACH_OUTPUT_FORMAT(LIST_FORMAT)};
#undef LIST_FORMAT
    return formats;
}

const OutputFormat* findOutputFormat(const std::string& extension) {
    std::string lower = extension;
    // "JXL" becomes "jxl" to match the lower-case entries. The lambda takes unsigned char because
    // std::tolower is undefined for negative values other than EOF.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const OutputFormat* format : outputFormats()) {
        for (const char* known : format->extensions) {
            // Unused extension slots are null and must be skipped before the comparison, which
            // would read through them. If two formats listed the same extension, the earlier one
            // would win.
            if (known && lower == known) {
                return format;
            }
        }
    }
    return nullptr;
}
