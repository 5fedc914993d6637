// Virtual time of the bus operations on the simulated drive: an upload of
// 988 bytes, one status read, one parallel byte each way. The counters
// "virtual_us" are the simulated PC's time per operation (deterministic); the
// wall time shows the cost of simulating it.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "iec/bus.h"
#include "iec/cbm.h"
#include "iec/ports.h"
#include "platform/console.h"
#include "sim/machine.h"

namespace {

// 1541 routine at $0300: receive a byte, send it back inverted, forever.
// Handshake on VIA1 port B ($1800), data on VIA1 port A ($1801/$1803).
const unsigned char ECHO[] = {
    0x78,              // sei
    0xA9, 0x0F,        // lda #$0F
    0x8D, 0x00, 0x18,  // sta $1800     hold DATA
    // loop: receive
    0xA2, 0x00,        // ldx #$00
    0x8E, 0x03, 0x18,  // stx $1803     data lines in
    0x2C, 0x00, 0x18,  // bit $1800
    0x10, 0xFB,        // bpl *-3       wait ATN asserted
    0xA2, 0x10,        // ldx #$10
    0x8E, 0x00, 0x18,  // stx $1800     release DATA
    0x2C, 0x00, 0x18,  // bit $1800
    0x30, 0xFB,        // bmi *-3       wait ATN released
    0xAD, 0x01, 0x18,  // lda $1801
    0xA2, 0x0F,        // ldx #$0F
    0x8E, 0x00, 0x18,  // stx $1800     taken
    // send
    0x49, 0xFF,        // eor #$FF
    0xA2, 0xFF,        // ldx #$FF
    0x8E, 0x03, 0x18,  // stx $1803     data lines out
    0x2C, 0x00, 0x18,  // bit $1800
    0x10, 0xFB,        // bpl *-3
    0x8D, 0x01, 0x18,  // sta $1801
    0xA2, 0x10,        // ldx #$10
    0x8E, 0x00, 0x18,  // stx $1800     byte valid
    0x2C, 0x00, 0x18,  // bit $1800
    0x30, 0xFB,        // bmi *-3
    0xA2, 0x0F,        // ldx #$0F
    0x8E, 0x00, 0x18,  // stx $1800
    0x4C, 0x06, 0x03,  // jmp $0306
};

sim::SimMachine* boot(iec::Bus& bus)
{
    auto machine = std::make_unique<sim::SimMachine>(sim::MachineConfig{});
    sim::SimMachine* m = machine.get();
    platform::install(std::move(machine));
    platform::install_console(platform::make_memory_console(false));
    bus.tickspersec = 1000000;
    iec::detect_ports(bus);
    return m;
}

void BM_Upload988(benchmark::State& state)
{
    iec::Bus bus;
    sim::SimMachine* m = boot(bus);
    std::vector<unsigned char> data(988, 0xEA);
    uint64_t virtual_us = 0;
    for (auto _ : state) {
        uint64_t t0 = m->now();
        benchmark::DoNotOptimize(iec::cbm_upload(bus, 8, 0x0300, data.data(), 988));
        virtual_us = m->now() - t0;
    }
    state.counters["virtual_us"] = static_cast<double>(virtual_us);
}
BENCHMARK(BM_Upload988)->Unit(benchmark::kMillisecond);

void BM_StatusRead(benchmark::State& state)
{
    iec::Bus bus;
    sim::SimMachine* m = boot(bus);
    char status[500];
    uint64_t virtual_us = 0;
    for (auto _ : state) {
        uint64_t t0 = m->now();
        benchmark::DoNotOptimize(iec::cbm_device_status(bus, 8, status, sizeof status));
        virtual_us = m->now() - t0;
    }
    state.counters["virtual_us"] = static_cast<double>(virtual_us);
}
BENCHMARK(BM_StatusRead)->Unit(benchmark::kMillisecond);

void BM_ParallelByteEachWay(benchmark::State& state)
{
    iec::Bus bus;
    sim::SimMachine* m = boot(bus);
    iec::cbm_upload(bus, 8, 0x0300, ECHO, sizeof ECHO);
    const unsigned char exec[5] = {'M', '-', 'E', 0x00, 0x03};
    iec::cbm_exec_command(bus, 8, exec, 5);
    iec::set_par_port(bus, 0);
    uint64_t write_us = 0, read_us = 0;
    for (auto _ : state) {
        uint64_t t0 = m->now();
        iec::cbm_parallel_burst_write(bus, 0x5A);
        uint64_t t1 = m->now();
        benchmark::DoNotOptimize(iec::cbm_parallel_burst_read(bus));
        write_us = t1 - t0;
        read_us = m->now() - t1;
    }
    state.counters["write_virtual_us"] = static_cast<double>(write_us);
    state.counters["read_virtual_us"] = static_cast<double>(read_us);
}
BENCHMARK(BM_ParallelByteEachWay)->Unit(benchmark::kMicrosecond);

}  // namespace
