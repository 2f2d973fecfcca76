// The program's side of a decode: it opens the picture, sends it to the decoder host, and
// turns the child's answer, or the way it ended, into the load's result.
#include "picture/DecoderProcess.h"

#include "picture/Sandbox.h"
#include "picture/DecoderWire.h"
#include "util/ofTextureLayout.h"
#include "util/ofLog.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

std::string secondsText(double seconds) {
    return std::to_string(static_cast<long long>(std::ceil(seconds))) + " s";
}

// Waits for a decoder child's answer and turns it into the decode's result.
class DecoderJob : public PictureJob {
public:
    DecoderJob(std::string path, int memfd, int report, int channel, int errors,
               const DecoderRequest& request, const DecodeLimit& limit, Clock::time_point start)
        : name(std::move(path)), memfd(memfd), report(report), channel(channel), errors(errors),
          limit(limit), start(start), budget(decoderMappingLimit(request.hardBudget)),
          capSeconds(request.seconds) {
        allowedSeconds = std::min(kDecoderHeaderSeconds, capSeconds);
        deadline = start + toDuration(allowedSeconds);
    }
    ~DecoderJob() override {
        decoderClose(memfd);
        decoderClose(report);
        decoderClose(channel);
        decoderClose(errors);
    }

    bool ready() override {
        pump(false);
        return finished;
    }

    DecodeResult take() override {
        while (!finished) {
            pump(true);
        }
        return std::move(result);
    }

private:
    static Clock::duration toDuration(double seconds) {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }

    void fail(DecodeError error, const std::string& reason) {
        result = decodeFailure(error, name, reason);
        finish();
    }

    void finish() {
        finished = true;
        decoderClose(report);
        // Closing the channel tells the host to end the child if it still runs.
        decoderClose(channel);
        decoderClose(memfd);
        readErrors();
        decoderClose(errors);
        forwardErrors();
    }

    // Keeps the first kErrorBytes of what the child writes to its standard error and drops the
    // rest, so that the child never waits on a full pipe.
    void readErrors() {
        char buffer[4096];
        while (errors >= 0) {
            const ssize_t n = read(errors, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                if (n == 0) {
                    decoderClose(errors);
                }
                return;
            }
            const std::size_t kept =
                std::min(static_cast<std::size_t>(n), kErrorBytes - errorText.size());
            errorText.append(buffer, kept);
            droppedErrorBytes += static_cast<std::size_t>(n) - kept;
        }
    }

    // The child's standard error, a line at a time in the log, cleaned of control characters.
    void forwardErrors() {
        std::size_t from = 0;
        while (from < errorText.size()) {
            std::size_t end = errorText.find('\n', from);
            if (end == std::string::npos) {
                end = errorText.size();
            }
            ofLog(OF_LOG_NOTICE, "ofImage - decoder of " + decoderCleanText(name, SIZE_MAX) + ": " +
                                     decoderCleanText(errorText.substr(from, end - from)));
            from = end + 1;
        }
        if (droppedErrorBytes > 0) {
            ofLog(OF_LOG_NOTICE, "ofImage - decoder of " + decoderCleanText(name, SIZE_MAX) + ": " +
                                     std::to_string(droppedErrorBytes) + " more bytes dropped");
        }
        errorText.clear();
        droppedErrorBytes = 0;
    }

