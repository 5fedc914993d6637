// The write pass against the scripted drive: the command sequence and stream
// of a track, the capacity it is fitted to, and a read-back that does not match.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "drivecode/commands.h"
#include "hostlogic/scripted_drive.h"
#include "iec/serial_bus.h"
#include "reading/read.h"
#include "reading/write_pass.h"
#include "sim/d64_encoder.h"

using namespace hostlogic;
using namespace drivecode;
using namespace reading;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t BRANCH[4] = {0xB1, 0xB5, 0xB7, 0xB9};
constexpr uint8_t RATE[4] = {0x00, 0x20, 0x40, 0x60};

struct MarkLog final : WriteProgress {
    std::vector<std::pair<int, WriteMark>> marks;
    void write_mark(int halftrack, WriteMark mark) override { marks.emplace_back(halftrack, mark); }
};

// A 35-track D64 with a different byte pattern on every track, and the ID
// "KV" in its BAM.
Bytes image_35()
{
    Bytes image(683 * 256);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 5 + i / 256);
    const std::size_t bam = sim::d64_block_index(18, 0) * 256;
    image[bam + 0xA2] = 'K';
    image[bam + 0xA3] = 'V';
    return image;
}
constexpr sim::DiskId ID{'K', 'V'};

// A track stream of one revolution repeated, starting at its byte `from`.
Bytes stream_of(const Bytes& revolution, std::size_t from = 0)
{
    Bytes raw(korvath::RAW_TRACK_SIZE);
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = revolution[(from + i) % revolution.size()];
    return raw;
}

class WritePass : public HostLogicTest {
protected:
    // Writes the first `tracks` tracks of the image; the marks are this write's.
    WriteResult write(int tracks)
    {
        plans_ = *plan_d64(image_35());
        return write(std::span(plans_).first(static_cast<std::size_t>(tracks)));
    }
    WriteResult write(std::span<const TrackPlan> plans)
    {
        log_.marks.clear();
        Writer writer{bus(), settings(), quiet_};
        return write_disk(writer, log_, plans, ID);
    }
    const TrackPlan& plan(int track) const { return plans_.at(static_cast<std::size_t>(track - 1)); }
    std::vector<std::pair<int, WriteMark>>& marks() { return log_.marks; }

    // The frames from `from` through the first one numbered `number`.
    static std::vector<Frame> frames_through(std::size_t from, int number)
    {
        std::vector<Frame> out;
        const auto& f = drive().frames;
        for (std::size_t i = from; i < f.size(); ++i) {
            out.push_back(f[i]);
            if (f[i].number == number) break;
        }
        return out;
    }

private:
    std::vector<TrackPlan> plans_;
    Progress quiet_;
    MarkLog log_;
};

