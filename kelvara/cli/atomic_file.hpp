#pragma once
// Replaces a file's content atomically: the bytes go to a temporary file in
// the same folder, are flushed and synced, and the temporary file is renamed
// over the target. A failed or interrupted write leaves an existing file as
// it was; a target that is a symbolic link is replaced at the link's end.
// A target that is not a regular file (a device such as /dev/null, a pipe)
// is written in place, since renaming over it would replace the node itself.
#include <filesystem>
#include <string_view>

namespace kelvara::cli {

// Throws core::OSError "[Errno N] reason: 'path'" when the folder cannot
// take the temporary file or any step fails; the temporary file is removed.
void write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kelvara::cli