    // Reads what is there from both descriptors, waiting at most until the deadline when
    // `block` is set.
    void pump(bool block) {
        if (finished) {
            return;
        }
        pollfd polls[3] = {{report, POLLIN, 0}, {channel, POLLIN, 0}, {errors, POLLIN, 0}};
        int timeout = 0;
        if (block) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count();
            timeout = static_cast<int>(std::clamp<long long>(left + 1, 0, 60000));
        }
        const int n = poll(polls, 3, timeout);
        if (n < 0 && errno != EINTR) {
            fail(DecodeError::DecoderUnavailable, "the decoder could not be watched");
            return;
        }
        if (n > 0 && polls[2].revents) {
            readErrors();
        }
        if (n > 0 && polls[0].revents) {
            readReport();
        }
        if (!finished && n > 0 && polls[1].revents) {
            readStatus();
        }
        if (!finished && Clock::now() >= deadline) {
            failTimedOut();
        }
    }

    void failTimedOut() {
        fail(DecodeError::DecoderTimedOut,
             answered ? "the decoder took longer than " + secondsText(allowedSeconds)
                      : "the decoder took longer than " + secondsText(allowedSeconds) +
                            " to read the picture's header");
    }

    void readReport() {
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(report, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                if (n == 0) {
                    decoderClose(report);
                }
                break;
            }
            if (bytes.size() + static_cast<std::size_t>(n) > sizeof(DecoderHeaderMessage) +
                                                                 sizeof(DecoderResultMessage) +
                                                                 kDecoderFieldBytesMax) {
                malformed = true;
                decoderClose(report);
                break;
            }
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
        parseHeader();
        if (malformed) {
            fail(DecodeError::DecoderMisbehaved, "the decoder's answer is malformed");
            return;
        }
        // A whole answer is the result: the child's pixels are sealed against any change before
        // they are mapped here, and what the child does after answering does not matter.
        if (answerComplete()) {
            judgeAnswer();
        }
    }

    // The declared size sets the time the pixels may take, never beyond the cap the program set
    // before the child ran.
    void parseHeader() {
        if (answered || bytes.size() < sizeof(std::uint32_t)) {
            return;
        }
        std::uint32_t kind;
        std::memcpy(&kind, bytes.data(), sizeof kind);
        if (kind == 'R') {
            answered = true;
            return;
        }
        if (kind != 'H' && kind != 'U') {
            malformed = true;
            return;
        }
        if (bytes.size() < sizeof(DecoderHeaderMessage)) {
            return;
        }
        DecoderHeaderMessage header;
        std::memcpy(&header, bytes.data(), sizeof header);
        bytes.erase(0, sizeof header);
        answered = true;
        budget = std::min(budget, header.budget);
        allowedSeconds =
            kind == 'H' ? std::min(capSeconds,
                                   decodeSecondsFor(std::uint64_t(header.width) * header.height))
                        : capSeconds;
        deadline = start + toDuration(allowedSeconds);
    }

    bool answerComplete() const {
        DecoderResultMessage answer;
        if (bytes.size() < sizeof answer) {
            return false;
        }
        std::memcpy(&answer, bytes.data(), sizeof answer);
        return answer.kind == 'R' && answer.fieldBytes <= kDecoderFieldBytesMax &&
               bytes.size() == sizeof answer + answer.fieldBytes;
    }

    void readStatus() {
        DecoderStatus status{};
        const ssize_t n = recv(channel, &status, sizeof status, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            return;
        }
        if (n != static_cast<ssize_t>(sizeof status)) {
            fail(DecodeError::DecoderUnavailable, "the decoder process ended without an answer");
            return;
        }
        if (status.kind == 'F') {
            fail(DecodeError::DecoderUnavailable,
                 std::string("the decoder could not be started (") + std::strerror(status.code) +
                     ")");
            return;
        }
        if (report >= 0) {
            readReport();
        }
        if (!finished) {
            judgeStatus(status);
        }
    }

    void judgeStatus(const DecoderStatus& status) {
        if (!status.exited) {
            switch (status.code) {
            case SIGSYS:
                fail(DecodeError::DecoderForbidden, "the decoder made a forbidden system call");
                return;
            case SIGXCPU:
                // A child of one thread meets its processor time only as the clock's time runs
                // out (the kernel charges it by the tick): the same timeout, told the same way
                // whichever of the two is seen first. Only threads use it up sooner.
                if (Clock::now() >= deadline - kProcessorTimeSlack) {
                    failTimedOut();
                    return;
                }
                fail(DecodeError::DecoderTimedOut, "the decoder used more than " +
                                                       secondsText(allowedSeconds) +
                                                       " of processor time");
                return;
            default:
                fail(DecodeError::DecoderCrashed,
                     "the decoder crashed (signal " + std::to_string(status.code) + ")");
                return;
            }
        }
        if (status.code == kDecoderExitMemory) {
            fail(DecodeError::DecoderOverMemory,
                 "the decoder asked for more memory than its limit of " +
                     std::to_string(budget >> 20) + " MiB");
            return;
        }
        if (status.code != 0) {
            fail(DecodeError::DecoderCrashed,
                 "the decoder ended with status " + std::to_string(status.code));
            return;
        }
        if (malformed || report >= 0 || !answerComplete()) {
            fail(DecodeError::DecoderMisbehaved, "the decoder's answer is malformed");
            return;
        }
        judgeAnswer();
    }

    // The kinds of failure the decode step gives; the others are the program's own judgement of
    // the child.
    static bool childMayAnswer(std::uint32_t error) {
        switch (static_cast<DecodeError>(error)) {
        case DecodeError::CannotRead:
        case DecodeError::NotAPicture:
        case DecodeError::Unsupported:
        case DecodeError::Corrupt:
        case DecodeError::OverTextureLimit:
        case DecodeError::OverPixelBudget:
        case DecodeError::OutOfMemory:
            return true;
        default:
            return false;
        }
    }

    void judgeAnswer() {
        DecoderResultMessage answer;
        std::memcpy(&answer, bytes.data(), sizeof answer);
        std::string reason;
        bool hasReason = false, hasLook = false, greyWithAlpha = false, reduced = false;
        std::uint32_t look[2] = {0, 0};
        std::uint32_t full[2] = {0, 0};
        const bool read = decoderReadFields(
            bytes.substr(sizeof answer), [&](DecoderField tag, std::string field) {
                switch (tag) {
                case DecoderField::Reason:
                    if (hasReason) {
                        return false;
                    }
                    hasReason = true;
                    reason = decoderCleanText(field);
                    return true;
                case DecoderField::Look:
                    if (hasLook || field.size() != sizeof look) {
                        return false;
                    }
                    hasLook = true;
                    std::memcpy(look, field.data(), sizeof look);
                    return look[0] <= 8 &&
                           look[1] <= static_cast<std::uint32_t>(PictureColour::ConvertedToSrgb);
                case DecoderField::GreyWithAlpha:
                    if (greyWithAlpha || !field.empty()) {
                        return false;
                    }
                    greyWithAlpha = true;
                    return true;
                case DecoderField::Reduced:
                    if (reduced || field.size() != sizeof full) {
                        return false;
                    }
                    reduced = true;
                    std::memcpy(full, field.data(), sizeof full);
                    // No larger than the pixels: a reduced decode is the smaller one.
                    return full[0] >= answer.width && full[1] >= answer.height &&
                           std::uint64_t(full[0]) * full[1] <= limit.maxPixels;
                }
                return false;
            });
        if (!read || (answer.error != 0 && !childMayAnswer(answer.error))) {
            fail(DecodeError::DecoderMisbehaved, "the decoder's answer is malformed");
            return;
        }
        if (answer.error != 0) {
            result = decodeFailure(static_cast<DecodeError>(answer.error), name,
                                   reason.empty() ? "the decoder gave no reason" : reason);
            finish();
            return;
        }
        takePixels(answer, reason);
        result.picture.orientation = look[0];
        result.picture.colour = static_cast<PictureColour>(look[1]);
        result.picture.greyWithAlpha = greyWithAlpha && result.picture.channels() == 4;
        if (reduced && result.ok) {
            result.picture.fullWidth = full[0];
            result.picture.fullHeight = full[1];
        }
    }

    // Takes the pixels only as the request allows them (size, pixel budget, depth), in a memfd
    // of exactly their size that no one can resize or write any more.
    void takePixels(const DecoderResultMessage& answer, const std::string& notice) {
        const unsigned w = answer.width;
        const unsigned h = answer.height;
        const unsigned bpp = answer.bytesPerPixel;
        const SampleType sample = static_cast<SampleType>(answer.sample);
        const unsigned sampleBytes = answer.sample <= 2 ? bytesPerSample(sample) : 0;
        const unsigned channels = sampleBytes ? bpp / sampleBytes : 0;
        std::size_t size = 0;
        if (w == 0 || h == 0 || w > INT_MAX || h > INT_MAX || sampleBytes == 0 ||
            channels * sampleBytes != bpp || (channels != 1 && channels != 3 && channels != 4) ||
            (sample == SampleType::Short && !limit.shortSamples) ||
            (sample == SampleType::Float && !limit.floatSamples) ||
            !ofPixelBufferSize(w, h, bpp, size) ||
            (limit.applies && !ofTextureFits(w, h, limit.rectangle, limit.size)) ||
            std::uint64_t(w) * h > limit.maxPixels) {
            fail(DecodeError::DecoderMisbehaved,
                 "the decoder's answer of " + std::to_string(w) + "x" + std::to_string(h) + "x" +
                     std::to_string(bpp) + " is beyond its request");
            return;
        }
        // Sealed first, against resizing and writing, and only then measured: a size taken
        // before the seal could change before the pixels are read (a shrunk memfd faults the
        // program as its pages are read). The child gave up its writable mapping before
        // answering, so the pixels are fixed from here on, whatever it does next.
        constexpr int kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
        const int seals = fcntl(memfd, F_GET_SEALS);
        if (seals < 0 ||
            ((seals & kSeals) != kSeals && fcntl(memfd, F_ADD_SEALS, kSeals & ~seals) != 0)) {
            fail(DecodeError::DecoderMisbehaved, "the decoder's pixels could not be sealed");
            return;
        }
        struct stat st {};
        if (fstat(memfd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) != size) {
            fail(DecodeError::DecoderMisbehaved,
                 "the decoder's answer of " + std::to_string(size) +
                     " bytes of pixels does not match their memory of " +
                     std::to_string(st.st_size) + " bytes");
            return;
        }
        void* p = mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, memfd, 0);
        if (p == MAP_FAILED) {
            result = decodeFailure(DecodeError::OutOfMemory, name,
                                   "not enough memory for a picture of " + std::to_string(w) + "x" +
                                       std::to_string(h));
            finish();
            return;
        }
        result.ok = true;
        result.picture.width = w;
        result.picture.height = h;
        result.picture.bytesPerPixel = bpp;
        result.picture.sample = sample;
        // An answer with pixels may bring a notice along.
        if (answer.level >= OF_LOG_VERBOSE && answer.level <= OF_LOG_WARNING && !notice.empty()) {
            decodeNotice(result, answer.level, name, notice);
        }
        result.picture.pixels =
            PixelBuffer::adopt(static_cast<unsigned char*>(p), size, decoderUnmap);
        finish();
    }

    static constexpr std::size_t kErrorBytes = 4096;
    // Well beyond the kernel's tick, by which processor time is charged.
    static constexpr std::chrono::milliseconds kProcessorTimeSlack{100};

    std::string name;
    int memfd;
    int report;
    int channel;
    int errors; // the child's standard error
    DecodeLimit limit;
    Clock::time_point start;
    Clock::time_point deadline;
    std::uint64_t budget;
    double capSeconds;
    double allowedSeconds = kDecoderHeaderSeconds;
    std::string bytes;
    std::string errorText;
    std::size_t droppedErrorBytes = 0;
    bool answered = false;
    bool malformed = false;
    bool finished = false;
    DecodeResult result;
};

