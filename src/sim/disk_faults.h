// Tracks that a D64 cannot describe, for tests: copy protections, damaged and
// unformatted tracks. Each returns a track to put on a surface with
// `surface.track(halftrack) = ...`.
#pragma once

#include <cstdint>
#include <span>

#include "sim/d64_encoder.h"
#include "sim/disk_surface.h"

namespace sim {

// One revolution of the same GCR byte at `density`. 0xFF: a killer track (one
// sync mark all round, a transition in every cell); 0x55: gap only, no sync.
FluxTrack filled_track(uint8_t byte, int density);
inline FluxTrack killer_track(int density) { return filled_track(0xFF, density); }

// No flux at all: an unformatted or erased track.
inline FluxTrack unformatted_track() { return FluxTrack{}; }

// A track's sectors (d64_sectors(track) x 256 bytes) as formatted, but written at
// `density` instead of the zone's rate; what does not fit a slower revolution is
// cut from the end. `side` 1: track 1..35 of a 1571's second side, whose
// headers carry track + 35.
FluxTrack track_at_density(int track, std::span<const uint8_t> blocks, DiskId id, int density, int side = 0);

// A track's sectors with every sync mark written as gap: readable bytes, no sync
// anywhere.
FluxTrack no_sync_track(int track, std::span<const uint8_t> blocks, DiskId id, int side = 0);

// Marks [begin, end) ticks weak (random on every read); begin > end wraps over
// the end of the revolution.
void add_weak_region(FluxTrack& track, uint32_t begin, uint32_t end);

// Marks the data block of `sector` weak, from its first GCR byte to its last, on
// the flux of `encoded` (flux_from_encoded). Returns false when that sector has no
// data block on the track.
bool add_weak_sector(FluxTrack& track, const EncodedTrack& encoded, int sector);

}  // namespace sim
