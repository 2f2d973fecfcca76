/*
 * Confines a process that decodes an untrusted picture, and works out how much time and memory a
 * picture may use. The parent side prepares the filter library and records the mapped size before
 * the sandbox closes. The child then sets its resource limits, installs the SIGSYS handler and
 * loads an allow-list filter, in that order. Once the picture's size is known, narrowing lowers
 * the limits and stacks a second small filter on the first. Narrowing depends on the floor and
 * hard limit that entering stored in two file-level variables, so entering must come first.
 */
#include "picture/ofDecoderSandbox.h"

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <cstddef>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/sched.h>
#include <linux/seccomp.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's quarantine and shadow pages need their own room.
constexpr std::uint64_t kHeadroom = std::uint64_t(1280) << 20;
#else
// Counted twice: in the address-space floor, and in the largest single mapping, so ordinary
// allocations such as thread stacks fit even with a budget of 0. The value is 256 MiB, or
// 268,435,456 bytes.
constexpr std::uint64_t kHeadroom = std::uint64_t(256) << 20;
#endif

// Both are set on entering the sandbox and read when narrowing it. Narrowing without entering
// first would find zeros and ask for an address space of 0 bytes.
std::uint64_t memoryFloor = 0;
std::uint64_t hardLimit = 0;

} // namespace

// Reads the first field of statm, the total program size in pages: 5000 pages of 4096 bytes give
// 20,480,000. Returns 0 if the file cannot be opened or parsed. It must run before the filter is
// loaded, because opening a file is not among the calls the filter allows.
std::uint64_t ofMappedBytes() {
    std::uint64_t pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        unsigned long long size = 0;
        if (std::fscanf(f, "%llu", &size) == 1) {
            pages = size;
        }
        std::fclose(f);
    }
    return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

namespace {

// Wrapping would turn a huge budget into a tiny limit. ofDecodeBudgetFor returns UINT64_MAX on
// overflow, and that value has to stay the maximum after the headroom or floor is added.
std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// RLIMIT_CPU counts whole seconds, so fractions round up and the result is at least 1: 3.2 becomes
// 4, and 0 becomes 1.
rlim_t cpuSeconds(double seconds) {
    return static_cast<rlim_t>(std::ceil(std::max(seconds, 1.0)));
}

// A mapping the filter refused for its size: the decode asked for more than its budget.
void onTrap(int, siginfo_t*, void*) {
    // _exit is async-signal-safe and skips exit handlers, which could touch state the interrupted
    // decoder left half changed. The handler need not inspect the signal details, since the
    // filters here use the trap action only for oversized mappings.
    _exit(kDecoderExitMemory);
}

// Single mappings (and remappings) above `budget` bytes end the process through onTrap.
bool trapLargeMappings(scmp_filter_ctx ctx, std::uint64_t budget) {
    // The length is argument 1 of mmap, but the new length is argument 2 of mremap. The value
    // passed in as `budget` already includes the headroom.
    return seccomp_rule_add(ctx, SCMP_ACT_TRAP, SCMP_SYS(mmap), 1, SCMP_A1(SCMP_CMP_GT, budget)) ==
               0 &&
           seccomp_rule_add(ctx, SCMP_ACT_TRAP, SCMP_SYS(mremap), 1,
                            SCMP_A2(SCMP_CMP_GT, budget)) == 0;
}

#if defined(__x86_64__)
// System call numbers differ between architectures, so the hand-written filter compares this value
// before it trusts the number.
constexpr std::uint32_t kNativeArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kNativeArch = AUDIT_ARCH_AARCH64;
#else
#error "the decoder sandbox knows x86-64 and AArch64"
#endif

// Offsets of the halves of a system call argument in seccomp_data.
constexpr std::uint32_t argumentLow(int i) {
    // Classic BPF loads 32 bits at a time while arguments are 64 bits wide, so each is read as two
    // halves whose positions depend on byte order. The arguments start at offset 16, so on a
    // little-endian machine argument 1 has its low half at 24 and its high half at 28.
    return offsetof(seccomp_data, args) + 8 * i +
           (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0 : 4);
}
constexpr std::uint32_t argumentHigh(int i) {
    return offsetof(seccomp_data, args) + 8 * i +
           (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 4 : 0);
}

// The same trap as trapLargeMappings as a filter of its own, written out by hand: it is added
// while a picture waits, where building one through the library costs half a millisecond.
// Everything else it allows, leaving it to the filters before it.
bool loadMappingTrap(std::uint64_t budget) {
    // The limit is split the same way as the arguments, because each comparison also handles only
    // 32 bits.
    const std::uint32_t high = static_cast<std::uint32_t>(budget >> 32);
    const std::uint32_t low = static_cast<std::uint32_t>(budget);
    // Jump offsets count from the next instruction; ALLOW and TRAP are the last two.
    constexpr unsigned char kMmap = 6, kMremap = 11, kAllow = 16, kTrap = 17;
    // Turns absolute instruction indexes into relative jumps: from 3 to kMmap (6) is 6 - 3 - 1 =
    // 2. Inserting or removing an instruction means updating the indexes above and every `from`
    // after it.
    auto to = [](unsigned char from, unsigned char target) {
        return static_cast<unsigned char>(target - from - 1);
    };
    // The low halves matter only when the high halves are equal. With a limit of 0x110000000, high
    // is 1 and low is 0x10000000: a length of 0x120000000 matches high and exceeds low, so it
    // traps, while 0xF0000000 has a high half of 0 and is allowed although its low half is larger.
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kNativeArch, 0, to(1, kAllow)),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_mmap, to(3, kMmap), 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_mremap, to(4, kMremap), 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        // 6: mmap's length
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argumentHigh(1)),
        BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, high, to(7, kTrap), 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, high, 0, to(8, kAllow)),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argumentLow(1)),
        BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, low, to(10, kTrap), to(10, kAllow)),
        // 11: mremap's new length
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argumentHigh(2)),
        BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, high, to(12, kTrap), 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, high, 0, to(13, kAllow)),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argumentLow(2)),
        BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, low, to(15, kTrap), to(15, kAllow)),
        // 16, 17
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
    };
    static_assert(sizeof code / sizeof code[0] == kTrap + 1, "the jumps expect 18 instructions");
    const sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    // With flags of 0 the filter binds the calling thread and threads it creates later, not ones
    // already running, so it belongs before any decoder threads start. When filters are stacked
    // the kernel takes the strictest answer, so an ALLOW here cannot loosen the first filter.
    return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

