// Values shared by every layer of korvath: store geometry, density byte, sector status.
#pragma once

#include <cstdint>

namespace korvath {

inline constexpr int RAW_TRACK_SIZE = 8192;  // bytes of one raw read of a halftrack
inline constexpr int HALFTRACK_SLOTS = 85;   // halftracks 0..84 in the raw-track store

// A 1571's double-sided disk: 35 tracks a side, the same zones on both; side
// 1's track t is track t + 35 of the disk (in its headers and in a D71).
inline constexpr int SIDE_TRACKS = 35;
inline constexpr int SIDE1_TRACK_OFFSET = 35;

// Bytes compared per position by track-cycle detection, unless the run says
// otherwise.
inline constexpr int GAP_MATCH_LENGTH = 7;

// Density byte: code in bits 0-1, flags from the drive's sync check.
inline constexpr uint8_t DENSITY_MASK = 0x03;
inline constexpr uint8_t DENSITY_NOSYNC = 0x40;
inline constexpr uint8_t DENSITY_KILLER = 0x80;

// Sector status; the same values are the error bytes of a D64 image.
inline constexpr uint8_t SEC_OK = 1;
inline constexpr uint8_t SEC_NO_HEADER = 2;
inline constexpr uint8_t SEC_NO_SYNC = 3;
inline constexpr uint8_t SEC_NO_DATA = 4;
inline constexpr uint8_t SEC_DATA_CHKSUM = 5;
inline constexpr uint8_t SEC_BAD_GCR = 6;
inline constexpr uint8_t SEC_HEAD_CHKSUM = 9;
inline constexpr uint8_t SEC_ID_MISMATCH = 11;

}  // namespace korvath
