// The watcher against the real kernel: files saved in every way editors and tools save them,
// in a scratch folder. Time is handed in, so the quiet period is stepped over, not waited for.
#include "live/FileWatcher.h"
#include "util/ofLog.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Paths = std::vector<std::string>;

// Each test gets its own new folder: root holds data, and data holds shader.frag with "first\n".
// The watched folder sits one level below root so that a test can move, delete or replace it while
// root stays as a place to work from.
class FileWatcherTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the generated name over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/watcher-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        dir = root + "/data";
        fs::create_directories(dir);
        file = dir + "/shader.frag";
        write(file, "first\n");
    }
    void TearDown() override { fs::remove_all(root); }

    static void write(const std::string& path, const std::string& text) {
        // The stream is a temporary and closes at the end of the statement, so the whole text is
        // in the file before the caller asks the watcher anything.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    static void shellRun(const std::string& command) {
        // A fatal assertion returns from this helper only; the calling test goes on and shows the
        // failure at its next check.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    // The changes after the kernel's events were read at `t` and then after the quiet period.
    static Paths settle(FileWatcher& watcher, std::int64_t& t) {
        // Every use of settle therefore also checks that nothing is reported too early, not just
        // the tests about timing.
        const Paths early = watcher.changes(t);
        EXPECT_EQ(early, Paths{}) << "reported before the file was quiet";
        t += FileWatcher::kQuietMs;
        Paths late = watcher.changes(t);
        // The clock is the caller's own, passed by reference, and must only move forward. The
        // extra second separates this save from the next one.
        t += 1000;
        return late;
    }

    std::string root, dir, file;
};

// Each style ends with new content, or (the last ones) the same content, in the watched file.
struct SaveStyle {
    const char* name;
    std::function<void(const std::string& path, const std::string& dir)> save;
    bool changes;
};

TEST_F(FileWatcherTest, EverySaveStyleIsReportedOnceAndAnUnchangedSaveNotAtAll) {
    int n = 0;
    // The counter makes each text differ from all earlier ones, so a save that should count as a
    // change never repeats the known content by accident.
    const auto text = [&n] { return "version " + std::to_string(++n) + "\n"; };
    const SaveStyle styles[] = {
        {"in place",
         [&](const std::string& p, const std::string&) {
             const std::string t = text();
             const int f = open(p.c_str(), O_WRONLY);
             ASSERT_GE(f, 0);
             // The file is opened without O_TRUNC, so the new bytes go over the old ones: "version
             // 1\n" has 10 bytes and covers the 6 of "first\n" with nothing left behind. The :: is
             // needed because the fixture's own write hides the system call.
             ASSERT_EQ(::write(f, t.data(), t.size()), static_cast<ssize_t>(t.size()));
             close(f);
         },
         true},
        {"rename over",
         [&](const std::string& p, const std::string& d) {
             // The text first goes to a name that is not watched. The watched name then changes in
             // one step, without ever being written to or seen empty.
             write(d + "/.shader.frag.swp", text());
             ASSERT_EQ(rename((d + "/.shader.frag.swp").c_str(), p.c_str()), 0);
         },
         true},
        {"delete then create",
         [&](const std::string& p, const std::string&) {
             ASSERT_EQ(unlink(p.c_str()), 0);
             write(p, text());
         },
         true},
        {"sed -i",
         [&](const std::string& p, const std::string&) { shellRun("sed -i 's/[0-9]/&0/' " + p); },
         true},
        {"cp over",
         [&](const std::string& p, const std::string& d) {
             // The source lies above the watched folder, so that only the copy itself touches the
             // folder.
             write(d + "/../other", text());
             shellRun("cp " + d + "/../other " + p);
         },
         true},
        {"touch", [&](const std::string& p, const std::string&) { shellRun("touch " + p); }, false},
        {"same bytes rewritten",
         [&](const std::string& p, const std::string&) {
             std::ifstream in(p);
             // The old bytes must be read to the end before the write below, which truncates the
             // file; the other way round an empty file would be saved.
             const std::string same((std::istreambuf_iterator<char>(in)), {});
             write(p, same);
         },
         false},
        {"symlink swapped (last: later saves would go to its target)",
         [&](const std::string& p, const std::string& d) {
             write(d + "/../target", text());
             shellRun("ln -sfn " + d + "/../target " + p);
         },
         true},
    };
    FileWatcher watcher;
    ASSERT_TRUE(watcher.active());
    ASSERT_TRUE(watcher.add(file));
    std::int64_t t = 1000;
    // One watcher and one file serve all styles, so each save is compared with what the style
    // before it left, and the order of the table matters.
    for (const SaveStyle& style : styles) {
        style.save(file, dir);
        EXPECT_EQ(settle(watcher, t), style.changes ? Paths{file} : Paths{}) << style.name;
        EXPECT_EQ(watcher.changes(t), Paths{}) << style.name << ": reported twice";
    }
    EXPECT_EQ(watcher.problems(), Paths{});
}