bool allowAll(scmp_filter_ctx ctx, std::initializer_list<int> calls) {
    for (int call : calls) {
        if (seccomp_rule_add(ctx, SCMP_ACT_ALLOW, call, 0) != 0) {
            return false;
        }
    }
    return true;
}

// Adds rules to a context whose default action kills the process, so a call without a matching
// rule is fatal. After the first rule that fails, `ok` skips the remaining ones and the caller
// gets false.
bool buildFilter(scmp_filter_ctx ctx, const ofDecoderSandboxPlan& plan) {
    // Taken while the filter is built and fixed in the tgkill rule, so the filter has to be built
    // in the process it will confine, after any fork.
    const scmp_datum_t self = static_cast<scmp_datum_t>(getpid());
    const scmp_datum_t budget = ofDecoderMappingLimit(plan.hardBudget);
    bool ok = allowAll(ctx, {
                                // reading the picture through its descriptor
                                SCMP_SYS(read),
                                SCMP_SYS(readv),
                                SCMP_SYS(pread64),
                                SCMP_SYS(lseek),
                                SCMP_SYS(fstat),
                                SCMP_SYS(fcntl),
                                SCMP_SYS(close),
                                // memory
                                SCMP_SYS(brk),
                                SCMP_SYS(munmap),
                                SCMP_SYS(madvise),
                                // threads some decoders start, and their locks
                                SCMP_SYS(futex),
                                SCMP_SYS(set_robust_list),
                                SCMP_SYS(rseq),
                                SCMP_SYS(sched_yield),
                                SCMP_SYS(sched_getaffinity),
                                SCMP_SYS(getpid),
                                SCMP_SYS(gettid),
                                SCMP_SYS(sysinfo),
                                SCMP_SYS(getrusage),
                                SCMP_SYS(times),
                                SCMP_SYS(uname),
                                // signals, time and the end
                                SCMP_SYS(rt_sigprocmask),
                                SCMP_SYS(rt_sigreturn),
                                SCMP_SYS(rt_sigaction),
                                SCMP_SYS(sigaltstack),
                                SCMP_SYS(clock_gettime),
                                SCMP_SYS(clock_nanosleep),
                                SCMP_SYS(nanosleep),
                                SCMP_SYS(gettimeofday),
                                SCMP_SYS(getrandom),
                                SCMP_SYS(exit),
                                SCMP_SYS(exit_group),
                                // narrowing its own limits later
                                SCMP_SYS(seccomp),
                            });
    // fstat through fstatat on the descriptor itself, never a path.
    ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(newfstatat), 1,
                                SCMP_A3(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH)) == 0;
    // Descriptor 2 stays writable so that library and abort messages can still get out.
    for (int fd : {plan.report, 2}) {
        ok = ok &&
             seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(write), 1,
                              SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(fd))) == 0 &&
             seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(writev), 1,
                              SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(fd))) == 0;
    }
    // A negative descriptor means no request socket; recvmsg then gets no rule and falls to the
    // default kill.
    if (plan.requests >= 0) {
        ok = ok &&
             seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(recvmsg), 1,
                              SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(plan.requests))) == 0;
    }
    ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(ftruncate), 1,
                                SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(plan.pixels))) == 0;
    // Memory that is never executable, in mappings no larger than the hard budget.
    ok = ok &&
         seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(mmap), 2, SCMP_A1(SCMP_CMP_LE, budget),
                          SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)) == 0 &&
         seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(mremap), 1, SCMP_A2(SCMP_CMP_LE, budget)) ==
             0 &&
         seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(mprotect), 1,
                          SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)) == 0 &&
         trapLargeMappings(ctx, budget);
    // Threads only, never processes; clone3 is refused so that the C library falls back to
    // clone, whose flags the filter can read.
    ok = ok &&
         seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(clone), 1,
                          SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD)) == 0 &&
         seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0;
    // abort() signals its own process; limits may be read and set on itself only.
    ok = ok &&
         seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1, SCMP_A0(SCMP_CMP_EQ, self)) ==
             0 &&
         seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), 1, SCMP_A0(SCMP_CMP_EQ, 0)) ==
             0 &&
         seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(getrlimit), 0) == 0 &&
         seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(setrlimit), 0) == 0;
    // The C library asks whether a stream is a terminal: it is not.
    ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOTTY), SCMP_SYS(ioctl), 0) == 0;
    return ok;
}

} // namespace

