#pragma once
#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

// A PNG writer for 8-bit and 16-bit grey, grey and alpha, RGB and RGBA pixels whose deflate work is
// split across threads: the rows are cut into consecutive runs that the threads take in turn, each
// compressed into a piece of one zlib stream (pieces end on a byte boundary, so they join as they
// are) and written in order, with the checksums combined. Free of OpenGL and of FreeImage.

// How each row is filtered before compression; Adaptive chooses for each row.
enum class PngFilter { None, Sub, Up, Paeth, Adaptive };

struct PngImage {
    const unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    int channels = 3;       // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
    int bitDepth = 8;       // 8, or 16 with samples in the machine's byte order
    std::size_t pitch = 0;  // bytes from one stored row to the next
    bool bottomUp = false;  // the first stored row is the picture's bottom row
    bool blueFirst = false; // stored as BGR(A); 8-bit colour only
    // Told, from the calling thread, that the picture's top rows up to this count will not be
    // read again, so that their memory can go.
    std::function<void(int rows)> rowsDone;
};

struct PngSettings {
    int level = 6; // deflate level as zlib counts them, 0 to 9
    PngFilter filter = PngFilter::None;
    int threads = 1;
    bool srgb = false; // an sRGB chunk: the colours are sRGB
};

// What the writer keeps from one picture to the next: each thread's compressor and buffers and
// the compressed pieces' buffers, grown to the largest picture so far, so that a batch does not
// fault in fresh memory for every picture. Use from one writePng call at a time.
class PngWorkspace {
public:
    PngWorkspace();
    ~PngWorkspace();
    PngWorkspace(const PngWorkspace&) = delete;
    PngWorkspace& operator=(const PngWorkspace&) = delete;
    struct State;

private:
    friend std::string writePng(const PngImage&, const PngSettings&, std::FILE*, PngWorkspace*);
    std::unique_ptr<State> state;
};

// Writes the PNG file to `file`; "" or what went wrong. Without a workspace, the buffers last for
// this call only.
std::string writePng(const PngImage& image, const PngSettings& settings, std::FILE* file,
                     PngWorkspace* workspace = nullptr);
