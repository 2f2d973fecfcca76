#include "export/PictureWriter.h"

#include "export/PngEncoder.h"
#include "picture/FreeImageStream.h"

#include <FreeImage.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <cstdint>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

mode_t fileMode = 0644;

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

FREE_IMAGE_FORMAT freeImageFormat(ExportFormat format) {
    switch (format) {
    case ExportFormat::Png:
        return FIF_PNG;
    case ExportFormat::Jpeg:
        return FIF_JPEG;
    case ExportFormat::Bmp:
        return FIF_BMP;
    case ExportFormat::Tiff:
        return FIF_TIFF;
    case ExportFormat::Tga:
        return FIF_TARGA;
    case ExportFormat::Exr:
        return FIF_EXR;
    case ExportFormat::Pfm:
        return FIF_PFM;
    case ExportFormat::Hdr:
        return FIF_HDR;
    }
    return FIF_UNKNOWN;
}

int saveFlags(ExportFormat format, int jpegQuality) {
    switch (format) {
    case ExportFormat::Jpeg:
        return jpegQuality;
    case ExportFormat::Tiff:
        return TIFF_LZW;
    case ExportFormat::Exr:
        return EXR_FLOAT | EXR_ZIP; // full float samples, compressed without loss
    default:
        return 0;
    }
}

std::string systemError(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

struct BitmapDeleter {
    void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};

FREE_IMAGE_TYPE freeImageType(const ExportPixels& pixels) {
    const int channels = pixels.channels();
    if (pixels.sample == SampleType::Short) {
        return channels == 1 ? FIT_UINT16 : channels == 3 ? FIT_RGB16 : FIT_RGBA16;
    }
    return channels == 1 ? FIT_FLOAT : channels == 3 ? FIT_RGBF : FIT_RGBAF;
}

// A FreeImage bitmap of the pixels: 8-bit ones taken where they are, deeper ones copied into a
// bitmap of their own type (whose samples are red first in any colour order).
FIBITMAP* toBitmap(const ExportPixels& pixels) {
    if (pixels.sample == SampleType::Byte) {
        return FreeImage_ConvertFromRawBitsEx(
            FALSE, const_cast<unsigned char*>(pixels.bytes.data()), FIT_BITMAP, pixels.width,
            pixels.height, static_cast<int>(pixels.pitch), pixels.channels() * 8, FI_RGBA_RED_MASK,
            FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK, FALSE);
    }
    if (pixels.grey && pixels.alpha) {
        return nullptr;
    }
    FIBITMAP* bitmap = FreeImage_AllocateT(freeImageType(pixels), pixels.width, pixels.height);
    if (!bitmap) {
        return nullptr;
    }
    const std::size_t rowBytes =
        static_cast<std::size_t>(pixels.width) * pixels.channels() * bytesPerSample(pixels.sample);
    for (int y = 0; y < pixels.height; ++y) {
        std::memcpy(FreeImage_GetScanLine(bitmap, y),
                    pixels.bytes.data() + static_cast<std::size_t>(y) * pixels.pitch, rowBytes);
    }
    return bitmap;
}

// Encodes with FreeImage; "" or what went wrong.
std::string saveWithFreeImage(const ExportPixels& pixels, ExportFormat format, int jpegQuality,
                              std::FILE* file) {
    std::unique_ptr<FIBITMAP, BitmapDeleter> bitmap(toBitmap(pixels));
    if (!bitmap) {
        return "FreeImage could not take the picture";
    }
    // Radiance's shared-exponent samples hold no negative value (nor NaN): those become 0.
    if (format == ExportFormat::Hdr && FreeImage_GetImageType(bitmap.get()) == FIT_RGBF) {
        for (int y = 0; y < pixels.height; ++y) {
            float* row = reinterpret_cast<float*>(FreeImage_GetScanLine(bitmap.get(), y));
            for (int i = 0; i < pixels.width * 3; ++i) {
                row[i] = row[i] > 0 ? row[i] : 0.0f;
            }
        }
    }
    FreeImageIO io = freeImageStreamIO();
    if (!FreeImage_SaveToHandle(freeImageFormat(format), bitmap.get(), &io, file,
                                saveFlags(format, jpegQuality))) {
        return "FreeImage could not encode the picture";
    }
    return "";
}

} // namespace

