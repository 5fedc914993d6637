/*
 * Turns the --sim options into a SimConfig, builds the simulated machine from it, and later
 * reaches that machine's disk and virtual time through the platform layer. Parsing has two stages:
 * each option is checked alone as it comes, and the rules between options are checked once after
 * the last, so that --sim-port may stand before --sim-ports. Building then loads or makes the
 * disk, prepares its surface and hands it to the machine. Functions that can fail return false or
 * null and leave a message in the error string.
 */
#include "platform/simulated/sim_options.h"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "common/output_file.h"
#include "platform/platform.h"
#include "sim/disk_faults.h"
#include "sim/disk_surface.h"
#include "sim/drive.h"
#include "sim/surface_g64.h"

namespace platform_sim {
namespace {

constexpr int MAX_TRACK = 42;
constexpr double MAX_RPM = 1000.0;
constexpr double MAX_JITTER_NS = 10'000.0;
constexpr double MAX_WOW_PERCENT = 20.0;

struct HelpLine {
    const char* syntax;
    const char* text;
};

// Only sim_option_help uses these texts. The parser has its own names, defaults and limits, so a
// change in Parser::option has to be repeated here.
constexpr HelpLine HELP[] = {
    {"--sim[=IMAGE]", "run on the simulated drive; IMAGE .g64/.d64/.g71/.d71, else the demo disk"},
    {"--sim-drive=1541|1571", "model of the simulated drive (default 1541)"},
    {"--sim-device=N", "bus address of the simulated drive, 8-11 (default 8)"},
    {"--sim-cable=xe|xa|xm|none", "serial cable attached (default xe; none: no type fits)"},
    {"--sim-ports=N", "number of simulated parallel ports, 1-3 (default 1)"},
    {"--sim-port=K", "index of the port the drive's cables are on, from 0 (default 0)"},
    {"--sim-par-port=K", "the parallel cable on port K instead"},
    {"--sim-ecp[=MODE]", "the ports are ECP ports, ECR in mode MODE 0-7 (default 0)"},
    {"--sim-rpm=R", "motor speed of the simulated drive (default 300)"},
    {"--sim-jitter=NS", "flux timing jitter, standard deviation in ns (default 100)"},
    {"--sim-wow=PERCENT", "speed wobble over a revolution, peak percent (default 0.5)"},
    {"--sim-ideal", "a perfect drive: no jitter, wobble, noise, spin-up, head or firmware delays"},
    {"--sim-no-drive", "no drive on any simulated port"},
    {"--sim-stuck-data=N[@SECONDS]", "parallel data line N (0-7) is stuck low (from that virtual time on)"},
    {"--sim-noisy-data[=RATE]", "one bit flipped in RATE of the data reads (default 0.0001)"},
    {"--sim-seed=N", "seed of the simulation's randomness (noise, jitter, timing, PC stalls)"},
    {"--sim-remove-disk=SECONDS", "the disk is taken out at that virtual time"},
    {"--sim-hang=SECONDS", "the drive stops answering at that virtual time (dead on the bus)"},
    {"--sim-weak=TRACK", "weak bits on TRACK (1-42; may be repeated)"},
    {"--sim-port-stalls=RATE[:US]", "the PC stalls RATE times a second for US microseconds (default 300)"},
    {"--sim-protect", "the simulated disk is write-protected"},
    {"--sim-save=FILE.g64|.g71", "save the simulated disk's surface at exit (G71: both sides)"},
};

// Accepts only text that is a number up to its last character. from_chars stops at the first
// character that does not fit, and the comparison with end then fails, so 12x is refused, as are a
// leading space and a leading plus sign. For floating-point types it does accept nan and inf,
// which is why the callers check the range themselves.
template <typename T>
bool parse_number(std::string_view text, T& out)
{
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc{} && ptr == end && !text.empty();
}

// Writes straight into the caller's config: option is called for each argument, then finish once.
// After a false result the config may be partly filled and should not be used.
class Parser {
public:
    Parser(SimConfig& c, std::string& e) : config_(c), error_(e) {}