void ofPrepareDecoderSandbox() {
    seccomp_api_get();
    // A filter built and thrown away binds the filter library's calls.
    ofDecoderSandboxPlan plan;
    // Placeholder descriptors: the rules are only built, never loaded, so the number need not
    // refer to anything open.
    plan.report = plan.pixels = 3;
    if (scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_KILL_PROCESS)) {
        buildFilter(ctx, plan);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        // Exporting generates the BPF program without installing it, so the caller stays
        // unconfined while the library's code paths are exercised.
        seccomp_export_bpf(ctx, null);
        close(null);
        seccomp_release(ctx);
    }
}

// Linear in the pixel count on top of a fixed base, so 0 pixels still get the base time. At 2.0 s
// per megapixel, 12,000,000 pixels add 24 s.
double ofDecodeSecondsFor(std::uint64_t pixels) {
    return kDecoderBaseSeconds + static_cast<double>(pixels) / 1e6 * kDecoderSecondsPerMegapixel;
}

// Estimates a pixel count from the file size when the header has not given one. Formats that can
// pack a large picture into very few bytes are recognised by their first bytes and get `most`
// outright.
std::uint64_t ofDecodePixelsForFile(const unsigned char* head, std::size_t headSize,
                                    std::uint64_t fileSize, std::uint64_t most) {
    static const unsigned char codestream[] = {0xFF, 0x4F, 0xFF, 0x51};
    static const unsigned char jp2[] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' '};
    const auto startsWith = [&](const unsigned char* magic, std::size_t n) {
        return headSize >= n && std::memcmp(head, magic, n) == 0;
    };
    // Lossless WebP codes a flat picture in no bits per pixel at all.
    const bool webp = headSize >= 12 && std::memcmp(head, "RIFF", 4) == 0 &&
                      std::memcmp(head + 8, "WEBP", 4) == 0;
    if (startsWith(codestream, sizeof codestream) || startsWith(jp2, sizeof jp2) || webp) {
        return most;
    }
    const std::uint64_t pixelsPerByte = 4096;
    // Dividing `most` instead of multiplying fileSize avoids overflow. With `most` at 134,217,728
    // the threshold is 32,768 bytes: a 10,000-byte file gets 40,960,000 pixels, a 40,000-byte file
    // gets `most`. An empty file counts as one byte.
    return fileSize > most / pixelsPerByte ? most
                                           : std::max<std::uint64_t>(fileSize, 1) * pixelsPerByte;
}

