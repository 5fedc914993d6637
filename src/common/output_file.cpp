/*
 * Writes a file under a temporary name and moves it to its target as the last step. An OutputFile
 * holds a descriptor and a temporary name: open sets both, write needs the descriptor, and commit
 * gives up first the descriptor, then the name. Errors on the way go through fail, which discards
 * both and keeps the result for later calls. Writing, syncing, closing in commit and renaming go
 * through one shared table of function pointers, which an override can swap for a time.
 */
#include "common/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

// DOS (DJGPP) has neither flag, and opens files in text mode unless told not to.
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif
#ifndef O_BINARY
// Zero adds nothing when combined with the other open flags, so the call in open needs no
// condition of its own.
#define O_BINARY 0
#endif
#ifndef ENOTSUP
// Must come before the EOPNOTSUPP fallback, which is defined through this name.
#define ENOTSUP ENOSYS
#endif
#ifndef EOPNOTSUPP
#define EOPNOTSUPP ENOTSUP
#endif

namespace korvath {
namespace detail {
namespace {

ssize_t system_write(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }
int system_fsync(int fd) { return ::fsync(fd); }
int system_close(int fd) { return ::close(fd); }
int system_rename(const char* from, const char* to) { return std::rename(from, to); }

// Tries up to three ways, going on to the next only when the error says that the present one is
// not supported. Any other error returns -1 with errno as the call left it, because commit reads
// it to tell an existing target from other failures.
int system_rename_noreplace(const char* from, const char* to)
{
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    // EINVAL: the file system cannot do it; anything else is the answer.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
#endif
    // A second name for the file; link() refuses an existing name atomically.
    if (::link(from, to) == 0) {
        ::unlink(from);
        return 0;
    }
    // EEXIST also returns here: the target name is taken, and going on to the plain rename could
    // replace it.
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != ENOSYS) return -1;
    // A file system without hard links (FAT): look, then rename. Only here can
    // a file that appears in between be replaced.
    struct stat st {};
    // lstat sees the name itself, so a dangling link counts as an existing target too.
    if (::lstat(to, &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    // Only ENOENT shows that the name is free; after any other error the target may exist, so no
    // rename is tried.
    if (errno != ENOENT) return -1;
    return std::rename(from, to);
}

}  // namespace

OutputFileCalls system_output_file_calls()
{
    return {system_write, system_fsync, system_close, system_rename, system_rename_noreplace};
}

namespace {
// Shared by every OutputFile and looked up at each call, so an override also affects files that
// are already open.
OutputFileCalls calls_in_use = system_output_file_calls();
}  // namespace

const OutputFileCalls& output_file_calls() { return calls_in_use; }

// Saves the table in use rather than assuming the system's, so overrides can be nested as long as
// they end in reverse order.
OutputFileCallsOverride::OutputFileCallsOverride(const OutputFileCalls& calls) : saved_(calls_in_use)
{
    calls_in_use = calls;
}

OutputFileCallsOverride::~OutputFileCallsOverride() { calls_in_use = saved_; }

}  // namespace detail

namespace {

// Eight letters and digits that differ between processes and between calls.
std::string unique_suffix()
{
    // Keeps two calls in one process apart even when the clock gives both the same time.
    static uint64_t calls = 0;
    const auto now = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    uint64_t x = (static_cast<uint64_t>(getpid()) << 32) ^ now ^ (++calls * 0x9E3779B97F4A7C15ull);
    // splitmix64's finaliser spreads every input bit over the result.
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    static constexpr char DIGITS[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string s;
    // Takes base 36 digits, lowest first, and pads with zeros: an x of 71 would give z1000000.
    for (int i = 0; i < 8; ++i, x /= 36) s += DIGITS[x % 36];
    return s;
}

// An inode number is unique only within its device, so both must match. This finds the same file
// under different paths or hard links.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

void sync_directory(const std::string& dir)
{
    // Makes the rename itself durable. Best effort: some file systems cannot
    // sync a directory, and the file is in place either way.
#ifdef O_DIRECTORY
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
#else
    (void)dir;
#endif
}

}  // namespace

// Cases that return at once need no system reason; those that break get the text for errno added
// when error is not 0.
std::string OutputResult::message() const
{
    std::string text;
    switch (status) {
    case OutputStatus::ok:
        return "written";
    case OutputStatus::exists:
        return "exists already";
    case OutputStatus::same_as_input:
        return "is an input file";
    case OutputStatus::not_regular:
        return "is not a regular file";
    case OutputStatus::cannot_create:
        text = "cannot be created";
        break;
    case OutputStatus::write_failed:
        text = "write failed";
        break;
    case OutputStatus::commit_failed:
        text = "cannot be put in place";
        break;
    case OutputStatus::not_open:
        return "is not open";
    }
    if (error != 0) text += std::string(": ") + std::strerror(error);
    return text;
}

OutputFile::~OutputFile() { discard(); }

// Takes over the descriptor and the temporary name and leaves -1 and an empty string behind, so
// the destructor of the moved-from object closes and removes nothing.
OutputFile::OutputFile(OutputFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::exchange(other.temporary_, {})),
      fd_(std::exchange(other.fd_, -1)),
      replace_(other.replace_),
      failure_(other.failure_)
{
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept
{
    if (this != &other) {
        // Drops this object's own unfinished output first; otherwise its descriptor and temporary
        // file would be left behind.
        discard();
        target_ = std::move(other.target_);
        temporary_ = std::exchange(other.temporary_, {});
        fd_ = std::exchange(other.fd_, -1);
        replace_ = other.replace_;
        failure_ = other.failure_;
    }
    return *this;
}

// Can be called in any state: each part is released only if held and then reset, so a second call
// does nothing. After a commit the name is empty and the finished file stays.
void OutputFile::discard()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

// The error comes in by value, so the close and unlink in discard cannot change the errno that is
// reported.
OutputResult OutputFile::fail(OutputStatus status, int error)
{
    discard();
    failure_ = {status, error};
    return failure_;
}

OutputResult OutputFile::open(const std::string& target, Existing existing, const std::vector<std::string>& inputs)
{
    discard();
    target_ = target;
    replace_ = existing == Existing::replace;
    failure_ = {};

    const auto slash = target.find_last_of('/');
    // Keeps the slash, so joining needs no special case: out/a.d64 splits into out/ and a.d64, and
    // a bare name has an empty dir.
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (target.empty()) return fail(OutputStatus::cannot_create, ENOENT);
    if (name.empty() || name == "." || name == "..") return fail(OutputStatus::not_regular, EISDIR);

    struct stat entry {};  // the name itself, a link not followed
    mode_t keep_mode = 0;
    bool keep = false;
    if (::lstat(target.c_str(), &entry) == 0) {
        struct stat followed {};
        // Follows links, so a target that links to an input is caught. It fails for a dangling
        // link, which then has no file to compare. This comes before the check for replacing, so
        // an input is refused in either mode.
        if (::stat(target.c_str(), &followed) == 0) {
            for (const auto& input : inputs) {
                struct stat in {};
                if (::stat(input.c_str(), &in) == 0 && same_file(in, followed))
                    return fail(OutputStatus::same_as_input, 0);
            }
        }
        if (!S_ISLNK(entry.st_mode) && !S_ISREG(entry.st_mode)) return fail(OutputStatus::not_regular, 0);
        if (!replace_) return fail(OutputStatus::exists, EEXIST);
        if (S_ISREG(entry.st_mode)) {
            keep = true;
            // Drops the file type and keeps the permission, set-ID and sticky bits.
            keep_mode = entry.st_mode & 07777;
        }
    } else if (errno != ENOENT) {
        return fail(OutputStatus::cannot_create, errno);
    }

    // Only a name that is already taken leads to another try with a new suffix; any other error
    // would come back each time and ends the loop at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
#ifdef __DJGPP__
        // DOS names are 8.3 and cannot be hidden by a dot.
        std::string path = dir + "KV" + unique_suffix().substr(0, 6) + ".TMP";
#else
        // Hidden beside the target; the name part is shortened so that a long
        // target name still leaves room for the suffix.
        std::string path = dir + "." + name.substr(0, 200) + ".tmp-" + unique_suffix();
#endif
        // O_EXCL makes the call fail on an existing name, a link included, so the temporary is a
        // file created here.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_BINARY, 0666);
        if (fd >= 0) {
            fd_ = fd;
            temporary_ = std::move(path);
            break;
        }
        if (errno != EEXIST) return fail(OutputStatus::cannot_create, errno);
    }
    if (fd_ < 0) return fail(OutputStatus::cannot_create, EEXIST);
    // The mode given to open is reduced by the umask; fchmod sets the old file's bits exactly.
    if (keep && ::fchmod(fd_, keep_mode) != 0) return fail(OutputStatus::cannot_create, errno);
    return {};
}

OutputResult OutputFile::write(const void* data, std::size_t size)
{
    // After a failure the first result is returned again; not_open is for a file that was not
    // opened, or was committed or discarded.
    if (fd_ < 0) return failure_.ok() ? OutputResult{OutputStatus::not_open, 0} : failure_;
    const auto* p = static_cast<const unsigned char*>(data);
    // A call may take only part of the data: if 600 of 1000 bytes are written, the next round
    // starts at byte 600 with 400 left. A size of 0 succeeds without a call.
    while (size > 0) {
        const ssize_t n = detail::output_file_calls().write(fd_, p, size);
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 sets no errno and would loop forever if retried, so it is reported as EIO.
        if (n <= 0) return fail(OutputStatus::write_failed, n < 0 ? errno : EIO);
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

OutputResult OutputFile::commit()
{
    if (fd_ < 0) return failure_.ok() ? OutputResult{OutputStatus::not_open, 0} : failure_;
    // EINVAL: a file that cannot be synced (nothing to wait for).
    if (detail::output_file_calls().fsync(fd_) != 0 && errno != EINVAL) return fail(OutputStatus::write_failed, errno);
    // Given up before the close, so that when close fails, discard does not close the same
    // descriptor number again.
    const int fd = std::exchange(fd_, -1);
    if (detail::output_file_calls().close(fd) != 0) return fail(OutputStatus::write_failed, errno);

    if (replace_) {
        // What was checked at open may have changed: never rename over a
        // directory or a device.
        struct stat st {};
        if (::lstat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
            return fail(OutputStatus::not_regular, 0);
        if (detail::output_file_calls().rename(temporary_.c_str(), target_.c_str()) != 0)
            return fail(OutputStatus::commit_failed, errno);
    } else if (detail::output_file_calls().rename_noreplace(temporary_.c_str(), target_.c_str()) != 0) {
        // Kept in a variable because it both picks the status and is passed on. EEXIST here means
        // that the target appeared after open had checked it.
        const int error = errno;
        return fail(error == EEXIST ? OutputStatus::exists : OutputStatus::commit_failed, error);
    }
    // The file now bears the target's name; forgetting the old one keeps the destructor from
    // unlinking that path.
    temporary_.clear();
    const auto slash = target_.find_last_of('/');
    sync_directory(slash == std::string::npos ? "" : target_.substr(0, slash + 1));
    return {};
}

// Stops at the first step that fails and returns its result; by then the temporary is already
// gone.
OutputResult write_output_file(const std::string& target, std::string_view bytes, Existing existing,
                               const std::vector<std::string>& inputs)
{
    OutputFile file;
    if (auto r = file.open(target, existing, inputs); !r.ok()) return r;
    if (auto r = file.write(bytes); !r.ok()) return r;
    return file.commit();
}

}  // namespace korvath
