#pragma once
// The installation's data folder. The studio keeps settings, the personal
// dictionary, identity, projects, crash log and update state beside its own
// program (the packaged build) or in the working directory (a source run),
// never in a per-user configuration folder, so that copying the program
// folder carries everything along. Every owner of a data file asks here.
#include <filesystem>
#include <optional>

namespace kelvara_ide::core {

// The process-wide packaged flag: the launcher of the packaged build sets it
// to true before the studio library runs. Absent until someone sets it.
void set_packaged_flag(std::optional<bool> flag) noexcept;

// True when the process runs as the packaged build: the packaged flag is
// present and true, or this library was built with the packaged marker
// (the CMake definition KELVARA_IDE_PACKAGED).
bool is_frozen() noexcept;

// The data folder, absolute: the folder of the running executable (links
// resolved) when packaged, else the current working directory. Computed on
// every call; nothing is created or checked.
std::filesystem::path portable_dir();

}  // namespace kelvara_ide::core
