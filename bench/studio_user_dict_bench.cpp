// The personal dictionary's save after one added word, for dictionaries of
// growing size: the file is written once, loaded, one reading is added and
// the dictionary saved again (the re-read of the file, the merge and the
// atomic write), as the studio does after every accepted edit.
//
// usage: studio_user_dict_bench [entries ...] (default 50000 100000 400000)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "kelvara_ide/domain/user_dict.hpp"

namespace {

namespace fs = std::filesystem;
namespace user_dict = kelvara_ide::domain::user_dict;

// A distinct two-character Han surface for each number below 400 million.
std::string surface_of(std::size_t n) {
    const char32_t cps[] = {static_cast<char32_t>(0x4E00 + n % 20000),
                            static_cast<char32_t>(0x4E00 + (n / 20000) % 20000)};
    std::string out;
    for (const char32_t cp : cps) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoul(argv[i], nullptr, 10));
    if (sizes.empty()) sizes = {50000, 100000, 400000};
    const fs::path folder = fs::temp_directory_path() / "kelvara-user-dict-bench";
    fs::create_directories(folder);
    for (const std::size_t size : sizes) {
        const fs::path file = folder / "user_dict.json";
        fs::remove(file);
        user_dict::UserDict seed;
        for (std::size_t n = 0; n < size; ++n) {
            if (n % 3 == 0) {
                (void)seed.set_segments(surface_of(n), {surface_of(n)});
            } else {
                (void)seed.set_reading(surface_of(n), "yi1 er4");
            }
        }
        if (!user_dict::save_user_dict(seed, file)) {
            std::fprintf(stderr, "the first save failed\n");
            return 1;
        }
        auto start = kelvara_bench::Clock::now();
        user_dict::UserDict dict = user_dict::load_user_dict(file);
        const double load_ms = kelvara_bench::ms_since(start);
        (void)dict.set_reading(surface_of(size + 1), "san1 si4");
        start = kelvara_bench::Clock::now();
        const bool saved = user_dict::save_user_dict(dict, file);
        const double save_ms = kelvara_bench::ms_since(start);
        std::printf("%zu entries (%ju bytes): load %.1f ms, save after one added word %.1f ms%s\n",
                    dict.size(), static_cast<std::uintmax_t>(fs::file_size(file)), load_ms, save_ms,
                    saved ? "" : " (failed)");
    }
    fs::remove_all(folder);
    return 0;
}
