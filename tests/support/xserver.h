#pragma once
#include <string>
#include <sys/types.h>

// A private Xvfb for one test: its own display, so the test's window is the only one there.
class PrivateXServer {
public:
    PrivateXServer(int width = 1280, int height = 1024);
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    // ":N", or empty when the server failed to start.
    const std::string& display() const { return displayName; }

private:
    pid_t pid = -1;
    std::string displayName;
};
