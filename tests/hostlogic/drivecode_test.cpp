// Drive control against the scripted drive: the command wrappers, start-up
// (identification, upload, port search, link tests) and the exit handler.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "common/program_exit.h"
#include "drivecode/commands.h"
#include "drivecode/floppycode_images.h"
#include "drivecode/session.h"
#include "hostlogic/scripted_drive.h"

using namespace hostlogic;
using namespace drivecode;

namespace {

// Indexed by density. The 0x9F sent in front of it has all bits set except 0x60, the two bits that
// these values use.
constexpr uint8_t RATE[4] = {0x00, 0x20, 0x40, 0x60};
// Goes out ahead of the mask and the rate in DCMD_SET_DENSITY frames only; DCMD_SET_CONTROL
// carries just the other two bytes.
constexpr uint8_t BRANCH[4] = {0xB1, 0xB5, 0xB7, 0xB9};
// The size of the normal builds, written as a number. If a build changes length, this changes with
// it, and so does the "diff: 987" expected for the last uploaded byte.
constexpr int UPLOAD_BYTES = 988;

// The explicit length is needed because the string holds a zero byte and would otherwise end after
// "M-W". It is three letters, two address bytes, a count of 5 and five data bytes: 11.
const std::string IDENTIFY("M-W\x00\x03\x05\xA9\x73\x4C\xC1\xE6", 11);
// Runs the code at 0x0300. Identification and the uploaded program both use that address, so this
// command appears twice in a complete start.
const std::string EXECUTE("M-E\x00\x03", 5);

using DriveCommands = HostLogicTest;

// Targets are clamped to 1..84 before they are sent: 0 and -5 become 1, 85 and 300 become 84.
TEST_F(DriveCommands, StepTargetsKeptOnTheDisk)
{
    struct Case {
        int target, sent;
    };
    for (const Case c :
         {Case{0, 1}, Case{-5, 1}, Case{1, 1}, Case{36, 36}, Case{84, 84}, Case{85, 84}, Case{300, 84}}) {
        drive().frames.clear();
        step_to_halftrack(bus(), c.target);
        EXPECT_EQ(drive().frames, (std::vector<Frame>{{DCMD_STEP, {static_cast<uint8_t>(c.sent)}}})) << c.target;
    }
    drive().step_completion = 0x5A;
    // The drive's completion byte is handed back to the caller unchanged.
    EXPECT_EQ(step_to_halftrack(bus(), 10), 0x5A);
}

TEST_F(DriveCommands, DefaultBitrateByZone)
{
    struct Case {
        int first, last, density;
    };
    // Halftracks 0 and 1 have no track: they take track 1's zone.
    for (const Case z : {Case{0, 35, 3}, Case{36, 49, 2}, Case{50, 61, 1}, Case{62, 84, 0}})
        for (int h = z.first; h <= z.last; ++h) {
            // The drive goes on collecting frames, so each halftrack starts from an empty list.
            drive().frames.clear();
            EXPECT_EQ(set_default_bitrate(bus(), h), z.density) << h;
            const uint8_t d = static_cast<uint8_t>(z.density);
            // The zone follows from halftrack / 2: 35 still belongs to track 17 and density 3, 36
            // is track 18 and density 2. The three-byte frame shows that the stream timing is set
            // along with the rate.
            const Frame expected{DCMD_SET_DENSITY, {BRANCH[d], 0x9F, RATE[d]}};
            EXPECT_EQ(drive().frames, std::vector<Frame>{expected}) << h;
        }
}

TEST_F(DriveCommands, BitrateAloneOrWithStreamTiming)
{
    // Both calls return the density they were given; only the frames tell them apart, two bytes
    // for set_bitrate() and three for set_density().
    for (uint8_t d = 0; d < 4; ++d) {
        drive().frames.clear();
        EXPECT_EQ(set_bitrate(bus(), d), d);
        EXPECT_EQ(set_density(bus(), d), d);
        const std::vector<Frame> expected = {{DCMD_SET_CONTROL, {0x9F, RATE[d]}},
                                             {DCMD_SET_DENSITY, {BRANCH[d], 0x9F, RATE[d]}}};
        EXPECT_EQ(drive().frames, expected) << int(d);
    }
}

TEST_F(DriveCommands, MotorOnWaitsAfterTheReply)
{
    motor_on(bus());
    EXPECT_EQ(drive().frames, (std::vector<Frame>{{DCMD_SET_CONTROL, {0xF3, 0x0C}}}));
    EXPECT_EQ(delays(), std::vector<unsigned>{500});
    EXPECT_EQ(drive().last_read_ms, 0);  // the completion byte came before the wait
    EXPECT_EQ(now_ms(), 500);
}

// ---- start-up

class StartUp : public HostLogicTest {
protected:
    // The base class sets up first, so that the values below replace its own. With the cable on
    // port 1 a search has to pass a failing port before it finds the right one.
    void SetUp() override
    {
        HostLogicTest::SetUp();
        drive().program_running = false;  // the firmware runs until the program is started
        drive().ports = 2;
        drive().cable_port = 1;
    }
};

TEST_F(StartUp, SequenceAndMessages)
{
    drive().status = "73,CBM DOS V2.6 1541,00,00\r";

    EXPECT_EQ(init_floppy(session(), 8), 1);

    // Two commands identify the drive, then the mode is set and the disk initialised. The upload
    // takes place before the last EXECUTE, which starts the program.
    const std::vector<std::string> dos = {IDENTIFY, EXECUTE, "U0>M0", "I0", EXECUTE};
    EXPECT_EQ(drive().dos_commands, dos);
    EXPECT_EQ(delays(), std::vector<unsigned>{1000});
    EXPECT_EQ(drive().upload_address, 0x0300);
    EXPECT_EQ(drive().upload_size, UPLOAD_BYTES);
    // Port 0 fails the test, port 1 passes it, is tested again and the memory compared.
    const std::vector<int> commands = {DCMD_TEST_PORT, DCMD_TEST_PORT, DCMD_TEST_PORT, DCMD_DUMP_MEMORY};
    EXPECT_EQ(drive().numbers(), commands);
    // The status line keeps its own carriage return in front of the added newline, and
    // "Initializing" ends without one, so the upload message continues on the same line.
    EXPECT_EQ(stdout_text(),
              "Drive Version: 73,CBM DOS V2.6 1541,00,00\r\n"
              "InitializingUploading floppy-side code...\n"
              "Port 0: 0378  no\n"
              "Port 1: 0278  Found!\n"
              "Passed basic parallel port checks.\n");
}

// Counting from 0, character 18 is the third digit of the model: '7' selects the 1571, anything
// else the 1541. Hence a 1581 ('8') and the driver error line ('0') both get the 1541 program.
TEST_F(StartUp, ModelFromCharacter18)
{
    // If the two images were equal, the comparison with the drive's memory below could not show
    // which one was uploaded.
    ASSERT_NE(std::memcmp(floppycode1541, floppycode1571, UPLOAD_BYTES), 0);
    struct Case {
        std::string status;
        int model;
    };
    const Case cases[] = {
        {"73,CBM DOS V3.0 1571,00,00\r", 1571},      {"73,CBM DOS V2.6 1541,00,00\r", 1541},
        {"99, DRIVER ERROR,00,00\r", 1541},           // status channel unreadable
        {"73," + std::string(14, '7') + "\r", 1541},  // 18 characters: there is no character 18
        {"73,CBM DOS V3.0 1581,00,00\r", 1541},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        drive().status = c.status;
        EXPECT_EQ(init_floppy(session(), 8), 1);
        EXPECT_EQ(session().drivetype, c.model);
        const unsigned char* image = c.model == 1571 ? floppycode1571 : floppycode1541;
        EXPECT_EQ(std::memcmp(drive().ram.data(), image, UPLOAD_BYTES), 0);
        EXPECT_EQ(session().floppy_code, image);
        next_case();
    }
}

// The build uploaded for the drive and the pass: the double-sided one on a
// 1571 with both sides only (fast pass or not), the normal ones otherwise; a
// 1541 asked for both sides is refused once identified, before any upload.
TEST_F(StartUp, BuildForTheDriveAndThePass)
{
    struct Case {
        int model;
        bool fast, double_sided;
        const unsigned char* image;
        int size;
    };
    const Case cases[] = {
        {1541, false, false, floppycode1541, UPLOAD_SIZE},
        {1571, false, false, floppycode1571, UPLOAD_SIZE},
        {1541, true, false, floppycode_fast1541, FAST_UPLOAD_SIZE},
        {1571, true, false, floppycode_fast1571, FAST_UPLOAD_SIZE},
        {1571, false, true, floppycode_d71_1571, D71_UPLOAD_SIZE},
        {1571, true, true, floppycode_d71_1571, D71_UPLOAD_SIZE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.model) + (c.fast ? " fast" : "") + (c.double_sided ? " both sides" : ""));
        drive().status = c.model == 1571 ? "73,CBM DOS V3.0 1571,00,00\r" : "73,CBM DOS V2.6 1541,00,00\r";
        session().fast_program = c.fast;
        session().double_sided = c.double_sided;
        EXPECT_EQ(init_floppy(session(), 8), 1);
        EXPECT_EQ(drive().upload_size, c.size);
        EXPECT_EQ(session().floppy_code, c.image);
        EXPECT_EQ(std::memcmp(drive().ram.data(), c.image, static_cast<std::size_t>(c.size)), 0);
        next_case();
    }

