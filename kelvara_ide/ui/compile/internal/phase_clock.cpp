#include "kelvara_ide/ui/compile/internal/phase_clock.hpp"

#include <QString>
#include <cstdio>
#include <ctime>

namespace kelvara_ide::ui::compile {

namespace {

double ms_between(std::chrono::steady_clock::time_point from,
                  std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// This thread's processor time in milliseconds: beside the wall time it
// tells work from waiting for a core on a busy machine.
double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

}  // namespace

PhaseClock::PhaseClock(const QLoggingCategory& category, const char* what)
    : category_(category), what_(what), on_(category.isDebugEnabled()) {
    if (!on_) return;
    start_ = last_ = Clock::now();
    start_cpu_ms_ = thread_cpu_ms();
}

PhaseClock::~PhaseClock() {
    if (!on_) return;
    const double total = ms_between(start_, Clock::now());
    char head[96];
    std::snprintf(head, sizeof head, " %.2f ms (cpu %.2f):", total,
                  thread_cpu_ms() - start_cpu_ms_);
    qCDebug(category_).noquote() << QString::fromUtf8(what_) + QString::fromUtf8(head) +
                                        QString::fromStdString(phases_);
}

void PhaseClock::mark(const char* phase) {
    if (!on_) return;
    const auto now = Clock::now();
    char step[64];
    std::snprintf(step, sizeof step, " %.2f", ms_between(last_, now));
    phases_ += ' ';
    phases_ += phase;
    phases_ += step;
    last_ = now;
}

}  // namespace kelvara_ide::ui::compile
