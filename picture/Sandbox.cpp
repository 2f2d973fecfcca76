#include "picture/Sandbox.h"

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <cstddef>
#include <grp.h>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/sched.h>
#include <linux/seccomp.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>
#include <vector>

namespace {

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's quarantine and shadow pages need their own room.
constexpr std::uint64_t kHeadroom = std::uint64_t(1280) << 20;
#else
constexpr std::uint64_t kHeadroom = std::uint64_t(256) << 20;
#endif

std::uint64_t memoryFloor = 0;
std::uint64_t hardLimit = 0;

} // namespace

std::uint64_t mappedBytes() {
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

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

rlim_t cpuSeconds(double seconds) {
    return static_cast<rlim_t>(std::ceil(std::max(seconds, 1.0)));
}

// The system call arguments and result in a trapped call's saved registers.
#if defined(__x86_64__)
greg_t& trappedArgument(ucontext_t* context, int i) {
    static const int registers[] = {REG_RDI, REG_RSI, REG_RDX, REG_R10};
    return context->uc_mcontext.gregs[registers[i]];
}
greg_t& trappedResult(ucontext_t* context) {
    return context->uc_mcontext.gregs[REG_RAX];
}
#elif defined(__aarch64__)
unsigned long long& trappedArgument(ucontext_t* context, int i) {
    return context->uc_mcontext.regs[i];
}
unsigned long long& trappedResult(ucontext_t* context) {
    return context->uc_mcontext.regs[0];
}
#endif

// A trapped call: fstatat on a descriptor is answered by fstat, which takes no path, so that the
// kernel never resolves a name for the decoder; any other fstatat fails. A mapping the filter
// refused for its size means the decode asked for more than its budget.
void onTrap(int, siginfo_t* info, void* context) {
    if (info->si_syscall == __NR_newfstatat) {
        auto* registers = static_cast<ucontext_t*>(context);
        const int fd = static_cast<int>(trappedArgument(registers, 0));
        const char* path = reinterpret_cast<const char*>(trappedArgument(registers, 1));
        void* buffer = reinterpret_cast<void*>(trappedArgument(registers, 2));
        const long flags = static_cast<long>(trappedArgument(registers, 3));
        long result = -EACCES;
        if ((flags & AT_EMPTY_PATH) && path && path[0] == '\0') {
            const int saved = errno;
            result = syscall(SYS_fstat, fd, buffer);
            result = result < 0 ? -errno : result;
            errno = saved;
        }
        trappedResult(registers) = result;
        return;
    }
    _exit(kDecoderExitMemory);
}

// Single mappings (and remappings) above `budget` bytes end the process through onTrap.
bool trapLargeMappings(scmp_filter_ctx ctx, std::uint64_t budget) {
    return seccomp_rule_add(ctx, SCMP_ACT_TRAP, SCMP_SYS(mmap), 1, SCMP_A1(SCMP_CMP_GT, budget)) ==
               0 &&
           seccomp_rule_add(ctx, SCMP_ACT_TRAP, SCMP_SYS(mremap), 1,
                            SCMP_A2(SCMP_CMP_GT, budget)) == 0;
}

#if defined(__x86_64__)
constexpr std::uint32_t kNativeArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kNativeArch = AUDIT_ARCH_AARCH64;
#else
#error "the decoder sandbox knows x86-64 and AArch64"
#endif

// Offsets of the halves of a system call argument in seccomp_data.
constexpr std::uint32_t argumentLow(int i) {
    return offsetof(seccomp_data, args) + 8 * i +
           (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0 : 4);
}
constexpr std::uint32_t argumentHigh(int i) {
    return offsetof(seccomp_data, args) + 8 * i +
           (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 4 : 0);
}

// One check of a narrowing filter: the call `nr`, with its argument `argument` above `above`
// (always when `argument` is negative), gets `action`.
struct NarrowingRule {
    int nr;
    int argument;
    std::uint64_t above;
    std::uint32_t action;
};

void appendRule(std::vector<sock_filter>& code, const NarrowingRule& rule) {
    const auto k = static_cast<std::uint32_t>(rule.nr);
    code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    if (rule.argument < 0) {
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, k, 0, 1));
        code.push_back(BPF_STMT(BPF_RET | BPF_K, rule.action));
        return;
    }
    const auto high = static_cast<std::uint32_t>(rule.above >> 32);
    const auto low = static_cast<std::uint32_t>(rule.above);
    // Jump offsets count from the next instruction; the block's own ACTION and ALLOW end it.
    code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, k, 0, 7));
    code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argumentHigh(rule.argument)));
    code.push_back(BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, high, 3, 0));
    code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, high, 0, 3));
    code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argumentLow(rule.argument)));
    code.push_back(BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, low, 0, 1));
    code.push_back(BPF_STMT(BPF_RET | BPF_K, rule.action));
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
}

