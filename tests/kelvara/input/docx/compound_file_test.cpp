#include "kelvara/input/docx/compound_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/kelvara/input/docx/compound_file_builder.hpp"

namespace {

using kelvara::input::docx::CompoundFile;
using kelvara::input::docx::CompoundFileError;
using kelvara::input::docx::is_compound_file;
using kelvara::test::build_compound_file;
using kelvara::test::put_u32;

std::string pattern(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        out[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    }
    return out;
}

TEST(CompoundFile, ReadsSmallAndLargeStreamsOfTheRootStorage) {
    const std::string small = pattern(200);
    const std::string large = pattern(9000);
    const auto file = CompoundFile::open(build_compound_file({{"\x01"
                                                               "CompObj",
                                                               "x"},
                                                              {"Equation Native", small},
                                                              {"Big", large},
                                                              {"Empty", ""}}));
    EXPECT_EQ(file.root_entry_names(),
              (std::vector<std::string>{"\x01"
                                        "CompObj",
                                        "Equation Native", "Big", "Empty"}));
    EXPECT_EQ(file.read_root_stream("Equation Native"), small);
    EXPECT_EQ(file.read_root_stream("equation native"), small);
    EXPECT_EQ(file.read_root_stream("Big"), large);
    EXPECT_EQ(file.read_root_stream("Empty"), std::string());
    EXPECT_EQ(file.read_root_stream("Missing"), std::nullopt);
}

TEST(CompoundFile, ReadsVersionFourFilesWithTheirLargeSectors) {
    const std::string small = pattern(100);
    const std::string large = pattern(20000);
    const std::string bytes = build_compound_file({{"Equation Native", small}, {"Big", large}}, 4);
    EXPECT_EQ(bytes.size() % 4096, 0U);
    const auto file = CompoundFile::open(bytes);
    EXPECT_EQ(file.read_root_stream("Equation Native"), small);
    EXPECT_EQ(file.read_root_stream("Big"), large);
}

// A Word 97 file that LibreOffice wrote (tests/data/word/make_legacy_doc.sh).
TEST(CompoundFile, ReadsAFileWrittenByLibreOffice) {
    std::ifstream in(std::string(KELVARA_TEST_DATA) + "/word/legacy.doc", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const auto file = CompoundFile::open(bytes.str());
    const auto names = file.root_entry_names();
    EXPECT_NE(std::find(names.begin(), names.end(), "WordDocument"), names.end());
    const auto word = file.read_root_stream("WordDocument");
    ASSERT_TRUE(word.has_value());
    // The Word binary's own header begins with its magic number A5EC.
    ASSERT_GE(word->size(), 2U);
    EXPECT_EQ(static_cast<unsigned char>((*word)[0]), 0xEC);
    EXPECT_EQ(static_cast<unsigned char>((*word)[1]), 0xA5);
    EXPECT_EQ(file.read_root_stream("Equation Native"), std::nullopt);
}

TEST(CompoundFile, RecognisesTheSignatureOnly) {
    EXPECT_TRUE(is_compound_file(build_compound_file({})));
    EXPECT_FALSE(is_compound_file(std::string("\x1c\x00", 2)));
    EXPECT_FALSE(is_compound_file(""));
    EXPECT_THROW((void)CompoundFile::open("PK\x03\x04"), CompoundFileError);
}

// Each row damages a good file at one place; every one must end in the
// reader's own error, quickly.
TEST(CompoundFile, RefusesDamagedFilesWithItsOwnError) {
    const std::string good =
        build_compound_file({{"Equation Native", pattern(300)}, {"Big", pattern(5000)}});
    struct Case {
        const char* what;
        std::string bytes;
        bool fails_on_open;
    };
    std::vector<Case> cases;
    {
        std::string b = good;
        put_u32(b, 512 + 4 * 1, 1);  // directory sector chains to itself
        cases.push_back({"directory cycle", b, true});
    }
    {
        std::string b = good;
        put_u32(b, 0x30, 0x7FFFFFF0U);  // directory starts far outside
        cases.push_back({"directory outside", b, true});
    }
    {
        std::string b = good;
        put_u32(b, 0x2C, 0xFFFFFFF0U);  // absurd allocation table count
        cases.push_back({"huge table count", b, true});
    }
    {
        // More table sectors than the header lists, and a master chain whose
        // sector names itself as the next.
        std::string b = build_compound_file({{"Big", pattern(220000)}});
        const std::uint32_t looped = 300;
        const std::size_t at = 512 * (looped + 1);
        b.replace(at, 512, std::string(512, '\0'));
        put_u32(b, at + 508, looped);
        put_u32(b, 0x2C, 409);
        put_u32(b, 0x44, looped);
        cases.push_back({"master chain cycle", b, true});
    }
    cases.push_back({"truncated header", good.substr(0, 300), true});
    cases.push_back({"truncated body", good.substr(0, 512 * 3), true});
    {
        std::string b = good;
        // The large stream's last sector points back to its first.
        const std::size_t last = b.size() / 512 - 2;
        const std::size_t first = last - 9;
        put_u32(b, 512 + 4 * last, static_cast<std::uint32_t>(first));
        cases.push_back({"stream cycle", b, false});
    }
    {
        std::string b = good;
        // Second directory entry (the first stream) claims 3000 bytes while its
        // mini chain holds 320.
        put_u32(b, 512 * 2 + 128 + 0x78, 3000);
        cases.push_back({"stream longer than its chain", b, false});
    }
    {
        std::string b = good;
        put_u32(b, 512 * 2 + 128 + 0x48, 1);  // the first child is its own right sibling
        cases.push_back({"directory tree loop", b, false});
    }
    for (const auto& c : cases) {
        const auto started = std::chrono::steady_clock::now();
        try {
            const auto file = CompoundFile::open(c.bytes);
            EXPECT_FALSE(c.fails_on_open) << c.what;
            (void)file.read_root_stream("Big");
            (void)file.read_root_stream("Equation Native");
            ADD_FAILURE() << c.what << ": no error";
        } catch (const CompoundFileError& error) {
            EXPECT_NE(std::string(error.what()), "") << c.what;
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << c.what;
    }
}

TEST(CompoundFile, RefusesFilesOverTheCapBeforeReadingThem) {
    std::string big = build_compound_file({});
    big.resize(kelvara::input::docx::MAX_COMPOUND_FILE_BYTES + 1, '\0');
    EXPECT_THROW((void)CompoundFile::open(big), CompoundFileError);
}

}  // namespace