std::size_t exportPitch(int width, bool alpha) {
    return exportPitch(width, alpha ? 4 : 3, SampleType::Byte);
}

std::size_t exportPitch(int width, int channels, SampleType sample) {
    return (static_cast<std::size_t>(width) * channels * bytesPerSample(sample) + 3) &
           ~std::size_t(3);
}

bool exportWantsBlueFirst(ExportFormat format) {
    return format != ExportFormat::Png && FREEIMAGE_COLORORDER == FREEIMAGE_COLORORDER_BGR;
}

void exportReadUmask() {
    const mode_t mask = umask(022);
    umask(mask);
    fileMode = 0666 & ~mask;
}

std::string writePicture(ExportPixels& pixels, const std::string& path, ExportFormat format,
                         int jpegQuality, int threads,
                         const std::function<void(double done)>& progress,
                         PngWorkspace* workspace) {
    std::string temporary = folderOf(path);
    if (temporary.back() != '/') {
        temporary += '/';
    }
    temporary += ".viewer-export-XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        return systemError("cannot create a file in " + folderOf(path), errno);
    }
    fchmod(fd, fileMode);
    std::unique_ptr<FILE, FileCloser> file(fdopen(fd, "wb"));
    if (!file) {
        const int error = errno;
        close(fd);
        unlink(temporary.c_str());
        return systemError("cannot write", error);
    }

    std::string encodeError;
    errno = 0;
    if (format == ExportFormat::Png) {
        PngImage image;
        image.pixels = pixels.bytes.data();
        image.width = pixels.width;
        image.height = pixels.height;
        image.channels = pixels.channels();
        image.bitDepth = pixels.sample == SampleType::Short ? 16 : 8;
        image.pitch = pixels.pitch;
        image.bottomUp = true;
        image.blueFirst = pixels.blueFirst;
        // Rows are stored bottom first, so the top rows done with are the buffer's end: the
        // whole pages among them go back to the system while the rest is compressed.
        const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(pixels.bytes.data());
        const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
        std::uintptr_t releasedFrom = (begin + pixels.bytes.size()) & ~(page - 1);
        image.rowsDone = [&](int rows) {
            const std::uintptr_t from =
                (begin + static_cast<std::size_t>(pixels.height - rows) * pixels.pitch + page - 1) &
                ~(page - 1);
            if (from < releasedFrom && from > begin) {
                madvise(reinterpret_cast<void*>(from), releasedFrom - from, MADV_DONTNEED);
                releasedFrom = from;
            }
            if (progress) {
                progress(static_cast<double>(rows) / pixels.height);
            }
        };
        PngSettings settings;
        settings.level = pixels.sample == SampleType::Byte ? kExportPngLevel : kExportPng16Level;
        settings.threads = threads;
        settings.filter = PngFilter::Adaptive;
        encodeError = writePng(image, settings, file.get(), workspace);
    } else {
        encodeError = saveWithFreeImage(pixels, format, jpegQuality, file.get());
    }
    int error = std::ferror(file.get()) ? errno : 0;
    const bool flushed = std::fflush(file.get()) == 0 && !std::ferror(file.get());
    if (error == 0 && !flushed) {
        error = errno;
    }
    const bool closed = std::fclose(file.release()) == 0;
    if (error == 0 && !closed) {
        error = errno;
    }
    if (!encodeError.empty() || !flushed || !closed) {
        unlink(temporary.c_str());
        return error != 0 ? systemError("cannot write", error) : encodeError;
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
        unlink(temporary.c_str());
        return systemError("cannot write", error);
    }
    return "";
}
