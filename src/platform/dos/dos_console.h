// The DOS screen and keys.
//
// DosConsole keeps the program's in-memory screen (for the screen dump) and
// mirrors every change to the conio text screen cell by cell, the code page
// 437 frame characters as they are. It starts from what the screen shows, at
// DOS's cursor and colours. At exit the colours the screen had are restored
// and the cursor is left below the last row in use.
//
// DosKeyboard reads the console's keys without echo when standard input is
// the console: ENTER is 13, extended keys (arrows, function keys) are
// dropped, and Ctrl-C typed while a key is awaited is an interrupt request.
// A redirected standard input is read byte by byte ('\n' is ENTER, end of
// input gives -1).
#pragma once

#include <memory>

#include "platform/console.h"
#include "platform/dos/dos_system.h"

namespace platform::dos {

std::unique_ptr<Console> make_dos_console(DosSystem& system);
std::unique_ptr<Keyboard> make_dos_keyboard(DosSystem& system);

}  // namespace platform::dos
