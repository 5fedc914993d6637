/*
 * Checks that an output file appears at its target complete or not at all. An OutputFile is opened
 * on a target, written to a temporary beside it and put in place by commit(); any failure, discard
 * or destruction before that must leave the directory as it was. The fixture gives each test its
 * own directory and turns its entries into a map, so one comparison covers the target, its
 * neighbours and leftover temporaries. Failures come from replaced system calls, a real file size
 * limit, and targets that are unsuitable or appear midway.
 */
#include "common/output_file.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>

using korvath::Existing;
using korvath::OutputFile;
using korvath::OutputResult;
using korvath::OutputStatus;

namespace {

// Tells a file that can't be opened (nullopt) from an empty one (empty string).
std::optional<std::string> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void make_file(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

// A fresh directory per test, with a picture of what is in it.
class OutputFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp() overwrites the six X characters in place, so it needs a writable string.
        std::string pattern = ::testing::TempDir() + "korvath-output-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        // The slash added here lets path() simply append a name.
        dir_ = pattern + "/";
    }
    void TearDown() override
    {
        std::filesystem::remove_all(dir_);
    }

    std::string path(const std::string& name) const { return dir_ + name; }

    // Every entry with its type and, for files and links, content or link text.
    std::map<std::string, std::string> contents() const
    {
        // Sorted by name, so comparisons don't depend on the order readdir() returns.
        std::map<std::string, std::string> entries;
        DIR* d = opendir(dir_.c_str());
        if (!d) return entries;
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            struct stat st {};
            // lstat() describes a link itself; stat() would follow it and fail on a dangling one.
            lstat(path(name).c_str(), &st);
            std::string what;
            if (S_ISREG(st.st_mode)) {
                what = "file " + read_file(path(name)).value_or("?");
            } else if (S_ISLNK(st.st_mode)) {
                // readlink() adds no terminator, so its return value gives the length. It fills
                // the buffer before the string constructor reads it, as arguments are evaluated
                // first.
                char target[256] = {};
                what = "link " + std::string(target, static_cast<std::size_t>(
                                                         readlink(path(name).c_str(), target, sizeof target - 1)));
            } else {
                // A FIFO is only labelled, not read: opening one for reading blocks until a writer
                // appears.
                what = S_ISDIR(st.st_mode) ? "directory" : "other";
            }
            entries[name] = what;
        }
        closedir(d);
        return entries;
    }

    std::string dir_;
};

