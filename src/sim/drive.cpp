// The drive's board: address decoding, the wiring between the chips, the IEC
// and parallel connectors, and the run loop that interleaves the CPU with the
// lazily advanced read/write electronics.
#include "sim/drive.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "sim/cia6526.h"
#include "sim/read_write_head.h"
#include "sim/via6522.h"

namespace sim {

namespace {

// Memory map: RAM $0000-$07FF (not mirrored), VIA1 $1800-$1BFF, VIA2
// $1C00-$1FFF (each repeating every 16 bytes), the 1571's CIA $4000-$5FFF, ROM
// $C000-$FFFF. Everything else is open bus.
constexpr uint16_t RAM_END = 0x0800;
constexpr uint16_t VIA1_BASE = 0x1800;
constexpr uint16_t VIA2_BASE = 0x1C00;
constexpr uint16_t VIA2_END = 0x2000;
constexpr uint16_t CIA_BASE = 0x4000;
constexpr uint16_t CIA_END = 0x6000;
constexpr uint16_t ROM_BASE = 0xC000;
// No ROM image exists: the area reads as NOPs, so a vector fetched from it
// ($EAEA) leads back into the ROM area, where the trap catches it; the
// interrupt vector points to the entry the firmware stand-in models.
constexpr uint8_t ROM_FILL = 0xEA;
constexpr uint16_t IRQ_VECTOR = 0xFFFE;

// VIA1 port B: the IEC port. Inputs read 1 while their line is asserted (low).
constexpr uint8_t IEC_DATA_IN = 0x01;
constexpr uint8_t IEC_DATA_OUT = 0x02;
constexpr uint8_t IEC_CLK_IN = 0x04;
constexpr uint8_t IEC_CLK_OUT = 0x08;
constexpr uint8_t IEC_ATN_ACK = 0x10;
constexpr uint8_t IEC_DEVICE = 0x60;
constexpr uint8_t IEC_ATN_IN = 0x80;

// VIA1 port A on the 1571: bit 2 selects the head (see drive.h).
constexpr uint8_t SIDE_SELECT = 0x04;

// VIA2 port B: drive control.
constexpr uint8_t DC_STEPPER = 0x03;
constexpr uint8_t DC_MOTOR = 0x04;
constexpr uint8_t DC_LED = 0x08;
constexpr uint8_t DC_WRITE_PROTECT = 0x10;  // 0 while the disk is write-protected
constexpr int DC_RATE_SHIFT = 5;
constexpr uint8_t DC_SYNC = 0x80;  // 0 while a sync mark passes the head

// The DOS's set-up (see drive.h).
constexpr uint8_t VIA1_DDRB_DOS = 0x1A;
constexpr uint8_t VIA1_PCR_DOS = 0x01;
constexpr uint8_t VIA1_IER_DOS = 0x82;
constexpr uint8_t VIA2_DDRB_DOS = 0x6F;
constexpr uint8_t VIA2_PCR_DOS = 0xEE;
constexpr uint8_t VIA2_ACR_DOS = 0x41;
constexpr uint16_t VIA2_TIMER_DOS = 0x3A00;
constexpr uint8_t VIA2_IER_DOS = 0xC0;

// What VIA1 port B's outputs `pb` pull.
bool pulls_data_of(uint8_t pb, bool atn)
{
    const bool ack = pb & IEC_ATN_ACK;
    return (pb & IEC_DATA_OUT) || (atn != ack);
}

bool pulls_clk_of(uint8_t pb) { return pb & IEC_CLK_OUT; }

}  // namespace

bool DriveOutputs::pulls_data(bool atn) const { return pulls_data_of(iec, atn); }
bool DriveOutputs::pulls_clk() const { return pulls_clk_of(iec); }

class Drive::Impl final : public CpuBus {
public:
    Impl(DriveModel m, const Realism& r, uint64_t& line_write_count)
        : model(m), realism(r), line_writes(line_write_count)
    {
        cpu.map_ram(ram.data(), RAM_END);
        for (auto* via : {&via1, &via2}) via->set_log([this](const std::string& s) { log_line(s); });
        cia.set_log([this](const std::string& s) { log_line(s); });
        head.set_realism(realism);
        stepper.set_mechanics(realism.head_mechanics);
        power_on_io();
        stepper.rebase(via2.port_b_output() & DC_STEPPER);
        apply_via2(0);
    }

