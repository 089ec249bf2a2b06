#pragma once
// Small helpers shared by the test programs.
#include <filesystem>
#include <string>

namespace kelvara_test {

// Folder of the checked-in test fixtures (tests/data).
std::filesystem::path data_dir();

// Whole file as bytes.
std::string read_file(const std::filesystem::path& path);

}  // namespace kelvara_test
