// Host side of the drive: start-up (identification, upload, link tests),
// shutdown, and the numbered drive commands of the uploaded drive program.
#pragma once

#include <cstdint>

// Drive commands, framed by the preamble 00 55 AA FF.
enum DriveCommand : unsigned char {
    DCMD_STEP = 0,
    DCMD_SET_CONTROL = 1,
    DCMD_RESET = 2,
    DCMD_READ_TRACK = 3,
    DCMD_WRITE_TRACK = 4,
    DCMD_SET_DENSITY = 5,
    DCMD_CHECK_SYNC = 6,
    DCMD_DENSITY_STATS = 7,
    DCMD_READ_TRACK_NOSYNC = 8,
    DCMD_GET_CONTROL = 9,
    DCMD_TEST_PORT = 10,
    DCMD_WRITE_TRACK_ESC = 11,
    DCMD_TRACK_CAPACITY = 12,
    DCMD_WRITE_ONE_SYNC = 13,
    DCMD_BYTE_BEFORE_SYNC = 14,
    DCMD_READ_TRACK_MARK = 15,
    DCMD_DUMP_MEMORY = 16,
    DCMD_ERASE_TRACK = 17,
};

// Bit-rate tables by density code 0..3.
extern const unsigned char bitrate_value[4];   // VIA2 port B bits 5-6
extern const unsigned char density_branch[4];  // branch byte of DCMD_SET_DENSITY

// Start-up state.
extern int drivetype;                     // 1541 or 1571
extern const unsigned char* floppy_code;  // image that was uploaded
extern int floppybytes;                   // bytes uploaded (988), 0 before

// Start-up and shutdown.
int init_floppy(int fd, unsigned char device);
int upload_code(int fd, unsigned char device);
int find_par_port(int fd);
int test_par_port(int fd);
int verify_floppy(int fd);
void handle_exit();
void handle_signals(int signal);

// True once the drive program was started; the exit handler only talks to a
// drive program that runs.
bool drive_program_started();

// Command protocol.
void send_drel_cmd(int fd, unsigned char cmd);
unsigned char set_density(int fd, unsigned char density);
unsigned char set_bitrate(int fd, unsigned char density);
unsigned char set_default_bitrate(int fd, int halftrack);
void motor_on(int fd);
unsigned char step_to_halftrack(int fd, int halftrack);
