// Writing a file completely or not at all.
//
// The bytes go to a temporary file beside the target (same directory, so the
// final rename cannot cross file systems), which is synced and renamed into
// place only after every write, the sync and the close succeeded. A failure,
// or an OutputFile dropped before commit(), removes the temporary: whatever was
// at the target before stays untouched, and nothing else is ever removed.
//
// Targets:
//  - absent: created;
//  - a regular file: refused unless replacing is asked for (then it is replaced
//    as a whole by the new file, which takes over its permission bits);
//  - a symbolic link, dangling or not: refused unless replacing is asked for,
//    and then the link itself is replaced by the new file; the file it points
//    to is never written through;
//  - the same file as one of the inputs (under any name, a link included):
//    always refused;
//  - a directory, a device, a FIFO, a socket: always refused.
// Without replacing, a target that appears while the file is being written is
// not replaced either: the rename refuses an existing name atomically.
//
// Nothing here prints or exits: every step returns what happened.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvath {

enum class OutputStatus {
    ok,
    exists,         // the target exists and replacing it was not asked for
    same_as_input,  // the target is one of the inputs
    not_regular,    // the target is a directory, a device, a FIFO or a socket
    cannot_create,  // the temporary could not be made beside the target
    write_failed,   // a write, the sync or the close failed (ENOSPC, EIO, ...)
    commit_failed,  // the rename into place failed
    not_open,       // write or commit without an open file
};

struct OutputResult {
    OutputStatus status = OutputStatus::ok;
    int error = 0;  // errno where the system gave a reason, else 0

    bool ok() const { return status == OutputStatus::ok; }
    // Why, in a few words: "exists already", "write failed: No space left on device".
    std::string message() const;
};

// What may happen to a regular file or a link already at the target.
enum class Existing { keep, replace };

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();  // removes the temporary unless committed
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Checks the target and creates the temporary beside it, with mode 0666
    // less the umask as a newly created file would have. `inputs` are the
    // files this output is made from: the target must be none of them.
    OutputResult open(const std::string& target, Existing existing = Existing::keep,
                      const std::vector<std::string>& inputs = {});
    // Appends bytes. A failure removes the temporary; later calls return it again.
    OutputResult write(const void* data, std::size_t size);
    OutputResult write(std::string_view bytes) { return write(bytes.data(), bytes.size()); }
    // Syncs and closes the temporary and renames it to the target. On failure
    // the temporary is removed and the target left as it was.
    OutputResult commit();
    // Removes the temporary; the target stays as it was.
    void discard();

    bool is_open() const { return fd_ >= 0; }
    const std::string& target() const { return target_; }
    const std::string& temporary() const { return temporary_; }  // empty when there is none

private:
    OutputResult fail(OutputStatus status, int error);

    std::string target_;
    std::string temporary_;
    int fd_ = -1;
    bool replace_ = false;
    OutputResult failure_;  // the first failure since open
};

// open, write and commit in one call.
OutputResult write_output_file(const std::string& target, std::string_view bytes, Existing existing = Existing::keep,
                               const std::vector<std::string>& inputs = {});

namespace detail {

// The calls whose failures decide an output's fate; tests replace them to
// inject faults (a full disk, an I/O error). Each sets errno when it fails.
struct OutputFileCalls {
    ssize_t (*write)(int fd, const void* data, std::size_t size);
    int (*fsync)(int fd);
    int (*close)(int fd);
    int (*rename)(const char* from, const char* to);            // replaces an existing target
    int (*rename_noreplace)(const char* from, const char* to);  // EEXIST for an existing target
};
// The system's calls (rename_noreplace: renameat2, else link, else a check).
OutputFileCalls system_output_file_calls();
// The calls in use: the system's, unless an override is in place.
const OutputFileCalls& output_file_calls();

// Puts other calls in use for its lifetime, then the previous ones again.
class OutputFileCallsOverride {
public:
    explicit OutputFileCallsOverride(const OutputFileCalls& calls);
    ~OutputFileCallsOverride();
    OutputFileCallsOverride(const OutputFileCallsOverride&) = delete;
    OutputFileCallsOverride& operator=(const OutputFileCallsOverride&) = delete;

private:
    OutputFileCalls saved_;
};

}  // namespace detail

}  // namespace korvath
