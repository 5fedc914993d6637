/*
 * Drives the uploaded drive program by numbered commands over the parallel cable. A wrapper sends
 * the preamble and command number through send_drel_cmd, then the parameter bytes in a fixed
 * order, and reads back whatever reply the command gives. Nothing in the exchange carries a
 * length, so the bytes sent and read here must match what the drive program expects, or the two
 * sides fall out of step.
 */
#include "drivecode/commands.h"

#include <vector>

#include "common/types.h"
#include "gcr/gcr.h"
#include "iec/cbm.h"
#include "iec/serial_bus.h"
#include "iec/track_stream.h"
#include "platform/platform.h"

namespace drivecode {
namespace {

// Motor and LED on: keep stepper phase and bit rate, set bits 2 and 3.
constexpr unsigned char MOTOR_MASK = 0xF3, MOTOR_VALUE = 0x0C;
// Keeps all bits but 5 and 6, which bitrate_value then supplies: density 2 puts in 0x40.
constexpr unsigned char BITRATE_MASK = 0x9F;
constexpr int HIGHEST_HALFTRACK = korvath::HALFTRACK_SLOTS - 1;
constexpr unsigned char DC_WRITE_PROTECT = 0x10;
constexpr unsigned char NO_SYNC_WAIT = 0x00;  // sync flag: write at once
constexpr unsigned char WRITE_ESCAPE = 0x01;  // written as $00 by command 11

}  // namespace

void send_drel_cmd(iec::Bus& bus, unsigned char cmd)
{
    static const unsigned char preamble[4] = {0x00, 0x55, 0xAA, 0xFF};
    for (unsigned char b : preamble) iec::cbm_parallel_burst_write(bus, b);
    iec::cbm_parallel_burst_write(bus, cmd);
}

unsigned char set_density(iec::Bus& bus, unsigned char density)
{
    density &= 3;
    send_drel_cmd(bus, DCMD_SET_DENSITY);
    iec::cbm_parallel_burst_write(bus, density_branch[density]);
    iec::cbm_parallel_burst_write(bus, BITRATE_MASK);
    iec::cbm_parallel_burst_write(bus, bitrate_value[density]);
    // The reply's value is not used, but it has to be read: left waiting, it would upset the
    // exchange of the next command.
    iec::cbm_parallel_burst_read(bus);
    return density;
}

unsigned char set_bitrate(iec::Bus& bus, unsigned char density)
{
    density &= 3;
    // Sends the same mask and value as set_density but no branch byte, so the drive's stream
    // timing stays as it was.
    send_drel_cmd(bus, DCMD_SET_CONTROL);
    iec::cbm_parallel_burst_write(bus, BITRATE_MASK);
    iec::cbm_parallel_burst_write(bus, bitrate_value[density]);
    iec::cbm_parallel_burst_read(bus);
    return density;
}

unsigned char default_density(int halftrack)
{
    // Halftracks 0 and 1 (there is no track 0) take track 1's zone; the table
    // ends at track 42.
    int track = halftrack / 2;
    if (track < 1) track = 1;
    if (track > 42) track = 42;
    // The halving above rounds down, so halftrack 35 takes the zone of track 17, at index 16.
    return static_cast<unsigned char>(gcr::speed_map_1541[track - 1]);
}

unsigned char set_default_bitrate(iec::Bus& bus, int halftrack) { return set_density(bus, default_density(halftrack)); }

void motor_on(iec::Bus& bus)
{
    send_drel_cmd(bus, DCMD_SET_CONTROL);
    iec::cbm_parallel_burst_write(bus, MOTOR_MASK);
    iec::cbm_parallel_burst_write(bus, MOTOR_VALUE);
    iec::cbm_parallel_burst_read(bus);
    delay(500);
}

void set_stream_length(iec::Bus& bus, int bytes)
{
    // Pages, the last ones full: the first holds what is left over.
    const int pages = (bytes + 255) / 256;
    // For 7000 bytes this sends 28 pages and remainder 88: 27 full pages (6912 bytes) and a first
    // one of 88. For 8192 it sends 32 and 0, where remainder 0 means that the first page is full
    // too.
    send_drel_cmd(bus, DCMD_STREAM_LENGTH);
    iec::cbm_parallel_burst_write(bus, static_cast<unsigned char>(pages));
    iec::cbm_parallel_burst_write(bus, static_cast<unsigned char>(bytes % 256));
    iec::cbm_parallel_burst_read(bus);
}

void select_side(iec::Bus& bus, int side)
{
    constexpr unsigned char SIDE1_LINE = 0x04;  // VIA1 port A bit 2
    send_drel_cmd(bus, DCMD_SELECT_SIDE);
    iec::cbm_parallel_burst_write(bus, side == 1 ? SIDE1_LINE : 0x00);
    iec::cbm_parallel_burst_read(bus);
    delay(SIDE_SETTLE_MS);
}

unsigned char step_to_halftrack(iec::Bus& bus, int halftrack)
{
    // The head never goes below halftrack 1 nor past the last halftrack the
    // store and the drive's stepper hold.
    if (halftrack < 1) halftrack = 1;
    if (halftrack > HIGHEST_HALFTRACK) halftrack = HIGHEST_HALFTRACK;
    send_drel_cmd(bus, DCMD_STEP);
    iec::cbm_parallel_burst_write(bus, static_cast<unsigned char>(halftrack));
    return static_cast<unsigned char>(iec::cbm_parallel_burst_read(bus));
}

bool write_track(iec::Bus& bus, std::span<const unsigned char> gcr)
{
    std::vector<unsigned char> stream(gcr.begin(), gcr.end());
    // Escaping is done on a copy, since the caller's bytes are read-only. The length does not
    // change.
    for (unsigned char& b : stream)
        if (b == 0) b = WRITE_ESCAPE;
    send_drel_cmd(bus, DCMD_WRITE_TRACK_ESC);
    iec::cbm_parallel_burst_write(bus, NO_SYNC_WAIT);
    return iec::cbm_parallel_burst_write_track(bus, stream);
}

int track_capacity(iec::Bus& bus)
{
    send_drel_cmd(bus, DCMD_TRACK_CAPACITY);
    const int low = iec::cbm_parallel_burst_read(bus);
    const int high = iec::cbm_parallel_burst_read(bus);
    // The low byte arrives first. A reply of $F42B (62507) less the bias of 55507 gives 7000
    // bytes.
    const int reply = high << 8 | low;
    // A count that wrapped past $FFFF is small again and falls below the bias, so a track without
    // a sync mark gives 0, as a timeout does.
    if (iec::cbm_parallel_timed_out(bus) || reply < CAPACITY_REPLY_BIAS) return 0;
    return reply - CAPACITY_REPLY_BIAS;
}

void erase_track(iec::Bus& bus)
{
    send_drel_cmd(bus, DCMD_ERASE_TRACK);
    iec::cbm_parallel_burst_read(bus);
}

bool write_protected(iec::Bus& bus)
{
    send_drel_cmd(bus, DCMD_GET_CONTROL);
    // The reply is the whole control byte, of which only bit 4 counts: $0C means protected, $1C
    // writable.
    return (iec::cbm_parallel_burst_read(bus) & DC_WRITE_PROTECT) == 0;
}

}  // namespace drivecode
