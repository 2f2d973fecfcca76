/*
 * Finds which library module a picture needs from its first bytes, and loads each module at most
 * once per process. The outcome, an api or an error text, stays in a slot per kind, guarded with
 * the frozen flag by one mutex. Modules needed later must be asked for before freezeFormatModules,
 * after which only those already loaded are handed out.
 */
#include "picture/FormatModule.h"

#include <climits>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <sched.h>
#include <unistd.h>

#ifndef VIEWER_MODULES_FROM_BINDIR
#define VIEWER_MODULES_FROM_BINDIR "../lib/viewer/formats"
#endif

namespace {

// Indexed by FormatModuleKind, so the order must follow the enum's values.
const char* const kModuleFiles[kFormatModuleCount] = {"viewer-heif.so", "viewer-jxl.so"};

struct Slot {
    const FormatModuleApi* api = nullptr;
    std::string error;
    // Set before the load is attempted, so a failure is remembered and not tried again.
    bool tried = false;
};

std::mutex modulesLock;
Slot slots[kFormatModuleCount];
bool frozen = false;

// The folder is relative to the executable, not the working directory: /opt/v/bin/viewer gives
// /opt/v/bin/../lib/viewer/formats/ by default.
std::string moduleFolder() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        return "";
    }
    std::string exe(path, static_cast<std::size_t>(length));
    return exe.substr(0, exe.rfind('/') + 1) + VIEWER_MODULES_FROM_BINDIR "/";
}

// Called with modulesLock held. The handle is never closed, which keeps slot.api and the functions
// it points to valid for the life of the process.
void load(FormatModuleKind kind, Slot& slot) {
    slot.tried = true;
    const std::string file = moduleFolder() + kModuleFiles[static_cast<unsigned>(kind)];
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        slot.error = "its library module " + file + " cannot be loaded (" +
                     (why ? why : "unknown reason") + ")";
        return;
    }
    using Entry = const FormatModuleApi* (*)();
    const auto entry = reinterpret_cast<Entry>(dlsym(handle, "viewerFormatModule"));
    const FormatModuleApi* api = entry ? entry() : nullptr;
    // The version is the struct's first member and is checked before any function pointer is used,
    // since another version may lay out the rest differently.
    if (!api || api->version != kFormatModuleVersion) {
        slot.error = "its library module " + file + " is not of this program's version";
        return;
    }
    slot.api = api;
}

bool startsWith(const unsigned char* head, std::size_t size, const void* magic, std::size_t n) {
    return size >= n && std::memcmp(head, magic, n) == 0;
}

bool heifBrand(const unsigned char* brand) {
    static const char* const brands[] = {"heic", "heix", "hevc", "hevx", "heim", "heis",
                                         "mif1", "msf1", "avif", "avis", "mif2"};
    for (const char* b : brands) {
        if (std::memcmp(brand, b, 4) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

// The lock is held through the load, so two threads asking at once cannot both load. `error` is
// written only when null is returned.
const FormatModuleApi* formatModule(FormatModuleKind kind, std::string* error) {
    std::lock_guard<std::mutex> lock(modulesLock);
    Slot& slot = slots[static_cast<unsigned>(kind)];
    if (!slot.api && !slot.tried && !frozen) {
        load(kind, slot);
    }
    if (!slot.api && error) {
        *error = slot.tried ? slot.error : "its library module was not loaded before the sandbox";
    }
    return slot.api;
}

bool formatModuleLoaded(FormatModuleKind kind) {
    std::lock_guard<std::mutex> lock(modulesLock);
    return slots[static_cast<unsigned>(kind)].api != nullptr;
}

void freezeFormatModules() {
    std::lock_guard<std::mutex> lock(modulesLock);
    frozen = true;
}

// `kind` is left untouched when this returns false.
bool formatModuleFor(const unsigned char* head, std::size_t size, FormatModuleKind& kind) {
    static const unsigned char jxlBox[] = {0,   0,   0,    0x0C, 'J',  'X',
                                           'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    static const unsigned char jxlCode[] = {0xFF, 0x0A};
    if (startsWith(head, size, jxlBox, sizeof jxlBox) ||
        startsWith(head, size, jxlCode, sizeof jxlCode)) {
        kind = FormatModuleKind::Jxl;
        return true;
    }
    // An ISO base media file whose brands name a HEIF picture: the major brand, or any
    // compatible brand within the type box.
    if (size < 16 || std::memcmp(head + 4, "ftyp", 4) != 0) {
        return false;
    }
    // The box size is big-endian: 00 00 00 1C is 28, so the loop below tests the brands at 16, 20
    // and 24. Bytes 12 to 15 hold the minor version and are passed over.
    const std::size_t box = (std::size_t(head[0]) << 24) | (std::size_t(head[1]) << 16) |
                            (std::size_t(head[2]) << 8) | head[3];
    if (heifBrand(head + 8)) {
        kind = FormatModuleKind::Heif;
        return true;
    }
    for (std::size_t at = 16; at + 4 <= box && at + 4 <= size; at += 4) {
        if (heifBrand(head + at)) {
            kind = FormatModuleKind::Heif;
            return true;
        }
    }
    return false;
}

unsigned usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // This can fail where the kernel's CPU mask is larger than cpu_set_t; one core is then
    // assumed.
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return 1;
    }
    const int n = CPU_COUNT(&set);
    return n > 0 ? static_cast<unsigned>(n) : 1;
}