    // --- CpuBus ----------------------------------------------------------

    uint8_t read(uint16_t addr) override
    {
        if (addr < RAM_END) return ram[addr];
        return read_io(addr, false);
    }

    void write(uint16_t addr, uint8_t value) override
    {
        if (addr < RAM_END) {
            ram[addr] = value;
            return;
        }
        write_io(addr, value);
    }

    // The one place that decides when a branch sees V: the CPU calls this for
    // a branch's second cycle, where it samples the flag, and every byte-ready
    // that fired before that cycle has set V by then.
    void sync(uint64_t cycle) override { deliver_due(cycle); }

    // --- board -----------------------------------------------------------

    uint64_t bus_cycle() const { return running ? cpu.cycle() : now; }

    // Byte-ready signals up to `cycle`: what the CPU sees without reading VIA2.
    void deliver_due(uint64_t cycle)
    {
        if (head.due(cycle)) deliver(head.advance(cycle));
    }

    // The electronics exactly as of `cycle`, for a look at their outputs.
    void catch_up(uint64_t cycle)
    {
        if (head.behind(cycle)) deliver(head.advance(cycle));
    }

    // Byte-ready: latch into VIA2 port A, CA1, and SO while CA2 enables it.
    void deliver(unsigned n)
    {
        if (n == 0) return;
        stats.byte_ready += n;
        if (head.write_mode())
            stats.bytes_written += n;
        else
            via2.set_port_a_input(head.latch());
        via2.pulse_ca1();
        if (so_enabled) {
            cpu.set_overflow();
            stats.so_edges += n;
        }
    }

    bool write_protected() const
    {
        const auto& d = head.disk();
        return d && d->write_protected;
    }

    DriveOutputs outputs() const
    {
        if (model == DriveModel::d1541) return {via1.port_b_output(), via1.ora(), via1.ddra()};
        return {via1.port_b_output(), cia.prb(), cia.ddrb()};
    }
    bool pulls_data() const { return pulls_data_of(via1.port_b_output(), atn); }
    bool pulls_clk() const { return pulls_clk_of(via1.port_b_output()); }

    void refresh_via1()
    {
        uint8_t pins = static_cast<uint8_t>(~(IEC_DATA_IN | IEC_CLK_IN | IEC_ATN_IN | IEC_DEVICE));
        if (bus_data || pulls_data()) pins |= IEC_DATA_IN;
        if (bus_clk || pulls_clk()) pins |= IEC_CLK_IN;
        if (atn) pins |= IEC_ATN_IN;
        pins |= static_cast<uint8_t>((device - 8) << 5);
        via1.set_port_b_input(pins);
    }

    void refresh_via2()
    {
        uint8_t pins = 0xFF;
        if (write_protected()) pins &= static_cast<uint8_t>(~DC_WRITE_PROTECT);
        if (head.sync()) pins &= static_cast<uint8_t>(~DC_SYNC);
        via2.set_port_b_input(pins);
        // The pins show the read shift register; byte-ready latches them.
        via2.set_port_a_input(head.write_mode() ? 0xFF : head.shift_register());
    }

    // Follows VIA2's outputs: stepper, motor, bit rate, SO enable (CA2), read or
    // write mode (CB2) and the byte to write (port A pins).
    void apply_via2(uint64_t cycle)
    {
        const uint8_t pb = via2.port_b_output();
        if (stepper.set_phase(pb & DC_STEPPER, cycle)) {
            ++stats.steps;
            head.move_to(stepper.halftrack(), cycle, stepper.arrival());
        }
        head.set_motor(pb & DC_MOTOR, cycle);
        head.set_density(pb >> DC_RATE_SHIFT & 3, cycle);
        so_enabled = via2.ca2();
        head.set_write_mode(!via2.cb2(), cycle);
        head.set_write_data(via2.port_a_output(), cycle);
    }

