// A program built against an installed engine: it must find the shipped data
// beside the installed library and load a shipped profile from there.
#include <cstdio>
#include <exception>
#include <filesystem>

#include "kelvara/api/profiles.hpp"
#include "kelvara/core/data_root.hpp"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path expected = std::filesystem::canonical(argv[1]);
    const std::filesystem::path& root = kelvara::core::data_root();
    if (root != expected) {
        std::fprintf(stderr, "data root is %s, expected %s\n", root.c_str(), expected.c_str());
        return 1;
    }
    try {
        const auto profile = kelvara::api::profiles::load_profile("cn_current");
        if (profile.name != "cn_current" || profile.language_subtag != "zh") return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "loading cn_current failed: %s\n", error.what());
        return 1;
    }
    std::printf("data root %s\n", root.c_str());
    return 0;
}
