#include "sim/firmware.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "sim/drive.h"

namespace sim {
namespace {

constexpr uint16_t VIA1_PB = 0x1800;
constexpr uint16_t VIA1_DDRB = 0x1802;
constexpr uint16_t VIA2_PB = 0x1C00;
constexpr uint16_t VIA2_DDRB = 0x1C02;
constexpr uint16_t VIA2_DDRA = 0x1C03;
constexpr uint16_t VIA2_PCR = 0x1C0C;

constexpr uint8_t PB_DATA_OUT = 0x02;
constexpr uint8_t PB_CLK_OUT = 0x08;
constexpr uint8_t PB_ATN_ACK = 0x10;
constexpr uint8_t VIA1_DDRB_FIRMWARE = PB_DATA_OUT | PB_CLK_OUT | PB_ATN_ACK;  // $1A
constexpr uint8_t VIA2_DDRB_FIRMWARE = 0x6F;  // stepper, motor, LED, bit rate out; WP, SYNC in
constexpr uint8_t VIA2_MOTOR_LED = 0x0C;
constexpr uint8_t VIA2_PCR_READ = 0xEE;

constexpr uint16_t ROM_ERROR_MESSAGE = 0xE6C1;  // A = error code: message into the status channel
constexpr uint16_t ROM_HAND_BACK = 0xEB22;      // back into the firmware's initialisation

constexpr int HALFTRACK_DIRECTORY = 36;  // track 18

// Device-side bus timing, µs (see the header).
constexpr uint64_t EOI_TIMEOUT_US = 200;
constexpr uint64_t EOI_ACK_US = 80;
constexpr uint64_t TALK_HOLD_US = 80;
constexpr uint64_t TALK_START_US = 20;
constexpr uint64_t BIT_SET_US = 60;
constexpr uint64_t BIT_VALID_US = 70;
constexpr uint64_t FRAME_ACK_TIMEOUT_US = 1000;
constexpr uint64_t BETWEEN_BYTES_US = 60;

// Bound of immediate state changes at one moment; far above what one step needs.
constexpr int MAX_STEPS_AT_ONCE = 64;

const char STATUS_OK[] = "00, OK,00,00\r";
const char STATUS_SYNTAX[] = "31,SYNTAX ERROR,00,00\r";
const char STATUS_TOO_LONG[] = "32,SYNTAX ERROR,00,00\r";

}  // namespace

std::string Firmware::identification_message(bool is_1571)
{
    return is_1571 ? "73,CBM DOS V3.0 1571,00,00\r" : "73,CBM DOS V2.6 1541,00,00\r";
}

Firmware::Firmware(Drive& drive, const IecBus& bus) : drive_(drive), bus_(bus), status_(STATUS_OK)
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
    data_out_ = data;
    clk_out_ = clk;
    atn_ack_ = atn_ack;
    drive_.poke(VIA1_PB,
                static_cast<uint8_t>((data ? PB_DATA_OUT : 0) | (clk ? PB_CLK_OUT : 0) | (atn_ack ? PB_ATN_ACK : 0)));
}

void Firmware::init_vias()
{
    drive_.poke(VIA1_DDRB, VIA1_DDRB_FIRMWARE);
    set_lines(false, false, false);
    drive_.poke(VIA2_DDRB, VIA2_DDRB_FIRMWARE);
    drive_.poke(VIA2_PB, static_cast<uint8_t>(drive_.peek(VIA2_PB) & ~VIA2_MOTOR_LED));
    drive_.poke(VIA2_DDRA, 0x00);
    drive_.poke(VIA2_PCR, VIA2_PCR_READ);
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
    drive_.poke(VIA1_DDRB, VIA1_DDRB_FIRMWARE);
    set_lines(false, false, false);
    role_ = Role::none;
    mode_ = Mode::idle;
    wake_ = t;
}

bool Firmware::rom_trap(uint16_t pc)
{
    const uint64_t t = drive_.now();
    switch (pc) {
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
        break;
    }
    case ROM_HAND_BACK:
        init_vias();
        set_status(identification_message(drive_.model() == DriveModel::d1571));
        break;
    default: {
        char text[80];
        std::snprintf(text, sizeof text, "firmware: ROM routine $%04X is not modelled; CPU parked", pc);
        add_log(text);
        break;
    }
    }
    drive_.park_cpu();
    resume(t);
    return true;
}

