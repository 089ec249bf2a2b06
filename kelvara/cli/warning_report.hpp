#pragma once
// The warning lines of a run on standard error: "[CODE] message", one a
// line, control characters shown as escapes. A code that repeats is shown
// in full for its first REPEATS_SHOWN warnings only; the rest are counted and
// told in one closing line per code, "[CODE] ... and N more warnings like
// this", in the order the codes first appeared. A document with a fault on
// every line thus stays readable instead of burying the output.
#include <cstddef>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "kelvara/api/stream.hpp"

namespace kelvara::cli {

class WarningReport final : public api::WarningSink {
  public:
    static constexpr std::size_t REPEATS_SHOWN = 5;

    // Nothing is written when `quiet`.
    WarningReport(std::ostream& err, bool quiet) : err_(err), quiet_(quiet) {}

    void add(const api::Warning& warning);
    void warning(const api::Warning& warning) override { add(warning); }
    // The closing counts, after the last warning; a second call finds none.
    void finish() override;

  private:
    std::ostream& err_;
    bool quiet_;
    std::map<std::string, std::size_t, std::less<>> seen_;
    std::vector<std::string> order_;
};

// A warning's text as one line: bytes below 0x20 and 0x7F as "\xNN".
std::string escape_controls(const std::string& text);

}  // namespace kelvara::cli
