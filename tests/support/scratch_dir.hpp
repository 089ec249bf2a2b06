#pragma once
// A fresh, empty folder for one test under the system's temporary folder,
// removed again when the test ends, and writing a file's exact bytes into it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace kelvara_test {

class ScratchDir {
  public:
    // The folder is named `prefix`, this process and the running test, so
    // that test programs run side by side never share one; whatever an
    // earlier crashed run left under that name is removed first. The path is
    // canonical, so it compares equal to what the code under test resolves.
    explicit ScratchDir(const std::string& prefix) {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = prefix + "_" + std::to_string(::getpid());
        if (test != nullptr)
            name += std::string("_") + test->test_suite_name() + "_" + test->name();
        // A parameterized test's name holds '/', which must not nest folders.
        std::replace(name.begin(), name.end(), '/', '_');
        path_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
        path_ = std::filesystem::canonical(path_);
    }
    // A test may have taken its own rights on the folder away (to make a
    // write fail); they come back first so that the folder can be removed.
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::error_code error;
        std::filesystem::remove_all(path_, error);
        if (error) ADD_FAILURE() << "cannot remove " << path_ << ": " << error.message();
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }

  private:
    std::filesystem::path path_;
};

// Writes `bytes` to `path` exactly (no newline translation), replacing it.
inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace kelvara_test
