/*
 * Moves the simulated drive forward only from inside the host's own calls: wait_for and idle
 * advance its virtual time, and the byte exchange, the commands and the streams are built on these
 * two. start or start_image has to come first, because it loads the program and leaves DATA
 * asserted, the state in which a later exchange begins. command only sends bytes, so its caller
 * must fetch the answer; set_density, set_bitrate, motor_on and read_track do that themselves.
 */
#include "harness.h"

#include <cstring>
#include <stdexcept>

#include "drivecode/floppycode_images.h"

namespace dp {

const unsigned char* image_for(sim::DriveModel model)
{
    return model == sim::DriveModel::d1571 ? floppycode1571 : floppycode1541;
}

Host::Host(sim::DriveModel model, std::shared_ptr<sim::DiskSurface> disk, const sim::Realism& realism)
    : drive_(model, realism)
{
    // Anything the drive model logs becomes an exception, so it ends the test instead of passing
    // unnoticed.
    drive_.set_log([](const std::string& line) { throw std::runtime_error(line); });
    if (disk) drive_.insert_disk(std::move(disk));
    set_atn(false);
}

template <class Pred>
void Host::wait_for(Pred done, uint64_t limit, const char* what)
{
    const uint64_t end = now() + limit;
    while (!done()) {
        // The condition is tested before the deadline, so one that comes true on the last step
        // still counts.
        if (now() >= end) throw std::runtime_error(std::string("drive did not ") + what + " in time");
        drive_.run_until(now() + 1);
        if (observer_) observer_();
    }
}

void Host::set_atn(bool asserted)
{
    atn_ = asserted;
    drive_.set_bus_lines(atn_, false, false, false);
}

uint8_t Host::start(bool fast_build)
{
    const bool d1571 = drive_.model() == sim::DriveModel::d1571;
    if (fast_build) return start_image(d1571 ? floppycode_fast1571 : floppycode_fast1541, FAST_UPLOAD_SIZE);
    return start_image(image_for(drive_.model()), UPLOAD_SIZE);
}

uint8_t Host::start_image(const unsigned char* image, std::size_t size)
{
    std::memcpy(drive_.ram() + LOAD_ADDRESS, image, size);
    drive_.start_cpu(LOAD_ADDRESS);
    return read();
}

void Host::idle(uint64_t cycles)
{
    const uint64_t end = now() + cycles;
    // With no observer the drive can run in one jump; otherwise it goes step by step so that the
    // observer misses no change.
    if (!observer_) {
        drive_.run_until(end);
        return;
    }
    while (now() < end) {
        drive_.run_until(now() + 1);
        observer_();
    }
}

// Each wait for the drive is bounded by two seconds: the drive program answers
// an exchange within microseconds unless a command keeps it busy (command 6
// takes up to 0.9 s, a command 15 that never finds its mark about 1.4 s).
constexpr uint64_t EXCHANGE_WAIT = 2 * CYCLES_PER_SECOND;

uint8_t Host::read()
{
    set_atn(true);
    idle(200);
    wait_for([&] { return !data_asserted(); }, EXCHANGE_WAIT, "release DATA for a byte to the host");
    // Unless the drive has all eight lines set as outputs, the host sees 0xFF, the level of
    // undriven lines.
    const uint8_t byte = drive_.parallel_direction() == 0xFF ? drive_.parallel_output() : 0xFF;
    idle(5);
    set_atn(false);
    idle(10);
    wait_for([&] { return data_asserted(); }, EXCHANGE_WAIT, "pull DATA after a byte to the host");
    return byte;
}

void Host::write(uint8_t byte)
{
    set_atn(true);
    idle(200);
    wait_for([&] { return !data_asserted(); }, EXCHANGE_WAIT, "release DATA for a byte from the host");
    drive_.set_parallel_input(byte);
    idle(5);
    set_atn(false);
    idle(20);
    wait_for([&] { return data_asserted(); }, EXCHANGE_WAIT, "take a byte from the host");
    // The lines go back to 0xFF only now, since DATA asserted is the sign that the drive has taken
    // the byte.
    drive_.set_parallel_input(0xFF);
}

void Host::write_all(const std::vector<uint8_t>& bytes)
{
    for (uint8_t b : bytes) write(b);
}

void Host::command(uint8_t number, const std::vector<uint8_t>& params)
{
    write_all({0x00, 0x55, 0xAA, 0xFF, number});
    write_all(params);
}

void Host::set_density(int density)
{
    // Density must be 0 to 3, as it indexes both tables. Density 2 sends $B7, $9F, $40: the mask
    // clears bits 5 and 6, and $40 sets the new rate.
    command(SET_DENSITY, {DENSITY_BRANCH[density], 0x9F, BITRATE[density]});
    read();
}

void Host::set_bitrate(int density)
{
    command(SET_CONTROL, {0x9F, BITRATE[density]});
    read();
}

void Host::motor_on()
{
    // Mask $F3 keeps every bit but 2 (motor) and 3 (LED), which $0C then sets.
    command(SET_CONTROL, {0xF3, 0x0C});
    read();
}

std::vector<Strobe> Host::stream(std::size_t count, uint64_t first_wait)
{
    std::vector<Strobe> out;
    out.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        // The lead byte's exchange left DATA asserted, so byte 0 comes with a release. An even
        // count ends with DATA asserted again, ready for the completion byte's read().
        const bool want_asserted = k & 1;
        wait_for([&] { return data_asserted() == want_asserted; }, k == 0 ? first_wait : 2000, "strobe a stream byte");
        out.push_back({now(), drive_.parallel_output()});
    }
    return out;
}

std::vector<uint8_t> Host::TrackRead::values() const
{
    std::vector<uint8_t> v;
    v.reserve(bytes.size());
    for (const auto& s : bytes) v.push_back(s.value);
    return v;
}

Host::TrackRead Host::read_track(uint8_t number, const std::vector<uint8_t>& params)
{
    TrackRead r;
    command(number, params);
    r.lead = read();
    r.bytes = stream();
    r.completion = read();
    return r;
}

void Host::write_stream(const std::vector<uint8_t>& data, uint64_t reaction)
{
    wait_for([&] { return drive_.write_mode(); }, EXCHANGE_WAIT, "switch to write mode");
    wait_for([&] { return !data_asserted(); }, EXCHANGE_WAIT, "release DATA for the write-data stream");
    bool level = false;  // DATA as last seen: released
    for (std::size_t i = 0; i < data.size(); ++i) {
        idle(reaction);
        drive_.set_parallel_input(data[i]);
        // The closing 0 is not acknowledged by a toggle, so waiting for one here would time out.
        if (data[i] == 0) break;
        wait_for([&] { return data_asserted() != level; }, EXCHANGE_WAIT, "take a byte of the write-data stream");
        level = !level;
    }
    // The drive looks for the 0 after its next byte-ready.
    idle(200);
    drive_.set_parallel_input(0xFF);
}

std::vector<uint8_t> reply(Host& host, std::size_t bytes)
{
    std::vector<uint8_t> out;
    for (std::size_t i = 0; i < bytes; ++i) out.push_back(host.read());
    return out;
}

}  // namespace dp