std::uint64_t ofDecodeBudgetFor(std::uint64_t w, std::uint64_t h, unsigned bitsPerPixel) {
    // Three copies at the source depth, taken as at least 4 bytes, plus 4 bytes for the 8-bit
    // result. A 24-bit picture needs 4 * 3 + 4 = 16 bytes a pixel, a 128-bit one 16 * 3 + 4 = 52.
    const std::uint64_t bytesPerPixel = std::max(4u, (bitsPerPixel + 7) / 8) * 3 + 4;
    if (w == 0 || h == 0) {
        return 0;
    }
    // The zero check above keeps the division by h valid, and the first test must pass before w *
    // h can be computed without wrapping. An overflowing size yields the maximum, which callers
    // can compare or cap like any other budget.
    if (w > UINT64_MAX / h || w * h > UINT64_MAX / bytesPerPixel) {
        return UINT64_MAX;
    }
    return w * h * bytesPerPixel;
}

std::uint64_t ofDecoderMappingLimit(std::uint64_t budget) {
    return saturatingAdd(kHeadroom, budget);
}

bool ofEnterDecoderSandbox(const ofDecoderSandboxPlan& plan) {
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    prctl(PR_SET_DUMPABLE, 0);
    const rlim_t cpu = cpuSeconds(plan.seconds);
    // Passing the soft limit raises SIGXCPU; one second later the hard limit kills the process
    // even if that signal was handled.
    const rlimit cpuLimit{cpu, cpu + 1};
    setrlimit(RLIMIT_CPU, &cpuLimit);
    // RLIMIT_AS covers the whole address space, including what is mapped already, so the budget
    // has to sit on top of that. With 300 MiB mapped, the floor is 556 MiB in a build with 256 MiB
    // of headroom, and a hard budget of 1000 MiB sets the limit at 1556 MiB.
    memoryFloor = saturatingAdd(plan.mapped, kHeadroom);
    hardLimit = saturatingAdd(memoryFloor, plan.hardBudget);
    const rlimit space{static_cast<rlim_t>(hardLimit), static_cast<rlim_t>(hardLimit)};
    setrlimit(RLIMIT_AS, &space);

    struct sigaction trap {};
    trap.sa_sigaction = onTrap;
    trap.sa_flags = SA_SIGINFO;
    sigemptyset(&trap.sa_mask);
    // Installed before the filter, so that the very first trapped mapping already ends with the
    // agreed exit status instead of the default SIGSYS action.
    sigaction(SIGSYS, &trap, nullptr);

    // The kernel requires this before an unprivileged process may install a filter. It cannot be
    // undone, so it also covers the filter added when narrowing.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        return false;
    }
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_KILL_PROCESS);
    if (!ctx) {
        return false;
    }
    const bool ok = buildFilter(ctx, plan) && seccomp_load(ctx) == 0;
    seccomp_release(ctx);
    return ok;
}

bool ofNarrowDecoderSandbox(std::uint64_t budget, double seconds) {
    // The hard limit caps any budget, including a saturated one. Soft and hard values are lowered
    // together, so an unprivileged process cannot raise them again, and a later call with a larger
    // budget can fail.
    const std::uint64_t limit = std::min(hardLimit, saturatingAdd(memoryFloor, budget));
    const rlimit space{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    rlimit cpuNow{};
    getrlimit(RLIMIT_CPU, &cpuNow);
    // The limit counts all CPU time since the process started, not since this call. Taking the
    // minimum with the current values keeps a longer allowance from extending the one already set.
    const rlim_t cpu = std::min(cpuNow.rlim_cur, cpuSeconds(seconds));
    const rlimit cpuLimit{cpu, std::min(cpuNow.rlim_max, cpu + 1)};
    if (setrlimit(RLIMIT_AS, &space) != 0 || setrlimit(RLIMIT_CPU, &cpuLimit) != 0) {
        return false;
    }
    // Comes last, so false can also mean that the resource limits were lowered but the new mapping
    // trap was not installed.
    return loadMappingTrap(ofDecoderMappingLimit(budget));
}
