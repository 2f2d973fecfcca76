#pragma once
#include <cstddef>
#include <cstdint>

// The confinement of a picture decoder process, and the limits it runs under. GL-free.

// Exit status of a decoder that asked for more memory at once than its budget allows.
constexpr int kDecoderExitMemory = 86;

// Time allowed for a decode, from the work its header declares and never from the file's bytes:
// the header within kDecoderHeaderSeconds; then kDecoderSecondsPerMegapixel for each megapixel
// it declares, at least kDecoderFloorSeconds, in whole seconds. The slowest format here, JPEG
// 2000, decodes at about 0.45 s per megapixel on the project's quiet two-core machine and
// 0.9 s when it is heavily loaded: the allowance is twice to four times that, so that no valid
// picture comes near it. A picture whose format tells its size only by decoding has the time of
// the largest picture the request lets through. Nothing is allowed more than
// kDecoderCeilingSeconds: about the time the slowest format takes for the largest picture the
// default budget lets through (134 MP) on the quiet machine. A longer hold is a hang to the user,
// and one hostile file should not hold a batch for minutes.
constexpr double kDecoderHeaderSeconds = 3.0;
constexpr double kDecoderFloorSeconds = 3.0;
constexpr double kDecoderSecondsPerMegapixel = 2.0;
constexpr double kDecoderCeilingSeconds = 60.0;
// Pictures without a texture limit are bounded by this many pixels when their format cannot
// tell its size before decoding.
constexpr std::uint64_t kDecoderUnlimitedPixels = std::uint64_t(1) << 28;

// Seconds of wall-clock (and CPU) time a picture of that many pixels may take, a whole number.
double decodeSecondsFor(std::uint64_t pixels);

// The most bytes the pixels of that many pixels of that depth may take once decoded: 4 a pixel,
// or the depth's own where it is wider.
std::uint64_t decoderPixelBytes(std::uint64_t pixels, unsigned bitsPerPixel);
// Memory a decode of a w x h picture with the given bits per pixel may need beyond the floor:
// FreeImage's bitmap, one converted copy and the 8-bit result, with room to spare.
std::uint64_t decodeBudgetFor(std::uint64_t w, std::uint64_t h, unsigned bitsPerPixel);

// What the decoder may touch: its descriptors and its limits.
struct SandboxPlan {
    int report = -1;              // the pipe it writes its answer to
    int pixels = -1;              // the memfd it may size and map
    std::uint64_t pixelBytes = 0; // the most it may size the memfd to
    std::uint64_t hardBudget = 0;
    double seconds = 0;
    std::uint64_t mapped = 0; // bytes mapped by the process now (mappedBytes)
    int requests = -1;        // a socket it may receive its work on, if any
};

// The size of the calling process's address space, read from /proc.
std::uint64_t mappedBytes();

// Asks the kernel once what the filter library needs to know, so that processes forked later
// need not ask again.
void prepareDecoderSandbox();

// Puts the calling (single-threaded) process in the sandbox: no core dumps, CPU and address
// space limits (a floor of what is mapped now plus a fixed headroom, and the hard budget above
// it), the user nobody when started by root, no capabilities, no new privileges, and a seccomp
// filter that allows reading its open descriptors (fcntl only for descriptor flags,
// close-on-exec duplicates and the memfd's seals; fstat, but no call that takes a path), writing
// to its pipe and standard error, sizing its memfd up to plan.pixelBytes and mapping it,
// receiving on its request socket, memory management, threads made as the C library makes them,
// and exit. Any other system call kills the process; a single mapping beyond
// decoderMappingLimit(hard budget) ends it with kDecoderExitMemory. False if the filter could
// not be installed.
bool enterDecoderSandbox(const SandboxPlan& plan);

// Narrows the limits once the picture's declared size is known: the address space to the floor
// plus `budget`, single mappings to decoderMappingLimit(budget), the CPU time to `seconds`, the
// memfd to `pixelBytes`. Only ever narrows. After the `last` narrowing no limit can be set.
bool narrowDecoderSandbox(std::uint64_t budget, double seconds,
                          std::uint64_t pixelBytes = UINT64_MAX, bool last = false);

// The largest single mapping a decoder with that budget may make: the budget and the fixed
// headroom of the floor.
std::uint64_t decoderMappingLimit(std::uint64_t budget);
