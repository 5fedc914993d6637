#include "drivecode/session.h"

#include <csignal>
#include <cstring>

#include "common/program_exit.h"
#include "drivecode/commands.h"
#include "drivecode/floppycode_images.h"
#include "iec/cbm.h"
#include "iec/ports.h"
#include "iec/serial_bus.h"
#include "platform/console.h"
#include "platform/platform.h"

namespace drivecode {
namespace {

constexpr int UPLOAD_ADDRESS = 0x0300;
constexpr int DUMP_SIZE = 1280;  // drive RAM $0300-$07FF
constexpr int STATUS_SIZE = 500;
constexpr int INTERRUPTED = 1;  // exit status after the user's interrupt
constexpr int REFUSED = 1;      // exit status when the drive cannot do what was asked
constexpr const char NOT_DOUBLE_SIDED_DRIVE[] = "The drive is a 1541: both sides of a disk need a 1571.";
constexpr int PARK_HALFTRACK = 36;
// Bounded retries of the start-up steps that a lost bus handshake breaks (the
// PC held up in the middle of a serial byte): the identification's status
// read, and the upload with the drive program's start.
constexpr int IDENTIFY_ATTEMPTS = 5;
constexpr int UPLOAD_ATTEMPTS = 5;

// Runs from the first platform operation after the interrupt signal.
void exit_on_interrupt()
{
    out_printf("\nExit requested by user. ");
    out_flush();
    throw korvath::ProgramExit{INTERRUPTED, "Exit requested by user."};
}

}  // namespace

iec::BusResult upload_code(Session& drive, unsigned char device)
{
    const bool d1571 = drive.drivetype == 1571;
    int size = UPLOAD_SIZE;
    if (drive.double_sided && d1571) {
        drive.floppy_code = floppycode_d71_1571;
        size = D71_UPLOAD_SIZE;
    } else if (drive.fast_program) {
        drive.floppy_code = d1571 ? floppycode_fast1571 : floppycode_fast1541;
        size = FAST_UPLOAD_SIZE;
    } else {
        drive.floppy_code = d1571 ? floppycode1571 : floppycode1541;
    }
    out_printf("Uploading floppy-side code...\n");
    const iec::BusResult result = iec::cbm_upload(drive.bus, device, UPLOAD_ADDRESS, drive.floppy_code, size);
    if (!result.ok()) return result;
    drive.floppybytes = size;
    return 0;
}

bool test_par_port(iec::Bus& bus)
{
    send_drel_cmd(bus, DCMD_TEST_PORT);
    bool match = true;
    for (int i = 0; i < 256; ++i) {
        if (iec::cbm_parallel_burst_read(bus) != i) match = false;
    }
    if (iec::cbm_parallel_burst_read(bus) != 0) match = false;
    return match;
}

bool find_par_port(iec::Bus& bus)
{
    for (int n = 0; iec::set_par_port(bus, n); ++n) {
        if (test_par_port(bus)) {
            out_printf(" Found!\n");
            return true;
        }
        out_printf(" no\n");
    }
    return false;
}

bool verify_floppy(Session& drive)
{
    send_drel_cmd(drive.bus, DCMD_DUMP_MEMORY);
    bool match = true;
    for (int i = 0; i < DUMP_SIZE; ++i) {
        int b = iec::cbm_parallel_burst_read(drive.bus);
        if (i < drive.floppybytes && drive.floppy_code != nullptr && b != drive.floppy_code[i]) {
            out_printf("diff: %d\n", i);
            match = false;
        }
    }
    if (iec::cbm_parallel_burst_read(drive.bus) != 0) match = false;
    return match;
}

namespace {

// Identification routine: LDA #$73, JMP $E6C1.
constexpr unsigned char IDENTIFY[11] = {'M', '-', 'W', 0x00, 0x03, 5, 0xA9, 0x73, 0x4C, 0xC1, 0xE6};
constexpr unsigned char EXECUTE[5] = {'M', '-', 'E', 0x00, 0x03};

// The drive ends every status line with a carriage return, sent with EOI; a
// line without it broke off on the way (the PC missed a bit of the talker's).
bool whole_status_line(const char* line)
{
    const std::size_t n = std::strlen(line);
    return n > 0 && line[n - 1] == '\r';
}

// The identification message, asked for again while it arrives incomplete;
// false when it never came whole.
bool identify_model(Session& drive, unsigned char device)
{
    iec::Bus& bus = drive.bus;
    char status[STATUS_SIZE];
    for (int attempt = 1;; ++attempt) {
        const iec::BusResult asked = iec::cbm_exec_command(bus, device, IDENTIFY, sizeof IDENTIFY);
        iec::cbm_exec_command(bus, device, EXECUTE, sizeof EXECUTE);
        iec::cbm_device_status(bus, device, status, sizeof status);
        // No listener for the command and no talker for the status: nobody
        // answers at that address to be asked again (the upload then fails).
        const bool nobody = asked != iec::BusResult(0) && status[0] == '\0';
        if (whole_status_line(status) || nobody) break;
        if (attempt == IDENTIFY_ATTEMPTS) {
            out_printf("Drive Version: %s\n", status);
            out_printf("The drive's identification broke off %d times; its model is unknown.\n", IDENTIFY_ATTEMPTS);
            return false;
        }
        out_printf("Drive identification incomplete (\"%s\"), asking again\n", status);
    }
    out_printf("Drive Version: %s\n", status);
    drive.drivetype = std::strlen(status) > 18 && status[18] == '7' ? 1571 : 1541;
    return true;
}

// How one start of the drive program ended. The last three are what one lost
// bus handshake can leave behind, and a reset and another upload mend.
enum class Start { done, failed, upload_broke, no_greeting, memory_differs };

// One start of the drive program: mode, initialisation, upload, start, port
// search and link tests.
Start start_program(Session& drive, unsigned char device)
{
    iec::Bus& bus = drive.bus;
    iec::cbm_exec_command(bus, device, "U0>M0", 0);
    iec::cbm_exec_command(bus, device, "I0", 0);

    const iec::BusResult uploaded = upload_code(drive, device);
    if (!uploaded.ok()) {
        if (uploaded.error() == iec::BusError::no_device) {
            out_printf("code upload failed, exiting\n");
            return Start::failed;
        }
        out_printf("code upload failed\n");
        return Start::upload_broke;
    }

    iec::cbm_exec_command(bus, device, EXECUTE, sizeof EXECUTE);
    drive.program_started = true;
    iec::cbm_parallel_burst_read(bus);  // start-up byte
    if (iec::cbm_parallel_timed_out(bus)) {
        out_printf("The drive program did not answer.\n");
        return Start::no_greeting;
    }

    if (!find_par_port(bus)) return Start::failed;
    const bool link = test_par_port(bus);
    if (!link || !verify_floppy(drive)) {
        out_printf("\nFailed parallel port transfer test. Check cabling.\n");
        return link ? Start::memory_differs : Start::failed;
    }
    out_printf("Passed basic parallel port checks.\n");
    return Start::done;
}

}  // namespace

bool init_floppy(Session& drive, unsigned char device)
{
    if (!identify_model(drive, device)) return false;
    if (drive.double_sided && drive.drivetype != 1571) {
        out_printf("%s\n", NOT_DOUBLE_SIDED_DRIVE);
        throw korvath::ProgramExit{REFUSED, NOT_DOUBLE_SIDED_DRIVE};
    }

    delay(1000);

    out_printf("Initializing");
    for (int attempt = 1;; ++attempt) {
        const Start start = start_program(drive, device);
        if (start == Start::done) return true;
        if (start == Start::failed) return false;
        if (attempt == UPLOAD_ATTEMPTS) {
            out_printf("The drive program could not be started in %d attempts, exiting\n", UPLOAD_ATTEMPTS);
            return false;
        }
        // The bus reset ends whatever the drive was doing; its firmware starts afresh.
        out_printf("Resetting the drive for attempt %d of %d\n", attempt + 1, UPLOAD_ATTEMPTS);
        iec::cbm_reset(drive.bus);
        iec::cbm_parallel_clear_timeout(drive.bus);
        drive.program_started = false;
        drive.floppybytes = 0;
    }
}

void handle_exit(Session& drive)
{
    // Without a running drive program nobody would answer the command's
    // handshake; the bus reset below brings the drive back either way.
    if (drive.program_started && !iec::cbm_parallel_timed_out(drive.bus)) {
        // The fast pass leaves the head where its pass ended; the firmware is
        // told it is on track 18. The double-sided build selects side 0.
        if (drive.fast_program || drive.double_sided) step_to_halftrack(drive.bus, PARK_HALFTRACK);
        send_drel_cmd(drive.bus, DCMD_RESET);
    }
    out_printf("\nResetting drive... ");
    out_flush();
    iec::cbm_reset(drive.bus);
}

void handle_signals(int signal)
{
    std::signal(signal, SIG_IGN);
    platform::set_interrupt_handler(exit_on_interrupt);
    platform::request_interrupt();
}

}  // namespace drivecode
