/*
 * Follows pictures from a file through ofImage into a texture and onto the screen. The tests write
 * pictures from known per-pixel formulas into a temporary directory, load them, and hold the pixel
 * buffer, the texture read back from the driver or the drawn frame against the same formulas. One
 * table of readable pictures and one of unreadable files drive the broader loops, while the
 * remaining tests cover size limits, GL state, texture lifetime and storage formats. Drawing
 * checks begin a frame, set the colour, draw and then read the frame back, in that order. All of
 * it needs a current GL context.
 */
#include "gl_checks.h"
#include "graphics/ofGraphics.h"
#include "graphics/ofImage.h"
#include "picture_files.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using glcheck::LogCapture;
using glcheck::Pixel;
using glcheck::regionIs;
using testpics::Rgba;
using testpics::TempDir;

// One byte per pixel of grey that differs between neighbours.
int greyAt(int x, int y) {
    // Steps of 16 across and 5 down make a shifted or sheared row visible. Values wrap at 256:
    // (15, 7) gives 278, kept as 22.
    return (x * 16 + y * 5 + 3) & 0xFF;
}

// A palette that is no grey ramp, so it must come through as colour.
Rgba paletteEntry(int i) {
    // Entry 17 is 17, 238, 119: green falls as red rises, so the three channels cannot be mistaken
    // for one grey level.
    return {i, 255 - i, (i * 7) & 0xFF, 255};
}

// Ties a way of writing a picture to what must be held after loading. The depth is that of the
// loaded image and may differ from the file's: an 8-bit palette of colours loads as 24 bits.
struct PictureCase {
    const char* file;
    int w, h;
    int bpp;                                       // of the loaded image
    std::function<bool(const std::string&)> write; // writes the picture
    std::function<Rgba(int x, int y)> expected;    // what each pixel holds once loaded
};

