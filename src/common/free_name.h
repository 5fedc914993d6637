// The next free image name: the counter moves on while any file that belongs
// to the name it would give exists (the image, or the G64 or the report beside
// it), so that no earlier image is replaced, and it stops before it overflows.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvath {

// The files that make up one image: the D64 and the outputs beside it.
inline constexpr std::array<std::string_view, 3> IMAGE_EXTENSIONS = {".d64", ".g64", ".json"};
// The same for both sides of a disk: the D71, or the D64 of a single-sided one.
inline constexpr std::array<std::string_view, 4> D71_IMAGE_EXTENSIONS = {".d71", ".d64", ".g71", ".json"};

// What the program says when the counter has no number left.
inline constexpr char COUNTER_EXHAUSTED_MESSAGE[] = "No image name left: the disk counter is at its largest value.";

// NAME.d64 -> NAME.g64: the extension of the last path component replaced, or
// added when it has none.
std::string with_extension(const std::string& name, std::string_view extension);

// True when there is anything at the path: a file, a directory, a link (even a
// dangling one). An error other than "no such file" counts as free, so that
// creating the file reports it rather than the search going on.
bool path_exists(const std::string& path);

using NamesForNumber = std::function<std::vector<std::string>(int number)>;
using PathExists = std::function<bool(const std::string& path)>;

// The first number after `last` for which none of names_for(number), under any
// of `extensions`, exists. names_for gives the image names one number stands
// for: abc0007.d64, or abc0007a.d64 and abc0007b.d64 when both sides of a disk
// share the number. Every step is bounded by the files that exist; the result
// is empty when `last` already is the largest int or every number up to it is
// taken.
std::optional<int> next_free_number(int last, const NamesForNumber& names_for,
                                    std::span<const std::string_view> extensions = IMAGE_EXTENSIONS,
                                    const PathExists& exists = path_exists);

}  // namespace korvath
