#include "live/FileWatcher.h"

#include "util/ofLog.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every event a save of any style, or the folder going away, can make. The same mask is used
// for every watch, since a second watch on the same folder replaces the first one's mask.
const std::uint32_t kMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                            IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::string parentOf(const std::string& path) {
    if (path == "." || path.empty()) {
        return "..";
    }
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// FNV-1a over 8-byte words, then over the bytes left: fast enough that hashing a picture file
// costs little next to decoding it.
struct Hasher {
    std::uint64_t h = 1469598103934665603ull;
    void add(const unsigned char* p, std::size_t n) {
        const std::uint64_t prime = 1099511628211ull;
        for (; n >= 8; p += 8, n -= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            h = (h ^ word) * prime;
        }
        for (; n > 0; ++p, --n) {
            h = (h ^ *p) * prime;
        }
    }
};

} // namespace

FileState readFileState(const std::string& path) {
    FileState state;
    const int f = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (f < 0) {
        state.error = errno;
        state.kind =
            errno == ENOENT || errno == ENOTDIR ? FileState::Missing : FileState::Unreadable;
        return state;
    }
    struct stat st {};
    if (fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
        state.kind = FileState::NotRegular;
        state.type = static_cast<std::uint32_t>(st.st_mode & S_IFMT);
        close(f);
        return state;
    }
    Hasher hasher;
    unsigned char buffer[1 << 16];
    for (;;) {
        const ssize_t n = read(f, buffer, sizeof buffer);
        if (n > 0) {
            hasher.add(buffer, static_cast<std::size_t>(n));
            state.size += static_cast<std::uint64_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            state.kind = FileState::Unreadable;
            state.error = errno;
            state.size = 0;
            close(f);
            return state;
        }
    }
    close(f);
    state.kind = FileState::Content;
    state.hash = hasher.h;
    return state;
}

FileWatcher::FileWatcher() {
    fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        setupProblem = std::string("watching is off: inotify is not available (") +
                       std::strerror(e) +
                       (e == EMFILE ? "; fs.inotify.max_user_instances is reached)" : ")");
        ofLog(OF_LOG_WARNING, setupProblem);
    }
}

FileWatcher::~FileWatcher() {
    if (fd >= 0) {
        close(fd);
    }
}

std::size_t FileWatcher::folderFor(const std::string& dir) {
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (folders[i].path == dir) {
            return i;
        }
    }
    folders.push_back(Folder{dir, -1, -1, ""});
    return folders.size() - 1;
}

bool FileWatcher::add(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : path.substr(0, slash);
    const std::size_t folder = folderFor(dir);
    // The watch comes before the first look, so that no change can fall between the two.
    bool watched = fd >= 0 && folders[folder].wd >= 0;
    if (fd >= 0 && !watched && folders[folder].parentWd < 0) {
        watched = watchFolder(folders[folder]);
        if (!watched && errno == ENOENT) {
            loseFolder(folders[folder]);
            watched = folders[folder].wd >= 0;
        }
    }
    files.push_back(File{path, folder, baseName(path), readFileState(path), -1});
    ++revisionCount;
    return watched;
}

bool FileWatcher::watchFolder(Folder& folder) {
    folder.wd = inotify_add_watch(fd, folder.path.c_str(), kMask);
    if (folder.wd >= 0) {
        folder.reason.clear();
        return true;
    }
    const int e = errno;
    if (e == ENOSPC) {
        folder.reason = "cannot watch " + folder.path +
                        ": the inotify watch limit is reached (fs.inotify.max_user_watches); "
                        "its files will not reload";
        if (!limitWarned) {
            ofLog(OF_LOG_WARNING, folder.reason);
            limitWarned = true;
        }
    } else {
        folder.reason = "cannot watch " + folder.path + ": " + std::strerror(e);
    }
    errno = e;
    return false;
}