// A job that failed before a child was started.
class FailedJob : public PictureJob {
public:
    explicit FailedJob(DecodeResult r) : result(std::move(r)) {}
    bool ready() override { return true; }
    DecodeResult take() override { return std::move(result); }

private:
    DecodeResult result;
};

std::unique_ptr<PictureJob> failed(DecodeError error, const std::string& name, std::string reason) {
    return std::make_unique<FailedJob>(decodeFailure(error, name, std::move(reason)));
}

} // namespace

std::unique_ptr<PictureJob> startDecoderJob(const std::string& path, const DecodeLimit& limit,
                                            DecoderTask task) {
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (file < 0) {
        return failed(DecodeError::CannotOpen, path, "cannot be opened");
    }
    fcntl(file, F_SETFL, fcntl(file, F_GETFL) & ~O_NONBLOCK);
    int memfd =
        static_cast<int>(syscall(SYS_memfd_create, "picture", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    int report[2] = {-1, -1};
    int channel[2] = {-1, -1};
    int errors[2] = {-1, -1};
    const bool made = memfd >= 0 && pipe2(report, O_CLOEXEC) == 0 &&
                      pipe2(errors, O_CLOEXEC) == 0 &&
                      socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel) == 0;

    // The parent reads whatever is there and never waits on the pipes themselves.
    if (made) {
        fcntl(report[0], F_SETFL, O_NONBLOCK);
        fcntl(errors[0], F_SETFL, O_NONBLOCK);
    }
    DecoderRequest request{};
    request.magic = kDecoderRequestMagic;
    request.applies = limit.applies;
    request.rectangle = limit.rectangle;
    request.size = limit.size;
    request.maxPixels = limit.maxPixels;
    request.samples = (limit.shortSamples ? 1u : 0u) | (limit.floatSamples ? 2u : 0u);
    request.look = (limit.look.autoOrient ? 0u : 1u) | static_cast<std::uint32_t>(limit.look.colour)
                                                           << 1;
    request.coverWidth = limit.coverWidth;
    request.coverHeight = limit.coverHeight;
    request.task = reinterpret_cast<std::uint64_t>(task);
    const std::uint64_t side = limit.size;
    const std::uint64_t most = std::min({limit.applies ? side * side : kDecoderUnlimitedPixels,
                                         limit.maxPixels, kDecoderUnlimitedPixels});
    // The largest picture the limits let through, in the widest samples FreeImage has, and in
    // the widest the decode may hand over: float RGBA, 16-bit RGBA or 8-bit RGBA.
    request.hardBudget = decodeBudgetFor(most, 1, 128);
    request.pixelBytes = decoderPixelBytes(most, limit.floatSamples   ? 128
                                                 : limit.shortSamples ? 64
                                                                      : 32);
    // The time the decode may take at most, whatever the child says: that of the largest picture
    // the request lets through.
    request.seconds = decodeSecondsFor(most);
    const std::size_t nameLength = std::min(path.size(), sizeof request.name - 1);
    std::memcpy(request.name, path.data(), nameLength);

    const int fds[kDecoderRequestFds] = {errors[1], file, memfd, report[1], channel[1]};
    const int host = decoderHostSocket();
    // Taken before the child exists, so that its processor time never runs ahead of this clock.
    const Clock::time_point start = Clock::now();
    const bool sent =
        made && host >= 0 && decoderSendRequest(host, request, fds, kDecoderRequestFds);
    int closing[] = {file, report[1], channel[1], errors[1]};
    for (int& fd : closing) {
        decoderClose(fd);
    }
    if (!sent) {
        decoderClose(memfd);
        decoderClose(report[0]);
        decoderClose(channel[0]);
        decoderClose(errors[0]);
        return failed(DecodeError::DecoderUnavailable, path, "the decoder is not running");
    }
    return std::make_unique<DecoderJob>(path, memfd, report[0], channel[0], errors[0], request,
                                        limit, start);
}
