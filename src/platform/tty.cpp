#include "platform/tty.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <exception>

namespace platform::detail {
namespace {

// Written from normal code, read from signal handlers.
termios saved_mode{};
termios raw_mode{};
volatile std::sig_atomic_t have_saved_mode = 0;
volatile std::sig_atomic_t console_active = 0;
void (*console_finish)() = nullptr;
bool registered = false;
std::terminate_handler previous_terminate = nullptr;

constexpr char RESET_SEQUENCE[] = "\x1b[0m\x1b[?25h";

void restore_at_exit()
{
    if (console_finish) {
        auto finish = console_finish;
        console_finish = nullptr;
        finish();
    }
    tty_restore_now();
}

// Signals whose default action ends the program and would leave the terminal
// raw: requests to stop, a reader that went away (writing to a closed pipe),
// abort(), limits, and the faults of a crash.
constexpr int FATAL_SIGNALS[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGPIPE, SIGABRT, SIGALRM, SIGUSR1,
                                 SIGUSR2, SIGXCPU, SIGXFSZ, SIGSEGV, SIGBUS,  SIGFPE,  SIGILL};

// Restores, then lets the signal do what it would have done.
void on_fatal_signal(int sig)
{
    tty_restore_now();
    std::signal(sig, SIG_DFL);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, sig);
    sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    std::raise(sig);
}

void on_stop_signal(int sig)
{
    tty_restore_now();
    std::signal(sig, SIG_DFL);
    std::raise(sig);  // stops here until SIGCONT
    if (have_saved_mode) tcsetattr(STDIN_FILENO, TCSANOW, &raw_mode);
    std::signal(sig, on_stop_signal);
}

[[noreturn]] void on_terminate()
{
    tty_restore_now();
    if (previous_terminate) previous_terminate();  // the library's report of the exception
    std::abort();
}

bool at_default(int sig)
{
    struct sigaction old {};
    return sigaction(sig, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL;
}

// The handlers go only where nobody installed one (the program's own interrupt
// handler ends through exit(), which restores); checked again each time the
// terminal is taken, so a signal set back to its default is covered again.
void install_handlers()
{
    if (!registered) {
        registered = true;
        std::atexit(restore_at_exit);
        previous_terminate = std::set_terminate(on_terminate);
    }
    for (int sig : FATAL_SIGNALS)
        if (at_default(sig)) std::signal(sig, on_fatal_signal);
    if (at_default(SIGTSTP)) std::signal(SIGTSTP, on_stop_signal);
}

}  // namespace

void tty_keyboard_mode(const termios& original, const termios& raw)
{
    saved_mode = original;
    raw_mode = raw;
    have_saved_mode = 1;
    install_handlers();
}

void tty_keyboard_released() { have_saved_mode = 0; }

void tty_console_active(void (*finish)())
{
    console_finish = finish;
    console_active = 1;
    install_handlers();
}

void tty_console_inactive()
{
    console_finish = nullptr;
    console_active = 0;
}

void tty_restore_now()
{
    if (have_saved_mode) tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
    if (console_active) {
        ssize_t n = ::write(STDOUT_FILENO, RESET_SEQUENCE, sizeof RESET_SEQUENCE - 1);
        (void)n;
    }
}

}  // namespace platform::detail