// Track 1: to the halftrack, its zone's bit rate, the revolution measured,
// then the fitted track in one write; track 2 in the same zone is fitted to the
// same measurement. Each is read back and marked written, then verified.
TEST_F(WritePass, CommandSequenceAndStream)
{
    const WriteResult result = write(2);
    EXPECT_TRUE(result.completed) << result.stop_reason;
    EXPECT_TRUE(result.unverified.empty());

    const Frame set_density{DCMD_SET_DENSITY, {BRANCH[3], 0x9F, RATE[3]}};
    const auto& frames = drive().frames;
    const auto second =
        static_cast<std::size_t>(std::find(frames.begin(), frames.end(), Frame{DCMD_STEP, {4}}) - frames.begin());
    ASSERT_LT(second, frames.size());
    // Track 1 is written, then read back from the step on: a read before track 2.
    const std::vector<Frame> first = frames_through(0, DCMD_READ_TRACK);
    ASSERT_GE(first.size(), 5u);
    EXPECT_EQ(std::vector<Frame>(first.begin(), first.begin() + 5), (std::vector<Frame>{{DCMD_STEP, {2}},
                                                                                        set_density,
                                                                                        {DCMD_TRACK_CAPACITY, {}},
                                                                                        {DCMD_WRITE_TRACK_ESC, {0x00}},
                                                                                        {DCMD_STEP, {2}}}));
    EXPECT_EQ(first.back().number, DCMD_READ_TRACK);
    EXPECT_LE(first.size(), second);
    EXPECT_EQ(frames_through(second, DCMD_WRITE_TRACK_ESC),
              (std::vector<Frame>{{DCMD_STEP, {4}}, set_density, {DCMD_WRITE_TRACK_ESC, {0x00}}}));
    EXPECT_EQ(drive().count(DCMD_TRACK_CAPACITY), 1);

    // What reached the drive: the track's GCR cut to six bytes short of the
    // revolution (7692 at density 3), all of its content kept.
    for (int track : {1, 2}) {
        SCOPED_TRACE(track);
        const auto& [bytes, rate] = drive().written.at(2 * track);
        EXPECT_EQ(rate, 3);
        ASSERT_EQ(bytes.size(), 7686u);
        const Bytes& meant = plan(track).gcr;
        ASSERT_GE(meant.size(), bytes.size());
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), meant.begin()));
        EXPECT_GE(bytes.size(), plan(track).content_end);
    }
    EXPECT_EQ(marks(), (std::vector<std::pair<int, WriteMark>>{{2, WriteMark::written},
                                                               {2, WriteMark::verified},
                                                               {4, WriteMark::written},
                                                               {4, WriteMark::verified}}));
}

// A timeout the bus remembers from before the pass (the start-up's) is not
// taken for the drive stopping while it writes.
TEST_F(WritePass, TimeoutFromBeforeThePassIsNotItsOwn)
{
    drive().timed_out = true;
    const WriteResult result = write(1);
    EXPECT_TRUE(result.completed) << result.stop_reason;
    EXPECT_TRUE(result.unverified.empty());
}

