// Speed of the simulated drive: virtual drive cycles per wall-clock second while
// the CPU polls byte-ready in a small loop that puts each GCR byte on the
// parallel port, as the track stream does. 1,000,000 cycles are one second of
// the real drive, so the "realtime" counter is the speed-up over the hardware.
#include <benchmark/benchmark.h>

#include <memory>

#include "sim/disk_surface.h"
#include "sim/drive.h"

namespace {

void setup(sim::Drive& d)
{
    d.insert_disk(std::shared_ptr<sim::DiskSurface>(sim::make_demo_disk()));
    d.set_head_halftrack(36);
    const uint8_t program[] = {
        0xA9, 0xFF,        // LDA #$FF
        0x8D, 0x03, 0x18,  // STA $1803: parallel port output
        0xA9, 0x44,        // LDA #$44: motor on, density 2 (track 18)
        0x8D, 0x00, 0x1C,  // STA $1C00
        0x50, 0xFE,        // loop: BVC loop
        0xB8,              //       CLV
        0xAD, 0x01, 0x1C,  //       LDA $1C01
        0x8D, 0x01, 0x18,  //       STA $1801
        0x4C, 0x0A, 0x03,  //       JMP loop
    };
    for (std::size_t i = 0; i < sizeof program; ++i) d.ram()[0x300 + i] = program[i];
    d.start_cpu(0x0300);
}

// `slice`: cycles per run_until call (the PC side calls it once per port access,
// that is every microsecond, while it reads a stream).
void BM_DrivePollLoop(benchmark::State& state)
{
    const auto slice = static_cast<uint64_t>(state.range(0));
    sim::Drive d(sim::DriveModel::d1541);
    setup(d);
    const uint64_t start = d.now();
    for (auto _ : state) {
        const uint64_t end = d.now() + 1'000'000;
        for (uint64_t t = d.now() + slice; t <= end; t += slice) d.run_until(t);
    }
    const double cycles = double(d.now() - start);
    state.counters["vcycles_per_s"] = benchmark::Counter(cycles, benchmark::Counter::kIsRate);
    state.counters["realtime"] = benchmark::Counter(cycles / 1e6, benchmark::Counter::kIsRate);
    state.counters["bytes"] = double(d.stats().byte_ready);
    if (!d.cpu_running()) state.SkipWithError("CPU parked");
}
BENCHMARK(BM_DrivePollLoop)->Arg(1)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
