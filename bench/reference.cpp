// The viewer's job done with nothing but the libraries, as the yardstick for the benchmark:
// one GLUT window with the same display mode, the same shader pair built once, data/foo.png
// decoded by FreeImage and uploaded in one call straight from FreeImage's bitmap, and every
// frame one textured quad through the shader and three lines of glBitmap text from the same
// font table, paced to 60 frames per second. Escape quits.
#include "graphics/ofBitmapFont.h"
#include "util/ofGL.h"
#include <GL/freeglut.h>

#include <FreeImage.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// What the GLUT callbacks share, as GLUT hands them no pointer of their own. A location of -1 is
// ignored by glUniform1f, so a uniform the program lacks costs nothing, and texture 0 means there
// is no picture and display leaves the quad out.
struct State {
    int width = 1024;
    int height = 768;
    GLuint program = 0;
    GLint contrastLocation = -1;
    GLint brightnessLocation = -1;
    GLuint texture = 0;
    int pictureWidth = 0;
    int pictureHeight = 0;
    float contrast = 1.0f;
    float brightness = 0.0f;
    float fps = 60.0f;
    Clock::time_point lastFrame = Clock::now();
    Clock::time_point nextFrame = Clock::now();
};

State s;

// A file that cannot be opened gives an empty string and no message here.
std::string readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Returns the shader object even when compiling fails: the log is printed and the program built
// from it then fails to link.
GLuint compile(GLenum kind, const char* path) {
    const std::string source = readFile(path);
    const char* text = source.c_str();
    const GLint length = static_cast<GLint>(source.size());
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &text, &length);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[4096] = "";
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        std::printf("%s failed to compile:\n%s\n", path, log);
    }
    return shader;
}

// Needs the GL context, so main creates the window first. The locations exist after linking and
// are looked up once, which keeps the name search out of the frame loop.
void buildProgram() {
    const GLuint vertex = compile(GL_VERTEX_SHADER, "data/myShader.vert");
    const GLuint fragment = compile(GL_FRAGMENT_SHADER, "data/myShader.frag");
    s.program = glCreateProgram();
    glAttachShader(s.program, vertex);
    glAttachShader(s.program, fragment);
    glLinkProgram(s.program);
    s.contrastLocation = glGetUniformLocation(s.program, "contrast");
    s.brightnessLocation = glGetUniformLocation(s.program, "brightness");
}

void loadPicture() {
    const char* path = "data/foo.png";
    // The file's signature decides first and its extension is asked when that says nothing, so a
    // JPEG named foo.png is still decoded as a JPEG.
    FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path, 0);
    if (format == FIF_UNKNOWN) {
        format = FreeImage_GetFIFFromFilename(path);
    }
    if (format == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(format)) {
        return;
    }
    FIBITMAP* bitmap = FreeImage_Load(format, path, 0);
    if (!bitmap) {
        return;
    }
    const unsigned bpp = FreeImage_GetBPP(bitmap);
    // GL_BGR and GL_BGRA below describe 24 and 32 bits per pixel. Any other depth, such as an
    // 8-bit palette, is converted into a new bitmap, and the first one is then released.
    if (bpp != 24 && bpp != 32) {
        FIBITMAP* converted = FreeImage_ConvertTo24Bits(bitmap);
        FreeImage_Unload(bitmap);
        bitmap = converted;
    }
    s.pictureWidth = static_cast<int>(FreeImage_GetWidth(bitmap));
    s.pictureHeight = static_cast<int>(FreeImage_GetHeight(bitmap));
    const bool alpha = FreeImage_GetBPP(bitmap) == 32;

    // FreeImage keeps rows bottom-up, blue first, each row padded to 4 bytes: GL takes that
    // as it is, and the quad's texture coordinates turn it upright.
    glGenTextures(1, &s.texture);
    // Rectangle textures are addressed in texels, not 0..1, which is why display passes the
    // picture's width and height as texture coordinates.
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, s.texture);
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // A 24-bit row of 5 pixels is 15 bytes padded to 16, and an alignment of 4 makes GL skip the
    // same byte.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, alpha ? GL_RGBA : GL_RGB, s.pictureWidth,
                 s.pictureHeight, 0, alpha ? GL_BGRA : GL_BGR, GL_UNSIGNED_BYTE,
                 FreeImage_GetBits(bitmap));
    FreeImage_Unload(bitmap);
}