    drive().status = "73,CBM DOS V2.6 1541,00,00\r";
    session().double_sided = true;
    // The refusal arrives as a ProgramExit exception, caught here to read its status. A normal
    // return has to be reported as a failure explicitly.
    try {
        init_floppy(session(), 8);
        ADD_FAILURE() << "a 1541 started for both sides";
    } catch (const korvath::ProgramExit& exit) {
        EXPECT_EQ(exit.status, 1);
    }
    // The last case above uploaded D71_UPLOAD_SIZE bytes, so this check relies on next_case()
    // having cleared the drive's record.
    EXPECT_EQ(drive().upload_size, 0);
    EXPECT_NE(stdout_text().find("The drive is a 1541: both sides of a disk need a 1571."), std::string::npos);
}

// A reply is complete only with its closing carriage return, and at most five are read. "73,CBM
// DOS V3.0 15" has 18 characters: taken as whole, it would have no character 18 and make this 1571
// a 1541.
TEST_F(StartUp, IdentificationAskedAgainWhileIncomplete)
{
    const std::string whole = "73,CBM DOS V3.0 1571,00,00\r";
    struct Case {
        std::deque<std::string> replies;  // then the whole line
        bool started;
    };
    const Case cases[] = {
        {{"73,C"}, true},
        {{"7", "", "73,CBM DOS V3.0 15", "73,CBM DOS V3.0 1571,00,00"}, true},
        {{"73,C", "", "73,CBM", "7", "73,CBM DOS V3.0 1571,00,0"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.replies.size());
        drive().status = whole;
        drive().status_replies = c.replies;
        // The whole line costs one more request after the incomplete ones: 1 + 1 = 2 and 4 + 1 = 5
        // in the cases that start. The third case uses up all five requests on incomplete replies.
        const std::size_t asked = c.started ? c.replies.size() + 1 : c.replies.size();

        EXPECT_EQ(init_floppy(session(), 8), c.started);
        std::vector<std::string> identification;
        for (std::size_t i = 0; i < asked; ++i) identification.insert(identification.end(), {IDENTIFY, EXECUTE});
        // Takes only the leading commands, since a successful start sends more after them. The
        // minimum keeps the range valid when fewer were sent, so that the comparison fails instead
        // of reading past the end.
        const std::vector<std::string> sent(drive().dos_commands.begin(),
                                            drive().dos_commands.begin() +
                                                std::min<long>(static_cast<long>(drive().dos_commands.size()),
                                                               static_cast<long>(identification.size())));
        EXPECT_EQ(sent, identification);
        const std::string out = stdout_text();
        EXPECT_NE(out.find("Drive identification incomplete (\"" + c.replies.front() + "\"), asking again\n"),
                  std::string::npos)
            << out;
        if (c.started) {
            EXPECT_NE(out.find("Drive Version: " + whole + "\n"), std::string::npos) << out;
            EXPECT_EQ(session().drivetype, 1571);
        } else {
            // The model stays unknown: nothing is uploaded for a guessed one.
            EXPECT_NE(out.find("its model is unknown"), std::string::npos) << out;
            // Nothing follows the five request pairs, not even the mode command.
            EXPECT_EQ(drive().dos_commands.size(), identification.size());
            EXPECT_EQ(drive().upload_size, 0);
        }
        next_case();
    }
}

// A start gets five attempts with a reset between them, so a lasting fault gives 4 resets, not 5.
// Error -21 is the exception: with no device answering, no further attempt is made.
TEST_F(StartUp, BrokenStartsRetriedAfterABusReset)
{
    struct Case {
        const char* name;
        std::function<void(ScriptedDrive&)> fault;
        bool started;
        int resets;
    };
    const Case cases[] = {
        {"two uploads break off", [](ScriptedDrive& d) { d.failing_uploads = 2; }, true, 2},
        {"every upload breaks off", [](ScriptedDrive& d) { d.upload_error = -15; }, false, 4},
        {"no device answers", [](ScriptedDrive& d) { d.upload_error = -21; }, false, 0},
        {"the program does not greet", [](ScriptedDrive& d) { d.timed_out = true; }, true, 1},
        {"the memory differs", [](ScriptedDrive& d) { d.dump_errors = {5}; }, false, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drive().status = "73,CBM DOS V2.6 1541,00,00\r";
        // The fault is set before the start and may outlast a reset: dump_errors spoils all five
        // attempts, while timed_out spoils only the first.
        c.fault(drive());

        EXPECT_EQ(init_floppy(session(), 8), c.started);
        EXPECT_EQ(drive().resets, c.resets);
        // Each start after a reset sets the mode and initialises again.
        const auto& dos = drive().dos_commands;
        // The first attempt needs no reset, hence one more than the resets, also when the upload
        // then finds no device.
        EXPECT_EQ(std::count(dos.begin(), dos.end(), "U0>M0"), c.resets + 1);
        EXPECT_EQ(std::count(dos.begin(), dos.end(), "I0"), c.resets + 1);
        const std::string out = stdout_text();
        EXPECT_EQ(out.find("Passed basic parallel port checks.") != std::string::npos, c.started) << out;
        if (c.resets > 0) {
            // Looks for the last announcement only: after 2 resets it is attempt 3 of 5, after 4
            // it is attempt 5 of 5.
            EXPECT_NE(out.find("Resetting the drive for attempt " + std::to_string(c.resets + 1) + " of 5\n"),
                      std::string::npos)
                << out;
        }
        if (!c.started && c.resets > 0) {
            EXPECT_NE(out.find("The drive program could not be started in 5 attempts, exiting\n"), std::string::npos)
                << out;
        }
        // One side has to be a std::string; two character pointers would be compared by address,
        // not by text.
        if (c.name == std::string("every upload breaks off")) {
            EXPECT_EQ(dos.back(), "I0");  // the program is never started
            EXPECT_TRUE(drive().frames.empty());
        }
        next_case();
    }
}

// The result says whether a port was found, not which: cables on port 0 and on port 1 both give 1.
// The search stops at the first hit, so port 1 is not printed when port 0 passes.
TEST_F(StartUp, PortSearch)
{
    struct Case {
        int ports, cable, found;
        const char* text;
    };
    const Case cases[] = {
        {2, 1, 1, "Port 0: 0378  no\nPort 1: 0278  Found!\n"},
        {2, 0, 1, "Port 0: 0378  Found!\n"},
        {2, -1, 0, "Port 0: 0378  no\nPort 1: 0278  no\n"},
        {0, -1, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // find_par_port() is called without init_floppy(), so the drive program has to be marked
        // as running by hand.
        drive().program_running = true;
        drive().ports = c.ports;
        drive().cable_port = c.cable;
        EXPECT_EQ(find_par_port(bus()), c.found);
        EXPECT_EQ(stdout_text(), c.text);
        next_case();
    }
}

// Without a port the start fails before the memory comparison, so no dump is requested and the
// cabling message that belongs to that comparison does not appear.
TEST_F(StartUp, NoPortPassesWithoutCablingMessage)
{
    drive().cable_port = -1;

    EXPECT_EQ(init_floppy(session(), 8), 0);
    EXPECT_EQ(stdout_text().find("Check cabling"), std::string::npos);
    EXPECT_EQ(drive().count(DCMD_DUMP_MEMORY), 0);
}

TEST_F(StartUp, MemoryComparisonCoversTheUploadOnly)
{
    // Mismatches inside the 988 uploaded bytes are reported; whatever the other
    // 292 bytes of the dump hold is not.
    struct Case {
        std::vector<int> corrupt;  // offsets the dump delivers inverted
        int result;
        std::string text;
    };
    // The offsets lie on both sides of the border: 987 is the last byte compared, 988 the first
    // ignored, 1279 the last of the dump. Each mismatch gets its own line; the comparison does not
    // stop at the first.
    const Case cases[] = {
        {{UPLOAD_BYTES, 1100, 1279}, 1, ""},
        {{0, 700, UPLOAD_BYTES - 1, UPLOAD_BYTES}, 0, "diff: 0\ndiff: 700\ndiff: 987\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        drive().program_running = true;
        // Has to come before verify_floppy(): it puts the image into the drive's memory and leaves
        // its length in the session.
        ASSERT_EQ(upload_code(session(), 8), 0);
        EXPECT_EQ(session().floppybytes, UPLOAD_BYTES);
        drive().dump_errors = c.corrupt;
        // Output accumulates, so the messages of the upload are cut off by position.
        const std::size_t before = stdout_text().size();

        EXPECT_EQ(verify_floppy(session()), c.result);
        EXPECT_EQ(stdout_text().substr(before), c.text);
        next_case();
    }
}

TEST_F(StartUp, FailedComparisonNamesTheCabling)
{
    // A single differing byte is enough to fail the start, even though the port itself was found.
    drive().dump_errors = {5};

    EXPECT_EQ(init_floppy(session(), 8), 0);
    EXPECT_NE(stdout_text().find("Port 1: 0278  Found!\n"
                                 "diff: 5\n"
                                 "\nFailed parallel port transfer test. Check cabling.\n"),
              std::string::npos)
        << stdout_text();
    EXPECT_EQ(stdout_text().find("Passed"), std::string::npos);
}

// ---- exit

using ExitHandler = StartUp;

TEST_F(ExitHandler, RunningProgramIsHandedBack)
{
    ASSERT_EQ(init_floppy(session(), 8), 1);
    // Drops the frames of the start-up, so that only what the exit handler sends is compared.
    drive().frames.clear();
    const std::size_t before = stdout_text().size();

    handle_exit(session());

    // The program is told to end by a command without parameters, and the bus reset counted below
    // follows in addition. The count of 1 also shows that the start itself needed no reset.
    EXPECT_EQ(drive().frames, (std::vector<Frame>{{DCMD_RESET, {}}}));
    EXPECT_EQ(stdout_text().substr(before), "\nResetting drive... ");
    EXPECT_EQ(drive().resets, 1);

    // A drive program that stopped answering gets no command, only the reset.
    drive().program_running = true;
    drive().timed_out = true;
    drive().frames.clear();
    handle_exit(session());
    EXPECT_TRUE(drive().frames.empty());
    // The count runs on from the first exit: one more reset, although no command was sent.
    EXPECT_EQ(drive().resets, 2);
}

TEST_F(ExitHandler, WithoutProgramOnlyTheReset)
{
    // Makes sure of the starting point: init_floppy() has not run, so there is no program to send
    // a command to.
    ASSERT_FALSE(session().program_started);
    handle_exit(session());
    EXPECT_TRUE(drive().frames.empty());
    EXPECT_TRUE(drive().faults.empty());
    EXPECT_EQ(stdout_text(), "\nResetting drive... ");
    EXPECT_EQ(drive().resets, 1);
}

}  // namespace
