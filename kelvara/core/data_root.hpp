#pragma once
// Where the engine's shipped data (profiles/ and resources/) lives: the
// folder share/kelvara beside the lib/ folder that holds the running library.
// The build tree is laid out the same way as an installed prefix, so one rule
// serves both; the current directory and the source tree are never consulted.
#include <filesystem>

namespace kelvara::core {

// `<folder of libkelvara>/../share/kelvara`, absolute with links resolved,
// fixed on first use. The folder is not required to exist: a caller that
// opens a file under it reports the missing file itself.
const std::filesystem::path& data_root();

}  // namespace kelvara::core
