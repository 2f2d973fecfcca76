// Preloaded into the sanitized test run. The GL driver is loaded, unloaded and loaded again
// while GLUT starts, which leaves LeakSanitizer unable to name the driver module in its leak
// reports, so the driver's own allocations could not be told apart from ours. In a process
// that carries the sanitizer runtime, dlclose here keeps every module mapped; in any other
// process (Xvfb, xdotool, ctest) it is the real dlclose.
#include <dlfcn.h>

extern "C" {

void __lsan_do_leak_check() __attribute__((weak));

int dlclose(void* handle) {
    if (__lsan_do_leak_check) {
        return 0;
    }
    using Close = int (*)(void*);
    static Close realClose = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "dlclose"));
    return realClose(handle);
}
}
