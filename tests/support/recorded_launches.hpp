#pragma once
// A test whose processes are not started but recorded: the updates' process
// launcher is replaced for the test's length, every start is kept in
// `starts_`, and `launch_failure_` (empty: none) is what each start answers.
// The packaged flag the test may set is put back afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvara_ide/core/paths.hpp"
#include "kelvara_ide/updates/restart.hpp"

namespace kelvara_test {

class RecordedLaunches : public ::testing::Test {
  protected:
    void SetUp() override {
        previous_ = kelvara_ide::updates::set_process_launcher(
            [this](const kelvara_ide::updates::ProcessStart& start) {
                starts_.push_back(start);
                return launch_failure_;
            });
    }
    void TearDown() override {
        kelvara_ide::updates::set_process_launcher(previous_);
        kelvara_ide::core::set_packaged_flag(std::nullopt);
    }

    std::vector<kelvara_ide::updates::ProcessStart> starts_;
    std::string launch_failure_;

  private:
    kelvara_ide::updates::ProcessLauncher previous_;
};

}  // namespace kelvara_test
