#include "kelvara_ide/storage/atomic_write.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "support/scratch_dir.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using kelvara_ide::storage::write_bytes_atomic;
using kelvara_ide::storage::write_text_atomic;
using kelvara_test::read_file;
using kelvara_test::write_bytes;

class AtomicWriteTest : public ::testing::Test {
  protected:
    // Every name in `folder`, sorted.
    static std::vector<std::string> names(const fs::path& folder) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    kelvara_test::ScratchDir scratch_{"kv-atomic"};
    const fs::path dir_ = scratch_.path();
};

TEST_F(AtomicWriteTest, CreatesMissingFolderChainAndFile) {
    fs::path target = dir_ / "a" / "b" / "c" / "doc.kvr";
    write_text_atomic(target, "{\n  \"x\": 1\n}", {.prefix = ".kvr-"});
    EXPECT_EQ(read_file(target), "{\n  \"x\": 1\n}");
    EXPECT_EQ(names(target.parent_path()), std::vector<std::string>{"doc.kvr"});
}

TEST_F(AtomicWriteTest, OverwriteReplacesWholeContentAndLeavesNoStagedFile) {
    fs::path target = dir_ / "doc.md";
    write_bytes(target, std::string(4096, 'o'));
    write_text_atomic(target, "short");
    EXPECT_EQ(read_file(target), "short");
    write_bytes_atomic(target, "bin", {.prefix = ".export-"});
    EXPECT_EQ(read_file(target), "bin");
    EXPECT_EQ(names(dir_), std::vector<std::string>{"doc.md"});
}

TEST_F(AtomicWriteTest, TextKeepsNonAsciiAndCarriageReturnsWithoutBom) {
    fs::path target = dir_ / "t.txt";
    const std::string text = "行\r\nb\nc 𠀀";
#ifdef _WIN32
    const std::string expected = "行\r\r\nb\r\nc 𠀀";
#else
    const std::string expected = text;
#endif
    write_text_atomic(target, text);
    EXPECT_EQ(read_file(target), expected);
}

TEST_F(AtomicWriteTest, BytesLandExactlyAsGiven) {
    fs::path target = dir_ / "out.brf";
    const std::string data("\x00\xff\r\n\n\x80", 6);
    write_bytes_atomic(target, data);
    EXPECT_EQ(read_file(target), data);
}

TEST_F(AtomicWriteTest, EmptyContentGivesEmptyFile) {
    write_text_atomic(dir_ / "e.txt", "");
    write_bytes_atomic(dir_ / "e.bin", "");
    EXPECT_TRUE(fs::exists(dir_ / "e.txt"));
    EXPECT_EQ(fs::file_size(dir_ / "e.txt"), 0u);
    EXPECT_EQ(fs::file_size(dir_ / "e.bin"), 0u);
}

TEST_F(AtomicWriteTest, FailedRenameKeepsTargetAndRemovesStagedFile) {
    // A non-empty folder at the target: the rename is refused.
    fs::path target = dir_ / "busy";
    fs::create_directories(target);
    write_bytes(target / "inside.txt", "keep me");
    EXPECT_THROW(write_text_atomic(target, "new"), kelvara::core::OSError);
    EXPECT_THROW(write_bytes_atomic(target, "new"), kelvara::core::OSError);
    EXPECT_EQ(read_file(target / "inside.txt"), "keep me");
    EXPECT_EQ(names(dir_), std::vector<std::string>{"busy"});
}

TEST_F(AtomicWriteTest, UnencodableTextFailsAndLeavesTargetUntouched) {
    fs::path target = dir_ / "doc.md";
    write_bytes(target, "old content");
    for (const std::string& bad :
         {std::string("a\xff"), std::string("\xe8\xa1"), std::string("\xc0\xaf")}) {
        EXPECT_THROW(write_text_atomic(target, bad), kelvara::core::ValueError) << bad;
        EXPECT_EQ(read_file(target), "old content");
        EXPECT_EQ(names(dir_), std::vector<std::string>{"doc.md"});
    }
}

TEST_F(AtomicWriteTest, ParentThatIsAFileFailsBeforeStaging) {
    write_bytes(dir_ / "plain", "x");
    EXPECT_THROW(write_text_atomic(dir_ / "plain" / "doc.kvr", "x"), kelvara::core::OSError);
    EXPECT_EQ(names(dir_), std::vector<std::string>{"plain"});
    EXPECT_EQ(read_file(dir_ / "plain"), "x");
}

TEST_F(AtomicWriteTest, UnknownEncodingIsRefusedWithoutTouchingDisk) {
    EXPECT_THROW(write_text_atomic(dir_ / "x.txt", "x", {.encoding = "latin-9"}),
                 kelvara::core::KeyError);
    EXPECT_TRUE(names(dir_).empty());
}

}  // namespace
