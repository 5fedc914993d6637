// The names of the images of a batch: prefix (cut before its last '.'), the
// counter as "%04d", "a"/"b" in AB naming, ".d64" (".d71" for both sides of a
// disk). A number whose image (or a file beside it) exists is passed over,
// unless replacing was asked for.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "common/free_name.h"
#include "common/settings.h"

namespace frontend {

class ImageNamer {
public:
    ImageNamer() = default;
    // From the options: AB naming, and the number before the first name.
    // `overwrite`: names are given in order whether their files exist or not.
    explicit ImageNamer(const korvath::Settings& settings, bool overwrite = false,
                        korvath::PathExists exists = korvath::path_exists)
        : ab_naming_(settings.ab_naming),
          double_sided_(settings.double_sided),
          overwrite_(overwrite),
          disk_counter_(settings.disk_counter),
          exists_(std::move(exists))
    {
    }

    // The next name; the counter (and the AB phase) advance whether the disk is
    // then read or skipped. Empty when the counter has no number left
    // (korvath::COUNTER_EXHAUSTED_MESSAGE).
    std::optional<std::string> build_image_name(const std::string& prefix);

    int disk_counter() const { return disk_counter_; }  // number of the last name built
    int ab_counter() const { return ab_counter_; }      // AB phase: 0 = the next name takes "a"

private:
    bool ab_naming_ = false;
    bool double_sided_ = false;
    bool overwrite_ = false;
    int disk_counter_ = 0;
    int ab_counter_ = 0;
    std::string last_number_;  // number text of the last name built; the "b" name reuses it
    korvath::PathExists exists_ = korvath::path_exists;
};

}  // namespace frontend
