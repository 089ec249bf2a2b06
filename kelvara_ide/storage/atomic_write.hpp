#pragma once
// Whole-file writes that leave either the complete old file or the complete
// new one at the target, never a truncated one. The content is staged in a
// uniquely named temporary file in the target's own folder (so the final
// rename stays on one file system), flushed, synced to the disk and then
// renamed over the target in one step. On any failure after the temporary
// file exists it is removed and the error reaches the caller unchanged; the
// target keeps its old content (or stays absent). Nothing is retried here.
//
// Failures are thrown, never returned: kelvara::core::OSError for the file
// system (its message names the path and the system's reason) and
// kelvara::core::ValueError for text that the encoding cannot represent.
#include <filesystem>
#include <string>
#include <string_view>

namespace kelvara_ide::storage {

struct AtomicTextOptions {
    // Only "utf-8" is written; the text must be well-formed UTF-8.
    std::string encoding = "utf-8";
    // The temporary file is named prefix + random part + suffix.
    std::string prefix = ".tmp-";
    std::string suffix = ".tmp";
};

struct AtomicBytesOptions {
    std::string prefix = ".tmp-";
    std::string suffix = ".tmp";
};

// Writes `text` to `path`. Line feeds become the platform's line separator
// (carriage return + line feed on Windows, unchanged elsewhere); no
// byte-order mark is written.
void write_text_atomic(const std::filesystem::path& path, std::string_view text,
                       const AtomicTextOptions& options = {});

// Writes `data` to `path` byte for byte.
void write_bytes_atomic(const std::filesystem::path& path, std::string_view data,
                        const AtomicBytesOptions& options = {});

}  // namespace kelvara_ide::storage
