/*
 * Loads one shader file into a string through POSIX calls, checking first what was opened, then
 * how much comes out of it, then whether it holds a NUL. Each failure returns false with text
 * empty and problem set, and an opened descriptor is closed on every path.
 */
#include "kinds/ShaderFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool readShaderSource(const std::string& path, std::string& text, std::string& problem) {
    text.clear();
    // Non-blocking, so that a FIFO put in the file's place cannot stall the frame loop.
    const int f = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (f < 0) {
        problem = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // The check is made on the open descriptor rather than the path, so what is checked is also
    // what is read.
    if (fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
        problem = path + (S_ISDIR(st.st_mode) ? ": is a folder, not a shader file"
                                              : ": is not a regular file");
        close(f);
        return false;
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = read(f, buffer, sizeof buffer);
        if (n > 0) {
            // Checked before the append, so text never grows past the limit; a file of exactly
            // 1048576 bytes still passes.
            if (text.size() + static_cast<std::size_t>(n) > kMaxShaderBytes) {
                problem = path + ": larger than " + std::to_string(kMaxShaderBytes) +
                          " bytes, too large for a shader";
                close(f);
                text.clear();
                return false;
            }
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            problem = path + ": " + std::strerror(errno);
            close(f);
            text.clear();
            return false;
        }
    }
    close(f);
    const std::size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        const auto line = 1 + std::count(text.begin(), text.begin() + nul, '\n');
        problem =
            path + ": holds a NUL byte on line " + std::to_string(line) + "; is it a shader file?";
        text.clear();
        return false;
    }
    return true;
}
