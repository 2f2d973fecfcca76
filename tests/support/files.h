#pragma once
#include <string>
#include <sys/types.h>

// A private folder under the temporary directory, removed with everything in it when the object
// goes (after leaving it, if it was entered).
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return dir; }
    std::string file(const std::string& relative) const { return dir + "/" + relative; }

    // Writes a file (bytes as given) at a path relative to the folder, creating its folders.
    void write(const std::string& relative, const std::string& bytes) const;

    // Makes the folder the current directory until destruction, so "data/" resolves inside it.
    void enter();

private:
    std::string dir;
    std::string previous;
};

// A whole file as bytes; empty when it cannot be read.
std::string readFile(const std::string& path);
// Replaces the file's content; false when it cannot be written.
bool writeFile(const std::string& path, const std::string& bytes);

// A "Vm..." figure of /proc/<pid>/status in KiB (the test's own process for pid 0); -1 when the
// process or the field is not there.
long procStatusKiB(const std::string& field, pid_t pid = 0);
// The peak resident memory so far.
inline long peakResidentKiB(pid_t pid = 0) {
    return procStatusKiB("VmHWM", pid);
}
