/*
 * Turns the outcome of a disk pass into a G64 or G71 file and a JSON report next to the saved
 * image. write_preservation_files chooses the outputs and calls build_pass_g64 and
 * build_pass_report, which both go back to the raw store and extract each read halftrack anew,
 * using the density held in the pass's records. Store and records must therefore come from the
 * same pass, or tracks are cut with the wrong capacity limits. A failed write becomes a message in
 * the returned list, so the next file is still tried.
 */
#include "frontend/preservation.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string_view>

#include "common/output_file.h"
#include "frontend/options.h"
#include "gcr/gcr.h"
#include "image/g64.h"

using korvath::DENSITY_KILLER;
using korvath::DENSITY_NOSYNC;
using korvath::HALFTRACK_SLOTS;
using korvath::RAW_TRACK_SIZE;

namespace frontend {
namespace {

const char* mark_name(reading::TrackMark mark)
{
    switch (mark) {
    case reading::TrackMark::good:
        return "green";
    case reading::TrackMark::bad:
        return "red";
    case reading::TrackMark::retrying:
        break;
    }
    return "blinking yellow";
}

// Extracts the kept read of a halftrack as the pass judged it; 0 for no
// formatted track.
int extract_kept_read(const korvath::RawTrackStore& store, const PassOutcome& pass, int halftrack,
                      unsigned char density, std::array<unsigned char, RAW_TRACK_SIZE>& out)
{
    // The extraction gets a copy, so the store's slot stays as it was read for the next output
    // built from it.
    std::array<unsigned char, RAW_TRACK_SIZE> raw{};
    std::memcpy(raw.data(), store.slot(halftrack), RAW_TRACK_SIZE);
    // Callers reuse one buffer for all halftracks; clearing it keeps bytes of a longer earlier
    // track from lingering behind a shorter one.
    out.fill(0);
    // Only the low two bits of the density select the capacity limits, since the same byte can
    // also carry the no-sync and killer flags.
    return gcr::extract_GCR_track(out.data(), raw.data(), gcr::capacity_min[density & 3],
                                  gcr::capacity_max[density & 3], pass.gap_match_length);
}

// The bytes as numbers, for the "_hex" field beside a printable form.
nlohmann::json byte_values(std::string_view bytes)
{
    nlohmann::json values = nlohmann::json::array();
    // Where char is signed, byte 0xA0 would become -96 without the cast; with it the array holds
    // 160.
    for (const char c : bytes) values.push_back(static_cast<unsigned char>(c));
    return values;
}

// A failure is appended to the list and nothing is thrown or returned, so callers needn't check
// each file.
void write_beside(const std::string& path, std::string_view bytes, korvath::Existing existing,
                  std::vector<std::string>& failures)
{
    const korvath::OutputResult result = korvath::write_output_file(path, bytes, existing);
    if (!result.ok()) failures.push_back("couldn't create " + path + ": " + result.message());
}

}  // namespace

// Escaping the backslash itself keeps the text reversible: in the result a backslash can only
// start an escape. Byte 0xA0 gives digits[10] and digits[0], hence "\xA0", and a backslash (0x5C)
// becomes "\x5C".
std::string printable_bytes(std::string_view bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            text += c;
        } else {
            text += "\\x";
            text += digits[b >> 4];
            text += digits[b & 15];
        }
    }
    return text;
}

// A later record for the same halftrack replaces the earlier one; numbers outside the table are
// dropped.
void PassRecords::track_read(int halftrack, const reading::TrackReadRecord& record)
{
    if (halftrack >= 0 && halftrack < HALFTRACK_SLOTS) records_[static_cast<std::size_t>(halftrack)] = record;
}

const reading::TrackReadRecord& PassRecords::at(int halftrack) const
{
    // Static because a reference to it is returned and has to outlive the call. Its default state
    // counts as unread, which the loops over the records skip.
    static const reading::TrackReadRecord none{};
    if (halftrack < 0 || halftrack >= HALFTRACK_SLOTS) return none;
    return records_[static_cast<std::size_t>(halftrack)];
}

std::string beside(const std::string& image_name, const char* extension)
{
    std::string base = image_name;
    const auto slash = base.find_last_of('/');
    const auto dot = base.rfind('.');
    // Only a dot behind the last slash starts an extension: "out.d/disk" becomes "out.d/disk.g64",
    // while "out.d/disk.d64" loses ".d64" first.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base.erase(dot);
    return base + extension;
}

namespace {

// One side's kept reads, as the G64 of a single-sided pass holds them.
image::G64Image side_g64(const korvath::RawTrackStore& store, const PassRecords& records, const PassOutcome& pass)
{
    image::G64Image g64;
    std::array<unsigned char, RAW_TRACK_SIZE> extracted{};
    for (int h = 0; h < HALFTRACK_SLOTS; ++h) {
        const reading::TrackReadRecord& record = records.at(h);
        // An unread halftrack keeps its default entry in the image. One that was read but yields
        // no formatted track still gets its speed zone, with empty data.
        if (!record.read) continue;
        image::G64Track& track = g64.tracks[static_cast<std::size_t>(h)];
        track.speed_zone = record.density & 3;
        const int length = extract_kept_read(store, pass, h, record.density, extracted);
        if (length > 0) track.data.assign(extracted.begin(), extracted.begin() + length);
    }
    return g64;
}

}  // namespace

// The presence of side 1 alone decides between the two formats. Both sides are extracted with the
// pass's single gap match length, but each from its own store and records.
std::vector<unsigned char> build_pass_g64(const PassOutcome& pass)
{
    if (!pass.side1) return image::build_g64(side_g64(pass.store, pass.records, pass));
    image::G71Image g71;
    g71.sides[0] = side_g64(pass.store, pass.records, pass);
    g71.sides[1] = side_g64(pass.side1->store, pass.side1->records, pass);
    return image::build_g71(g71);
}

