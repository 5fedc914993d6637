// The built-in demo disk: a 35-track DOS disk "KORVATH DEMO", ID "KV", DOS type
// "2A", with a few PRG and SEQ files of different sizes, built block by block as
// the 1541's DOS lays them out (BAM on 18/0, directory chain from 18/1, file
// blocks linked by track/sector, interleave 10).
#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <tuple>

#include "sim/d64_encoder.h"
#include "sim/disk_surface.h"

namespace sim {
namespace {

constexpr int TRACKS = 35;
constexpr int DIR_TRACK = 18;
constexpr int FILE_INTERLEAVE = 10;
constexpr int DIR_INTERLEAVE = 3;
constexpr std::size_t DATA_PER_BLOCK = 254;  // a block's first two bytes are its link
constexpr uint8_t PAD = 0xA0;                // shifted space: padding of names

enum FileType : uint8_t { SEQ = 1, PRG = 2 };
constexpr uint8_t CLOSED = 0x80;

class DiskBuilder {
public:
    DiskBuilder() : image_(683 * D64_BLOCK_SIZE, 0)
    {
        use(DIR_TRACK, 0);
        use(DIR_TRACK, 1);
        dir_sector_ = 1;
        block(DIR_TRACK, 1)[1] = 0xFF;
    }

    void add_file(std::string_view name, FileType type, std::span<const uint8_t> content)
    {
        const std::size_t blocks = content.empty() ? 1 : (content.size() + DATA_PER_BLOCK - 1) / DATA_PER_BLOCK;
        auto [t, s] = first_block();
        const int first_t = t, first_s = s;
        for (std::size_t b = 0; b < blocks; ++b) {
            use(t, s);
            uint8_t* blk = block(t, s);
            const std::size_t from = b * DATA_PER_BLOCK;
            const std::size_t n = std::min(DATA_PER_BLOCK, content.size() - from);
            std::copy_n(content.begin() + static_cast<std::ptrdiff_t>(from), n, blk + 2);
            if (b + 1 == blocks) {
                blk[0] = 0;
                blk[1] = static_cast<uint8_t>(n + 1);  // offset of the last byte used
            } else {
                std::tie(t, s) = next_block(t, s);
                blk[0] = static_cast<uint8_t>(t);
                blk[1] = static_cast<uint8_t>(s);
            }
        }
        add_entry(name, type, first_t, first_s, blocks);
    }

    std::vector<uint8_t> finish(std::string_view disk_name, std::string_view id, std::string_view dos_type)
    {
        uint8_t* bam = block(DIR_TRACK, 0);
        bam[0] = DIR_TRACK;
        bam[1] = 1;
        bam[2] = 0x41;  // 'A': DOS version
        for (int t = 1; t <= TRACKS; ++t) {
            uint8_t* entry = bam + 4 * t;
            int free = 0;
            for (int s = 0; s < d64_sectors(t); ++s)
                if (!used_[t][s]) {
                    ++free;
                    entry[1 + s / 8] |= static_cast<uint8_t>(1 << (s % 8));
                }
            entry[0] = static_cast<uint8_t>(free);
        }
        put_padded(bam + 0x90, disk_name, 16);
        bam[0xA0] = bam[0xA1] = PAD;
        put_padded(bam + 0xA2, id, 2);
        bam[0xA4] = PAD;
        put_padded(bam + 0xA5, dos_type, 2);
        for (int i = 0xA7; i <= 0xAA; ++i) bam[i] = PAD;
        return std::move(image_);
    }

private:
    uint8_t* block(int t, int s) { return &image_[d64_block_index(t, s) * D64_BLOCK_SIZE]; }
    void use(int t, int s) { used_[t][s] = true; }
    bool track_full(int t) const
    {
        for (int s = 0; s < d64_sectors(t); ++s)
            if (!used_[t][s]) return false;
        return true;
    }

    // Tracks nearest the directory first, alternating below and above it.
    static std::array<int, TRACKS - 1> track_order()
    {
        std::array<int, TRACKS - 1> order{};
        std::size_t n = 0;
        for (int d = 1; n < order.size(); ++d) {
            if (DIR_TRACK - d >= 1) order[n++] = DIR_TRACK - d;
            if (DIR_TRACK + d <= TRACKS) order[n++] = DIR_TRACK + d;
        }
        return order;
    }

    std::pair<int, int> free_on(int t, int from) const
    {
        const int n = d64_sectors(t);
        for (int i = 0; i < n; ++i)
            if (!used_[t][(from + i) % n]) return {t, (from + i) % n};
        return {0, 0};
    }