// The position is the glyphs' origin in window pixels. glBitmap moves it on by one glyph width
// after each character, while a code outside 32..127 neither draws nor advances. The glyph rows
// are read with the unpack alignment of 1 that main sets.
void drawText(const char* text, float x, float y) {
    glRasterPos2f(x, y);
    for (const char* c = text; *c; ++c) {
        const unsigned char code = static_cast<unsigned char>(*c);
        if (code >= 32 && code < 128) {
            glBitmap(OF_BITMAP_GLYPH_WIDTH, OF_BITMAP_GLYPH_ROWS, 0, OF_BITMAP_GLYPH_ORIGIN_ROW,
                     OF_BITMAP_GLYPH_WIDTH, 0, ofBitmapFont[code]);
        }
    }
}

void display() {
    glViewport(0, 0, s.width, s.height > 0 ? s.height : 1);
    glClearColor(200 / 255.0f, 200 / 255.0f, 200 / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Bottom and top are swapped, so one unit is one pixel and y grows downwards from the window's
    // top.
    glOrtho(0, s.width, s.height, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();

    glColor4f(1, 1, 1, 1);
    glUseProgram(s.program);
    glUniform1f(s.contrastLocation, s.contrast);
    glUniform1f(s.brightnessLocation, s.brightness);
    if (s.texture) {
        const float w = static_cast<float>(s.pictureWidth);
        const float h = static_cast<float>(s.pictureHeight);
        const float x = 10, y = 40;
        const float corners[] = {x, y, x + w, y, x + w, y + h, x, y + h};
        // Row 0 of the texture is the picture's bottom row, so the quad's upper corners take row h
        // and the lower ones row 0.
        const float texels[] = {0, h, w, h, w, 0, 0, 0};
        glEnable(GL_TEXTURE_RECTANGLE_ARB);
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, s.texture);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(2, GL_FLOAT, 0, texels);
        glVertexPointer(2, GL_FLOAT, 0, corners);
        glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glDisable(GL_TEXTURE_RECTANGLE_ARB);
    }
    // The text goes through the fixed pipeline and must not pass through the picture's shader.
    glUseProgram(0);

    char line[64];
    std::snprintf(line, sizeof line, "fps: %.7f", static_cast<double>(s.fps));
    drawText(line, 10, 18);
    std::snprintf(line, sizeof line, "brightness (a/s) : %.7f", static_cast<double>(s.brightness));
    drawText(line, 10, 28);
    std::snprintf(line, sizeof line, "contrast (z/x): %.7f", static_cast<double>(s.contrast));
    drawText(line, 10, 38);

    glutSwapBuffers();

    const Clock::time_point now = Clock::now();
    const double interval = std::chrono::duration<double>(now - s.lastFrame).count();
    // A running average: at 60 fps one frame of 1/30 s gives 60 * 0.9 + 30 * 0.1 = 57. Two equal
    // clock readings would divide by zero and are left out.
    if (interval > 0) {
        s.fps = s.fps * 0.9f + static_cast<float>(1 / interval) * 0.1f;
    }
    s.lastFrame = now;
}

// Sleeps to the next 1/60 s deadline; a late frame starts the schedule again from now.
void idle() {
    const Clock::duration period = std::chrono::microseconds(16667);
    const Clock::time_point now = Clock::now();
    // The deadline moves on from the previous deadline, not from now, so waking 1 ms late shortens
    // the next sleep by 1 ms and the error does not add up.
    s.nextFrame += period;
    if (s.nextFrame > now) {
        std::this_thread::sleep_for(s.nextFrame - now);
    } else {
        s.nextFrame = now;
    }
    glutPostRedisplay();
}

void keyboard(unsigned char key, int, int) {
    switch (key) {
    case 'a':
    case 'A':
        s.brightness += 0.01f;
        break;
    case 's':
    case 'S':
        s.brightness -= 0.01f;
        break;
    case 'z':
    case 'Z':
        s.contrast += 0.01f;
        break;
    case 'x':
    case 'X':
        s.contrast -= 0.01f;
        break;
    case 27:
        std::exit(0);
    }
}

void reshape(int w, int h) {
    s.width = w;
    s.height = h;
}

} // namespace

int main(int argc, char** argv) {
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_ALPHA | GLUT_DEPTH);
    glutInitWindowSize(s.width, s.height);
    glutCreateWindow("");
    glEnableClientState(GL_VERTEX_ARRAY);

    buildProgram();
    loadPicture();
    // Must follow loadPicture, which leaves the alignment at 4.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);

    glutDisplayFunc(display);
    glutIdleFunc(idle);
    glutKeyboardFunc(keyboard);
    glutReshapeFunc(reshape);
    // Both clocks restart after set-up, so the time spent decoding does not count as a very long
    // first frame.
    s.lastFrame = s.nextFrame = Clock::now();
    glutMainLoop();
    return 0;
}
