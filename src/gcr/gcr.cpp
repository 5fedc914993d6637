#include "gcr/gcr.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstring>

#include "gcr/prot.h"

using korvath::RAW_TRACK_SIZE;
using korvath::SEC_BAD_GCR;
using korvath::SEC_DATA_CHKSUM;
using korvath::SEC_HEAD_CHKSUM;
using korvath::SEC_ID_MISMATCH;
using korvath::SEC_NO_DATA;
using korvath::SEC_NO_HEADER;
using korvath::SEC_NO_SYNC;
using korvath::SEC_OK;

namespace gcr {

// ---- Geometry: zones of the 1541 -------------------------------------------

const int8_t sector_map_1541[43] = {
    0,                                                                   // no track 0
    21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21,  // 1-17
    19, 19, 19, 19, 19, 19, 19,                                          // 18-24
    18, 18, 18, 18, 18, 18,                                              // 25-30
    17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17,                      // 31-42
};

const uint8_t speed_map_1541[42] = {
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,  // 1-17
    2, 2, 2, 2, 2, 2, 2,                                // 18-24
    1, 1, 1, 1, 1, 1,                                   // 25-30
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                 // 31-42
};

// Nominal revolution lengths at 300 rpm are 6250, 6666, 7142 and 7692 bytes;
// the windows allow for drives that turn a little fast or slow.
const int32_t capacity_min[4] = {6188, 6600, 7072, 7616};
const int32_t capacity_max[4] = {6313, 6734, 7215, 7770};

// ---- The group code ---------------------------------------------------------

// Indexed by the 5-bit code; 0xFF marks the 16 codes the encoder never writes.
const uint8_t GCR_decode_high[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // 00-07
    0xFF, 0x80, 0x00, 0x10, 0xFF, 0xC0, 0x40, 0x50,  // 08-0F
    0xFF, 0xFF, 0x20, 0x30, 0xFF, 0xF0, 0x60, 0x70,  // 10-17
    0xFF, 0x90, 0xA0, 0xB0, 0xFF, 0xD0, 0xE0, 0xFF,  // 18-1F
};
const uint8_t GCR_decode_low[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // 00-07
    0xFF, 0x08, 0x00, 0x01, 0xFF, 0x0C, 0x04, 0x05,  // 08-0F
    0xFF, 0xFF, 0x02, 0x03, 0xFF, 0x0F, 0x06, 0x07,  // 10-17
    0xFF, 0x09, 0x0A, 0x0B, 0xFF, 0x0D, 0x0E, 0xFF,  // 18-1F
};

void convert_4bytes_from_GCR(const unsigned char* gcr, unsigned char* out)
{
    // 40 bits, first byte's MSB first, cut into eight 5-bit codes.
    const uint64_t bits =
        uint64_t{gcr[0]} << 32 | uint64_t{gcr[1]} << 24 | uint64_t{gcr[2]} << 16 | uint64_t{gcr[3]} << 8 | gcr[4];
    for (int k = 0; k < 4; ++k) {
        const unsigned hi = (bits >> (35 - 10 * k)) & 0x1F;
        const unsigned lo = (bits >> (30 - 10 * k)) & 0x1F;
        out[k] = GCR_decode_high[hi] | GCR_decode_low[lo];
    }
}

// ---- Sync search ------------------------------------------------------------

namespace {

template <class Ptr>
bool find_sync_impl(Ptr& cursor, Ptr end)
{
    // A sync mark is a byte ending in binary 11 followed by 0xFF. Look for the
    // 0xFF bytes (memchr) and test the byte in front of each: the first 0xFF
    // at or after cursor + 1 whose predecessor ends in 11 marks the first sync.
    Ptr p = cursor;
    for (;;) {
        if (end - p < 2) {
            cursor = end;
            return false;
        }
        const void* hit = std::memchr(p + 1, 0xFF, static_cast<std::size_t>(end - (p + 1)));
        if (!hit) {
            cursor = end;
            return false;
        }
        Ptr ff = p + (static_cast<const unsigned char*>(hit) - p);
        if ((ff[-1] & 3) == 3) {
            p = ff;
            break;
        }
        p = ff;
    }
    while (p < end && *p == 0xFF) ++p;
    cursor = p;
    return p < end;
}

}  // namespace

bool find_sync(unsigned char*& cursor, unsigned char* end) { return find_sync_impl(cursor, end); }

bool find_sync(const unsigned char*& cursor, const unsigned char* end) { return find_sync_impl(cursor, end); }

// ---- Sector decoding --------------------------------------------------------

namespace {

// Largest block-start spacing of a formatted track: longer than any sector
// (header + data with their gaps is about 360 bytes) by a wide margin.
constexpr std::ptrdiff_t MAX_SYNC_DISTANCE = 5376;
constexpr int HEADER_GCR = 10;   // 8 decoded bytes
constexpr int DATA_GROUPS = 65;  // 325 GCR bytes, 260 decoded bytes
constexpr int DATA_GCR_CHECKED = 320;

void record(unsigned char& status, unsigned char error)
{
    if (status == SEC_OK) status = error;
}

}  // namespace

unsigned char convert_GCR_sector(const unsigned char* start, const unsigned char* end, unsigned char* sector_buffer,
                                 int track, int sector, const unsigned char* id, int side)
{
    if (track > 40) return SEC_NO_SYNC;
    const int header_track = side == 1 ? track + korvath::SIDE1_TRACK_OFFSET : track;
    if (!start || !end || end <= start) return SEC_NO_SYNC;

    std::memset(sector_buffer, 0x01, 260);
    sector_buffer[0] = 0x07;
    sector_buffer[1] = 0x4B;
    unsigned char status = SEC_OK;

    // The span twice, back to back: a sector that runs over its end continues
    // at its beginning, as on the turning disk.
    const std::ptrdiff_t len = std::min<std::ptrdiff_t>(end - start, RAW_TRACK_SIZE);
    std::array<unsigned char, 2 * RAW_TRACK_SIZE> work;
    std::memcpy(work.data(), start, static_cast<std::size_t>(len));
    std::memcpy(work.data() + len, start, static_cast<std::size_t>(len));
    unsigned char* const w = work.data();
    const std::ptrdiff_t size = 2 * len;
    unsigned char* const wend = w + size;

    // Formatted: somewhere two 0xFF bytes end a sync run.
    bool formatted = false;
    for (std::ptrdiff_t i = 0; i + 2 < size && !formatted; ++i)
        formatted = w[i] == 0xFF && w[i + 1] == 0xFF && w[i + 2] != 0xFF;
    if (!formatted) return SEC_NO_SYNC;

    // Sync spacing, up to the end of the work area.
    {
        unsigned char* c = w;
        unsigned char* prev = w;
        while (find_sync(c, wend)) {
            if (c - prev > MAX_SYNC_DISTANCE) return SEC_NO_SYNC;
            prev = c;
        }
        if (wend - prev > MAX_SYNC_DISTANCE) return SEC_NO_SYNC;
    }

    // Header: 08 csum sector track id2 id1 0f 0f. NB: the ID's second character
    // comes first on disk.
    unsigned char hdr[8];
    unsigned char* c = w;
    auto next_header = [&]() {
        if (!find_sync(c, wend) || c - w >= size - HEADER_GCR) return false;
        convert_4bytes_from_GCR(c, hdr);
        convert_4bytes_from_GCR(c + 5, hdr + 4);
        ++c;
        return true;
    };
    bool found = false;
    while (!found && next_header())
        found = hdr[0] == 0x08 && hdr[2] == sector && hdr[3] == header_track && hdr[5] == id[0] && hdr[4] == id[1];
    if (!found) {
        // Any block but a data block, with the right track and sector.
        c = w;
        while (!found) {
            if (!next_header()) return SEC_NO_HEADER;
            found = hdr[0] != 0x07 && hdr[2] == sector && hdr[3] == header_track;
        }
    }
    if (hdr[0] != 0x08) record(status, SEC_NO_HEADER);
    if ((hdr[1] ^ hdr[2] ^ hdr[3] ^ hdr[4]) != hdr[5]) record(status, SEC_HEAD_CHKSUM);
    const unsigned char* header_gcr = c - 1;
    for (int i = 0; i < HEADER_GCR; ++i)
        if (is_bad_gcr(header_gcr, HEADER_GCR, i)) {
            record(status, SEC_BAD_GCR);
            break;
        }

    // Data block: 07, 256 data bytes, checksum, 2 trailing bytes.
    if (!find_sync(c, wend)) return SEC_NO_DATA;
    for (int g = 0; g < DATA_GROUPS; ++g) {
        if (c - w >= size - 5) return SEC_NO_DATA;
        convert_4bytes_from_GCR(c, sector_buffer + 4 * g);
        c += 5;
    }
    if (hdr[5] != id[0] || hdr[4] != id[1]) record(status, SEC_ID_MISMATCH);
    if (sector_buffer[0] != 0x07) record(status, SEC_NO_DATA);
    unsigned char sum = 0;
    for (int i = 1; i <= 256; ++i) sum ^= sector_buffer[i];
    if (sum != sector_buffer[257]) record(status, SEC_DATA_CHKSUM);
    const unsigned char* data_gcr = c - 5 * DATA_GROUPS;
    for (int i = 0; i < DATA_GCR_CHECKED; ++i)
        if (is_bad_gcr(data_gcr, DATA_GCR_CHECKED, i)) {
            record(status, SEC_BAD_GCR);
            break;
        }
    return status;
}

int check_errors(const unsigned char* start, int length, int halftrack, const unsigned char* id, int side)
{
    const int track = halftrack / 2;
    if (track < 0 || track > 42) return 0;  // no such track in the tables
    unsigned char sector_buffer[260];
    const unsigned char* end = length > 0 ? start + length : start;
    int errors = 0;
    for (int s = 0; s < sector_map_1541[track]; ++s)
        if (convert_GCR_sector(start, end, sector_buffer, track, s, id, side) != SEC_OK) ++errors;
    return errors;
}

bool extract_id(const unsigned char* track_data, unsigned char* id_out)
{
    const unsigned char* c = track_data;
    const unsigned char* const end = track_data + RAW_TRACK_SIZE;
    unsigned char hdr[8];
    while (find_sync(c, end)) {
        // A block start in the last 9 bytes has no whole header in the window: skip it.
        if (end - c < HEADER_GCR) continue;
        convert_4bytes_from_GCR(c, hdr);
        convert_4bytes_from_GCR(c + 5, hdr + 4);
        if (hdr[0] == 0x08 && hdr[2] == 0 && hdr[3] == 18) {
            id_out[0] = hdr[5];
            id_out[1] = hdr[4];
            return true;
        }
    }
    return false;
}

bool extract_cosmetic_id(const unsigned char* track_data, unsigned char* id)
{
    unsigned char sector_buffer[260];
    const unsigned char status = convert_GCR_sector(track_data, track_data + RAW_TRACK_SIZE, sector_buffer, 18, 0, id);
    if (status != SEC_OK && status != SEC_ID_MISMATCH) return false;
    // Data bytes 162 and 163 of the directory header: the ID that the listing shows.
    id[0] = sector_buffer[163];
    id[1] = sector_buffer[164];
    return true;
}

// ---- Track-cycle detection --------------------------------------------------

bool check_valid_data_within(const unsigned char* data, int n, const unsigned char* end)
{
    int repeats = 0;
    for (int i = 0; i < n && data + i < end; ++i) {
        for (int k = 1; k <= 4 && data + i + k < end; ++k)
            if (data[i] == data[i + k]) {
                if (++repeats >= 2) return false;
                break;
            }
    }
    return true;
}

bool check_valid_data(const unsigned char* data, int n) { return check_valid_data_within(data, n, data + n + 4); }

namespace {

// What both cycle searches start from: the window of at most RAW_TRACK_SIZE
// bytes from cycle_start, ended early at window_end; bytes at or past its end
// count as unequal to everything.
struct CycleWindow {
    unsigned char* base;
    std::ptrdiff_t span;  // bytes in the window
    int g;                // bytes compared per position
    std::ptrdiff_t m;     // shortest revolution looked for
    const unsigned char* valid_end;
};

// Sets cycle_stop to the window's end, the answer when nothing is found. The
// match length is kept in a sane range so that a bad setting cannot make a
// window reach outside its track.
CycleWindow open_window(unsigned char* cycle_start, unsigned char*& cycle_stop, int minimum, int match_length,
                        const unsigned char* window_end)
{
    const std::ptrdiff_t span = std::clamp<std::ptrdiff_t>(window_end - cycle_start, 0, RAW_TRACK_SIZE);
    cycle_stop = cycle_start + span;
    return {cycle_start, span, std::clamp(match_length, 1, 64), std::max(minimum, 1), cycle_start + span};
}

// Sector number of a header block (08, checksum, sector, track, ID) that
// decodes with a good checksum at p, or -1.
int clean_header_sector(const unsigned char* p)
{
    unsigned char hdr[8];
    convert_4bytes_from_GCR(p, hdr);
    convert_4bytes_from_GCR(p + 5, hdr + 4);
    if (hdr[0] != 0x08 || (hdr[2] ^ hdr[3] ^ hdr[4] ^ hdr[5]) != hdr[1]) return -1;
    return hdr[2];
}

}  // namespace

const unsigned char* last_sector_conflict(const unsigned char* base, std::ptrdiff_t period, const unsigned char* end)
{
    if (period < 1 || end - base < period + HEADER_GCR) return nullptr;
    const unsigned char* const last = end - period - HEADER_GCR;  // headers start at or below
    const unsigned char* conflict = nullptr;
    for (const unsigned char* p = base; find_sync(p, last + 1);) {
        const int here = clean_header_sector(p);
        if (here < 0) continue;
        const int there = clean_header_sector(p + period);
        if (there >= 0 && there != here) conflict = p;
    }
    return conflict;
}

namespace {

// Whether a period may be a revolution from a start: no header at or after
// the start taken to another sector's. Judged once per period.
class SectorsKept {
public:
    SectorsKept(const unsigned char* base, const unsigned char* end) : base_(base), end_(end) { from_.fill(-1); }

