#pragma once
// Time stamps of the phases of one step on the republish path (planning,
// assembly, delivery), written as one debug line of a logging category when
// the step ends: "<what> <total> ms (cpu <ms>): <phase> <ms> ...", the
// processor time being the calling thread's over the whole step. Debug
// output of the categories that use it is off by default; with it off a
// clock costs one check per call. One clock belongs to one thread.
#include <QLoggingCategory>
#include <chrono>
#include <string>

namespace kelvara_ide::ui::compile {

class PhaseClock {
  public:
    PhaseClock(const QLoggingCategory& category, const char* what);
    PhaseClock(const PhaseClock&) = delete;
    PhaseClock& operator=(const PhaseClock&) = delete;
    ~PhaseClock();

    // Ends the phase under way, naming it `phase`.
    void mark(const char* phase);

  private:
    using Clock = std::chrono::steady_clock;
    const QLoggingCategory& category_;
    const char* what_;
    bool on_;
    Clock::time_point start_;
    Clock::time_point last_;
    double start_cpu_ms_ = 0;
    std::string phases_;
};

}  // namespace kelvara_ide::ui::compile