TEST_F(OutputFileTest, CompleteWriteLandsWithTheModeOfANewFile)
{
    // With mask 027 a new file asked for with 0666 gets 0640, the mode checked at the end. The
    // mask is put back right after open(), so the mode has to follow the mask in force at that
    // time, not at the commit.
    const mode_t old_mask = umask(027);
    OutputFile out;
    ASSERT_TRUE(out.open(path("abc0001.d64")).ok());
    umask(old_mask);
    ASSERT_TRUE(out.write("first ").ok());
    ASSERT_TRUE(out.write(std::string(70000, 'x')).ok());

    // Until the commit only a hidden temporary beside the target exists.
    const auto before = contents();
    ASSERT_EQ(before.size(), 1u);
    // rfind() with position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(before.begin()->first.rfind(".abc0001.d64.", 0), 0u) << before.begin()->first;
    EXPECT_EQ(path(before.begin()->first), out.temporary());

    ASSERT_TRUE(out.commit().ok());
    EXPECT_EQ(contents(),
              (std::map<std::string, std::string>{{"abc0001.d64", "file first " + std::string(70000, 'x')}}));
    struct stat st {};
    ASSERT_EQ(stat(path("abc0001.d64").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // A successful commit closes the object, so later calls report not_open and not a second
    // success.
    EXPECT_EQ(out.write("late").status, OutputStatus::not_open);
    EXPECT_EQ(out.commit().status, OutputStatus::not_open);
}

TEST_F(OutputFileTest, DroppedOrDiscardedBeforeCommitLeavesNothing)
{
    make_file(path("old.d64"), "old");
    {
        // Goes out of scope without a commit, so the destructor has to remove the temporary.
        OutputFile out;
        ASSERT_TRUE(out.open(path("new.d64")).ok());
        ASSERT_TRUE(out.write("partial").ok());
    }
    OutputFile out;
    ASSERT_TRUE(out.open(path("old.d64"), Existing::replace).ok());
    ASSERT_TRUE(out.write("partial").ok());
    out.discard();
    // Covers both cases above: no new.d64, no temporary from either object, and the old content
    // intact.
    EXPECT_EQ(contents(), (std::map<std::string, std::string>{{"old.d64", "file old"}}));
    OutputFile moved_from;
    ASSERT_TRUE(moved_from.open(path("moved.d64")).ok());
    // The open temporary passes to the new object, which must be able to finish the write and
    // commit it.
    OutputFile moved = std::move(moved_from);
    ASSERT_TRUE(moved.write("moved").ok());
    ASSERT_TRUE(moved.commit().ok());
    EXPECT_EQ(read_file(path("moved.d64")), "moved");
}

// Failures the system may report at each step; the fakes fail once their turn comes.
int calls_before_failure = 0;
// With the counter at 3, three calls each write at most 10 bytes and the fourth fails with ENOSPC.
// The caller therefore has to continue after short writes before it meets the error.
ssize_t write_until_full(int fd, const void* data, std::size_t size)
{
    if (calls_before_failure-- <= 0) {
        errno = ENOSPC;
        return -1;
    }
    return ::write(fd, data, size < 10 ? size : 10);  // short writes before that
}
// The comma expression sets errno and then yields -1.
int fsync_fails(int) { return errno = EIO, -1; }
// Closes the descriptor for real before reporting failure, so the test doesn't leak one.
int close_fails(int fd)
{
    ::close(fd);
    return errno = EIO, -1;
}
int rename_fails(const char*, const char*) { return errno = EXDEV, -1; }

TEST_F(OutputFileTest, AFailureAtAnyStepLeavesNothingAndTheOldFileUntouched)
{
    // Each case replaces one system call and names the status and errno that must come back. The
    // lambdas capture nothing, so they convert to plain function pointers.
    struct Case {
        const char* what;
        void (*inject)(korvath::detail::OutputFileCalls&);
        Existing existing;
        OutputStatus status;
        int error;
    } cases[] = {
        {"disk full after short writes", [](auto& c) { c.write = write_until_full; }, Existing::replace,
         OutputStatus::write_failed, ENOSPC},
        {"disk full, new file", [](auto& c) { c.write = write_until_full; }, Existing::keep, OutputStatus::write_failed,
         ENOSPC},
        {"sync", [](auto& c) { c.fsync = fsync_fails; }, Existing::replace, OutputStatus::write_failed, EIO},
        {"close", [](auto& c) { c.close = close_fails; }, Existing::replace, OutputStatus::write_failed, EIO},
        {"rename over the old file", [](auto& c) { c.rename = rename_fails; }, Existing::replace,
         OutputStatus::commit_failed, EXDEV},
        {"rename to a new name", [](auto& c) { c.rename_noreplace = rename_fails; }, Existing::keep,
         OutputStatus::commit_failed, EXDEV},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Replace cases start with an old file that must survive; keep cases start with no target.
        const bool old = c.existing == Existing::replace;
        const std::string target = old ? "old.d64" : "new.d64";
        if (old) make_file(path(target), "old image");
        const auto before = contents();
        // Starts from the real calls, so only the injected step fails.
        auto calls = korvath::detail::system_output_file_calls();
        c.inject(calls);
        // Declared before the output file, so that file is destroyed first, while the fakes are
        // still in force.
        const korvath::detail::OutputFileCallsOverride fault(calls);
        // The counter is global and runs below zero, so it is set again for each case.
        calls_before_failure = 3;

        OutputFile out;
        ASSERT_TRUE(out.open(path(target), c.existing).ok());
        OutputResult result;
        // Offers up to 100 bytes. The full-disk fake accepts at most 30, so it fails here however
        // the data is split into calls; a failure at a later step can show up in the commit
        // instead.
        for (int i = 0; i < 4 && result.ok(); ++i) result = out.write(std::string(25, 'n'));
        if (result.ok()) result = out.commit();
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.error, c.error);
        EXPECT_FALSE(out.is_open());
        EXPECT_EQ(contents(), before);
        // A failed object keeps its first status and doesn't fall back to not_open, so a caller
        // that checks only the last call still learns the cause.
        EXPECT_EQ(out.write("more").status, c.status);  // the failure sticks
        EXPECT_EQ(out.commit().status, c.status);
        // Clears the target for the next case; where none was created the call fails and the
        // result is ignored.
        std::remove(path(target).c_str());
    }
}

TEST_F(OutputFileTest, AFileSizeLimitHitMidWriteLeavesNothing)
{
    make_file(path("old.d64"), "old image");
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The default action of SIGXFSZ ends the process. Ignored, it lets write() return EFBIG.
    auto* saved_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered, because an unprivileged process can't raise a lowered hard
    // limit again.
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const OutputResult result = korvath::write_output_file(path("old.d64"), std::string(5000, 'n'), Existing::replace);
    // The limit applies to the whole process, so it is lifted before anything else may write a
    // file.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, saved_handler);

    EXPECT_EQ(result.status, OutputStatus::write_failed);
    EXPECT_EQ(result.error, EFBIG);
    EXPECT_EQ(result.message(), "write failed: File too large");
    EXPECT_EQ(contents(), (std::map<std::string, std::string>{{"old.d64", "file old image"}}));
}

TEST_F(OutputFileTest, RefusesTargetsItMustNotReplace)
{
    make_file(path("in.g64"), "input");
    make_file(path("old.d64"), "old");
    ASSERT_EQ(symlink("in.g64", path("to-input").c_str()), 0);
    ASSERT_EQ(symlink("old.d64", path("to-old").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", path("dangling").c_str()), 0);
    // A hard link has its own path but the same inode, so comparing path strings would not
    // recognise the input.
    ASSERT_EQ(link(path("in.g64").c_str(), path("hard-input").c_str()), 0);
    ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    const auto before = contents();

    // With keep, any entry at the name counts as existing, even a dangling link. With replace, a
    // target that leads to the input is refused whether it is reached by another spelling, a hard
    // link or a symbolic link, and so are directories, FIFOs and devices.
    struct Case {
        std::string target;
        Existing existing;
        OutputStatus status;
    } cases[] = {
        {path("old.d64"), Existing::keep, OutputStatus::exists},
        {path("to-old"), Existing::keep, OutputStatus::exists},
        {path("dangling"), Existing::keep, OutputStatus::exists},
        {path("in.g64"), Existing::replace, OutputStatus::same_as_input},
        {dir_ + "dir/../in.g64", Existing::replace, OutputStatus::same_as_input},
        {path("hard-input"), Existing::replace, OutputStatus::same_as_input},
        {path("to-input"), Existing::replace, OutputStatus::same_as_input},
        {path("dir"), Existing::replace, OutputStatus::not_regular},
        {path("dir/"), Existing::replace, OutputStatus::not_regular},
        {path("fifo"), Existing::replace, OutputStatus::not_regular},
        {"/dev/full", Existing::replace, OutputStatus::not_regular},
        {"/dev/null", Existing::replace, OutputStatus::not_regular},
        {path("missing/new.d64"), Existing::replace, OutputStatus::cannot_create},
        {"", Existing::replace, OutputStatus::cannot_create},
    };
    for (const auto& c : cases) {
        OutputFile out;
        EXPECT_EQ(out.open(c.target, c.existing, {path("in.g64")}).status, c.status) << c.target;
        EXPECT_FALSE(out.is_open());
        // A refused open leaves its reason behind for later calls too.
        EXPECT_EQ(out.write("x").status, c.status);
        EXPECT_EQ(contents(), before) << c.target;
    }
    struct stat st {};
    // Renaming a file over the device would have left a regular file here, which a process with
    // enough rights could do.
    ASSERT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(OutputFileTest, ReplacingSwapsTheFileOrTheLinkAndKeepsTheModeOfAFile)
{
    make_file(path("old.d64"), "old");
    // 0600 differs from what common masks give a new file, so finding it afterwards shows that the
    // mode was carried over.
    ASSERT_EQ(chmod(path("old.d64").c_str(), 0600), 0);
    make_file(path("elsewhere.d64"), "theirs");
    ASSERT_EQ(symlink("elsewhere.d64", path("link.d64").c_str()), 0);

    ASSERT_TRUE(korvath::write_output_file(path("old.d64"), "new", Existing::replace).ok());
    // The link itself is replaced by a regular file; writing through it would have changed
    // elsewhere.d64.
    ASSERT_TRUE(korvath::write_output_file(path("link.d64"), "new link", Existing::replace).ok());
    EXPECT_EQ(contents(), (std::map<std::string, std::string>{{"old.d64", "file new"},
                                                              {"link.d64", "file new link"},
                                                              {"elsewhere.d64", "file theirs"}}));
    struct stat st {};
    ASSERT_EQ(stat(path("old.d64").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// What appears at the target while the file is written decides the commit.
TEST_F(OutputFileTest, ATargetThatAppearsDuringTheWrite)
{
    // The name is free at open(), so a check made only there would miss what appears later.
    // commit() has to decide again: keep must not overwrite a file or link, and replace accepts a
    // file but not a directory.
    struct Case {
        const char* what;
        Existing existing;
        std::function<void(const std::string&)> appear;
        OutputStatus status;
        std::string left;
    } cases[] = {
        {"a file, not to be replaced", Existing::keep, [](auto& p) { make_file(p, "theirs"); }, OutputStatus::exists,
         "file theirs"},
        {"a link, not to be replaced", Existing::keep, [](auto& p) { (void)symlink("nowhere", p.c_str()); },
         OutputStatus::exists, "link nowhere"},
        {"a directory", Existing::replace, [](auto& p) { mkdir(p.c_str(), 0755); }, OutputStatus::not_regular,
         "directory"},
        {"a file, replacing asked for", Existing::replace, [](auto& p) { make_file(p, "theirs"); }, OutputStatus::ok,
         "file mine"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OutputFile out;
        ASSERT_TRUE(out.open(path("t.d64"), c.existing).ok());
        ASSERT_TRUE(out.write("mine").ok());
        c.appear(path("t.d64"));
        EXPECT_EQ(out.commit().status, c.status);
        // A single entry also means the temporary is gone, after a refused commit as well.
        EXPECT_EQ(contents(), (std::map<std::string, std::string>{{"t.d64", c.left}}));
        // The entry may be a directory, so this uses remove_all().
        std::filesystem::remove_all(path("t.d64"));
    }
}

}  // namespace
