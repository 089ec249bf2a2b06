#pragma once
// The studio's handler of last resort for exceptions nobody caught.
//
// C++ has no interpreter-wide hook, so the process-wide slot lives here: the
// studio's application object reports through it an exception that escaped an
// event handler or slot (the event loop then goes on), std::terminate reports
// through it an exception that left a thread, and the launcher reports through
// it one that escaped the entry. Until install_excepthook runs, the slot holds
// the plain report to standard error.
//
// The crash hook appends the report to crash.log in the program folder (UTF-8,
// never truncated, one entry followed by an empty line), shows the crash box,
// and then calls the handler it replaced, so a development run still prints
// the report on its terminal. Its own failures are swallowed: they never
// replace the exception being reported.
#include <QString>
#include <exception>
#include <filesystem>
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

// Shows the crash box (title and body already translated). Tests replace it;
// the default shows the critical message box, unless the prompt service has
// no user behind it to close it.
using CrashBox = std::function<void(const QString& title, const QString& body)>;
CrashBox set_crash_box(CrashBox box);

// Appends one entry for `error` to <folder>/crash.log. Throws on failure.
void append_crash_log(const std::filesystem::path& folder, std::exception_ptr error);

// The crash hook: log entry, box, then the previous handler.
void hook(std::exception_ptr error) noexcept;

// Keeps the current handler as the previous one and installs `hook` in the
// slot and as the std::terminate handler's reporter. Runs once; a second call
// changes nothing.
void install_excepthook();

// Whether install_excepthook has run in this process.
bool excepthook_installed() noexcept;

}  // namespace kelvara_ide::ui