TEST_F(FileWatcherTest, EventsWithinTheQuietPeriodMakeOneReportAndAPauseTwo) {
    FileWatcher watcher;
    ASSERT_TRUE(watcher.add(file));
    std::int64_t t = 1000;

    // Truncate, then write, with the watcher looking in between but before the quiet period.
    // An event counts from the middle of the span since the look before (at most 10 ms back).
    write(file, "");
    EXPECT_EQ(watcher.changes(t), Paths{});
    t += 5;
    // No look falls between the truncation and the first check above, so the empty file is noticed
    // at 1000 and this text at 1005.
    write(file, "second\n");
    EXPECT_EQ(watcher.changes(t), Paths{}) << "the second event restarts the quiet period";
    // With looks at 1000 and 1005 the second event is dated 1000 + 5 / 2 = 1002. The report is due
    // exactly kQuietMs after that, and one millisecond earlier there must be none.
    const std::int64_t second = (t - 5) + 5 / 2; // halfway back to the look before
    t = second + FileWatcher::kQuietMs - 1;
    EXPECT_EQ(watcher.changes(t), Paths{});
    t += 1;
    EXPECT_EQ(watcher.changes(t), Paths{file});

    // The same with a pause longer than the quiet period: the empty file is a state of its own.
    write(file, "");
    EXPECT_EQ(settle(watcher, t), Paths{file});
    write(file, "third\n");
    EXPECT_EQ(settle(watcher, t), Paths{file});
}

TEST_F(FileWatcherTest, OtherFilesInTheFolderAndUnwatchedNamesAreIgnored) {
    // Written before the watcher exists, so "png" is the known content and only the later "png 2"
    // is a change.
    write(dir + "/picture.png", "png");
    FileWatcher watcher;
    ASSERT_TRUE(watcher.add(file));
    ASSERT_TRUE(watcher.add(dir + "/picture.png"));
    std::int64_t t = 1000;
    write(dir + "/notes.txt", "x");
    // The name begins with the watched one, so comparing only the start of names would report it
    // wrongly.
    write(dir + "/shader.frag~", "backup");
    fs::create_directory(dir + "/sub");
    EXPECT_EQ(settle(watcher, t), Paths{});

    write(dir + "/picture.png", "png 2");
    EXPECT_EQ(settle(watcher, t), Paths{dir + "/picture.png"});
}

TEST_F(FileWatcherTest, AFileTurnedIntoAFolderOrAFifoIsAChangeAndNeverBlocks) {
    FileWatcher watcher;
    ASSERT_TRUE(watcher.add(file));
    std::int64_t t = 1000;
    ASSERT_EQ(unlink(file.c_str()), 0);
    EXPECT_EQ(settle(watcher, t), Paths{file});
    EXPECT_EQ(readFileState(file).kind, FileState::Missing);

    ASSERT_EQ(mkdir(file.c_str(), 0755), 0);
    EXPECT_EQ(settle(watcher, t), Paths{file});
    EXPECT_EQ(readFileState(file).kind, FileState::NotRegular);

    ASSERT_EQ(rmdir(file.c_str()), 0);
    ASSERT_EQ(mkfifo(file.c_str(), 0644), 0); // nobody writes it: a blocking open would hang
    // The folder and the fifo are both NotRegular and no look came between them, yet a report is
    // expected: the kind alone cannot decide whether something changed.
    EXPECT_EQ(settle(watcher, t), Paths{file});
    EXPECT_EQ(readFileState(file).kind, FileState::NotRegular);
}

