/*
 * Starts a child process with its three standard streams on pipes, then drives it from a single
 * poll loop that feeds input, collects both outputs and watches a deadline. Output gathered so far
 * decides when the next input step or the SIGINT is sent, so reading and writing have to advance
 * together. The loop ends when both outputs reach end of file or time runs out, and the child is
 * then reaped for its exit code. Small file helpers complete the set.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

ProgramResult run_program(const ProgramRun& run)
{
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe");

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        dup2(in_pipe[0], STDIN_FILENO);
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        // The originals must go after dup2: a child still holding the write end of its own input
        // pipe would never see end of file.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
        if (!run.directory.empty() && chdir(run.directory.c_str()) != 0) _exit(126);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(run.program.c_str()));
        for (const auto& a : run.args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(run.program.c_str(), argv.data());
        // _exit skips the exit handlers and stdio buffers copied from the parent, which would
        // otherwise run or be flushed twice.
        _exit(127);
    }
    // While the parent held these write ends, its reads would never report end of file and the
    // loop would run to the deadline.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    // A write to a child that has closed its input then fails with EPIPE instead of killing the
    // test process.
    signal(SIGPIPE, SIG_IGN);

    ProgramResult result;
    int in_fd = in_pipe[1];
    // A blocking write larger than the pipe's free space could deadlock with a child that is
    // itself blocked on a full output pipe.
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
    std::string pending = run.input;  // text waiting to be written
    std::size_t step = 0;             // next input step
    bool out_open = true, err_open = true, interrupted = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(run.safety_seconds);

    auto all_input_fed = [&] { return pending.empty() && step == run.input_steps.size(); };

    while (out_open || err_open) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            result.timed_out = true;
            break;
        }
        // The search covers all output since the start, so a marker already printed matches at
        // once. Steps with empty text are passed over in the same turn.
        while (pending.empty() && step < run.input_steps.size() &&
               result.out.find(run.input_steps[step].first) != std::string::npos)
            pending = run.input_steps[step++].second;
        if (in_fd >= 0 && all_input_fed()) {
            close(in_fd);
            in_fd = -1;
        }
        if (!interrupted && all_input_fed()) {
            bool marker = !run.interrupt_marker.empty() && result.out.find(run.interrupt_marker) != std::string::npos;
            if (run.interrupt_after_input || marker) {
                kill(pid, SIGINT);
                interrupted = true;
            }
        }

        pollfd fds[3];
        int n = 0;
        if (out_open) fds[n++] = {out_pipe[0], POLLIN, 0};
        if (err_open) fds[n++] = {err_pipe[0], POLLIN, 0};
        if (in_fd >= 0 && !pending.empty()) fds[n++] = {in_fd, POLLOUT, 0};
        // The 50 ms limit brings the loop back to the deadline check even when the child is
        // silent.
        if (poll(fds, static_cast<nfds_t>(n), 50) < 0 && errno != EINTR) break;
        for (int i = 0; i < n; ++i) {
            // Hangups and errors are reported unasked, so any nonzero revents is handled, not just
            // POLLIN.
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == in_fd) {
                ssize_t w = write(in_fd, pending.data(), pending.size());
                if (w > 0) pending.erase(0, static_cast<std::size_t>(w));
                if (w < 0 && errno != EAGAIN) {
                    close(in_fd);
                    in_fd = -1;
                    pending.clear();
                }
                continue;
            }
            char buf[65536];
            ssize_t r = read(fds[i].fd, buf, sizeof buf);
            if (r <= 0) {
                if (fds[i].fd == out_pipe[0])
                    out_open = false;
                else
                    err_open = false;
                continue;
            }
            (fds[i].fd == out_pipe[0] ? result.out : result.err).append(buf, static_cast<std::size_t>(r));
        }
    }
    if (in_fd >= 0) close(in_fd);
    close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by SIGINT (2) gives 130, a deadline kill by SIGKILL (9) gives 137.
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.exit_code = 128 + WTERMSIG(status);
    return result;
}

std::string make_temp_dir(const std::string& tag)
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base ? base : "/tmp") + "/korvath-" + tag + "-XXXXXX";
    // mkdtemp overwrites the X characters in place, so it needs a writable, terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp");
    return buf.data();
}

// A file that cannot be opened yields an empty string, not an error.
std::string read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// True for directories too, since only the success of stat counts.
bool file_exists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

}  // namespace testsupport
