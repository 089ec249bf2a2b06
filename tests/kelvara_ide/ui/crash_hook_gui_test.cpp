// The crash hook: each unhandled exception appends one entry to crash.log in
// the program folder (after whatever earlier runs left), shows the crash box
// with the error's unqualified type and message, and hands the exception on
// to the handler it replaced; a log that cannot be written stops neither the
// box nor the handler.
#include <gtest/gtest.h>

#include <QString>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara_ide/ui/crash_hook.hpp"
#include "support/scratch_dir.hpp"
#include "support/studio_scopes.hpp"

namespace {

namespace fs = std::filesystem;
namespace ui = kelvara_ide::ui;
using kelvara_test::ScratchDir;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::exception_ptr value_error_caused_by_runtime_error() {
    try {
        try {
            throw std::runtime_error("disk gone");
        } catch (...) {
            kelvara::core::throw_with_cause(kelvara::core::ValueError("bad value"));
        }
    } catch (...) {
        return std::current_exception();
    }
}

// The hook is installed once per process, over a recording "previous"
// handler; each test works in a scratch program folder (a development run
// uses the working folder).
class CrashHook : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ui::set_last_resort_handler([](std::exception_ptr e) { previous_calls().push_back(e); });
        ui::install_excepthook();
    }
    void SetUp() override {
        before_ = fs::current_path();
        fs::current_path(dir_.path());
        previous_calls().clear();
        old_box_ = ui::set_crash_box([this](const QString& title, const QString& body) {
            boxes_.push_back({title.toStdString(), body.toStdString()});
        });
    }
    void TearDown() override {
        ui::set_crash_box(old_box_);
        fs::current_path(before_);
    }
    static std::vector<std::exception_ptr>& previous_calls() {
        static std::vector<std::exception_ptr> calls;
        return calls;
    }

    kelvara_test::ScopedLocale locale_{"en_US"};
    ScratchDir dir_{"kelvara_crash"};
    fs::path before_;
    ui::CrashBox old_box_;
    std::vector<std::pair<std::string, std::string>> boxes_;
};

TEST_F(CrashHook, ReportsThroughTheInstalledSlot) {
    EXPECT_TRUE(ui::excepthook_installed());
    const auto error = value_error_caused_by_runtime_error();
    ui::report_unhandled(error);
    ASSERT_EQ(previous_calls().size(), 1u);
    EXPECT_EQ(previous_calls()[0], error);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].first, "Something went wrong");
    EXPECT_EQ(boxes_[0].second,
              "The application hit an unexpected error and may not keep working correctly — save "
              "and restart if you can. The details were written to crash.log in the install "
              "folder.\n\nError: ValueError: bad value");
}

TEST_F(CrashHook, AppendsOneEntryPerCrashAfterEarlierRuns) {
    std::ofstream(dir_.path() / "crash.log", std::ios::binary) << "earlier run\n\n";
    ui::hook(value_error_caused_by_runtime_error());
    try {
        throw std::out_of_range("index 9");
    } catch (...) {
        ui::hook(std::current_exception());
    }
    EXPECT_EQ(read_all(dir_.path() / "crash.log"),
              "earlier run\n\n"
              "std::runtime_error: disk gone\n"
              "\nThe above exception was the direct cause of the following exception:\n\n"
              "kelvara::core::ValueError: bad value\n"
              "\n"
              "std::out_of_range: index 9\n"
              "\n");
    EXPECT_EQ(previous_calls().size(), 2u);
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_NE(boxes_[1].second.find("Error: out_of_range: index 9"), std::string::npos);
}

TEST_F(CrashHook, AnUnwritableLogStillShowsTheBoxAndCallsThePreviousHandler) {
    fs::create_directory(dir_.path() / "crash.log");  // a folder where the file would go
    ui::hook(std::make_exception_ptr(std::logic_error("broken")));
    EXPECT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(previous_calls().size(), 1u);
}

TEST_F(CrashHook, AFailingBoxNeverReplacesTheReportedException) {
    ui::set_crash_box(
        [](const QString&, const QString&) { throw std::runtime_error("no screen"); });
    const auto error = std::make_exception_ptr(std::logic_error("first"));
    ui::hook(error);
    ASSERT_EQ(previous_calls().size(), 1u);
    EXPECT_EQ(previous_calls()[0], error);
    EXPECT_EQ(read_all(dir_.path() / "crash.log"), "std::logic_error: first\n\n");
}

}  // namespace
