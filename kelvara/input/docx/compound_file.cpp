#include "kelvara/input/docx/compound_file.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "kelvara/core/ascii.hpp"

namespace kelvara::input::docx {

namespace {

using core::ascii_upper;

constexpr std::array<unsigned char, 8> SIGNATURE = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::size_t HEADER_BYTES = 512;
constexpr std::size_t HEADER_DIFAT_ENTRIES = 109;
constexpr std::size_t DIRECTORY_ENTRY_BYTES = 128;

constexpr std::uint32_t MAX_REGULAR_SECTOR = 0xFFFFFFFAU;
constexpr std::uint32_t END_OF_CHAIN = 0xFFFFFFFEU;
constexpr std::uint32_t FREE_SECTOR = 0xFFFFFFFFU;
constexpr std::uint32_t NO_STREAM = 0xFFFFFFFFU;

constexpr std::uint8_t TYPE_STREAM = 2;
constexpr std::uint8_t TYPE_ROOT = 5;

std::uint16_t u16_at(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      (static_cast<unsigned char>(bytes[at + 1]) << 8U));
}

std::uint32_t u32_at(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 4; i-- > 0;) {
        value = (value << 8U) | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

std::uint64_t u64_at(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint64_t>(u32_at(bytes, at)) |
           (static_cast<std::uint64_t>(u32_at(bytes, at + 4)) << 32U);
}

[[noreturn]] void damaged(std::string_view why) {
    throw CompoundFileError("damaged compound file: " + std::string(why));
}

bool same_name(const std::u16string& stored, std::string_view wanted) {
    if (stored.size() != wanted.size()) {
        return false;
    }
    for (std::size_t i = 0; i < stored.size(); ++i) {
        const auto w = static_cast<unsigned char>(wanted[i]);
        if (w >= 0x80 || ascii_upper(stored[i]) != ascii_upper(static_cast<char16_t>(w))) {
            return false;
        }
    }
    return true;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6U));
        out += static_cast<char>(0x80 | (cp & 0x3FU));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12U));
        out += static_cast<char>(0x80 | ((cp >> 6U) & 0x3FU));
        out += static_cast<char>(0x80 | (cp & 0x3FU));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18U));
        out += static_cast<char>(0x80 | ((cp >> 12U) & 0x3FU));
        out += static_cast<char>(0x80 | ((cp >> 6U) & 0x3FU));
        out += static_cast<char>(0x80 | (cp & 0x3FU));
    }
}

