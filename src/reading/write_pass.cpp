#include "reading/write_pass.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

#include "common/raw_track_store.h"
#include "common/types.h"
#include "drivecode/commands.h"
#include "gcr/gcr.h"
#include "iec/serial_bus.h"
#include "reading/read.h"

namespace reading {
namespace {

using korvath::RAW_TRACK_SIZE;

// Bytes left between the end of a write and its own start: the drive writes
// one $55 before the data and the last byte twice after it.
constexpr int FIT_MARGIN = 6;
// The shortest gap after the last sector that a fitted track keeps.
constexpr std::size_t MIN_TAIL_GAP = 4;

constexpr char DRIVE_SILENT[] = "The drive stopped answering.";
constexpr char READ_BACK_BROKE_OFF[] =
    "Track transfers kept breaking off (PC held up): a written track could not be read back.";

// A revolution of a spinning disk: within a tenth of the bytes at 300 rpm. With
// no disk in the drive a false sync out of the amplifier's noise can end the
// count anywhere.
bool plausible_revolution(int bytes, int density)
{
    const auto nominal = static_cast<int>((gcr::capacity_min[density] + gcr::capacity_max[density]) / 2);
    return bytes >= nominal * 9 / 10 && bytes <= nominal * 11 / 10;
}

std::vector<SectorExpectation> expectations(int track, std::span<const unsigned char> blocks,
                                            std::span<const unsigned char> errors)
{
    std::vector<SectorExpectation> out(static_cast<std::size_t>(gcr::d64_sectors(track)));
    for (std::size_t s = 0; s < out.size(); ++s) {
        out[s].status = errors.empty() ? korvath::SEC_OK : read_back_status(errors, s);
        std::copy_n(blocks.begin() + static_cast<std::ptrdiff_t>(s * gcr::D64_BLOCK_SIZE), gcr::D64_BLOCK_SIZE,
                    out[s].data.begin());
    }
    return out;
}

// A track formatted with `count` sectors at the plan's density: its content
// ends with the last sector's data block and its tail gap, and the tail gaps
// between sectors are where a fit to a short revolution may cut.
void set_sector_layout(TrackPlan& plan, std::size_t count)
{
    const std::size_t tail = gcr::TAIL_GAP[plan.density];
    const std::size_t stride =
        2 * gcr::SYNC_BYTES + gcr::HEADER_GCR_BYTES + gcr::HEADER_GAP_BYTES + gcr::DATA_GCR_BYTES + tail;
    plan.content_end = count * stride - tail + MIN_TAIL_GAP;
    for (std::size_t s = 1; s < count; ++s) plan.gaps.emplace_back(s * stride - tail, tail);
}

// The halftrack as the disk numbers it: side 1's track t is track t + 35.
int disk_halftrack(const TrackPlan& plan)
{
    return plan.side == 1 ? plan.halftrack + 2 * korvath::SIDE1_TRACK_OFFSET : plan.halftrack;
}

// For a track without a good sector to compare (a half track, a track of
// another format): the bytes after the first sync mark of the plan's track, up
// to the next $FF byte (at most 64), must be in the read-back's revolution.
bool shows_first_block(const std::vector<unsigned char>& g, const unsigned char* revolution, int length)
{
    constexpr std::size_t MOST = 64;
    std::size_t start = 0;
    while (start + 1 < g.size() && !(g[start] == 0xFF && g[start + 1] == 0xFF)) ++start;
    if (start + 1 >= g.size()) return false;  // no sync in the plan, yet one on the disk
    while (start < g.size() && g[start] == 0xFF) ++start;
    std::size_t end = start;
    while (end < g.size() && end - start < MOST && g[end] != 0xFF) ++end;
    if (end == start) return false;
    std::vector<unsigned char> twice(revolution, revolution + length);
    twice.insert(twice.end(), revolution, revolution + length);
    return std::search(twice.begin(), twice.end(), g.begin() + static_cast<std::ptrdiff_t>(start),
                       g.begin() + static_cast<std::ptrdiff_t>(end)) != twice.end();
}

// Compares the raw read `raw` (with the density byte `d` it was read at) with
// what the plan must show.
bool read_back_matches(const Writer& writer, const TrackPlan& plan, gcr::DiskId id, unsigned char d,
                       std::vector<unsigned char>& raw)
{
    std::vector<unsigned char> extracted(RAW_TRACK_SIZE);
    // A track that is one sync mark all round: the drive's sync check must find
    // no byte after it.
    if (!plan.gcr.empty() && std::all_of(plan.gcr.begin(), plan.gcr.end(), [](unsigned char b) { return b == 0xFF; }))
        return (d & korvath::DENSITY_KILLER) != 0;
    // A track meant without any sync mark (error 21 on every sector): the
    // drive's sync check must find none.
    const bool without_sync = !plan.sectors.empty() &&
                              std::all_of(plan.sectors.begin(), plan.sectors.end(),
                                          [](const SectorExpectation& e) { return e.status == korvath::SEC_NO_SYNC; });
    if (without_sync) return (d & korvath::DENSITY_NOSYNC) != 0;
    const int low = gcr::capacity_min[d & 3], high = gcr::capacity_max[d & 3];
    const int length =
        gcr::extract_GCR_track(extracted.data(), raw.data(), low, high, writer.settings.gap_match_length);
    if (length == 0) return false;  // every plan writes a formatted track
    const unsigned char disk_id[2] = {id.first, id.second};
    for (std::size_t s = 0; s < plan.sectors.size(); ++s) {
        unsigned char sector[260] = {};
        const unsigned char status =
            gcr::convert_GCR_sector(extracted.data(), extracted.data() + length, sector, plan.halftrack / 2,
                                    static_cast<int>(s), disk_id, plan.side);
        const SectorExpectation& want = plan.sectors[s];
        if (status != want.status) return false;
        if (status == korvath::SEC_OK && std::memcmp(sector + 1, want.data.data(), want.data.size()) != 0) return false;
    }
    const bool good_sector = std::any_of(plan.sectors.begin(), plan.sectors.end(),
                                         [](const SectorExpectation& e) { return e.status == korvath::SEC_OK; });
    return good_sector || shows_first_block(plan.gcr, extracted.data(), length);
}

// How a read-back ended: its track matched or not, or no read of it could be
// made (every stream of it broke off: the PC is held up too often to take one).
enum class ReadBack { matched, mismatch, broke_off };

// Reads the halftrack back as a copy reads it and compares each sector. A
// drive gone counts as a mismatch here; the caller tells it by the bus's
// timeout.
ReadBack verify_track(Writer& writer, const TrackPlan& plan, gcr::DiskId id)
{
    korvath::RawTrackStore unused_store;
    DiskIdentity identity;
    Reader reader{writer.bus, writer.settings, unused_store, identity, writer.progress, plan.side};
    std::vector<unsigned char> raw(RAW_TRACK_SIZE);
    unsigned char d = 0;
    try {
        d = read_halftrack(reader, plan.halftrack, raw.data());
    } catch (const LinkLost&) {
        // Thrown for a drive that stopped answering (the timeout is then set)
        // or for streams that kept breaking off with the drive still there.
        const bool silent = iec::cbm_parallel_timed_out(writer.bus) || iec::cbm_drive_lost(writer.bus);
        return silent ? ReadBack::mismatch : ReadBack::broke_off;
    }
    if (iec::cbm_parallel_timed_out(writer.bus)) return ReadBack::mismatch;
    return read_back_matches(writer, plan, id, d, raw) ? ReadBack::matched : ReadBack::mismatch;
}

}  // namespace

unsigned char read_back_status(std::span<const unsigned char> track_errors, std::size_t sector)
{
    const unsigned char code = sector < track_errors.size() ? track_errors[sector] : korvath::SEC_OK;
    switch (code) {
    case korvath::SEC_NO_SYNC:
        return std::all_of(track_errors.begin(), track_errors.end(),
                           [](unsigned char c) { return c == korvath::SEC_NO_SYNC; })
                   ? korvath::SEC_NO_SYNC
                   : korvath::SEC_NO_HEADER;
    case korvath::SEC_NO_HEADER:
    case korvath::SEC_NO_DATA:
    case korvath::SEC_DATA_CHKSUM:
    case korvath::SEC_BAD_GCR:
    case korvath::SEC_HEAD_CHKSUM:
    case korvath::SEC_ID_MISMATCH:
        return code;
    default:
        return korvath::SEC_OK;
    }
}

std::optional<std::vector<TrackPlan>> plan_d64(std::span<const unsigned char> image)
{
    const std::optional<gcr::D64Geometry> geometry = gcr::d64_geometry(image.size());
    if (!geometry) return std::nullopt;
    const std::size_t data_size = geometry->blocks() * gcr::D64_BLOCK_SIZE;
    const gcr::DiskId id = gcr::d64_disk_id(image);
    std::vector<TrackPlan> plans;
    for (int t = 1; t <= geometry->tracks; ++t) {
        const std::size_t first = gcr::d64_block_index(t, 0);
        const auto count = static_cast<std::size_t>(gcr::d64_sectors(t));
        const auto blocks = image.subspan(first * gcr::D64_BLOCK_SIZE, count * gcr::D64_BLOCK_SIZE);
        std::span<const unsigned char> errors;
        if (geometry->error_bytes) errors = image.subspan(data_size + first, count);
        gcr::EncodedTrack encoded = gcr::encode_track(t, blocks, id, errors);
        TrackPlan plan;
        plan.halftrack = 2 * t;
        plan.density = encoded.density;
        set_sector_layout(plan, count);
        plan.gcr = std::move(encoded.gcr);
        plan.sectors = expectations(t, blocks, errors);
        plans.push_back(std::move(plan));
    }
    return plans;
}

std::optional<std::vector<TrackPlan>> plan_d71(std::span<const unsigned char> image)
{
    const std::optional<bool> error_bytes = gcr::d71_error_bytes(image.size());
    if (!error_bytes) return std::nullopt;
    const std::size_t data_size = gcr::D71_BLOCKS * gcr::D64_BLOCK_SIZE;
    const gcr::DiskId id = gcr::d64_disk_id(image);
    std::vector<TrackPlan> plans;
    for (int t = 1; t <= gcr::D71_TRACKS; ++t) {
        const gcr::SideTrack on = gcr::d71_side_track(t);
        const std::size_t first = gcr::d71_block_index(t, 0);
        const auto count = static_cast<std::size_t>(gcr::d64_sectors(on.track));
        const auto blocks = image.subspan(first * gcr::D64_BLOCK_SIZE, count * gcr::D64_BLOCK_SIZE);
        std::span<const unsigned char> errors;
        if (*error_bytes) errors = image.subspan(data_size + first, count);
        gcr::EncodedTrack encoded = gcr::encode_d71_track(t, blocks, id, errors);
        TrackPlan plan;
        plan.halftrack = 2 * on.track;
        plan.side = on.side;
        plan.density = encoded.density;
        set_sector_layout(plan, count);
        plan.gcr = std::move(encoded.gcr);
        plan.sectors = expectations(on.track, blocks, errors);
        plans.push_back(std::move(plan));
    }
    return plans;
}

TrackPlan plan_raw_track(int halftrack, int density, std::span<const unsigned char> gcr_bytes, gcr::DiskId id)
{
    TrackPlan plan;
    plan.halftrack = halftrack;
    plan.density = density & 3;
    plan.gcr.assign(gcr_bytes.begin(), gcr_bytes.end());
    std::size_t end = plan.gcr.size();
    while (end > 0 && plan.gcr[end - 1] == plan.gcr.back()) --end;
    plan.content_end = std::min(plan.gcr.size(), end + MIN_TAIL_GAP);
    if (plan.gcr.empty() || halftrack % 2 != 0) return plan;
    // The sectors the track holds, decoded as a copy decodes them (over one
    // revolution taken as circular).
    const int track = halftrack / 2;
    const unsigned char disk_id[2] = {id.first, id.second};
    std::vector<unsigned char> copy(plan.gcr);
    for (int s = 0; s < gcr::d64_sectors(track); ++s) {
        unsigned char sector[260] = {};
        SectorExpectation want;
        want.status = gcr::convert_GCR_sector(copy.data(), copy.data() + copy.size(), sector, track, s, disk_id);
        std::copy_n(sector + 1, want.data.size(), want.data.begin());
        plan.sectors.push_back(want);
    }
    return plan;
}

std::optional<std::vector<unsigned char>> fit_track(const TrackPlan& plan, int capacity)
{
    const int room = capacity - FIT_MARGIN;
    if (room <= 0) return std::nullopt;
    std::vector<unsigned char> out = plan.gcr;
    if (plan.content_end > static_cast<std::size_t>(room)) {
        std::size_t over = plan.content_end - static_cast<std::size_t>(room), spare = 0;
        for (const auto& [offset, length] : plan.gaps) spare += length - std::min(length, MIN_TAIL_GAP);
        if (over > spare) return std::nullopt;
        // From the last gap back, so that the offsets before stay valid.
        for (std::size_t k = plan.gaps.size(); k > 0 && over > 0; --k) {
            const auto [offset, length] = plan.gaps[k - 1];
            const std::size_t cut = std::min(length - std::min(length, MIN_TAIL_GAP), (over + k - 1) / k);
            out.erase(out.begin() + static_cast<std::ptrdiff_t>(offset),
                      out.begin() + static_cast<std::ptrdiff_t>(offset + cut));
            over -= cut;
        }
    }
    out.resize(static_cast<std::size_t>(room), out.empty() ? gcr::GAP_BYTE : out.back());
    return out;
}

WriteResult write_disk(Writer& writer, WriteProgress& marks, std::span<const TrackPlan> plans, gcr::DiskId id)
{
    iec::Bus& bus = writer.bus;
    WriteResult result;
    std::map<int, int> capacity;  // by density: the drive's speed does not change
    const int attempts = std::max(1, writer.settings.error_retries);
    int halftrack = 0;
    int side = 0;
    auto lost = [&](std::string reason) {
        result.stop_reason = std::move(reason);
        result.stopped_at = halftrack;
        return result;
    };
    iec::cbm_parallel_clear_timeout(bus);  // from here on a timeout is one of this pass
    std::vector<char> written(plans.size()), verified_once(plans.size());
    for (const TrackPlan& plan : plans) {
        const auto index = static_cast<std::size_t>(&plan - plans.data());
        halftrack = disk_halftrack(plan);
        const int track = plan.halftrack / 2;
        if (plan.side != side) {
            side = plan.side;
            drivecode::select_side(bus, side);
        }
        ReadBack read_back = ReadBack::mismatch;
        for (int attempt = 0; attempt < attempts && read_back == ReadBack::mismatch; ++attempt) {
            drivecode::step_to_halftrack(bus, plan.halftrack);
            drivecode::set_density(bus, static_cast<unsigned char>(plan.density));
            // Measured again before a retry: the disk may have gone, or the speed.
            int& bytes = capacity[plan.density];
            if (bytes == 0 || attempt > 0) bytes = drivecode::track_capacity(bus);
            if (iec::cbm_parallel_timed_out(bus)) return lost(DRIVE_SILENT);
            if (!plausible_revolution(bytes, plan.density))
                return lost("No revolution could be measured on track " + std::to_string(track) +
                            ": is there a disk in the drive?");
            const std::optional<std::vector<unsigned char>> fitted = fit_track(plan, bytes);
            if (!fitted) break;  // cannot fit this drive's revolution: unverified
            // A stream that broke off may have written part of the track.
            written[index] = 1;
            const bool streamed = drivecode::write_track(bus, *fitted);
            if (iec::cbm_parallel_timed_out(bus)) return lost(DRIVE_SILENT);
            marks.write_mark(halftrack, WriteMark::written);
            if (!streamed) continue;  // the drive answered after it: a failed attempt
            read_back = verify_track(writer, plan, id);
            if (iec::cbm_parallel_timed_out(bus)) return lost(DRIVE_SILENT);
        }
        const bool verified = read_back == ReadBack::matched;
        marks.write_mark(halftrack, verified ? WriteMark::verified : WriteMark::failed);
        if (!verified) result.unverified.push_back(halftrack);
        verified_once[index] = verified;
        if (read_back == ReadBack::broke_off) {
            // The tracks after it are left as they are: none could be verified.
            result.stop_reason = READ_BACK_BROKE_OFF;
            result.stopped_at = index + 1 < plans.size() ? disk_halftrack(plans[index + 1]) : 0;
            return result;
        }
    }
    // The head is wider than half the track pitch: a write reaches into the
    // halftracks beside it. A track verified before one beside it was written
    // is read back again.
    bool reads_break_off = false;
    for (std::size_t i = 0; i < plans.size(); ++i) {
        bool written_beside = false;
        for (std::size_t j = i + 1; j < plans.size(); ++j)
            written_beside = written_beside || (written[j] && plans[j].side == plans[i].side &&
                                                std::abs(plans[j].halftrack - plans[i].halftrack) == 1);
        if (!verified_once[i] || !written_beside) continue;
        if (plans[i].side != side) {
            side = plans[i].side;
            drivecode::select_side(bus, side);
        }
        // Every track is written by now: a drive that stops answering here
        // leaves the tracks unverified, not unwritten; once the read-backs
        // break off, so do the ones left.
        if (!reads_break_off) {
            const ReadBack again = verify_track(writer, plans[i], id);
            if (again == ReadBack::matched) continue;
            reads_break_off = again == ReadBack::broke_off;
        }
        marks.write_mark(disk_halftrack(plans[i]), WriteMark::failed);
        result.unverified.push_back(disk_halftrack(plans[i]));
    }
    if (reads_break_off) result.stop_reason = READ_BACK_BROKE_OFF;
    std::sort(result.unverified.begin(), result.unverified.end());
    result.completed = true;
    return result;
}

}  // namespace reading
