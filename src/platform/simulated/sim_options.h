// The simulation backend's command-line options and its construction.
//
//   --sim[=IMAGE]          run on the simulated drive; IMAGE is a G64, D64, G71 or D71 file
//                          (default: the built-in demo disk)
//   --sim-drive=1541|1571  drive model
//   --sim-device=N         its bus address, 8-11
//   --sim-cable=xe|xa|xm|none  serial cable attached (none: wired like no type)
//   --sim-ports=N          parallel ports, 1-3
//   --sim-port=K           index of the port both cables are on, from 0
//   --sim-par-port=K       the parallel cable on port K instead
//   --sim-ecp[=MODE]       the ports are ECP ports, ECR in MODE 0-7 (default 0)
//   --sim-rpm=R            motor speed
//   --sim-jitter=NS        flux timing jitter (standard deviation)
//   --sim-wow=PERCENT      speed wobble over a revolution (peak)
//   --sim-ideal            a perfect drive (see sim/realism.h); --sim-jitter and
//                          --sim-wow given with it still apply
//   --sim-no-drive         no drive on any port
//   --sim-stuck-data=N     data line N (0-7) stuck low
//   --sim-noisy-data[=RATE]  a bit flip in that fraction of data-register reads
//   --sim-seed=N           seed of the noise, jitter and timing randomness
//   --sim-remove-disk=SECONDS  the disk is taken out at that virtual time
//   --sim-hang=SECONDS     the drive goes dead at that virtual time
//   --sim-weak=TRACK       weak bits on that track (may be repeated)
//   --sim-port-stalls=RATE[:US]  the PC stalls RATE times a second, US µs each (default 300)
//   --sim-protect          the disk's write-protect tab is covered
//   --sim-save=FILE.g64    the disk's surface is saved as a G64 at exit (as a G71 when
//                          double-sided or FILE ends in .g71)
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/machine.h"

namespace platform_sim {

using LongOptions = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct SimConfig {
    bool enabled = false;              // --sim given
    std::optional<std::string> image;  // nullopt: the demo disk
    sim::MachineConfig machine;        // disk is filled in by make_sim_machine
    std::vector<int> weak_tracks;      // tracks 1..42
    bool write_protect = false;
    std::optional<std::string> save_path;  // the surface as a G64 at exit
};

// One flip in 10000 reads: start-up usually passes, and the track stream shows the
// debounce absorbing the noise.
inline constexpr double DEFAULT_NOISE_RATE = 0.0001;

// Reads the --sim* options (names without "--", as the front end collects them);
// other names are skipped. On a bad value, or a --sim-* option without --sim,
// returns false with a one-line message in `error`; the caller exits with 1.
bool parse_sim_options(const LongOptions& options, SimConfig& config, std::string& error);

// Loads the image (or builds the demo disk), applies the disk faults and builds
// the machine. nullptr with a one-line message when the image is missing or
// malformed.
std::unique_ptr<sim::SimMachine> make_sim_machine(const SimConfig& config, std::string& error);

// Writes the installed simulation's disk surface to `path` as a G64, whole or
// not at all (an existing file is kept). False with a one-line message.
bool save_sim_surface(const std::string& path, std::string& error);

// The help text of these options, one line each, without line ends.
std::vector<std::string> sim_option_help();

// Virtual time of the installed backend in seconds, or nullopt when it is not
// the simulation.
std::optional<double> sim_virtual_seconds();

}  // namespace platform_sim
