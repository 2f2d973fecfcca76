#pragma once
#include <string>

// A desktop OpenGL compatibility context on Mesa's surfaceless EGL platform: no window, no
// display server. Current on the creating thread until destroyed.
class EglContext {
public:
    EglContext() = default;
    ~EglContext();
    EglContext(const EglContext&) = delete;
    EglContext& operator=(const EglContext&) = delete;

    // Creates the context and makes it current; false with `error` saying what is missing.
    bool create(std::string& error);

private:
    void* display = nullptr;
    void* context = nullptr;
};
