/*
 * Turns a prefix and a running number into image file names. A new number is settled only when AB
 * naming is off or its phase is 0; its text is then kept, so the "b" name reuses the number of the
 * "a" name before it. When no number is left, the counter and the phase stay as they were.
 */
#include "frontend/image_names.h"

#include <climits>
#include <cstdio>
#include <vector>

namespace frontend {
namespace {

std::string number_text(int number)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04d", number);
    return text;
}

}  // namespace

std::optional<std::string> ImageNamer::build_image_name(const std::string& prefix)
{
    const std::string extension = double_sided_ ? ".d71" : ".d64";
    std::string name = prefix;
    // "abc.d64" becomes "abc", so with the counter at 0 and overwriting on, the name is
    // "abc0001.d64".
    if (auto dot = name.rfind('.'); dot != std::string::npos) name.erase(dot);

    if (!ab_naming_ || ab_counter_ == 0) {
        // The names one number stands for: both sides of a disk in AB naming.
        auto names_for = [&](int number) {
            const std::string base = name + number_text(number);
            if (!ab_naming_) return std::vector<std::string>{base + extension};
            return std::vector<std::string>{base + "a" + extension, base + "b" + extension};
        };
        std::optional<int> next;
        if (overwrite_) {
            // At INT_MAX adding 1 would overflow, so next stays empty and no name is given.
            if (disk_counter_ < INT_MAX) next = disk_counter_ + 1;
        } else {
            next = double_sided_
                       ? korvath::next_free_number(disk_counter_, names_for, korvath::D71_IMAGE_EXTENSIONS, exists_)
                       : korvath::next_free_number(disk_counter_, names_for, korvath::IMAGE_EXTENSIONS, exists_);
        }
        if (!next) return std::nullopt;
        disk_counter_ = *next;
        last_number_ = number_text(disk_counter_);
    }
    name += last_number_;
    if (ab_naming_) {
        name += ab_counter_ == 0 ? "a" : "b";
        ab_counter_ = ab_counter_ == 0 ? 1 : 0;
    }
    return name + extension;
}

}  // namespace frontend
