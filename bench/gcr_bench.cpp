// Decoding chain timings: sector checks, track extraction, the cycle searches
// (indexed and plain, on their worst inputs) and a whole-disk D64 conversion.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "common/raw_track_store.h"
#include "common/types.h"
#include "gcr/gcr.h"
#include "gcr/literal_searches.h"
#include "image/d64.h"
#include "image/g64.h"
#include "image/track_store.h"

using korvath::GAP_MATCH_LENGTH;
using korvath::RAW_TRACK_SIZE;
using namespace gcr;

namespace {

std::vector<uint8_t> g64_file()
{
    std::ifstream in(std::string(KORVATH_TESTDATA_DIR) + "/scan35.g64", std::ios::binary);
    // The stream buffer iterators copy each byte unformatted, so values that look like white space
    // survive. A file that could not be opened comes back as an empty vector.
    return {std::istreambuf_iterator<char>(in), {}};
}

// The image is parsed once, on the first call, and then shared read-only. Callers fetch it before
// their timed loops, so the parse never counts as benchmark time.
const image::G64Image& scan35()
{
    static const image::G64Image img = [] {
        image::G64Image g;
        std::string error;
        if (!image::parse_g64(g64_file(), g, error)) std::abort();
        return g;
    }();
    return img;
}

// Fills a read by going round the revolution from `offset`. With a revolution of 7692 bytes and
// offset 1000, out[6692] is rev[0], and the last 500 bytes of the 8192 repeat the first 500, which
// is the overlap a cycle search looks for. `rev` must not be empty, because its size is the
// divisor.
std::vector<uint8_t> read_of(const std::vector<uint8_t>& rev, std::size_t offset)
{
    std::vector<uint8_t> out(RAW_TRACK_SIZE);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = rev[(offset + i) % rev.size()];
    return out;
}

std::vector<uint8_t> clean_read() { return read_of(scan35().tracks[2].data, 1000); }  // track 1

// The generator's sequence is fixed by the C++ standard, so one seed gives the same bytes on every
// host. The indexed and the plain benchmark both pass seed 1 and so search identical data.
std::vector<uint8_t> random_read(unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(RAW_TRACK_SIZE);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

// Valid GCR of random data without sync marks: formatted, but only the
// byte-by-byte search can find its cycle (there is none here).
std::vector<uint8_t> random_gcr_read()
{
    static const uint8_t codes[16] = {0x0A, 0x0B, 0x12, 0x13, 0x0E, 0x0F, 0x16, 0x17,
                                      0x09, 0x19, 0x1A, 0x1B, 0x0D, 0x1D, 0x1E, 0x15};
    std::mt19937 rng(5);
    std::vector<uint8_t> out;
    uint64_t acc = 0;
    int bits = 0;
    while (out.size() < std::size_t(RAW_TRACK_SIZE)) {
        // Only the low `bits` bits of `acc` are still pending; older ones drift up and out. Two
        // codes make 10 bits: the top 8 leave as a byte, 2 wait for the next code. Eight codes
        // fill exactly 5 bytes.
        acc = acc << 5 | codes[rng() % 16];
        bits += 5;
        while (bits >= 8 && out.size() < std::size_t(RAW_TRACK_SIZE)) {
            out.push_back(uint8_t(acc >> (bits - 8)));
            bits -= 8;
        }
    }
    return out;
}

// Short blocks (sync, 4 varied bytes) repeating every `period` blocks, the
// last blocks of the read changed: candidates of the sync-based search agree
// up to them. With period 1 every block start is a candidate.
std::vector<uint8_t> periodic_blocks_read(int period = 1300)
{
    std::vector<uint8_t> v;
    for (int k = 0; v.size() < 8192; ++k) {
        const int b = k % period;
        // The casts keep the low 8 bits, so blocks 256 apart within a long period are equal too: b
        // = 0 and b = 256 both give 0x10, 0x31, 0x52.
        v.insert(v.end(), {0xFF, uint8_t(0x10 + b), uint8_t(0x31 + 2 * b), uint8_t(0x52 ^ b), 0x97});
    }
    // 1639 blocks of 5 bytes make 8195, so the last block loses 3 bytes.
    v.resize(8192);
    // Bytes 8152 to 8191 change. With period 1300 the cycle is 6500 bytes, and comparing the read
    // with itself that far on agrees for 1652 bytes before the first difference.
    for (int i = 1; i <= 40; ++i) v[8192 - std::size_t(i)] ^= 0x24;
    return v;
}

// ---- The literal searches, for comparison -----------------------------------

int plain_nondos(unsigned char* base, int m)
{
    // `base` must point to RAW_TRACK_SIZE readable bytes, as the end pointer is computed from it.
    // The pointers are local, so every call starts from the same state.
    unsigned char* start = base;
    unsigned char* stop = nullptr;
    return literal::plain_nondos_cycle(start, stop, m, base + RAW_TRACK_SIZE);
}

int plain_track_cycle(unsigned char* base, int m)
{
    unsigned char* start = base;
    unsigned char* stop = nullptr;
    return literal::plain_track_cycle(start, stop, m, base + RAW_TRACK_SIZE);
}

// ---- Benchmarks --------------------------------------------------------------

void BM_check_errors_clean_track(benchmark::State& state)
{
    auto read = clean_read();
    std::vector<uint8_t> rev(RAW_TRACK_SIZE);
    // Extraction runs once, ahead of the loop, which leaves only the sector check in the timing.
    const int len = extract_GCR_track(rev.data(), read.data(), capacity_min[3], capacity_max[3], GAP_MATCH_LENGTH);
    unsigned char id[2];
    auto dir = read_of(scan35().tracks[36].data, 0);
    // Sector headers carry the disk ID, so the check gets the one from this disk's own directory
    // track.
    extract_id(dir.data(), id);
    for (auto _ : state) benchmark::DoNotOptimize(check_errors(rev.data(), len, 2, id));
    // One more check outside the timing: if it reports errors, the run is marked as failed instead
    // of passing for a clean-track figure.
    if (check_errors(rev.data(), len, 2, id) != 0) state.SkipWithError("track not clean");
}
BENCHMARK(BM_check_errors_clean_track)->Unit(benchmark::kMicrosecond);

// Uses the capacity limits of density 0, whereas the clean track below needs those of density 3
// and so has its own loop. The input is built by the caller and the output buffer is reused, so
// neither is timed.
void extract_bench(benchmark::State& state, std::vector<uint8_t> read)
{
    std::vector<uint8_t> out(RAW_TRACK_SIZE);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            extract_GCR_track(out.data(), read.data(), capacity_min[0], capacity_max[0], GAP_MATCH_LENGTH));
}
void BM_extract_clean_track(benchmark::State& s)
{
    auto read = clean_read();
    std::vector<uint8_t> out(RAW_TRACK_SIZE);
    for (auto _ : s)
        benchmark::DoNotOptimize(
            extract_GCR_track(out.data(), read.data(), capacity_min[3], capacity_max[3], GAP_MATCH_LENGTH));
}
// In a constant fill every position matches every other, and 0x55 has no two adjacent 1 bits, so
// no sync mark either.
void BM_extract_0x55(benchmark::State& s) { extract_bench(s, std::vector<uint8_t>(RAW_TRACK_SIZE, 0x55)); }
void BM_extract_random_gcr(benchmark::State& s) { extract_bench(s, random_gcr_read()); }
void BM_extract_periodic_blocks(benchmark::State& s) { extract_bench(s, periodic_blocks_read(int(s.range(0)))); }
BENCHMARK(BM_extract_clean_track)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_extract_0x55)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_extract_random_gcr)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_extract_periodic_blocks)->Arg(1300)->Arg(1)->Unit(benchmark::kMicrosecond);

