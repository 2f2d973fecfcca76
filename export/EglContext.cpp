/*
 * Brings up an OpenGL compatibility context that needs neither window nor surface, testing for
 * each thing it relies on so that a missing one becomes an error text. create() stores the display
 * once it is initialised and the context once it is made. The destructor goes by those two fields,
 * so it undoes just as much as create() reached, also after a failure half way.
 */
#include "export/EglContext.h"

#include <cstdio>
#include <dlfcn.h>
#include <epoxy/egl.h>
#include <string>

namespace {

bool hasExtension(const char* list, const std::string& name) {
    if (!list) {
        return false;
    }
    // The added spaces make only whole names match: EGL_EXT_platform is not found in a list that
    // holds just EGL_EXT_platform_base.
    const std::string all = std::string(" ") + list + " ";
    return all.find(" " + name + " ") != std::string::npos;
}

std::string eglErrorText() {
    char text[32];
    // eglGetError reports on the thread's latest EGL call and resets the error, so this has to run
    // before any other EGL call.
    std::snprintf(text, sizeof text, "EGL error 0x%04X", static_cast<unsigned>(eglGetError()));
    return text;
}

} // namespace

EglContext::~EglContext() {
    if (display) {
        // A context that is still current is only marked for deletion, so it is released first.
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (context) {
            eglDestroyContext(display, context);
        }
        eglTerminate(display);
    }
}

bool EglContext::create(std::string& error) {
    // libepoxy aborts the process when it cannot open libEGL: look for it first.
    void* library = dlopen("libEGL.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (!library) {
        error = "no EGL library (libEGL.so.1 could not be loaded; install libegl1 and "
                "libegl-mesa0)";
        return false;
    }
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!hasExtension(clientExtensions, "EGL_EXT_platform_base") ||
        !hasExtension(clientExtensions, "EGL_MESA_platform_surfaceless")) {
        error = "EGL has no surfaceless platform (EGL_MESA_platform_surfaceless; install "
                "libegl-mesa0)";
        return false;
    }
    EGLDisplay dpy =
        eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (dpy == EGL_NO_DISPLAY || !eglInitialize(dpy, &major, &minor)) {
        error = "the surfaceless EGL display could not be initialised (" + eglErrorText() + ")";
        return false;
    }
    display = dpy;
    const char* displayExtensions = eglQueryString(dpy, EGL_EXTENSIONS);
    if (!hasExtension(displayExtensions, "EGL_KHR_surfaceless_context")) {
        error = "EGL cannot make a context current without a surface "
                "(EGL_KHR_surfaceless_context)";
        return false;
    }
    // The binding holds per thread and decides what eglCreateContext makes; without it that would
    // be OpenGL ES.
    if (!eglBindAPI(EGL_OPENGL_API)) {
        error = "EGL offers no desktop OpenGL (" + eglErrorText() + ")";
        return false;
    }
    EGLConfig config = EGL_NO_CONFIG_KHR;
    if (!hasExtension(displayExtensions, "EGL_KHR_no_config_context")) {
        const EGLint wanted[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
        EGLint count = 0;
        // No match still counts as success for eglChooseConfig, hence the test of count as well.
        if (!eglChooseConfig(dpy, wanted, &config, 1, &count) || count < 1) {
            error = "EGL has no configuration for desktop OpenGL";
            return false;
        }
    }
    const EGLint attributes[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                 EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
    EGLContext ctx = eglCreateContext(dpy, config, EGL_NO_CONTEXT, attributes);
    if (ctx == EGL_NO_CONTEXT) {
        error =
            "EGL could not create a desktop OpenGL compatibility context (" + eglErrorText() + ")";
        return false;
    }
    // Stored before it is made current, so that the destructor frees it if that step fails.
    context = ctx;
    if (!eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx)) {
        error = "the EGL context could not be made current (" + eglErrorText() + ")";
        return false;
    }
    return true;
}
