// The simulation's command-line options and the construction of the machine.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/platform.h"
#include "platform/simulated/sim_options.h"
#include "sim/firmware.h"

namespace {

using platform_sim::LongOptions;
using platform_sim::SimConfig;

// Builds the parser's input as a shell would deliver it. A null value becomes an empty optional,
// meaning the option was given bare (--sim), while "" stays a present but empty string (--sim=);
// the parser treats the two differently, so keep them apart here. Order and repeated names are
// preserved, which the two --sim-weak entries below rely on.
LongOptions opts(std::initializer_list<std::pair<const char*, const char*>> list)
{
    LongOptions o;
    for (const auto& [name, value] : list)
        o.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    return o;
}

// Runs the parser on four option lists: values given throughout, mostly bare options, the ideal
// drive, and no simulation option. Each list gets its own config, so a default checked in one
// cannot be a leftover from another.
TEST(SimOptions, ValuesReachTheConfig)
{
    SimConfig c;
    std::string error;
    // The first name belongs to no simulation option and must be passed over without an error,
    // because other modules share the command line. Drive port 2 and parallel port 1 are indices
    // from 0, so they fit the 3 ports asked for.
    ASSERT_TRUE(platform_sim::parse_sim_options(opts({{"prefix-of-other-module", "x"},
                                                      {"sim", "disk.g64"},
                                                      {"sim-drive", "1571"},
                                                      {"sim-device", "10"},
                                                      {"sim-cable", "xa"},
                                                      {"sim-ports", "3"},
                                                      {"sim-port", "2"},
                                                      {"sim-par-port", "1"},
                                                      {"sim-ecp", "3"},
                                                      {"sim-rpm", "310.5"},
                                                      {"sim-jitter", "150"},
                                                      {"sim-wow", "1.5"},
                                                      {"sim-stuck-data", "7"},
                                                      {"sim-noisy-data", "0.25"},
                                                      {"sim-seed", "99"},
                                                      {"sim-remove-disk", "12.5"},
                                                      {"sim-hang", "7.25"},
                                                      {"sim-weak", "5"},
                                                      {"sim-weak", "18"},
                                                      {"sim-port-stalls", "20.5:150"}}),
                                                c, error))
        << error;
    EXPECT_TRUE(c.enabled);
    EXPECT_EQ(c.image, "disk.g64");
    const sim::MachineConfig& m = c.machine;
    EXPECT_EQ(m.model, sim::DriveModel::d1571);
    EXPECT_EQ(m.device, 10);
    EXPECT_EQ(m.cable, sim::CableType::xa1541);
    EXPECT_EQ(m.port_count, 3);
    EXPECT_EQ(m.drive_port, 2);
    EXPECT_EQ(m.parallel_port, 1);
    EXPECT_TRUE(m.ecp);
    // The value of --sim-ecp is the starting ECR mode; given bare, as in the second list, it still
    // turns ECP on but leaves the mode at 0.
    EXPECT_EQ(m.ecr_mode, 3);
    EXPECT_DOUBLE_EQ(m.rpm, 310.5);
    EXPECT_EQ(m.stuck_data_line, 7);
    EXPECT_DOUBLE_EQ(m.noise_rate, 0.25);
    // One seed option feeds two separate generators, the port noise and the drive's realism, so a
    // single number makes a whole run repeatable.
    EXPECT_EQ(m.noise_seed, 99u);
    EXPECT_EQ(m.realism.seed, 99u);
    EXPECT_DOUBLE_EQ(m.realism.jitter_ns, 150.0);
    EXPECT_DOUBLE_EQ(m.realism.wow_percent, 1.5);
    EXPECT_TRUE(m.realism.spin_up && m.realism.rom_timing) << "realistic unless told otherwise";
    // Times are given in seconds, fractions allowed, and stored in virtual microseconds: 12.5
    // becomes 12,500,000, and 7.25 becomes 7,250,000.
    EXPECT_EQ(m.remove_disk_at, 12'500'000u);
    EXPECT_EQ(m.hang_at, 7'250'000u);
    // A repeated --sim-weak adds a track instead of replacing the one before.
    EXPECT_EQ(c.weak_tracks, (std::vector<int>{5, 18}));
    // The value "20.5:150" splits at the colon into stalls per second and the length of each in
    // microseconds.
    EXPECT_DOUBLE_EQ(m.stall_rate, 20.5);
    EXPECT_EQ(m.stall_us, 150u);

    SimConfig d;
    // Here a null value stands for a bare option. --sim then leaves the image unset,
    // --sim-noisy-data falls back to its default rate, and --sim-port-stalls=3, with no colon,
    // keeps the default stall length.
    ASSERT_TRUE(platform_sim::parse_sim_options(opts({{"sim", nullptr},
                                                      {"sim-ecp", nullptr},
                                                      {"sim-noisy-data", nullptr},
                                                      {"sim-no-drive", nullptr},
                                                      {"sim-cable", "none"},
                                                      {"sim-port-stalls", "3"}}),
                                                d, error))
        << error;
    EXPECT_FALSE(d.image);
    EXPECT_TRUE(d.machine.ecp);
    EXPECT_EQ(d.machine.ecr_mode, 0);
    EXPECT_DOUBLE_EQ(d.machine.noise_rate, platform_sim::DEFAULT_NOISE_RATE);
    EXPECT_FALSE(d.machine.drive_present);
    EXPECT_EQ(d.machine.cable, sim::CableType::none);
    EXPECT_DOUBLE_EQ(d.machine.stall_rate, 3.0);
    EXPECT_EQ(d.machine.stall_us, sim::DEFAULT_STALL_US);

    // A perfect drive, but for what is set beside it.
    SimConfig ideal;
    // --sim-ideal switches the imperfections off, but a --sim-wow given after it must survive: wow
    // ends at 2.0 while jitter is 0.
    ASSERT_TRUE(platform_sim::parse_sim_options(opts({{"sim", nullptr}, {"sim-ideal", nullptr}, {"sim-wow", "2"}}),
                                                ideal, error))
        << error;
    const sim::Realism& r = ideal.machine.realism;
    EXPECT_FALSE(r.spin_up || r.head_mechanics || r.rom_timing || r.amplifier_noise);
    EXPECT_DOUBLE_EQ(r.jitter_ns, 0.0);
    EXPECT_DOUBLE_EQ(r.wow_percent, 2.0);

    SimConfig none;
    // Without any simulation option the parse still succeeds and simply leaves the simulation off,
    // so a run on real ports is not refused.
    ASSERT_TRUE(platform_sim::parse_sim_options(opts({{"lpt", "0x378"}}), none, error));
    EXPECT_FALSE(none.enabled);
}

// Each case must be refused with a message that fits on one line and quotes the option as the user
// typed it.
TEST(SimOptions, BadValuesGiveOneLineErrors)
{
    struct Case {
        LongOptions options;
        // Text that must occur somewhere in the message; the rest of the wording is free to
        // change.
        const char* mentions;
    };
    // Many cases sit just past a limit: 4 ports where 3 are accepted, or port 2 of 2, since ports
    // count from 0. "2x" and "5:" check that a number must be complete, with nothing trailing or
    // missing. The last case shows that a simulation option without --sim is an error, whereas a
    // foreign name is ignored.
    const Case cases[] = {
        {opts({{"sim", nullptr}, {"sim-drive", "1581"}}), "--sim-drive=1581"},
        {opts({{"sim", nullptr}, {"sim-drive", nullptr}}), "--sim-drive needs a value"},
        {opts({{"sim", nullptr}, {"sim-cable", "xp"}}), "--sim-cable=xp"},
        {opts({{"sim", nullptr}, {"sim-device", "12"}}), "--sim-device=12"},
        {opts({{"sim", nullptr}, {"sim-ports", "4"}}), "--sim-ports=4"},
        {opts({{"sim", nullptr}, {"sim-ports", "0"}}), "--sim-ports=0"},
        {opts({{"sim", nullptr}, {"sim-ports", "2x"}}), "--sim-ports=2x"},
        {opts({{"sim", nullptr}, {"sim-ports", "2"}, {"sim-port", "2"}}), "--sim-port=2"},
        {opts({{"sim", nullptr}, {"sim-port", "-1"}}), "--sim-port=-1"},
        {opts({{"sim", nullptr}, {"sim-ecp", "8"}}), "--sim-ecp=8"},
        {opts({{"sim", nullptr}, {"sim-rpm", "0"}}), "--sim-rpm=0"},
        {opts({{"sim", nullptr}, {"sim-rpm", "fast"}}), "--sim-rpm=fast"},
        {opts({{"sim", nullptr}, {"sim-stuck-data", "8"}}), "--sim-stuck-data=8"},
        {opts({{"sim", nullptr}, {"sim-noisy-data", "1.5"}}), "--sim-noisy-data=1.5"},
        {opts({{"sim", nullptr}, {"sim-remove-disk", "-1"}}), "--sim-remove-disk=-1"},
        {opts({{"sim", nullptr}, {"sim-hang", "soon"}}), "--sim-hang=soon"},
        {opts({{"sim", nullptr}, {"sim-weak", "43"}}), "--sim-weak=43"},
        {opts({{"sim", nullptr}, {"sim-port-stalls", "0"}}), "--sim-port-stalls=0"},
        {opts({{"sim", nullptr}, {"sim-port-stalls", "200000"}}), "--sim-port-stalls=200000"},
        {opts({{"sim", nullptr}, {"sim-port-stalls", "5:0"}}), "--sim-port-stalls=5:0"},
        {opts({{"sim", nullptr}, {"sim-port-stalls", "5:"}}), "--sim-port-stalls=5:"},
        {opts({{"sim", nullptr}, {"sim-port-stalls", "5:2000000"}}), "--sim-port-stalls=5:2000000"},
        {opts({{"sim", nullptr}, {"sim-no-drive", "yes"}}), "--sim-no-drive takes no value"},
        {opts({{"sim", nullptr}, {"sim-jitter", "-1"}}), "--sim-jitter=-1"},
        {opts({{"sim", nullptr}, {"sim-wow", "21"}}), "--sim-wow=21"},
        {opts({{"sim", nullptr}, {"sim-ideal", "1"}}), "--sim-ideal takes no value"},
        {opts({{"sim", nullptr}, {"sim-frobnicate", "1"}}), "--sim-frobnicate"},
        {opts({{"sim", ""}}), "--sim="},
        {opts({{"sim-drive", "1571"}}), "needs --sim"},
    };
    for (const Case& c : cases) {
        // A fresh config and message for each case, so neither an earlier setting nor an earlier
        // error text can make this one pass.
        SimConfig cfg;
        std::string error;
        EXPECT_FALSE(platform_sim::parse_sim_options(c.options, cfg, error)) << c.mentions;
        EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

// Checks the step after parsing: a config becomes a machine, or a null pointer with the reason in
// the error string.
TEST(SimOptions, MachineFromImageOrDemo)
{
    std::string error;
    SimConfig demo;
    demo.enabled = true;
    demo.weak_tracks = {5};
    auto m = platform_sim::make_sim_machine(demo, error);
    ASSERT_TRUE(m) << error;
    ASSERT_TRUE(m->drive()->disk());
    // The surface is indexed in half tracks, so track 5 is at index 2 * 5 = 10 and index 12 is
    // track 6, which must stay unharmed. A weak track keeps its flux transitions; the weak areas
    // are recorded beside them.
    EXPECT_FALSE(m->drive()->disk()->track(10).weak.empty());
    EXPECT_TRUE(m->drive()->disk()->track(12).weak.empty());
    EXPECT_FALSE(m->drive()->disk()->track(10).transitions.empty());

    SimConfig from_file;
    // The enabled flag is not set here, yet a machine is expected: construction goes by the image,
    // and acting on the flag is left to the caller. Index 36 below is track 18, the directory
    // track of a 1541 disk.
    from_file.image = std::string(KORVATH_TESTDATA_DIR) + "/scan35.g64";
    m = platform_sim::make_sim_machine(from_file, error);
    ASSERT_TRUE(m) << error;
    EXPECT_FALSE(m->drive()->disk()->track(36).transitions.empty());

    // Built by hand past the parser: refused with a message, not thrown.
    SimConfig bad_port = demo;
    // Index 1 would be the second port, which the config does not have.
    bad_port.machine.drive_port = 1;
    EXPECT_FALSE(platform_sim::make_sim_machine(bad_port, error));
    EXPECT_NE(error.find("out of range"), std::string::npos) << error;
    SimConfig bad_weak = demo;
    // The same limit the parser enforces, checked again for configs that did not come through it,
    // and reported in the same option form.
    bad_weak.weak_tracks = {43};
    EXPECT_FALSE(platform_sim::make_sim_machine(bad_weak, error));
    EXPECT_NE(error.find("--sim-weak=43"), std::string::npos) << error;

    SimConfig missing;
    missing.image = "/nonexistent/disk.d64";
    EXPECT_FALSE(platform_sim::make_sim_machine(missing, error));
    EXPECT_NE(error.find("/nonexistent/disk.d64"), std::string::npos) << error;

    const std::string bad = ::testing::TempDir() + "simpc_bad.d64";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the machine is built from it. 1000 bytes is far short of a 35-track D64 (174,848
    // bytes), so the file opens but cannot be a valid image.
    std::ofstream(bad, std::ios::binary) << std::string(1000, 'x');
    SimConfig malformed;
    malformed.image = bad;
    EXPECT_FALSE(platform_sim::make_sim_machine(malformed, error));
    EXPECT_NE(error.find(bad), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    std::remove(bad.c_str());
}

// Walks the global backend through three states: none installed, a machine of another type, and
// the simulation. The first two must give an empty result, not zero seconds.
TEST(SimOptions, VirtualSecondsOnlyOnTheSimulation)
{
    // Clears whatever backend is installed, so the result does not depend on the tests run before.
    platform::install(nullptr);
    EXPECT_FALSE(platform_sim::sim_virtual_seconds());

    // The smallest machine that satisfies the interface. It shows that having some backend
    // installed is not enough to report virtual time.
    struct Other final : platform::Machine {
        uint8_t inportb(uint16_t) override { return 0; }
        void outportb(uint16_t, uint8_t) override {}
        void disable() override {}
        void enable() override {}
        long clock() override { return 0; }
        long clocks_per_sec() const override { return 91; }
        void delay(unsigned) override {}
        void dosmemget(uint32_t, std::size_t, uint8_t*) override {}
    };
    platform::install(std::make_unique<Other>());
    EXPECT_FALSE(platform_sim::sim_virtual_seconds());

    std::string error;
    SimConfig c;
    c.enabled = true;
    platform::install(platform_sim::make_sim_machine(c, error));
    // The global delay() goes to the installed machine. It takes milliseconds, and a new machine
    // starts at time 0, so 1500 gives 1,500,000 µs, or 1.5 s.
    delay(1500);
    // Must be an ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(platform_sim::sim_virtual_seconds());
    EXPECT_DOUBLE_EQ(*platform_sim::sim_virtual_seconds(), 1.5);
    platform::install(nullptr);
}

// Help is returned as separate lines without line breaks; they are joined here so each name can be
// searched for in one string.
TEST(SimOptions, HelpCoversEveryOption)
{
    const auto help = platform_sim::sim_option_help();
    std::string all;
    for (const auto& line : help) {
        EXPECT_EQ(line.find('\n'), std::string::npos);
        all += line + "\n";
    }
    // The trailing "=" matters: without it "--sim-port" would also be found inside "--sim-ports="
    // and "--sim-port-stalls=". Options whose value may be left out, such as --sim-ecp, are listed
    // without it.
    for (const char* name :
         {"--sim[=IMAGE]", "--sim-drive=", "--sim-cable=", "--sim-ports=", "--sim-port=", "--sim-par-port=",
          "--sim-ecp", "--sim-rpm=", "--sim-no-drive", "--sim-stuck-data=", "--sim-noisy-data",
          "--sim-seed=", "--sim-remove-disk=", "--sim-hang=", "--sim-weak=", "--sim-device=", "--sim-port-stalls="})
        EXPECT_NE(all.find(name), std::string::npos) << name;
}

}  // namespace