// The writers capture the palettes and helper lambdas by value, because they are called after this
// function has returned and its locals are gone.
std::vector<PictureCase> pictureCases() {
    std::vector<Rgba> palette256, palette16, invertedGrey;
    for (int i = 0; i < 256; ++i) {
        palette256.push_back(paletteEntry(i));
        // Index 0 is white and index 255 black, the reverse of a plain grey ramp.
        invertedGrey.push_back({255 - i, 255 - i, 255 - i, 255});
    }
    for (int i = 0; i < 16; ++i) {
        // A step of 17 spreads sixteen entries over the whole range, the last being 15 * 17 = 255.
        palette16.push_back(paletteEntry(i * 17));
    }
    const auto grey = [](int x, int y) {
        return Rgba{greyAt(x, y), greyAt(x, y), greyAt(x, y), 255};
    };
    // The 8-bit writer is handed the level in red alone, while the loaded picture is expected to
    // show it in all three channels.
    const auto asGrey = [](int x, int y) { return Rgba{greyAt(x, y), 0, 0, 255}; };
    // A 24-bit file has no place for alpha, so the expected pixel is made opaque.
    const auto opaque = [](int x, int y) {
        Rgba c = testpics::coordinatePattern(x, y);
        c.a = 255;
        return c;
    };
    return {
        {"grey.png", 16, 8, 8,
         [=](const std::string& p) { return testpics::writeRgb(p, FIF_PNG, 16, 8, 8, asGrey); },
         grey},
        // Rows of 13, 39 and 51 bytes: any row alignment but 1 shears the picture.
        {"grey-odd.png", 13, 7, 8,
         [=](const std::string& p) { return testpics::writeRgb(p, FIF_PNG, 13, 7, 8, asGrey); },
         grey},
        {"rgb-odd.png", 13, 7, 24,
         [=](const std::string& p) { return testpics::writeRgb(p, FIF_PNG, 13, 7, 24, opaque); },
         opaque},
        {"rgba-odd.png", 13, 7, 32,
         [](const std::string& p) {
             return testpics::writeRgb(p, FIF_PNG, 13, 7, 32, testpics::coordinatePattern);
         },
         testpics::coordinatePattern},
        {"paletted.png", 13, 7, 24,
         [=](const std::string& p) {
             return testpics::writePaletted(p, FIF_PNG, 13, 7, 8, palette256, greyAt);
         },
         [](int x, int y) { return paletteEntry(greyAt(x, y)); }},
        {"paletted-4bit.bmp", 13, 7, 24,
         [=](const std::string& p) {
             // Thirteen 4-bit indices end in the middle of a byte, so the unpacking of a half-used
             // byte is covered too. Pixel (5, 4) has index 17 % 16 = 1, which is palette entry 17.
             return testpics::writePaletted(p, FIF_BMP, 13, 7, 4, palette16,
                                            [](int x, int y) { return (x + y * 3) % 16; });
         },
         [](int x, int y) { return paletteEntry(((x + y * 3) % 16) * 17); }},
        // A grey ramp running from white to black is turned around into grey levels, not used
        // as is; it stays one byte a pixel.
        {"inverted-grey.bmp", 13, 7, 8,
         [=](const std::string& p) {
             // The file stores greyAt as an index, and the palette turns it round: pixel (0, 0)
             // has index 3 and must load as level 252.
             return testpics::writePaletted(p, FIF_BMP, 13, 7, 8, invertedGrey, greyAt);
         },
         [](int x, int y) {
             return Rgba{255 - greyAt(x, y), 255 - greyAt(x, y), 255 - greyAt(x, y), 255};
         }},
        // One-bit black and white, either way round: one byte a pixel, not three.
        {"one-bit.png", 13, 7, 8,
         [](const std::string& p) {
             // A row of 13 one-bit pixels takes two bytes and leaves three bits unused, which must
             // not show up as pixels.
             return testpics::writePaletted(p, FIF_PNG, 13, 7, 1,
                                            {{0, 0, 0, 255}, {255, 255, 255, 255}},
                                            [](int x, int y) { return (x + y) % 3 == 0; });
         },
         [](int x, int y) {
             // Bits come out as the full levels 0 and 255, not as 0 and 1.
             const int v = (x + y) % 3 == 0 ? 255 : 0;
             return Rgba{v, v, v, 255};
         }},
        {"one-bit-white-first.bmp", 13, 7, 8,
         [](const std::string& p) {
             // Here index 1 is black, so bits taken directly as brightness would give the
             // negative. Pixel (1, 1) has index 1 and must load as 0.
             return testpics::writePaletted(p, FIF_BMP, 13, 7, 1,
                                            {{255, 255, 255, 255}, {0, 0, 0, 255}},
                                            [](int x, int y) { return (x * y) % 2; });
         },
         [](int x, int y) {
             const int v = (x * y) % 2 ? 0 : 255;
             return Rgba{v, v, v, 255};
         }},
        // The content decides the format, not the name.
        {"bmp-inside.png", 13, 7, 24,
         [=](const std::string& p) { return testpics::writeRgb(p, FIF_BMP, 13, 7, 24, opaque); },
         opaque},
        // 16-bit samples stay 16-bit, in a texture of their depth.
        {"rgb16.png", 5, 3, 48,
         [](const std::string& p) {
             // Multiplying by 257 puts the same 8-bit value in both bytes, so the picture can be
             // described by 8-bit levels below. Pixel (4, 2) in channel 2 has 322 & 0xFF = 66,
             // stored as 16962.
             return testpics::writeTyped(p, FIF_PNG, FIT_RGB16, 5, 3, [](int x, int y, int ch) {
                 return ((x * 40 + y * 11 + ch * 70) & 0xFF) * 257;
             });
         },
         [](int x, int y) {
             return Rgba{(x * 40 + y * 11) & 0xFF, (x * 40 + y * 11 + 70) & 0xFF,
                         (x * 40 + y * 11 + 140) & 0xFF, 255};
         }},
    };
}

// Alpha is dropped: whatever a pixel's alpha, the screen must show its stored colour, not a blend
// with the background.
Pixel onScreen(const Rgba& c) {
    return {c.r, c.g, c.b};
}

