#pragma once
// Bounded reading of one regular file from disk. Only a regular file is read
// (a device such as /dev/zero would never end, a FIFO would block), and never
// more than the caller's cap. Every reader of a whole data or table file goes
// through here; each caller words the failures its own way by catching the
// kinds below (they carry the facts a message needs).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "kelvara/api/export.hpp"
#include "kelvara/core/builtin_errors.hpp"

namespace kelvara::core {

// Why a file that exists was not read.
enum class FileReadFault {
    // A folder, device, FIFO or socket.
    not_regular,
    // The system refused to open, stat or read it (permissions, I/O).
    unreadable,
};

// "<path>: unreadable (<reason>)". For a folder the reason is the system's
// "Is a directory", for another non-regular file "not a regular file", else
// the system's text for the failure.
class KELVARA_API FileReadError : public virtual OSError {
  public:
    FileReadError(std::string path, FileReadFault fault, std::string reason);
    const std::string& path() const noexcept { return path_; }
    FileReadFault fault() const noexcept { return fault_; }
    const std::string& reason() const noexcept { return reason_; }

  private:
    std::string path_;
    FileReadFault fault_;
    std::string reason_;
};

// "<path>: file is larger than <limit>", the limit in MiB when it is a whole
// number of them ("16 MiB"), else in bytes ("64 bytes").
class KELVARA_API FileTooLargeError : public virtual ValueError {
  public:
    FileTooLargeError(std::string path, std::size_t max_bytes);
    const std::string& path() const noexcept { return path_; }
    std::size_t max_bytes() const noexcept { return max_bytes_; }
    // "16 MiB" or "64 bytes".
    std::string limit_text() const;

  private:
    std::string path_;
    std::size_t max_bytes_;
};

// Gives the storage for a file of `size` bytes; the reader writes exactly
// that many bytes there. Lets a caller read into a buffer of its own (one
// with the alignment it needs) without a second copy.
using FileBuffer = std::function<char*(std::size_t size)>;

// Reads the regular file at `path` into the storage `buffer_for` hands out.
// FileNotFoundError "<path>: file not found" when there is no file (a path
// through a plain file, "a.json/b", included); FileReadError when it is not
// a regular file or cannot be read, or when its size changes while it is
// read; FileTooLargeError when it holds more than `max_bytes`.
KELVARA_API void read_regular_file_into(const std::filesystem::path& path, std::size_t max_bytes,
                                        const FileBuffer& buffer_for);

// A regular file mapped read-only into memory: its pages are read when first
// touched and shared with every other process that maps the same file. The
// first byte is page-aligned. Move-only; the mapping ends with the object.
// A file that is cut short while it is mapped cannot be read safely, so only
// installed resources, which nothing rewrites in place, are mapped.
class KELVARA_API MappedFile {
  public:
    MappedFile() noexcept = default;
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    const unsigned char* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }

  private:
    friend MappedFile map_regular_file(const std::filesystem::path&, std::size_t);
    const unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
    void* mapping_ = nullptr;
};

// Maps the regular file at `path`; errors as read_regular_file_into (an
// empty file maps to no bytes).
KELVARA_API MappedFile map_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

// The bytes of the regular file at `path`; errors as read_regular_file_into.
KELVARA_API std::string read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

// Sees the size the open handle reports before any byte is read; throws to
// refuse the file.
using FileSizeCheck = std::function<void(std::uint64_t size)>;

// Reads the regular file at `path` until its end or until `cap` bytes have
// been consumed, whichever comes first, however the file changes meanwhile
// (UINT64_MAX reads to the end). `check_size` runs once on the handle's size.
// Missing, not regular and unreadable files fail as in read_regular_file_into.
KELVARA_API std::string read_regular_file_capped(const std::filesystem::path& path,
                                                 std::uint64_t cap,
                                                 const FileSizeCheck& check_size);

}  // namespace kelvara::core
