// Background mode on Linux, for the host build and its benchmarks: the thread's nice value at
// its lowest and its I/O class idle, the nearest this system has. Leaving it needs the right to
// raise a priority again; without that the thread stays low, which only the benchmarks meet.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "support/background_work.h"

namespace {

constexpr int IOPRIO_WHO_PROCESS = 1;  // a thread id, for a thread
constexpr int IOPRIO_CLASS_SHIFT = 13;
constexpr int IOPRIO_CLASS_BE = 2;
constexpr int IOPRIO_CLASS_IDLE = 3;
constexpr int LOWEST_NICE = 19;
constexpr int NORMAL_BEST_EFFORT_LEVEL = 4;

}  // namespace

bool system_background_mode(bool enter) {
    const pid_t thread = static_cast<pid_t>(syscall(SYS_gettid));
    const int io = enter ? IOPRIO_CLASS_IDLE << IOPRIO_CLASS_SHIFT
                         : (IOPRIO_CLASS_BE << IOPRIO_CLASS_SHIFT) | NORMAL_BEST_EFFORT_LEVEL;
    const bool cpu = setpriority(PRIO_PROCESS, static_cast<id_t>(thread), enter ? LOWEST_NICE : 0) == 0;
    return syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, thread, io) == 0 && cpu;
}