TEST(ImageDraw, PicturesOfEachKindReachTheScreenPixelForPixel) {
    TempDir dir;
    for (const PictureCase& c : pictureCases()) {
        SCOPED_TRACE(c.file);
        const std::string path = dir.file(c.file);
        ASSERT_TRUE(c.write(path));
        ofImage img;
        ASSERT_TRUE(img.loadImage(path));
        EXPECT_EQ(img.width, c.w);
        EXPECT_EQ(img.height, c.h);
        // The depth decides how the buffer is walked below, so a wrong one ends the test before
        // any byte is read with the wrong stride.
        ASSERT_EQ(img.bpp, c.bpp);

        // The pixel buffer: rows top first, grey, R G B or R G B A; 16-bit pictures (more than 4
        // bytes a pixel here) with each 8-bit level held as level * 257.
        const int sampleBytes = c.bpp > 32 ? 2 : 1;
        // At 48 bits this gives 48 / 8 / 2 = 3 channels, at 32 bits 4 and at 8 bits 1, so alpha is
        // compared only where the buffer holds it.
        const int count = c.bpp / 8 / sampleBytes;
        int wrong = 0;
        for (int y = 0; y < c.h; ++y) {
            for (int x = 0; x < c.w; ++x) {
                const Rgba want = c.expected(x, y);
                const int channels[] = {want.r, want.g, want.b, want.a};
                for (int ch = 0; ch < count; ++ch) {
                    // Rows follow each other without padding. In a 13-pixel-wide RGB picture,
                    // channel 1 of pixel (2, 1) is at byte (13 + 2) * 3 + 1 = 46.
                    const unsigned char* at =
                        img.getPixels() + ((y * c.w + x) * count + ch) * sampleBytes;
                    std::uint16_t v = at[0];
                    if (sampleBytes == 2) {
                        // Copying the two bytes reads the sample in the machine's own order
                        // without needing an aligned address or a cast pointer.
                        std::memcpy(&v, at, 2);
                    }
                    wrong += v != channels[ch] * (sampleBytes == 2 ? 257 : 1);
                }
            }
        }
        EXPECT_EQ(wrong, 0) << "bytes differ in the pixel buffer";

        gltest::beginFrame();
        // The texture is multiplied by the current colour, so anything but white would tint the
        // picture and fail the comparison.
        ofSetColor(255, 255, 255);
        // Drawing away from the window's corner leaves background on all four sides, where
        // regionIs checks a one-pixel ring for spill.
        img.draw(37, 51);
        EXPECT_TRUE(regionIs(gltest::readFrame(), 37, 51, c.w, c.h,
                             [&](int x, int y) { return onScreen(c.expected(x, y)); }));
    }
}

TEST(ImageDraw, APictureLargerThanTheWindowIsClipped) {
    TempDir dir;
    const std::string path = dir.file("large.png");
    // At 800 rows drawn from y = 40 the picture runs past the bottom of the 768-row window, and
    // its width takes it past the right edge.
    ASSERT_TRUE(testpics::writeRgb(path, FIF_PNG, 1100, 800, 24, testpics::coordinatePattern));
    ofImage img;
    ASSERT_TRUE(img.loadImage(path));
    gltest::beginFrame();
    ofSetColor(255, 255, 255);
    img.draw(10, 40);
    const XClient::Image frame = gltest::readFrame();
    // Everything right of x = 10 and below y = 40 is picture, up to the window's last pixel.
    EXPECT_TRUE(regionIs(frame, 10, 40, gltest::kWidth - 10, gltest::kHeight - 40,
                         [](int x, int y) { return onScreen(testpics::coordinatePattern(x, y)); }));
}

TEST(ImageDraw, CornersAndTexelCoordinatesOfARectangleTexture) {
    // The sizes and coordinates below hold only for rectangle textures, so the test stops here on
    // a driver without them.
    ASSERT_TRUE(epoxy_has_gl_extension("GL_ARB_texture_rectangle"));
    TempDir dir;
    ASSERT_TRUE(
        testpics::writeRgb(dir.file("p.png"), FIF_PNG, 300, 200, 24, testpics::coordinatePattern));
    ofImage img;
    ASSERT_TRUE(img.loadImage(dir.file("p.png")));
    const ofTextureData data = img.getTextureReference().getTextureData();
    EXPECT_EQ(data.textureTarget, static_cast<GLenum>(GL_TEXTURE_RECTANGLE_ARB));
    EXPECT_EQ(data.tex_w, 300);
    EXPECT_EQ(data.tex_h, 200);
    // Rectangle textures are addressed in texels, so the far texture coordinates equal the
    // picture's size rather than 1.
    EXPECT_EQ(data.tex_t, 300);
    EXPECT_EQ(data.tex_u, 200);
    EXPECT_NE(data.textureID, 0u);
    EXPECT_EQ(data.glTypeInternal, GL_RGB);

    gltest::beginFrame();
    // Feedback mode returns the transformed vertices instead of drawing pixels. Repeated positions
    // are merged, so a quad gives four vertices even if the driver splits it into triangles.
    const auto vertices = glcheck::feedbackVertices([&] { img.draw(10, 40); });
    ASSERT_EQ(vertices.size(), 4u);
    // Window coordinates count from the bottom: picture row 0 is at 768 - 40.
    const struct {
        // Window y falls as t grows: the picture's last edge, t = 200, lies at 728 - 200 = 528,
        // and its right edge at 10 + 300 = 310.
        float x, y, s, t;
    } corners[] = {{10, 728, 0, 0}, {310, 728, 300, 0}, {310, 528, 300, 200}, {10, 528, 0, 200}};
    for (const auto& c : corners) {
        const glcheck::FeedbackVertex* v = glcheck::vertexAt(vertices, c.x, c.y);
        // The pointer is null when no vertex lies there, so this has to be fatal before s and t
        // are read.
        ASSERT_NE(v, nullptr) << c.x << "," << c.y;
        EXPECT_FLOAT_EQ(v->s, c.s);
        EXPECT_FLOAT_EQ(v->t, c.t);
    }
}

