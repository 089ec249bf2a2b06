// Replacing an output file: whole new content or the old file untouched.
#include "kelvara/cli/atomic_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kelvara/core/builtin_errors.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using kelvara::cli::write_file_atomic;

class AtomicFile : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kelvara-atomic-XXXXXX").string();
        dir_ = ::mkdtemp(pattern.data());
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::size_t entries() const {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
    }
    std::string error_of(const fs::path& path) {
        try {
            write_file_atomic(path, "new");
        } catch (const kelvara::core::OSError& error) {
            return error.message();
        }
        return "<no error>";
    }
    fs::path dir_;
};

TEST_F(AtomicFile, CreatesAndReplacesWholeContent) {
    const fs::path target = dir_ / "out.txt";
    write_file_atomic(target, "first version, longer");
    EXPECT_EQ(kelvara_test::read_file(target), "first version, longer");
    write_file_atomic(target, std::string("a\0b\r\n", 5));
    EXPECT_EQ(kelvara_test::read_file(target), std::string("a\0b\r\n", 5));
    write_file_atomic(target, "");
    EXPECT_EQ(kelvara_test::read_file(target), "");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicFile, KeepsTheModeOfTheFileItReplacesAndHonoursTheUmaskForANewOne) {
    const fs::path kept = dir_ / "kept.txt";
    { std::ofstream(kept) << "old"; }
    ::chmod(kept.c_str(), 0640);
    write_file_atomic(kept, "new");
    struct stat info {};
    ASSERT_EQ(::stat(kept.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    const mode_t old_mask = ::umask(027);
    write_file_atomic(dir_ / "fresh.txt", "x");
    ::umask(old_mask);
    ASSERT_EQ(::stat((dir_ / "fresh.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(AtomicFile, WritesThroughASymbolicLinkAndKeepsTheLink) {
    const fs::path real = dir_ / "real.txt";
    const fs::path link = dir_ / "link.txt";
    { std::ofstream(real) << "old"; }
    fs::create_symlink(real, link);
    write_file_atomic(link, "new");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(kelvara_test::read_file(real), "new");
}

TEST_F(AtomicFile, FailuresAreOperatingSystemErrorsAndLeaveNothingBehind) {
    EXPECT_EQ(
        error_of(dir_ / "missing" / "out.txt"),
        "[Errno 2] No such file or directory: '" + (dir_ / "missing" / "out.txt").string() + "'");
    fs::create_directory(dir_ / "folder");
    EXPECT_EQ(error_of(dir_ / "folder"),
              "[Errno 21] Is a directory: '" + (dir_ / "folder").string() + "'");
    EXPECT_EQ(entries(), 1u);
    EXPECT_TRUE(fs::is_empty(dir_ / "folder"));
}

TEST_F(AtomicFile, ADeviceOrPipeIsWrittenInPlaceAndStaysWhatItWas) {
    const fs::path fifo = dir_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The reading end is open first, so the write neither blocks nor waits.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    write_file_atomic(fifo, "through the pipe");
    char buffer[64] = {};
    const ssize_t n = ::read(reader, buffer, sizeof buffer);
    ::close(reader);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "through the pipe");
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(entries(), 1u);

    write_file_atomic("/dev/null", "discarded");
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

}  // namespace
