/*
 * Gives the process real-time priority, pins it to one CPU and locks its memory for
 * timing-critical stretches. Calls to enter and leave nest through a depth counter, so only the
 * outermost pair changes scheduling and affinity. A refused step is collected for a single notice
 * and the other steps still run. Flags record which steps took effect, so that leave undoes just
 * those, while the memory lock lasts until destruction.
 */
#include "platform/linux/realtime.h"

#include <cerrno>
#include <cstring>

#include <sys/mman.h>

namespace platform::linux_hw {
namespace {

class SystemRealtimeOps final : public RealtimeOps {
public:
    int get_scheduler(int& policy, int& priority) override
    {
        sched_param param{};
        // The process id 0 in these calls stands for the calling thread.
        policy = sched_getscheduler(0);
        if (policy < 0 || sched_getparam(0, &param) != 0) return errno;
        priority = param.sched_priority;
        return 0;
    }
    int set_scheduler(int policy, int priority) override
    {
        sched_param param{};
        param.sched_priority = priority;
        return sched_setscheduler(0, policy, &param) == 0 ? 0 : errno;
    }
    int get_affinity(cpu_set_t& cpus) override { return sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? 0 : errno; }
    int set_affinity(const cpu_set_t& cpus) override
    {
        return sched_setaffinity(0, sizeof cpus, &cpus) == 0 ? 0 : errno;
    }
    int current_cpu() override { return sched_getcpu(); }
    int lock_memory() override { return mlockall(MCL_CURRENT | MCL_FUTURE) == 0 ? 0 : errno; }
    int unlock_memory() override { return munlockall() == 0 ? 0 : errno; }
};

}  // namespace

std::unique_ptr<RealtimeOps> make_system_realtime_ops() { return std::make_unique<SystemRealtimeOps>(); }

// Closes the levels that are still open, so that the thread does not keep its real-time priority
// after the section is gone.
RealtimeSection::~RealtimeSection()
{
    while (depth_ > 0) leave();
    if (memory_locked_) ops_.unlock_memory();
}

void RealtimeSection::refused(const char* what, int err)
{
    // Once the notice is out nothing is collected any more; otherwise the text would grow with
    // each enter.
    if (warned_) return;
    if (!refusals_.empty()) refusals_ += ", ";
    refusals_ += what;
    refusals_ += ": ";
    refusals_ += std::strerror(err);
}

void RealtimeSection::report_refusals()
{
    if (refusals_.empty() || warned_) return;
    // Set even without a notices stream, so warned() reports a refusal that was not printed.
    warned_ = true;
    if (notices_ != nullptr) {
        std::fprintf(notices_,
                     "korvath: real-time mode refused (%s): running without it, so transfers may time out.\n"
                     "Run korvath as root, or give it the capabilities CAP_SYS_NICE and CAP_IPC_LOCK (setcap, see "
                     "korvath(1)).\n",
                     refusals_.c_str());
        std::fflush(notices_);
    }
    refusals_.clear();
}

void RealtimeSection::enter()
{
    if (depth_++ > 0) return;

    if (!memory_lock_tried_) {
        // Set before the attempt, so that a refused lock is not tried again on each enter.
        memory_lock_tried_ = true;
        if (const int err = ops_.lock_memory(); err == 0)
            memory_locked_ = true;
        else
            refused("mlockall", err);
    }

    // Pin before raising the priority, so that the raised task does not migrate.
    affinity_saved_ = false;
    const int cpu = ops_.current_cpu();
    // The range test covers the -1 of an unknown CPU and keeps CPU_SET inside the mask. Without a
    // saved mask there is no pinning, as leave could not undo it.
    if (ops_.get_affinity(saved_cpus_) == 0 && cpu >= 0 && cpu < CPU_SETSIZE) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        if (const int err = ops_.set_affinity(one); err == 0)
            affinity_saved_ = true;
        else
            refused("sched_setaffinity", err);
    }

    scheduler_saved_ = false;
    if (const int err = ops_.get_scheduler(saved_policy_, saved_priority_); err != 0) {
        // A policy that cannot be read is not changed either, because leave would have nothing to
        // put back.
        refused("sched_getscheduler", err);
    } else if (const int set = ops_.set_scheduler(SCHED_FIFO, REALTIME_PRIORITY); set != 0) {
        refused("sched_setscheduler", set);
    } else {
        scheduler_saved_ = true;
    }
    report_refusals();
}

void RealtimeSection::leave()
{
    // A leave without a matching enter does nothing.
    if (depth_ == 0 || --depth_ > 0) return;
    // Drop the priority first, then let the task move again.
    if (scheduler_saved_) ops_.set_scheduler(saved_policy_, saved_priority_);
    if (affinity_saved_) ops_.set_affinity(saved_cpus_);
    scheduler_saved_ = affinity_saved_ = false;
}

}  // namespace platform::linux_hw
