// What a user of the simulated drive feels: the drive time of the start-up (from
// the calibration to the first image name, motor on) and of a clean 35-track
// disk pass, and how fast the simulator gets through each ("x_realtime": virtual
// seconds per wall-clock second, on one core). The drive times are the
// simulation's virtual time, the same on every machine; start-up and pass run
// once per mode of the program (normal, and --fast with its drive program).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "drivecode/commands.h"
#include "drivecode/session.h"
#include "frontend/run.h"
#include "frontend/xferscreen.h"
#include "iec/bus.h"
#include "iec/ports.h"
#include "platform/console.h"
#include "reading/fast_pass.h"
#include "reading/read.h"
#include "sim/disk_surface.h"
#include "sim/machine.h"

namespace {

// normal: read_floppy; fast: --fast, reading::FastPass with its build of the
// drive program.
enum class PassMode { normal, fast };

// The program from its first port access to the first image name, on a fresh
// simulated PC with a clean disk in the drive, in one mode.
class ProgramSession {
public:
    explicit ProgramSession(PassMode mode) : mode_(mode)
    {
        session_.fast_program = mode == PassMode::fast;
        platform::install_console(platform::make_memory_console(false));
        run_.store.allocate();
        sim::MachineConfig config;
        config.disk = sim::make_demo_disk();
        auto machine = std::make_unique<sim::SimMachine>(config);
        machine_ = machine.get();
        platform::install(std::move(machine));
    }
    ProgramSession(const ProgramSession&) = delete;
    ProgramSession& operator=(const ProgramSession&) = delete;

    // False when the drive did not start.
    bool start_up()
    {
        iec::calibrate(run_.bus);
        if (!iec::detect_ports(run_.bus) || !drivecode::init_floppy(session_, 8)) return false;
        drivecode::motor_on(run_.bus);
        return true;
    }

    void pass()
    {
        reading::Reader reader = run_.reader(screen_);
        switch (mode_) {
        case PassMode::normal:
            reading::read_floppy(reader);
            break;
        case PassMode::fast:
            run_.fast_pass.read_floppy(reader);
            break;
        }
    }

    double seconds() const { return machine_->seconds(); }

private:
    PassMode mode_;
    frontend::Run run_;
    frontend::TransferScreen screen_{run_.settings};
    drivecode::Session session_{run_.bus};
    sim::SimMachine* machine_ = nullptr;
};

// Drive time and wall time of one stretch of the program.
struct Span {
    double drive = 0;
    double wall = 0;
};

template <typename F>
Span measure(const ProgramSession& s, F&& run)
{
    const double v0 = s.seconds();
    const auto t0 = std::chrono::steady_clock::now();
    run();
    return {s.seconds() - v0, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()};
}

void report(benchmark::State& state, const Span& total, int runs)
{
    state.counters["drive_time_s"] = total.drive / runs;
    state.counters["x_realtime"] = total.wall > 0 ? total.drive / total.wall : 0;
}

void BM_StartUp(benchmark::State& state, PassMode mode)
{
    Span total;
    int runs = 0;
    for (auto _ : state) {
        ProgramSession s(mode);
        bool ok = false;
        const Span span = measure(s, [&] { ok = s.start_up(); });
        if (!ok) {
            state.SkipWithError("the simulated drive did not start");
            return;
        }
        state.SetIterationTime(span.wall);
        total.drive += span.drive;
        total.wall += span.wall;
        ++runs;
    }
    report(state, total, runs);
}
BENCHMARK_CAPTURE(BM_StartUp, normal, PassMode::normal)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StartUp, fast, PassMode::fast)->UseManualTime()->Unit(benchmark::kMillisecond);

// The first pass after the start-up, or (`later`) the one after it: the fast
// pass starts where the last one left the head.
void BM_DiskPass(benchmark::State& state, PassMode mode, bool later)
{
    Span total;
    int runs = 0;
    for (auto _ : state) {
        ProgramSession s(mode);
        if (!s.start_up()) {
            state.SkipWithError("the simulated drive did not start");
            return;
        }
        if (later) s.pass();
        const Span span = measure(s, [&] { s.pass(); });
        state.SetIterationTime(span.wall);
        total.drive += span.drive;
        total.wall += span.wall;
        ++runs;
    }
    report(state, total, runs);
}
BENCHMARK_CAPTURE(BM_DiskPass, normal, PassMode::normal, false)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DiskPass, fast, PassMode::fast, false)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DiskPass, fast_next_disk, PassMode::fast, true)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