    // The 1571's head select follows VIA1 port A bit 2 while it is an output; as
    // an input a pull-down holds the line (and the pin) at side 0.
    void apply_via1(uint64_t cycle)
    {
        if (model != DriveModel::d1571) return;
        const bool driven = via1.ddra() & SIDE_SELECT;
        via1.set_port_a_input(driven ? 0xFF : static_cast<uint8_t>(~SIDE_SELECT));
        const int side = driven && (via1.ora() & SIDE_SELECT) ? 1 : 0;
        if (side == head.side()) return;
        head.set_side(side, cycle, realism.head_mechanics ? cycle + HEAD_SWITCH_US : cycle);
    }

    // Whether the CPU, running ahead of the PC, may make an access now: not one
    // that reads what the PC drives (VIA1, the CIA), one that may report itself
    // (the shift registers, ACR writes, the CIA's other registers, open bus),
    // or any after one refused in the same instruction.
    bool may_run_ahead(uint16_t addr, bool write)
    {
        if (held) return false;
        const unsigned reg = addr & 15;
        bool ok = false;
        if (addr >= ROM_BASE)
            ok = true;
        else if (addr >= VIA1_BASE && addr < VIA2_END)
            ok = reg != Via6522::SR && (write ? reg != Via6522::ACR : addr >= VIA2_BASE);
        else if (model == DriveModel::d1571 && addr >= CIA_BASE && addr < CIA_END)
            ok = write && reg <= Cia6526::DDRB;
        held = !ok;
        return ok;
    }

    uint8_t read_io(uint16_t addr, bool peek)
    {
        if (ahead && !peek && !may_run_ahead(addr, false)) return 0xFF;
        const uint64_t c = bus_cycle();
        if (addr >= ROM_BASE) {
            if (addr == IRQ_VECTOR) return ROM_IRQ_ENTRY & 0xFF;
            if (addr == IRQ_VECTOR + 1) return ROM_IRQ_ENTRY >> 8;
            return ROM_FILL;
        }
        if (addr >= VIA1_BASE && addr < VIA2_BASE) {
            refresh_via1();
            return peek ? via1.peek(addr & 15, c) : via1.read(addr & 15, c);
        }
        if (addr >= VIA2_BASE && addr < VIA2_END) {
            // The head's outputs matter only to a read of the pins; every other
            // register needs just the byte-ready signals (CA1, the latch).
            if (via2.reads_pins(addr))
                catch_up(c);
            else
                deliver_due(c);
            refresh_via2();
            return peek ? via2.peek(addr & 15, c) : via2.read(addr & 15, c);
        }
        if (model == DriveModel::d1571 && addr >= CIA_BASE && addr < CIA_END)
            return peek ? cia.peek(addr & 15) : cia.read(addr & 15);
        if (!peek) unmapped(addr);
        return static_cast<uint8_t>(addr >> 8);  // open bus: the address high byte was last on it
    }

    void write_io(uint16_t addr, uint8_t value)
    {
        if (ahead && !may_run_ahead(addr, true)) return;
        const uint64_t c = bus_cycle();
        if (addr >= ROM_BASE) return;
        if (addr >= VIA1_BASE && addr < VIA2_BASE) {
            ++line_writes;
            const DriveOutputs before = outputs();
            via1.write(addr & 15, value, c);
            apply_via1(c);
            if (ahead) log_change(before);
            return;
        }
        if (addr >= VIA2_BASE && addr < VIA2_END) {
            catch_up(c);
            via2.write(addr & 15, value, c);
            apply_via2(c);
            return;
        }
        if (model == DriveModel::d1571 && addr >= CIA_BASE && addr < CIA_END) {
            ++line_writes;
            const DriveOutputs before = outputs();
            cia.write(addr & 15, value);
            if (ahead) log_change(before);
            return;
        }
        unmapped(addr);
    }

