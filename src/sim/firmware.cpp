#include "sim/firmware.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "gcr/gcr.h"
#include "sim/drive.h"

namespace sim {
namespace {

constexpr uint16_t VIA1_PB = 0x1800;
constexpr uint16_t VIA1_IFR = 0x180D;
constexpr uint16_t VIA2_PB = 0x1C00;
constexpr uint16_t VIA2_PA = 0x1C01;
constexpr uint16_t VIA2_IFR = 0x1C0D;

constexpr uint8_t PB_DATA_OUT = 0x02;
constexpr uint8_t PB_CLK_OUT = 0x08;
constexpr uint8_t PB_ATN_ACK = 0x10;
constexpr uint8_t VIA2_STEPPER = 0x03;
constexpr uint8_t VIA2_MOTOR_LED = 0x0C;
constexpr uint8_t VIA2_SYNC = 0x80;  // 0 while a sync mark passes
constexpr uint8_t VIA2_BIT_RATE = 0x60;
constexpr uint8_t DIRECTORY_BIT_RATE = 0x40;  // density 2, tracks 18-24
constexpr uint8_t IFR_CA1 = 0x02;             // VIA1: ATN asserted; VIA2: byte ready
constexpr uint8_t IFR_T1 = 0x40;

constexpr uint16_t ROM_ERROR_MESSAGE = 0xE6C1;  // A = error code: message into the status channel
constexpr uint16_t ROM_HAND_BACK = 0xEB22;      // back into the firmware's initialisation

constexpr int HALFTRACK_DIRECTORY = 36;  // track 18
constexpr int DIRECTORY_TRACK = 18;

// Device-side bus timing, µs (see the header).
constexpr uint64_t EOI_TIMEOUT_US = 200;
constexpr uint64_t EOI_ACK_US = 80;
constexpr uint64_t TALK_HOLD_US = 80;
constexpr uint64_t TALK_START_US = 20;
constexpr uint64_t BIT_SET_US = 60;
constexpr uint64_t BIT_VALID_US = 70;
constexpr uint64_t FRAME_ACK_TIMEOUT_US = 1000;
constexpr uint64_t BETWEEN_BYTES_US = 60;

// ROM reaction times, µs (see the header).
constexpr uint64_t ATN_LATENCY_US = 35;
constexpr uint64_t PASS_US = 20;
constexpr uint64_t BIT_PASS_US = 13;
constexpr uint64_t RFD_REACTION_US = 6;
constexpr uint64_t REACTION_US = 10;
constexpr uint64_t EOI_TIMER_US = 210;
constexpr uint64_t BYTE_STORE_US = 40;
constexpr uint64_t CONTROLLER_PERIOD_US = 0x3A00;
constexpr uint64_t CONTROLLER_IRQ_US = 200;
constexpr uint64_t COMMAND_US = 600;
constexpr uint64_t HEADER_POLL_US = 8;  // a byte comes every 26 µs or more
constexpr uint64_t HEADER_SEARCH_US = 5 * 200'000;
constexpr uint64_t MOTOR_RUN_ON_US = 1'000'000;
constexpr uint64_t ERROR_ROUTINE_US = 2'000;
constexpr uint64_t HAND_BACK_US = 20'000;

// Bound of immediate state changes at one moment; far above what one step needs.
constexpr int MAX_STEPS_AT_ONCE = 64;

const char STATUS_OK[] = "00, OK,00,00\r";
const char STATUS_SYNTAX[] = "31,SYNTAX ERROR,00,00\r";
const char STATUS_TOO_LONG[] = "32,SYNTAX ERROR,00,00\r";
const char STATUS_NO_HEADER[] = "21,READ ERROR,18,00\r";

// A block header, decoded from its 10 GCR bytes: 08 csum sector track id2 id1 0f 0f.
bool header_of_track(const uint8_t (&gcr)[10], int track)
{
    uint8_t nibble_of[32];
    std::fill(std::begin(nibble_of), std::end(nibble_of), 0xFF);
    for (uint8_t n = 0; n < 16; ++n) nibble_of[gcr::GCR_encode[n]] = n;
    uint64_t bits = 0;
    uint8_t bytes[8] = {};
    int have = 0, out = 0;
    for (uint8_t g : gcr) {
        bits = bits << 8 | g;
        have += 8;
        while (have >= 10) {
            have -= 10;
            const uint8_t hi = nibble_of[(bits >> (have + 5)) & 31], lo = nibble_of[(bits >> have) & 31];
            if (hi == 0xFF || lo == 0xFF) return false;
            bytes[out++] = static_cast<uint8_t>(hi << 4 | lo);
        }
    }
    return bytes[0] == 0x08 && bytes[3] == track && bytes[1] == (bytes[2] ^ bytes[3] ^ bytes[4] ^ bytes[5]);
}

}  // namespace

std::string Firmware::identification_message(bool is_1571)
{
    return is_1571 ? "73,CBM DOS V3.0 1571,00,00\r" : "73,CBM DOS V2.6 1541,00,00\r";
}

Firmware::Firmware(Drive& drive, const IecBus& bus)
    : drive_(drive),
      bus_(bus),
      rom_(drive.realism().rom_timing),
      rng_((drive.realism().seed ^ 0x524F4Dull) | 1),
      status_(STATUS_OK)
{
    drive_.set_firmware_tick([this](uint64_t from, uint64_t to) { tick(from, to); });
    drive_.set_rom_trap([this](uint16_t pc) { return rom_trap(pc); });
}

Firmware::~Firmware()
{
    drive_.set_firmware_tick({});
    drive_.set_rom_trap({});
}

void Firmware::power_on(uint64_t at) { reset_released(at); }

void Firmware::reset_asserted()
{
    if (drive_.cpu_running()) drive_.park_cpu();
    mode_ = Mode::reset;
    wake_ = NEVER;
    pending_at_ = NEVER;
    atn_service_ = NEVER;
    motor_off_at_ = NEVER;
    role_ = Role::none;
    command_pending_ = false;
    command_.clear();
}

void Firmware::reset_released(uint64_t at)
{
    if (drive_.cpu_running()) drive_.park_cpu();
    // The ROM sets up the VIAs first thing; the rest of its start (memory tests,
    // buffers) takes until BOOT_US, during which only the hardware answers ATN.
    init_vias();
    set_status(identification_message(drive_.model() == DriveModel::d1571));
    role_ = Role::none;
    command_pending_ = false;
    command_.clear();
    pending_at_ = NEVER;
    atn_service_ = NEVER;
    motor_off_at_ = NEVER;
    interrupts_from_ = at;
    mode_ = Mode::booting;
    timer_ = at + BOOT_US;
    wake_ = timer_;
}

bool Firmware::answering() const
{
    switch (mode_) {
    case Mode::idle:
    case Mode::atn:
    case Mode::listen:
    case Mode::turnaround:
    case Mode::talk:
        return true;
    default:
        return false;
    }
}

void Firmware::set_lines(bool data, bool clk, bool atn_ack)
{
    pending_at_ = NEVER;
    data_out_ = data;
    clk_out_ = clk;
    atn_ack_ = atn_ack;
    drive_.poke(VIA1_PB,
                static_cast<uint8_t>((data ? PB_DATA_OUT : 0) | (clk ? PB_CLK_OUT : 0) | (atn_ack ? PB_ATN_ACK : 0)));
}

// The ROM writes the port `at`: until then the lines stay as they are. The
// state's own view (data_out_ ...) changes at once.
void Firmware::lines_at(uint64_t at, bool data, bool clk, bool atn_ack)
{
    if (!rom_ || at <= drive_.now()) {
        pending_at_ = NEVER;
        set_lines(data, clk, atn_ack);
        return;
    }
    pending_at_ = at;
    pending_data_ = data;
    pending_clk_ = clk;
    pending_ack_ = atn_ack;
    data_out_ = data;
    clk_out_ = clk;
    atn_ack_ = atn_ack;
}

void Firmware::apply_pending(uint64_t t)
{
    if (pending_at_ > t) return;
    pending_at_ = NEVER;
    set_lines(pending_data_, pending_clk_, pending_ack_);
}

void Firmware::init_vias()
{
    drive_.set_dos_io();
    set_lines(false, false, false);
}

void Firmware::set_status(std::string text)
{
    status_ = text.empty() ? std::string(STATUS_OK) : std::move(text);
    status_pos_ = 0;
}

void Firmware::add_log(std::string line)
{
    if (log_)
        log_(line);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

void Firmware::resume(uint64_t t)
{
    set_lines(false, false, false);
    role_ = Role::none;
    to_idle(t);
}

void Firmware::to_idle(uint64_t t)
{
    mode_ = Mode::idle;
    wake_ = t;
    atn_service_ = NEVER;
}

// --- the controller interrupt ------------------------------------------------

uint64_t Firmware::next_interrupt(uint64_t t) const
{
    if (t < interrupts_from_) return interrupts_from_ + CONTROLLER_PERIOD_US;
    return interrupts_from_ + ((t - interrupts_from_) / CONTROLLER_PERIOD_US + 1) * CONTROLLER_PERIOD_US;
}

// The end of a controller interrupt running at t, or t.
uint64_t Firmware::interrupt_running_until(uint64_t t) const
{
    if (!rom_ || t < interrupts_from_ + CONTROLLER_PERIOD_US) return t;
    const uint64_t due = next_interrupt(t) - CONTROLLER_PERIOD_US;
    return t < due + CONTROLLER_IRQ_US ? due + CONTROLLER_IRQ_US : t;
}

// A loop with interrupts enabled that polls at `from` polls next at `t`,
// unless the controller interrupt falls due in between and runs first.
uint64_t Firmware::after_interrupts(uint64_t from, uint64_t t)
{
    if (!rom_) return t;
    uint64_t due = next_interrupt(from > 0 ? from - 1 : 0);
    if (due < interrupt_done_) due = next_interrupt(interrupt_done_);
    if (due > t) return t;
    interrupt_done_ = due + CONTROLLER_IRQ_US;
    return std::max(t, interrupt_done_);
}

// Where a loop's passes fall against the bus depends on the code before it: a
// random start within the first pass.
uint64_t Firmware::poll_phase(uint64_t pass)
{
    if (!rom_ || pass < 2) return 0;
    rng_ = rng_ * 6364136223846793005ull + 1442695040888963407ull;
    return (rng_ >> 33) % pass;
}

bool Firmware::wait_input(uint64_t t, uint64_t pass, uint64_t deadline)
{
    wake_ = rom_ ? std::min(t + pass, deadline) : deadline;
    return false;
}

bool Firmware::moved(uint64_t t, uint64_t reaction)
{
    if (!rom_ || reaction == 0) return true;
    wake_ = t + reaction;
    return false;
}

// --- ROM entry points ---------------------------------------------------------

// The controller interrupt's handler, as uploaded code meets it: it clears the
// flags it serves, takes its time and returns with RTI.
void Firmware::interrupt_return(uint64_t service_us)
{
    drive_.poke(VIA2_IFR, IFR_T1);
    drive_.poke(VIA1_IFR, IFR_CA1);
    Cpu6502& cpu = drive_.cpu();
    uint8_t* ram = drive_.ram();
    const auto pull = [&] {
        cpu.s = static_cast<uint8_t>(cpu.s + 1);
        return ram[0x100 + cpu.s];
    };
    cpu.p = static_cast<uint8_t>((pull() & ~Cpu6502::B) | Cpu6502::U);
    const uint8_t lo = pull();
    cpu.pc = static_cast<uint16_t>(lo | pull() << 8);
    cpu.set_cycle(cpu.cycle() + service_us);
}

bool Firmware::rom_trap(uint16_t pc)
{
    const uint64_t t = drive_.now();
    switch (pc) {
    case ROM_IRQ_ENTRY:
        interrupt_return(rom_ ? CONTROLLER_IRQ_US : 6);
        return true;
    case ROM_ERROR_MESSAGE: {
        const uint8_t code = drive_.cpu().a;
        if (code == 0x73) {
            set_status(identification_message(drive_.model() == DriveModel::d1571));
        } else if (code == 0x00) {
            set_status(STATUS_OK);
        } else {
            char text[32];
            std::snprintf(text, sizeof text, "%02X,ERROR,00,00\r", code);
            set_status(text);
        }
        drive_.park_cpu();
        start_job(t, Job::back_to_idle, ERROR_ROUTINE_US);
        return true;
    }
    case ROM_HAND_BACK:
        drive_.park_cpu();
        init_vias();
        set_status(identification_message(drive_.model() == DriveModel::d1571));
        start_job(t, Job::back_to_idle, HAND_BACK_US);
        return true;
    default: {
        char text[96];
        std::snprintf(text, sizeof text, "firmware: uploaded code entered ROM routine $%04X, which is not modelled",
                      pc);
        drive_.park_cpu();
        mode_ = Mode::idle;
        throw ModelError(text);
    }
    }
}

// --- the stand-in's time -------------------------------------------------------

void Firmware::tick(uint64_t from, uint64_t to)
{
    if (mode_ == Mode::off || mode_ == Mode::reset) return;
    if (mode_ == Mode::cpu) {
        if (drive_.cpu_running()) return;
        resume(from);  // parked by someone else
    }
    if (rom_) {
        // An ATN edge raises the ATN interrupt; the ROM's service begins after
        // its latency, once a running controller interrupt has finished.
        const bool atn = levels().atn;
        if (atn && !atn_seen_ && mode_ == Mode::idle) {
            atn_service_ = interrupt_running_until(from) + ATN_LATENCY_US;
            wake_ = std::min(wake_, atn_service_);
        }
        atn_seen_ = atn;
    }
    // Without ROM timing inputs change only between slices, so every slice
    // starts with a look at them; with it the ROM looks only when it polls.
    uint64_t t = from;
    if (rom_) {
        const uint64_t next = std::min(wake_, pending_at_);
        if (next >= to) return;
        t = std::max(from, next);
    }
    for (;;) {
        drive_.pass_time(t);
        apply_pending(t);
        int n = 0;
        while (step(t))
            if (++n == MAX_STEPS_AT_ONCE) {
                add_log("firmware: state machine does not settle");
                wait_input(t, PASS_US);
                break;
            }
        if (mode_ == Mode::cpu) break;
        const uint64_t next = std::min(wake_, pending_at_);
        if (next >= to) break;
        if (next <= t) {  // a state that neither moved on nor set a later time
            add_log("firmware: state machine stalled (mode " + std::to_string(int(mode_)) + ")");
            wake_ = t + 1;
        }
        t = std::max(next, t + (next <= t ? 1 : 0));
    }
}

bool Firmware::step(uint64_t t)
{
    switch (mode_) {
    case Mode::booting:
        if (t < timer_) return wait_until(timer_);
        device_ = 8 + ((drive_.peek(VIA1_PB) >> 5) & 3);
        resume(t);
        return true;
    case Mode::job:
        return step_job(t);
    case Mode::off:
    case Mode::reset:
    case Mode::cpu:
        wake_ = NEVER;
        return false;
    default:
        break;
    }
    const bool atn = levels().atn;
    if (mode_ == Mode::idle) {
        if (t >= motor_off_at_) {
            motor_off_at_ = NEVER;
            set_motor_led(false);
        }
        if (atn) {
            if (!rom_) {
                enter_atn(t);
                return true;
            }
            if (atn_service_ == NEVER) atn_service_ = interrupt_running_until(t) + ATN_LATENCY_US;
            if (t >= atn_service_) {
                atn_service_ = NEVER;
                enter_atn(t);
                return true;
            }
        } else {
            atn_service_ = NEVER;
        }
        wake_ = std::min(atn_service_, motor_off_at_);
        return false;
    }
    if (atn && mode_ != Mode::atn) {
        enter_atn(t);
        return true;
    }
    if (!atn && mode_ == Mode::atn) {
        leave_atn(t);
        return true;
    }
    switch (mode_) {
    case Mode::atn:
    case Mode::listen:
        return step_receive(t);
    case Mode::turnaround:
    case Mode::talk:
        return step_talk(t);
    default:
        wake_ = NEVER;
        return false;
    }
}

void Firmware::enter_atn(uint64_t t)
{
    // The hardware already pulls DATA (ATN in XOR ATN acknowledge); the ROM sets
    // the acknowledge and keeps DATA pulled itself until it is ready for a byte.
    drive_.poke(VIA1_IFR, IFR_CA1);
    mode_ = Mode::atn;
    set_lines(true, false, true);
    // Reacting at once, the stand-in might still see CLK released from before
    // the controller pulled it; the ROM, a latency later, waits for ready at once.
    rx_ = rom_ ? Rx::wait_talker : Rx::wait_busy;
    primary_ours_ = false;
    wake_ = t;
}

void Firmware::leave_atn(uint64_t t)
{
    // ATN acknowledge must follow ATN, or the XOR would pull DATA again.
    if (role_ == Role::listener) {
        mode_ = Mode::listen;
        set_lines(true, false, false);
        rx_ = Rx::wait_busy;
        return;
    }
    if (role_ == Role::talker && channel_ == 15) {
        mode_ = Mode::turnaround;
        set_lines(true, false, false);
        tx_ = Tx::hold;
        return;
    }
    if (role_ == Role::talker) role_ = Role::none;  // nothing to say on other channels
    set_lines(false, false, false);
    to_idle(t);
    if (command_pending_) execute_command(t);
}

bool Firmware::step_receive(uint64_t t)
{
    const IecLines l = levels();
    const bool data_phase = mode_ == Mode::listen;  // interrupts enabled between bytes
    switch (rx_) {
    case Rx::wait_busy:  // a talker first holds CLK; only its release means "ready"
        if (!l.clk) return wait_input(t, PASS_US);
        rx_ = Rx::wait_talker;
        return true;
    case Rx::wait_talker:
        if (l.clk) {
            wait_input(t, PASS_US);
            if (data_phase && wake_ != NEVER) wake_ = after_interrupts(t, wake_);
            return false;
        }
        lines_at(t + (rom_ ? RFD_REACTION_US : 0), false, false, atn_ack_);  // ready for data
        rx_eoi_ = false;
        byte_start_ = t;
        timer_ = t + (rom_ ? RFD_REACTION_US + EOI_TIMER_US : EOI_TIMEOUT_US);
        rx_ = Rx::wait_start;
        return moved(t, RFD_REACTION_US + poll_phase(PASS_US));
    case Rx::wait_start:
        if (l.clk) {
            rx_bits_ = 0;
            rx_ = Rx::bit_released;
            return moved(t, poll_phase(BIT_PASS_US));
        }
        if (data_phase && t >= timer_) {
            // The talker keeps CLK released: end or identify. Acknowledge it.
            rx_eoi_ = true;
            const uint64_t at = t + (rom_ ? REACTION_US : 0);
            lines_at(at, true, false, atn_ack_);
            timer_ = at + EOI_ACK_US;
            rx_ = Rx::eoi_ack;
            return moved(t, REACTION_US);
        }
        return wait_input(t, PASS_US, data_phase ? timer_ : NEVER);
    case Rx::eoi_ack:
        if (t < timer_) return wait_until(timer_);
        set_lines(false, false, atn_ack_);
        rx_ = Rx::wait_start_after_eoi;
        return moved(t, poll_phase(PASS_US));
    case Rx::wait_start_after_eoi:
        if (!l.clk) return wait_input(t, PASS_US);
        rx_bits_ = 0;
        rx_ = Rx::bit_released;
        return moved(t, poll_phase(BIT_PASS_US));
    case Rx::bit_released:  // CLK pulled: wait for the bit to become valid
        if (l.clk) return wait_input(t, BIT_PASS_US);
        rx_byte_ = static_cast<uint8_t>((rx_byte_ >> 1) | (l.data ? 0x00 : 0x80));
        ++rx_bits_;
        rx_ = Rx::bit_asserted;
        return moved(t, poll_phase(PASS_US));
    case Rx::bit_asserted: {  // bit valid: wait for CLK to be pulled again
        if (!l.clk) return wait_input(t, PASS_US);
        if (rx_bits_ < 8) {
            rx_ = Rx::bit_released;
            return moved(t, poll_phase(BIT_PASS_US));
        }
        // Frame acknowledge; in a data transfer a controller interrupt that fell
        // due during the byte is served first.
        uint64_t ack = t + (rom_ ? REACTION_US : 0);
        if (data_phase) ack = after_interrupts(byte_start_, ack);
        lines_at(ack, true, false, atn_ack_);
        rx_ = Rx::wait_talker;
        if (mode_ == Mode::atn)
            atn_byte(rx_byte_);
        else
            data_byte(rx_byte_);
        return moved(t, ack - t + BYTE_STORE_US + poll_phase(PASS_US));
    }
    }
    return false;
}

bool Firmware::step_talk(uint64_t t)
{
    const IecLines l = levels();
    const auto timer_pending = [&] {
        if (t >= timer_) return false;
        wait_until(timer_);
        return true;
    };
    const uint64_t reaction = rom_ ? REACTION_US : 0;
    switch (tx_) {
    case Tx::hold:  // turnaround: the controller holds DATA and releases CLK
        if (l.clk) return wait_input(t, PASS_US);
        mode_ = Mode::talk;
        lines_at(t + reaction, false, true, false);
        timer_ = t + reaction + TALK_HOLD_US;
        tx_ = Tx::ready;
        return moved(t, reaction);
    case Tx::ready:
        if (timer_pending()) return false;
        set_lines(false, false, false);  // ready to send
        tx_ = Tx::wait_listener;
        return moved(t, poll_phase(PASS_US));
    case Tx::wait_listener:
        if (l.data) {
            wait_input(t, PASS_US);
            if (wake_ != NEVER) wake_ = after_interrupts(t, wake_);
            return false;
        }
        if (status_pos_ >= status_.size()) set_status(STATUS_OK);
        tx_byte_ = static_cast<uint8_t>(status_[status_pos_]);
        tx_last_ = status_pos_ + 1 == status_.size();
        timer_ = t + TALK_START_US;
        tx_ = tx_last_ ? Tx::eoi_wait_ack : Tx::start_delay;
        return true;
    case Tx::eoi_wait_ack:  // CLK stays released: the listener pulses DATA
        if (!l.data) return wait_input(t, PASS_US);
        tx_ = Tx::eoi_wait_release;
        return moved(t, poll_phase(PASS_US));
    case Tx::eoi_wait_release:
        if (l.data) return wait_input(t, PASS_US);
        timer_ = t + (rom_ ? REACTION_US : TALK_START_US);
        tx_ = Tx::start_delay;
        return true;
    case Tx::start_delay:
        if (timer_pending()) return false;
        tx_bit_ = 0;
        set_lines((tx_byte_ & 1) == 0, true, false);
        timer_ = t + BIT_SET_US;
        tx_ = Tx::bit_set;
        return true;
    case Tx::bit_set:
        if (timer_pending()) return false;
        set_lines(data_out_, false, false);  // bit valid
        timer_ = t + BIT_VALID_US;
        tx_ = Tx::bit_valid;
        return true;
    case Tx::bit_valid:
        if (timer_pending()) return false;
        if (++tx_bit_ < 8) {
            set_lines(((tx_byte_ >> tx_bit_) & 1) == 0, true, false);
            timer_ = t + BIT_SET_US;
            tx_ = Tx::bit_set;
        } else {
            set_lines(false, true, false);
            timer_ = t + FRAME_ACK_TIMEOUT_US;
            tx_ = Tx::wait_ack;
        }
        return moved(t, poll_phase(PASS_US));
    case Tx::wait_ack:
        if (l.data) {
            ++status_pos_;
            if (tx_last_) {
                set_status(STATUS_OK);  // read once, the message is gone
                set_lines(false, false, false);
                to_idle(t);
                return true;
            }
            timer_ = after_interrupts(t, t + reaction + BETWEEN_BYTES_US);
            tx_ = Tx::after_ack;
            return true;
        }
        if (t >= timer_) {
            add_log("firmware: talker byte not acknowledged; bus released");
            set_lines(false, false, false);
            to_idle(t);
            return true;
        }
        return wait_input(t, PASS_US, timer_);
    case Tx::after_ack:
        if (timer_pending()) return false;
        set_lines(false, false, false);
        tx_ = Tx::wait_listener;
        return moved(t, poll_phase(PASS_US));
    }
    return false;
}

void Firmware::atn_byte(uint8_t b)
{
    if (b == 0x3F) {  // UNLISTEN
        if (role_ == Role::listener) role_ = Role::none;
        primary_ours_ = false;
        return;
    }
    if (b == 0x5F) {  // UNTALK
        if (role_ == Role::talker) role_ = Role::none;
        primary_ours_ = false;
        return;
    }
    const int kind = b & 0xE0;
    const bool ours = (b & 0x1F) == device_;
    if (kind == 0x20) {  // LISTEN
        primary_ours_ = ours;
        if (ours) {
            role_ = Role::listener;
            channel_ = 0;
        }
        return;
    }
    if (kind == 0x40) {  // TALK: there is one talker on the bus
        primary_ours_ = ours;
        if (ours) {
            role_ = Role::talker;
            channel_ = 0;
        } else if (role_ == Role::talker) {
            role_ = Role::none;
        }
        return;
    }
    if (b >= 0x60 && primary_ours_) {  // secondary address (also OPEN $F0 / CLOSE $E0)
        channel_ = b & 0x0F;
        if (role_ == Role::listener && channel_ == 15) {
            command_.clear();
            command_overflow_ = false;
            command_pending_ = false;
        }
    }
    primary_ours_ = false;
}

void Firmware::data_byte(uint8_t b)
{
    if (channel_ != 15) return;
    if (command_.size() < COMMAND_BUFFER)
        command_.push_back(static_cast<char>(b));
    else
        command_overflow_ = true;
    command_pending_ = true;
}

// --- commands and jobs ----------------------------------------------------------

void Firmware::start_job(uint64_t t, Job job, uint64_t duration)
{
    mode_ = Mode::job;
    job_ = job;
    timer_ = t + (rom_ ? duration : 0);
    wake_ = timer_;
    atn_service_ = NEVER;
}

void Firmware::execute_command(uint64_t t)
{
    command_pending_ = false;
    job_command_.clear();
    job_command_.swap(command_);
    const bool overflow = command_overflow_;
    command_overflow_ = false;
    if (commands_.size() == COMMAND_LOG) commands_.erase(commands_.begin());
    commands_.push_back(job_command_);
    if (overflow) {
        set_status(STATUS_TOO_LONG);
        return;
    }
    start_job(t, Job::execute, COMMAND_US);
    if (!rom_) step_job(t);
}

void Firmware::set_motor_led(bool on)
{
    const uint8_t pb = drive_.peek(VIA2_PB);
    drive_.poke(VIA2_PB, static_cast<uint8_t>(on ? pb | VIA2_MOTOR_LED : pb & ~VIA2_MOTOR_LED));
}

void Firmware::step_head_towards(int halftrack)
{
    const uint8_t pb = drive_.peek(VIA2_PB);
    const int dir = halftrack > drive_.head_halftrack() ? 1 : -1;
    drive_.poke(VIA2_PB, static_cast<uint8_t>((pb & ~VIA2_STEPPER) | ((pb + dir) & VIA2_STEPPER)));
}

void Firmware::finish_initialise(uint64_t t, bool found)
{
    set_status(found ? STATUS_OK : STATUS_NO_HEADER);
    // The LED goes out with the job; the motor runs on a while.
    const uint8_t pb = drive_.peek(VIA2_PB);
    drive_.poke(VIA2_PB, static_cast<uint8_t>(pb & ~0x08));
    motor_off_at_ = t + MOTOR_RUN_ON_US;
    resume(t);
}

bool Firmware::step_job(uint64_t t)
{
    switch (job_) {
    case Job::none:
    case Job::back_to_idle:
        if (t < timer_) return wait_until(timer_);
        resume(t);
        return true;
    case Job::seek:
        if (t < timer_) return wait_until(timer_);
        if (drive_.head_halftrack() != HALFTRACK_DIRECTORY) {
            step_head_towards(HALFTRACK_DIRECTORY);
            timer_ = t + CONTROLLER_PERIOD_US;
            return wait_until(timer_);
        }
        job_ = Job::search;
        job_deadline_ = t + HEADER_SEARCH_US;
        header_bytes_ = -1;
        drive_.poke(VIA2_IFR, IFR_CA1);
        return true;
    case Job::search: {
        // Sync, then the first ten bytes after it: a header of track 18?
        if (t >= job_deadline_) {
            finish_initialise(t, false);
            return true;
        }
        const bool sync = (drive_.peek(VIA2_PB) & VIA2_SYNC) == 0;
        if (sync) {
            header_bytes_ = 0;
            drive_.poke(VIA2_IFR, IFR_CA1);
        } else if (drive_.peek(VIA2_IFR) & IFR_CA1) {
            const uint8_t byte = drive_.peek(VIA2_PA);
            drive_.poke(VIA2_IFR, IFR_CA1);
            if (header_bytes_ >= 0) {
                header_gcr_[header_bytes_++] = byte;
                if (header_bytes_ == 10) {
                    if (header_of_track(header_gcr_, DIRECTORY_TRACK)) {
                        finish_initialise(t, true);
                        return true;
                    }
                    header_bytes_ = -1;
                }
            }
        }
        return wait_until(t + HEADER_POLL_US);
    }
    case Job::execute:
        break;
    }
    if (t < timer_) return wait_until(timer_);

    std::string_view v(job_command_);
    const auto byte_at = [&](std::size_t i) { return static_cast<uint8_t>(v[i]); };
    if (v.starts_with("M-W") && v.size() >= 6) {
        const uint16_t addr = static_cast<uint16_t>(byte_at(3) | byte_at(4) << 8);
        const std::size_t count = byte_at(5);
        for (std::size_t i = 0; i < count && 6 + i < v.size(); ++i)
            drive_.poke(static_cast<uint16_t>(addr + i), byte_at(6 + i));
        set_status(STATUS_OK);
        resume(t);
        return true;
    }
    if (v.starts_with("M-E") && v.size() >= 5) {
        const uint16_t addr = static_cast<uint16_t>(byte_at(3) | byte_at(4) << 8);
        set_status(STATUS_OK);
        set_lines(false, false, false);
        // The DOS jumps there from its main loop: interrupts enabled, none pending.
        motor_off_at_ = NEVER;
        drive_.poke(VIA1_IFR, IFR_CA1);
        drive_.poke(VIA2_IFR, IFR_T1);
        drive_.cpu().p = static_cast<uint8_t>(drive_.cpu().p & ~Cpu6502::I);
        mode_ = Mode::cpu;
        job_ = Job::none;
        wake_ = NEVER;
        drive_.start_cpu(addr);
        return false;
    }
    if (v.ends_with('\r')) v.remove_suffix(1);
    if (v == "U0>M0") {
        mode_command_seen_ = true;
        set_status(STATUS_OK);
        resume(t);
        return true;
    }
    if (v == "I" || v == "I0") {
        if (!rom_) {
            drive_.set_head_halftrack(HALFTRACK_DIRECTORY);
            set_status(STATUS_OK);
            resume(t);
            return true;
        }
        set_motor_led(true);
        // The bit rate of track 18's zone.
        const uint8_t pb = drive_.peek(VIA2_PB);
        drive_.poke(VIA2_PB, static_cast<uint8_t>((pb & ~VIA2_BIT_RATE) | DIRECTORY_BIT_RATE));
        motor_off_at_ = NEVER;
        job_ = Job::seek;
        timer_ = t;
        return true;
    }
    set_status(STATUS_SYNTAX);
    resume(t);
    return true;
}

}  // namespace sim
