// A profile file from a caller's folder: the input is written as
// profiles/fuzz.json under a scratch root and loaded by name. Table
// references resolve against the same root (holding a small cell pool).
#include "fuzz_support.hpp"
#include "kelvara/core/config/loader.hpp"

namespace {

constexpr std::string_view kCells =
    R"({"c_1": [1], "c_2": [2], "c_36": [3, 6], "c_3456": [3, 4, 5, 6]})";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& root = kelvara::fuzz::scratch_folder();
    static const bool ready =
        (kelvara::fuzz::write_file(root / "resources" / "cells.json", kCells), true);
    (void)ready;
    kelvara::fuzz::write_file(root / "profiles" / "fuzz.json", kelvara::fuzz::as_view(data, size));
    kelvara::fuzz::expect_engine_errors_only(
        [&] { (void)kelvara::core::config::load_profile("fuzz", root); });
    return 0;
}