TEST(ImageDraw, LoadAndDrawLeaveTheStateTheyFound) {
    TempDir dir;
    ASSERT_TRUE(
        testpics::writeRgb(dir.file("p.png"), FIF_PNG, 7, 5, 24, testpics::coordinatePattern));
    // A value other than GL's default of 4 shows whether the load puts back what it found or
    // merely resets it. Rows of 7 RGB pixels are 21 bytes, which an alignment of 8 would read as
    // 24 apart.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
    ofImage img;
    ASSERT_TRUE(img.loadImage(dir.file("p.png")));
    GLint alignment = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    EXPECT_EQ(alignment, 8);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_RECTANGLE_ARB));

    gltest::beginFrame();
    GLfloat before[16], after[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, before);
    img.draw(100, 100);
    glGetFloatv(GL_MODELVIEW_MATRIX, after);
    // The matrices must match exactly, so a translation undone by arithmetic would pass only if it
    // rounded back to the same floats.
    EXPECT_TRUE(std::equal(before, before + 16, after));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_RECTANGLE_ARB));
    // Left on, this array would make later untextured drawing fetch coordinates through a pointer
    // that may no longer be valid.
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
    EXPECT_TRUE(glIsEnabled(GL_VERTEX_ARRAY)); // left on, as the frame loop's drawing expects
    GLint mode = 0;
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &mode);
    EXPECT_EQ(mode, GL_MODULATE);
}

// A white picture drawn in a colour comes out in that colour.
TEST(ImageDraw, TheTextureIsModulatedByTheCurrentColour) {
    TempDir dir;
    ASSERT_TRUE(testpics::writeRgb(dir.file("white.png"), FIF_PNG, 6, 4, 24, [](int, int) {
        return Rgba{255, 255, 255, 255};
    }));
    ofImage img;
    ASSERT_TRUE(img.loadImage(dir.file("white.png")));
    gltest::beginFrame();
    // White texels multiply to the colour itself. Green is 0 here, so a draw that ignored the
    // current colour would show white and fail.
    ofSetColor(255, 0, 255);
    img.draw(5, 5);
    EXPECT_TRUE(regionIs(gltest::readFrame(), 5, 5, 6, 4, [](int, int) {
        return Pixel{255, 0, 255};
    }));
}

// Describes one way for a path to hold no picture. The maker receives the full path and may leave
// nothing there, as the missing file does.
struct FailureCase {
    const char* name;
    std::function<void(const std::string& path)> make; // creates what the name points at
};

std::vector<FailureCase> failureCases() {
    return {
        {"missing.png", [](const std::string&) {}},
        {"empty.png", [](const std::string& p) { testpics::writeBytes(p, {}); }},
        {"truncated.png",
         [](const std::string& p) {
             // The complete picture goes to a neighbouring name and only its first half to the
             // path under test, which therefore starts like a real PNG and breaks off later.
             const std::string whole = p + ".whole";
             testpics::writeRgb(whole, FIF_PNG, 64, 64, 24, testpics::coordinatePattern);
             std::vector<unsigned char> bytes = testpics::readBytes(whole);
             bytes.resize(bytes.size() / 2);
             testpics::writeBytes(p, bytes);
         }},
        {"folder.png", [](const std::string& p) { std::filesystem::create_directory(p); }},
        {"notes.txt",
         [](const std::string& p) {
             const std::string text = "not a picture\n";
             testpics::writeBytes(p, {text.begin(), text.end()});
         }},
        {"noise.xyz",
         [](const std::string& p) {
             std::vector<unsigned char> bytes;
             for (int i = 0; i < 500; ++i) {
                 // A fixed formula, starting 11, 48, 85, gives the same bytes on each run, so a
                 // failure can be repeated.
                 bytes.push_back(static_cast<unsigned char>(i * 37 + 11));
             }
             testpics::writeBytes(p, bytes);
         }},
    };
}