// Entry names are UTF-16; a lone surrogate becomes U+FFFD.
std::string to_utf8(const std::u16string& name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char32_t unit = name[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 &&
            name[i + 1] <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((unit - 0xD800) << 10U) + (name[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            append_utf8(out, 0xFFFD);
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

}  // namespace

bool is_compound_file(std::string_view data) noexcept {
    return data.size() >= SIGNATURE.size() &&
           std::memcmp(data.data(), SIGNATURE.data(), SIGNATURE.size()) == 0;
}

std::string_view CompoundFile::sector(std::uint32_t index) const {
    return std::string_view(data_).substr((static_cast<std::size_t>(index) + 1) * sector_size_,
                                          sector_size_);
}

// The sectors of one chain, in order. A chain may visit each of `limit`
// sectors once at most, so its walk ends after `limit` steps whatever the
// table holds.
std::vector<std::uint32_t> CompoundFile::chain(const std::vector<std::uint32_t>& table,
                                               std::uint32_t start, std::size_t limit,
                                               std::string_view what) const {
    std::vector<std::uint32_t> out;
    std::vector<bool> seen(std::min(limit, table.size()), false);
    std::uint32_t at = start;
    while (at != END_OF_CHAIN) {
        if (at >= seen.size()) {
            damaged(std::string(what) + " chain points outside the file");
        }
        if (seen[at]) {
            damaged(std::string(what) + " chain loops");
        }
        seen[at] = true;
        out.push_back(at);
        at = table[at];
    }
    return out;
}

CompoundFile CompoundFile::open(std::string_view data) {
    if (data.size() > MAX_COMPOUND_FILE_BYTES) {
        throw CompoundFileError("compound file exceeds the " +
                                std::to_string(MAX_COMPOUND_FILE_BYTES) + "-byte cap");
    }
    if (!is_compound_file(data)) {
        throw CompoundFileError("not a compound file (signature missing)");
    }
    if (data.size() < HEADER_BYTES) {
        damaged("header is truncated");
    }
    if (u16_at(data, 0x1C) != 0xFFFE) {
        damaged("byte order mark is wrong");
    }
    CompoundFile file;
    const std::uint16_t major = u16_at(data, 0x1A);
    const std::uint16_t shift = u16_at(data, 0x1E);
    if (!((major == 3 && shift == 9) || (major == 4 && shift == 12))) {
        damaged("unsupported version or sector size");
    }
    if (u16_at(data, 0x20) != 6) {
        damaged("unsupported mini sector size");
    }
    file.sector_size_ = std::size_t{1} << shift;
    file.mini_sector_size_ = 64;
    file.mini_cutoff_ = u32_at(data, 0x38);
    if (file.mini_cutoff_ != 4096) {
        damaged("unsupported mini stream cutoff");
    }
    if (data.size() < file.sector_size_) {
        damaged("header is truncated");
    }
    // A last sector cut short reads as if padded with zeros.
    file.data_.assign(data);
    const std::size_t tail = file.data_.size() % file.sector_size_;
    if (tail != 0) {
        file.data_.append(file.sector_size_ - tail, '\0');
    }
    const std::size_t sectors = file.data_.size() / file.sector_size_ - 1;
    file.sector_count_ =
        static_cast<std::uint32_t>(std::min<std::size_t>(sectors, MAX_REGULAR_SECTOR));
    const std::string_view bytes(file.data_);
    const std::size_t per_sector = file.sector_size_ / 4;

    // The master table: 109 entries in the header, then a chain of sectors
    // that each end with the number of the next.
    const std::uint32_t fat_sectors = u32_at(bytes, 0x2C);
    if (fat_sectors > file.sector_count_) {
        damaged("allocation table is larger than the file");
    }
    std::vector<std::uint32_t> fat_sector_list;
    for (std::size_t i = 0; i < HEADER_DIFAT_ENTRIES && fat_sector_list.size() < fat_sectors; ++i) {
        fat_sector_list.push_back(u32_at(bytes, 0x4C + 4 * i));
    }
    std::uint32_t difat_at = u32_at(bytes, 0x44);
    std::vector<bool> difat_seen(file.sector_count_, false);
    while (fat_sector_list.size() < fat_sectors) {
        if (difat_at >= file.sector_count_) {
            damaged("master allocation table chain points outside the file");
        }
        if (difat_seen[difat_at]) {
            damaged("master allocation table chain loops");
        }
        difat_seen[difat_at] = true;
        const std::string_view block = file.sector(difat_at);
        for (std::size_t i = 0; i + 1 < per_sector && fat_sector_list.size() < fat_sectors; ++i) {
            fat_sector_list.push_back(u32_at(block, 4 * i));
        }
        difat_at = u32_at(block, 4 * (per_sector - 1));
    }
    file.fat_.reserve(fat_sector_list.size() * per_sector);
    for (const std::uint32_t index : fat_sector_list) {
        if (index >= file.sector_count_) {
            damaged("allocation table sector lies outside the file");
        }
        const std::string_view block = file.sector(index);
        for (std::size_t i = 0; i < per_sector; ++i) {
            file.fat_.push_back(u32_at(block, 4 * i));
        }
    }

    // The directory.
    const auto directory =
        file.chain(file.fat_, u32_at(bytes, 0x30), file.sector_count_, "directory");
    const std::size_t per_directory_sector = file.sector_size_ / DIRECTORY_ENTRY_BYTES;
    file.entries_.reserve(directory.size() * per_directory_sector);
    for (const std::uint32_t index : directory) {
        const std::string_view block = file.sector(index);
        for (std::size_t slot = 0; slot < per_directory_sector; ++slot) {
            const std::string_view raw = block.substr(slot * DIRECTORY_ENTRY_BYTES);
            Entry entry;
            const std::uint16_t name_bytes = u16_at(raw, 0x40);
            const std::size_t units = std::min<std::size_t>(name_bytes / 2, 32);
            for (std::size_t i = 0; i + 1 < units; ++i) {
                entry.name += static_cast<char16_t>(u16_at(raw, 2 * i));
            }
            entry.type = static_cast<std::uint8_t>(raw[0x42]);
            entry.left = u32_at(raw, 0x44);
            entry.right = u32_at(raw, 0x48);
            entry.child = u32_at(raw, 0x4C);
            entry.start = u32_at(raw, 0x74);
            entry.size = u64_at(raw, 0x78);
            if (major == 3) {
                // Version 3 files may leave garbage in the high half.
                entry.size &= 0xFFFFFFFFU;
            }
            file.entries_.push_back(std::move(entry));
        }
    }
    if (file.entries_.empty() || file.entries_[0].type != TYPE_ROOT) {
        damaged("root entry is missing");
    }

    // The mini allocation table and the mini stream the root entry holds.
    const std::uint32_t mini_fat_start = u32_at(bytes, 0x3C);
    if (mini_fat_start != END_OF_CHAIN && mini_fat_start != FREE_SECTOR) {
        for (const std::uint32_t index :
             file.chain(file.fat_, mini_fat_start, file.sector_count_, "mini allocation table")) {
            const std::string_view block = file.sector(index);
            for (std::size_t i = 0; i < per_sector; ++i) {
                file.mini_fat_.push_back(u32_at(block, 4 * i));
            }
        }
    }
    const Entry& root = file.entries_[0];
    if (root.size > 0) {
        const auto sectors_of_mini =
            file.chain(file.fat_, root.start, file.sector_count_, "mini stream");
        if (root.size > sectors_of_mini.size() * file.sector_size_) {
            damaged("mini stream is truncated");
        }
        file.mini_stream_.reserve(sectors_of_mini.size() * file.sector_size_);
        for (const std::uint32_t index : sectors_of_mini) {
            file.mini_stream_.append(file.sector(index));
        }
        file.mini_stream_.resize(static_cast<std::size_t>(root.size));
    }
    return file;
}

// The root's children in tree order (left subtree, node, right subtree),
// walked with an explicit stack; a sibling link back into the walk is damage.
std::vector<std::size_t> CompoundFile::root_children() const {
    std::vector<std::size_t> out;
    std::vector<bool> seen(entries_.size(), false);
    std::vector<std::uint32_t> stack;
    auto checked = [&](std::uint32_t index) -> std::uint32_t {
        if (index == NO_STREAM) {
            return index;
        }
        if (index >= entries_.size()) {
            damaged("directory link points outside the directory");
        }
        if (seen[index]) {
            damaged("directory tree loops");
        }
        seen[index] = true;
        return index;
    };
    seen[0] = true;
    std::uint32_t at = checked(entries_[0].child);
    while (at != NO_STREAM || !stack.empty()) {
        while (at != NO_STREAM) {
            stack.push_back(at);
            at = checked(entries_[at].left);
        }
        const std::uint32_t node = stack.back();
        stack.pop_back();
        out.push_back(node);
        at = checked(entries_[node].right);
    }
    return out;
}

std::vector<std::string> CompoundFile::root_entry_names() const {
    std::vector<std::string> names;
    for (const std::size_t index : root_children()) {
        names.push_back(to_utf8(entries_[index].name));
    }
    return names;
}

std::string CompoundFile::read_entry(const Entry& entry) const {
    if (entry.size == 0) {
        return {};
    }
    std::string out;
    if (entry.size < mini_cutoff_) {
        const auto sectors =
            chain(mini_fat_, entry.start, mini_stream_.size() / mini_sector_size_, "mini sector");
        if (entry.size > sectors.size() * mini_sector_size_) {
            damaged("stream is truncated");
        }
        for (const std::uint32_t index : sectors) {
            out.append(mini_stream_, index * mini_sector_size_, mini_sector_size_);
        }
    } else {
        const auto sectors = chain(fat_, entry.start, sector_count_, "stream");
        if (entry.size > sectors.size() * sector_size_) {
            damaged("stream is truncated");
        }
        out.reserve(sectors.size() * sector_size_);
        for (const std::uint32_t index : sectors) {
            out.append(sector(index));
        }
    }
    out.resize(static_cast<std::size_t>(entry.size));
    return out;
}

std::optional<std::string> CompoundFile::read_root_stream(std::string_view name) const {
    for (const std::size_t index : root_children()) {
        const Entry& entry = entries_[index];
        if (entry.type == TYPE_STREAM && same_name(entry.name, name)) {
            return read_entry(entry);
        }
    }
    return std::nullopt;
}

}  // namespace kelvara::input::docx
