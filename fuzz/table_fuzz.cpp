// A table file from a caller's folder: the input is written as the
// punctuation table of a fixed profile, whose load reads and resolves it.
#include "fuzz_support.hpp"
#include "kelvara/core/config/loader.hpp"

namespace {

constexpr std::string_view kCells =
    R"({"c_1": [1], "c_2": [2], "c_36": [3, 6], "c_3456": [3, 4, 5, 6]})";
constexpr std::string_view kProfile = R"({
  "name": "fuzz",
  "language": "zh-CN",
  "tables": {"cells": "resources/cells.json", "punctuation": "resources/fuzz_table.json"}
})";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& root = kelvara::fuzz::scratch_folder();
    static const bool ready =
        (kelvara::fuzz::write_file(root / "resources" / "cells.json", kCells),
         kelvara::fuzz::write_file(root / "profiles" / "fuzz.json", kProfile), true);
    (void)ready;
    kelvara::fuzz::write_file(root / "resources" / "fuzz_table.json",
                              kelvara::fuzz::as_view(data, size));
    kelvara::fuzz::expect_engine_errors_only(
        [&] { (void)kelvara::core::config::load_profile("fuzz", root); });
    return 0;
}