TEST(ImageLoad, FilesThatHoldNoReadablePictureLoadNothingLogNothingAndDrawNothing) {
    TempDir dir;
    for (const FailureCase& c : failureCases()) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        c.make(path);
        ofImage img;
        LogCapture log;
        EXPECT_FALSE(img.loadImage(path));
        // The log is checked before getTextureReference is called, because that call warns about
        // an unallocated texture and would add a line of its own.
        EXPECT_TRUE(log.lines.empty()) << log.lines.front();
        EXPECT_EQ(img.width, 0);
        EXPECT_EQ(img.height, 0);
        EXPECT_EQ(img.bpp, 0);
        EXPECT_EQ(img.getPixels(), nullptr);
        EXPECT_FALSE(img.getTextureReference().bAllocated());

        gltest::beginFrame();
        ofSetColor(255, 255, 255);
        // With no texture allocated the draw must leave the frame untouched, not paint a blank
        // rectangle.
        img.draw(37, 51);
        EXPECT_TRUE(glcheck::frameIsBackground(gltest::readFrame()));
    }
}

TEST(ImageLoad, AFailedLoadKeepsThePictureThatWasThere) {
    TempDir dir;
    const std::string good = dir.file("good.png");
    ASSERT_TRUE(testpics::writeRgb(good, FIF_PNG, 9, 6, 24, testpics::coordinatePattern));
    for (const FailureCase& c : failureCases()) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new image holding the good picture, so one failed load cannot
        // hide the effect of another.
        ofImage img;
        ASSERT_TRUE(img.loadImage(good));
        const GLuint texture = img.getTextureReference().getTextureData().textureID;
        c.make(dir.file(c.name));
        EXPECT_FALSE(img.loadImage(dir.file(c.name)));
        EXPECT_EQ(img.width, 9);
        EXPECT_EQ(img.height, 6);
        // The same texture name shows that the failed load did not allocate again; the frame check
        // below shows that the texels survived as well.
        EXPECT_EQ(img.getTextureReference().getTextureData().textureID, texture);
        gltest::beginFrame();
        ofSetColor(255, 255, 255);
        img.draw(37, 51);
        EXPECT_TRUE(regionIs(gltest::readFrame(), 37, 51, 9, 6, [](int x, int y) {
            // The expected colour is spelled out rather than taken from the pattern function: at
            // this size red is the column, green the row and blue a constant 128.
            return Pixel{x, y, 0x80};
        }));
    }
}

TEST(ImageLoad, PicturesBeyondTheTextureSizeLimitAreRefused) {
    TempDir dir;
    const int limit = ofTextureMaxSize();
    ASSERT_GT(limit, 0);
    // Builds the whole expected line. With a limit of 16384, a picture of 16385 x 2 must be
    // reported with exactly those figures.
    const auto refusal = [&](long w, long h) {
        return "OF_ERROR: ofImage - picture of " + std::to_string(w) + "x" + std::to_string(h) +
               " exceeds the texture size limit " + std::to_string(limit) + "\n";
    };
    // Comparing the entire list demands one message and no others. The image must end up as empty
    // as a new one: no size, no pixels, no texture.
    const auto refused = [&](const std::string& path, long w, long h) {
        ofImage img;
        LogCapture log;
        EXPECT_FALSE(img.loadImage(path));
        EXPECT_EQ(log.lines, std::vector<std::string>{refusal(w, h)});
        EXPECT_EQ(img.width, 0);
        EXPECT_EQ(img.getPixels(), nullptr);
        EXPECT_FALSE(img.getTextureReference().bAllocated());
    };

    {
        SCOPED_TRACE("a header claiming 60000 x 60000, refused before decoding");
        const std::string path = dir.file("huge.png");
        ASSERT_TRUE(testpics::writePngHeaderOnly(path, 60000, 60000));
        // The peak never goes down, so the difference counts only memory beyond the highest use so
        // far. Decoding 60000 x 60000 RGB pixels would go far past the 100 MiB allowed below.
        const long before = peakResidentKiB();
        refused(path, 60000, 60000);
        // Decoding would have needed about 10 GB.
        EXPECT_LT(peakResidentKiB() - before, 100 * 1024);
    }
    {
        SCOPED_TRACE("one pixel wider than the limit, refused from the header");
        const std::string path = dir.file("wide.png");
        ASSERT_TRUE(
            testpics::writeRgb(path, FIF_PNG, limit + 1, 2, 24, testpics::coordinatePattern));
        refused(path, limit + 1, 2);
    }
    {
        SCOPED_TRACE("a format without header-only reading, refused once decoded");
        const std::string path = dir.file("tall.gif");
        // States what this case rests on: if GIF could be read by header alone, the refusal would
        // take the same path as the PNG above.
        ASSERT_FALSE(FreeImage_FIFSupportsNoPixels(FIF_GIF));
        ASSERT_TRUE(
            testpics::writeRgb(path, FIF_GIF, 1, limit + 1, 8, testpics::coordinatePattern));
        refused(path, 1, limit + 1);
    }
    {
        SCOPED_TRACE("exactly the limit loads");
        const std::string path = dir.file("edge.png");
        // The limit itself is allowed, and only one more is too much. A single row keeps the file
        // and the upload small.
        ASSERT_TRUE(testpics::writeRgb(path, FIF_PNG, limit, 1, 24, testpics::coordinatePattern));
        ofImage img;
        LogCapture log;
        EXPECT_TRUE(img.loadImage(path));
        EXPECT_TRUE(log.lines.empty());
        EXPECT_EQ(img.width, limit);
    }
}

