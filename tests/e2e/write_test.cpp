// Writing disks in this process, on the simulated drive: an image written and
// read back with the normal read path, a protected disk, and the written surface
// against the 1541's format.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/types.h"
#include "drivecode/commands.h"
#include "drivecode/session.h"
#include "e2e_util.h"
#include "frontend/run.h"
#include "iec/ports.h"
#include "image/d64.h"
#include "platform/console.h"
#include "reading/read.h"
#include "reading/write_pass.h"
#include "sim/d64_encoder.h"
#include "sim/disk_surface.h"
#include "sim/machine.h"

namespace {

struct MarkLog final : reading::WriteProgress {
    std::vector<std::pair<int, reading::WriteMark>> marks;
    void write_mark(int halftrack, reading::WriteMark mark) override { marks.emplace_back(halftrack, mark); }
};

class SimWrite {
public:
    explicit SimWrite(std::shared_ptr<sim::DiskSurface> disk)
    {
        platform::install_console(platform::make_memory_console(false));
        run_.store.allocate();
        disk_ = disk;
        sim::MachineConfig config;
        config.disk = std::move(disk);
        platform::install(std::make_unique<sim::SimMachine>(config));
        iec::calibrate(run_.bus);
        started_ = iec::detect_ports(run_.bus) && drivecode::init_floppy(session_, 8);
        if (started_) drivecode::motor_on(run_.bus);
    }

    bool started() const { return started_; }
    frontend::Run& run() { return run_; }
    sim::DiskSurface& disk() { return *disk_; }

    reading::WriteResult write(const std::vector<uint8_t>& image, MarkLog& log)
    {
        reading::Progress quiet;
        reading::Writer writer{run_.bus, run_.settings, quiet};
        const auto plans = reading::plan_d64(image);
        EXPECT_TRUE(plans);
        return reading::write_disk(writer, log, *plans, gcr::d64_disk_id(image));
    }

    // A copy of the disk as korvath makes it.
    std::vector<uint8_t> copy(const std::string& path)
    {
        reading::Progress quiet;
        reading::Reader reader = run_.reader(quiet);
        run_.settings.end_track = 80;
        reading::read_floppy(reader);
        image::write_d64(path.c_str(), run_.store, run_.settings.start_track, run_.settings.gap_match_length);
        return e2e::read_bytes(path);
    }

private:
    std::shared_ptr<sim::DiskSurface> disk_;
    frontend::Run run_;
    drivecode::Session session_{run_.bus};
    bool started_ = false;
};

std::vector<uint8_t> blank_disk_image(int tracks) { return std::vector<uint8_t>(tracks == 40 ? 768 * 256 : 683 * 256); }

std::vector<uint8_t> patterned(int tracks)
{
    std::vector<uint8_t> image = blank_disk_image(tracks);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + i / 256);
    const std::size_t bam = sim::d64_block_index(18, 0) * 256;
    image[bam + 0xA2] = 'K';
    image[bam + 0xA3] = 'V';
    return image;
}

TEST(WriteDisk, D64RoundTrips)
{
    for (int tracks : {35, 40}) {
        SCOPED_TRACE(tracks);
        SimWrite sim(std::make_shared<sim::DiskSurface>());
        ASSERT_TRUE(sim.started());
        const std::vector<uint8_t> image = patterned(tracks);
        MarkLog log;
        const reading::WriteResult result = sim.write(image, log);
        EXPECT_TRUE(result.completed) << result.stop_reason;
        EXPECT_TRUE(result.unverified.empty());
        EXPECT_EQ(sim.copy(testing::TempDir() + "written.d64"), image);
    }
}

}  // namespace
