// Reading a disk: one halftrack with density detection, the verified read of
// every track with its retry policy, and the disk name and ID.
#pragma once

#include <array>

#include "common/program_exit.h"
#include "common/raw_track_store.h"
#include "common/settings.h"
#include "iec/bus.h"
#include "reading/progress.h"

namespace reading {

// What a disk pass learns about the disk in the drive.
struct DiskIdentity {
    std::array<unsigned char, 3> diskid{};                   // header ID of track 18, sector 0 (third byte 0)
    std::array<unsigned char, NAME_LINE_LENGTH> diskname{};  // name line shown on screen
};

// What a disk pass works with: the bus to the drive, the run's settings (an
// error_retries of 0 is raised to 1), the raw-track store it fills, the disk's
// identity it finds, where it reports, and the side of a 1571's disk it reads
// (1: the selected head is side 1's, whose headers carry tracks 36-70).
struct Reader {
    iec::Bus& bus;
    korvath::Settings& settings;
    korvath::RawTrackStore& store;
    DiskIdentity& disk;
    Progress& progress;
    int side = 0;
};

// Density byte of the halftrack under the head (the code in bits 0-1, the sync
// check's flags above), set as the drive's bit rate.
unsigned char scan_track(iec::Bus& bus, int halftrack);
// Steps to the halftrack, measures its density and streams one raw read of
// RAW_TRACK_SIZE bytes into buffer; returns the density byte.
unsigned char read_halftrack(Reader& reader, int halftrack, unsigned char* buffer);

// A stream has no handshake: the bytes the PC misses while it is held up
// (another task, an interrupt) are gone, and the stream is made again. This
// many broken streams in a row mean the PC cannot keep up with the drive.
inline constexpr int TRANSFER_ATTEMPTS = 20;

// A raw read of the halftrack under the head at the bit rate already set, with
// the read command `command` (DCMD_READ_TRACK or DCMD_READ_TRACK_NOSYNC) into
// buffer: `length` bytes, as many as the drive program streams; a stream that
// broke off is made again. When TRANSFER_ATTEMPTS streams in a row broke off,
// or the drive program stopped answering, the run ends (LinkLost, exit status
// 5) with the reason on the status line.
void stream_halftrack(Reader& reader, unsigned char command, unsigned char* buffer,
                      int length = korvath::RAW_TRACK_SIZE);

// What a pass that lost the drive says: nothing of it is saved.
inline constexpr char DRIVE_LOST_MESSAGE[] = "The drive stopped answering. No image written.";

// How stream_halftrack ends the run: a copy ends with it, a write's read-back
// takes it as a track not verified.
struct LinkLost : korvath::ProgramExit {};

// A read's extracted length may fall short of the zone's capacity by this much
// and still be judged by its sectors.
inline constexpr int CAPACITY_SLACK = 150;
// The longest such length: a disk formatted on a drive turning up to about 5 %
// slow has tracks that much longer than the zone's capacity.
constexpr int longest_revolution(int capacity_max) { return capacity_max + capacity_max / 20; }

// Up to error_retries reads of the halftrack, judged by extraction and sector
// checks; the last raw read goes to destination. Returns the bad sectors of
// the last check.
int paranoia_read_halftrack(Reader& reader, int halftrack, unsigned char* destination);
// The whole disk into the store: ID and name first, then every halftrack from
// start_track to end_track; the head is parked on track 18. Returns the error
// total it reports.
int read_floppy(Reader& reader);
// Every halftrack from start_track to end_track into the store, for a disk
// whose ID is known; the bad sectors of tracks 1-35 (not reported).
int read_tracks(Reader& reader);

// Reads track 18 for the disk's name line and ID.
void get_disk_id(Reader& reader);
// The disk's ID and name line from a raw read of track 18, as get_disk_id
// takes them (with the same reports).
void identify_disk(Reader& reader, const unsigned char* raw_track);
// The name line from a raw read of track 18 into name (NAME_LINE_LENGTH
// bytes); false, with name untouched, when the directory header is unreadable.
bool extract_disk_name(const unsigned char* raw_track, unsigned char* name);

}  // namespace reading