// Argument: the minimum cycle length (6038 = the lowest the extraction passes;
// 1 = every pair of the read).
void nondos_bench(benchmark::State& state, std::vector<uint8_t> read, bool plain)
{
    const int m = int(state.range(0));
    for (auto _ : state) {
        if (plain) {
            benchmark::DoNotOptimize(plain_nondos(read.data(), m));
        } else {
            // Set again for each iteration, so that every search begins at the start of the read
            // with no stop.
            unsigned char* start = read.data();
            unsigned char* stop = nullptr;
            benchmark::DoNotOptimize(find_nondos_track_cycle(start, stop, m, GAP_MATCH_LENGTH));
        }
    }
}
void BM_nondos_0x55(benchmark::State& s) { nondos_bench(s, std::vector<uint8_t>(RAW_TRACK_SIZE, 0x55), false); }
void BM_nondos_0x55_plain(benchmark::State& s) { nondos_bench(s, std::vector<uint8_t>(RAW_TRACK_SIZE, 0x55), true); }
void BM_nondos_random(benchmark::State& s) { nondos_bench(s, random_read(1), false); }
void BM_nondos_random_plain(benchmark::State& s) { nondos_bench(s, random_read(1), true); }
BENCHMARK(BM_nondos_0x55)->Arg(6038)->Arg(1)->Unit(benchmark::kMicrosecond);
// The fixed count keeps the library from choosing its own number of repetitions for the slow plain
// search.
BENCHMARK(BM_nondos_0x55_plain)->Arg(6038)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_nondos_random)->Arg(6038)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_nondos_random_plain)->Arg(6038)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void cycle_bench(benchmark::State& state, bool plain)
{
    // The order must match Args below: range(0) is the minimum, range(1) the period in blocks.
    // Period 1 repeats every 5 bytes, so the first multiple that reaches the minimum of 6038 is
    // 6040.
    auto read = periodic_blocks_read(int(state.range(1)));
    const int m = int(state.range(0));
    for (auto _ : state) {
        if (plain) {
            benchmark::DoNotOptimize(plain_track_cycle(read.data(), m));
        } else {
            unsigned char* start = read.data();
            unsigned char* stop = nullptr;
            benchmark::DoNotOptimize(find_track_cycle(start, stop, m, GAP_MATCH_LENGTH));
        }
    }
}
void BM_track_cycle_periodic_blocks(benchmark::State& s) { cycle_bench(s, false); }
void BM_track_cycle_periodic_blocks_plain(benchmark::State& s) { cycle_bench(s, true); }
// Arguments: minimum, block period.
BENCHMARK(BM_track_cycle_periodic_blocks)->Args({6038, 1300})->Args({6038, 1})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_track_cycle_periodic_blocks_plain)
    ->Args({6038, 1300})
    ->Args({6038, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The store is filled once beforehand, so the figure covers the D64 build alone; the conversion
// below also times parsing and filling.
void BM_write_d64_full_disk(benchmark::State& state)
{
    korvath::RawTrackStore store;
    store.allocate();
    image::fill_track_store(scan35(), store);
    for (auto _ : state)
        if (image::build_d64(store, 2, GAP_MATCH_LENGTH).status != image::D64Status::written)
            state.SkipWithError("not written");
}
BENCHMARK(BM_write_d64_full_disk)->Unit(benchmark::kMillisecond);

// What korvath-convert does after reading the file.
void BM_convert_g64_to_d64(benchmark::State& state)
{
    // Loading the file stays outside the loop. Each iteration parses into a new image but refills
    // the same store, so the store's allocation is not timed.
    const auto file = g64_file();
    korvath::RawTrackStore store;
    store.allocate();
    for (auto _ : state) {
        image::G64Image g64;
        std::string error;
        image::parse_g64(file, g64, error);
        image::fill_track_store(g64, store);
        if (image::build_d64(store, 2, GAP_MATCH_LENGTH).status != image::D64Status::written)
            state.SkipWithError("not written");
    }
}
BENCHMARK(BM_convert_g64_to_d64)->Unit(benchmark::kMillisecond);

}  // namespace