TEST(ImageTexture, AccessorsOfAnUnallocatedTextureWarnAndStillAnswer) {
    ofImage img;
    LogCapture log;
    ofTexture& tex = img.getTextureReference();
    const ofTextureData data = tex.getTextureData();
    // Two messages are expected in call order, first from fetching the reference and then from
    // asking it for its data. Neither call fails: the caller still gets a description with default
    // values.
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{
                  "OF_WARNING: ofImage - getTextureReference - texture is not allocated\n",
                  "OF_ERROR: getTextureData() - texture has not been allocated\n"}));
    EXPECT_FALSE(data.bAllocated);
    EXPECT_EQ(data.textureID, 0u);
    EXPECT_EQ(data.textureTarget, static_cast<GLenum>(GL_TEXTURE_2D));
    EXPECT_EQ(data.pixelType, static_cast<GLenum>(GL_UNSIGNED_BYTE));
    EXPECT_EQ(data.tex_w, 0);
    EXPECT_EQ(data.tex_t, 0);
    EXPECT_EQ(data.width, 0);
}

TEST(ImageTexture, AnUploadLargerThanTheStorageIsRefused) {
    ofTexture tex;
    tex.allocate(4, 4, GL_RGB);
    // The buffer really holds 5 x 4 RGB pixels, 60 bytes, so only the width of 5 against the
    // allocated 4 can be the cause of the refusal.
    const std::vector<unsigned char> pixels(5 * 4 * 3, 255);
    LogCapture log;
    tex.loadData(pixels.data(), 5, 4, GL_RGB);
    EXPECT_EQ(log.lines,
              std::vector<std::string>{
                  "OF_ERROR: image data too big for allocated texture. not uploading...\n"});
    EXPECT_EQ(tex.getTextureData().width, 4);
}

TEST(ImageLifetime, DestroyingOrReloadingAnImageDeletesItsTexture) {
    TempDir dir;
    ASSERT_TRUE(
        testpics::writeRgb(dir.file("p.png"), FIF_PNG, 4, 4, 24, testpics::coordinatePattern));
    ASSERT_TRUE(
        testpics::writeRgb(dir.file("q.png"), FIF_PNG, 4, 4, 24, testpics::coordinatePattern));
    // Declared outside the block so that the name can still be tested once the image has been
    // destroyed.
    GLuint first = 0;
    {
        ofImage img;
        ASSERT_TRUE(img.loadImage(dir.file("p.png")));
        first = img.getTextureReference().getTextureData().textureID;
        ASSERT_TRUE(glIsTexture(first));
        // Hold the name so a reload cannot be handed the same one back.
        GLuint holder = 0;
        glGenTextures(1, &holder);
        ASSERT_TRUE(img.loadImage(dir.file("q.png")));
        const GLuint second = img.getTextureReference().getTextureData().textureID;
        EXPECT_NE(second, first);
        EXPECT_FALSE(glIsTexture(first));
        // From here the variable names the reloaded texture, which the check after the block
        // expects to be gone together with the image.
        first = second;
        glDeleteTextures(1, &holder);
    }
    EXPECT_FALSE(glIsTexture(first));
}

} // namespace

