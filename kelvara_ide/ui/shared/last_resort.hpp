#pragma once
// The process-wide slot of the handler of last resort for exceptions nobody
// caught, and the report of an exception. It sits below every widget module,
// so any of them can hand an error to it; the crash hook (ui/crash_hook)
// installs itself here at start. Until then the slot holds the plain report
// to standard error.
#include <exception>
#include <functional>
#include <string>

namespace kelvara_ide::ui {

using LastResortHandler = std::function<void(std::exception_ptr)>;

// The handler in use (the standard-error report until the hook is installed).
LastResortHandler last_resort_handler();
// Replaces the handler (empty: the standard-error report); returns the old one.
LastResortHandler set_last_resort_handler(LastResortHandler handler);
// Passes `error` to the handler in use; never throws.
void report_unhandled(std::exception_ptr error) noexcept;

// The exception's report: its type and message, preceded by the same for each
// exception it was raised from (std::nested_exception), oldest first; ends
// with a line break.
std::string format_exception_report(std::exception_ptr error);
// "<Type>: <message>" with the type name unqualified ("ValueError: bad").
std::string exception_summary(std::exception_ptr error);

}  // namespace kelvara_ide::ui
