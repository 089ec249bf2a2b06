#pragma once
// The Qt start of the studio: from a start that did not hand off to the
// updater to the running window, in one fixed order:
//
//   1. the Qt application (an existing one is reused, for a host or a test);
//   2. the crash hook, before anything else can fail;
//   3. every registry filled from its built-in modules, then its plug-ins,
//      with the preferences' interface language applied once the translators
//      exist and their theme once the themes exist (fill_registries);
//   4. the main window, shown;
//   5. the first argument that is no option and names an existing regular
//      file, opened in a tab;
//   6. the event loop, until the window has closed;
//   7. compile threads that outlived their tabs given their grace period.
//
// The window only reads registries; composing them is this unit's job, so a
// window is never shown with raw translation keys or without its adapters.
// GUI thread (the process's main thread) only.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelvara_ide::ui {

namespace main_window {
class MainWindow;
}

struct StartOptions {
    // Called once the window is shown and the command-line file (if any) is
    // being opened, before the event loop runs; a bench or a test watches the
    // window from here. Empty for the studio itself.
    std::function<void(main_window::MainWindow&)> after_open = {};
};

// Fills every registry and applies the preferences' language and theme, in
// the start-up's order. A broken module or plug-in is logged and skipped
// inside its discovery; an unregistered language or theme is ignored.
void fill_registries();

// What a start makes of its arguments: the file it opens, the first of
// `args` after the program name that does not begin with "-" and names an
// existing regular file (relative ones against the working folder), and the
// arguments before it that are no option yet name no such file (missing
// files, folders), which the window reports without opening anything.
struct CommandLineScan {
    std::optional<std::filesystem::path> file;
    std::vector<std::string> passed_over;
};
CommandLineScan scan_command_line(const std::vector<std::string>& args);

// The process's own argument list (program name first).
std::vector<std::string> process_arguments();

// Runs the studio; returns the event loop's exit code. `argv` is the whole
// argument list, program name first; absent: the process's own.
int main(std::optional<std::vector<std::string>> argv = std::nullopt,
         const StartOptions& options = {});

}  // namespace kelvara_ide::ui
