// A PC at pin level for the drive program: it drives ATN and the parallel lines of
// a simulated drive directly and runs the drive in virtual time, so the program is
// exercised without the PC bus layer. Every wait is bounded; a drive that does not
// answer in time throws std::runtime_error (the test then fails with its message).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/disk_surface.h"
#include "sim/drive.h"

namespace dp {

inline constexpr uint16_t LOAD_ADDRESS = 0x0300;
inline constexpr std::size_t IMAGE_SIZE = 992;
inline constexpr std::size_t UPLOAD_SIZE = 988;
inline constexpr std::size_t FAST_UPLOAD_SIZE = 1006;
inline constexpr std::size_t STREAM_BYTES = 8192;
inline constexpr uint64_t CYCLES_PER_SECOND = 1'000'000;

// Command numbers.
enum : uint8_t {
    STEP = 0,
    SET_CONTROL = 1,
    RESET = 2,
    READ_TRACK = 3,
    WRITE_TRACK = 4,
    SET_DENSITY = 5,
    CHECK_SYNC = 6,
    DENSITY_STATS = 7,
    READ_TRACK_NOSYNC = 8,
    GET_CONTROL = 9,
    TEST_PORT = 10,
    WRITE_TRACK_ESC = 11,
    TRACK_CAPACITY = 12,
    WRITE_ONE_SYNC = 13,
    BYTE_BEFORE_SYNC = 14,
    READ_TRACK_MARK = 15,
    DUMP_MEMORY = 16,
    ERASE_TRACK = 17,
    STREAM_LENGTH = 18,  // fast pass's and double-sided build only
    SELECT_SIDE = 19,    // double-sided build only
};

// Branch bytes of command 5 and bit-rate values, by density code.
inline constexpr uint8_t DENSITY_BRANCH[4] = {0xB1, 0xB5, 0xB7, 0xB9};
inline constexpr uint8_t BITRATE[4] = {0x00, 0x20, 0x40, 0x60};

const unsigned char* image_for(sim::DriveModel model);

struct Strobe {
    uint64_t cycle;  // first cycle at which the host saw DATA change
    uint8_t value;   // the data lines then
};

class Host {
public:
    // The drive program's cycle timing is measured on a perfect mechanism unless
    // a test gives the realism it needs.
    explicit Host(sim::DriveModel model = sim::DriveModel::d1541, std::shared_ptr<sim::DiskSurface> disk = nullptr,
                  const sim::Realism& realism = sim::Realism::ideal());

    sim::Drive& drive() { return drive_; }
    uint64_t now() const { return drive_.now(); }

    // Uploads 988 bytes of the model's image (1006 of its fast pass's build) to
    // $0300, starts the CPU there and takes the start-up byte, which it returns.
    uint8_t start(bool fast_build = false);
    // The same for `size` bytes of another image.
    uint8_t start_image(const unsigned char* image, std::size_t size);

    // Lets `cycles` of virtual time pass.
    void idle(uint64_t cycles);

    // The byte exchange, host side: ATN asserted, 200 µs, wait for DATA released,
    // byte, 5 µs, ATN released, wait for DATA asserted again.
    uint8_t read();
    void write(uint8_t byte);

    // Preamble 00 55 AA FF, the number, then the parameters.
    void command(uint8_t number, const std::vector<uint8_t>& params = {});
    // Raw bytes, for frames that are not well formed.
    void write_all(const std::vector<uint8_t>& bytes);

    // Command 5 for a density code, command 1 with mask $9F for the bit rate only,
    // command 1 for motor and LED on; each reads its completion byte.
    void set_density(int density);
    void set_bitrate(int density);
    void motor_on();

    // Takes `count` bytes of the track stream (after the lead byte): byte k when
    // DATA is released (k even) or asserted (k odd). `first_wait` bounds the wait
    // for byte 0, 2,000 cycles each later byte.
    std::vector<Strobe> stream(std::size_t count = STREAM_BYTES, uint64_t first_wait = 2 * CYCLES_PER_SECOND);

    // A read command: the number (and parameters), the lead byte, the whole
    // stream and the completion byte.
    struct TrackRead {
        uint8_t lead = 0;
        std::vector<Strobe> bytes;
        uint8_t completion = 0;
        std::vector<uint8_t> values() const;
    };
    TrackRead read_track(uint8_t number, const std::vector<uint8_t>& params = {});

    // Write-data stream of commands 4 and 11, host side, in the protocol's order:
    // write mode begins and the drive releases DATA; the host then puts the first
    // byte of `data` (ending with 0), and the next one each time DATA toggles, each
    // `reaction` cycles after it saw the change (a PC's polling loop and port
    // write). Returns when the drive has taken the 0.
    static constexpr uint64_t PC_REACTION = 6;
    void write_stream(const std::vector<uint8_t>& data, uint64_t reaction = PC_REACTION);

    bool data_asserted() const { return drive_.pulls_data(); }

    // Called after every step of the drive while the host waits.
    void set_observer(std::function<void()> observer) { observer_ = std::move(observer); }

private:
    template <class Pred>
    void wait_for(Pred done, uint64_t limit, const char* what);
    void set_atn(bool asserted);

    sim::Drive drive_;
    bool atn_ = false;
    std::function<void()> observer_;
};

// Reads `bytes` bytes of a reply (data bytes and completion byte).
std::vector<uint8_t> reply(Host& host, std::size_t bytes);

}  // namespace dp
