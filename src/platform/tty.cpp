#include "platform/tty.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace platform::detail {
namespace {

// Written from normal code, read from signal handlers.
termios saved_mode{};
termios raw_mode{};
volatile std::sig_atomic_t have_saved_mode = 0;
volatile std::sig_atomic_t console_active = 0;
void (*console_finish)() = nullptr;
bool registered = false;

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

// Terminating signals whose default action would leave the terminal raw.
constexpr int FATAL_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void on_fatal_signal(int sig)
{
    tty_restore_now();
    std::signal(sig, SIG_DFL);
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

void register_once()
{
    if (registered) return;
    registered = true;
    std::atexit(restore_at_exit);
    // Only where nobody installed a handler: the program's own interrupt
    // handler ends through exit(), which restores.
    for (int sig : FATAL_SIGNALS) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) std::signal(sig, on_fatal_signal);
    }
    struct sigaction old {};
    if (sigaction(SIGTSTP, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) std::signal(SIGTSTP, on_stop_signal);
}

}  // namespace

void tty_keyboard_mode(const termios& original, const termios& raw)
{
    saved_mode = original;
    raw_mode = raw;
    have_saved_mode = 1;
    register_once();
}

void tty_console_active(void (*finish)())
{
    console_finish = finish;
    console_active = 1;
    register_once();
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
