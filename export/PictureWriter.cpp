/*
 * Encodes pixels into a uniquely named temporary file and renames it over the destination, with an
 * unlink on each failure after its creation. The temporary sits in the destination's folder
 * because a rename cannot cross file systems. The one shared state is `fileMode`, set by
 * exportReadUmask and read without a lock by each write.
 */
#include "export/PictureWriter.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

mode_t fileMode = 0644;

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

WriteResult systemError(WriteFailure failure, const std::string& what, int error) {
    return WriteResult::failed(failure, what + ": " + std::strerror(error), error);
}

// Keeps the trailing slash: "out/a.png" gives "out/", "/a.png" gives "/", and a bare "a.png" gives
// ".", the case where the caller must add a slash.
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

const char* layoutName(Layout layout) {
    switch (layout) {
    case Layout::Grey:
        return "grey";
    case Layout::GreyAlpha:
        return "grey and alpha";
    case Layout::Rgb:
        return "RGB";
    case Layout::Rgba:
        return "RGBA";
    }
    return "";
}

} // namespace

void exportReadUmask() {
    // umask can only be read by setting it, so the mask is briefly 022 for the whole process. A
    // mask of 027 gives files 0640.
    const mode_t mask = umask(022);
    umask(mask);
    fileMode = 0666 & ~mask;
}

WriteResult writePicture(ExportPixels& pixels, const std::string& path, const OutputFormat& format,
                         const WriteSettings& settings) {
    if (!format.holds(pixels.sample) || !format.keeps(layoutOf(pixels))) {
        static const char* const depths[] = {"8-bit", "16-bit", "float"};
        return WriteResult::failed(WriteFailure::Unsupported,
                                   std::string(format.name) + " holds no " +
                                       depths[static_cast<unsigned>(pixels.sample)] + " " +
                                       layoutName(layoutOf(pixels)) + " pixels");
    }
    std::string temporary = folderOf(path);
    if (temporary.back() != '/') {
        temporary += '/';
    }
    temporary += ".viewer-export-XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        return systemError(WriteFailure::Create, "cannot create a file in " + folderOf(path),
                           errno);
    }
    // mkstemp creates the file readable by its owner alone, and the rename would carry that mode
    // over to the destination.
    fchmod(fd, fileMode);
    std::unique_ptr<FILE, FileCloser> file(fdopen(fd, "wb"));
    if (!file) {
        const int error = errno;
        close(fd);
        unlink(temporary.c_str());
        return systemError(WriteFailure::Io, "cannot write", error);
    }

    // Cleared so that an old errno is not taken for this write's; the value is then saved before
    // the flush and close can change it.
    errno = 0;
    const WriteResult encoded = format.write(pixels, file.get(), settings);
    int error = std::ferror(file.get()) ? errno : 0;
    const bool flushed = std::fflush(file.get()) == 0 && !std::ferror(file.get());
    if (error == 0 && !flushed) {
        error = errno;
    }
    // Released from the pointer first, or its deleter would close the stream twice.
    const bool closed = std::fclose(file.release()) == 0;
    if (error == 0 && !closed) {
        error = errno;
    }
    // A system error is reported ahead of the encoder's own message, which is returned only when
    // no errno was kept.
    if (!encoded.ok() || !flushed || !closed) {
        unlink(temporary.c_str());
        if (error != 0) {
            return systemError(WriteFailure::Io, "cannot write", error);
        }
        return encoded.ok() ? WriteResult::failed(WriteFailure::Io, "cannot write") : encoded;
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
        unlink(temporary.c_str());
        return systemError(WriteFailure::Io, "cannot write", error);
    }
    return {};
}
