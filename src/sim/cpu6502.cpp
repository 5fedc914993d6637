/*
 * Runs 6502 instructions one at a time and counts every clock cycle they take. step() fetches an
 * opcode and its case combines three kinds of helper: one that works out the address, rd() or wr()
 * for the access, and an ALU helper that sets the flags. The cycle counter moves with each access
 * or idle(), so the order of calls inside a case is also its timing. step() does not look for
 * interrupts; the caller delivers them between steps through irq() and nmi().
 */
#include "sim/cpu6502.h"

namespace sim {

Cpu6502::Cpu6502(CpuBus& bus) : bus_(bus) {}

// --- Bus cycles --------------------------------------------------------------
// The counter advances after the access, so during bus_.read/write cycle() is
// the number of the access's own cycle. The reads and branches that nearly
// every instruction makes are forced inline into step().

[[gnu::always_inline]] inline uint8_t Cpu6502::rd(uint16_t addr)
{
    // Addresses below ram_size_ are served straight from ram_ and bus_ does not see them, so a
    // device that must notice accesses has to sit at or above ram_size_.
    const uint8_t v = addr < ram_size_ ? ram_[addr] : bus_.read(addr);
    ++cycle_;
    return v;
}

inline void Cpu6502::wr(uint16_t addr, uint8_t value)
{
    if (addr < ram_size_)
        ram_[addr] = value;
    else
        bus_.write(addr, value);
    ++cycle_;
    // Counts RAM and bus writes alike; a read-modify-write instruction adds two.
    ++writes_;
}

[[gnu::always_inline]] inline uint8_t Cpu6502::fetch() { return rd(pc++); }

[[gnu::always_inline]] inline uint16_t Cpu6502::fetch16()
{
    // The low byte needs its own statement: with both fetch() calls in one expression, C++ would
    // not fix which of them runs first.
    const uint16_t lo = fetch();
    return static_cast<uint16_t>(lo | (fetch() << 8));
}

inline void Cpu6502::push(uint8_t value)
{
    // The stack lives in page one and S names the next free byte, so a push stores before it
    // decrements and a pull increments before it reads.
    wr(static_cast<uint16_t>(0x100 | s), value);
    --s;
}

inline uint8_t Cpu6502::pull()
{
    ++s;
    return rd(static_cast<uint16_t>(0x100 | s));
}

// --- Addressing modes ----------------------------------------------------------
// Dummy reads (the zero-page base before indexing, the un-carried address of an
// indexed access) are counted but not put on the bus.

inline uint16_t Cpu6502::ea_zpi(uint8_t index)
{
    const uint8_t base = fetch();
    idle(1);
    // The cast keeps the sum in page zero: base 0xF0 with index 0x20 gives 0x10, not 0x110.
    return static_cast<uint8_t>(base + index);
}

inline uint16_t Cpu6502::ea_absi_r(uint8_t index)
{
    const uint16_t base = fetch16();
    const uint16_t ea = static_cast<uint16_t>(base + index);
    // The extra cycle is due only when the index carries into the high byte: 0x12F0 + 0x20 =
    // 0x1310 costs it, 0x1210 + 0x20 = 0x1230 does not.
    if ((base ^ ea) & 0xFF00) idle(1);
    return ea;
}

inline uint16_t Cpu6502::ea_absi_w(uint8_t index)
{
    const uint16_t base = fetch16();
    // Stores and read-modify-write instructions pay this cycle whether or not a page is crossed,
    // because the chip cannot take back a write to the un-carried address.
    idle(1);
    return static_cast<uint16_t>(base + index);
}

inline uint16_t Cpu6502::ea_indx()
{
    // X is added to the pointer's address, before the pointer is read. Both steps wrap in page
    // zero: operand 0xFE with X = 1 reads the low byte at 0xFF and the high byte at 0x00.
    const uint8_t zp = static_cast<uint8_t>(fetch() + x);
    idle(1);
    const uint16_t lo = rd(zp);
    return static_cast<uint16_t>(lo | (rd(static_cast<uint8_t>(zp + 1)) << 8));
}

inline uint16_t Cpu6502::ea_indy_r()
{
    const uint8_t zp = fetch();
    const uint16_t lo = rd(zp);
    // Here the index is added to the pointer's value instead, so the result can leave the page.
    // The pointer itself still wraps from 0xFF to 0x00.
    const uint16_t base = static_cast<uint16_t>(lo | (rd(static_cast<uint8_t>(zp + 1)) << 8));
    const uint16_t ea = static_cast<uint16_t>(base + y);
    if ((base ^ ea) & 0xFF00) idle(1);
    return ea;
}

inline uint16_t Cpu6502::ea_indy_w()
{
    const uint8_t zp = fetch();
    const uint16_t lo = rd(zp);
    const uint16_t base = static_cast<uint16_t>(lo | (rd(static_cast<uint8_t>(zp + 1)) << 8));
    // The fixed cycle makes STA (zp),Y six cycles: opcode, operand, two pointer bytes, this one
    // and the write.
    idle(1);
    return static_cast<uint16_t>(base + y);
}

// --- ALU -----------------------------------------------------------------------

inline void Cpu6502::adc(uint8_t v)
{
    const unsigned carry = p & C;
    const unsigned bin = a + v + carry;
    if (!(p & D)) {
        p = static_cast<uint8_t>(p & ~(C | V));
        if (bin > 0xFF) p |= C;
        // Signed overflow: both operands have the same sign and the sum has the other. 0x50 + 0x50
        // = 0xA0 sets V and leaves C clear. This must be worked out before A is replaced.
        if (~(a ^ v) & (a ^ bin) & 0x80) p |= V;
        a = static_cast<uint8_t>(bin);
        set_nz(a);
        return;
    }
    // NMOS decimal: Z comes from the binary sum, N and V from the sum after the
    // low digit is adjusted but before the high digit is, C from the decimal sum.
    unsigned lo = (a & 0x0F) + (v & 0x0F) + carry;
    // A low digit of ten or more is corrected by 6 and carries 0x10 into the high digit. Traced
    // for 58 + 46 with carry set: lo is 15 and becomes 0x15, r is 0x50 + 0x40 + 0x15 = 0xA5, and
    // the high-digit step below makes it 0x105, so A = 0x05 with C set, for 105.
    if (lo >= 0x0A) lo = ((lo + 0x06) & 0x0F) + 0x10;
    unsigned r = (a & 0xF0) + (v & 0xF0) + lo;
    p = static_cast<uint8_t>(p & ~(N | V | Z | C));
    if (r & 0x80) p |= N;
    if (~(a ^ v) & (a ^ r) & 0x80) p |= V;
    // Z can therefore disagree with A: 99 + 01 leaves A = 0x00, but the binary sum is 0x9A and Z
    // stays clear.
    if ((bin & 0xFF) == 0) p |= Z;
    // Has to follow the N and V tests, which need r without this correction, and precede the C
    // test, which needs it.
    if (r >= 0xA0) r += 0x60;
    if (r > 0xFF) p |= C;
    a = static_cast<uint8_t>(r);
}

inline void Cpu6502::sbc(uint8_t v)
{
    if (!(p & D)) {
        // A - v - (1 - C) equals A + ~v + C, so adc() gives the right flags too, with C set
        // meaning no borrow. 0x50 - 0x10 with C set is 0x50 + 0xEF + 1 = 0x140: A = 0x40, C set. D
        // is clear here, so adc() takes its binary path.
        adc(static_cast<uint8_t>(~v));
        return;
    }
    // NMOS decimal: every flag comes from the binary difference; only A is adjusted.
    const int borrow = (p & C) ? 0 : 1;
    const int bin = a - v - borrow;
    int lo = (a & 0x0F) - (v & 0x0F) - borrow;
    // A negative low digit is corrected by 6 and borrows 0x10 from the high digit. 42 - 13 with C
    // set: lo is -1, becomes 9 - 16 = -7, and r is 0x40 - 0x10 - 7 = 0x29.
    if (lo < 0) lo = ((lo - 0x06) & 0x0F) - 0x10;
    int r = (a & 0xF0) - (v & 0xF0) + lo;
    // A borrow out of the high digit wraps to the hundred above: 10 - 20 gives r = -0x10, then
    // -0x70, which is stored as 0x90.
    if (r < 0) r -= 0x60;
    p = static_cast<uint8_t>(p & ~(C | V));
    if (bin >= 0) p |= C;
    if ((a ^ v) & (a ^ bin) & 0x80) p |= V;
    set_nz(static_cast<uint8_t>(bin));
    // A is replaced last because the V test above still needs its old value.
    a = static_cast<uint8_t>(r);
}

inline void Cpu6502::compare(uint8_t reg, uint8_t v)
{
    p = static_cast<uint8_t>(p & ~C);
    // C is the unsigned "not less" result. N is only bit 7 of the difference: 0x90 against 0x10
    // sets both C and N. V and the register stay as they were.
    if (reg >= v) p |= C;
    set_nz(static_cast<uint8_t>(reg - v));
}

inline void Cpu6502::bit(uint8_t v)
{
    // N and V are copied from bits 7 and 6 of the operand itself, whatever A holds; only Z depends
    // on A, which is not changed.
    p = static_cast<uint8_t>((p & ~(N | V | Z)) | (v & (N | V)) | ((a & v) ? 0 : Z));
}

inline uint8_t Cpu6502::asl(uint8_t v)
{
    // The bit shifted out can be ORed straight in because C is bit 0 of P.
    p = static_cast<uint8_t>((p & ~C) | (v >> 7));
    v = static_cast<uint8_t>(v << 1);
    set_nz(v);
    return v;
}

inline uint8_t Cpu6502::lsr(uint8_t v)
{
    p = static_cast<uint8_t>((p & ~C) | (v & 1));
    v = static_cast<uint8_t>(v >> 1);
    set_nz(v);
    return v;
}

inline uint8_t Cpu6502::rol(uint8_t v)
{
    // The old carry must be saved before P takes the new one. Rotating 0x80 with C set gives 0x01
    // and sets C again.
    const uint8_t carry_in = p & C;
    p = static_cast<uint8_t>((p & ~C) | (v >> 7));
    v = static_cast<uint8_t>((v << 1) | carry_in);
    set_nz(v);
    return v;
}

inline uint8_t Cpu6502::ror(uint8_t v)
{
    // The carry enters at bit 7: rotating 0x01 right with C set gives 0x80, with C and N set.
    const uint8_t carry_in = static_cast<uint8_t>((p & C) << 7);
    p = static_cast<uint8_t>((p & ~C) | (v & 1));
    v = static_cast<uint8_t>((v >> 1) | carry_in);
    set_nz(v);
    return v;
}

inline uint8_t Cpu6502::inc(uint8_t v)
{
    // Wraps from 0xFF to 0x00 and sets Z, without touching C, so a multi-byte increment has to
    // test Z.
    ++v;
    set_nz(v);
    return v;
}

inline uint8_t Cpu6502::dec(uint8_t v)
{
    --v;
    set_nz(v);
    return v;
}

// Read, write the old value back (the NMOS chip does), write the result.
template <uint8_t (Cpu6502::*Op)(uint8_t)>
inline void Cpu6502::rmw(uint16_t addr)
{
    // Read and both writes take three cycles, and a device on the bus sees both writes. The
    // operation, flags included, runs between them, before the second wr() is entered.
    const uint8_t v = rd(addr);
    wr(addr, v);
    wr(addr, (this->*Op)(v));
}

// --- Control flow --------------------------------------------------------------

// Entered after the opcode fetch: cycle_ is the branch's second cycle.
[[gnu::always_inline]] inline void Cpu6502::branch(bool taken)
{
    // The offset is fetched even when the branch is not taken, so that pc gets past it. It counts
    // from the next instruction: with pc at 0x1002, 0xFC means -4 and leads to 0x0FFE, a page
    // crossing and so four cycles in all.
    const int8_t offset = static_cast<int8_t>(fetch());
    if (!taken) return;
    idle(1);
    const uint16_t target = static_cast<uint16_t>(pc + offset);
    if ((target ^ pc) & 0xFF00) idle(1);
    pc = target;
}

// The one place where a branch samples V. A branch decides in its second cycle,
// so everything outside the CPU is brought up to that cycle first: an SO edge
// in an earlier cycle is seen, one in that cycle or later is not.
[[gnu::always_inline]] inline bool Cpu6502::overflow_for_branch()
{
    // P may be read only after sync() returns; testing V first would miss an edge that the
    // catching up brings in.
    bus_.sync(cycle_);
    return (p & V) != 0;
}

inline void Cpu6502::interrupt(uint16_t vector, bool brk)
{
    // High byte first, then low byte, then P: RTI pulls them in the opposite order.
    push(static_cast<uint8_t>(pc >> 8));
    push(static_cast<uint8_t>(pc));
    // B exists for the handler's sake in the stacked copy alone: set for BRK, clear for IRQ and
    // NMI, which is how a shared 0xFFFE handler tells them apart.
    push(static_cast<uint8_t>(brk ? (p | B | U) : ((p & ~B) | U)));
    p |= I;
    const uint16_t lo = rd(vector);
    pc = static_cast<uint16_t>(lo | (rd(static_cast<uint16_t>(vector + 1)) << 8));
}

void Cpu6502::reset()
{
    // Two internal cycles, three stack cycles with writes suppressed, the vector.
    idle(5);
    // S drops by three as if pc and P had been pushed, so 0x00 becomes 0xFD. A, X, Y and D keep
    // their values, and the whole sequence takes seven cycles.
    s = static_cast<uint8_t>(s - 3);
    p |= I | U;
    const uint16_t lo = rd(0xFFFC);
    pc = static_cast<uint16_t>(lo | (rd(0xFFFD) << 8));
}

void Cpu6502::irq()
{
    // A masked request costs no cycles and is not remembered; the caller has to call again while
    // the line is still held.
    if (p & I) return;
    idle(2);
    interrupt(0xFFFE, false);
}

void Cpu6502::nmi()
{
    idle(2);
    interrupt(0xFFFA, false);
}

int Cpu6502::step()
{
    const uint64_t start = cycle_;
    const uint8_t op = fetch();
    switch (op) {
    // ORA
    case 0x09:
        a |= fetch();
        set_nz(a);
        break;
    case 0x05:
        a |= rd(fetch());
        set_nz(a);
        break;
    case 0x15:
        // Nested calls run from the inside out: the address helper spends its cycles first, then
        // rd() makes the access. The other cases rely on the same order for their timing.
        a |= rd(ea_zpi(x));
        set_nz(a);
        break;
    case 0x0D:
        a |= rd(fetch16());
        set_nz(a);
        break;
    case 0x1D:
        a |= rd(ea_absi_r(x));
        set_nz(a);
        break;
    case 0x19:
        a |= rd(ea_absi_r(y));
        set_nz(a);
        break;
    case 0x01:
        a |= rd(ea_indx());
        set_nz(a);
        break;
    case 0x11:
        a |= rd(ea_indy_r());
        set_nz(a);
        break;
    // AND
    case 0x29:
        a &= fetch();
        set_nz(a);
        break;
    case 0x25:
        a &= rd(fetch());
        set_nz(a);
        break;
    case 0x35:
        a &= rd(ea_zpi(x));
        set_nz(a);
        break;
    case 0x2D:
        a &= rd(fetch16());
        set_nz(a);
        break;
    case 0x3D:
        a &= rd(ea_absi_r(x));
        set_nz(a);
        break;
    case 0x39:
        a &= rd(ea_absi_r(y));
        set_nz(a);
        break;
    case 0x21:
        a &= rd(ea_indx());
        set_nz(a);
        break;
    case 0x31:
        a &= rd(ea_indy_r());
        set_nz(a);
        break;
    // EOR
    case 0x49:
        a ^= fetch();
        set_nz(a);
        break;
    case 0x45:
        a ^= rd(fetch());
        set_nz(a);
        break;
    case 0x55:
        a ^= rd(ea_zpi(x));
        set_nz(a);
        break;
    case 0x4D:
        a ^= rd(fetch16());
        set_nz(a);
        break;
    case 0x5D:
        a ^= rd(ea_absi_r(x));
        set_nz(a);
        break;
    case 0x59:
        a ^= rd(ea_absi_r(y));
        set_nz(a);
        break;
    case 0x41:
        a ^= rd(ea_indx());
        set_nz(a);
        break;
    case 0x51:
        a ^= rd(ea_indy_r());
        set_nz(a);
        break;
    // ADC
    case 0x69:
        adc(fetch());
        break;
    case 0x65:
        adc(rd(fetch()));
        break;
    case 0x75:
        adc(rd(ea_zpi(x)));
        break;
    case 0x6D:
        adc(rd(fetch16()));
        break;
    case 0x7D:
        adc(rd(ea_absi_r(x)));
        break;
    case 0x79:
        adc(rd(ea_absi_r(y)));
        break;
    case 0x61:
        adc(rd(ea_indx()));
        break;
    case 0x71:
        adc(rd(ea_indy_r()));
        break;
    // SBC
    case 0xE9:
        sbc(fetch());
        break;
    case 0xE5:
        sbc(rd(fetch()));
        break;
    case 0xF5:
        sbc(rd(ea_zpi(x)));
        break;
    case 0xED:
        sbc(rd(fetch16()));
        break;
    case 0xFD:
        sbc(rd(ea_absi_r(x)));
        break;
    case 0xF9:
        sbc(rd(ea_absi_r(y)));
        break;
    case 0xE1:
        sbc(rd(ea_indx()));
        break;
    case 0xF1:
        sbc(rd(ea_indy_r()));
        break;
    // CMP, CPX, CPY
    case 0xC9:
        compare(a, fetch());
        break;
    case 0xC5:
        compare(a, rd(fetch()));
        break;
    case 0xD5:
        compare(a, rd(ea_zpi(x)));
        break;
    case 0xCD:
        compare(a, rd(fetch16()));
        break;
    case 0xDD:
        compare(a, rd(ea_absi_r(x)));
        break;
    case 0xD9:
        compare(a, rd(ea_absi_r(y)));
        break;
    case 0xC1:
        compare(a, rd(ea_indx()));
        break;
    case 0xD1:
        compare(a, rd(ea_indy_r()));
        break;
    case 0xE0:
        compare(x, fetch());
        break;
    case 0xE4:
        compare(x, rd(fetch()));
        break;
    case 0xEC:
        compare(x, rd(fetch16()));
        break;
    case 0xC0:
        compare(y, fetch());
        break;
    case 0xC4:
        compare(y, rd(fetch()));
        break;
    case 0xCC:
        compare(y, rd(fetch16()));
        break;
    // BIT
    case 0x24:
        bit(rd(fetch()));
        break;
    case 0x2C:
        bit(rd(fetch16()));
        break;
    // LDA
    case 0xA9:
        a = fetch();
        set_nz(a);
        break;
    case 0xA5:
        a = rd(fetch());
        set_nz(a);
        break;
    case 0xB5:
        a = rd(ea_zpi(x));
        set_nz(a);
        break;
    case 0xAD:
        a = rd(fetch16());
        set_nz(a);
        break;
    case 0xBD:
        a = rd(ea_absi_r(x));
        set_nz(a);
        break;
    case 0xB9:
        a = rd(ea_absi_r(y));
        set_nz(a);
        break;
    case 0xA1:
        a = rd(ea_indx());
        set_nz(a);
        break;
    case 0xB1:
        a = rd(ea_indy_r());
        set_nz(a);
        break;
    // LDX
    case 0xA2:
        x = fetch();
        set_nz(x);
        break;
    case 0xA6:
        x = rd(fetch());
        set_nz(x);
        break;
    case 0xB6:
        // Indexed by Y, since X is the destination; STX has the same mode.
        x = rd(ea_zpi(y));
        set_nz(x);
        break;
    case 0xAE:
        x = rd(fetch16());
        set_nz(x);
        break;
    case 0xBE:
        x = rd(ea_absi_r(y));
        set_nz(x);
        break;
    // LDY
    case 0xA0:
        y = fetch();
        set_nz(y);
        break;
    case 0xA4:
        y = rd(fetch());
        set_nz(y);
        break;
    case 0xB4:
        y = rd(ea_zpi(x));
        set_nz(y);
        break;
    case 0xAC:
        y = rd(fetch16());
        set_nz(y);
        break;
    case 0xBC:
        y = rd(ea_absi_r(x));
        set_nz(y);
        break;
    // STA
    case 0x85:
        // Stores leave every flag alone, so none of these cases calls set_nz().
        wr(fetch(), a);
        break;
    case 0x95:
        wr(ea_zpi(x), a);
        break;
    case 0x8D:
        wr(fetch16(), a);
        break;
    case 0x9D:
        wr(ea_absi_w(x), a);
        break;
    case 0x99:
        wr(ea_absi_w(y), a);
        break;
    case 0x81:
        // The same address helper serves loads and stores: the index is applied before the pointer
        // is read, so no page crossing can arise afterwards.
        wr(ea_indx(), a);
        break;
    case 0x91:
        wr(ea_indy_w(), a);
        break;
    // STX, STY
    case 0x86:
        wr(fetch(), x);
        break;
    case 0x96:
        wr(ea_zpi(y), x);
        break;
    case 0x8E:
        wr(fetch16(), x);
        break;
    case 0x84:
        wr(fetch(), y);
        break;
    case 0x94:
        wr(ea_zpi(x), y);
        break;
    case 0x8C:
        wr(fetch16(), y);
        break;
    // Shifts and rotates
    case 0x0A:
        idle(1);
        a = asl(a);
        break;
    case 0x06:
        rmw<&Cpu6502::asl>(fetch());
        break;
    case 0x16:
        rmw<&Cpu6502::asl>(ea_zpi(x));
        break;
    case 0x0E:
        rmw<&Cpu6502::asl>(fetch16());
        break;
    case 0x1E:
        // Uses the fixed-cost address helper, as a store does: always seven cycles.
        rmw<&Cpu6502::asl>(ea_absi_w(x));
        break;
    case 0x4A:
        idle(1);
        a = lsr(a);
        break;
    case 0x46:
        rmw<&Cpu6502::lsr>(fetch());
        break;
    case 0x56:
        rmw<&Cpu6502::lsr>(ea_zpi(x));
        break;
    case 0x4E:
        rmw<&Cpu6502::lsr>(fetch16());
        break;
    case 0x5E:
        rmw<&Cpu6502::lsr>(ea_absi_w(x));
        break;
    case 0x2A:
        idle(1);
        a = rol(a);
        break;
    case 0x26:
        rmw<&Cpu6502::rol>(fetch());
        break;
    case 0x36:
        rmw<&Cpu6502::rol>(ea_zpi(x));
        break;
    case 0x2E:
        rmw<&Cpu6502::rol>(fetch16());
        break;
    case 0x3E:
        rmw<&Cpu6502::rol>(ea_absi_w(x));
        break;
    case 0x6A:
        idle(1);
        a = ror(a);
        break;
    case 0x66:
        rmw<&Cpu6502::ror>(fetch());
        break;
    case 0x76:
        rmw<&Cpu6502::ror>(ea_zpi(x));
        break;
    case 0x6E:
        rmw<&Cpu6502::ror>(fetch16());
        break;
    case 0x7E:
        rmw<&Cpu6502::ror>(ea_absi_w(x));
        break;
    // INC, DEC
    case 0xE6:
        rmw<&Cpu6502::inc>(fetch());
        break;
    case 0xF6:
        rmw<&Cpu6502::inc>(ea_zpi(x));
        break;
    case 0xEE:
        rmw<&Cpu6502::inc>(fetch16());
        break;
    case 0xFE:
        rmw<&Cpu6502::inc>(ea_absi_w(x));
        break;
    case 0xC6:
        rmw<&Cpu6502::dec>(fetch());
        break;
    case 0xD6:
        rmw<&Cpu6502::dec>(ea_zpi(x));
        break;
    case 0xCE:
        rmw<&Cpu6502::dec>(fetch16());
        break;
    case 0xDE:
        rmw<&Cpu6502::dec>(ea_absi_w(x));
        break;
    // Register increments, transfers
    case 0xE8:
        idle(1);
        set_nz(++x);
        break;
    case 0xC8:
        idle(1);
        set_nz(++y);
        break;
    case 0xCA:
        idle(1);
        set_nz(--x);
        break;
    case 0x88:
        idle(1);
        set_nz(--y);
        break;
    case 0xAA:
        idle(1);
        x = a;
        set_nz(x);
        break;
    case 0x8A:
        idle(1);
        a = x;
        set_nz(a);
        break;
    case 0xA8:
        idle(1);
        y = a;
        set_nz(y);
        break;
    case 0x98:
        idle(1);
        a = y;
        set_nz(a);
        break;
    case 0xBA:
        idle(1);
        x = s;
        set_nz(x);
        break;
    case 0x9A:
        idle(1);
        // Unlike the other transfers, TXS sets no flags.
        s = x;
        break;
    // Flags
    case 0x18:
        idle(1);
        p &= static_cast<uint8_t>(~C);
        break;
    case 0x38:
        idle(1);
        p |= C;
        break;
    case 0x58:
        idle(1);
        p &= static_cast<uint8_t>(~I);
        break;
    case 0x78:
        idle(1);
        p |= I;
        break;
    case 0xB8:
        idle(1);
        p &= static_cast<uint8_t>(~V);
        break;
    case 0xD8:
        idle(1);
        p &= static_cast<uint8_t>(~D);
        break;
    case 0xF8:
        idle(1);
        p |= D;
        break;
    case 0xEA:
        idle(1);
        break;
    // Stack
    case 0x48:
        idle(1);
        push(a);
        break;
    case 0x08:
        idle(1);
        // PHP stacks B and U as set, just as BRK does.
        push(static_cast<uint8_t>(p | B | U));
        break;
    case 0x68:
        idle(2);
        a = pull();
        set_nz(a);
        break;
    case 0x28:
        idle(2);
        // B from the stack is dropped and U forced on, whatever was pushed.
        p = static_cast<uint8_t>((pull() & ~B) | U);
        break;
    // Jumps and subroutines
    case 0x4C:
        pc = fetch16();
        break;
    case 0x6C: {
        // NB: the pointer's high byte is read from the same page ($xxFF wraps to $xx00).
        const uint16_t ptr = fetch16();
        const uint16_t lo = rd(ptr);
        pc = static_cast<uint16_t>(lo | (rd(static_cast<uint16_t>((ptr & 0xFF00) | ((ptr + 1) & 0xFF))) << 8));
        break;
    }
    case 0x20: {
        const uint16_t lo = fetch();
        idle(1);
        // pc still points at the operand's high byte here, so the pushed address is the last byte
        // of the JSR: 0x1002 for one at 0x1000. The high byte is read only after both pushes.
        push(static_cast<uint8_t>(pc >> 8));
        push(static_cast<uint8_t>(pc));
        pc = static_cast<uint16_t>(lo | (rd(pc) << 8));
        break;
    }
    case 0x60: {
        idle(2);
        const uint16_t lo = pull();
        // Adds the one that JSR left out: 0x1002 from the stack resumes at 0x1003.
        pc = static_cast<uint16_t>((lo | (pull() << 8)) + 1);
        idle(1);
        break;
    }
    case 0x40: {
        idle(2);
        p = static_cast<uint8_t>((pull() & ~B) | U);
        const uint16_t lo = pull();
        // No increment, in contrast to RTS: interrupt() pushed the exact address to resume at.
        pc = static_cast<uint16_t>(lo | (pull() << 8));
        break;
    }
    case 0x00:
        ++pc;  // BRK skips a padding byte (read and discarded)
        idle(1);
        interrupt(0xFFFE, true);
        break;
    // Branches
    case 0x10:
        branch(!(p & N));
        break;
    case 0x30:
        branch(p & N);
        break;
    case 0x50:
        // The argument is evaluated before branch() fetches the offset, so cycle_ is the branch's
        // second cycle when V is sampled.
        branch(!overflow_for_branch());
        break;
    case 0x70:
        branch(overflow_for_branch());
        break;
    case 0x90:
        branch(!(p & C));
        break;
    case 0xB0:
        branch(p & C);
        break;
    case 0xD0:
        branch(!(p & Z));
        break;
    case 0xF0:
        branch(p & Z);
        break;
    // Only the opcode byte is consumed, so whatever follows it is run as the next opcode. jammed_
    // stays set through later steps and through reset().
    default:
        // Not a documented instruction: a 2-cycle no-op the caller can notice.
        jammed_ = true;
        idle(1);
        break;
    }
    // Includes page-crossing and branch cycles; interrupt entries run outside step() and show only
    // in the cycle counter.
    return static_cast<int>(cycle_ - start);
}

}  // namespace sim