    bool from(const unsigned char* start, std::ptrdiff_t period)
    {
        int16_t& first = from_[static_cast<std::size_t>(period)];
        if (first < 0) {
            const unsigned char* const conflict = last_sector_conflict(base_, period, end_);
            first = static_cast<int16_t>(conflict ? conflict - base_ + 1 : 0);
        }
        return start - base_ >= first;
    }

private:
    const unsigned char* base_;
    const unsigned char* end_;
    std::array<int16_t, RAW_TRACK_SIZE> from_;  // per period: first start it may suit; -1: not judged yet
};

}  // namespace

// Sync-based search. The block starts reached from any position are those of
// the walk from the window start, so the walk is made once and every sequence
// comparison becomes a comparison of two stretches of that list: the blocks
// from candidate j to the last one against those from start i on. Whether
// that holds for a shift d = j - i depends only on the lowest index from which
// blocks t and t + d agree up to the end, which is found once per shift.
int find_track_cycle_within(unsigned char*& cycle_start, unsigned char*& cycle_stop, int minimum, int match_length,
                            const unsigned char* window_end)
{
    const CycleWindow w = open_window(cycle_start, cycle_stop, minimum, match_length, window_end);
    unsigned char* const base = w.base;
    const int g = w.g;
    if (w.span <= g) return RAW_TRACK_SIZE;
    unsigned char* const limit = base + w.span - g;

    // pos[0] is the window start, pos[1..n] the block starts below the limit;
    // block starts lie at least 2 bytes apart.
    std::array<unsigned char*, RAW_TRACK_SIZE / 2 + 2> pos;
    int n = 0;
    pos[0] = base;
    for (unsigned char* p = base; find_sync(p, limit);) pos[++n] = p;

    std::array<int8_t, RAW_TRACK_SIZE / 2 + 2> valid;        // -1: not judged yet
    std::array<int16_t, RAW_TRACK_SIZE / 2 + 2> agree_from;  // per shift; -1: unknown
    std::fill_n(valid.begin(), n + 1, int8_t{-1});
    std::fill_n(agree_from.begin(), n + 1, int16_t{-1});

    auto same = [&](int a, int b) { return std::memcmp(pos[a], pos[b], g) == 0; };
    auto sequences_match = [&](int i, int j) {
        const int d = j - i;
        if (agree_from[d] >= 0) return i >= agree_from[d];
        for (int t = n - d; t >= i; --t)
            if (!same(t, t + d)) {
                agree_from[d] = static_cast<int16_t>(t + 1);
                return false;
            }
        return true;
    };

    SectorsKept sectors_kept(base, w.valid_end);

    for (int i = 0; i <= n; ++i) {
        unsigned char* const s = pos[i];
        if (limit - s <= w.m) return RAW_TRACK_SIZE;
        unsigned char* c = s + w.m;
        if (!find_sync(c, limit)) continue;
        int j = static_cast<int>(std::lower_bound(pos.begin() + 1, pos.begin() + n + 1, c) - pos.begin());
        assert(j <= n && pos[j] == c);  // a block start of the walk, as any block start is
        for (; j <= n; ++j) {
            if (valid[j] < 0) valid[j] = static_cast<int8_t>(check_valid_data_within(pos[j], g, w.valid_end));
            if (valid[j] && sequences_match(i, j) && sectors_kept.from(s, pos[j] - s)) {
                cycle_start = s;
                cycle_stop = pos[j];
                return static_cast<int>(pos[j] - s);
            }
        }
    }
    return RAW_TRACK_SIZE;
}

// Byte-by-byte search. For start S the answer is the first candidate C >= S + m
// whose window equals S's and that passes check_valid_data; the latter does not
// depend on S. So the valid candidates are grouped by window content, each group
// in ascending order, and every start looks up its own window's group and moves
// that group's cursor past S + m (starts only grow, so cursors only move forward).
int find_nondos_track_cycle_within(unsigned char*& cycle_start, unsigned char*& cycle_stop, int minimum,
                                   int match_length, const unsigned char* window_end)
{
    const CycleWindow w = open_window(cycle_start, cycle_stop, minimum, match_length, window_end);
    unsigned char* const base = w.base;
    const int g = w.g;
    const int positions = static_cast<int>(w.span) - g;  // starts and candidates lie below
    if (positions <= w.m) return RAW_TRACK_SIZE;

    constexpr int TABLE_BITS = 14;
    constexpr int TABLE_SIZE = 1 << TABLE_BITS;  // twice the most windows there can be
    constexpr uint16_t NONE = 0xFFFF;
    auto hash = [g](const unsigned char* p) {
        uint64_t h = 0xCBF29CE484222325u;
        for (int i = 0; i < g; ++i) h = (h ^ p[i]) * 0x100000001B3u;
        return static_cast<unsigned>((h ^ (h >> 29)) * 0x9E3779B97F4A7C15u >> (64 - TABLE_BITS));
    };
    std::array<uint16_t, TABLE_SIZE> table;
    std::array<uint16_t, RAW_TRACK_SIZE> rep;        // group -> offset of its first member
    std::array<uint16_t, RAW_TRACK_SIZE + 1> first;  // group -> first slot in members
    std::array<uint16_t, RAW_TRACK_SIZE> cursor;     // group -> next slot to look at
    std::array<uint16_t, RAW_TRACK_SIZE> group_of;   // candidate offset -> group
    std::array<uint16_t, RAW_TRACK_SIZE> members;    // offsets, grouped, ascending
    table.fill(NONE);

    auto lookup = [&](const unsigned char* p) -> uint16_t* {
        for (unsigned h = hash(p);; h = (h + 1) & (TABLE_SIZE - 1)) {
            uint16_t& slot = table[h];
            if (slot == NONE || std::memcmp(base + rep[slot], p, g) == 0) return &slot;
        }
    };

    int groups = 0;
    for (int off = static_cast<int>(w.m); off < positions; ++off) {
        group_of[off] = NONE;
        if (!check_valid_data_within(base + off, g, w.valid_end)) continue;
        uint16_t* slot = lookup(base + off);
        if (*slot == NONE) {
            *slot = static_cast<uint16_t>(groups);
            rep[groups] = static_cast<uint16_t>(off);
            cursor[groups] = 0;
            ++groups;
        }
        group_of[off] = *slot;
        ++cursor[*slot];  // counts members for now
    }
    if (groups == 0) return RAW_TRACK_SIZE;
    first[0] = 0;
    for (int k = 0; k < groups; ++k) {
        first[k + 1] = static_cast<uint16_t>(first[k] + cursor[k]);
        cursor[k] = first[k];
    }
    for (int off = static_cast<int>(w.m); off < positions; ++off)
        if (group_of[off] != NONE) members[cursor[group_of[off]]++] = static_cast<uint16_t>(off);
    for (int k = 0; k < groups; ++k) cursor[k] = first[k];

    SectorsKept sectors_kept(base, w.valid_end);
    for (int s = 0; s + w.m < positions; ++s) {
        const uint16_t grp = *lookup(base + s);
        if (grp == NONE) continue;
        uint16_t& cur = cursor[grp];
        while (cur < first[grp + 1] && members[cur] < s + w.m) ++cur;
        // A candidate refused here may still suit a later start: the
        // cursor stays at the first one that is far enough.
        for (int k = cur; k < first[grp + 1]; ++k)
            if (sectors_kept.from(base + s, members[k] - s)) {
                cycle_start = base + s;
                cycle_stop = base + members[k];
                return members[k] - s;
            }
    }
    return RAW_TRACK_SIZE;
}

int find_track_cycle(unsigned char*& cycle_start, unsigned char*& cycle_stop, int minimum, int match_length)
{
    return find_track_cycle_within(cycle_start, cycle_stop, minimum, match_length, cycle_start + RAW_TRACK_SIZE);
}

int find_nondos_track_cycle(unsigned char*& cycle_start, unsigned char*& cycle_stop, int minimum, int match_length)
{
    return find_nondos_track_cycle_within(cycle_start, cycle_stop, minimum, match_length, cycle_start + RAW_TRACK_SIZE);
}

// ---- Track extraction -------------------------------------------------------

bool check_formatted(const unsigned char* track)
{
    int good = 0;
    for (int i = 0; i < RAW_TRACK_SIZE; ++i) {
        if (is_bad_gcr(track, RAW_TRACK_SIZE, i)) {
            good = 0;
        } else if (++good >= 16) {
            return true;
        }
    }
    return false;
}

namespace {

// From a block start, back to the first 0xFF of the sync run in front of it,
// wrapping through the second copy; the result lies in the first copy.
unsigned char* sync_run_start(unsigned char* work, int length, unsigned char* c)
{
    do {
        --c;
        if (c == work) c = work + length;
    } while (*c == 0xFF);
    ++c;
    while (c >= work + length) c -= length;
    return c;
}

// Header of sector 0, first four GCR bytes: 08 (01010 01001), then the checksum
// (any), then sector 0 (01010 01010): 52 4x x5 28.
bool sector0_header(const unsigned char* p)
{
    return p[0] == 0x52 && (p[1] & 0xC0) == 0x40 && (p[2] & 0x0F) == 0x05 && (p[3] & 0xFC) == 0x28;
}

constexpr unsigned GAP_THRESHOLD = 370;

}  // namespace

unsigned char* find_sector0(unsigned char* work, int length, int* distance_out)
{
    *distance_out = 0;
    if (2 * length - HEADER_GCR < 2) return nullptr;  // no room for a sync mark
    unsigned char* const bound = work + 2 * length - HEADER_GCR;
    unsigned char* c = work;
    if (!find_sync(c, bound)) return nullptr;
    unsigned char* prev = c;
    for (;;) {
        if (!find_sync(c, bound)) return nullptr;
        if (sector0_header(c)) break;
        prev = c;
    }
    *distance_out = static_cast<int>(c - prev);
    return sync_run_start(work, length, c);
}

unsigned char* find_sector_gap(unsigned char* work, int length, unsigned int* distance_out)
{
    *distance_out = 0;
    if (2 * length - HEADER_GCR < 2) return nullptr;
    unsigned char* const bound = work + 2 * length - HEADER_GCR;
    unsigned char* c = work;
    if (!find_sync(c, bound)) return nullptr;
    unsigned char* prev = c;
    unsigned char* gap_end = nullptr;
    std::ptrdiff_t longest = 0;
    while (find_sync(c, bound)) {
        if (c - prev > longest) {
            longest = c - prev;
            gap_end = c;
        }
        prev = c;
    }
    *distance_out = static_cast<unsigned>(longest);
    if (longest == 0) return nullptr;
    return sync_run_start(work, length, gap_end);
}

int extract_GCR_track(unsigned char* destination, unsigned char* source, int minimum, int maximum, int match_length)
{
    const int lower = minimum - 150;
    if (!check_formatted(source)) return 0;

    unsigned char* start = source;
    unsigned char* stop = nullptr;
    find_track_cycle(start, stop, lower, match_length);
    std::ptrdiff_t len = stop - start;
    if (len > maximum || len < lower) {
        // From a start past the source's first byte, the byte-by-byte window
        // ends with the source. It still holds the pair that the sync search
        // found, so the search cannot come back empty-handed there; from the
        // source itself an empty result is the whole read.
        find_nondos_track_cycle_within(start, stop, lower, match_length, source + RAW_TRACK_SIZE);
        len = stop - start;
    }
    const int L = static_cast<int>(len);

    std::array<unsigned char, 2 * RAW_TRACK_SIZE> work;
    unsigned char* const w = work.data();
    std::memcpy(w, start, static_cast<std::size_t>(L));
    std::memcpy(w + L, start, static_cast<std::size_t>(L));

    if (L == RAW_TRACK_SIZE) {
        if (unsigned char* a = auto_gap(w, RAW_TRACK_SIZE)) {
            std::memcpy(destination, a, RAW_TRACK_SIZE);
            return RAW_TRACK_SIZE;
        }
    }
    int d0 = 0;
    unsigned dg = 0;
    unsigned char* const s0 = find_sector0(w, L, &d0);
    unsigned char* const gap = find_sector_gap(w, L, &dg);
    unsigned char* point;
    if (dg >= GAP_THRESHOLD) {
        point = gap;
    } else if (d0 != 0) {
        point = s0;
    } else if (dg != 0) {
        point = gap;
    } else {
        unsigned char* a = auto_gap(w, L);
        point = a ? a : w;
    }
    std::memcpy(destination, point, static_cast<std::size_t>(L));
    return L;
}

}  // namespace gcr