namespace {

// The texture's storage format and its samples as floats, read back from the driver.
struct TextureContents {
    GLint internal = 0;
    std::vector<float> samples; // RGBA per texel
};

// Asks GL to convert any storage to RGBA floats, with normalised formats scaled to 0..1. Rows lie
// tex_w texels apart, so callers must index by that and not by the picture's width. The binding is
// set to 0 afterwards.
TextureContents readTexture(ofImage& img) {
    const ofTextureData data = img.getTextureReference().getTextureData();
    TextureContents out;
    glBindTexture(data.textureTarget, data.textureID);
    glGetTexLevelParameteriv(data.textureTarget, 0, GL_TEXTURE_INTERNAL_FORMAT, &out.internal);
    // Four floats make 16 bytes a texel, so every row is a multiple of 16 and no pack alignment,
    // at most 8, can add padding.
    out.samples.resize(static_cast<std::size_t>(data.tex_w * data.tex_h * 4));
    glGetTexImage(data.textureTarget, 0, GL_RGBA, GL_FLOAT, out.samples.data());
    glBindTexture(data.textureTarget, 0);
    return out;
}

} // namespace

// 16-bit pictures get 16-bit normalised storage and float pictures float storage, each sample as
// the file holds it: no level lost, values above 1 and below 0 kept.
TEST(ImageTexture, SixteenBitAndFloatPicturesGetTexturesOfTheirDepth) {
    // Without float textures the last three cases could not keep their samples, so the test ends
    // here.
    ASSERT_TRUE(ofTextureHasFloat());
    TempDir dir;
    const struct {
        const char* file;
        FREE_IMAGE_FORMAT format;
        FREE_IMAGE_TYPE type;
        GLint internal;
        int channels;
    } cases[] = {
        {"grey16.png", FIF_PNG, FIT_UINT16, GL_LUMINANCE16, 1},
        {"rgb16.tif", FIF_TIFF, FIT_RGB16, GL_RGB16, 3},
        {"rgba16.png", FIF_PNG, FIT_RGBA16, GL_RGBA16, 4},
        {"grey.pfm", FIF_PFM, FIT_FLOAT, GL_LUMINANCE32F_ARB, 1},
        {"rgb.exr", FIF_EXR, FIT_RGBF, GL_RGB32F, 3},
        {"rgba.exr", FIF_EXR, FIT_RGBAF, GL_RGBA32F, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Chooses both the sample formula and the scale, since integer storage reads back divided
        // by 65535 and float storage as it is.
        const bool integer = c.type == FIT_UINT16 || c.type == FIT_RGB16 || c.type == FIT_RGBA16;
        const auto sample = [&](int x, int y, int ch) {
            // Integer samples use both bytes: (1, 0) is 4099, so dropping the low byte shows.
            // Float samples run from -7.5 to 11.25 in steps of an eighth or more, which a float
            // holds exactly.
            return integer ? double((x * 4099 + y * 257 + ch * 9001) % 65536)
                           : (x - 3) * 2.5 + y * 0.375 + ch;
        };
        ASSERT_TRUE(testpics::writeTyped(dir.file(c.file), c.format, c.type, 7, 3, sample));
        ofImage img;
        ASSERT_TRUE(img.loadImage(dir.file(c.file)));
        const TextureContents t = readTexture(img);
        EXPECT_EQ(t.internal, c.internal);
        const int texW = static_cast<int>(img.getTextureReference().getTextureData().tex_w);
        int wrong = 0;
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 7; ++x) {
                // The first row uploaded is the picture's top row.
                const float* texel = &t.samples[(y * texW + x) * 4];
                for (int ch = 0; ch < 4; ++ch) {
                    // Grey reads back as red (green and blue 0); a missing alpha is 1.
                    if (c.channels == 1 && (ch == 1 || ch == 2)) {
                        continue;
                    }
                    // Picks the file's channel to compare with. The value -1 stands for an alpha
                    // the file lacks, which must read back as 1.
                    const int from = ch < c.channels ? ch : c.channels == 1 && ch < 3 ? 0 : -1;
                    const double want =
                        from < 0 ? 1.0 : sample(x, y, from) / (integer ? 65535.0 : 1.0);
                    // Integer samples may be off by a tenth of one 16-bit level, enough for float
                    // rounding but not for a lost level. Float samples must match exactly.
                    wrong += std::abs(texel[ch] - want) > (integer ? 0.1 / 65535 : 0);
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

// A picture of the size and kind of the one held goes into the same texture; any other (another
// size, or 16-bit samples) gets storage of its own. Either way the texture holds the new picture;
// 8-bit RGB is held as opaque RGBA.
TEST(ImageTexture, ALikePictureReplacesTheTexelsInTheStorageHeld) {
    TempDir dir;
    // Red is inverted, and 255 - r can never equal r, so a texture still holding the first picture
    // differs at every pixel.
    const auto other = [](int x, int y) {
        Rgba c = testpics::coordinatePattern(x, y);
        return Rgba{255 - c.r, c.b, c.g, 255};
    };
    const std::function<Rgba(int, int)> first = testpics::coordinatePattern;
    ASSERT_TRUE(testpics::writeRgb(dir.file("p.png"), FIF_PNG, 6, 4, 24, first));
    ASSERT_TRUE(testpics::writeRgb(dir.file("q.png"), FIF_PNG, 6, 4, 24, other));
    ASSERT_TRUE(testpics::writeRgb(dir.file("r.png"), FIF_PNG, 5, 3, 24, other));
    ASSERT_TRUE(testpics::writeTyped(dir.file("s.png"), FIF_PNG, FIT_RGB16, 6, 4,
                                     [](int x, int y, int ch) { return x * 9000 + y * 700 + ch; }));
    ofImage img;
    ASSERT_TRUE(img.loadImage(dir.file("p.png")));
    // The order matters, as each case replaces what the one before left. The first gets new
    // storage although size and depth match, because loadImage allocated GL_RGB and a replacement
    // holds GL_RGBA. The second finds matching storage and must reuse it.
    const struct {
        const char* file;
        int w, h;
        bool sameTexture;
        GLint internal;
        std::function<Rgba(int, int)> expected; // none for the 16-bit picture
    } cases[] = {
        {"q.png", 6, 4, false, GL_RGBA, other},
        {"p.png", 6, 4, true, GL_RGBA, first},
        {"r.png", 5, 3, false, GL_RGBA, other},
        {"s.png", 6, 4, false, GL_RGB16, nullptr},
    };
    GLuint held = img.getTextureReference().getTextureData().textureID;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Decoding and uploading are separate steps here. The decoded picture is then moved into
        // the image, so it must not be used again after the replacement.
        DecodeResult decoded = decodePicture(dir.file(c.file), img.textureLimit());
        ASSERT_TRUE(decoded.ok) << decoded.message;
        const unsigned long revision = img.revision();
        img.replaceFromDecoded(std::move(decoded.picture));
        // The revision must rise by one even when the texture is reused, since the texture name
        // then gives no sign of the change.
        EXPECT_EQ(img.revision(), revision + 1);
        ASSERT_EQ(img.width, c.w);
        ASSERT_EQ(img.height, c.h);
        const ofTextureData data = img.getTextureReference().getTextureData();
        // Only reuse is checked by name. After a reallocation the driver may hand out the freed
        // name again, so an equal name would prove nothing.
        if (c.sameTexture) {
            EXPECT_EQ(data.textureID, held);
        }
        EXPECT_EQ(data.width, c.w);
        EXPECT_EQ(data.height, c.h);
        // The next case is measured against this texture, not the one first loaded.
        held = data.textureID;
        const TextureContents t = readTexture(img);
        EXPECT_EQ(t.internal, c.internal);
        const int texW = static_cast<int>(data.tex_w);
        int wrong = 0;
        for (int y = 0; y < c.h; ++y) {
            for (int x = 0; x < c.w; ++x) {
                const float* texel = &t.samples[(y * texW + x) * 4];
                if (!c.expected) {
                    for (int ch = 0; ch < 3; ++ch) {
                        // Scaling by 65535 and rounding recovers the stored level: pixel (1, 1) in
                        // channel 2 must be 9702. The largest level used, 47102, fits 16 bits
                        // without wrapping.
                        wrong += std::lround(texel[ch] * 65535) != x * 9000 + y * 700 + ch;
                    }
                    continue;
                }
                const Rgba want = c.expected(x, y);
                // Colours are rounded back to 8-bit levels, but alpha must be exactly 1, as the
                // file has none and the storage has to supply it. A pixel counts once however many
                // channels differ.
                wrong += std::lround(texel[0] * 255) != want.r ||
                         std::lround(texel[1] * 255) != want.g ||
                         std::lround(texel[2] * 255) != want.b || texel[3] != 1.0f;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}
