// A drive at the command level for tests of the host's reading and drive-control
// logic. The bus functions that the drive and reading layers call are defined in
// scripted_drive.cpp in place of src/iec (link-time substitution): the bytes the
// host writes are decoded into command frames, reads are answered from replies
// the test scripts, and every frame is logged. Anything the host does against the
// protocol (reading when the drive sent nothing, writing while reply bytes are
// still unread, a stray byte outside a frame) is recorded as a fault, and the
// fixture fails the test on any fault.
//
// Beside the drive: a console that logs every write over an in-memory screen, and
// a machine whose clock only moves by the delays the host asks for.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/raw_track_store.h"
#include "common/settings.h"
#include "drivecode/session.h"
#include "frontend/xferscreen.h"
#include "iec/bus.h"
#include "platform/console.h"
#include "reading/read.h"

namespace hostlogic {

// One command as the drive received it: the number after 00 55 AA FF and its
// parameter bytes.
struct Frame {
    int number = -1;
    std::vector<uint8_t> params;
    friend bool operator==(const Frame&, const Frame&) = default;
};
void PrintTo(const Frame& frame, std::ostream* os);

// Interval counts of one statistics pass in reply order: 26, 28, 30, 32 us, that
// is densities 3, 2, 1, 0.
using Stats = std::array<uint8_t, 4>;

inline constexpr std::size_t DUMP_BYTES = 1280;  // drive RAM $0300-$07FF

struct ScriptedDrive {
    // ---- scripted replies (each falls back to its default when used up)
    std::deque<uint8_t> sync_replies;  // command 6; then 0x00
    std::deque<Stats> stats_replies;   // command 7; then a clear majority at the
                                       // standard density of the head's track
    // Stream of a read command (3 or 8) by the halftrack under the head; unset:
    // 8192 zero bytes (an unformatted track).
    std::function<std::vector<uint8_t>(int halftrack)> track_data;
    int failing_transfers = 0;  // next track streams that stop after 100 bytes
    // Writing. Command 12 answers the revolution at the bit rate set (0: no sync
    // came round); command 11
    // takes the write-data stream onto the halftrack under the head, which a
    // read of it then streams (repeated to 8192 bytes) unless track_data is set.
    std::array<int, 4> capacity = {6250, 6666, 7142, 7692};
    int failing_writes = 0;                 // next streams of command 11 that lose the handshake; the drive
                                            // then answers the closing 0 ...
    bool gone_after_failing_write = false;  // ... unless this is set: no answer, the timeout is set
    bool write_reaches_beside = false;      // command 11 also erases the halftracks beside the head's
    uint8_t step_completion = 0;            // completion byte of command 0

    // ---- start-up
    std::string status = "99, DRIVER ERROR,00,00\r";  // the status channel's text
    std::deque<std::string> status_replies;           // texts of the next status reads; then `status`
    int upload_error = 0;                             // when negative, cbm_upload fails with it
    int failing_uploads = 0;                          // next uploads that fail with -15 (not acknowledged)
    int ports = 1;                                    // parallel ports the BIOS lists
    int cable_port = 0;                               // the port carrying the cable, -1 for none
    bool timed_out = false;                           // what cbm_parallel_timed_out reports, until cleared
    bool lost = false;                                // what cbm_drive_lost reports
    bool program_running = true;                      // the drive program answers commands
    std::array<uint8_t, DUMP_BYTES> ram{};            // what command 16 dumps; uploads land here
    std::vector<int> dump_errors;                     // offsets the dump delivers inverted

    // ---- what the host did
    std::vector<Frame> frames;
    std::vector<std::string> dos_commands;  // cbm_exec_command, as sent
    int upload_address = -1, upload_size = 0;
    int resets = 0;
    long last_read_ms = -1;  // virtual time of the last byte the host took
    std::vector<std::string> faults;

    // ---- protocol state
    std::deque<uint8_t> replies;  // bytes the drive has yet to send
    bool stream_pending = false;  // a track stream follows the replies
    std::vector<uint8_t> stream;
    std::vector<uint8_t> incoming;  // preamble, number and parameters so far
    int head = 36;                  // halftrack under the head
    int bit_rate = 0;               // density code of the bit rate set (VIA2 bits 5-6)
    bool write_pending = false;     // command 11 waits for its stream
    // What command 11 wrote, by halftrack: the bytes as written (the escape
    // undone) and the bit rate they went out at.
    std::map<int, std::pair<std::vector<uint8_t>, int>> written;
    int port = -1;  // port chosen by set_par_port

    std::vector<int> numbers() const;  // command numbers in order
    int count(int number) const;
};

ScriptedDrive& drive();

// Virtual time of the fake machine and the delays asked of it.
long now_ms();
const std::vector<unsigned>& delays();

// Every console write, with the cursor position and attribute it began at.
struct Written {
    int col = 0, row = 0;
    uint8_t attr = 0;
    std::string text;
    bool to_stdout = false;
};
const std::vector<Written>& written();
const platform::ScreenBuffer& screen();
std::string stdout_text();  // all standard-output text, concatenated
// Attributes of the marks drawn on the progress-bar cell of a track, in order.
std::vector<uint8_t> marks(int track);

// Fresh drive, settings, console and machine per test; the disk pass reports
// to the transfer screen. Fails the test on any protocol fault or reply byte
// left unread.
class HostLogicTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Ends one case of a table (its checks run under the caller's trace) and
    // starts the next from fresh state.
    void next_case()
    {
        TearDown();
        SetUp();
    }

    // The bus the host logic talks over (its functions are the scripted
    // drive's) and the session with the drive.
    iec::Bus& bus() { return *bus_; }
    drivecode::Session& session() { return *session_; }
    // The disk pass's collaborators.
    korvath::Settings& settings() { return settings_; }
    korvath::RawTrackStore& store() { return store_; }
    reading::DiskIdentity& disk() { return disk_; }
    reading::Reader& reader() { return *reader_; }

private:
    std::unique_ptr<iec::Bus> bus_;
    std::unique_ptr<drivecode::Session> session_;
    korvath::Settings settings_;
    korvath::RawTrackStore store_;
    reading::DiskIdentity disk_;
    std::unique_ptr<frontend::TransferScreen> screen_;
    std::unique_ptr<reading::Reader> reader_;
};

}  // namespace hostlogic
