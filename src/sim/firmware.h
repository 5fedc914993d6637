// Stand-in for the drive's ROM (DOS). The real ROM is not available; this C++
// does what the host program relies on, and nothing more, in the drive's virtual
// time. It works the drive only through its registers: it pulls and releases the
// bus through VIA1 port B ($1800: bit 1 DATA out, bit 3 CLK out, bit 4 ATN
// acknowledge), and leaves VIA1 and VIA2 in the state the ROM would leave them.
//
// What the host sends and what it relies on:
//
// | host sends                                   | the stand-in                                      |
// |----------------------------------------------|---------------------------------------------------|
// | any byte under ATN                           | pulls DATA at once (hardware: ATN in XOR ATN ack) |
// |                                              | and takes the byte as a listener                  |
// | LISTEN $20+dev, secondary $6F                | listens on the command channel (dev: 8 + VIA1     |
// |                                              | PB5-6 jumpers)                                    |
// | data bytes, EOI on the last of each write    | stores them; executes the command at UNLISTEN     |
// | "M-W" lo hi n, n bytes (several writes)      | stores the bytes in drive memory from lo/hi on    |
// | "M-E" lo hi                                  | Drive::start_cpu(lo/hi) after ATN is released     |
// | "U0>M0"                                      | recorded (the simulated 1571 runs at 1 MHz anyway)|
// | "I0" (or "I")                                | head to halftrack 36                              |
// | TALK $40+dev, secondary $6F, then reads      | talker: sends the status text, EOI on its last    |
// |                                              | byte; afterwards the status is "00, OK,00,00\r"   |
// | UNLISTEN $3F / UNTALK $5F                    | releases the bus                                  |
// | RESET pulled                                 | CPU parked; BOOT_US after release it answers again|
// | code jumping to $E6C1 (A = $73)              | status := "73,CBM DOS V2.6 1541,00,00\r" (1541)   |
// |                                              | or "73,CBM DOS V3.0 1571,00,00\r" (1571; its      |
// |                                              | character 18 is '7'); CPU parked, stand-in resumes|
// | code jumping to $EB22                        | hand-back: VIAs re-initialised, CPU parked,       |
// |                                              | stand-in resumes with the power-on status         |
//
// Status after power-on, reset or hand-back: the identification message (as the
// real DOS does). After every command: "00, OK,00,00\r"; an unknown command gives
// "31,SYNTAX ERROR,00,00\r", one longer than the command buffer "32,SYNTAX
// ERROR,00,00\r". A TALK on another channel finds no talker (lines released);
// data to other channels is acknowledged and dropped. A jump into any other ROM
// address is logged and parks the CPU.
//
// State an uploaded program starts from (M-E): VIA1 DDRB $1A (bits 1, 3, 4
// outputs), port B $00 (lines released, ATN acknowledge clear); VIA2 DDRB $6F,
// port B with motor and LED off and the stepper phase of the head, DDRA $00 (read
// mode), PCR $EE.
//
// Bus timing (device side): a listener releases DATA as soon as the talker
// releases CLK; CLK still released 200 µs later is EOI, acknowledged by pulling
// DATA 80 µs; the frame acknowledge comes as the talker pulls CLK after bit 7. As
// talker: CLK pulled 80 µs after the turnaround, then released (ready); 20 µs
// after the listener releases DATA it pulls CLK (for the last byte it first waits
// for the EOI acknowledge pulse); each bit is set while CLK is pulled (60 µs) and
// valid while CLK is released (70 µs); it waits up to 1000 µs for the frame
// acknowledge. Asserting ATN aborts whatever the stand-in is doing.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "sim/iec_bus.h"

namespace sim {

class Drive;

class Firmware {
public:
    // From the end of a reset (or power-on) until the stand-in answers on the bus.
    static constexpr uint64_t BOOT_US = 250'000;