TEST_F(FileWatcherTest, AFolderMovedAwayPausesWatchingAndItsReturnResumesIt) {
    FileWatcher watcher;
    ASSERT_TRUE(watcher.add(file));
    std::int64_t t = 1000;

    fs::rename(dir, root + "/elsewhere");
    EXPECT_EQ(settle(watcher, t), Paths{}) << "the last content stays the known one";
    ASSERT_EQ(watcher.problems().size(), 1u);
    EXPECT_EQ(watcher.problems()[0],
              "watching paused: " + dir + " is missing; waiting for it to appear");
    // Writes in the moved folder are not the watched file any more.
    write(root + "/elsewhere/shader.frag", "moved\n");
    EXPECT_EQ(settle(watcher, t), Paths{});

    // Back under its name, with content that differs from the last known: one report.
    fs::rename(root + "/elsewhere", dir);
    // The known content is still "first\n" from before the move, and the file now holds "moved\n".
    EXPECT_EQ(settle(watcher, t), Paths{file});
    EXPECT_EQ(watcher.problems(), Paths{});
    write(file, "watched again\n");
    EXPECT_EQ(settle(watcher, t), Paths{file});

    // Deleted and made anew: the same.
    fs::remove_all(dir);
    // Unlike a move, remove_all deletes the file inside the folder first, so the file's own
    // disappearance is reported as well as the pause.
    EXPECT_EQ(settle(watcher, t), Paths{file}) << "the file went with its folder";
    ASSERT_EQ(watcher.problems().size(), 1u);
    fs::create_directory(dir);
    write(file, "new folder\n");
    EXPECT_EQ(settle(watcher, t), Paths{file});
    EXPECT_EQ(watcher.problems(), Paths{});
}

TEST_F(FileWatcherTest, TheFolderNameBackAsAFileIsNotTheFolderButALinkToOneIs) {
    FileWatcher watcher;
    ASSERT_TRUE(watcher.add(file));
    std::int64_t t = 1000;
    const Paths paused{"watching paused: " + dir + " is missing; waiting for it to appear"};
    fs::rename(dir, root + "/real");
    settle(watcher, t);
    EXPECT_EQ(watcher.problems(), paused);

    write(dir, "a file\n");
    EXPECT_EQ(settle(watcher, t), Paths{});
    EXPECT_EQ(watcher.problems(), paused);

    // The plain file has to go first, because a link cannot be made under a name that is taken.
    fs::remove(dir);
    fs::create_directory_symlink(root + "/real", dir);
    EXPECT_EQ(settle(watcher, t), Paths{}) << "the same content as last known";
    EXPECT_EQ(watcher.problems(), Paths{});
    write(file, "through the link\n");
    EXPECT_EQ(settle(watcher, t), Paths{file});
}

TEST_F(FileWatcherTest, AFolderWhoseParentGoesTooStopsWatchingWithAReason) {
    // Two levels are needed: removing dir takes both the watched folder and the one above it,
    // where its return would otherwise be noticed.
    const std::string deep = dir + "/deep";
    fs::create_directory(deep);
    write(deep + "/a.frag", "a\n");
    FileWatcher watcher;
    ASSERT_TRUE(watcher.add(deep + "/a.frag"));
    std::int64_t t = 1000;
    fs::remove_all(dir);
    settle(watcher, t);
    ASSERT_EQ(watcher.problems().size(), 1u);
    EXPECT_EQ(watcher.problems()[0],
              "watching stopped: " + deep + " and the folder above it are gone");
    // Nothing more comes, and nothing breaks, when the folders come back.
    fs::create_directories(deep);
    write(deep + "/a.frag", "b\n");
    EXPECT_EQ(settle(watcher, t), Paths{});
}

