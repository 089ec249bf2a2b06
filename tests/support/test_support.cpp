#include "support/test_support.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kelvara_test {

std::filesystem::path data_dir() { return std::filesystem::path(KELVARA_TEST_DATA); }

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open test fixture " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kelvara_test