    // Installs itself as the drive's ROM trap and firmware tick; the drive and the
    // bus must outlive it. Starts powered off: call power_on.
    Firmware(Drive& drive, const IecBus& bus);
    ~Firmware();
    Firmware(const Firmware&) = delete;
    Firmware& operator=(const Firmware&) = delete;

    void power_on(uint64_t at);        // cold start at drive time `at`
    void reset_asserted();             // RESET pulled: CPU parked, silent
    void reset_released(uint64_t at);  // boots again

    // Bus address, from the VIA1 jumpers.
    int device() const { return device_; }
    // In control and answering (booted, no uploaded code running, not in reset).
    bool answering() const;
    // The status text still to be sent by the next TALK on channel 15.
    std::string status() const { return status_.substr(status_pos_); }
    // Every command executed, as received (bounded to the last COMMAND_LOG).
    const std::vector<std::string>& commands() const { return commands_; }
    bool mode_command_seen() const { return mode_command_seen_; }
    // Where what the stand-in does not model is reported (jumps into other ROM
    // routines, a talker byte nobody acknowledged); default: standard error.
    void set_log(std::function<void(const std::string&)> log) { log_ = std::move(log); }

    static std::string identification_message(bool is_1571);

    static constexpr std::size_t COMMAND_LOG = 256;
    static constexpr std::size_t COMMAND_BUFFER = 64;

private:
    enum class Mode { off, reset, booting, idle, atn, listen, turnaround, talk, cpu };
    enum class Rx { wait_busy, wait_talker, wait_start, eoi_ack, wait_start_after_eoi, bit_released, bit_asserted };
    enum class Tx {
        hold,
        ready,
        wait_listener,
        eoi_wait_ack,
        eoi_wait_release,
        start_delay,
        bit_set,
        bit_valid,
        wait_ack,
        after_ack
    };
    enum class Role { none, listener, talker };
    static constexpr uint64_t NEVER = std::numeric_limits<uint64_t>::max();

    void tick(uint64_t from, uint64_t to);
    bool rom_trap(uint16_t pc);

    // One evaluation of the current state at time t; true when it changed state
    // and wants to run again at once.
    bool step(uint64_t t);
    bool step_receive(uint64_t t);
    bool step_talk(uint64_t t);
    void wait_input(uint64_t deadline = NEVER) { wake_ = deadline; }
    void wait_time(uint64_t at) { wake_ = at; }

    void enter_atn(uint64_t t);
    void leave_atn(uint64_t t);
    void atn_byte(uint8_t b);
    void data_byte(uint8_t b);
    void execute_command(uint64_t t);
    void set_status(std::string text);
    void resume(uint64_t t);
    void init_vias();
    void set_lines(bool data, bool clk, bool atn_ack);
    void add_log(std::string line);

    IecLines levels() const { return bus_.levels(); }

    Drive& drive_;
    const IecBus& bus_;
    Mode mode_ = Mode::off;
    uint64_t wake_ = NEVER;
    uint64_t timer_ = 0;  // deadline or reference time of the current state

    // Our pulls, as written to VIA1 port B.
    bool data_out_ = false, clk_out_ = false, atn_ack_ = false;

    Rx rx_ = Rx::wait_talker;
    int rx_bits_ = 0;
    uint8_t rx_byte_ = 0;
    bool rx_eoi_ = false;

    Tx tx_ = Tx::hold;
    int tx_bit_ = 0;
    uint8_t tx_byte_ = 0;
    bool tx_last_ = false;

    Role role_ = Role::none;
    int channel_ = 0;
    bool primary_ours_ = false;
    bool command_pending_ = false;
    std::string command_;
    bool command_overflow_ = false;

    int device_ = 8;
    std::string status_;
    std::size_t status_pos_ = 0;
    std::vector<std::string> commands_;
    bool mode_command_seen_ = false;
    std::function<void(const std::string&)> log_;
};

}  // namespace sim