    std::pair<int, int> first_block() const
    {
        for (int t : track_order())
            if (!track_full(t)) return free_on(t, 0);
        return {0, 0};  // the demo's files fit on the disk
    }

    // The next block of a file: `interleave` sectors on, on this track while it
    // has room, else on the next track of the order.
    std::pair<int, int> next_block(int t, int s) const
    {
        if (!track_full(t)) return free_on(t, s + FILE_INTERLEAVE);
        return first_block();
    }

    void add_entry(std::string_view name, FileType type, int t, int s, std::size_t blocks)
    {
        if (entries_ == 8) {  // this directory sector is full: chain another
            const int next = dir_sector_ + DIR_INTERLEAVE;
            use(DIR_TRACK, next);
            uint8_t* prev = block(DIR_TRACK, dir_sector_);
            prev[0] = DIR_TRACK;
            prev[1] = static_cast<uint8_t>(next);
            block(DIR_TRACK, next)[1] = 0xFF;
            dir_sector_ = next;
            entries_ = 0;
        }
        uint8_t* e = block(DIR_TRACK, dir_sector_) + 32 * entries_++;
        e[2] = CLOSED | type;
        e[3] = static_cast<uint8_t>(t);
        e[4] = static_cast<uint8_t>(s);
        put_padded(e + 5, name, 16);
        e[30] = static_cast<uint8_t>(blocks);
        e[31] = static_cast<uint8_t>(blocks >> 8);
    }

    static void put_padded(uint8_t* out, std::string_view text, std::size_t width)
    {
        for (std::size_t i = 0; i < width; ++i) out[i] = i < text.size() ? static_cast<uint8_t>(text[i]) : PAD;
    }

    std::vector<uint8_t> image_;
    std::array<std::array<bool, 21>, TRACKS + 1> used_{};
    int dir_sector_ = 1;
    int entries_ = 0;
};

// A BASIC program at $0801: 10 PRINT"KORVATH DEMO DISK"  20 END
std::vector<uint8_t> basic_program()
{
    constexpr uint8_t PRINT = 0x99, END = 0x80;
    const std::string_view text = "\"KORVATH DEMO DISK\"";
    std::vector<uint8_t> p = {0x01, 0x08};
    auto line = [&](uint16_t number, std::vector<uint8_t> body) {
        const auto next = static_cast<uint16_t>(0x0801 + (p.size() - 2) + 4 + body.size() + 1);
        p.insert(p.end(), {static_cast<uint8_t>(next), static_cast<uint8_t>(next >> 8), static_cast<uint8_t>(number),
                           static_cast<uint8_t>(number >> 8)});
        p.insert(p.end(), body.begin(), body.end());
        p.push_back(0);
    };
    std::vector<uint8_t> first = {PRINT};
    first.insert(first.end(), text.begin(), text.end());
    line(10, first);
    line(20, {END});
    p.insert(p.end(), {0, 0});
    return p;
}

// Lines of upper-case text, each ended by a carriage return as PETSCII has it.
std::vector<uint8_t> text_file(int lines)
{
    std::vector<uint8_t> out;
    for (int i = 1; i <= lines; ++i) {
        const std::string line = "LINE " + std::to_string(i) + " OF THE KORVATH DEMO DISK NOTES";
        out.insert(out.end(), line.begin(), line.end());
        out.push_back(0x0D);
    }
    return out;
}

// `size` bytes of a fixed pseudo-random sequence behind a load address, so that
// every GCR code turns up on the surface.
std::vector<uint8_t> data_file(std::size_t size, uint32_t seed)
{
    std::vector<uint8_t> out = {0x00, 0x20};
    uint32_t x = seed;
    while (out.size() < size) {
        x = x * 1664525u + 1013904223u;
        out.push_back(static_cast<uint8_t>(x >> 24));
    }
    out.resize(size);
    return out;
}

}  // namespace

std::vector<uint8_t> demo_disk_d64()
{
    DiskBuilder disk;
    disk.add_file("KORVATH", PRG, basic_program());
    disk.add_file("NOTES", SEQ, text_file(24));
    disk.add_file("ONE BLOCK", PRG, data_file(DATA_PER_BLOCK, 1));
    disk.add_file("PATTERN", PRG, data_file(40 * DATA_PER_BLOCK - 100, 2));
    disk.add_file("LOG", SEQ, text_file(3));
    disk.add_file("BIG DATA", PRG, data_file(150 * DATA_PER_BLOCK + 7, 3));
    return disk.finish("KORVATH DEMO", "KV", "2A");
}

std::unique_ptr<DiskSurface> make_demo_disk() { return encode_d64(demo_disk_d64()); }

}  // namespace sim
