// Reading a disk: one halftrack with density detection, the verified read of
// every track with its retry policy, and the disk name and ID.
#pragma once

#include "iec/bus.h"

extern unsigned char diskid[3];     // header ID of track 18, sector 0 (third byte 0)
extern unsigned char diskname[24];  // name line shown on screen

unsigned char read_halftrack(iec::Bus& bus, int halftrack, unsigned char* buffer);
unsigned char scan_track(iec::Bus& bus, int halftrack);

void paranoia_read_halftrack(iec::Bus& bus, int halftrack, unsigned char* destination, int* errors);
void read_floppy(iec::Bus& bus, unsigned char* track_buffer);

void get_disk_id(iec::Bus& bus);
int extract_disk_name(unsigned char* raw_track, unsigned char* name);

// What the last disk pass did per halftrack, for the reports beside the image.
struct TrackReadRecord {
    bool read = false;
    int attempts = 0;           // read attempts made
    unsigned char density = 0;  // density byte of the kept read
    int length = 0;             // extracted length of the kept read
    int errors = 0;             // bad sectors of the last check
    int colour = 0;             // final cell colour
};
const TrackReadRecord& track_read_record(int halftrack);
void clear_track_read_records();