    bool option(const std::string& name, const std::optional<std::string>& value)
    {
        const std::string flag = "--" + name;
        if (name == "sim") {
            config_.enabled = true;
            if (value && value->empty()) return fail("--sim=: the image file name is empty");
            // A plain --sim leaves the image unset, and make_sim_machine then takes the demo disk.
            config_.image = value;
            return true;
        }
        // Names without the prefix count as success, so that the complete option list of the
        // program can be passed through here.
        if (name.rfind("sim-", 0) != 0) return true;  // another module's option
        // Kept for finish, which names this option if --sim is missing. It cannot be refused here,
        // because --sim may still follow.
        if (!first_knob_) first_knob_ = flag;
        sim::MachineConfig& m = config_.machine;

        if (name == "sim-protect") {
            if (value) return fail(flag + " takes no value");
            config_.write_protect = true;
            return true;
        }
        if (name == "sim-save") {
            if (!value || value->empty()) return fail(flag + " needs a file name, e.g. --sim-save=disk.g64");
            config_.save_path = value;
            return true;
        }
        if (name == "sim-no-drive") {
            if (value) return fail(flag + " takes no value");
            m.drive_present = false;
            return true;
        }
        if (name == "sim-ideal") {
            if (value) return fail(flag + " takes no value");
            ideal_ = true;
            return true;
        }
        if (name == "sim-ecp") {
            m.ecp = true;
            // Reset first, so that a plain --sim-ecp after --sim-ecp=3 goes back to mode 0.
            m.ecr_mode = 0;
            return !value || integer(flag, *value, 0, 7, m.ecr_mode);
        }
        if (name == "sim-noisy-data") {
            m.noise_rate = DEFAULT_NOISE_RATE;
            if (!value) return true;
            // The range is written as a negated test because nan fails every comparison: this way
            // it is refused, whereas asking for a value that is too small or too large would let
            // it through. The other floating-point options use the same form.
            if (!parse_number(*value, m.noise_rate) || !(m.noise_rate > 0.0 && m.noise_rate <= 1.0))
                return fail(flag + "=" + *value + ": expected a rate above 0 and at most 1");
            return true;
        }
        // The options that take no value or an optional one are dealt with above; from here on a
        // value is required, and v can be used without further tests.
        if (!value || value->empty()) return fail(flag + " needs a value");
        const std::string& v = *value;
        if (name == "sim-drive") {
            if (v == "1541")
                m.model = sim::DriveModel::d1541;
            else if (v == "1571")
                m.model = sim::DriveModel::d1571;
            else
                return fail(flag + "=" + v + ": expected 1541 or 1571");
            return true;
        }
        if (name == "sim-cable") {
            if (v == "xe" || v == "xe1541")
                m.cable = sim::CableType::xe1541;
            else if (v == "xa" || v == "xa1541")
                m.cable = sim::CableType::xa1541;
            else if (v == "xm" || v == "xm1541")
                m.cable = sim::CableType::xm1541;
            else if (v == "none")
                m.cable = sim::CableType::none;
            else
                return fail(flag + "=" + v + ": expected xe, xa, xm or none");
            return true;
        }
        if (name == "sim-device") return integer(flag, v, 8, 11, m.device);
        if (name == "sim-ports") return integer(flag, v, 1, 3, m.port_count);
        // Only the fixed limit is checked here. Whether the port exists depends on --sim-ports,
        // which may come later, so finish compares the two.
        if (name == "sim-port") return integer(flag, v, 0, 2, m.drive_port);
        if (name == "sim-par-port") {
            // parallel_port is optional and must stay unset if the value is refused, so the number
            // is read into a local first.
            int k = 0;
            if (!integer(flag, v, 0, 2, k)) return false;
            m.parallel_port = k;
            return true;
        }
        if (name == "sim-stuck-data") {
            int line = 0;
            const auto at = v.find('@');
            if (!integer(flag, v.substr(0, at), 0, 7, line)) return false;
            m.stuck_data_line = line;
            if (at != std::string::npos) {
                double s = 0;
                if (!parse_number(std::string_view(v).substr(at + 1), s) || !(s >= 0.0 && s < 1e9))
                    return fail(flag + "=" + v + ": expected N@SECONDS with a time of 0 or more");
                m.stuck_data_from = static_cast<uint64_t>(std::llround(s * 1e6));
            }
            return true;
        }
        if (name == "sim-seed") {
            if (!parse_number(v, m.noise_seed)) return fail(flag + "=" + v + ": expected a non-negative integer");
            // One number seeds both generators' settings, so a single option is enough to repeat a
            // run's randomness.
            m.realism.seed = m.noise_seed;
            return true;
        }
        if (name == "sim-jitter") {
            if (!parse_number(v, m.realism.jitter_ns) ||
                !(m.realism.jitter_ns >= 0.0 && m.realism.jitter_ns <= MAX_JITTER_NS))
                return fail(flag + "=" + v + ": expected a standard deviation from 0 to 10000 ns");
            // Lets finish tell a given value from the default when --sim-ideal replaces the
            // settings; wow_set_ does the same for the wobble.
            jitter_set_ = true;
            return true;
        }
        if (name == "sim-wow") {
            if (!parse_number(v, m.realism.wow_percent) ||
                !(m.realism.wow_percent >= 0.0 && m.realism.wow_percent <= MAX_WOW_PERCENT))
                return fail(flag + "=" + v + ": expected a peak deviation from 0 to 20 percent");
            wow_set_ = true;
            return true;
        }
        if (name == "sim-rpm") {
            if (!parse_number(v, m.rpm) || !(m.rpm > 0.0 && m.rpm <= MAX_RPM))
                return fail(flag + "=" + v + ": expected a speed above 0 and at most 1000 rpm");
            return true;
        }
        if (name == "sim-remove-disk") return moment(flag, v, m.remove_disk_at);
        if (name == "sim-hang") return moment(flag, v, m.hang_at);
        if (name == "sim-port-stalls") {
            const auto colon = v.find(':');
            // Put back to the default first, so that a repeated option without US does not keep an
            // earlier length. For example, 20:500 means 20 stalls a second of 500 microseconds
            // each, and 20 alone takes the default length.
            m.stall_us = sim::DEFAULT_STALL_US;
            if (!parse_number(std::string_view(v).substr(0, colon), m.stall_rate) ||
                !(m.stall_rate > 0.0 && m.stall_rate <= sim::MAX_STALL_RATE) ||
                (colon != std::string::npos && (!parse_number(std::string_view(v).substr(colon + 1), m.stall_us) ||
                                                m.stall_us < 1 || m.stall_us > sim::MAX_STALL_US)))
                return fail(flag + "=" + v +
                            ": expected RATE[:US], above 0 and at most 100000 stalls a second of 1 to " +
                            "1000000 microseconds");
            return true;
        }
        if (name == "sim-weak") {
            int track = 0;
            if (!integer(flag, v, 1, MAX_TRACK, track)) return false;
            // Each use adds a track instead of replacing the one before.
            config_.weak_tracks.push_back(track);
            return true;
        }
        return fail(flag + ": unknown simulation option");
    }