TEST_F(FileWatcherTest, AFolderThatIsNotThereYetIsWaitedFor) {
    const std::string later = root + "/later/x.frag";
    FileWatcher watcher;
    // False means that watching has not begun, but the path is kept, as the report below shows.
    EXPECT_FALSE(watcher.add(later));
    ASSERT_EQ(watcher.problems().size(), 1u);
    std::int64_t t = 1000;
    fs::create_directory(root + "/later");
    // Folder and file both appear before the watcher looks again. No watch was on the folder when
    // the file was made, so the file has to be read when the folder is found, not only on an event
    // of its own.
    write(later, "x\n");
    EXPECT_EQ(settle(watcher, t), Paths{later});
    EXPECT_EQ(watcher.problems(), Paths{});
}

// With no descriptors left, inotify cannot be had: one warning line, and a watcher that
// reports nothing, never a failure.
TEST_F(FileWatcherTest, WithoutInotifyThereIsOneWarningAndNoWatching) {
    std::vector<std::string> logged;
    ofSetLogSink([&](const std::string& text) { logged.push_back(text); });
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    std::vector<int> filler;
    rlimit low = saved;
    // Only the soft limit is lowered, so it can be raised again without privileges, and the loop
    // below ends after fewer than 64 opens.
    low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    for (int f; (f = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
        filler.push_back(f);
    }
    {
        FileWatcher watcher;
        // The shortage has to last only while the watcher is constructed. The descriptors are
        // given back before the file is written, and the watcher stays off even though they are
        // free again.
        for (int f : filler) {
            close(f);
        }
        setrlimit(RLIMIT_NOFILE, &saved);
        EXPECT_FALSE(watcher.active());
        EXPECT_FALSE(watcher.add(file));
        write(file, "changed\n");
        std::int64_t t = 1000;
        EXPECT_EQ(settle(watcher, t), Paths{});
        ASSERT_EQ(watcher.problems().size(), 1u);
        // rfind with position 0 can match only at the start, so this asks whether the message
        // begins with the text, whatever reason follows.
        EXPECT_EQ(watcher.problems()[0].rfind("watching is off: inotify is not available", 0), 0u)
            << watcher.problems()[0];
    }
    ofResetLogSink();
    // Counted after the watcher is destroyed, so a second line from add, changes or the destructor
    // would show too.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].rfind("OF_WARNING: watching is off: ", 0), 0u) << logged[0];
}

TEST(FileState, ContentIsHashedAndReadingFailuresAreTold) {
    char pattern[] = "/tmp/file-state-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    std::ofstream(dir + "/a") << "same";
    std::ofstream(dir + "/b") << "same";
    // The same length as the other two, so only the content can tell it apart.
    std::ofstream(dir + "/c") << "samE";
    // A picture-sized file, with the difference in its last byte.
    std::string big(3 << 20, 'x');
    std::ofstream(dir + "/big1", std::ios::binary) << big;
    // Both files have 3145728 bytes and differ in the last one, so a hash over just the first part
    // of a file would fail here.
    big.back() = 'y';
    std::ofstream(dir + "/big2", std::ios::binary) << big;

    EXPECT_EQ(readFileState(dir + "/a"), readFileState(dir + "/b"));
    EXPECT_NE(readFileState(dir + "/a"), readFileState(dir + "/c"));
    EXPECT_NE(readFileState(dir + "/big1"), readFileState(dir + "/big2"));
    EXPECT_EQ(readFileState(dir + "/big1").size, 3u << 20);
    const FileState missing = readFileState(dir + "/none");
    EXPECT_EQ(missing.kind, FileState::Missing);
    EXPECT_EQ(missing.error, ENOENT);
    // Here a path component is a regular file, which the system reports as ENOTDIR and not ENOENT;
    // it counts as Missing all the same.
    EXPECT_EQ(readFileState(dir + "/a/below").kind, FileState::Missing);
    fs::remove_all(dir);
}

} // namespace
