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

// While one of these lives on a thread, check_real_path_inside on that
// thread remembers the folders it found to be real folders (no links), and
// does not query them again: a profile load checks some forty references
// under the same few folders. The file named last is always queried.
// Nothing survives the scope, so a link made later is seen by the next
// load. Scopes nest; the innermost is used.
class PlainFolderScope {
  public:
    PlainFolderScope();
    ~PlainFolderScope();
    PlainFolderScope(const PlainFolderScope&) = delete;
    PlainFolderScope& operator=(const PlainFolderScope&) = delete;

    struct Folders;

  private:
    Folders* folders_;
    Folders* outer_;
};

}  // namespace kelvara::core::config