void Firmware::tick(uint64_t from, uint64_t to)
{
    if (mode_ == Mode::off || mode_ == Mode::reset) return;
    if (mode_ == Mode::cpu) {
        if (drive_.cpu_running()) return;
        resume(from);  // parked by someone else
    }
    // Inputs change only between slices, so every slice starts with a look at
    // them; within the slice only timers move the state on.
    uint64_t t = from;
    for (;;) {
        int n = 0;
        while (step(t))
            if (++n == MAX_STEPS_AT_ONCE) {
                add_log("firmware: state machine does not settle");
                wait_input();
                break;
            }
        if (wake_ >= to || mode_ == Mode::cpu) break;
        if (wake_ <= t) {  // a state that neither moved on nor set a later time
            add_log("firmware: state machine stalled");
            wait_input();
            break;
        }
        t = wake_;
    }
}

bool Firmware::step(uint64_t t)
{
    if (mode_ == Mode::booting) {
        if (t < timer_) {
            wait_time(timer_);
            return false;
        }
        device_ = 8 + ((drive_.peek(VIA1_PB) >> 5) & 3);
        mode_ = Mode::idle;
        return true;
    }
    if (!answering()) {
        wait_input();
        return false;
    }
    const bool atn = levels().atn;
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
        wait_input();
        return false;
    }
}

void Firmware::enter_atn(uint64_t)
{
    // The hardware already pulls DATA (ATN in XOR ATN acknowledge); the ROM sets
    // the acknowledge and keeps DATA pulled itself until it is ready for a byte.
    mode_ = Mode::atn;
    set_lines(true, false, true);
    rx_ = Rx::wait_busy;
    primary_ours_ = false;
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
    mode_ = Mode::idle;
    set_lines(false, false, false);
    if (command_pending_) execute_command(t);
}

bool Firmware::step_receive(uint64_t t)
{
    const IecLines l = levels();
    switch (rx_) {
    case Rx::wait_busy:  // a talker first holds CLK; only its release means "ready"
        if (!l.clk) {
            wait_input();
            return false;
        }
        rx_ = Rx::wait_talker;
        return true;
    case Rx::wait_talker:
        if (l.clk) {
            wait_input();
            return false;
        }
        set_lines(false, false, atn_ack_);  // ready for data
        rx_eoi_ = false;
        timer_ = t + EOI_TIMEOUT_US;
        rx_ = Rx::wait_start;
        return true;
    case Rx::wait_start:
        if (l.clk) {
            rx_bits_ = 0;
            rx_ = Rx::bit_released;
            return true;
        }
        if (mode_ == Mode::listen && t >= timer_) {
            // The talker keeps CLK released: end or identify. Acknowledge it.
            rx_eoi_ = true;
            set_lines(true, false, atn_ack_);
            timer_ = t + EOI_ACK_US;
            rx_ = Rx::eoi_ack;
            return true;
        }
        wait_input(mode_ == Mode::listen ? timer_ : NEVER);
        return false;
    case Rx::eoi_ack:
        if (t < timer_) {
            wait_time(timer_);
            return false;
        }
        set_lines(false, false, atn_ack_);
        rx_ = Rx::wait_start_after_eoi;
        return true;
    case Rx::wait_start_after_eoi:
        if (!l.clk) {
            wait_input();
            return false;
        }
        rx_bits_ = 0;
        rx_ = Rx::bit_released;
        return true;
    case Rx::bit_released:  // CLK pulled: wait for the bit to become valid
        if (l.clk) {
            wait_input();
            return false;
        }
        rx_byte_ = static_cast<uint8_t>((rx_byte_ >> 1) | (l.data ? 0x00 : 0x80));
        ++rx_bits_;
        rx_ = Rx::bit_asserted;
        return true;
    case Rx::bit_asserted:  // bit valid: wait for CLK to be pulled again
        if (!l.clk) {
            wait_input();
            return false;
        }
        if (rx_bits_ < 8) {
            rx_ = Rx::bit_released;
            return true;
        }
        set_lines(true, false, atn_ack_);  // frame acknowledge
        rx_ = Rx::wait_talker;
        if (mode_ == Mode::atn)
            atn_byte(rx_byte_);
        else
            data_byte(rx_byte_);
        return true;
    }
    return false;
}

