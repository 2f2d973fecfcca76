#pragma once
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

// What a file holds as far as a reload cares: a hash of its bytes, or why it has none.
struct FileState {
    enum Kind { Missing, NotRegular, Unreadable, Content };
    Kind kind = Missing;
    int error = 0;          // errno for Missing and Unreadable
    std::uint32_t type = 0; // the S_IFMT bits for NotRegular
    std::uint64_t size = 0;
    std::uint64_t hash = 0;

    bool operator==(const FileState& o) const {
        return kind == o.kind && error == o.error && type == o.type && size == o.size &&
               hash == o.hash;
    }
    bool operator!=(const FileState& o) const { return !(*this == o); }
};

// Reads the file at `path` (following links) without ever blocking on it: a FIFO or a device
// is NotRegular, not read.
FileState readFileState(const std::string& path);

// Watches files through the folders that hold them with inotify, so that saves by rename,
// in-place writes and delete-then-create are all seen. Nothing blocks and there is no thread:
// the frame loop calls changes() with the time, and gets the files that have been quiet for
// kQuietMs and whose content differs from the last time they were reported. An event's time is
// taken as the middle of the span between the look that read it and the one before.
class FileWatcher {
public:
    static constexpr std::int64_t kQuietMs = 20;

    FileWatcher();
    ~FileWatcher();
    FileWatcher(const FileWatcher&) = delete;
    FileWatcher& operator=(const FileWatcher&) = delete;

    // Watches `path` from now on; its present state is the known one. Returns false (and
    // problems() says why) when the folder cannot be watched.
    bool add(const std::string& path);

    // Reads the pending events and returns, as given to add(), the files that changed.
    std::vector<std::string> changes(std::int64_t nowMs);

    // False when inotify could not be had at all: nothing will ever change.
    bool active() const { return fd >= 0; }
    // One line per thing that keeps watching from working fully; empty when all is well.
    std::vector<std::string> problems() const;
    // Changes whenever problems() may have: after add() and after events were read.
    unsigned long revision() const { return revisionCount; }
    // The inotify descriptor (-1 when inactive), for a caller that wants to poll it.
    int descriptor() const { return fd; }

private:
    struct Folder {
        std::string path;   // as derived from the files' names ("." for none)
        int wd = -1;        // -1 while the folder is away
        int parentWd = -1;  // watch on the parent while waiting for the folder to come back
        std::string reason; // why the folder is not watched; empty while it is
    };
    struct File {
        std::string path;
        std::size_t folder = 0;
        std::string name;
        FileState known;
        std::int64_t lastEvent = -1; // time of the last event not yet looked at; -1 for none
    };

    std::size_t folderFor(const std::string& dir);
    bool watchFolder(Folder& folder);
    void loseFolder(Folder& folder);
    void release(int wd);
    void handle(int wd, std::uint32_t mask, const char* name, std::int64_t nowMs);
    void touchFolderFiles(std::size_t folder, std::int64_t nowMs);

    static constexpr std::int64_t kNever = INT64_MIN;
    int fd = -1;
    std::int64_t lastLook = kNever;
    unsigned long revisionCount = 0;
    bool limitWarned = false; // the watch limit is said once, however many folders it stops
    std::string setupProblem;
    std::vector<Folder> folders;
    std::vector<File> files;
};
