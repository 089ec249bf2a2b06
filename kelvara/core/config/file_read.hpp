#pragma once
// Reading one profile or table file from disk, bounded: core's reader of
// regular files (kelvara/core/file_read.hpp) with the configuration layer's
// cap and its ConfigurationError messages. Every profile and table read goes
// through read_config_file.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace kelvara::core::config {

// Profile and table files are a few hundred kilobytes at most.
inline constexpr std::size_t MAX_CONFIG_FILE_BYTES = std::size_t{16} * 1024 * 1024;

// The bytes of the regular file at `path`. ConfigurationError:
// "<path>: file not found", "<path>: unreadable (<system text>)" (a folder
// included), "<path>: unreadable (not a regular file)" for a device, FIFO or
// socket, and "<path>: file is larger than 16 MiB; ..." for a larger file.
std::string read_config_file(const std::filesystem::path& path,
                             std::size_t max_bytes = MAX_CONFIG_FILE_BYTES);

// Refuses `target` when its real location (links resolved) lies outside the
// real location of `base`: ConfigurationError "table reference '<relative>'
// leaves the base folder <base>; table references are relative paths inside
// it". A target that does not exist is let through, so that reading it
// reports the missing file.
void check_real_path_inside(const std::filesystem::path& base, const std::filesystem::path& target,
                            std::string_view relative);

}  // namespace kelvara::core::config