// A read-back that does not show what was meant is written again, measured
// afresh each time, up to the attempts allowed, and then reported.
TEST_F(WritePass, MismatchIsRetriedThenReported)
{
    struct Case {
        const char* name;
        std::function<Bytes(int)> read_back;
    } cases[] = {
        {"other data",
         [](int halftrack) { return stream_of(sim::encode_track_gcr(halftrack / 2, Bytes(21 * 256, 0xA5), ID)); }},
        {"unformatted", [](int) { return Bytes(korvath::RAW_TRACK_SIZE, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings().error_retries = 3;
        drive().track_data = c.read_back;
        const WriteResult result = write(1);
        EXPECT_TRUE(result.completed);
        EXPECT_EQ(result.unverified, std::vector<int>{2});
        EXPECT_EQ(drive().count(DCMD_WRITE_TRACK_ESC), 3);
        EXPECT_EQ(drive().count(DCMD_TRACK_CAPACITY), 3);
        EXPECT_EQ(marks(), (std::vector<std::pair<int, WriteMark>>{{2, WriteMark::written},
                                                                   {2, WriteMark::written},
                                                                   {2, WriteMark::written},
                                                                   {2, WriteMark::failed}}));
        next_case();
    }
}

// The revolution the drive measures decides what is written: a longer or a
// shorter one that the track fits gets the track to six bytes short of it, a
// shorter one still its gaps between sectors shortened (from 8 bytes to 4 at
// the least: 80 bytes in all on track 1); one it does not fit even so gets no
// write and the track is reported; no revolution at all
// (no disk), or a count far from any revolution at the bit rate (a false sync
// with no disk), ends the pass there, as does a stream the drive does not take
// and then does not answer after.
TEST_F(WritePass, FittedToTheMeasuredRevolution)
{
    // The gaps of a D64 plan: the $55 bytes before each sector's header sync.
    const TrackPlan one = plan_d64(image_35())->front();
    ASSERT_EQ(one.gaps.size(), 20u);
    for (const auto& [offset, length] : one.gaps) {
        ASSERT_EQ(length, 8u);
        EXPECT_TRUE(std::all_of(one.gcr.begin() + static_cast<std::ptrdiff_t>(offset),
                                one.gcr.begin() + static_cast<std::ptrdiff_t>(offset + length),
                                [](uint8_t b) { return b == 0x55; }))
            << offset;
        EXPECT_EQ(one.gcr.at(offset + length), 0xFF) << offset;
    }

    struct Case {
        int capacity;
        bool breaks;
        std::size_t written;  // 0: nothing written
        bool verified, completed;
        const char* reason;
    } cases[] = {
        {7800, false, 7794, true, true, ""},
        {7650, false, 7644, true, true, ""},
        {7560, false, 7554, true, true, ""},
        {7524, false, 7518, true, true, ""},
        {7523, false, 0, false, true, ""},
        {7000, false, 0, false, true, ""},
        {0, false, 0, false, false, "No revolution could be measured on track 1: is there a disk in the drive?"},
        {9000, false, 0, false, false, "No revolution could be measured on track 1: is there a disk in the drive?"},
        {2400, false, 0, false, false, "No revolution could be measured on track 1: is there a disk in the drive?"},
        {7692, true, 0, false, false, "The drive stopped answering."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        drive().capacity[3] = c.capacity;
        drive().failing_writes = c.breaks ? 1 : 0;
        drive().gone_after_failing_write = true;
        const WriteResult result = write(1);
        EXPECT_EQ(result.completed, c.completed);
        EXPECT_EQ(result.stop_reason, c.reason);
        EXPECT_EQ(result.stopped_at, c.completed ? 0 : 2);
        EXPECT_EQ(result.unverified.empty(), c.verified || !c.completed);
        const auto at = drive().written.find(2);
        EXPECT_EQ(at == drive().written.end() ? 0 : at->second.first.size(), c.written);
        EXPECT_EQ(drive().count(DCMD_READ_TRACK) > 0, c.written > 0);
        next_case();
    }
}

// A halftrack written after the track below it reaches into that track, as
// the track above, written after the halftrack, reaches into the halftrack:
// both are read back once more at the end, in order, and reported when they no
// longer verify. Tracks 1 and 2 of the image, halftrack 1.5 a raw track between.
TEST_F(WritePass, TrackBesideALaterWriteIsReadAgain)
{
    for (bool reaches : {false, true}) {
        SCOPED_TRACE(reaches ? "the write reaches beside" : "the write stays on its halftrack");
        drive().write_reaches_beside = reaches;
        std::vector<TrackPlan> plans = *plan_d64(image_35());
        plans.resize(2);
        plans.insert(plans.begin() + 1, plan_raw_track(3, 3, plans[0].gcr, ID));
        const WriteResult result = write(plans);
        EXPECT_TRUE(result.completed) << result.stop_reason;
        EXPECT_EQ(result.unverified, reaches ? (std::vector<int>{2, 3}) : std::vector<int>{});
        // After the last write (backwards): halftrack 4 read back, then 2 and 3 again.
        const auto& frames = drive().frames;
        const auto last_write = std::find_if(frames.rbegin(), frames.rend(),
                                             [](const Frame& f) { return f.number == DCMD_WRITE_TRACK_ESC; });
        std::vector<Frame> steps;
        std::copy_if(frames.rbegin(), last_write, std::back_inserter(steps),
                     [](const Frame& f) { return f.number == DCMD_STEP; });
        EXPECT_EQ(steps, (std::vector<Frame>{{DCMD_STEP, {3}}, {DCMD_STEP, {2}}, {DCMD_STEP, {4}}}));
        const auto expected_last = reaches ? WriteMark::failed : WriteMark::verified;
        ASSERT_FALSE(marks().empty());
        EXPECT_EQ(marks().back(), (std::pair<int, WriteMark>{reaches ? 3 : 4, expected_last}));
        next_case();
    }
}

// A track without a good sector to compare (here halftrack 1.5, holding track
// 1's GCR) verifies by the bytes after its first sync mark: found in the
// read-back wherever its revolution starts, but not in another track's.
TEST_F(WritePass, TrackWithoutSectorsVerifiesByItsBytes)
{
    const std::vector<TrackPlan> d64 = *plan_d64(image_35());
    const Bytes& own = d64[0].gcr;
    struct Case {
        const char* name;
        std::function<Bytes(int)> read_back;  // unset: what was written
        bool verified;
    } cases[] = {
        {"as written", nullptr, true},
        {"its revolution from elsewhere", [&](int) { return stream_of(own, 3000); }, true},
        {"another track", [&](int) { return stream_of(d64[1].gcr); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drive().track_data = c.read_back;
        const std::vector<TrackPlan> plans = {plan_raw_track(3, 3, own, ID)};
        ASSERT_TRUE(std::none_of(plans[0].sectors.begin(), plans[0].sectors.end(),
                                 [](const SectorExpectation& e) { return e.status == korvath::SEC_OK; }));
        settings().error_retries = 1;
        const WriteResult result = write(plans);
        EXPECT_TRUE(result.completed) << result.stop_reason;
        EXPECT_EQ(result.unverified.empty(), c.verified);
        next_case();
    }
}

// A write-data stream that lost its handshake with the drive still answering
// is a failed attempt, written again; a read-back stream that broke off is
// streamed again, and one that cannot be made in TRANSFER_ATTEMPTS streams
// (the PC held up too often) ends the pass there: that track unverified, the
// ones after it not written.
TEST_F(WritePass, BrokenStreams)
{
    // The marks in order: halftrack and w(ritten), v(erified) or f(ailed).
    auto marks_text = [&] {
        std::string text;
        for (const auto& [halftrack, mark] : marks())
            text += std::to_string(halftrack) + "wvf"[static_cast<int>(mark)] + " ";
        return text;
    };
    struct Case {
        const char* name;
        int tracks, failing_writes, failing_reads;
        int writes;  // streams of command 11
        bool completed;
        std::vector<int> unverified;
        int stopped_at;
        const char* marks;
    } cases[] = {
        {"a write broke once", 2, 1, 0, 3, true, {}, 0, "2w 2w 2v 4w 4v "},
        {"every write of a track broke", 2, 3, 0, 4, true, {2}, 0, "2w 2w 2w 2f 4w 4v "},
        {"a read-back broke off, made again", 2, 0, TRANSFER_ATTEMPTS - 1, 2, true, {}, 0, "2w 2v 4w 4v "},
        {"a read-back could not be made", 2, 0, TRANSFER_ATTEMPTS, 1, false, {2}, 4, "2w 2f "},
        {"the last track's read-back could not be made", 1, 0, TRANSFER_ATTEMPTS, 1, false, {2}, 0, "2w 2f "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings().error_retries = 3;
        drive().failing_writes = c.failing_writes;
        drive().failing_transfers = c.failing_reads;
        const WriteResult result = write(c.tracks);
        EXPECT_EQ(result.completed, c.completed) << result.stop_reason;
        EXPECT_EQ(result.unverified, c.unverified);
        EXPECT_EQ(result.stopped_at, c.stopped_at);
        EXPECT_EQ(result.stop_reason.empty(), c.completed) << result.stop_reason;
        if (!c.completed) {
            EXPECT_NE(result.stop_reason.find("kept breaking off"), std::string::npos) << result.stop_reason;
        }
        EXPECT_EQ(drive().count(DCMD_WRITE_TRACK_ESC), c.writes);
        EXPECT_EQ(drive().written.count(4), c.completed && c.tracks > 1 ? 1u : 0u);
        EXPECT_FALSE(iec::cbm_parallel_timed_out(bus()));
        EXPECT_EQ(marks_text(), c.marks);
        next_case();
    }
}

}  // namespace
