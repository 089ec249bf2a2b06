#include "kelvara_ide/core/thread_priority.hpp"

#include <algorithm>

#ifdef __linux__
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace kelvara_ide::core {

namespace {

constexpr int LOWEST_NICE = 19;

#ifdef __linux__
// Reads the nice value of thread `tid` (a process id names its main thread)
// into `out`; false when it cannot be read.
bool read_nice(pid_t tid, int& out) noexcept {
    errno = 0;
    const int value = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (value == -1 && errno != 0) return false;
    out = value;
    return true;
}
#endif

}  // namespace

#ifdef __linux__
int current_thread_nice() noexcept {
    int nice = 0;
    return read_nice(gettid(), nice) ? nice : 0;
}

int main_thread_nice() noexcept {
    int nice = 0;
    return read_nice(getpid(), nice) ? nice : 0;
}
#else
int current_thread_nice() noexcept { return 0; }

int main_thread_nice() noexcept { return 0; }
#endif

bool run_current_thread_as_batch() noexcept {
#ifdef __linux__
    thread_local bool batch = false;
    if (batch) return true;
    // Pid 0 is the calling thread alone; the nice value stays as it is.
    const sched_param param{};
    batch = sched_getscheduler(0) == SCHED_BATCH || sched_setscheduler(0, SCHED_BATCH, &param) == 0;
    return batch;
#else
    return false;
#endif
}

bool lower_current_thread_priority() noexcept {
#ifdef __linux__
    int own = 0;
    int main = 0;
    if (!read_nice(gettid(), own) || !read_nice(getpid(), main)) return false;
    const int target = std::min(main + BACKGROUND_NICE_INCREMENT, LOWEST_NICE);
    if (own >= target) return own > main;
    // Raising a nice value needs no privilege.
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), target) != 0) return own > main;
    return target > main;
#else
    return false;
#endif
}

}  // namespace kelvara_ide::core
