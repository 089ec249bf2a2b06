#pragma once
// Small helpers shared by the test programs.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace kelvara_test {

// Folder of the checked-in test fixtures (tests/data).
std::filesystem::path data_dir();

// Whole file as bytes.
std::string read_file(const std::filesystem::path& path);

// Unicode braille (UTF-8) of cells written as their dots and joined by "-",
// "0" for a blank cell: "146-0-5" gives three characters.
std::string braille_of_dots(const std::string& dots_list);

// `size` bytes that do not compress and differ by seed (a xorshift stream),
// so a picture that came back shifted or truncated never compares equal.
std::string noise(std::size_t size, std::uint32_t seed);

}  // namespace kelvara_test
