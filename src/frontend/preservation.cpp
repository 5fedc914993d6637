#include "frontend/preservation.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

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
int extract_kept_read(const PassOutcome& pass, int halftrack, unsigned char density,
                      std::array<unsigned char, RAW_TRACK_SIZE>& out)
{
    std::array<unsigned char, RAW_TRACK_SIZE> raw{};
    std::memcpy(raw.data(), pass.store.slot(halftrack), RAW_TRACK_SIZE);
    out.fill(0);
    return gcr::extract_GCR_track(out.data(), raw.data(), gcr::capacity_min[density & 3],
                                  gcr::capacity_max[density & 3], pass.gap_match_length);
}

bool write_file(const std::string& path, const void* data, std::size_t size)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) return false;
    file.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(file);
}

}  // namespace

void PassRecords::track_read(int halftrack, const reading::TrackReadRecord& record)
{
    if (halftrack >= 0 && halftrack < HALFTRACK_SLOTS) records_[static_cast<std::size_t>(halftrack)] = record;
}

const reading::TrackReadRecord& PassRecords::at(int halftrack) const
{
    static const reading::TrackReadRecord none{};
    if (halftrack < 0 || halftrack >= HALFTRACK_SLOTS) return none;
    return records_[static_cast<std::size_t>(halftrack)];
}

std::string beside(const std::string& image_name, const char* extension)
{
    std::string base = image_name;
    const auto slash = base.find_last_of('/');
    const auto dot = base.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base.erase(dot);
    return base + extension;
}

std::vector<unsigned char> build_pass_g64(const PassOutcome& pass)
{
    image::G64Image g64;
    std::array<unsigned char, RAW_TRACK_SIZE> extracted{};
    for (int h = 0; h < HALFTRACK_SLOTS; ++h) {
        const reading::TrackReadRecord& record = pass.records.at(h);
        if (!record.read) continue;
        image::G64Track& track = g64.tracks[static_cast<std::size_t>(h)];
        track.speed_zone = record.density & 3;
        const int length = extract_kept_read(pass, h, record.density, extracted);
        if (length > 0) track.data.assign(extracted.begin(), extracted.begin() + length);
    }
    return image::build_g64(g64);
}

std::string build_pass_report(const PassOutcome& pass, const PreservationOptions& options)
{
    using nlohmann::json;
    const auto& diskid = pass.disk.diskid;
    const auto& diskname = pass.disk.diskname;
    json report;
    report["program"] = "korvath";
    report["version"] = KORVATH_VERSION;
    report["arguments"] = options.arguments;
    report["disk_name_line"] = std::string(reinterpret_cast<const char*>(diskname.data()), diskname.size());
    report["disk_id"] = std::string(reinterpret_cast<const char*>(diskid.data()), 2);
    report["disk_id_hex"] = {diskid[0], diskid[1]};

    json tracks = json::array();
    int bad_1_35 = 0, bad_all = 0, attempts = 0;
    std::array<unsigned char, RAW_TRACK_SIZE> extracted{};
    for (int h = 0; h < HALFTRACK_SLOTS; ++h) {
        const reading::TrackReadRecord& record = pass.records.at(h);
        if (!record.read) continue;
        const int track_no = h / 2;
        json t;
        t["track"] = track_no;
        t["halftrack"] = h;
        t["attempts"] = record.attempts;
        t["density"] = {{"code", record.density & 3},
                        {"no_sync", (record.density & DENSITY_NOSYNC) != 0},
                        {"killer", (record.density & DENSITY_KILLER) != 0},
                        {"byte", record.density}};
        const int length = extract_kept_read(pass, h, record.density, extracted);
        t["extracted_length"] = length;

        // Status of every sector in the kept read, judged as the pass judges it.
        json sectors = json::array();
        const int count = track_no >= 1 && track_no <= 42 ? gcr::sector_map_1541[track_no] : 0;
        int bad = 0;
        for (int s = 0; s < count; ++s) {
            unsigned char buffer[260] = {};
            unsigned char status = korvath::SEC_NO_SYNC;
            if (length > 0)
                status = gcr::convert_GCR_sector(extracted.data(), extracted.data() + length, buffer, track_no, s,
                                                 diskid.data());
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
        if (h <= 71) bad_1_35 += record.errors;
    }
    report["tracks"] = tracks;
    report["totals"] = {{"tracks_read", tracks.size()},
                        {"attempts", attempts},
                        {"disk_errors", bad_1_35},
                        {"bad_sectors_in_kept_reads", bad_all}};
    if (pass.drive_seconds) report["drive_time_seconds"] = *pass.drive_seconds;
    return report.dump(2) + "\n";
}

void write_preservation_files(const std::string& image_name, const PassOutcome& pass,
                              const PreservationOptions& options)
{
    if (options.g64) {
        const std::string path = beside(image_name, ".g64");
        const auto bytes = build_pass_g64(pass);
        if (!write_file(path, bytes.data(), bytes.size()))
            std::fprintf(stderr, "korvath: couldn't create %s\n", path.c_str());
    }
    if (options.report) {
        const std::string path = beside(image_name, ".json");
        const std::string text = build_pass_report(pass, options);
        if (!write_file(path, text.data(), text.size()))
            std::fprintf(stderr, "korvath: couldn't create %s\n", path.c_str());
    }
}

}  // namespace frontend
