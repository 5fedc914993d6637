// Keys from standard input: a terminal in raw mode (no echo, one key at a
// time), or any other stream byte by byte.
//
// A key that arrives as several bytes counts once (KEY_OTHER):
//  - CSI sequences, ESC [ parameters intermediates final (ECMA-48: 0x30-0x3F,
//    then 0x20-0x2F, then one of 0x40-0x7E), e.g. ESC [ A (up) or ESC [ 1 5 ~ (F5);
//    the Linux console's ESC [ [ A .. E (F1-F5);
//  - SS3 sequences, ESC O final (F1-F4, keypad keys), with the same body;
//  - UTF-8 characters (a lead byte and its continuation bytes).
// At a terminal ESC followed at once by any other byte is an Alt combination
// and counts once too; ESC ESC [ A (Alt+Up on some terminals) likewise. In a
// stream that is not a terminal bytes carry no timing, so only the sequence
// introducers group: ESC followed by anything else is the ESC key, and the
// byte after it is a key of its own ("\x1bq" in a script is ESC, then quit).
//
// Only the first byte of a key is waited for without limit. Each further byte
// must follow within FOLLOW_UP_MS: a terminal sends a key's bytes in one write,
// so a lone ESC is the ESC key once that time has passed, and a broken
// sequence ends at the first byte that cannot belong to it (that byte is kept
// for the next key).
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/console.h"
#include "platform/platform.h"
#include "platform/tty.h"

namespace platform {
namespace {

constexpr int ESC = 0x1B;
constexpr int FOLLOW_UP_MS = 100;
// Longest sequence body read as one key (real ones have 20 bytes at most);
// bytes beyond it are keys of their own.
constexpr int MAX_BODY_BYTES = 64;

class StdinKeyboard final : public Keyboard {
public:
    StdinKeyboard()
    {
        terminal_ = isatty(STDIN_FILENO) != 0;
        if (terminal_ && tcgetattr(STDIN_FILENO, &original_) == 0) {
            termios raw = original_;
            // Ctrl-C still raises the interrupt signal (ISIG stays on).
            raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
            raw.c_cc[VMIN] = 1;
            raw.c_cc[VTIME] = 0;
            detail::tty_keyboard_mode(original_, raw);
            raw_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
            if (!raw_) detail::tty_keyboard_released();
        }
    }

    ~StdinKeyboard() override
    {
        if (!raw_) return;
        tcsetattr(STDIN_FILENO, TCSANOW, &original_);
        detail::tty_keyboard_released();
    }

    StdinKeyboard(const StdinKeyboard&) = delete;
    StdinKeyboard& operator=(const StdinKeyboard&) = delete;

    int get_key() override
    {
        int c = pending_;
        pending_ = -1;
        if (c < 0) c = read_byte(-1);
        if (c < 0) return -1;
        if (c == '\n') return KEY_ENTER;
        if (c == ESC) return escape_key(terminal_);
        if (c >= 0xC2 && c <= 0xF4) return utf8_key(c);
        return c;
    }

private:
    // The rest of a key that began with ESC.
    int escape_key(bool alt_allowed)
    {
        const int c = read_byte(FOLLOW_UP_MS);
        if (c < 0) return ESC;
        if (c == '[') return sequence_body(true);
        if (c == 'O') return sequence_body(false);
        if (!alt_allowed) {
            pending_ = c;
            return ESC;
        }
        if (c == ESC) escape_key(false);  // Alt with a sequence, or Alt+ESC
        return KEY_OTHER;
    }

    // Parameter and intermediate bytes up to the final byte of a CSI or SS3
    // sequence.
    int sequence_body(bool csi)
    {
        for (int i = 0; i < MAX_BODY_BYTES; ++i) {
            const int b = read_byte(FOLLOW_UP_MS);
            if (b < 0) break;
            if (csi && i == 0 && b == '[') {  // Linux console: ESC [ [ letter
                const int letter = read_byte(FOLLOW_UP_MS);
                if (letter >= 0 && (letter < 0x40 || letter > 0x7E)) pending_ = letter;
                break;
            }
            if (b >= 0x40 && b <= 0x7E) break;  // final byte
            if (b < 0x20 || b > 0x3F) {
                pending_ = b;  // cannot belong to a sequence
                break;
            }
        }
        return KEY_OTHER;
    }

    // A UTF-8 character: 0xC2-0xDF lead one continuation byte, 0xE0-0xEF two,
    // 0xF0-0xF4 three. A lead byte without its continuation is a key of its own.
    int utf8_key(int lead)
    {
        const int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
        for (int i = 0; i < more; ++i) {
            const int b = read_byte(FOLLOW_UP_MS);
            if (b >= 0x80 && b <= 0xBF) continue;
            if (b >= 0) pending_ = b;
            return i == 0 ? lead : KEY_OTHER;
        }
        return KEY_OTHER;
    }

    // One byte of standard input; -1 when none came within timeout_ms (-1: no
    // limit), at end of input or on a read error (the last two end the keys).
    int read_byte(int timeout_ms)
    {
        if (at_end_) return -1;
        using clock = std::chrono::steady_clock;
        const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            poll_interrupt();
            int wait = -1;
            if (timeout_ms >= 0) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
                wait = left > 0 ? static_cast<int>(left) : 0;
            }
            // poll() is interrupted by a signal whatever SA_RESTART says, so a
            // pending interrupt is handled while we wait.
            pollfd p{STDIN_FILENO, POLLIN, 0};
            const int r = ::poll(&p, 1, wait);
            if (r < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (r == 0) return -1;  // nothing in time
            unsigned char c = 0;
            const ssize_t n = ::read(STDIN_FILENO, &c, 1);
            if (n == 1) return c;
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            break;  // end of input or a read error
        }
        at_end_ = true;
        return -1;
    }

    termios original_{};
    bool terminal_ = false;
    bool raw_ = false;
    bool at_end_ = false;
    int pending_ = -1;  // a byte read ahead that starts the next key
};

}  // namespace

std::unique_ptr<Keyboard> make_stdin_keyboard() { return std::make_unique<StdinKeyboard>(); }

}  // namespace platform
