#pragma once
// Small helpers shared by the test programs.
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

}  // namespace kelvara_test
