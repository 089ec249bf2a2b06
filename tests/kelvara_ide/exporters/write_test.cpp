// Writing an export payload: atomic, bytes unchanged, text as UTF-8 without a
// byte-order mark, and never over the document the export was made from.
#include "kelvara_ide/exporters/write.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "kelvara/core/builtin_errors.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kelvara_ide::exporters;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::size_t entries(const fs::path& folder) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(WritePayload, BytesAndTextReachTheDiskAsTheyAre) {
    kelvara_test::ScratchDir scratch{"kelvara_export_write"};
    const std::string brf("A\r\nB\fC\x00\xFF", 9);
    write_payload_to_disk(scratch.path() / "doc.brf",
                          ExportPayload(kelvara::core::RenderedBytes{brf}));
    EXPECT_EQ(read_all(scratch.path() / "doc.brf"), brf);

    const std::string text = "\u2801\u2803\n\u2809\f\u2801";
    write_payload_to_disk(scratch.path() / "sub" / "doc.txt",
                          ExportPayload(kelvara::core::RenderedText{text}));
    // No byte-order mark; on this platform a line feed stays one byte.
    EXPECT_EQ(read_all(scratch.path() / "sub" / "doc.txt"), text);
    EXPECT_EQ(entries(scratch.path()), 2U);  // no temporary file left behind
}

TEST(WritePayload, AFailedWriteLeavesTheOldFileWhole) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    kelvara_test::ScratchDir scratch{"kelvara_export_write"};
    const fs::path folder = scratch.path() / "locked";
    fs::create_directories(folder);
    const fs::path target = folder / "doc.brf";
    put(target, "old content");
    // The temporary file cannot be created beside the target.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_THROW(write_payload_to_disk(target, ExportPayload(kelvara::core::RenderedBytes{"new"})),
                 kelvara::core::OSError);
    fs::permissions(folder, fs::perms::owner_all);
    EXPECT_EQ(read_all(target), "old content");
    EXPECT_EQ(entries(folder), 1U);
}

TEST(WritePayload, RefusesToWriteOverTheSourceDocument) {
    kelvara_test::ScratchDir scratch{"kelvara_export_write"};
    const fs::path source = scratch.path() / "notes.txt";
    put(source, "source text");
    fs::create_directories(scratch.path() / "sub");
    fs::create_symlink(source, scratch.path() / "link.txt");
    fs::create_hard_link(source, scratch.path() / "hard.txt");
    const ExportPayload payload(kelvara::core::RenderedText{"\u2801"});

    for (const fs::path& target : {source, scratch.path() / "sub" / ".." / "notes.txt",
                                   scratch.path() / "link.txt", scratch.path() / "hard.txt"}) {
        SCOPED_TRACE(target.string());
        try {
            write_payload_to_disk(target, payload, {.source_path = source});
            ADD_FAILURE() << "no error";
        } catch (const kelvara::core::ValueError& error) {
            EXPECT_EQ(std::string(error.what()), "refusing to overwrite the source document '" +
                                                     target.string() + "': export to another file");
        }
        EXPECT_EQ(read_all(source), "source text");
    }

    // Another file, and a source that was never saved, are written.
    write_payload_to_disk(scratch.path() / "notes.brf.txt", payload, {.source_path = source});
    EXPECT_EQ(read_all(scratch.path() / "notes.brf.txt"), "\u2801");
    write_payload_to_disk(scratch.path() / "fresh.txt", payload,
                          {.source_path = scratch.path() / "fresh_source.md"});
    EXPECT_EQ(read_all(scratch.path() / "fresh.txt"), "\u2801");
}

}  // namespace