bool Firmware::step_talk(uint64_t t)
{
    const IecLines l = levels();
    const auto timer_pending = [&] {
        if (t >= timer_) return false;
        wait_time(timer_);
        return true;
    };
    switch (tx_) {
    case Tx::hold:  // turnaround: the controller holds DATA and releases CLK
        if (l.clk) {
            wait_input();
            return false;
        }
        mode_ = Mode::talk;
        set_lines(false, true, false);
        timer_ = t + TALK_HOLD_US;
        tx_ = Tx::ready;
        return true;
    case Tx::ready:
        if (timer_pending()) return false;
        set_lines(false, false, false);  // ready to send
        tx_ = Tx::wait_listener;
        return true;
    case Tx::wait_listener:
        if (l.data) {
            wait_input();
            return false;
        }
        if (status_pos_ >= status_.size()) set_status(STATUS_OK);
        tx_byte_ = static_cast<uint8_t>(status_[status_pos_]);
        tx_last_ = status_pos_ + 1 == status_.size();
        timer_ = t + TALK_START_US;
        tx_ = tx_last_ ? Tx::eoi_wait_ack : Tx::start_delay;
        return true;
    case Tx::eoi_wait_ack:  // CLK stays released: the listener pulses DATA
        if (!l.data) {
            wait_input();
            return false;
        }
        tx_ = Tx::eoi_wait_release;
        return true;
    case Tx::eoi_wait_release:
        if (l.data) {
            wait_input();
            return false;
        }
        timer_ = t + TALK_START_US;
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
        return true;
    case Tx::wait_ack:
        if (l.data) {
            ++status_pos_;
            if (tx_last_) {
                set_status(STATUS_OK);  // read once, the message is gone
                set_lines(false, false, false);
                mode_ = Mode::idle;
                return true;
            }
            timer_ = t + BETWEEN_BYTES_US;
            tx_ = Tx::after_ack;
            return true;
        }
        if (t >= timer_) {
            add_log("firmware: talker byte not acknowledged; bus released");
            set_lines(false, false, false);
            mode_ = Mode::idle;
            return true;
        }
        wait_input(timer_);
        return false;
    case Tx::after_ack:
        if (timer_pending()) return false;
        set_lines(false, false, false);
        tx_ = Tx::wait_listener;
        return true;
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

void Firmware::execute_command(uint64_t)
{
    command_pending_ = false;
    std::string cmd;
    cmd.swap(command_);
    const bool overflow = command_overflow_;
    command_overflow_ = false;
    if (commands_.size() == COMMAND_LOG) commands_.erase(commands_.begin());
    commands_.push_back(cmd);

    if (overflow) {
        set_status(STATUS_TOO_LONG);
        return;
    }
    std::string_view v(cmd);
    const auto byte_at = [&](std::size_t i) { return static_cast<uint8_t>(v[i]); };
    if (v.starts_with("M-W") && v.size() >= 6) {
        const uint16_t addr = static_cast<uint16_t>(byte_at(3) | byte_at(4) << 8);
        const std::size_t count = byte_at(5);
        for (std::size_t i = 0; i < count && 6 + i < v.size(); ++i)
            drive_.poke(static_cast<uint16_t>(addr + i), byte_at(6 + i));
        set_status(STATUS_OK);
        return;
    }
    if (v.starts_with("M-E") && v.size() >= 5) {
        const uint16_t addr = static_cast<uint16_t>(byte_at(3) | byte_at(4) << 8);
        set_status(STATUS_OK);
        set_lines(false, false, false);
        mode_ = Mode::cpu;
        wake_ = NEVER;
        drive_.start_cpu(addr);
        return;
    }
    if (v.ends_with('\r')) v.remove_suffix(1);
    if (v == "U0>M0") {
        mode_command_seen_ = true;
        set_status(STATUS_OK);
        return;
    }
    if (v == "I" || v == "I0") {
        drive_.set_head_halftrack(HALFTRACK_DIRECTORY);
        set_status(STATUS_OK);
        return;
    }
    set_status(STATUS_SYNTAX);
}

}  // namespace sim
