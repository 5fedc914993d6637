// A C stdio file that closes itself on every way out.
#pragma once

#include <cstdio>
#include <memory>

namespace korvath {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace korvath