// A filter added on top of the first, written out by hand: it is added while a picture waits,
// where building one through the library costs half a millisecond. Single mappings above
// `mapping` bytes trap (onTrap), the memfd cannot be sized beyond `pixelBytes`, and once `last`
// no limit can be set again. Everything else it allows, leaving it to the filters before it.
bool loadNarrowingFilter(std::uint64_t mapping, std::uint64_t pixelBytes, bool last) {
    std::vector<sock_filter> code = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kNativeArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const std::uint32_t refuse = SECCOMP_RET_ERRNO | EPERM;
    appendRule(code, {__NR_mmap, 1, mapping, SECCOMP_RET_TRAP});
    appendRule(code, {__NR_mremap, 2, mapping, SECCOMP_RET_TRAP});
    appendRule(code, {__NR_ftruncate, 1, pixelBytes, refuse});
    if (last) {
        appendRule(code, {__NR_setrlimit, -1, 0, refuse});
        appendRule(code, {__NR_prlimit64, 2, 0, refuse});
    }
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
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

bool buildFilter(scmp_filter_ctx ctx, const SandboxPlan& plan) {
    const scmp_datum_t self = static_cast<scmp_datum_t>(getpid());
    const scmp_datum_t budget = decoderMappingLimit(plan.hardBudget);
    bool ok = allowAll(ctx, {
                                // reading the picture through its descriptor
                                SCMP_SYS(read),
                                SCMP_SYS(readv),
                                SCMP_SYS(pread64),
                                SCMP_SYS(lseek),
                                SCMP_SYS(fstat),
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
    // fstat through fstatat is answered in onTrap without the path ever reaching the kernel.
    ok = ok && seccomp_rule_add(ctx, SCMP_ACT_TRAP, SCMP_SYS(newfstatat), 0) == 0;
    // fcntl only reads a descriptor's flags, sets close-on-exec, duplicates close-on-exec and
    // seals the memfd: never an owner, a signal, a lease, a lock or the file's status flags.
    const scmp_datum_t closeOnExec = FD_CLOEXEC;
    for (const scmp_datum_t command : {F_GETFD, F_GETFL, F_DUPFD_CLOEXEC}) {
        ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(fcntl), 1,
                                    SCMP_A1(SCMP_CMP_EQ, command)) == 0;
    }
    ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(fcntl), 2,
                                SCMP_A1(SCMP_CMP_EQ, static_cast<scmp_datum_t>(F_SETFD)),
                                SCMP_A2(SCMP_CMP_EQ, closeOnExec)) == 0;
    for (const scmp_datum_t command : {F_ADD_SEALS, F_GET_SEALS}) {
        ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(fcntl), 2,
                                    SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(plan.pixels)),
                                    SCMP_A1(SCMP_CMP_EQ, command)) == 0;
    }
    for (int fd : {plan.report, 2}) {
        ok = ok &&
             seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(write), 1,
                              SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(fd))) == 0 &&
             seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(writev), 1,
                              SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(fd))) == 0;
    }
    if (plan.requests >= 0) {
        ok = ok &&
             seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(recvmsg), 1,
                              SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(plan.requests))) == 0;
    }
    ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(ftruncate), 2,
                                SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(plan.pixels)),
                                SCMP_A1(SCMP_CMP_LE, plan.pixelBytes)) == 0;
    // Pixels written into the memfd through its descriptor: within the size it is sealed at.
    ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(pwrite64), 1,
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
    // Threads only, created exactly as the C library's pthread_create does; clone3 is refused so
    // that the C library falls back to clone, whose flags the filter can read.
    const scmp_datum_t threadFlags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND |
                                     CLONE_THREAD | CLONE_SYSVSEM | CLONE_SETTLS |
                                     CLONE_PARENT_SETTID | CLONE_CHILD_CLEARTID;
    ok = ok &&
         seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(clone), 1,
                          SCMP_A0(SCMP_CMP_EQ, threadFlags)) == 0 &&
         seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0;
    // abort() signals its own process; limits may be read and set on itself only, until the
    // last narrowing (loadNarrowingFilter).
    ok = ok &&
         seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1, SCMP_A0(SCMP_CMP_EQ, self)) ==
             0 &&
         seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), 1, SCMP_A0(SCMP_CMP_EQ, 0)) ==
             0 &&
         seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(getrlimit), 0) == 0 &&
         seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(setrlimit), 0) == 0;
    // Decoders' worker threads name themselves (dav1d): harmless, and the only prctl allowed.
    ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(prctl), 1,
                                SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(PR_SET_NAME))) == 0;
    // The C library asks whether a stream is a terminal: it is not.
    ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOTTY), SCMP_SYS(ioctl), 0) == 0;
