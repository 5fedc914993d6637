#include "frontend/preservation.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "common/types.h"
#include "frontend/settings.h"
#include "frontend/xferscreen.h"
#include "gcr/gcr.h"
#include "image/g64.h"
#include "reading/read.h"

using korvath::DENSITY_KILLER;
using korvath::DENSITY_NOSYNC;
using korvath::HALFTRACK_SLOTS;
using korvath::RAW_TRACK_SIZE;
using namespace gcr;

namespace {

const char* colour_name(int colour)
{
    switch (colour) {
    case COLOR_GREEN:
        return "green";
    case COLOR_RED:
        return "red";
    case COLOR_YELLOW | COLOR_BLINK:
        return "blinking yellow";
    default:
        return "grey";
    }
}

// Extracts the kept read of a halftrack as the pass judged it; 0 for no
// formatted track.
int extract_kept_read(const unsigned char* store, int halftrack, unsigned char density,
                      std::array<unsigned char, RAW_TRACK_SIZE>& out)
{
    std::array<unsigned char, RAW_TRACK_SIZE> raw{};
    std::memcpy(raw.data(), store + static_cast<std::size_t>(halftrack) * RAW_TRACK_SIZE, RAW_TRACK_SIZE);
    out.fill(0);
    return extract_GCR_track(out.data(), raw.data(), capacity_min[density & 3], capacity_max[density & 3],
                             gap_match_length);
}

bool write_file(const std::string& path, const void* data, std::size_t size)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) return false;
    file.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(file);
}

}  // namespace

std::string beside(const std::string& image_name, const char* extension)
{
    std::string base = image_name;
    const auto slash = base.find_last_of('/');
    const auto dot = base.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base.erase(dot);
    return base + extension;
}

std::vector<unsigned char> build_pass_g64(const unsigned char* store)
{
    image::G64Image g64;
    std::array<unsigned char, RAW_TRACK_SIZE> extracted{};
    for (int h = 0; h < HALFTRACK_SLOTS; ++h) {
        const TrackReadRecord& record = track_read_record(h);
        if (!record.read) continue;
        image::G64Track& track = g64.tracks[static_cast<std::size_t>(h)];
        track.speed_zone = record.density & 3;
        const int length = extract_kept_read(store, h, record.density, extracted);
        if (length > 0) track.data.assign(extracted.begin(), extracted.begin() + length);
    }
    return image::build_g64(g64);
}

std::string build_pass_report(const unsigned char* store, const PreservationOptions& options,
                              std::optional<double> drive_seconds)
{
    using nlohmann::json;
    json report;
    report["program"] = "korvath";
    report["version"] = "0.5.4";
    report["arguments"] = options.arguments;
    report["disk_name_line"] = std::string(reinterpret_cast<const char*>(diskname), sizeof diskname);
    report["disk_id"] = std::string(reinterpret_cast<const char*>(diskid), 2);
    report["disk_id_hex"] = {diskid[0], diskid[1]};

    json tracks = json::array();
    int bad_1_35 = 0, bad_all = 0, attempts = 0;
    std::array<unsigned char, RAW_TRACK_SIZE> extracted{};
    for (int h = 0; h < HALFTRACK_SLOTS; ++h) {
        const TrackReadRecord& record = track_read_record(h);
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
        const int length = extract_kept_read(store, h, record.density, extracted);
        t["extracted_length"] = length;

        // Status of every sector in the kept read, judged as the pass judges it.
        json sectors = json::array();
        const int count = track_no >= 1 && track_no <= 42 ? sector_map_1541[track_no] : 0;
        int bad = 0;
        for (int s = 0; s < count; ++s) {
            unsigned char buffer[260] = {};
            unsigned char status = korvath::SEC_NO_SYNC;
            if (length > 0)
                status = convert_GCR_sector(extracted.data(), extracted.data() + length, buffer, track_no, s, diskid);
            if (status != korvath::SEC_OK) ++bad;
            sectors.push_back(status);
        }
        t["sector_status"] = sectors;
        t["bad_sectors"] = bad;
        t["errors_counted"] = record.errors;
        t["colour"] = colour_name(record.colour);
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
    if (drive_seconds) report["drive_time_seconds"] = *drive_seconds;
    return report.dump(2) + "\n";
}

void write_preservation_files(const std::string& image_name, const unsigned char* store,
                              const PreservationOptions& options, std::optional<double> drive_seconds)
{
    if (options.g64) {
        const std::string path = beside(image_name, ".g64");
        const auto bytes = build_pass_g64(store);
        if (!write_file(path, bytes.data(), bytes.size()))
            std::fprintf(stderr, "korvath: couldn't create %s\n", path.c_str());
    }
    if (options.report) {
        const std::string path = beside(image_name, ".json");
        const std::string text = build_pass_report(store, options, drive_seconds);
        if (!write_file(path, text.data(), text.size()))
            std::fprintf(stderr, "korvath: couldn't create %s\n", path.c_str());
    }
}
