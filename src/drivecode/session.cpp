#include "drivecode/session.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "drivecode/floppycode_images.h"
#include "frontend/settings.h"
#include "gcr/gcr.h"
#include "iec/cbm.h"
#include "iec/serial_bus.h"
#include "platform/console.h"
#include "platform/platform.h"

const unsigned char bitrate_value[4] = {0x00, 0x20, 0x40, 0x60};
const unsigned char density_branch[4] = {0xB1, 0xB5, 0xB7, 0xB9};

int drivetype = 1541;
const unsigned char* floppy_code = nullptr;
int floppybytes = 0;

namespace {

constexpr int UPLOAD_ADDRESS = 0x0300;
constexpr int UPLOAD_SIZE = 988;
constexpr int DUMP_SIZE = 1280;  // drive RAM $0300-$07FF
constexpr int STATUS_SIZE = 500;

// Motor and LED on: keep stepper phase and bit rate, set bits 2 and 3.
constexpr unsigned char MOTOR_MASK = 0xF3, MOTOR_VALUE = 0x0C;
constexpr unsigned char BITRATE_MASK = 0x9F;
constexpr int HIGHEST_HALFTRACK = korvath::HALFTRACK_SLOTS - 1;

bool program_started = false;

// Runs from the first platform operation after the interrupt signal.
void exit_on_interrupt()
{
    out_printf("\nExit requested by user. ");
    out_flush();
    std::exit(1);
}

}  // namespace

bool drive_program_started() { return program_started; }

void send_drel_cmd(int fd, unsigned char cmd)
{
    static const unsigned char preamble[4] = {0x00, 0x55, 0xAA, 0xFF};
    for (unsigned char b : preamble) cbm_parallel_burst_write(fd, b);
    cbm_parallel_burst_write(fd, cmd);
}

unsigned char set_density(int fd, unsigned char density)
{
    density &= 3;
    send_drel_cmd(fd, DCMD_SET_DENSITY);
    cbm_parallel_burst_write(fd, density_branch[density]);
    cbm_parallel_burst_write(fd, BITRATE_MASK);
    cbm_parallel_burst_write(fd, bitrate_value[density]);
    cbm_parallel_burst_read(fd);
    return density;
}

unsigned char set_bitrate(int fd, unsigned char density)
{
    density &= 3;
    send_drel_cmd(fd, DCMD_SET_CONTROL);
    cbm_parallel_burst_write(fd, BITRATE_MASK);
    cbm_parallel_burst_write(fd, bitrate_value[density]);
    cbm_parallel_burst_read(fd);
    return density;
}

unsigned char set_default_bitrate(int fd, int halftrack)
{
    // Halftracks 0 and 1 (there is no track 0) take track 1's zone; the table
    // ends at track 42.
    int track = halftrack / 2;
    if (track < 1) track = 1;
    if (track > 42) track = 42;
    return set_density(fd, gcr::speed_map_1541[track - 1]);
}

void motor_on(int fd)
{
    send_drel_cmd(fd, DCMD_SET_CONTROL);
    cbm_parallel_burst_write(fd, MOTOR_MASK);
    cbm_parallel_burst_write(fd, MOTOR_VALUE);
    cbm_parallel_burst_read(fd);
    delay(500);
}

unsigned char step_to_halftrack(int fd, int halftrack)
{
    // The head never goes below halftrack 1 nor past the last halftrack the
    // store and the drive's stepper hold.
    if (halftrack < 1) halftrack = 1;
    if (halftrack > HIGHEST_HALFTRACK) halftrack = HIGHEST_HALFTRACK;
    send_drel_cmd(fd, DCMD_STEP);
    cbm_parallel_burst_write(fd, static_cast<unsigned char>(halftrack));
    return static_cast<unsigned char>(cbm_parallel_burst_read(fd));
}

int upload_code(int fd, unsigned char device)
{
    floppy_code = drivetype == 1571 ? floppycode1571 : floppycode1541;
    out_printf("Uploading floppy-side code...\n");
    int result = cbm_upload(fd, device, UPLOAD_ADDRESS, floppy_code, UPLOAD_SIZE);
    if (result < 0) return result;
    floppybytes = UPLOAD_SIZE;
    return 0;
}

int test_par_port(int fd)
{
    send_drel_cmd(fd, DCMD_TEST_PORT);
    bool match = true;
    for (int i = 0; i < 256; ++i) {
        if (cbm_parallel_burst_read(fd) != i) match = false;
    }
    if (cbm_parallel_burst_read(fd) != 0) match = false;
    return match ? 1 : 0;
}

int find_par_port(int fd)
{
    for (int n = 0; set_par_port(n); ++n) {
        if (test_par_port(fd)) {
            out_printf(" Found!\n");
            return 1;
        }
        out_printf(" no\n");
    }
    return 0;
}

int verify_floppy(int fd)
{
    send_drel_cmd(fd, DCMD_DUMP_MEMORY);
    bool match = true;
    for (int i = 0; i < DUMP_SIZE; ++i) {
        int b = cbm_parallel_burst_read(fd);
        if (i < floppybytes && floppy_code != nullptr && b != floppy_code[i]) {
            out_printf("diff: %d\n", i);
            match = false;
        }
    }
    if (cbm_parallel_burst_read(fd) != 0) match = false;
    return match ? 1 : 0;
}

int init_floppy(int fd, unsigned char device)
{
    // Identification routine: LDA #$73, JMP $E6C1.
    static const unsigned char identify[11] = {'M', '-', 'W', 0x00, 0x03, 5, 0xA9, 0x73, 0x4C, 0xC1, 0xE6};
    static const unsigned char execute[5] = {'M', '-', 'E', 0x00, 0x03};

    cbm_exec_command(fd, device, identify, sizeof identify);
    cbm_exec_command(fd, device, execute, sizeof execute);

    char status[STATUS_SIZE];
    cbm_device_status(fd, device, status, sizeof status);
    out_printf("Drive Version: %s\n", status);
    drivetype = std::strlen(status) > 18 && status[18] == '7' ? 1571 : 1541;

    delay(1000);

    out_printf("Initializing");
    cbm_exec_command(fd, device, "U0>M0", 0);
    cbm_exec_command(fd, device, "I0", 0);

    if (upload_code(fd, device) < 0) {
        out_printf("code upload failed, exiting\n");
        return 0;
    }

    cbm_exec_command(fd, device, execute, sizeof execute);
    program_started = true;
    cbm_parallel_burst_read(fd);  // start-up byte

    if (!find_par_port(fd)) return 0;

    if (!test_par_port(fd) || !verify_floppy(fd)) {
        out_printf("\nFailed parallel port transfer test. Check cabling.\n");
        return 0;
    }
    out_printf("Passed basic parallel port checks.\n");
    return 1;
}

void handle_exit()
{
    // Without a running drive program nobody would answer the command's
    // handshake; the bus reset below brings the drive back either way.
    if (program_started && !cbm_parallel_timed_out()) send_drel_cmd(fd, DCMD_RESET);
    out_printf("\nResetting drive... ");
    out_flush();
    cbm_reset(fd);
}

void handle_signals(int signal)
{
    std::signal(signal, SIG_IGN);
    platform::set_interrupt_handler(exit_on_interrupt);
    platform::request_interrupt();
}
