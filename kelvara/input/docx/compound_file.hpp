#pragma once
// A small reader of OLE compound files (the "structured storage" container
// that embedded objects such as equation-editor formulas live in), enough to
// find a stream in the root storage and read it whole.
//
// The file is untrusted. Every sector number is range-checked, every chain
// (allocation table, master table, directory, mini stream, each stream) is
// walked with a step budget equal to the number of sectors that exist, so a
// cycle or an absurd count ends in CompoundFileError instead of a hang, and
// nothing is allocated from a size in the data that the data itself cannot
// back. The directory tree is walked with an explicit stack and a visited set.
//
// A CompoundFile keeps its own copy of the bytes; it is immutable after
// open() and may be read from several threads.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/core/errors.hpp"

namespace kelvara::input::docx {

// The largest file open() accepts.
inline constexpr std::size_t MAX_COMPOUND_FILE_BYTES = 64U * 1024U * 1024U;

// A damaged or truncated compound file, or one over the size cap.
class CompoundFileError : public core::KelvaraError {
  public:
    explicit CompoundFileError(std::string message) : core::Error(std::move(message)) {}
};

// True when `data` begins with the compound-file signature.
bool is_compound_file(std::string_view data) noexcept;

class CompoundFile {
  public:
    // Reads the header, the allocation tables and the directory.
    // Throws CompoundFileError.
    static CompoundFile open(std::string_view data);

    // The names of the streams and storages directly in the root storage, in
    // tree order.
    std::vector<std::string> root_entry_names() const;

    // The whole content of the stream `name` directly in the root storage
    // (names compare without regard to ASCII letter case, as the format
    // wants); absent when the root holds no stream of that name.
    // Throws CompoundFileError when the stream's sectors are damaged.
    std::optional<std::string> read_root_stream(std::string_view name) const;

  private:
    struct Entry {
        std::u16string name;
        std::uint8_t type = 0;
        std::uint32_t left = 0;
        std::uint32_t right = 0;
        std::uint32_t child = 0;
        std::uint32_t start = 0;
        std::uint64_t size = 0;
    };

    CompoundFile() = default;

    std::vector<std::uint32_t> chain(const std::vector<std::uint32_t>& table, std::uint32_t start,
                                     std::size_t limit, std::string_view what) const;
    std::string_view sector(std::uint32_t index) const;
    std::vector<std::size_t> root_children() const;
    std::string read_entry(const Entry& entry) const;

    std::string data_;
    std::size_t sector_size_ = 512;
    std::size_t mini_sector_size_ = 64;
    std::uint32_t mini_cutoff_ = 4096;
    std::uint32_t sector_count_ = 0;
    std::vector<std::uint32_t> fat_;
    std::vector<std::uint32_t> mini_fat_;
    std::vector<Entry> entries_;
    std::string mini_stream_;
};

}  // namespace kelvara::input::docx
