// Stand-in for the drive's ROM (DOS). The real ROM is not available; this C++
// does what the host program relies on, and nothing more, in the drive's virtual
// time. It works the drive only through its registers: it pulls and releases the
// bus through VIA1 port B ($1800: bit 1 DATA out, bit 3 CLK out, bit 4 ATN
// acknowledge), works motor, LED and stepper through VIA2 port B, reads the disk
// through VIA2 (SYNC, byte-ready flag, port A latch), and leaves VIA1 and VIA2 in
// the state the ROM would leave them (Drive::set_dos_io).
//
// What the host sends and what it relies on:
//
// | host sends                                   | the stand-in                                      |
// |----------------------------------------------|---------------------------------------------------|
// | any byte under ATN                           | the hardware pulls DATA at once (ATN in XOR ATN   |
// |                                              | ack); the ROM takes the byte as a listener        |
// | LISTEN $20+dev, secondary $6F                | listens on the command channel (dev: 8 + VIA1     |
// |                                              | PB5-6 jumpers)                                    |
// | data bytes, EOI on the last of each write    | stores them; executes the command at UNLISTEN     |
// | "M-W" lo hi n, n bytes (several writes)      | stores the bytes in drive memory from lo/hi on    |
// | "M-E" lo hi                                  | Drive::start_cpu(lo/hi) after ATN is released     |
// | "U0>M0"                                      | recorded (the simulated 1571 runs at 1 MHz anyway)|
// | "I0" (or "I")                                | motor on, head to halftrack 36, a block header of |
// |                                              | track 18 read from the disk; "21,READ ERROR,18,00"|
// |                                              | when none comes (no disk, unformatted)            |
// | TALK $40+dev, secondary $6F, then reads      | talker: sends the status text, EOI on its last    |
// |                                              | byte; afterwards the status is "00, OK,00,00\r"   |
// | UNLISTEN $3F / UNTALK $5F                    | releases the bus                                  |
// | RESET pulled                                 | CPU parked; BOOT_US after release it answers again|
// | code jumping to $E6C1 (A = $73)              | status := "73,CBM DOS V2.6 1541,00,00\r" (1541)   |
// |                                              | or "73,CBM DOS V3.0 1571,00,00\r" (1571; its      |
// |                                              | character 18 is '7'); CPU parked, stand-in resumes|
// | code jumping to $EB22                        | hand-back: VIAs re-initialised, CPU parked,       |
// |                                              | stand-in resumes with the power-on status         |
// | an interrupt in uploaded code (vector $FE67) | the controller interrupt: timer 1 and ATN flags   |
// |                                              | cleared, back to the code (RTI)                   |
//
// Status after power-on, reset or hand-back: the identification message (as the
// real DOS does). After every command: "00, OK,00,00\r"; an unknown command gives
// "31,SYNTAX ERROR,00,00\r", one longer than the command buffer "32,SYNTAX
// ERROR,00,00\r". A TALK on another channel finds no talker (lines released);
// data to other channels is acknowledged and dropped. Uploaded code that enters
// any other ROM address would run ROM code that is not modelled: that throws
// ModelError, out of the drive's run, so that no test can pass over it.
//
// State an uploaded program starts from (M-E): the VIAs as the DOS sets them
// (Drive::set_dos_io), port B $00 (lines released, ATN acknowledge clear), motor
// and LED as the DOS left them, the stepper phase of the head, interrupts enabled
// (the CPU's I flag clear) with no interrupt pending.
//
// Bus timing (device side), in both models: CLK still released 200 µs after the
// listener's ready-for-data is EOI, acknowledged by pulling DATA 80 µs; as talker:
// CLK pulled 80 µs after the turnaround, then released (ready); 20 µs after the
// listener releases DATA it pulls CLK (for the last byte it first waits for the
// EOI acknowledge pulse); each bit is set while CLK is pulled (60 µs) and valid
// while CLK is released (70 µs); it waits up to 1000 µs for the frame
// acknowledge. Asserting ATN aborts whatever the stand-in is doing.
//
// ROM timing (Realism::rom_timing; ours, from the cycle counts of the loops a
// ROM of this kind runs, all within the serial bus's published rules):
//  - ATN is answered through the interrupt: 35 µs from the ATN edge to the ROM's
//    first action (entry and source test); a controller interrupt in progress, or
//    a command still executing, finishes first. Meanwhile the hardware holds DATA.
//  - Waits are polling loops: 20 µs a pass where the loop also tests ATN (talker
//    ready, start of a byte, the CLK edge of the next bit, the frame acknowledge),
//    13 µs in the bit loop (CLK released; DATA is read in the same pass). A CLK
//    pulse shorter than a pass may be missed: a talker's bit set-up under 20 µs,
//    or a data-valid time under 13 µs, garbles bytes.
//  - From a poll to the line change it makes: 6 µs (ready for data), 10 µs (frame
//    acknowledge, EOI acknowledge, talker's CLK). The listener's EOI timer runs
//    210 µs from ready-for-data; a received byte takes 40 µs to store before the
//    next ready-for-data.
//  - The controller interrupt (VIA2 timer 1, every $3A00 cycles, 14.8 ms) runs
//    200 µs while no job is queued. Between the bytes of a data transfer, and
//    before the acknowledge of a received data byte, interrupts are enabled: an
//    interrupt that fell due runs first, so a frame acknowledge can come 200 µs
//    late (the bus allows 1000).
//  - Commands execute 600 µs after UNLISTEN; "I0" runs the motor up, steps the
//    head one halftrack per controller interrupt, and reads until a header of
//    track 18 decodes (on a disk just spun up: some 300 ms), at most 5
//    revolutions; the motor runs 1 s after the job.
//  - The identification routine returns to the idle loop 2 ms after it is
//    entered, the hand-back 20 ms after.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/iec_bus.h"

