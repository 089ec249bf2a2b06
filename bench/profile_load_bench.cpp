// Loads every shipped braille profile many times, as each start of the
// command line does once, and prints the median load time per profile and
// the process's peak memory.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "kelvara/core/config/loader.hpp"
#include "kelvara/core/errors.hpp"

namespace {

constexpr int kWarmup = 3;
constexpr int kRuns = 50;

}  // namespace

int main(int argc, char** argv) {
    using kelvara::core::config::iter_builtin_profiles;
    using kelvara::core::config::load_profile;
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : kRuns;

    const std::vector<std::string> names = iter_builtin_profiles();
    if (names.empty()) {
        std::fprintf(stderr, "no shipped profiles under %s\n",
                     kelvara::core::config::PACKAGE_ROOT.c_str());
        return 1;
    }
    std::printf("profiles under %s, %d loads each\n", kelvara::core::config::PACKAGE_ROOT.c_str(),
                runs);
    for (const std::string& name : names) {
        try {
            for (int i = 0; i < kWarmup; ++i) load_profile(name);
            std::vector<double> ms;
            ms.reserve(static_cast<std::size_t>(runs));
            for (int i = 0; i < runs; ++i) {
                const auto start = kelvara_bench::Clock::now();
                const auto profile = load_profile(name);
                ms.push_back(kelvara_bench::ms_since(start));
            }
            std::sort(ms.begin(), ms.end());
            std::printf("%-16s median %8.3f ms   min %8.3f ms   max %8.3f ms\n", name.c_str(),
                        ms[ms.size() / 2], ms.front(), ms.back());
        } catch (const kelvara::core::Error& error) {
            std::printf("%-16s failed: %s\n", name.c_str(), error.what());
        }
    }
    std::printf("peak resident memory %ld KiB\n", kelvara_bench::peak_rss_kib());
    return 0;
}
