#include "support/test_support.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/case_file.hpp"

namespace kelvara_test {

std::filesystem::path data_dir() { return std::filesystem::path(KELVARA_TEST_DATA); }

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open test fixture " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string braille_of_dots(const std::string& dots_list) {
    std::string out;
    for (const std::string& cell : split_fields(dots_list, "-")) {
        unsigned bits = 0;
        if (cell != "0") {
            for (const char dot : cell) {
                // A typo in a case file must fail loudly, not shift into
                // another cell.
                if (dot < '1' || dot > '8') {
                    throw std::invalid_argument("bad dot in cell \"" + cell + "\" of \"" +
                                                dots_list + "\"");
                }
                bits |= 1u << (dot - '1');
            }
        }
        const unsigned cp = 0x2800 + bits;
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

std::string noise(std::size_t size, std::uint32_t seed) {
    std::string out(size, '\0');
    std::uint32_t state = seed * 2654435761U + 1U;
    for (char& byte : out) {
        state ^= state << 13U;
        state ^= state >> 17U;
        state ^= state << 5U;
        byte = static_cast<char>(state >> 24U);
    }
    return out;
}

}  // namespace kelvara_test