namespace sim {

class Drive;

// The simulation reached something it does not model (a ROM routine): what the
// real drive would do from there is unknown.
class ModelError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

class Firmware {
public:
    // From the end of a reset (or power-on) until the stand-in answers on the bus.
    static constexpr uint64_t BOOT_US = 250'000;

    // Installs itself as the drive's ROM trap and firmware tick; the drive and the
    // bus must outlive it. Starts powered off: call power_on. Takes its timing
    // from the drive's Realism.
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
    // A command (or job) is being executed: ATN waits for its end.
    bool busy() const { return mode_ == Mode::job; }
    // The status text still to be sent by the next TALK on channel 15.
    std::string status() const { return status_.substr(status_pos_); }
    // Every command executed, as received (bounded to the last COMMAND_LOG).
    const std::vector<std::string>& commands() const { return commands_; }
    bool mode_command_seen() const { return mode_command_seen_; }
    // Where what the stand-in does not answer is reported (a talker byte nobody
    // acknowledged); default: standard error.
    void set_log(std::function<void(const std::string&)> log) { log_ = std::move(log); }

    static std::string identification_message(bool is_1571);

    static constexpr std::size_t COMMAND_LOG = 256;
    static constexpr std::size_t COMMAND_BUFFER = 64;

private:
    enum class Mode { off, reset, booting, idle, job, atn, listen, turnaround, talk, cpu };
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
    enum class Job { none, execute, seek, search, back_to_idle };
    enum class Role { none, listener, talker };
    static constexpr uint64_t NEVER = std::numeric_limits<uint64_t>::max();

    void tick(uint64_t from, uint64_t to);
    bool rom_trap(uint16_t pc);
    void interrupt_return(uint64_t service_us);

    // One evaluation of the current state at time t (with ROM timing: one pass
    // of the polling loop); true when it changed state and wants to run again at
    // once.
    bool step(uint64_t t);
    bool step_receive(uint64_t t);
    bool step_talk(uint64_t t);
    bool step_job(uint64_t t);

    // Waits: for an input, polled every `pass` µs (with ROM timing), at the
    // latest until `deadline`; for a time.
    bool wait_input(uint64_t t, uint64_t pass, uint64_t deadline = NEVER);
    bool wait_until(uint64_t at)
    {
        wake_ = at;
        return false;
    }
    // The state has moved on; its first poll comes `reaction` µs after t (the
    // line changes of the move were made with lines_at(t + reaction)).
    bool moved(uint64_t t, uint64_t reaction);
    // The controller interrupt: when the next one falls due after `t`, and when
    // the loop polling at t may poll again.
    uint64_t next_interrupt(uint64_t t) const;
    uint64_t interrupt_running_until(uint64_t t) const;
    uint64_t after_interrupts(uint64_t from, uint64_t t);
    uint64_t poll_phase(uint64_t pass);

    void enter_atn(uint64_t t);
    void leave_atn(uint64_t t);
    void atn_byte(uint8_t b);
    void data_byte(uint8_t b);
    void execute_command(uint64_t t);
    void start_job(uint64_t t, Job job, uint64_t duration);
    void finish_initialise(uint64_t t, bool found);
    void set_status(std::string text);
    void resume(uint64_t t);
    void to_idle(uint64_t t);
    void init_vias();
    void set_lines(bool data, bool clk, bool atn_ack);
    void lines_at(uint64_t at, bool data, bool clk, bool atn_ack);
    void apply_pending(uint64_t t);
    void add_log(std::string line);
    void step_head_towards(int halftrack);
    void set_motor_led(bool on);

    IecLines levels() const { return bus_.levels(); }

    Drive& drive_;
    const IecBus& bus_;
    const bool rom_;  // ROM reaction times
    Mode mode_ = Mode::off;
    uint64_t wake_ = NEVER;
    uint64_t timer_ = 0;  // deadline or reference time of the current state
    uint64_t rng_;

    // Our pulls, as written to VIA1 port B, and a change still to come.
    bool data_out_ = false, clk_out_ = false, atn_ack_ = false;
    uint64_t pending_at_ = NEVER;
    bool pending_data_ = false, pending_clk_ = false, pending_ack_ = false;

    bool atn_seen_ = false;          // ATN level at the last look (edges start the interrupt)
    uint64_t atn_service_ = NEVER;   // when the ROM's ATN service begins
    uint64_t interrupts_from_ = 0;   // the controller interrupt's first time (its timer's start)
    uint64_t interrupt_done_ = 0;    // the last controller interrupt served ran until then
    uint64_t byte_start_ = 0;        // when the byte being received began
    uint64_t motor_off_at_ = NEVER;  // the DOS switches the motor off after a job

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

    // The job in progress (Mode::job).
    Job job_ = Job::none;
    std::string job_command_;
    uint64_t job_deadline_ = 0;
    int header_bytes_ = -1;  // GCR bytes collected after a sync (-1: waiting for one)
    uint8_t header_gcr_[10] = {};

    int device_ = 8;
    std::string status_;
    std::size_t status_pos_ = 0;
    std::vector<std::string> commands_;
    bool mode_command_seen_ = false;
    std::function<void(const std::string&)> log_;
};

}  // namespace sim
