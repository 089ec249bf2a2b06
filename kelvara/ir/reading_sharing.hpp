#pragma once
// Whether new readings share their texts through the process-wide table (see
// reading.hpp). Off by default: a run that writes each block and drops it
// gains nothing from the table and would pay a probe of it for every word,
// so its readings keep their own copies. A process that keeps the compiled
// blocks of long documents turns it on (pipeline::share_common_word_nodes).
// Readings made before a change keep what they hold.
namespace kelvara::ir {

void set_reading_sharing(bool enabled) noexcept;
bool reading_sharing() noexcept;

}  // namespace kelvara::ir
