#pragma once
// Shared by the profile and table tests: a throw-away folder of table files,
// the checked-in profile fixtures, and catching the ConfigurationError a load
// raises so a test can compare its exact message.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/json.hpp"
#include "support/small_stack.hpp"
#include "support/test_support.hpp"

namespace kelvara_test {

// A fresh folder for the table files a test writes; it goes when the test ends.
class TableFiles {
  public:
    TableFiles() {
        static std::atomic<int> counter{0};
        root_ = std::filesystem::temp_directory_path() /
                ("kelvara-tables-" + std::to_string(::getpid()) + "-" +
                 std::to_string(counter.fetch_add(1)));
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
    }
    ~TableFiles() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    TableFiles(const TableFiles&) = delete;
    TableFiles& operator=(const TableFiles&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path path(const std::string& relative) const { return root_ / relative; }

    // Writes `text` to root/relative, creating folders; returns the full path.
    std::filesystem::path write(const std::string& relative, const std::string& text) const {
        const auto target = root_ / relative;
        std::filesystem::create_directories(target.parent_path());
        std::ofstream out(target, std::ios::binary);
        out << text;
        return target;
    }
    std::filesystem::path write_json(const std::string& relative,
                                     const kelvara::core::Json& value) const {
        return write(relative, value.dump());
    }

  private:
    std::filesystem::path root_;
};

// Checked-in fixtures of the profile tests (tests/data/config).
inline std::filesystem::path config_data_dir() { return data_dir() / "config"; }

// The message of the ConfigurationError `body` throws; nothing when it throws none.
template <class F>
std::optional<std::string> configuration_error_in(F&& body) {
    try {
        body();
    } catch (const kelvara::core::ConfigurationError& error) {
        return std::string(error.what());
    }
    return std::nullopt;
}

// For cases that may pass: the message, or "<no error>" when `body` throws nothing.
template <class F>
std::string message_of(F&& body) {
    return configuration_error_in(std::forward<F>(body)).value_or("<no error>");
}

// For cases that must fail: the message; a test failure when `body` throws nothing.
template <class F>
std::string config_error(F&& body) {
    auto message = configuration_error_in(std::forward<F>(body));
    if (!message) {
        ADD_FAILURE() << "no ConfigurationError";
        return {};
    }
    return *message;
}

}  // namespace kelvara_test
