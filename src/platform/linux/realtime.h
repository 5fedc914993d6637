// Stand-in for "interrupts off" on Linux.
//
// User space cannot disable interrupts on current kernels. Where the program
// does (each IEC byte, the whole track stream), the process instead runs with
// SCHED_FIFO priority, pinned to the CPU it is on, with its memory locked, so
// that neither other tasks nor page faults nor a migration interrupt the busy
// waits. Interrupt handlers still run; their few microseconds are within the
// bus protocols' margins.
#pragma once

#include <sched.h>

#include <cstdio>
#include <memory>
#include <string>

namespace platform::linux_hw {

// The system calls involved, behind an interface so that tests can fake them.
// Each returns 0 or an errno value.
class RealtimeOps {
public:
    virtual ~RealtimeOps() = default;
    virtual int get_scheduler(int& policy, int& priority) = 0;
    virtual int set_scheduler(int policy, int priority) = 0;
    virtual int get_affinity(cpu_set_t& cpus) = 0;
    virtual int set_affinity(const cpu_set_t& cpus) = 0;
    virtual int current_cpu() = 0;  // -1 when unknown
    virtual int lock_memory() = 0;  // all current and future pages
    virtual int unlock_memory() = 0;
};

std::unique_ptr<RealtimeOps> make_system_realtime_ops();

// Above the kernel's threaded interrupt handlers (50), below its own
// highest-priority threads (99).
inline constexpr int REALTIME_PRIORITY = 90;

// Nesting-safe enter/leave. The scheduler and the CPU mask are restored on
// every outermost leave. Memory is locked on the first enter and stays locked
// until the section object is destroyed: locking and unlocking a whole process
// for every IEC byte would cost more than the byte. When a step is refused the
// section runs without it and says so once on `notices`.
class RealtimeSection {
public:
    RealtimeSection(RealtimeOps& ops, std::FILE* notices) : ops_(ops), notices_(notices) {}
    ~RealtimeSection();
    RealtimeSection(const RealtimeSection&) = delete;
    RealtimeSection& operator=(const RealtimeSection&) = delete;

    void enter();
    void leave();
    int depth() const { return depth_; }
    bool warned() const { return warned_; }

private:
    void refused(const char* what, int err);
    void report_refusals();  // once per section object

    RealtimeOps& ops_;
    std::FILE* notices_;
    int depth_ = 0;
    bool warned_ = false;
    std::string refusals_;
    bool memory_locked_ = false;
    bool memory_lock_tried_ = false;
    // Saved at the outermost enter; valid while the matching flag is set.
    bool scheduler_saved_ = false;
    int saved_policy_ = 0;
    int saved_priority_ = 0;
    bool affinity_saved_ = false;
    cpu_set_t saved_cpus_{};
};

}  // namespace platform::linux_hw