    void log_change(const DriveOutputs& before)
    {
        if (outputs() != before) changes.push_back({instruction, before});
    }

    void unmapped(uint16_t addr)
    {
        if (logged_unmapped) return;
        logged_unmapped = true;
        char buf[80];
        std::snprintf(buf, sizeof buf, "drive: access to unmapped address $%04X (open bus)", addr);
        log_line(buf);
    }

    void log_line(const std::string& s)
    {
        if (log)
            log(s);
        else
            std::fprintf(stderr, "%s\n", s.c_str());
    }

    // Power-on and reset: the chips' reset, then the DOS's set-up.
    void power_on_io()
    {
        via1.reset();
        via2.reset();
        cia.reset();
        dos_io(true);
        via1.set_port_a_input(model == DriveModel::d1541 ? parallel_in : 0xFF);
        cia.set_port_b_input(model == DriveModel::d1571 ? parallel_in : 0xFF);
        apply_via1(bus_cycle());
    }

    // After a reset the stepper keeps its coils' last phase: the set-up does not
    // count as a step.
    void dos_io(bool after_reset)
    {
        const uint64_t c = bus_cycle();
        catch_up(c);
        ++line_writes;
        via1.write(Via6522::DDRB, VIA1_DDRB_DOS, c);
        via1.write(Via6522::ORB, 0x00, c);
        via1.write(Via6522::PCR, VIA1_PCR_DOS, c);
        via1.write(Via6522::DDRA, 0x00, c);
        via1.write(Via6522::IER, 0x7F, c);
        via1.write(Via6522::IER, VIA1_IER_DOS, c);
        apply_via1(c);
        via2.write(Via6522::DDRB, VIA2_DDRB_DOS, c);
        via2.write(Via6522::ORB, static_cast<uint8_t>(via2.orb() & ~(DC_MOTOR | DC_LED)), c);
        via2.write(Via6522::DDRA, 0x00, c);
        via2.write(Via6522::PCR, VIA2_PCR_DOS, c);
        via2.write(Via6522::ACR, VIA2_ACR_DOS, c);
        via2.write(Via6522::T1CL, VIA2_TIMER_DOS & 0xFF, c);
        via2.write(Via6522::T1CH, VIA2_TIMER_DOS >> 8, c);
        via2.write(Via6522::IER, 0x7F, c);
        via2.write(Via6522::IER, VIA2_IER_DOS, c);
        if (after_reset) stepper.rebase(via2.port_b_output() & DC_STEPPER);
        apply_via2(c);
    }

    void hardware_reset()
    {
        catch_up(now);
        running = false;
        power_on_io();
        stepper.rebase(via2.port_b_output() & DC_STEPPER);
        apply_via2(now);
    }

    // The CPU's PC reached the ROM area. Returns true when the CPU goes on.
    bool enter_rom()
    {
        const uint16_t pc = cpu.pc;
        const uint64_t c = cpu.cycle();
        now = c;
        ++stats.rom_traps;
        const bool took = rom_trap && rom_trap(pc);
        if (!took || !running) {
            running = false;
            return false;
        }
        if (cpu.pc == pc && cpu.cycle() == c) {
            char buf[80];
            std::snprintf(buf, sizeof buf, "drive: ROM trap at $%04X left the CPU there; parked", pc);
            log_line(buf);
            running = false;
            return false;
        }
        return true;
    }

    void run_cpu(uint64_t target)
    {
        while (running && cpu.cycle() < target) {
            if (cpu.pc >= ROM_BASE) {
                if (!enter_rom()) break;
                continue;
            }
            const uint64_t c = cpu.cycle();
            deliver_due(c);  // byte-ready before the instruction is seen by it
            if (!(cpu.p & Cpu6502::I) && (via1.irq(c) || via2.irq(c))) {
                cpu.irq();
                continue;  // into the handler, which may be the ROM's
            }
            step_cpu(c);
        }
        now = std::max(now, cpu.cycle());
    }

