#pragma once
// A throw-away folder of table files for the profile-table tests: each test
// writes the few JSON files it needs and the folder goes when the test ends.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "kelvara/core/json.hpp"

namespace kelvara_test {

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

}  // namespace kelvara_test
