/*
 * Checks that RealtimeSection raises the scheduler, pins the CPU and locks memory on the outermost
 * enter, and undoes the first two on the matching leave. A fake holds the process state and logs
 * the calls, so the tests can compare the state before, inside and after a section. Memory stays
 * locked until the section object is destroyed. A step the system refuses is skipped without
 * stopping the others.
 */
#include "platform/linux/realtime.h"

#include "fakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace platform::linux_hw;
using fakes::FakeRealtime;
using fakes::Notices;

TEST(RealtimeSection, EntersOnceRestoresOnOutermostLeave)
{
    FakeRealtime ops;
    // Deliberately not SCHED_OTHER, so that restoring the saved policy differs from resetting to
    // the default.
    ops.policy = SCHED_BATCH;
    ops.priority = 0;
    Notices notices;
    {
        RealtimeSection section(ops, notices.file());
        section.leave();  // leave without enter: nothing happens
        EXPECT_EQ(section.depth(), 0);
        EXPECT_TRUE(ops.calls.empty());

        section.enter();
        EXPECT_EQ(ops.policy, SCHED_FIFO);
        EXPECT_EQ(ops.priority, REALTIME_PRIORITY);
        EXPECT_EQ(CPU_COUNT(&ops.cpus), 1);
        EXPECT_TRUE(CPU_ISSET(2, &ops.cpus));  // the CPU it was running on
        EXPECT_TRUE(ops.locked);

        // An unchanged call count proves that the nested pair touches only the depth.
        const size_t calls = ops.calls.size();
        section.enter();  // nested: no further system calls
        section.leave();
        EXPECT_EQ(ops.calls.size(), calls);
        EXPECT_EQ(ops.policy, SCHED_FIFO);

        section.leave();
        EXPECT_EQ(section.depth(), 0);
        EXPECT_EQ(ops.policy, SCHED_BATCH);
        EXPECT_EQ(ops.priority, 0);
        EXPECT_EQ(CPU_COUNT(&ops.cpus), 4);
        EXPECT_TRUE(ops.locked);  // stays locked between sections

        section.enter();  // a second section does not lock again
        section.leave();
        EXPECT_EQ(std::count(ops.calls.begin(), ops.calls.end(), "lock_memory"), 1);
        EXPECT_EQ(ops.policy, SCHED_BATCH);

        section.enter();  // destroyed while inside: everything restored
    }
    EXPECT_EQ(ops.policy, SCHED_BATCH);
    EXPECT_EQ(CPU_COUNT(&ops.cpus), 4);
    // The destructor, unlike leave, also unlocks the memory.
    EXPECT_FALSE(ops.locked);
    EXPECT_EQ(notices.text(), "");
}

TEST(RealtimeSection, RefusedStepIsSkippedAndReportedOnce)
{
    struct Case {
        std::vector<std::string> failing;
        std::vector<std::string> named;  // in the notice
        bool fifo;                       // the scheduler is still raised
        bool pinned;                     // the CPU mask is still narrowed
    };
    // A failed get_scheduler also leaves the scheduler alone, since there would be no saved policy
    // to return to. The other steps are independent: a failed lock costs neither priority nor
    // pinning.
    const Case kCases[] = {
        {{"set_scheduler"}, {"sched_setscheduler: Operation not permitted"}, false, true},
        {{"get_scheduler"}, {"sched_getscheduler"}, false, true},
        {{"set_affinity"}, {"sched_setaffinity"}, true, false},
        {{"lock_memory"}, {"mlockall"}, true, true},
        {{"lock_memory", "set_scheduler"}, {"mlockall", "sched_setscheduler"}, false, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.failing.front() + (c.failing.size() > 1 ? " and more" : ""));
        FakeRealtime ops;
        for (const std::string& name : c.failing) ops.fail[name] = EPERM;
        Notices notices;
        RealtimeSection section(ops, notices.file());
        // The refusal recurs in each round, which is what puts the single notice to the test.
        for (int round = 0; round < 3; ++round) {
            section.enter();
            // The depth counts even when a step was refused, so enter and leave stay balanced.
            EXPECT_EQ(section.depth(), 1);
            EXPECT_EQ(ops.policy == SCHED_FIFO, c.fifo);
            EXPECT_EQ(CPU_COUNT(&ops.cpus) == 1, c.pinned);
            section.leave();
            EXPECT_EQ(ops.policy, SCHED_OTHER);
            EXPECT_EQ(CPU_COUNT(&ops.cpus), 4);
        }
        const std::string text = notices.text();
        for (const std::string& name : c.named) EXPECT_NE(text.find(name), std::string::npos) << text;
        EXPECT_NE(text.find("transfers may time out"), std::string::npos) << text;
        // The first and last occurrence coincide only if the prefix appears once.
        EXPECT_EQ(text.find("korvath:"), text.rfind("korvath:")) << "said more than once: " << text;
        EXPECT_TRUE(section.warned());
    }
}

}  // namespace
