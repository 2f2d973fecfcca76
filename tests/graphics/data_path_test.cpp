/*
 * Checks ofToDataPath against a table of names: relative ones get "data/" in front, while
 * absolute, drive-letter and already prefixed ones come back unchanged.
 */
#include "util/ofDataPath.h"

#include <gtest/gtest.h>

namespace {

TEST(DataPath, NamesOutsideTheDataFolderGetItsRoot) {
    const struct {
        const char* name;
        const char* path;
    } cases[] = {
        {"foo.png", "data/foo.png"},
        {"data/x", "data/x"},
        {"/abs", "/abs"},
        {"C:x", "C:x"},
        {"c:\\pictures\\x.png", "c:\\pictures\\x.png"},
        {"sub/dir/x.png", "data/sub/dir/x.png"},
        {"datax.png", "data/datax.png"}, // only the folder "data/" counts, not the prefix "data"
        {"data", "data/data"},
        {"./data/x", "data/./data/x"},
        {":x", "data/:x"},
        {"", "data/"},
    };
    for (const auto& c : cases) {
        // Quoting the name in the failure message keeps the empty one visible.
        EXPECT_EQ(ofToDataPath(c.name), c.path) << '"' << c.name << '"';
    }
}

} // namespace
