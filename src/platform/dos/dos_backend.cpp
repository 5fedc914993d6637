// The DOS build's console, keyboard and hardware backend on the real PC.
#include "platform/console.h"
#include "platform/dos/dos_console.h"
#include "platform/dos/dos_machine.h"

namespace platform {

// On DOS the conio screen is the terminal.
std::unique_ptr<Console> make_terminal_console() { return dos::make_dos_console(dos::real_dos_system()); }

std::unique_ptr<Keyboard> make_stdin_keyboard() { return dos::make_dos_keyboard(dos::real_dos_system()); }

namespace dos {
std::unique_ptr<Machine> make_dos_machine() { return std::make_unique<DosMachine>(real_dos_system()); }
}  // namespace dos

}  // namespace platform
