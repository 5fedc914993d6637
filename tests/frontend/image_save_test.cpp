// The front end's image saving: the writer's result as the status message,
// the cells of the decoded tracks repainted, and the end of the batch when the
// image cannot be created.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "common/output_file.h"
#include "frontend/korvath.h"
#include "frontend/run.h"
#include "frontend/xferscreen.h"
#include "gcr/track_builder.h"
#include "platform/console.h"

namespace {

using namespace frontend;

// Every test gets an empty store, a drawn transfer screen and a directory of its own. The tests
// call save_image() and then read the outcome from its return value, the screen cells and the
// directory.
class SaveImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::install_console(platform::make_memory_console(false));
        ASSERT_TRUE(run.store.allocate());
        // The process id and the test name keep runs at the same time out of each other's files.
        dir_ =
            std::filesystem::temp_directory_path() / ("korvath-save-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        screen.output_xferscreen();
        // Red is the starting colour that shows later which cells were repainted.
        for (int t = 1; t <= 40; ++t) screen.draw_track_cell(t, COLOR_RED);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Track 18 alone, as a read of the directory track leaves it.
    void store_directory_track()
    {
        const auto read = testtrack::read_of(testtrack::standard_track(18, 19, 7142).bytes, 100);
        // Slots count half tracks, so track 18 is slot 36.
        std::copy(read.begin(), read.end(), run.store.slot(36));
    }
    // What the status field shows from its first column on, `length` characters.
    std::string status_field(std::size_t length) const
    {
        // Cells are read singly, so trailing blanks count, unlike in row_text().
        std::string text;
        for (int col = STATUS_COL; text.size() < length; ++col)
            text += static_cast<char>(platform::console().screen().at(col, STATUS_ROW).ch);
        return text;
    }
    int cell_colour(int track) const
    {
        // The mask drops background and blink; track 1 is in column PROGRESSBAR_COL itself.
        return platform::console().screen().at(track + PROGRESSBAR_COL - 1, PROGRESSBAR_ROW).attr & 0x0F;
    }

    frontend::Run run;
    // Built from run.settings, so `run` has to be declared first.
    TransferScreen screen{run.settings};
    std::filesystem::path dir_;
};

TEST_F(SaveImage, WrittenImageRepaintsTheDecodedCells)
{
    store_directory_track();
    // The start is in half tracks too: 60 means track 30.
    run.settings.start_track = 2 * 30;
    EXPECT_EQ(save_image(run, screen, (dir_ / "out.d64").string()), std::nullopt);
    EXPECT_EQ(status_field(29), "Successfully saved D64 file. ");
    // The repaint follows the track range and not the data: cells 30 to 40 change though only
    // track 18 was stored.
    for (int t = 1; t <= 40; ++t) EXPECT_EQ(cell_colour(t), t >= 30 ? COLOR_LIGHTGRAY : COLOR_RED) << t;
}

TEST_F(SaveImage, NoDirectoryHeaderIsShownAndNothingRepainted)
{
    // Nothing was stored, so no directory is found. The result is still nullopt: the batch goes
    // on.
    EXPECT_EQ(save_image(run, screen, (dir_ / "out.d64").string()), std::nullopt);
    EXPECT_EQ(status_field(29), "Cannot find directory sector.");
    for (int t = 1; t <= 40; ++t) EXPECT_EQ(cell_colour(t), COLOR_RED) << t;
}

TEST_F(SaveImage, ImageThatCannotBeWrittenCompletelyEndsTheBatchWithCodeTwo)
{
    store_directory_track();
    // Starts from the real calls and replaces only write(), so the file is really created before
    // the writing fails.
    auto full_disk = korvath::detail::system_output_file_calls();
    full_disk.write = [](int, const void*, std::size_t) -> ssize_t {
        errno = ENOSPC;
        return -1;
    };
    const auto path = (dir_ / "out.d64").string();
    std::optional<int> status;
    {
        // The override lasts for this block only, so the checks below run with the real calls.
        const korvath::detail::OutputFileCallsOverride fault(full_disk);
        status = save_image(run, screen, path);
    }
    EXPECT_EQ(status, 2);
    EXPECT_EQ(status_field(22), "Cannot write d64 data.");
    // No partial image may stay behind.
    EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

TEST_F(SaveImage, ErrorTotalIsTheImagesErrorMap)
{
    // Only track 18 was read: every sector of the other 34 tracks is marked bad.
    store_directory_track();
    EXPECT_EQ(save_image(run, screen, (dir_ / "out.d64").string()), std::nullopt);
    std::string total;
    // A standard 35-track disk has 683 sectors; without the 19 of track 18, 664 are left. The
    // fourth column must be blank.
    for (int col = 18; col < 22; ++col) total += static_cast<char>(platform::console().screen().at(col, 13).ch);
    EXPECT_EQ(total, "664 ");
}

TEST_F(SaveImage, UncreatableFileEndsTheBatchWithCodeTwo)
{
    store_directory_track();
    // The directory does not exist, so creating the file fails before anything is written.
    const std::string path = "korvath-no-such-dir/out.d64";
    EXPECT_EQ(save_image(run, screen, path), 2);
    const std::string message = "Couldn't create output file " + path + ".";
    EXPECT_EQ(status_field(message.size()), message);
}

}  // namespace