    // Applies --sim-ideal and checks the options against each other. It has to run after the last
    // option: replacing the realism settings any earlier would make the result depend on the order
    // of the arguments.
    bool finish()
    {
        sim::MachineConfig& m = config_.machine;
        if (first_knob_ && !config_.enabled) return fail(*first_knob_ + " needs --sim");
        if (ideal_) {
            // Everything off; jitter and wobble given beside it still apply.
            sim::Realism ideal = sim::Realism::ideal();
            // The whole block is replaced below, so a seed given by the user has to be carried
            // over.
            ideal.seed = m.realism.seed;
            if (jitter_set_) ideal.jitter_ns = m.realism.jitter_ns;
            if (wow_set_) ideal.wow_percent = m.realism.wow_percent;
            m.realism = ideal;
        }
        // Port indexes count from 0, so with two ports the indexes 0 and 1 pass and 2 is refused.
        if (m.drive_port >= m.port_count)
            return fail("--sim-port=" + std::to_string(m.drive_port) + ": there are only " +
                        std::to_string(m.port_count) + " simulated port(s)");
        if (m.parallel_port && *m.parallel_port >= m.port_count)
            return fail("--sim-par-port=" + std::to_string(*m.parallel_port) + ": there are only " +
                        std::to_string(m.port_count) + " simulated port(s)");
        return true;
    }

private:
    // Returns false so that a caller can store the message and give up in one return statement.
    bool fail(std::string message)
    {
        error_ = std::move(message);
        return false;
    }

    // Both limits are included in the range. out is written only on success, so a refused value
    // leaves the earlier setting in place.
    bool integer(const std::string& flag, const std::string& v, int lo, int hi, int& out)
    {
        int n = 0;
        if (!parse_number(v, n) || n < lo || n > hi)
            return fail(flag + "=" + v + ": expected " + std::to_string(lo) + " to " + std::to_string(hi));
        out = n;
        return true;
    }

    // A virtual time in seconds, as µs.
    bool moment(const std::string& flag, const std::string& v, std::optional<uint64_t>& out)
    {
        double s = 0;
        if (!parse_number(v, s) || !(s >= 0.0 && s < 1e9))
            return fail(flag + "=" + v + ": expected a time in seconds, 0 or more");
        // The limit of 1e9 seconds keeps the product at no more than 1e15, which fits easily into
        // 64 bits. For example, 2.5 becomes 2500000.
        out = static_cast<uint64_t>(std::llround(s * 1e6));
        return true;
    }

