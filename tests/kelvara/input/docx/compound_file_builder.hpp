#pragma once
// Writes small version-3 compound files for the tests: a root storage holding
// the given streams, those under 4096 bytes in the mini stream. Sectors come
// in a fixed order, so tests can damage a known place:
//   allocation table sectors, directory, mini allocation table, mini stream
//   sectors, then each large stream.
// With one allocation table sector (files under about 64 KiB) the directory's
// first sector is sector 1, whose table entry lies at byte 512 + 4.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kelvara::test {

struct CompoundStream {
    std::string name;  // ASCII
    std::string content;
};

inline void put_u16(std::string& out, std::size_t at, std::uint16_t value) {
    out[at] = static_cast<char>(value & 0xFFU);
    out[at + 1] = static_cast<char>(value >> 8U);
}

inline void put_u32(std::string& out, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        out[at + i] = static_cast<char>((value >> (8U * i)) & 0xFFU);
    }
}

// `major_version` 3 writes 512-byte sectors, 4 writes 4096-byte ones.
inline std::string build_compound_file(const std::vector<CompoundStream>& streams,
                                       int major_version = 3) {
    constexpr std::uint32_t END = 0xFFFFFFFEU;
    constexpr std::uint32_t FREE = 0xFFFFFFFFU;
    constexpr std::uint32_t FAT_SECTOR = 0xFFFFFFFDU;
    const std::size_t SECTOR = major_version == 4 ? 4096 : 512;
    const std::size_t PER_TABLE = SECTOR / 4;        // table entries per sector
    const std::size_t PER_DIRECTORY = SECTOR / 128;  // directory entries per sector
    auto sectors_for = [SECTOR](std::size_t bytes) { return (bytes + SECTOR - 1) / SECTOR; };

    std::string mini_stream;
    std::vector<std::uint32_t> mini_fat;
    std::vector<std::uint32_t> starts(streams.size(), END);
    for (std::size_t i = 0; i < streams.size(); ++i) {
        const auto& content = streams[i].content;
        if (content.empty() || content.size() >= 4096) {
            continue;
        }
        const std::size_t count = (content.size() + 63) / 64;
        starts[i] = static_cast<std::uint32_t>(mini_fat.size());
        for (std::size_t k = 0; k < count; ++k) {
            mini_fat.push_back(k + 1 == count ? END
                                              : static_cast<std::uint32_t>(mini_fat.size() + 1));
        }
        std::string padded = content;
        padded.resize(count * 64, '\0');
        mini_stream += padded;
    }
    const std::size_t directory_sectors = (streams.size() + PER_DIRECTORY) / PER_DIRECTORY;
    const std::size_t mini_fat_sectors = sectors_for(mini_fat.size() * 4);
    const std::size_t mini_stream_sectors = sectors_for(mini_stream.size());
    std::size_t big_sectors = 0;
    for (const auto& stream : streams) {
        if (stream.content.size() >= 4096) {
            big_sectors += sectors_for(stream.content.size());
        }
    }
    const std::size_t content =
        directory_sectors + mini_fat_sectors + mini_stream_sectors + big_sectors;
    std::size_t fat_sectors = 1;
    while (fat_sectors * PER_TABLE < content + fat_sectors) {
        ++fat_sectors;
    }
    std::vector<std::uint32_t> fat;
    for (std::size_t i = 0; i < fat_sectors; ++i) {
        fat.push_back(FAT_SECTOR);
    }
    auto run = [&](std::size_t count) {
        const auto first = static_cast<std::uint32_t>(fat.size());
        for (std::size_t k = 0; k < count; ++k) {
            fat.push_back(k + 1 == count ? END : static_cast<std::uint32_t>(fat.size() + 1));
        }
        return count == 0 ? END : first;
    };
    const std::uint32_t directory_start = run(directory_sectors);
    const std::uint32_t mini_fat_start = run(mini_fat_sectors);
    const std::uint32_t mini_stream_start = run(mini_stream_sectors);
    for (std::size_t i = 0; i < streams.size(); ++i) {
        if (streams[i].content.size() >= 4096) {
            starts[i] = run(sectors_for(streams[i].content.size()));
        }
    }
    const std::size_t total = fat.size();
    fat.resize(fat_sectors * PER_TABLE, FREE);

    std::string out(SECTOR * (total + 1), '\0');
    const std::string signature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    out.replace(0, 8, signature);
    put_u16(out, 0x18, 0x3E);
    put_u16(out, 0x1A, static_cast<std::uint16_t>(major_version));
    put_u16(out, 0x1C, 0xFFFE);
    put_u16(out, 0x1E, major_version == 4 ? 12 : 9);
    put_u16(out, 0x20, 6);
    put_u32(out, 0x2C, static_cast<std::uint32_t>(fat_sectors));
    put_u32(out, 0x30, directory_start);
    put_u32(out, 0x38, 4096);
    put_u32(out, 0x3C, mini_fat_start);
    put_u32(out, 0x40, static_cast<std::uint32_t>(mini_fat_sectors));
    put_u32(out, 0x44, END);
    for (std::size_t i = 0; i < 109; ++i) {
        put_u32(out, 0x4C + 4 * i, i < fat_sectors ? static_cast<std::uint32_t>(i) : FREE);
    }
    auto sector_at = [&](std::size_t index) { return SECTOR * (index + 1); };
    for (std::size_t i = 0; i < fat.size(); ++i) {
        put_u32(out, sector_at(i / PER_TABLE) + 4 * (i % PER_TABLE), fat[i]);
    }
    auto write_entry = [&](std::size_t slot, const std::string& name, std::uint8_t type,
                           std::uint32_t right, std::uint32_t child, std::uint32_t start,
                           std::uint32_t size) {
        const std::size_t at =
            sector_at(directory_start + slot / PER_DIRECTORY) + 128 * (slot % PER_DIRECTORY);
        for (std::size_t i = 0; i < name.size(); ++i) {
            put_u16(out, at + 2 * i, static_cast<unsigned char>(name[i]));
        }
        put_u16(out, at + 0x40, static_cast<std::uint16_t>(2 * (name.size() + 1)));
        out[at + 0x42] = static_cast<char>(type);
        out[at + 0x43] = 1;
        put_u32(out, at + 0x44, FREE);
        put_u32(out, at + 0x48, right);
        put_u32(out, at + 0x4C, child);
        put_u32(out, at + 0x74, start);
        put_u32(out, at + 0x78, size);
    };
    // The root's children hang off one another's right links: a lopsided but
    // valid tree.
    write_entry(0, "Root Entry", 5, FREE, streams.empty() ? FREE : 1,
                mini_stream.empty() ? END : mini_stream_start,
                static_cast<std::uint32_t>(mini_stream.size()));
    for (std::size_t i = 0; i < streams.size(); ++i) {
        write_entry(i + 1, streams[i].name, 2,
                    i + 1 < streams.size() ? static_cast<std::uint32_t>(i + 2) : FREE, FREE,
                    starts[i], static_cast<std::uint32_t>(streams[i].content.size()));
    }
    for (std::size_t slot = streams.size() + 1; slot < directory_sectors * PER_DIRECTORY; ++slot) {
        const std::size_t at =
            sector_at(directory_start + slot / PER_DIRECTORY) + 128 * (slot % PER_DIRECTORY);
        put_u32(out, at + 0x44, FREE);
        put_u32(out, at + 0x48, FREE);
        put_u32(out, at + 0x4C, FREE);
    }
    for (std::size_t i = 0; i < mini_fat.size(); ++i) {
        put_u32(out, sector_at(mini_fat_start + i / PER_TABLE) + 4 * (i % PER_TABLE), mini_fat[i]);
    }
    if (!mini_stream.empty()) {
        out.replace(sector_at(mini_stream_start), mini_stream.size(), mini_stream);
    }
    for (std::size_t i = 0; i < streams.size(); ++i) {
        if (streams[i].content.size() >= 4096) {
            out.replace(sector_at(starts[i]), streams[i].content.size(), streams[i].content);
        }
    }
    return out;
}

}  // namespace kelvara::test
