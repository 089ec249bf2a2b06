#pragma once
// Whole-file writes that leave either the complete old file or the complete
// new one at the target, never a truncated one: the one writer of persisted
// files for the engine, the command line and the studio.
//
// The content is staged in a new, uniquely named temporary file in the
// target's own folder (so that the final rename stays on one file system),
// written, synced to the disk and renamed over the target; the folder is
// synced afterwards so that the rename itself survives a power loss.
//
// What stands at the target decides what is replaced:
//   - a regular file: replaced; the new file keeps its permission bits, and
//     its owner when the process may give it (root); a file this process may
//     not write, or one of another user that the rename would hand over to
//     this process's user, is refused before anything is staged;
//   - nothing: a new file with the usual bits (0666 less the umask);
//   - a symbolic link: followed to its end, which is replaced as above, so
//     the link stays; a link that points nowhere or loops is refused;
//   - a folder: refused;
//   - a device, pipe or socket: refused, or written in place when the caller
//     asks (the command line writing to /dev/stdout or a FIFO).
//
// On any failure the temporary file is removed and the target keeps its old
// content (or stays absent). A temporary file is also removed when SIGINT,
// SIGTERM or SIGHUP ends the process mid-write, once the program has called
// install_temporary_file_cleanup. Nothing is retried here.
//
// Failures are thrown: OSError "[Errno N] <reason>: '<path>'" for the file
// system (FileNotFoundError and PermissionError for those two kinds),
// ValueError for text the encoding cannot represent, KeyError for an unknown
// encoding.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/api/export.hpp"

namespace kelvara::core {

struct KELVARA_API AtomicBytesOptions {
    // The temporary file is named prefix + random part + suffix.
    std::string prefix = ".tmp-";
    std::string suffix = ".tmp";
    // Missing folders on the way to the target are created first.
    bool create_folders = true;
    // A device, pipe or socket at the target is written in place instead of
    // being refused.
    bool write_special_files_in_place = false;
};

struct KELVARA_API AtomicTextOptions {
    // Only UTF-8 is written ("utf-8", "utf8", "UTF-8"); the text must be
    // well-formed.
    std::string encoding = "utf-8";
    std::string prefix = ".tmp-";
    std::string suffix = ".tmp";
    bool create_folders = true;
};

// Writes `data` to `path` byte for byte.
KELVARA_API void write_bytes_atomic(const std::filesystem::path& path, std::string_view data,
                                    const AtomicBytesOptions& options = {});

// The same write made in chunks, for output produced as it goes: the
// constructor checks the target and stages the temporary file (or opens a
// special file written in place), write appends, commit syncs and renames.
// Destroyed or aborted before commit, the temporary file is removed and the
// target keeps its old content; a failed write or commit removes it too
// once the writer is destroyed. The temporary file is known to the signal
// cleanup from the constructor on.
class KELVARA_API AtomicFileWriter {
  public:
    AtomicFileWriter(const std::filesystem::path& path, const AtomicBytesOptions& options = {});
    AtomicFileWriter(AtomicFileWriter&&) noexcept;
    AtomicFileWriter& operator=(AtomicFileWriter&&) noexcept;
    ~AtomicFileWriter();

    void write(std::string_view data);
    void commit();
    // Removes the temporary file now; the target is left as it was.
    void abort() noexcept;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Writes `text` to `path`. Line feeds become the platform's line separator
// (carriage return + line feed on Windows, unchanged elsewhere); no
// byte-order mark is written.
KELVARA_API void write_text_atomic(const std::filesystem::path& path, std::string_view text,
                                   const AtomicTextOptions& options = {});

// True when `file_name` (a final component) is a name this writer gives its
// temporary files for `prefix` and `suffix`: the prefix, the random part (8
// characters of a-z, 0-9 and "_") and the suffix, nothing more. Lets a
// program clear away what an interrupted write left without touching any
// other file.
KELVARA_API bool is_temporary_file_name(std::string_view file_name, std::string_view prefix,
                                        std::string_view suffix = ".tmp") noexcept;

// True while a write of this writer holds the temporary file at `path`
// (in this process or another): every staged file is locked from its
// creation until it is closed, and the lock dies with its process. A file
// that cannot be opened to ask counts as in use; a missing one does not.
KELVARA_API bool temporary_file_in_use(const std::filesystem::path& path) noexcept;

// Removes from `folder` what writes cut short (a process killed mid-write)
// left there for `prefix` and `suffix`: regular files of exactly that name
// pattern, that no write holds and that were last written at least
// `min_age` ago (a write between its close and its rename holds no lock for
// an instant). No other file is ever touched. Returns what it removed.
KELVARA_API std::vector<std::filesystem::path> remove_abandoned_temporaries(
    const std::filesystem::path& folder, std::string_view prefix, std::string_view suffix,
    std::chrono::seconds min_age = std::chrono::seconds{5}) noexcept;

// Installs handlers for SIGINT, SIGTERM and SIGHUP that remove the temporary
// files of writes in progress (and kill the outside programs and remove the
// private folders of conversions in progress, kelvara/core/signal_cleanup.hpp)
// and then let the signal do what it did before (end the process, or call the
// handler that was installed earlier). Called once at start by a program (the
// command line, the studio); later calls do nothing.
KELVARA_API void install_temporary_file_cleanup();

// The temporary files of writes in progress, for tests of the cleanup.
KELVARA_API std::size_t live_temporary_files() noexcept;

namespace detail {
// For tests: called with the temporary file's path once it is staged and
// registered, before any byte is written; null for none.
KELVARA_API void set_after_staging_hook(void (*hook)(const std::filesystem::path& temporary));
}  // namespace detail

}  // namespace kelvara::core
