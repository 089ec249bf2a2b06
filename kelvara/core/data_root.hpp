#pragma once
// Where the engine's shipped data (profiles/ and resources/) lives: the
// folder share/kelvara beside the lib/ folder that holds the running library.
// The build tree is laid out the same way as an installed prefix, so one rule
// serves both; the current directory and the source tree are never consulted.
#include <filesystem>

#include "kelvara/api/export.hpp"

namespace kelvara::core {

// The folder holding the running engine library (the program itself when
// the engine is linked in statically), absolute with links resolved; "/"
// when neither can be found. Fixed on first use.
KELVARA_API const std::filesystem::path& library_folder();

// The folder holding the running program, absolute with links resolved (a
// program started through a symbolic link gets its target's folder); empty
// when the system does not say.
KELVARA_API std::filesystem::path program_folder();

// `<folder of libkelvara>/../share/kelvara`, absolute with links resolved,
// fixed on first use. The folder is not required to exist: a caller that
// opens a file under it reports the missing file itself.
KELVARA_API const std::filesystem::path& data_root();

}  // namespace kelvara::core
