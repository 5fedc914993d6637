// Raw GCR tracks for tests, built from sectors with an encoder of our own
// (bit by bit from the code list, independent of the decoder's tables).
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace testtrack {

// Nibble -> 5-bit code, as bit strings.
inline constexpr const char* CODES[16] = {"01010", "01011", "10010", "10011", "01110", "01111", "10110", "10111",
                                          "01001", "11001", "11010", "11011", "01101", "11101", "11110", "10101"};

// Encodes bytes (a multiple of 4) to 5/4 as many GCR bytes, MSB first.
inline std::vector<uint8_t> gcr_encode(const std::vector<uint8_t>& plain)
{
    std::vector<uint8_t> out;
    unsigned acc = 0;
    int bits = 0;
    for (uint8_t b : plain)
        for (int nib : {b >> 4, b & 15})
            for (const char* c = CODES[nib]; *c; ++c) {
                acc = acc << 1 | unsigned(*c - '0');
                if (++bits == 8) {
                    out.push_back(static_cast<uint8_t>(acc));
                    acc = 0;
                    bits = 0;
                }
            }
    return out;
}

using SectorData = std::array<uint8_t, 256>;

inline SectorData pattern(int track, int sector)
{
    SectorData d{};
    for (int i = 0; i < 256; ++i) d[i] = static_cast<uint8_t>(track * 7 + sector * 13 + i * 3);
    return d;
}

// One sector's blocks with optional faults.
struct SectorSpec {
    int track = 1;
    int sector = 0;
    uint8_t id1 = 'A';  // first ID character
    uint8_t id2 = 'B';
    SectorData data{};
    uint8_t header_block_id = 0x08;
    uint8_t data_block_id = 0x07;
    uint8_t header_csum_xor = 0;  // flips bits of the header checksum
    uint8_t data_csum_xor = 0;
};

// 08 csum sector track id2 id1 0f 0f -> 10 GCR bytes.
inline std::vector<uint8_t> header_gcr(const SectorSpec& s)
{
    const auto sec = static_cast<uint8_t>(s.sector), trk = static_cast<uint8_t>(s.track);
    const uint8_t csum = static_cast<uint8_t>(sec ^ trk ^ s.id1 ^ s.id2 ^ s.header_csum_xor);
    return gcr_encode({s.header_block_id, csum, sec, trk, s.id2, s.id1, 0x0F, 0x0F});
}

// 07, 256 bytes, checksum, 00 00 -> 325 GCR bytes.
inline std::vector<uint8_t> data_gcr(const SectorSpec& s)
{
    std::vector<uint8_t> plain{s.data_block_id};
    uint8_t sum = 0;
    for (uint8_t b : s.data) {
        plain.push_back(b);
        sum ^= b;
    }
    plain.push_back(static_cast<uint8_t>(sum ^ s.data_csum_xor));
    plain.push_back(0);
    plain.push_back(0);
    return gcr_encode(plain);
}

struct Track {
    std::vector<uint8_t> bytes;

    Track& sync(int n = 5) { return fill(n, 0xFF); }
    Track& gap(int n, uint8_t filler = 0x55) { return fill(n, filler); }
    Track& fill(int n, uint8_t v)
    {
        bytes.insert(bytes.end(), static_cast<std::size_t>(n), v);
        return *this;
    }
    Track& raw(const std::vector<uint8_t>& v)
    {
        bytes.insert(bytes.end(), v.begin(), v.end());
        return *this;
    }
    // sync, header, 9-byte gap, sync, data, tail gap.
    Track& sector(const SectorSpec& s, int tail_gap = 8)
    {
        sync().raw(header_gcr(s)).gap(9).sync().raw(data_gcr(s)).gap(tail_gap);
        return *this;
    }
    Track& pad_to(std::size_t n, uint8_t filler = 0x55)
    {
        if (bytes.size() < n) bytes.resize(n, filler);
        return *this;
    }
    std::size_t size() const { return bytes.size(); }
};

// A standard track: every sector of the track in order, the rest 0x55 up to
// `length` bytes.
inline Track standard_track(int track, int sectors, std::size_t length, uint8_t id1 = 'A', uint8_t id2 = 'B',
                            int tail_gap = 8)
{
    Track t;
    for (int s = 0; s < sectors; ++s) {
        SectorSpec sector_spec;
        sector_spec.track = track;
        sector_spec.sector = s;
        sector_spec.id1 = id1;
        sector_spec.id2 = id2;
        sector_spec.data = pattern(track, s);
        t.sector(sector_spec, tail_gap);
    }
    return t.pad_to(length);
}

// What a read of `size` bytes delivers when it starts `offset` bytes into the revolution.
inline std::vector<uint8_t> read_of(const std::vector<uint8_t>& revolution, std::size_t offset, std::size_t size = 8192)
{
    std::vector<uint8_t> out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = revolution[(offset + i) % revolution.size()];
    return out;
}

inline std::vector<uint8_t> random_bytes(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

}  // namespace testtrack
