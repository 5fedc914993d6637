/*
 * Plays the drive's end of the parallel link for the host-logic tests: the iec functions at the
 * end are answered from one global ScriptedDrive instead of hardware. Bytes the host writes pass
 * through receive, which assembles them into frames and hands complete ones to execute; that
 * queues reply bytes or arms a track stream, which the burst reads then hand out. Mistakes in the
 * protocol are collected as faults rather than thrown, and TearDown turns them into test failures.
 * Clock, delays and console output are kept in globals as well, and SetUp resets them all before a
 * test runs.
 */
#include "hostlogic/scripted_drive.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>

#include "common/types.h"
#include "drivecode/commands.h"
#include "gcr/gcr.h"
#include "iec/cbm.h"
#include "iec/ports.h"
#include "iec/serial_bus.h"
#include "iec/track_stream.h"
#include "platform/platform.h"

namespace hostlogic {
namespace {

ScriptedDrive the_drive;
// Simulated time: it moves only when the host calls delay, so waits cost no real time and timings
// are repeatable.
long clock_ms = 0;
std::vector<unsigned> delay_log;
std::vector<Written> write_log;

// A frame is these four bytes, the command number, then as many parameters as PARAMS gives.
constexpr uint8_t PREAMBLE[4] = {0x00, 0x55, 0xAA, 0xFF};
constexpr uint8_t LEAD_BYTE = 0xA5;     // first byte of a read command's answer, meaningless
constexpr uint8_t STARTUP_BYTE = 0x01;  // sent once by a freshly started drive program
constexpr int PARTIAL_STREAM = 100;     // bytes a failing stream delivers
constexpr int UPLOAD_BASE = 0x0300;

// Parameter bytes per command number; -1 for the commands the host never sends.
constexpr int PARAMS[18] = {1, 2, 0, 0, -1, 3, 0, 0, 0, -1, 0, 1, 0, -1, -1, -1, 0, -1};
constexpr uint8_t WRITE_ESCAPE = 0x01;  // command 11 writes it as $00

// Recording instead of throwing lets the host code run on; the first entry is the one reported,
// since later ones may just follow from it.
void fault(std::string what) { the_drive.faults.push_back(std::move(what)); }

void reply(std::initializer_list<uint8_t> bytes)
{
    the_drive.replies.insert(the_drive.replies.end(), bytes.begin(), bytes.end());
}

// The array runs from density 3 down to 0, hence the 3 - density index: halftrack 10 is track 5,
// density 3, giving {100, 10, 10, 10}.
Stats standard_stats(int halftrack)
{
    // Halftracks 0 and 1 would give track 0 and index -1; the clamp keeps the map index within 0
    // to 41.
    const int track = std::clamp(halftrack / 2, 1, 42);
    Stats s{10, 10, 10, 10};
    s[static_cast<std::size_t>(3 - gcr::speed_map_1541[track - 1])] = 100;
    return s;
}

// A read of the halftrack: what was written there, repeated to a stream's
// length; else an unformatted track.
std::vector<uint8_t> surface(int halftrack)
{
    std::vector<uint8_t> out(korvath::RAW_TRACK_SIZE, 0);
    const auto it = the_drive.written.find(halftrack);
    // An emptied revolution counts as unformatted too, which also keeps the modulo below from
    // dividing by zero.
    if (it == the_drive.written.end() || it->second.first.empty()) return out;
    const std::vector<uint8_t>& rev = it->second.first;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = rev[i % rev.size()];
    return out;
}

// The frame is logged before it is acted on, so tests see unexpected commands in the sequence as
// well.
void execute(const Frame& f)
{
    ScriptedDrive& d = the_drive;
    d.frames.push_back(f);
    switch (f.number) {
    case 0:
        d.head = f.params[0];
        reply({d.step_completion});
        break;
    case 1:
    case 5:
        // Both commands carry the rate in bits 5-6 of their last parameter, although their lengths
        // differ: 0x40 gives 2.
        d.bit_rate = f.params.back() >> 5 & 3;
        reply({0});
        break;
    case 2:
        d.program_running = false;
        break;
    case 3:
    case 8:
        // The host has to read this byte before it takes the stream, because the stream is refused
        // while replies are queued.
        reply({LEAD_BYTE});
        d.stream = d.track_data ? d.track_data(d.head) : surface(d.head);
        if (d.stream.size() != korvath::RAW_TRACK_SIZE) fault("scripted track is not 8192 bytes");
        // Forces the full length even after the fault, so the copies made from the stream later
        // stay in bounds.
        d.stream.resize(korvath::RAW_TRACK_SIZE);
        d.stream_pending = true;
        break;
    case 6: {
        uint8_t status = 0;
        // With no scripted reply left, a check answers 0x00, neither of the two flags.
        if (!d.sync_replies.empty()) {
            status = d.sync_replies.front();
            d.sync_replies.pop_front();
        }
        reply({status});
        break;
    }
    case 7: {
        Stats s = standard_stats(d.head);
        // Scripted counts go first; once they run out, the halftrack's standard density wins
        // again.
        if (!d.stats_replies.empty()) {
            s = d.stats_replies.front();
            d.stats_replies.pop_front();
        }
        reply({s[0], s[1], s[2], s[3], 0});
        break;
    }
    case 10:
        // Without the cable on the chosen port the data lines float high.
        for (int i = 0; i < 256; ++i) d.replies.push_back(d.port == d.cable_port ? static_cast<uint8_t>(i) : 0xFF);
        reply({0});
        break;
    // Sends no reply: the next thing due is the write-data stream, and a single byte arriving
    // instead is a fault.
    case 11:
        d.write_pending = true;
        break;
    case 12: {
        const int bytes = d.capacity[static_cast<std::size_t>(d.bit_rate)];
        // A zero capacity goes out without the bias, so the host receives a plain 0. The low byte
        // is sent first.
        const int count = bytes == 0 ? 0 : bytes + drivecode::CAPACITY_REPLY_BIAS;
        reply({static_cast<uint8_t>(count & 0xFF), static_cast<uint8_t>(count >> 8)});
        break;
    }
    case 16: {
        // The errors are flipped in a copy; the stored memory stays as uploaded.
        std::array<uint8_t, DUMP_BYTES> dump = d.ram;
        for (int i : d.dump_errors) dump[static_cast<std::size_t>(i)] ^= 0xFF;
        d.replies.insert(d.replies.end(), dump.begin(), dump.end());
        reply({0});
        break;
    }
    default:
        fault("unexpected command " + std::to_string(f.number));
    }
}

// Takes one byte from the host. Each out-of-turn state is reported once and then cleared, so one
// mistake does not raise the same fault on every following byte.
void receive(uint8_t b)
{
    ScriptedDrive& d = the_drive;
    if (d.write_pending) {
        fault("byte written where the write-data stream was due");
        d.write_pending = false;
    }
    if (!d.replies.empty() || d.stream_pending) {
        fault("host wrote while " + std::to_string(d.replies.size()) + " reply bytes were unread");
        d.replies.clear();
        d.stream_pending = false;
    }
    if (!d.program_running) {
        fault("byte written with no drive program running");
        return;
    }
    d.incoming.push_back(b);
    const std::size_t n = d.incoming.size();
    if (n <= 4) {
        // A mismatch drops everything collected, the offending byte included: after 00 55 00 the
        // last 00 does not open a new frame.
        if (b != PREAMBLE[n - 1]) {
            fault("stray byte outside a frame");
            d.incoming.clear();
        }
        return;
    }
    const int number = d.incoming[4];
    const int params = number < 18 ? PARAMS[number] : -1;
    if (params < 0) {
        fault("command the host never sends: " + std::to_string(number));
        d.incoming.clear();
        return;
    }
    // Command 5 has three parameters and runs at the eighth byte; a command without parameters
    // runs as soon as its number arrives, at the fifth.
    if (n == 5 + static_cast<std::size_t>(params)) {
        Frame f{number, std::vector<uint8_t>(d.incoming.begin() + 5, d.incoming.end())};
        d.incoming.clear();
        execute(f);
    }
}

// Logs each write with where it starts, then hands it to the in-memory screen.
class RecordingConsole final : public platform::Console {
public:
    void clear() override { inner_->clear(); }
    void set_color(int value) override { inner_->set_color(value); }
    void set_background(int value) override { inner_->set_background(value); }
    void gotoxy(int col, int row) override { inner_->gotoxy(col, row); }
    void put(uint8_t ch) override
    {
        log(std::string(1, static_cast<char>(ch)), false);
        inner_->put(ch);
    }
    void write(std::string_view text) override
    {
        log(std::string(text), false);
        inner_->write(text);
    }
    void write_stdout(std::string_view text) override
    {
        log(std::string(text), true);
        inner_->write_stdout(text);
    }
    void flush() override { inner_->flush(); }
    const platform::ScreenBuffer& screen() const override { return inner_->screen(); }

private:
    // Must be called before the text is passed on, since writing moves the cursor and the log
    // needs the starting position.
    void log(std::string text, bool to_stdout)
    {
        const auto& s = inner_->screen();
        write_log.push_back({s.col, s.row, s.attr, std::move(text), to_stdout});
    }
    std::unique_ptr<platform::Console> inner_ = platform::make_memory_console(false);
};

class FakeMachine final : public platform::Machine {
public:
    uint8_t inportb(uint16_t) override { return 0xFF; }
    void outportb(uint16_t, uint8_t) override {}
    void disable() override {}
    void enable() override {}
    // Integer division rounds down: 500 ms is 45 ticks.
    long clock() override { return clock_ms * 91 / 1000; }
    long clocks_per_sec() const override { return 91; }
    void delay(unsigned ms) override
    {
        delay_log.push_back(ms);
        clock_ms += ms;
    }
    void dosmemget(uint32_t, std::size_t count, uint8_t* out) override { std::memset(out, 0, count); }
};

}  // namespace

// GoogleTest finds this by argument-dependent lookup and uses it to show frames in failed
// comparisons; parameters print in hex, the command number in decimal.
void PrintTo(const Frame& frame, std::ostream* os)
{
    *os << "cmd " << frame.number << " {";
    for (uint8_t b : frame.params) *os << ' ' << std::hex << int(b) << std::dec;
    *os << " }";
}

std::vector<int> ScriptedDrive::numbers() const
{
    std::vector<int> out;
    for (const Frame& f : frames) out.push_back(f.number);
    return out;
}

int ScriptedDrive::count(int number) const
{
    return static_cast<int>(
        std::count_if(frames.begin(), frames.end(), [number](const Frame& f) { return f.number == number; }));
}

ScriptedDrive& drive() { return the_drive; }
long now_ms() { return clock_ms; }
const std::vector<unsigned>& delays() { return delay_log; }
const std::vector<Written>& written() { return write_log; }
const platform::ScreenBuffer& screen() { return platform::console().screen(); }

std::string stdout_text()
{
    std::string out;
    for (const Written& w : write_log)
        if (w.to_stdout) out += w.text;
    return out;
}

// Colours of the stars drawn for a track, in the order written, so repeated attempts remain
// visible even though they overwrite one another on screen. Track 5 is column 9.
std::vector<uint8_t> marks(int track)
{
    std::vector<uint8_t> out;
    for (const Written& w : write_log)
        if (!w.to_stdout && w.text == "*" && w.row == 6 && w.col == track + 4) out.push_back(w.attr);
    return out;
}

void HostLogicTest::SetUp()
{
    the_drive = ScriptedDrive{};
    clock_ms = 0;
    delay_log.clear();
    write_log.clear();
    // The bus comes first because the session and the reader are built on it; the transfer screen
    // likewise has to exist before the reader.
    bus_ = std::make_unique<iec::Bus>();
    session_ = std::make_unique<drivecode::Session>(*bus_);
    settings_ = korvath::Settings{};
    store_.allocate();
    disk_ = reading::DiskIdentity{};
    screen_ = std::make_unique<frontend::TransferScreen>(settings_);
    reader_ = std::make_unique<reading::Reader>(reading::Reader{*bus_, settings_, store_, disk_, *screen_});
    platform::install(std::make_unique<FakeMachine>());
    platform::install_console(std::make_unique<RecordingConsole>());
}

void HostLogicTest::TearDown()
{
    // The message is evaluated only when the expectation fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(the_drive.faults.empty()) << "first fault: " << the_drive.faults.front();
    EXPECT_TRUE(the_drive.replies.empty() && !the_drive.stream_pending)
        << the_drive.replies.size() << " reply bytes left unread";
    EXPECT_FALSE(the_drive.write_pending) << "command 11 without its stream";
    EXPECT_TRUE(the_drive.incoming.empty()) << "unfinished frame";
}

}  // namespace hostlogic