    void step_cpu(uint64_t c)
    {
        instruction = c;
        cpu.step();
        if (cpu.jammed()) {
            char buf[96];
            std::snprintf(buf, sizeof buf, "drive: undocumented opcode before $%04X; CPU parked", cpu.pc);
            log_line(buf);
            cpu.clear_jam();
            running = false;
        }
    }

    // The CPU runs on towards `limit` ahead of the PC, a copy of the drive kept
    // first for rewind(). It stops before an instruction that has to wait for
    // the PC (may_run_ahead), one that does not lie in RAM (the ROM's traps act
    // on the PC's side), an undocumented opcode (it is reported), and while the
    // head writes (that reaches the disk surface, which the copy does not hold).
    // An instruction that has to wait is taken back: the refused access is its
    // data access, before which it has changed only the PC and the cycle (its
    // opcode and operand are in RAM, the stack is, vectors come from the ROM),
    // and read-modify-write makes its writes after it.
    void run_cpu_ahead(uint64_t limit)
    {
        if (reads_pc_lines(cpu.pc)) return;  // it would be taken back at once: no copy for that
        if (can_run_ahead(limit)) {
            keep();
            ahead = true;
            do {
                const uint64_t c = cpu.cycle();
                deliver_due(c);
                const uint64_t last = instruction;
                instruction = c;
                if (!(cpu.p & Cpu6502::I) && (via1.irq(c) || via2.irq(c))) {
                    ahead = false;
                    cpu.irq();
                    ahead = true;
                    continue;
                }
                const uint16_t pc = cpu.pc;
                cpu.step();
                if (held || cpu.jammed()) [[unlikely]] {
                    cpu.pc = pc;
                    cpu.set_cycle(c);
                    cpu.clear_jam();
                    instruction = last;
                    held = false;
                    break;
                }
            } while (can_run_ahead(limit));
            ahead = false;
        }
        now = std::max(now, cpu.cycle());
    }

    bool can_run_ahead(uint64_t limit) const
    {
        return running && cpu.cycle() < limit && cpu.pc < RAM_END - 2 && !head.write_mode();
    }

    // An instruction that reads VIA1 or the CIA with an absolute address (what
    // a poll of the PC's lines does).
    bool reads_pc_lines(uint16_t pc) const
    {
        if (pc >= RAM_END - 2) return false;
        const uint8_t op = ram[pc];
        const auto addr = static_cast<uint16_t>(ram[pc + 1u] | ram[pc + 2u] << 8);
        const bool absolute_read = (op & 0x1C) == 0x0C && op != 0x4C && op != 0x8C && op != 0x8D && op != 0x8E;
        const bool pc_side = (addr >= VIA1_BASE && addr < VIA2_BASE) ||
                             (model == DriveModel::d1571 && addr >= CIA_BASE && addr < CIA_END);
        return absolute_read && pc_side;
    }

    // What an instruction run ahead of the PC changes.
    struct Kept {
        bool valid = false;
        Cpu6502::State cpu{};
        std::array<uint8_t, RAM_END> ram{};
        Via6522 via1{"via1"};
        Via6522 via2{"via2"};
        Cia6526 cia{"cia"};
        ReadWriteHead head;
        Stepper stepper;
        Stats stats;
        uint64_t now = 0;
        uint64_t instruction = 0;
        bool so_enabled = true;
        std::size_t changes = 0;
    };

    void keep()
    {
        kept.valid = true;
        kept.cpu = cpu.state();
        kept.ram = ram;
        kept.via1 = via1;
        kept.via2 = via2;
        kept.cia = cia;
        kept.head = head;
        kept.stepper = stepper;
        kept.stats = stats;
        kept.now = now;
        kept.instruction = instruction;
        kept.so_enabled = so_enabled;
        kept.changes = changes.size();
    }

