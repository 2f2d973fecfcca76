// Makes the hostile-input corpus: for each case a folder with a spoiled data/ and the exact
// standard output the viewer owes for it.
//
//   hostile_corpus OUT GOOD_DATA [CASE...]
//
// GOOD_DATA is the viewer's own data folder (its shader pair); every case starts from it and a
// small generated picture and spoils one thing. What the viewer must print is worked out here
// with the real driver (an unmapped window's GL context on $DISPLAY): the shader build's
// report for the spoiled sources, and the error line for a picture beyond the texture limit.
#include "files.h"
#include "hostile_corpus.h"
#include "util/ofGL.h"

#include <FreeImage.h>
#include <X11/Xlib.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <epoxy/glx.h>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace fs = std::filesystem;

namespace {

// --- PNG pieces -------------------------------------------------------------------------------

uint32_t crc32(const std::string& bytes) {
    // Bit-by-bit form of the CRC-32 that PNG puts behind each chunk: the register starts at all
    // ones, takes each byte in at its low end and is inverted on return. Speed does not matter
    // here because the inputs are small.
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) {
            // The subtraction makes a mask without a branch: a low bit of 1 gives 0xFFFFFFFF and
            // the polynomial is mixed in, a low bit of 0 gives 0 and only the shift remains.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// PNG stores its integers with the most significant byte first, whatever the host's order: 64
// becomes the bytes 00 00 00 40.
std::string bigEndian(uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// The length field counts the data alone, while the CRC covers type and data but not the length.
// An empty chunk such as IEND therefore has length 0 and still carries a CRC over its four type
// letters.
std::string pngChunk(const std::string& type, const std::string& data) {
    return bigEndian(static_cast<uint32_t>(data.size())) + type + data +
           bigEndian(crc32(type + data));
}

const std::string pngSignature = "\x89PNG\r\n\x1a\n";

struct ChunkSpan {
    size_t start, dataStart, end; // chunk start, its data, one past its CRC
};

// Walks the chunks from behind the signature by their declared lengths. A type that occurs more
// than once keeps its first span, because emplace leaves an existing key alone.
std::map<std::string, ChunkSpan> pngChunks(const std::string& png) {
    std::map<std::string, ChunkSpan> chunks;
    size_t at = pngSignature.size();
    // A chunk takes at least 12 bytes: 4 of length, 4 of type and 4 of CRC. Fewer bytes than that
    // end the walk, so an empty string gives an empty map.
    while (at + 12 <= png.size()) {
        const auto* p = reinterpret_cast<const unsigned char*>(png.data() + at);
        const size_t length = (size_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
        const std::string type = png.substr(at + 4, 4);
        chunks.emplace(type, ChunkSpan{at, at + 8, at + 12 + length});
        at += 12 + length;
    }
    return chunks;
}

// A header that claims w x h RGB with a few bytes of valid zlib data behind it.
std::string pngClaiming(uint32_t w, uint32_t h) {
    // After width and height come bit depth 8, colour type 2 (RGB), and zero for compression,
    // filter and interlace. The explicit length 5 is needed because the literal holds NUL bytes,
    // at the first of which a plain conversion would stop.
    const std::string header = bigEndian(w) + bigEndian(h) + std::string("\x08\x02\x00\x00\x00", 5);
    std::string zlib = "\x78\x01";                  // deflate, no preset dictionary
    // The bytes are the final-block flag, the length 0x0010 and its complement 0xFFEF, both low
    // byte first.
    zlib += std::string("\x01\x10\x00\xef\xff", 5); // one final stored block of 16 bytes
    zlib += std::string(16, '\0');                  // a filter byte and 15 sample bytes
    // Adler-32 keeps two sums: the first starts at 1 and stays 1 over zero bytes, the second adds
    // it 16 times and reaches 16, hence 0x00100001.
    zlib += std::string("\x00\x10\x00\x01", 4);     // Adler-32 of 16 zero bytes
    return pngSignature + pngChunk("IHDR", header) + pngChunk("IDAT", zlib) + pngChunk("IEND", "");
}

// --- pictures through FreeImage ---------------------------------------------------------------

std::string saveToBytes(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, const fs::path& scratch) {
    const bool ok = FreeImage_Save(format, bitmap, scratch.c_str(), 0);
    // Takes over the bitmap: it is released here whether or not the save worked, so callers can
    // pass a freshly made picture straight in. A failed save yields an empty string.
    FreeImage_Unload(bitmap);
    std::string bytes = ok ? readFile(scratch) : std::string();
    fs::remove(scratch);
    return bytes;
}

// Red grows with x, green with y, and blue mixes both, so neighbouring pixels differ. Scaling by
// 255 / w stays below 255: at width 64 the last column has 63 * 255 / 64 = 251. The caller owns
// the bitmap.
FIBITMAP* rgbPicture(int w, int h) {
    FIBITMAP* bitmap = FreeImage_Allocate(w, h, 24);
    for (int y = 0; y < h; ++y) {
        BYTE* p = FreeImage_GetScanLine(bitmap, y);
        for (int x = 0; x < w; ++x, p += 3) {
            p[FI_RGBA_RED] = static_cast<BYTE>(x * 255 / w);
            p[FI_RGBA_GREEN] = static_cast<BYTE>(y * 255 / h);
            p[FI_RGBA_BLUE] = static_cast<BYTE>((x ^ y) & 255);
        }
    }
    return bitmap;
}

// Pixel has to be the struct or number type that FreeImage uses for `type`, since the scan line is
// merely reinterpreted as an array of it. `fill` gets each pixel by reference with its x and y.
template <typename Pixel, typename Fill>
FIBITMAP* typedPicture(FREE_IMAGE_TYPE type, int w, int h, Fill fill) {
    FIBITMAP* bitmap = FreeImage_AllocateT(type, w, h);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<Pixel*>(FreeImage_GetScanLine(bitmap, y));
        for (int x = 0; x < w; ++x) {
            fill(row[x], x, y);
        }
    }
    return bitmap;
}

FIBITMAP* oneBitPicture(int w, int h) {
    FIBITMAP* bitmap = FreeImage_Allocate(w, h, 1);
    RGBQUAD* palette = FreeImage_GetPalette(bitmap);
    palette[0] = {0, 0, 0, 0};
    palette[1] = {255, 255, 255, 0};
    for (int y = 0; y < h; ++y) {
        BYTE* row = FreeImage_GetScanLine(bitmap, y);
        for (int x = 0; x < w; ++x) {
            // Squares of 4 x 4 pixels alternate, and a set bit selects palette entry 1, white. The
            // leftmost pixel is the highest bit: x = 5, y = 0 lies in an odd square and sets 0x80
            // >> 5 = 0x04 in byte 0. Black squares rely on the new bitmap starting out zeroed.
            if (((x / 4) + (y / 4)) % 2) {
                row[x / 8] |= static_cast<BYTE>(0x80 >> (x % 8));
            }
        }
    }
    return bitmap;
}

// A linear congruential generator modulo 2^32, so the same seed gives the same bytes on each run
// and the corpus is repeatable. The top byte is used because the low bits of such a generator
// repeat after short periods. Seed 1 steps to 1015568748, whose top byte is 60.
std::string randomBytes(size_t n, uint32_t seed) {
    std::string bytes(n, '\0');
    for (char& c : bytes) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return bytes;
}

// The search resumes behind the inserted text. Otherwise turning "\n" into "\r\n" would find the
// newline it had just written and never end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// --- the driver's verdict ---------------------------------------------------------------------

class Driver {
public:
    // Must succeed before textureLimit() or shaderReport() is called, as both work on the context
    // made current here. A false return can leave some members set, which the destructor allows
    // for.
    bool open() {
        dpy = XOpenDisplay(nullptr);
        if (!dpy) {
            return false;
        }
        int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, None};
        XVisualInfo* visual = glXChooseVisual(dpy, DefaultScreen(dpy), attributes);
        if (!visual) {
            return false;
        }
        XSetWindowAttributes swa{};
        // The chosen visual may differ from the root window's, and a window needs a colormap that
        // matches its own visual.
        swa.colormap = XCreateColormap(dpy, DefaultRootWindow(dpy), visual->visual, AllocNone);
        window = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, 16, 16, 0, visual->depth,
                               InputOutput, visual->visual, CWColormap, &swa);
        context = glXCreateContext(dpy, visual, nullptr, True);
        XFree(visual);
        return context && glXMakeCurrent(dpy, window, context);
    }

    ~Driver() {
        if (dpy) {
            // The context is released from this thread before it is destroyed. The window and
            // colormap are not freed one by one: closing the connection makes the X server drop
            // them.
            glXMakeCurrent(dpy, None, nullptr);
            if (context) {
                glXDestroyContext(dpy, context);
            }
            XCloseDisplay(dpy);
        }
    }

    // The largest picture side the viewer's texture can take: its textures are rectangle
    // textures when the driver has them.
    int textureLimit() {
        GLint size = 0;
        glGetIntegerv(epoxy_has_gl_extension("GL_ARB_texture_rectangle")
                          ? GL_MAX_RECTANGLE_TEXTURE_SIZE_ARB
                          : GL_MAX_TEXTURE_SIZE,
                      &size);
        return size;
    }

    // What building the program from these two files prints: a source file is read line by
    // line with every line given a line end, so its text is its bytes plus one "\n".
    std::string shaderReport(const std::string& vertexFile, const std::string& fragmentFile) {
        std::string out;
        auto error = [&](const std::string& message) { out += "OF_ERROR: " + message + "\n"; };
        auto shaderLog = [&](GLuint shader, const std::string& label) {
            GLint length = 0;
            glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
            // The reported length includes the terminating NUL, so 1 means an empty log and prints
            // nothing. Going through c_str() below drops that NUL and any unused tail of the
            // buffer.
            if (length > 1) {
                std::string log(static_cast<size_t>(length), '\0');
                glGetShaderInfoLog(shader, length, &length, log.data());
                error(label + " shader reports:\n" + log.c_str());
            }
        };
        auto compile = [&](GLenum kind, const std::string& file, const std::string& label) {
            const std::string text = file + "\n";
            const char* source = text.data();
            const GLint length = static_cast<GLint>(text.size());
            GLuint shader = glCreateShader(kind);
            // The length is passed explicitly so that NUL bytes inside a spoiled source reach the
            // driver instead of ending the text early. An empty file arrives as a single "\n".
            glShaderSource(shader, 1, &source, &length);
            glCompileShader(shader);
            GLint status = 0;
            glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
            if (status != GL_TRUE) {
                error(label + " shader failed to compile.");
                shaderLog(shader, label);
            }
            return std::make_pair(shader, status == GL_TRUE);
        };

        // Both shaders are compiled even if the first fails, so two bad sources give two reports,
        // vertex first. This order is part of the expected text.
        const auto [vertex, vertexOk] = compile(GL_VERTEX_SHADER, vertexFile, "Vertex");
        const auto [fragment, fragmentOk] = compile(GL_FRAGMENT_SHADER, fragmentFile, "Fragment");
        if (vertexOk && fragmentOk) {
            GLuint program = glCreateProgram();
            glAttachShader(program, vertex);
            glAttachShader(program, fragment);
            glLinkProgram(program);
            GLint linked = 0;
            glGetProgramiv(program, GL_LINK_STATUS, &linked);
            // A failed link is reported under both shaders' names, each followed by that shader's
            // own log if it has one. The program's log comes after them.
            if (linked != GL_TRUE) {
                error("Vertex shader failed to link.");
                shaderLog(vertex, "Vertex");
                error("Fragment shader failed to link.");
                shaderLog(fragment, "Fragment");
            }
            GLint length = 0;
            glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
            // Outside the link check on purpose: a program that links can still have a log, and
            // its text then belongs to the expected output.
            if (length > 1) {
                std::string log(static_cast<size_t>(length), '\0');
                glGetProgramInfoLog(program, length, &length, log.data());
                error(std::string("Shader program reports:\n") + log.c_str());
            }
            glDeleteProgram(program);
        }
        glDeleteShader(vertex);
        glDeleteShader(fragment);
        return out;
    }

private:
    Display* dpy = nullptr;
    Window window = 0;
    GLXContext context = nullptr;
};

// Only the pixel budget limits what the window shows: a picture beyond the texture size is
// shown from a reduced copy.
std::string overBudgetLine(long long w, long long h) {
    return "OF_ERROR: ofImage - picture of " + std::to_string(w) + "x" + std::to_string(h) +
           " has " + std::to_string(w * h) + " pixels, more than the budget of 134217728 "
           "(--max-pixels N raises it)\n";
}

// --- the cases --------------------------------------------------------------------------------

struct Folder {
    std::string picture; // bytes of data/foo.png
    // When set, data/foo.png is created as a directory and the bytes in `picture` are not written.
    bool pictureIsDirectory = false;
    std::string vertex;      // bytes of data/myShader.vert
    std::string fragment;    // bytes of data/myShader.frag
    // Stays empty unless the case expects an oversize line; it then goes behind the shader report.
    std::string pictureLine; // what loading the picture prints
};

bool makeCase(const std::string& name, const fs::path& out, const fs::path& goodData,
              Driver& driver) {
    const fs::path scratch = out / ("." + name + ".tmp");
    Folder f;
    f.vertex = readFile(goodData / "myShader.vert");
    f.fragment = readFile(goodData / "myShader.frag");
    f.picture = saveToBytes(rgbPicture(64, 48), FIF_PNG, scratch);
    const std::string good = f.picture;
    const auto chunks = pngChunks(good);

    const std::map<std::string, std::function<void()>> spoil = {
        {"png_cut_in_signature", [&] { f.picture = good.substr(0, 5); }},
        {"png_cut_in_header", [&] { f.picture = good.substr(0, chunks.at("IHDR").dataStart + 6); }},
        {"png_cut_after_header", [&] { f.picture = good.substr(0, chunks.at("IHDR").end); }},
        {"png_cut_in_data",
         [&] {
             const ChunkSpan idat = chunks.at("IDAT");
             f.picture = good.substr(0, (idat.dataStart + idat.end) / 2);
         }},
        {"png_cut_before_end", [&] { f.picture = good.substr(0, chunks.at("IEND").start); }},
        {"empty_file", [&] { f.picture.clear(); }},
        {"text_file", [&] { f.picture = "This is not a picture.\n"; }},
        {"directory", [&] { f.pictureIsDirectory = true; }},
        {"huge_header",
         [&] {
             f.picture = pngClaiming(60000, 60000);
             f.pictureLine = overBudgetLine(60000, 60000);
         }},
        {"grey16",
         [&] {
             f.picture = saveToBytes(typedPicture<uint16_t>(FIT_UINT16, 40, 30,
                                                            [](uint16_t& p, int x, int y) {
                                                                p = uint16_t(x * 1600 + y * 50);
                                                            }),
                                     FIF_PNG, scratch);
         }},
        {"rgba16",
         [&] {
             f.picture =
                 saveToBytes(typedPicture<FIRGBA16>(FIT_RGBA16, 40, 30,
                                                    [](FIRGBA16& p, int x, int y) {
                                                        p = {uint16_t(x * 1600), uint16_t(y * 2100),
                                                             40000, uint16_t(65535 - x * 900)};
                                                    }),
                             FIF_PNG, scratch);
         }},
        {"hdr",
         [&] {
             f.picture = saveToBytes(typedPicture<FIRGBF>(FIT_RGBF, 40, 30,
                                                          [](FIRGBF& p, int x, int y) {
                                                              p = {x * 0.25f, y * 0.1f, 3.0f};
                                                          }),
                                     FIF_HDR, scratch);
         }},
        {"one_bit", [&] { f.picture = saveToBytes(oneBitPicture(40, 30), FIF_PNG, scratch); }},
        {"too_wide",
         [&] {
             // Shown from a copy reduced to fit a texture: no line.
             const int limit = driver.textureLimit();
             f.picture = saveToBytes(rgbPicture(limit + 1, 2), FIF_PNG, scratch);
         }},
        {"vert_empty", [&] { f.vertex.clear(); }},
        {"frag_empty", [&] { f.fragment.clear(); }},
        {"vert_random", [&] { f.vertex = randomBytes(4096, 1); }},
        {"frag_random", [&] { f.fragment = randomBytes(4096, 2); }},
        {"vert_nul",
         [&] {
             const size_t main = f.vertex.find("void main");
             f.vertex.insert(main == std::string::npos ? f.vertex.size() / 2 : main,
                             std::string(3, '\0'));
         }},
        {"frag_nul", [&] { f.fragment += std::string(3, '\0'); }},
        {"crlf",
         [&] {
             f.vertex = replaceAll(f.vertex, "\n", "\r\n");
             f.fragment = replaceAll(f.fragment, "\n", "\r\n");
         }},
        {"megabytes",
         [&] {
             for (int i = 0; i < 60000; ++i) {
                 f.vertex += "// " + std::string(60, 'a' + i % 26) + "\n";
             }
             f.fragment += "// " + std::string(4 << 20, 'x') + "\n";
         }},
    };
    const auto it = spoil.find(name);
    if (it == spoil.end()) {
        std::fprintf(stderr, "no case named %s\n", name.c_str());
        return false;
    }
    it->second();

    const fs::path folder = out / name;
    fs::remove_all(folder);
    fs::create_directories(folder / "data");
    if (f.pictureIsDirectory) {
        fs::create_directory(folder / "data" / "foo.png");
    } else {
        writeFile(folder / "data" / "foo.png", f.picture);
    }
    writeFile(folder / "data" / "myShader.vert", f.vertex);
    writeFile(folder / "data" / "myShader.frag", f.fragment);
    writeFile(folder / "expected-stdout",
              driver.shaderReport(f.vertex, f.fragment) + f.pictureLine);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: hostile_corpus OUT GOOD_DATA [CASE...]\n");
        return 2;
    }
    const fs::path out = argv[1];
    const fs::path goodData = argv[2];
    // Checked before the display is opened. Bad arguments or input folder exit with 2, a missing
    // GL context or a failed case with 1.
    if (!fs::exists(goodData / "myShader.vert") || !fs::exists(goodData / "myShader.frag")) {
        std::fprintf(stderr, "%s holds no shader pair\n", goodData.c_str());
        return 2;
    }
    // One context serves all cases, so each expected output comes from the same driver. It stays
    // current until main returns.
    Driver driver;
    if (!driver.open()) {
        std::fprintf(stderr, "no GL context on the display\n");
        return 1;
    }
    fs::create_directories(out);
    std::vector<std::string> names;
    for (int i = 3; i < argc; ++i) {
        names.emplace_back(argv[i]);
    }
    // Without names on the command line the whole list from hostileCases() is made; each name
    // there needs an entry in makeCase's table.
    if (names.empty()) {
        for (const HostileCase& c : hostileCases()) {
            names.emplace_back(c.name);
        }
    }
    for (const std::string& name : names) {
        // The first failure ends the run; folders finished before it stay, and their paths have
        // already been printed.
        if (!makeCase(name, out, goodData, driver)) {
            return 1;
        }
        std::printf("%s\n", (out / name).c_str());
    }
    return 0;
}
