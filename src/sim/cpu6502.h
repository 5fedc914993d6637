// NMOS 6502 with exact cycle counts and the SO pin.
//
// Each bus access is made in the cycle in which the real chip makes it: when the
// bus callback runs, cycle() is the number of that access's cycle. That lets the
// drive hardware answer register reads with the state of exactly that moment.
#pragma once

#include <cstdint>

namespace sim {

class CpuBus {
public:
    virtual ~CpuBus() = default;
    virtual uint8_t read(uint16_t addr) = 0;
    virtual void write(uint16_t addr, uint8_t value) = 0;
    // Brings everything outside the CPU up to `cycle` (exclusive) before the CPU
    // samples the overflow flag there: a branch on V calls it for its second
    // cycle, so an SO edge that came before that cycle is seen by the branch.
    virtual void sync(uint64_t cycle) { (void)cycle; }
};

class Cpu6502 {
public:
    enum Flag : uint8_t { C = 0x01, Z = 0x02, I = 0x04, D = 0x08, B = 0x10, U = 0x20, V = 0x40, N = 0x80 };

    explicit Cpu6502(CpuBus& bus);

    // Registers.
    uint16_t pc = 0;
    uint8_t a = 0, x = 0, y = 0, s = 0xFD, p = U | I;

    // Memory at 0..size-1 that reads and writes as plain memory on the bus
    // (no side effect, nothing outside sees it): the CPU accesses it directly.
    void map_ram(uint8_t* ram, uint16_t size)
    {
        ram_ = ram;
        ram_size_ = size;
    }

    uint64_t cycle() const { return cycle_; }
    void set_cycle(uint64_t c) { cycle_ = c; }
    // Bus writes made so far: while it stays the same, the CPU changed nothing
    // outside itself.
    uint64_t writes() const { return writes_; }

    // Executes one instruction; returns the cycles it took.
    int step();

    // SO pin falling edge: sets V at once.
    void set_overflow() { p |= V; }

    // Hardware reset: loads PC from $FFFC/$FFFD (7 cycles).
    void reset();
    // Interrupt inputs (the drive program runs with I set; kept for completeness).
    void irq();
    void nmi();

    // Opcode that is not a documented NMOS instruction: step() executes it as a
    // 2-cycle no-op and sets this flag so that a caller can stop.
    bool jammed() const { return jammed_; }
    void clear_jam() { jammed_ = false; }

    // Registers, cycle, write count and jam flag: what step() changes in the CPU.
    struct State {
        uint16_t pc;
        uint8_t a, x, y, s, p;
        uint64_t cycle, writes;
        bool jammed;
    };
    State state() const { return {pc, a, x, y, s, p, cycle_, writes_, jammed_}; }
    void restore(const State& st)
    {
        pc = st.pc;
        a = st.a;
        x = st.x;
        y = st.y;
        s = st.s;
        p = st.p;
        cycle_ = st.cycle;
        writes_ = st.writes;
        jammed_ = st.jammed;
    }

private:
    // One bus cycle each; idle() stands for a dummy access the core leaves out.
    uint8_t rd(uint16_t addr);
    void wr(uint16_t addr, uint8_t value);
    void idle(int cycles) { cycle_ += static_cast<uint64_t>(cycles); }
    uint8_t fetch();
    uint16_t fetch16();
    void push(uint8_t value);
    uint8_t pull();

    // Effective addresses; the _r forms pay the page-crossing cycle only when the
    // index carries into the high byte, the _w forms (stores, read-modify-write)
    // always pay it.
    uint16_t ea_zpi(uint8_t index);
    uint16_t ea_absi_r(uint8_t index);
    uint16_t ea_absi_w(uint8_t index);
    uint16_t ea_indx();
    uint16_t ea_indy_r();
    uint16_t ea_indy_w();

    void set_nz(uint8_t v) { p = static_cast<uint8_t>((p & ~(N | Z)) | (v & N) | (v ? 0 : Z)); }
    void adc(uint8_t v);
    void sbc(uint8_t v);
    void compare(uint8_t reg, uint8_t v);
    void bit(uint8_t v);
    uint8_t asl(uint8_t v);
    uint8_t lsr(uint8_t v);
    uint8_t rol(uint8_t v);
    uint8_t ror(uint8_t v);
    uint8_t inc(uint8_t v);
    uint8_t dec(uint8_t v);
    template <uint8_t (Cpu6502::*Op)(uint8_t)>
    void rmw(uint16_t addr);
    void branch(bool taken);
    bool overflow_for_branch();
    void interrupt(uint16_t vector, bool brk);

    CpuBus& bus_;
    uint8_t* ram_ = nullptr;
    uint16_t ram_size_ = 0;
    uint64_t cycle_ = 0;
    uint64_t writes_ = 0;
    bool jammed_ = false;
};

}  // namespace sim
