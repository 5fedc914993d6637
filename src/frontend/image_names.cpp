#include "frontend/image_names.h"

#include <cstdio>

namespace frontend {

std::string ImageNamer::build_image_name(const std::string& prefix)
{
    std::string name = prefix;
    if (auto dot = name.rfind('.'); dot != std::string::npos) name.erase(dot);

    if (!ab_naming_ || ab_counter_ == 0) {
        ++disk_counter_;
        char number[16];
        std::snprintf(number, sizeof number, "%04d", disk_counter_);
        last_number_ = number;
    }
    name += last_number_;
    if (ab_naming_) {
        name += ab_counter_ == 0 ? "a" : "b";
        ab_counter_ = ab_counter_ == 0 ? 1 : 0;
    }
    return name + ".d64";
}

}  // namespace frontend
