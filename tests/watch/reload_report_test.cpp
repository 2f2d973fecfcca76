// Reading a shader file with its checks: no display.
#include "kinds/ShaderFile.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Builds one scratch folder holding each kind of path the reader can meet, then runs one table
// over it: accepted files must come back byte for byte, refused ones must leave a single-line
// problem that starts with the full path.
TEST(ReadShaderSource, GoodFilesAreReadWholeAndBadOnesRefusedWithOneLine) {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/shader-source-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string good = "void main()\n{\n    gl_FragColor = vec4(1.0);\n}";
    std::ofstream(dir + "/good.frag", std::ios::binary) << good;
    std::ofstream(dir + "/empty.frag");
    std::ofstream(dir + "/nul.frag", std::ios::binary) << std::string("void main()\n{\n\0}\n", 16);
    std::ofstream(dir + "/huge.frag", std::ios::binary)
        << std::string(5 << 20, ' ') << "void main() {}\n";
    // Exactly the limit must still be accepted.
    std::ofstream(dir + "/limit.frag", std::ios::binary) << std::string(kMaxShaderBytes, ' ');
    fs::create_directory(dir + "/folder.frag");
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here,
    // so a reader that simply opened it would hang the test.
    ASSERT_EQ(mkfifo((dir + "/fifo.frag").c_str(), 0644), 0);

    struct Case {
        const char* name;
        bool ok;
        std::string text; // the source, or the problem
    };
    const Case cases[] = {
        {"good.frag", true, good},
        {"empty.frag", true, ""},
        {"limit.frag", true, std::string(kMaxShaderBytes, ' ')},
        {"missing.frag", false, "/missing.frag: No such file or directory"},
        {"nul.frag", false, "/nul.frag: holds a NUL byte on line 3; is it a shader file?"},
        {"huge.frag", false, "/huge.frag: larger than 1048576 bytes, too large for a shader"},
        {"folder.frag", false, "/folder.frag: is a folder, not a shader file"},
        {"fifo.frag", false, "/fifo.frag: is not a regular file"},
    };
    for (const Case& c : cases) {
        // Starts non-empty so that the check below proves a refusal clears the text.
        std::string text = "left over", problem;
        const bool ok = readShaderSource(dir + "/" + c.name, text, problem);
        EXPECT_EQ(ok, c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(text, c.text) << c.name;
        } else {
            EXPECT_EQ(text, "") << c.name;
            EXPECT_EQ(problem, dir + c.text) << c.name;
        }
    }
    fs::remove_all(dir);
}

} // namespace