    // Back to the copy and on in step with the PC to `cycle`, when the CPU ran
    // an instruction from `cycle` on ahead of it.
    bool rewind(uint64_t cycle)
    {
        const bool back = kept.valid && running && instruction >= cycle;
        if (back) {
            cpu.restore(kept.cpu);
            ram = kept.ram;
            via1 = kept.via1;
            via2 = kept.via2;
            cia = kept.cia;
            head = kept.head;
            stepper = kept.stepper;
            stats = kept.stats;
            now = kept.now;
            instruction = kept.instruction;
            so_enabled = kept.so_enabled;
            changes.resize(std::min(changes.size(), kept.changes));
            run_until(cycle, cycle);
        }
        kept.valid = false;
        return back;
    }

    // The electronics are not caught up here: whoever looks at them does that.
    bool run_until(uint64_t target, uint64_t limit)
    {
        kept.valid = false;  // the copy is of a time the drive has left behind
        while (now < target) {
            if (running) {
                run_cpu(target);
            } else {
                const uint64_t from = now;
                in_tick = true;
                if (firmware_tick) firmware_tick(from, target);
                in_tick = false;
                if (!running) now = target;  // else the CPU goes on from where it was started
            }
        }
        if (running && limit > now) run_cpu_ahead(limit);
        return running;
    }

    DriveModel model;
    Realism realism;
    Cpu6502 cpu{*this};
    std::array<uint8_t, RAM_END> ram{};
    Via6522 via1{"via1"};
    Via6522 via2{"via2"};
    Cia6526 cia{"cia"};
    ReadWriteHead head;
    Stepper stepper;
    Stats stats;
    uint64_t& line_writes;

    uint64_t now = 0;
    bool running = false;
    bool in_tick = false;
    bool ahead = false;        // within an instruction run ahead of the PC
    bool held = false;         // ... which made an access that has to wait for the PC
    uint64_t instruction = 0;  // start cycle of the instruction running or last run
    std::vector<OutputChange> changes;
    Kept kept;
    bool so_enabled = true;
    bool atn = false, bus_clk = false, bus_data = false, reset_line = false;
    uint8_t parallel_in = 0xFF;
    int device = 8;
    bool logged_unmapped = false;

