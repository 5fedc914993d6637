/*
 * Checks the search for the next unused number in a series of image file names, and the helper
 * that gives a path another extension. The search takes the last number used, a callback that
 * turns a number into names, and a predicate that says whether a path exists. Two tests answer
 * that predicate from memory, and the last leaves it at its default and looks in a real temporary
 * directory.
 */
#include "common/free_name.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

using korvath::next_free_number;
using korvath::with_extension;

namespace {

std::string numbered(const std::string& base, int n, const char* side = "")
{
    char number[16];
    std::snprintf(number, sizeof number, "%04d", n);
    return base + number + side + ".d64";
}

korvath::NamesForNumber one_side(const std::string& base)
{
    return [base](int n) { return std::vector<std::string>{numbered(base, n)}; };
}

korvath::PathExists in(const std::set<std::string>& files)
{
    // Holds the set by reference, so the set must outlive the returned predicate.
    return [&files](const std::string& path) { return files.count(path) != 0; };
}

TEST(FreeName, ExtensionOfTheLastComponentReplacedOrAdded)
{
    EXPECT_EQ(with_extension("abc0001.d64", ".g64"), "abc0001.g64");
    EXPECT_EQ(with_extension("a.b.d64", ".json"), "a.b.json");
    EXPECT_EQ(with_extension("abc0001", ".json"), "abc0001.json");
    EXPECT_EQ(with_extension("dir.v2/abc0001", ".g64"), "dir.v2/abc0001.g64");
    EXPECT_EQ(with_extension("dir/abc0001.d64", ".d64"), "dir/abc0001.d64");
}

TEST(FreeName, MovesOnWhileAnyFileOfTheNameExists)
{
    const std::set<std::string> files = {"abc0001.d64", "abc0002.g64",   "abc0003.json",
                                         "abc0005.d64", "abc0006b.json", "xyz0004.d64"};
    // 1, 2 and 3 are each taken under a different extension; xyz0004.d64 has another base, so 4 is
    // free.
    EXPECT_EQ(next_free_number(0, one_side("abc"), korvath::IMAGE_EXTENSIONS, in(files)), 4);
    // 5 is taken, but abc0006b.json is not a file of abc0006, so 6 is free.
    EXPECT_EQ(next_free_number(4, one_side("abc"), korvath::IMAGE_EXTENSIONS, in(files)), 6);
    EXPECT_EQ(next_free_number(-1, one_side("abc"), korvath::IMAGE_EXTENSIONS, in(files)), 0);
    // Only the D64 counts when no other output is made.
    const std::string_view d64_only[] = {".d64"};
    EXPECT_EQ(next_free_number(1, one_side("abc"), d64_only, in(files)), 2);

    // Both sides of a disk share a number: either side's files take it.
    auto both_sides = [](int n) { return std::vector<std::string>{numbered("abc", n, "a"), numbered("abc", n, "b")}; };
    // 6 is free on side a but taken by abc0006b.json on side b, so the pair moves on to 7.
    EXPECT_EQ(next_free_number(5, both_sides, korvath::IMAGE_EXTENSIONS, in(files)), 7);
}

TEST(FreeName, StopsBeforeTheCounterOverflows)
{
    std::vector<int> asked;
    // Records each number tried, which shows that INT_MAX is still asked about and nothing after
    // it.
    auto names = [&asked](int n) {
        asked.push_back(n);
        return std::vector<std::string>{numbered("abc", n)};
    };
    auto everything = [](const std::string&) { return true; };
    EXPECT_EQ(next_free_number(INT_MAX - 2, names, korvath::IMAGE_EXTENSIONS, everything), std::nullopt);
    EXPECT_EQ(asked, (std::vector<int>{INT_MAX - 1, INT_MAX}));
    EXPECT_EQ(next_free_number(INT_MAX, names, korvath::IMAGE_EXTENSIONS, everything), std::nullopt);
    // Starting from INT_MAX there is no next number, so the callback is not called again.
    EXPECT_EQ(asked.size(), 2u);
    auto nothing = [](const std::string&) { return false; };
    EXPECT_EQ(next_free_number(INT_MAX - 1, names, korvath::IMAGE_EXTENSIONS, nothing), INT_MAX);
    EXPECT_EQ(numbered("abc", INT_MAX), "abc2147483647.d64");
}

TEST(FreeName, AnythingOnDiskTakesAName)
{
    std::string dir = ::testing::TempDir() + "korvath-names-XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    dir += "/";
    std::ofstream(dir + "abc0001.d64") << "image";
    // A check that follows links would call this name free.
    ASSERT_EQ(symlink("nowhere", (dir + "abc0002.g64").c_str()), 0);  // dangling
    ASSERT_EQ(mkdir((dir + "abc0003.json").c_str(), 0755), 0);
    EXPECT_EQ(next_free_number(0, one_side(dir + "abc")), 4);
    EXPECT_FALSE(korvath::path_exists(dir + "abc0004.d64"));
    std::filesystem::remove_all(dir);
}

}  // namespace
