// The names of the images of a batch: prefix (cut before its last '.'), the
// counter as "%04d", "a"/"b" in AB naming, ".d64".
#pragma once

#include <string>

#include "common/settings.h"

namespace frontend {

class ImageNamer {
public:
    ImageNamer() = default;
    // From the options: AB naming, and the number before the first name.
    explicit ImageNamer(const korvath::Settings& settings)
        : ab_naming_(settings.ab_naming), disk_counter_(settings.disk_counter)
    {
    }

    // The next name; the counter (and the AB phase) advance whether the disk is
    // then read or skipped.
    std::string build_image_name(const std::string& prefix);

    int disk_counter() const { return disk_counter_; }  // number of the last name built
    int ab_counter() const { return ab_counter_; }      // AB phase: 0 = the next name takes "a"

private:
    bool ab_naming_ = false;
    int disk_counter_ = 0;
    int ab_counter_ = 0;
    std::string last_number_;  // number text of the last name built; the "b" name reuses it
};

}  // namespace frontend
