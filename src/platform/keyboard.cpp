// Keys from standard input: a terminal in raw mode (no echo, one key at a
// time), or any other stream byte by byte.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/console.h"
#include "platform/platform.h"
#include "platform/tty.h"

namespace platform {
namespace {

class StdinKeyboard final : public Keyboard {
public:
    StdinKeyboard()
    {
        if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &original_) == 0) {
            termios raw = original_;
            // Ctrl-C still raises the interrupt signal (ISIG stays on).
            raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
            raw.c_cc[VMIN] = 1;
            raw.c_cc[VTIME] = 0;
            detail::tty_keyboard_mode(original_, raw);
            raw_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
        }
    }

    ~StdinKeyboard() override
    {
        if (raw_) tcsetattr(STDIN_FILENO, TCSANOW, &original_);
    }

    StdinKeyboard(const StdinKeyboard&) = delete;
    StdinKeyboard& operator=(const StdinKeyboard&) = delete;

    int get_key() override
    {
        if (at_end_) return -1;
        for (;;) {
            poll_interrupt();
            // poll() is interrupted by a signal whatever SA_RESTART says, so a
            // pending interrupt is handled while we wait.
            pollfd p{STDIN_FILENO, POLLIN, 0};
            int r = ::poll(&p, 1, -1);
            if (r < 0) {
                if (errno == EINTR) continue;
                break;
            }
            unsigned char c = 0;
            ssize_t n = ::read(STDIN_FILENO, &c, 1);
            if (n == 1) return c == '\n' ? KEY_ENTER : c;
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            break;  // end of input or a read error
        }
        at_end_ = true;
        return -1;
    }

private:
    termios original_{};
    bool raw_ = false;
    bool at_end_ = false;
};

}  // namespace

std::unique_ptr<Keyboard> make_stdin_keyboard() { return std::make_unique<StdinKeyboard>(); }

}  // namespace platform
