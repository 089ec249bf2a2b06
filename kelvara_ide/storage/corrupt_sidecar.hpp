#pragma once
// An unreadable settings, dictionary or identity file is never overwritten
// by the next save: it is first renamed to "<name>.corrupt", or to
// "<name>.corrupt.N" (N = 1, 2, ...) when that is taken.
#include <filesystem>

namespace kelvara_ide::storage {

// The most names tried before giving up (a folder whose entries cannot be
// examined would otherwise never offer a free one).
inline constexpr int MAX_CORRUPT_SIDECARS = 10000;

// Renames `path` to its first free sidecar name and returns that name. A
// name counts as taken when anything (a link included) stands there or its
// status cannot be read. Throws std::filesystem::filesystem_error: the
// rename's own error, or std::errc::file_exists when no name is free.
std::filesystem::path move_aside_as_corrupt(const std::filesystem::path& path);

}  // namespace kelvara_ide::storage