// Sector states are worked out afresh from the kept reads, whereas attempts, error counts and
// colours are copied from the records. For one track "bad_sectors" and "errors_counted" thus come
// from different sources.
std::string build_pass_report(const PassOutcome& pass, const PreservationOptions& options)
{
    using nlohmann::json;
    const auto& diskid = pass.disk.diskid;
    const auto& diskname = pass.disk.diskname;
    json report;
    report["program"] = "korvath";
    report["version"] = KORVATH_VERSION;
    json arguments = json::array(), arguments_hex = json::array();
    for (const std::string& argument : options.arguments) {
        arguments.push_back(printable_bytes(argument));
        arguments_hex.push_back(byte_values(argument));
    }
    report["arguments"] = arguments;
    report["arguments_hex"] = arguments_hex;
    const std::string_view name_line(reinterpret_cast<const char*>(diskname.data()), diskname.size());
    report["disk_name_line"] = printable_bytes(name_line);
    report["disk_name_line_hex"] = byte_values(name_line);
    report["disk_id"] = printable_bytes(std::string_view(reinterpret_cast<const char*>(diskid.data()), 2));
    // Two bare numbers in braces make a JSON array here, matching the form byte_values gives the
    // other "_hex" fields.
    report["disk_id_hex"] = {diskid[0], diskid[1]};

    json tracks = json::array();
    int bad_1_35 = 0, bad_all = 0, attempts = 0;
    std::array<unsigned char, RAW_TRACK_SIZE> extracted{};
    // Captures the totals by reference, so calling it for side 1 adds to what side 0 has counted
    // and appends to the same track list.
    auto add_side = [&](const korvath::RawTrackStore& store, const PassRecords& records, int side) {
        for (int h = 0; h < HALFTRACK_SLOTS; ++h) {
            const reading::TrackReadRecord& record = records.at(h);
            if (!record.read) continue;
            const int track_no = h / 2;
            json t;
            // Both sides: the track as the D71 numbers it (side 1's as 36-70).
            if (pass.side1) t["side"] = side;
            // Halftrack 36 is track 18 on side 0 and is listed as 53 on side 1. The undoubled
            // number in track_no is still the one used for decoding below.
            t["track"] = side == 1 ? track_no + korvath::SIDE1_TRACK_OFFSET : track_no;
            t["halftrack"] = h;
            t["attempts"] = record.attempts;
            t["density"] = {{"code", record.density & 3},
                            {"no_sync", (record.density & DENSITY_NOSYNC) != 0},
                            {"killer", (record.density & DENSITY_KILLER) != 0},
                            {"byte", record.density}};
            const int length = extract_kept_read(store, pass, h, record.density, extracted);
            t["extracted_length"] = length;

            // Status of every sector in the kept read, judged as the pass judges it.
            json sectors = json::array();
            // The range test guards the lookup in the sector map; tracks outside 1-42 get an empty
            // status list and no bad sectors.
            const int count = track_no >= 1 && track_no <= 42 ? gcr::sector_map_1541[track_no] : 0;
            int bad = 0;
            for (int s = 0; s < count; ++s) {
                unsigned char buffer[260] = {};
                // This initial status stands when nothing could be extracted, so each sector of an
                // unformatted track counts as bad. The decoded data in the buffer is discarded;
                // only the status matters.
                unsigned char status = korvath::SEC_NO_SYNC;
                if (length > 0)
                    status = gcr::convert_GCR_sector(extracted.data(), extracted.data() + length, buffer, track_no, s,
                                                     diskid.data(), side);
                if (status != korvath::SEC_OK) ++bad;
                sectors.push_back(status);
            }
            t["sector_status"] = sectors;
            t["bad_sectors"] = bad;
            t["errors_counted"] = record.errors;
            t["colour"] = mark_name(record.mark);
            tracks.push_back(t);
            attempts += record.attempts;
            bad_all += bad;
            // Halftrack 71 is the last one belonging to track 35. This sum takes the errors the
            // pass recorded, not the count of bad sectors just made, and includes side 1 when
            // there is one.
            if (h <= 71) bad_1_35 += record.errors;
        }
    };
    add_side(pass.store, pass.records, 0);
    if (pass.side1) add_side(pass.side1->store, pass.side1->records, 1);
    report["tracks"] = tracks;
    // The error count of the saved image takes precedence; the sum from the records fills in when
    // no image count exists.
    report["totals"] = {{"tracks_read", tracks.size()},
                        {"attempts", attempts},
                        {"disk_errors", pass.image_errors.value_or(bad_1_35)},
                        {"bad_sectors_in_kept_reads", bad_all}};
    if (pass.drive_seconds) report["drive_time_seconds"] = *pass.drive_seconds;
    // The library's dump throws on strings that aren't valid UTF-8, which is why raw disk bytes
    // and arguments go through printable_bytes first.
    return report.dump(2) + "\n";
}

std::vector<std::string> write_preservation_files(const std::string& image_name, const PassOutcome& pass,
                                                  const PreservationOptions& options)
{
    std::vector<std::string> failures;
    const korvath::Existing existing = options.overwrite ? korvath::Existing::replace : korvath::Existing::keep;
    if (options.g64) {
        const auto bytes = build_pass_g64(pass);
        // The extension depends on the same test as the format in build_pass_g64; the two must
        // change together.
        write_beside(beside(image_name, pass.side1 ? ".g71" : ".g64"),
                     std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), existing, failures);
    }
    if (options.report) write_beside(beside(image_name, ".json"), build_pass_report(pass, options), existing, failures);
    return failures;
}

}  // namespace frontend
