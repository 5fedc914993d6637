// Simulated 6502 cycles per second of host time on a flat 64 KiB bus.
#include "sim/cpu6502.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <initializer_list>

namespace {

class FlatBus final : public sim::CpuBus {
public:
    std::array<uint8_t, 0x10000> mem{};
    uint8_t read(uint16_t addr) override { return mem[addr]; }
    void write(uint16_t addr, uint8_t value) override { mem[addr] = value; }
};

// A loop in the style of drive code: table copy with indexed reads and stores,
// a checksum with EOR, a subroutine call, a read-modify-write, a BIT poll.
constexpr uint8_t kLoop[] = {
    0xA2, 0x00,        // $0300 LDX #0
    0xBD, 0x00, 0x04,  // $0302 LDA $0400,X
    0x9D, 0x00, 0x05,  // $0305 STA $0500,X
    0x45, 0x10,        // $0308 EOR $10
    0x85, 0x10,        // $030A STA $10
    0x20, 0x20, 0x03,  // $030C JSR $0320
    0xE8,              // $030F INX
    0xD0, 0xF0,        // $0310 BNE $0302
    0x4C, 0x00, 0x03,  // $0312 JMP $0300
};
constexpr uint8_t kSub[] = {
    0xE6, 0x11,        // $0320 INC $11
    0x2C, 0x00, 0x18,  // $0322 BIT $1800
    0x50, 0x00,        // $0325 BVC +0
    0x60,              // $0327 RTS
};

void BM_CpuCycles(benchmark::State& state)
{
    FlatBus bus;
    for (size_t i = 0; i < sizeof kLoop; ++i) bus.mem[0x0300 + i] = kLoop[i];
    for (size_t i = 0; i < sizeof kSub; ++i) bus.mem[0x0320 + i] = kSub[i];
    sim::Cpu6502 cpu(bus);
    cpu.pc = 0x0300;
    constexpr uint64_t kSlice = 1'000'000;  // one simulated second of a 1 MHz drive
    for (auto _ : state) {
        const uint64_t end = cpu.cycle() + kSlice;
        while (cpu.cycle() < end) cpu.step();
        benchmark::DoNotOptimize(cpu.a);
    }
    state.counters["cycles/s"] = benchmark::Counter(static_cast<double>(cpu.cycle()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CpuCycles)->Unit(benchmark::kMillisecond);

}  // namespace
