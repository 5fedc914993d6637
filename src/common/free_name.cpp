/*
 * Replaces extensions and counts up from a given number, probing the file system through exists,
 * until no name built for a number is taken, as given or with an extension swapped in.
 */
#include "common/free_name.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>

namespace korvath {

std::string with_extension(const std::string& name, std::string_view extension)
{
    std::string base = name;
    const auto slash = base.find_last_of('/');
    const auto dot = base.rfind('.');
    // A dot before the last slash belongs to a directory: out.d/abc becomes out.d/abc.g64, not
    // out.g64.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base.erase(dot);
    return base.append(extension);
}

bool path_exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::optional<int> next_free_number(int last, const NamesForNumber& names_for,
                                    std::span<const std::string_view> extensions, const PathExists& exists)
{
    auto taken = [&](int number) {
        for (const auto& name : names_for(number)) {
            if (exists(name)) return true;
            for (auto extension : extensions)
                if (exists(with_extension(name, extension))) return true;
        }
        return false;
    };
    // The bound is tested before the increment, so number cannot pass INT_MAX.
    for (int number = last; number < INT_MAX;) {
        ++number;
        if (!taken(number)) return number;
    }
    return std::nullopt;
}

}  // namespace korvath