// ---- the bus functions, answered by the scripted drive

using hostlogic::the_drive;

namespace iec {

BusResult cbm_parallel_burst_write(Bus&, unsigned char b)
{
    hostlogic::receive(b);
    return 0;
}

int cbm_parallel_burst_read(Bus&)
{
    auto& d = the_drive;
    // Answers 0 after noting the fault, so a host reading too much gets a value instead of
    // waiting.
    if (d.replies.empty()) {
        hostlogic::fault(d.stream_pending ? "byte read where the track stream was due" : "host read with nothing sent");
        return 0;
    }
    const int b = d.replies.front();
    d.replies.pop_front();
    d.last_read_ms = hostlogic::clock_ms;
    return b;
}

bool cbm_parallel_burst_read_track(Bus&, unsigned char* buf, int length)
{
    auto& d = the_drive;
    if (!d.stream_pending || !d.replies.empty()) {
        hostlogic::fault("track stream taken out of turn");
        return false;
    }
    d.stream_pending = false;
    d.last_read_ms = hostlogic::clock_ms;
    // Counts down one failure per stream. The late bytes queued here must be drained by the host
    // before its next command, or receive reports them as unread.
    if (d.failing_transfers > 0) {
        --d.failing_transfers;
        std::memcpy(buf, d.stream.data(), hostlogic::PARTIAL_STREAM);
        // The drive program is still sending: two late bytes reach the host.
        hostlogic::reply({0x00, 0x00});
        return false;
    }
    std::memcpy(buf, d.stream.data(),
                std::min(d.stream.size(), static_cast<std::size_t>(length)));  // stream and completion byte
    return true;
}

bool cbm_parallel_burst_write_track(Bus&, std::span<const unsigned char> data)
{
    auto& d = the_drive;
    if (!d.write_pending || !d.replies.empty()) {
        hostlogic::fault("write-data stream out of turn");
        return false;
    }
    d.write_pending = false;
    // A failed write uses up the pending stream and leaves the recorded track unchanged, so the
    // host has to send command 11 again.
    if (d.failing_writes > 0) {
        --d.failing_writes;
        if (d.gone_after_failing_write) d.timed_out = true;
        return false;
    }
    std::vector<uint8_t> bytes(data.begin(), data.end());
    for (uint8_t& b : bytes) {
        if (b == 0) hostlogic::fault("a $00 in the write-data stream ends it early");
        // Undoes the host's escape, so tests compare the bytes meant for the disk.
        if (b == hostlogic::WRITE_ESCAPE) b = 0;
    }
    d.written[d.head] = {std::move(bytes), d.bit_rate};
    if (d.write_reaches_beside) {
        // Emptied neighbours read back as unformatted: a write at 36 wipes 35 and 37 if they had
        // been written.
        for (int beside : {d.head - 1, d.head + 1})
            if (const auto it = d.written.find(beside); it != d.written.end()) it->second.first.clear();
    }
    return true;
}

BusResult cbm_exec_command(Bus&, unsigned char, const void* cmd, int len)
{
    auto& d = the_drive;
    const char* text = static_cast<const char*>(cmd);
    // Length 0 means NUL-terminated text; commands with embedded zero bytes need their length
    // given.
    if (len == 0) len = static_cast<int>(std::strlen(text));
    d.dos_commands.emplace_back(text, static_cast<std::size_t>(len));
    // "M-E" $0300 after the upload starts the drive program, which greets the host.
    if (d.dos_commands.back() == std::string("M-E\x00\x03", 5) && d.upload_size > 0) {
        d.program_running = true;
        d.replies.push_back(hostlogic::STARTUP_BYTE);
    }
    return 0;
}

int cbm_device_status(Bus&, unsigned char, char* buf, int bufsize)
{
    auto& d = the_drive;
    std::string text = d.status;
    if (!d.status_replies.empty()) {
        text = d.status_replies.front();
        d.status_replies.pop_front();
    }
    // strncpy adds no terminator when it truncates, so the last byte is set by hand; bufsize must
    // be at least 1.
    std::strncpy(buf, text.c_str(), static_cast<std::size_t>(bufsize - 1));
    buf[bufsize - 1] = '\0';
    // The result is the number that opens the status text: "73,..." gives 73.
    return std::atoi(buf);
}

BusResult cbm_upload(Bus&, unsigned char, int addr, const void* data, int size)
{
    auto& d = the_drive;
    // This error repeats on every upload, whereas failing_uploads runs out and lets a later
    // attempt succeed.
    if (d.upload_error < 0) return d.upload_error;
    if (d.failing_uploads > 0) {
        --d.failing_uploads;
        return -15;
    }
    d.upload_address = addr;
    d.upload_size = size;
    // Mirrors the upload into the memory that command 16 dumps; $0400 lands at offset 256, and
    // bytes outside the dump range are dropped.
    const int offset = addr - hostlogic::UPLOAD_BASE;
    for (int i = 0; i < size; ++i)
        if (offset + i >= 0 && offset + i < static_cast<int>(hostlogic::DUMP_BYTES))
            d.ram[static_cast<std::size_t>(offset + i)] = static_cast<const uint8_t*>(data)[i];
    return size;
}

bool set_par_port(Bus&, int n)
{
    auto& d = the_drive;
    if (n < 0 || n >= d.ports) return false;
    d.port = n;
    // Port 0 prints as 0378, port 1 as 0278.
    out_printf("Port %d: %04x ", n, 0x378 - 0x100 * n);
    return true;
}

bool cbm_parallel_timed_out(const Bus&) { return the_drive.timed_out; }
void cbm_parallel_clear_timeout(Bus&) { the_drive.timed_out = false; }
bool cbm_drive_lost(const Bus&) { return the_drive.lost; }

// Stops the drive program, so further bytes are faults until "M-E" starts it again.
BusResult cbm_reset(Bus&)
{
    ++the_drive.resets;
    the_drive.program_running = false;
    return 0;
}

}  // namespace iec