// The folder was deleted, moved away or never there: watch its parent for it to come (back).
void FileWatcher::loseFolder(Folder& folder) {
    const int old = folder.wd;
    folder.wd = -1;
    release(old);
    if (folder.parentWd < 0) {
        folder.parentWd = inotify_add_watch(fd, parentOf(folder.path).c_str(), kMask);
    }
    // It may be back already, before the parent was watched.
    if (watchFolder(folder)) {
        const int parent = folder.parentWd;
        folder.parentWd = -1;
        release(parent);
        return;
    }
    folder.reason =
        folder.parentWd >= 0
            ? "watching paused: " + folder.path + " is missing; waiting for it to appear"
            : "watching stopped: " + folder.path + " and the folder above it are gone";
}

// Removes a watch unless another folder still uses it: the kernel gives one watch per folder.
void FileWatcher::release(int wd) {
    if (wd < 0) {
        return;
    }
    for (const Folder& f : folders) {
        if (f.wd == wd || f.parentWd == wd) {
            return;
        }
    }
    inotify_rm_watch(fd, wd);
}

void FileWatcher::touchFolderFiles(std::size_t folder, std::int64_t nowMs) {
    for (File& f : files) {
        if (f.folder == folder) {
            f.lastEvent = nowMs;
        }
    }
}

void FileWatcher::handle(int wd, std::uint32_t mask, const char* name, std::int64_t nowMs) {
    if (mask & IN_Q_OVERFLOW) {
        // Events were lost: look at every file again.
        for (File& f : files) {
            f.lastEvent = nowMs;
        }
        return;
    }
    const bool selfGone = mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED);
    for (std::size_t i = 0; i < folders.size(); ++i) {
        Folder& folder = folders[i];
        if (folder.wd == wd) {
            if (selfGone) {
                loseFolder(folder);
                if (folder.wd >= 0) {
                    touchFolderFiles(i, nowMs);
                }
            } else if (name) {
                for (File& f : files) {
                    if (f.folder == i && f.name == name) {
                        f.lastEvent = nowMs;
                    }
                }
            }
        }
        if (folder.parentWd == wd && folder.wd < 0) {
            if (selfGone) {
                folder.parentWd = -1;
                folder.reason =
                    "watching stopped: " + folder.path + " and the folder above it are gone";
            } else if (name && baseName(folder.path) == name) {
                // The name is back, as a folder or a link to one, or as something else.
                const std::string waiting = folder.reason;
                if (watchFolder(folder)) {
                    const int parent = folder.parentWd;
                    folder.parentWd = -1;
                    release(parent);
                    touchFolderFiles(i, nowMs);
                } else {
                    folder.reason = waiting;
                }
            }
        }
    }
}

std::vector<std::string> FileWatcher::changes(std::int64_t nowMs) {
    std::vector<std::string> changed;
    if (fd < 0) {
        return changed;
    }
    // An event arrived somewhere between the last look and this one: take the middle, but
    // no more than half the quiet period back, so that a save read at one frame is acted on
    // at the next one at the earliest.
    const std::int64_t eventTime =
        lastLook == kNever ? nowMs
                           : std::max(nowMs - kQuietMs / 2, lastLook + (nowMs - lastLook) / 2);
    lastLook = nowMs;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        ++revisionCount;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            handle(event->wd, event->mask, event->len > 0 ? event->name : nullptr, eventTime);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    for (File& f : files) {
        if (f.lastEvent < 0 || nowMs - f.lastEvent < kQuietMs) {
            continue;
        }
        f.lastEvent = -1;
        const FileState now = readFileState(f.path);
        if (now != f.known) {
            f.known = now;
            changed.push_back(f.path);
        }
    }
    return changed;
}

std::vector<std::string> FileWatcher::problems() const {
    std::vector<std::string> lines;
    if (!setupProblem.empty()) {
        lines.push_back(setupProblem);
    }
    for (const Folder& f : folders) {
        if (!f.reason.empty()) {
            lines.push_back(f.reason);
        }
    }
    return lines;
}
