#include "sim/machine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "sim/firmware.h"

namespace sim {
namespace {

std::unique_ptr<Drive> make_drive(const MachineConfig& c)
{
    if (!c.drive_present) return nullptr;
    auto d = std::make_unique<Drive>(c.model, c.realism);
    d->set_device_number(c.device);
    d->set_rpm(c.rpm);
    d->insert_disk(c.disk);
    return d;
}

// BIOS data area: parallel port table at 0x0408 (one 16-bit base per port), and
// bits 7-6 of the equipment byte at 0x0411 holding the number of ports.
constexpr uint32_t BDA_LPT_TABLE = 0x0408;
constexpr uint32_t BDA_EQUIPMENT_HIGH = 0x0411;

// The stalls draw from their own sequence of the seed, so that switching them
// on leaves the data-line noise as it was.
constexpr uint64_t STALL_STREAM = 0x5354414C4C53ull;

// How far the drive's CPU may run ahead of the PC in one go, where what it does
// depends on nothing the PC drives.
constexpr uint64_t AHEAD_US = 4096;

// splitmix64: small, fast and the same everywhere.
uint64_t splitmix64(uint64_t& state)
{
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace

SimMachine::SimMachine(MachineConfig config)
    : config_(std::move(config)),
      cable_(config_.cable),
      drive_(make_drive(config_)),
      bus_(drive_.get()),
      rng_(config_.noise_seed),
      stall_rng_(config_.noise_seed ^ STALL_STREAM)
{
    const auto in_range = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
    if (!in_range(config_.port_count, 1, static_cast<int>(STANDARD_PORT_BASES.size())) ||
        !in_range(config_.drive_port, 0, config_.port_count - 1) ||
        !in_range(config_.parallel_port.value_or(config_.drive_port), 0, config_.port_count - 1) ||
        !in_range(config_.ecr_mode, 0, 7) || !in_range(config_.device, 8, 11) ||
        !in_range(config_.stuck_data_line.value_or(0), 0, 7) || !(config_.rpm > 0.0) ||
        !(config_.stall_rate >= 0.0 && config_.stall_rate <= MAX_STALL_RATE) || config_.stall_us > MAX_STALL_US)
        throw std::invalid_argument(
            "simulated machine: port count, port index, ECR mode, device number, stuck line, rpm or stall rate out "
            "of range");
    for (int i = 0; i < config_.port_count; ++i)
        ports_.emplace_back(STANDARD_PORT_BASES[static_cast<std::size_t>(i)], config_.ecp, config_.ecr_mode);
    if (drive_) {
        iec_port_ = config_.drive_port;
        parallel_port_ = config_.parallel_port.value_or(iec_port_);
        // The port comes up with the bus idle, as a BIOS leaves it: every line of
        // the attached cable released.
        const uint8_t release_all = cable_wiring(config_.cable).value_or(CableWiring{}).active_drivers ? 0xCB : 0xC4;
        ports_[static_cast<std::size_t>(iec_port_)].write(STANDARD_PORT_BASES[static_cast<std::size_t>(iec_port_)] + 2,
                                                          release_all);
        firmware_ = std::make_unique<Firmware>(*drive_, bus_);
        cpu_ = &drive_->cpu();
        const ParallelPort& iec = ports_[static_cast<std::size_t>(iec_port_)];
        status_port_ = iec.base() + 1;
        data_port_ = ports_[static_cast<std::size_t>(parallel_port_)].base();
        for (unsigned bits = 0; bits < status_by_levels_.size(); ++bits)
            status_by_levels_[bits] =
                iec.read(static_cast<uint16_t>(status_port_), 0xFF, status_pins(iec_port_, IecLines::from_bits(bits)));
        update_iec();
        update_parallel();
        firmware_->power_on(0);
    }
    plan_faults();
    update_horizon();
    if (config_.stall_rate > 0.0) next_stall_ = next_stall_gap();
}

SimMachine::~SimMachine() = default;

// --- time ----------------------------------------------------------------------

// One access: 1 µs, and the drive run only when the access is past its time.
inline void SimMachine::step_access()
{
    now_ = next_stall_ <= now_ ? stalled_access_end(now_) : now_ + 1;
    if (now_ > drive_horizon_) run_drive(now_);
}

// When an access begun at `start` ends while a stall is due: 1 µs and the
// stalls that fall into it.
uint64_t SimMachine::stalled_access_end(uint64_t start)
{
    uint64_t end = start + 1;
    while (next_stall_ < end) {
        end += config_.stall_us;
        next_stall_ += next_stall_gap();
        ++counters_.stalls;
    }
    return end;
}

void SimMachine::advance(uint64_t us)
{
    now_ += us;
    if (now_ > drive_horizon_) run_drive(now_);
}

void SimMachine::run_drive(uint64_t to)
{
    if (to >= next_fault_) apply_faults(to);
    if (to > drive_now_ && !drive_dead_) {
        const uint64_t line_writes = drive_->line_writes();
        const uint64_t limit = drive_shared_ ? to : std::min(to + AHEAD_US, next_fault_);
        const bool running = drive_->run_ahead(to, limit);
        // The drive stops at `to`, or where its CPU's last instruction ended.
        drive_now_ = std::max(to, cpu_->cycle());
        // Its lines change only by a write to VIA1 or the CIA, or by the
        // stand-in, which acts only while the CPU is parked.
        const bool program_ran = program_running_;
        program_running_ = running;
        if (!program_ran || !running || drive_->line_writes() != line_writes) status_ = -1;
    }
    reveal_changes(to);
    update_horizon();
}

// The drive's output changes that the PC sees from `to` on: those of the
// instructions begun before it.
void SimMachine::reveal_changes(uint64_t to)
{
    const std::vector<OutputChange>& changes = drive_->output_changes();
    const std::size_t first = revealed_;
    while (revealed_ < changes.size() && changes[revealed_].cycle < to) ++revealed_;
    if (revealed_ != first) status_ = -1;
    if (revealed_ == changes.size()) {
        drive_->clear_output_changes();
        revealed_ = 0;
        next_change_ = NEVER;
    } else {
        next_change_ = changes[revealed_].cycle;
    }
}

DriveOutputs SimMachine::visible_outputs() const
{
    const std::vector<OutputChange>& changes = drive_->output_changes();
    return revealed_ < changes.size() ? changes[revealed_].before : drive_->outputs();
}

unsigned SimMachine::drive_pull_bits() const
{
    if (drive_dead_) return 0;  // it lets go of the bus
    const DriveOutputs out = visible_outputs();
    return (out.pulls_clk() ? IecLines::CLK : 0) | (out.pulls_data(pc_levels_ & IecLines::ATN) ? IecLines::DATA : 0);
}

void SimMachine::apply_faults(uint64_t to)
{
    if (config_.stuck_data_line && !line_stuck_ && config_.stuck_data_from <= to) {
        if (!drive_dead_) drive_->run_until(config_.stuck_data_from);
        line_stuck_ = true;
        update_parallel();
    }
    if (config_.remove_disk_at && !disk_removed_ && *config_.remove_disk_at <= to) {
        if (!drive_dead_) drive_->run_until(*config_.remove_disk_at);
        drive_->insert_disk(nullptr);
        disk_removed_ = true;
    }
    if (config_.hang_at && !drive_dead_ && *config_.hang_at <= to) {
        drive_->run_until(*config_.hang_at);
        drive_dead_ = true;
        bus_.disconnect();
        update_parallel();
    }
    status_ = -1;
    plan_faults();
}

void SimMachine::plan_faults()
{
    next_fault_ = NEVER;
    if (config_.stuck_data_line && !line_stuck_) next_fault_ = std::min(next_fault_, config_.stuck_data_from);
    if (config_.remove_disk_at && !disk_removed_) next_fault_ = std::min(next_fault_, *config_.remove_disk_at);
    if (config_.hang_at && !drive_dead_) next_fault_ = std::min(next_fault_, *config_.hang_at);
}

// Before the PC acts on the drive at now_: the drive as it is when both run
// in step.
void SimMachine::rewind_drive()
{
    if (!drive_->rewind(now_)) return;
    ++counters_.drive_rewinds;
    drive_now_ = std::max(now_, cpu_->cycle());
    revealed_ = std::min(revealed_, drive_->output_changes().size());
    status_ = -1;
    reveal_changes(now_);
    update_horizon();
}

// From here on somebody else may act on the drive: it runs in step.
void SimMachine::share_drive()
{
    if (drive_ && !drive_shared_) rewind_drive();
    drive_shared_ = true;
}

void SimMachine::update_horizon()
{
    if (!drive_) {
        drive_horizon_ = NEVER;
        return;
    }
    const uint64_t before_fault = next_fault_ > 0 ? next_fault_ - 1 : 0;
    // A dead drive has nothing to run up to.
    drive_horizon_ = drive_dead_ ? before_fault : std::min({drive_now_, next_change_, before_fault});
}

// --- lines and registers -------------------------------------------------------

ParallelPort* SimMachine::find_port(uint16_t port, int& index)
{
    for (std::size_t i = 0; i < ports_.size(); ++i)
        if (ports_[i].decodes(port)) {
            index = static_cast<int>(i);
            return &ports_[i];
        }
    return nullptr;
}

uint8_t SimMachine::pc_data_drive(int index) const
{
    const ParallelPort& p = ports_[static_cast<std::size_t>(index)];
    return p.drives_data() ? p.data_latch() : 0xFF;
}

uint8_t SimMachine::data_lines(int index) const
{
    uint8_t levels = pc_data_drive(index);
    if (index == parallel_port_) {
        if (!drive_dead_) {
            const DriveOutputs out = visible_outputs();
            levels &= static_cast<uint8_t>(out.parallel | ~out.parallel_direction);
        }
        levels &= static_cast<uint8_t>(~stuck_mask());
    }
    return levels;
}

void SimMachine::update_iec()
{
    if (iec_port_ < 0) return;
    const IecLines before = bus_.pc();
    const IecLines pulls = cable_.pulls(ports_[static_cast<std::size_t>(iec_port_)].control_pins());
    if (pulls != before) rewind_drive();
    bus_.set_pc(pulls);
    pc_levels_ = pulls.bits();
    status_ = -1;
    program_running_ = false;  // RESET may have parked it
    bus_.sync_drive();
    if (pulls.reset != before.reset && !drive_dead_) {
        if (pulls.reset)
            firmware_->reset_asserted();
        else
            firmware_->reset_released(now_);
    }
}

void SimMachine::update_parallel()
{
    if (parallel_port_ < 0) return;
    const uint8_t pins = pc_data_drive(parallel_port_) & static_cast<uint8_t>(~stuck_mask());
    if (pins == parallel_pins_) return;
    rewind_drive();
    parallel_pins_ = pins;
    drive_->set_parallel_input(pins);
}

uint8_t SimMachine::status_pins(int index) const
{
    const MachineConfig::PortBus& extra = config_.port_bus[static_cast<std::size_t>(index)];
    const bool cabled = extra.atn_responder || extra.data_stuck_low || extra.reset_stuck_low;
    if (index == iec_port_) return status_pins(index, IecLines::from_bits(pc_levels_ | drive_pull_bits()));
    if (!cabled || !config_.drive_present) return 0xF8;  // no cable: every pin high
    // A cable of the same kind, with the PC's own pulls on its lines.
    IecLines levels = cable_.pulls(ports_[static_cast<std::size_t>(index)].control_pins());
    if (extra.atn_responder && levels.atn) levels.data = true;
    return status_pins(index, levels);
}

uint8_t SimMachine::status_pins(int index, IecLines levels) const
{
    const MachineConfig::PortBus& extra = config_.port_bus[static_cast<std::size_t>(index)];
    if (extra.data_stuck_low) levels.data = true;
    if (extra.reset_stuck_low) levels.reset = true;
    return cable_.status_pins(levels);
}

uint8_t SimMachine::stuck_mask() const
{
    return line_stuck_ ? static_cast<uint8_t>(1u << (*config_.stuck_data_line & 7)) : 0;
}

uint64_t SimMachine::next_random() { return splitmix64(rng_); }

// Time to the next stall: exponentially distributed (stalls at random moments),
// at least 1 µs.
uint64_t SimMachine::next_stall_gap()
{
    const double u = static_cast<double>((splitmix64(stall_rng_) >> 11) + 1) * 0x1.0p-53;  // (0, 1]
    const double gap = -std::log(u) * 1e6 / config_.stall_rate;
    return gap < 1.0 ? 1 : static_cast<uint64_t>(std::min(gap, 1e15));
}

// --- accesses ------------------------------------------------------------------

inline void SimMachine::record(uint16_t port, uint8_t value, bool write)
{
    ++counters_.port_accesses;
    if (!interrupts_enabled_) ++counters_.accesses_interrupts_off;
    if (observer_) notify(port, value, write);
}

void SimMachine::notify(uint16_t port, uint8_t value, bool write)
{
    observer_(PortAccess{now_, port, value, write, interrupts_enabled_});
}

uint8_t SimMachine::inportb(uint16_t port)
{
    step_access();
    const uint8_t value = port == status_port_ && status_ >= 0 ? static_cast<uint8_t>(status_) : read_register(port);
    record(port, value, false);
    return value;
}

uint8_t SimMachine::read_register(uint16_t port)
{
    if (port == status_port_) {
        const uint8_t value = status_by_levels_[pc_levels_ | drive_pull_bits()];
        if (!drive_shared_) status_ = value;
        return value;
    }
    if (port == data_port_) return read_data(parallel_port_);
    if (port == DELAY_PORT) {
        ++counters_.delay_port_reads;
        return 0xFF;
    }
    int index = -1;
    const ParallelPort* p = find_port(port, index);
    if (!p) return 0xFF;
    if (!p->models(port)) unmodelled(*p, port);
    if (port == p->base()) return read_data(index);
    return p->read(port, 0xFF, status_pins(index));
}

uint8_t SimMachine::read_data(int index)
{
    uint8_t value = data_lines(index);
    if (index == parallel_port_ && config_.noise_rate > 0.0 &&
        static_cast<double>(next_random() >> 11) * 0x1.0p-53 < config_.noise_rate)
        value ^= static_cast<uint8_t>(1u << (next_random() & 7));
    return value;
}

// The drive runs through the reads in one stretch: nothing the PC drives
// changes during them, its CPU runs the same in one stretch as in many, and the
// firmware stand-in acts at the times it has set itself (its timers and the
// lines it waits on), wherever the stretches end.
void SimMachine::inportb_repeat(uint16_t port, unsigned long count)
{
    if (port != DELAY_PORT || observer_) {
        platform::Machine::inportb_repeat(port, count);
        return;
    }
    counters_.port_accesses += count;
    counters_.delay_port_reads += count;
    if (!interrupts_enabled_) counters_.accesses_interrupts_off += count;
    while (count > 0) {
        // All of them, or those before the next stall.
        if (next_stall_ <= now_) {
            now_ = stalled_access_end(now_);
            --count;
        } else {
            const uint64_t n = std::min<uint64_t>(count, next_stall_ - now_);
            now_ += n;
            count -= n;
        }
        if (now_ > drive_horizon_) run_drive(now_);
    }
}

// Reads of the status register while its value is kept come in one go: the
// reads up to the drive's horizon and before the next stall see the same, each
// 1 µs.
unsigned long SimMachine::inportb_until(uint16_t port, uint8_t mask, uint8_t match, unsigned long count)
{
    if (port != status_port_ || observer_) return platform::Machine::inportb_until(port, mask, match, count);
    unsigned long missed = 0;
    while (missed < count) {
        if ((inportb(port) & mask) == match) return missed;
        ++missed;
        if (status_ < 0 || drive_horizon_ <= now_ || next_stall_ <= now_) continue;
        const uint64_t same = std::min({drive_horizon_ - now_, next_stall_ - now_, uint64_t{count - missed}});
        now_ += same;
        missed += static_cast<unsigned long>(same);
        counters_.port_accesses += same;
        if (!interrupts_enabled_) counters_.accesses_interrupts_off += same;
    }
    return missed;
}

void SimMachine::outportb(uint16_t port, uint8_t value)
{
    step_access();
    int index = -1;
    if (ParallelPort* p = find_port(port, index)) {
        if (!p->models(port)) unmodelled(*p, port);
        p->write(port, value);
        if (index == iec_port_) update_iec();
        if (index == parallel_port_) update_parallel();
    }
    record(port, value, true);
}

void SimMachine::unmodelled(const ParallelPort& p, uint16_t port)
{
    if (std::find(logged_.begin(), logged_.end(), port) != logged_.end()) return;
    logged_.push_back(port);
    char text[96];
    std::snprintf(text, sizeof text, "pc: register $%04X of the port at $%04X is not modelled (reads $FF)", port,
                  p.base());
    if (log_)
        log_(text);
    else
        std::fprintf(stderr, "%s\n", text);
}

void SimMachine::disable()
{
    interrupts_enabled_ = false;
    ++counters_.disables;
}

void SimMachine::enable()
{
    interrupts_enabled_ = true;
    ++counters_.enables;
}

long SimMachine::clock() { return static_cast<long>(now_ * PC_CLOCKS_PER_SEC / 1'000'000); }

void SimMachine::delay(unsigned ms)
{
    if (!interrupts_enabled_) ++counters_.delays_interrupts_off;
    uint64_t end = now_ + uint64_t{ms} * 1000;
    // A stall within the delay passes unnoticed unless it lasts beyond its end.
    while (next_stall_ < end) {
        if (next_stall_ + config_.stall_us > end) {
            end = next_stall_ + config_.stall_us;
            ++counters_.stalls;
        }
        next_stall_ += next_stall_gap();
    }
    advance(end - now_);
}

void SimMachine::dosmemget(uint32_t linear, std::size_t count, uint8_t* out)
{
    for (std::size_t i = 0; i < count; ++i) {
        const uint64_t a = uint64_t{linear} + i;
        uint8_t b = 0;
        if (a == BDA_EQUIPMENT_HIGH) {
            b = static_cast<uint8_t>(ports_.size() << 6);
        } else if (a >= BDA_LPT_TABLE && a < BDA_LPT_TABLE + 2 * ports_.size()) {
            const uint16_t base = ports_[(a - BDA_LPT_TABLE) / 2].base();
            b = static_cast<uint8_t>((a - BDA_LPT_TABLE) % 2 ? base >> 8 : base & 0xFF);
        }
        out[i] = b;
    }
}

}  // namespace sim
