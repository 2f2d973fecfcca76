/*
 * Reads a file whole into a buffer sized by fstat, using pread so the descriptor's offset stays
 * put; a file that shrinks meanwhile gives an empty buffer, and bytes appended later are left out.
 */
#include "picture/FileBytes.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

PixelBuffer readFileBytes(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || info.st_size <= 0) {
        return {};
    }
    const std::size_t size = static_cast<std::size_t>(info.st_size);
    PixelBuffer bytes = PixelBuffer::allocate(size);
    for (std::size_t done = 0; bytes && done < size;) {
        const ssize_t n = pread(fd, bytes.data() + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return {};
        }
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}