    SimConfig& config_;
    std::string& error_;
    std::optional<std::string> first_knob_;
    bool ideal_ = false, jitter_set_ = false, wow_set_ = false;
};

}  // namespace

bool parse_sim_options(const LongOptions& options, SimConfig& config, std::string& error)
{
    Parser p(config, error);
    // Stops at the first bad option, so the message belongs to that one and is not overwritten by
    // a later one.
    for (const auto& [name, value] : options)
        if (!p.option(name, value)) return false;
    return p.finish();
}

// Leaves config unchanged: the machine gets a copy with the disk moved into it. The result is null
// when the image cannot be loaded, a weak track is out of range or SimMachine rejects the
// configuration.
std::unique_ptr<sim::SimMachine> make_sim_machine(const SimConfig& config, std::string& error)
{
    std::shared_ptr<sim::DiskSurface> disk;
    if (config.image) {
        std::string why;
        disk = sim::load_disk_file(*config.image, why);
        if (!disk) {
            error = "cannot use " + *config.image + ": " + why;
            return nullptr;
        }
    } else {
        disk = sim::make_demo_disk();
    }
    // A weak stretch of an eighth of a revolution, a quarter of the way round:
    // about two sectors' worth, wherever the track starts.
    for (int track : config.weak_tracks) {
        // The parser has the same limit, but a SimConfig can also be filled in without it, and the
        // number is used to select a track of the surface below.
        if (track < 1 || track > MAX_TRACK) {
            error = "--sim-weak=" + std::to_string(track) + ": expected 1 to " + std::to_string(MAX_TRACK);
            return nullptr;
        }
        // The surface is addressed with twice the track number, so track 18 is index 36. The
        // stretch runs from two eighths to three eighths of the revolution.
        sim::add_weak_region(disk->track(2 * track), sim::REVOLUTION_TICKS / 4,
                             sim::REVOLUTION_TICKS / 4 + sim::REVOLUTION_TICKS / 8);
    }
    disk->write_protected = config.write_protect;
    sim::MachineConfig m = config.machine;
    m.disk = std::move(disk);
    // Only invalid_argument, thrown for a configuration that the machine does not accept, becomes
    // a message; other exceptions pass through to the caller.
    try {
        return std::make_unique<sim::SimMachine>(std::move(m));
    } catch (const std::invalid_argument& e) {
        error = e.what();
        return nullptr;
    }
}

std::vector<std::string> sim_option_help()
{
    std::vector<std::string> lines;
    for (const HelpLine& h : HELP) {
        std::string line = "  ";
        line += h.syntax;
        // Pads the syntax to 30 columns, and by one space if it is already that long, so the two
        // parts never touch. For example, "  --sim[=IMAGE]" has 15 characters and gets 15 spaces.
        line.append(line.size() < 30 ? 30 - line.size() : 1, ' ');
        line += h.text;
        lines.push_back(std::move(line));
    }
    return lines;
}

bool save_sim_surface(const std::string& path, std::string& error)
{
    // The cast gives null for a backend that is not the simulation. That case, a machine without a
    // drive and a drive without a disk all end in the same message below.
    auto* m = platform::installed() ? dynamic_cast<sim::SimMachine*>(&platform::machine()) : nullptr;
    const std::shared_ptr<sim::DiskSurface> disk = m && m->drive() ? m->drive()->disk() : nullptr;
    if (!disk) {
        error = "--sim-save=" + path + ": there is no simulated disk to save";
        return false;
    }
    // Both sides as a G71 when the disk has two, or when the name asks for one
    // (a single-sided disk's side 1 is then empty).
    const bool g71 = disk->double_sided() || path.ends_with(".g71") || path.ends_with(".G71");
    const std::vector<uint8_t> file =
        g71 ? image::build_g71(sim::g71_from_surface(*disk)) : image::build_g64(sim::g64_from_surface(*disk));
    const korvath::OutputResult r =
        korvath::write_output_file(path, std::string_view(reinterpret_cast<const char*>(file.data()), file.size()),
                                   korvath::Existing::keep);
    // error is written only on failure, so the caller has to go by the result and not by the text.
    if (!r.ok()) error = "--sim-save=" + path + ": " + r.message();
    return r.ok();
}

// Gives no value when no backend is installed or when it is not the simulation. Testing installed
// first matters, because machine() aborts without a backend.
std::optional<double> sim_virtual_seconds()
{
    if (!platform::installed()) return std::nullopt;
    if (const auto* m = dynamic_cast<const sim::SimMachine*>(&platform::machine())) return m->seconds();
    return std::nullopt;
}

}  // namespace platform_sim
