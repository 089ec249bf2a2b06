#pragma once
// The studio's handler of last resort for exceptions nobody caught.
//
// C++ has no interpreter-wide hook, so the process keeps one slot
// (ui/shared/last_resort.hpp): the studio's application object reports through
// it an exception that escaped an event handler or slot (the event loop then
// goes on), std::terminate reports through it an exception that left a thread,
// and the launcher reports through it one that escaped the entry. Until
// install_excepthook runs, the slot holds the plain report to standard error.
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

#include "kelvara_ide/ui/shared/last_resort.hpp"

namespace kelvara_ide::ui {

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
