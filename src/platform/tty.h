// Giving the terminal back: the keyboard's raw mode and the terminal console's
// colours and hidden state are undone at exit, on every signal that ends the
// program by default (a broken pipe and an abort included) and when an
// exception escapes (std::terminate).
#pragma once

#include <termios.h>

namespace platform::detail {

// Raw keyboard: `original` is restored at exit, `raw` re-applied after a stop
// (Ctrl-Z) and continue.
void tty_keyboard_mode(const termios& original, const termios& raw);
// The keyboard gave the terminal back itself; nothing to restore any more.
void tty_keyboard_released();
// Terminal console: at exit, `finish` runs first (normal exit only), then the
// attributes are reset and the cursor shown.
void tty_console_active(void (*finish)());
void tty_console_inactive();
// Undo everything now (async-signal-safe).
void tty_restore_now();

}  // namespace platform::detail