    std::function<bool(uint16_t)> rom_trap;
    std::function<void(uint64_t, uint64_t)> firmware_tick;
    std::function<void()> reset_handler;
    std::function<void(const std::string&)> log;
};

Drive::Drive(DriveModel model, const Realism& realism) : impl_(std::make_unique<Impl>(model, realism, line_writes_)) {}
Drive::~Drive() = default;

DriveModel Drive::model() const { return impl_->model; }
const Realism& Drive::realism() const { return impl_->realism; }
void Drive::set_dos_io()
{
    impl_->kept.valid = false;
    impl_->dos_io(false);
}

void Drive::pass_time(uint64_t cycle)
{
    if (impl_->in_tick && !impl_->running) impl_->now = std::max(impl_->now, cycle);
}

void Drive::insert_disk(std::shared_ptr<DiskSurface> disk)
{
    impl_->kept.valid = false;
    impl_->head.set_disk(std::move(disk), now());
}

std::shared_ptr<DiskSurface> Drive::disk() const
{
    impl_->head.flush(now());
    return impl_->head.disk();
}

void Drive::set_rpm(double rpm)
{
    impl_->kept.valid = false;
    impl_->head.set_rpm(rpm, now());
}

uint64_t Drive::now() const { return impl_->running ? std::max(impl_->now, impl_->cpu.cycle()) : impl_->now; }
bool Drive::run_until(uint64_t cycle)
{
    if (cycle > impl_->now) return impl_->run_until(cycle, cycle);
    return impl_->running;
}

bool Drive::run_ahead(uint64_t cycle, uint64_t limit)
{
    if (cycle > impl_->now) return impl_->run_until(cycle, limit);
    return impl_->running;
}

bool Drive::rewind(uint64_t cycle) { return impl_->rewind(cycle); }

const std::vector<OutputChange>& Drive::output_changes() const { return impl_->changes; }

void Drive::clear_output_changes()
{
    impl_->changes.clear();
    impl_->kept.changes = 0;
}

DriveOutputs Drive::outputs() const { return impl_->outputs(); }

void Drive::set_bus_lines(bool atn, bool clk, bool data, bool reset)
{
    Impl& d = *impl_;
    d.kept.valid = false;
    d.bus_clk = clk;
    d.bus_data = data;
    if (atn != d.atn) {
        d.atn = atn;
        d.via1.set_ca1(atn);  // CA1 sees ATN through an inverter: high while asserted
    }
    if (reset != d.reset_line) {
        d.reset_line = reset;
        if (reset)
            d.hardware_reset();
        else if (d.reset_handler)
            d.reset_handler();
    }
}

bool Drive::pulls_data() const { return impl_->pulls_data(); }
bool Drive::pulls_clk() const { return impl_->pulls_clk(); }

uint8_t Drive::parallel_output() const
{
    return impl_->model == DriveModel::d1541 ? impl_->via1.ora() : impl_->cia.prb();
}

uint8_t Drive::parallel_direction() const
{
    return impl_->model == DriveModel::d1541 ? impl_->via1.ddra() : impl_->cia.ddrb();
}

void Drive::set_parallel_input(uint8_t pins)
{
    impl_->kept.valid = false;
    impl_->parallel_in = pins;
    if (impl_->model == DriveModel::d1541)
        impl_->via1.set_port_a_input(pins);
    else
        impl_->cia.set_port_b_input(pins);
}

void Drive::set_device_number(int device) { impl_->device = std::clamp(device, 8, 11); }
int Drive::device_number() const { return impl_->device; }
void Drive::set_reset_handler(std::function<void()> handler) { impl_->reset_handler = std::move(handler); }

Cpu6502& Drive::cpu() { return impl_->cpu; }
uint8_t* Drive::ram() { return impl_->ram.data(); }

uint8_t Drive::peek(uint16_t addr)
{
    if (addr < RAM_END) return impl_->ram[addr];
    return impl_->read_io(addr, true);
}

void Drive::poke(uint16_t addr, uint8_t v)
{
    impl_->kept.valid = false;
    impl_->write(addr, v);
}

bool Drive::cpu_running() const { return impl_->running; }

void Drive::start_cpu(uint16_t pc)
{
    Impl& d = *impl_;
    d.kept.valid = false;
    d.now = now();
    d.cpu.pc = pc;
    d.cpu.set_cycle(d.now);
    d.cpu.clear_jam();
    d.running = true;
}

void Drive::park_cpu()
{
    impl_->kept.valid = false;
    impl_->now = now();
    impl_->running = false;
}

void Drive::set_rom_trap(std::function<bool(uint16_t pc)> handler) { impl_->rom_trap = std::move(handler); }
void Drive::set_firmware_tick(std::function<void(uint64_t, uint64_t)> tick) { impl_->firmware_tick = std::move(tick); }

int Drive::head_halftrack() const { return impl_->stepper.halftrack(); }
int Drive::head_side() const { return impl_->head.side(); }

void Drive::set_head_halftrack(int halftrack)
{
    impl_->kept.valid = false;
    impl_->stepper.set_halftrack(halftrack, now());
    impl_->head.set_halftrack(impl_->stepper.halftrack(), now());
}

double Drive::spindle_speed() const
{
    impl_->catch_up(now());
    return impl_->head.spin();
}

bool Drive::motor_on() const { return impl_->head.motor(); }
bool Drive::led_on() const { return impl_->via2.port_b_output() & DC_LED; }
int Drive::bit_rate() const { return impl_->head.density(); }
bool Drive::write_mode() const { return impl_->head.write_mode(); }

void Drive::set_noise_seed(uint64_t seed) { impl_->head.set_seed(seed); }
void Drive::set_log(std::function<void(const std::string&)> log) { impl_->log = std::move(log); }

const Drive::Stats& Drive::stats() const
{
    impl_->catch_up(now());
    return impl_->stats;
}

}  // namespace sim