#if defined(__SANITIZE_ADDRESS__)
    // Sanitizer builds only: the sanitizer's runtime probes memory by writing it into a pipe of
    // its own, which reaches nothing outside the process.
    ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(pipe2), 0) == 0 &&
         seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(write), 0) == 0;
#endif
    return ok;
}

} // namespace

void prepareDecoderSandbox() {
    seccomp_api_get();
    // A filter built and thrown away binds the filter library's calls.
    SandboxPlan plan;
    plan.report = plan.pixels = 3;
    if (scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_KILL_PROCESS)) {
        buildFilter(ctx, plan);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        seccomp_export_bpf(ctx, null);
        close(null);
        seccomp_release(ctx);
    }
}

double decodeSecondsFor(std::uint64_t pixels) {
    const double work = std::ceil(static_cast<double>(pixels) / 1e6 * kDecoderSecondsPerMegapixel);
    return std::clamp(work, kDecoderFloorSeconds, kDecoderCeilingSeconds);
}

std::uint64_t decoderPixelBytes(std::uint64_t pixels, unsigned bitsPerPixel) {
    const std::uint64_t bytesPerPixel = std::max(4u, (bitsPerPixel + 7) / 8);
    return pixels > UINT64_MAX / bytesPerPixel ? UINT64_MAX : pixels * bytesPerPixel;
}

std::uint64_t decodeBudgetFor(std::uint64_t w, std::uint64_t h, unsigned bitsPerPixel) {
    const std::uint64_t bytesPerPixel = std::max(4u, (bitsPerPixel + 7) / 8) * 3 + 4;
    if (w == 0 || h == 0) {
        return 0;
    }
    if (w > UINT64_MAX / h || w * h > UINT64_MAX / bytesPerPixel) {
        return UINT64_MAX;
    }
    return w * h * bytesPerPixel;
}

std::uint64_t decoderMappingLimit(std::uint64_t budget) {
    return saturatingAdd(kHeadroom, budget);
}

namespace {

// The unprivileged user and group a decoder started by root runs as.
constexpr uid_t kNobody = 65534;

// Leaves root for nobody (no supplementary groups) and drops every capability, effective,
// permitted, inheritable and ambient, so that no limit can be raised again and the filter is
// not the only wall. A change of credentials clears the parent-death signal: it is set again.
bool dropPrivileges() {
    int deathSignal = 0;
    prctl(PR_GET_PDEATHSIG, &deathSignal);
    uid_t real, effective, saved;
    if (getresuid(&real, &effective, &saved) != 0) {
        return false;
    }
    if (real == 0 || effective == 0 || saved == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
            setresuid(kNobody, kNobody, kNobody) != 0) {
            return false;
        }
    }
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capset, &header, none) != 0) {
        return false;
    }
    if (deathSignal != 0) {
        prctl(PR_SET_PDEATHSIG, deathSignal);
    }
    return true;
}

} // namespace

bool enterDecoderSandbox(const SandboxPlan& plan) {
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    prctl(PR_SET_DUMPABLE, 0);
    const rlim_t cpu = cpuSeconds(plan.seconds);
    const rlimit cpuLimit{cpu, cpu + 1};
    setrlimit(RLIMIT_CPU, &cpuLimit);
    memoryFloor = saturatingAdd(plan.mapped, kHeadroom);
    hardLimit = saturatingAdd(memoryFloor, plan.hardBudget);
    const rlimit space{static_cast<rlim_t>(hardLimit), static_cast<rlim_t>(hardLimit)};
    setrlimit(RLIMIT_AS, &space);

    struct sigaction trap {};
    trap.sa_sigaction = onTrap;
    trap.sa_flags = SA_SIGINFO;
    sigemptyset(&trap.sa_mask);
    sigaction(SIGSYS, &trap, nullptr);

    if (!dropPrivileges() || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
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

bool narrowDecoderSandbox(std::uint64_t budget, double seconds, std::uint64_t pixelBytes,
                          bool last) {
    rlimit spaceNow{};
    getrlimit(RLIMIT_AS, &spaceNow);
    const std::uint64_t limit = std::min({hardLimit, static_cast<std::uint64_t>(spaceNow.rlim_max),
                                          saturatingAdd(memoryFloor, budget)});
    const rlimit space{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    rlimit cpuNow{};
    getrlimit(RLIMIT_CPU, &cpuNow);
    const rlim_t cpu = std::min(cpuNow.rlim_cur, cpuSeconds(seconds));
    const rlimit cpuLimit{cpu, std::min(cpuNow.rlim_max, cpu + 1)};
    if (setrlimit(RLIMIT_AS, &space) != 0 || setrlimit(RLIMIT_CPU, &cpuLimit) != 0) {
        return false;
    }
    return loadNarrowingFilter(decoderMappingLimit(budget), pixelBytes, last);
}
