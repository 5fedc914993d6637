// Virtual time simulated per second of host time while the drive streams a
// track to the PC: the drive reads GCR bytes off the disk and puts each on the
// parallel cable, toggling DATA once per byte; the PC polls the status register
// for the change and debounces the data register, as the track reader does.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>

#include "sim/disk_surface.h"
#include "sim/firmware.h"
#include "sim/machine.h"

namespace {

// 1541 drive side, at $0300.
constexpr uint8_t STREAM[] = {
    0x78,              // $0300 SEI
    0xA9, 0xFF,        // $0301 LDA #$FF
    0x8D, 0x03, 0x18,  // $0303 STA $1803   parallel port: outputs
    0x8D, 0x00, 0x18,  // $0306 STA $1800   DATA pulled before byte 0
    0xAD, 0x00, 0x1C,  // $0309 LDA $1C00
    0x29, 0x9F,        // $030C AND #$9F
    0x09, 0x44,        // $030E ORA #$44    motor on, bit rate 2 (track 18)
    0x8D, 0x00, 0x1C,  // $0310 STA $1C00
    0xB8,              // $0313 CLV
    0x50, 0xFE,        // $0314 BVC $0314   byte ready
    0xB8,              // $0316 CLV
    0xAD, 0x01, 0x1C,  // $0317 LDA $1C01
    0x8D, 0x01, 0x18,  // $031A STA $1801
    0xA9, 0x00,        // $031D LDA #$00
    0x8D, 0x00, 0x18,  // $031F STA $1800   even byte: DATA released
    0x50, 0xFE,        // $0322 BVC $0322
    0xB8,              // $0324 CLV
    0xAD, 0x01, 0x1C,  // $0325 LDA $1C01
    0x8D, 0x01, 0x18,  // $0328 STA $1801
    0xA9, 0xFF,        // $032B LDA #$FF
    0x8D, 0x00, 0x18,  // $032D STA $1800   odd byte: DATA pulled
    0x4C, 0x14, 0x03,  // $0330 JMP $0314
};

// XE1541 masks: DATA is status bit 7 (Busy, inverted), the data lines inputs.
constexpr uint16_t STATUS = 0x379, DATA = 0x378, CONTROL = 0x37A;
constexpr uint8_t DATA_IN = 0x80, INMASK = 0x80, CONTROL_INPUT = 0xE4;

bool data_released(sim::SimMachine& m) { return ((m.inportb(STATUS) ^ INMASK) & DATA_IN) != 0; }

void BM_TrackStream(benchmark::State& state)
{
    sim::MachineConfig c;
    c.disk = sim::make_demo_disk();
    sim::SimMachine m(c);
    m.outportb(CONTROL, CONTROL_INPUT);
    m.advance(sim::Firmware::BOOT_US);
    sim::Drive& d = *m.drive();
    for (std::size_t i = 0; i < sizeof STREAM; ++i) d.ram()[0x0300 + i] = STREAM[i];
    d.start_cpu(0x0300);
    m.advance(1000);

    uint64_t virtual_us = 0, bytes = 0, missed = 0;
    double wall = 0;
    uint8_t sink = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const uint64_t v0 = m.now();
        for (int k = 0; k < 8192; ++k) {
            const bool want_released = (k & 1) == 0;
            int tests = 0;
            while (data_released(m) != want_released)
                if (++tests > 300000) {
                    ++missed;
                    break;
                }
            uint8_t s0 = m.inportb(DATA), s1 = m.inportb(DATA), s2 = m.inportb(DATA);
            for (int n = 0; n < 5 && !(s0 == s1 && s1 == s2); ++n) {
                s0 = s1;
                s1 = s2;
                s2 = m.inportb(DATA);
            }
            sink = static_cast<uint8_t>(sink + s2);
        }
        virtual_us += m.now() - v0;
        bytes += 8192;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    benchmark::DoNotOptimize(sink);
    state.counters["virtual_us_per_s"] = static_cast<double>(virtual_us) / wall;
    state.counters["x_realtime"] = static_cast<double>(virtual_us) / 1e6 / wall;
    state.counters["port_accesses"] = static_cast<double>(m.counters().port_accesses);
    state.counters["missed_bytes"] = static_cast<double>(missed);
    state.SetItemsProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_TrackStream)->Unit(benchmark::kMillisecond);

}  // namespace
