#pragma once
#include <string>
#include <sys/types.h>

// A private Xvfb for one test: its own display, so the test's window is the only one there.
// Under CTest it is one of the servers the xserver_pool fixture keeps for the whole run, taken
// for the test alone and handed over with no window open and no key held; when every pooled
// server is taken, or there is no pool (a test program run by hand), a server of its own.
class PrivateXServer {
public:
    PrivateXServer(int width = 1280, int height = 1024);
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    // ":N", or empty when the server failed to start.
    const std::string& display() const { return displayName; }

private:
    bool takePooled();

    pid_t pid = -1;
    int poolLock = -1;
    std::string displayName;
};

// Starts Xvfb with the given screen; its display name goes to `display`. A detached server is
// in a session of its own and outlives the caller; otherwise it ends with the caller.
pid_t startXvfb(int width, int height, bool detached, std::string* display);
