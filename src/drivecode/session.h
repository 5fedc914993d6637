// The host's side of the drive: start-up (identification, upload, link tests)
// and shutdown of the drive program.
#pragma once

#include "iec/bus.h"

namespace drivecode {

inline constexpr int UPLOAD_SIZE = 988;        // bytes of the drive program uploaded
inline constexpr int FAST_UPLOAD_SIZE = 1006;  // bytes of its fast pass's build uploaded
inline constexpr int D71_UPLOAD_SIZE = 1044;   // bytes of the 1571's double-sided build uploaded

// One drive taken over: the bus it is reached over, its model and the drive
// program uploaded into it.
struct Session {
    explicit Session(iec::Bus& bus) : bus(bus) {}

    iec::Bus& bus;
    int drivetype = 1541;                        // 1541 or 1571
    bool fast_program = false;                   // upload the fast pass's build (reading::FastPass needs it)
    bool double_sided = false;                   // both sides of a 1571's disk: its double-sided build (a 1571 only)
    const unsigned char* floppy_code = nullptr;  // image that was uploaded
    int floppybytes = 0;                         // bytes uploaded (UPLOAD_SIZE or FAST_UPLOAD_SIZE), 0 before
    bool program_started = false;                // the drive program runs; only then is it told to stop
};

// Identifies the model, uploads and starts the drive program and proves the
// parallel link; true when all of it worked (the messages say which step did not).
// A drive that is no 1571 when double_sided is asked for ends the run
// (korvath::ProgramExit, status 1) before anything is uploaded.
bool init_floppy(Session& drive, unsigned char device);
// Uploads the model's image (the double-sided build when double_sided, else
// the fast build when fast_program); the upload's error when it failed.
iec::BusResult upload_code(Session& drive, unsigned char device);
// Tries the ports in order until one passes test_par_port.
bool find_par_port(iec::Bus& bus);
// The drive program's test pattern 0..255 and completion byte 0 arrived.
bool test_par_port(iec::Bus& bus);
// The drive's memory dump holds the uploaded bytes (each difference printed).
bool verify_floppy(Session& drive);

// Shutdown: the drive program (if it runs and answers) hands the drive back to
// its firmware, then the bus reset line resets it.
void handle_exit(Session& drive);

// The interrupt signal's handler: ignores further interrupts and has the next
// platform operation end the run with status 1, after "Exit requested by user."
void handle_signals(int signal);

}  // namespace drivecode
