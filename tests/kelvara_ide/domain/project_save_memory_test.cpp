// A save and a recovery copy of a long document write from the document's
// own shared text: no allocation of the text's size is made on the way; an
// open of a long file reads its text once and the document shares it. The
// program's operator new records the largest block asked for, and how many
// blocks of a long text's size, while a measurement is open.
// clang-format off
#include "kelvara_ide/domain/project.hpp"
// clang-format on

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "kelvara/input/limits.hpp"
#include "kelvara_ide/domain/document_model.hpp"
#include "kelvara_ide/domain/recovery.hpp"
#include "kelvara_ide/input/builtin.hpp"
#include "support/allocation_watch.hpp"
#include "support/scratch_dir.hpp"
#include "support/test_support.hpp"

namespace {

using namespace kelvara_test::allocation_watch;

namespace fs = std::filesystem;
using namespace kelvara_ide::domain;
using namespace kelvara_ide::domain::project;
using kelvara_test::read_file;

// How many blocks of at least half a long text's size `work` allocates.
template <class Work>
std::size_t text_sized_allocations(Work&& work) {
    return allocations_of_at_least(8u << 20, work);
}

constexpr std::size_t TEXT_BYTES = 16u << 20;
// Far below the text: what the writer may use for its blocks and pieces.
constexpr std::size_t BOUND = 2u << 20;

std::string long_text() {
    std::string text;
    text.reserve(TEXT_BYTES + 64);
    for (std::size_t i = 0; text.size() < TEXT_BYTES; ++i) {
        text += (i % 97 == 0) ? "\n" : "重庆\"a\\";
    }
    return text;
}

class ProjectSaveMemory : public ::testing::Test {
  protected:
    kelvara_test::ScratchDir dir_{"kvr_save_memory"};
};

TEST_F(ProjectSaveMemory, ARecordOfTheDocumentAndItsStampedCopyShareTheText) {
    DocumentModel model;
    model.set_source(long_text(), 0);
    const auto shared = model.shared_source();
    Project record;
    const std::size_t made = largest_allocation([&] {
        record = Project{.source_text = model.shared_source()};
        const Project stamped = record.touched();
        EXPECT_TRUE(stamped.source_text.same_object(shared));
    });
    EXPECT_TRUE(record.source_text.same_object(shared));
    EXPECT_LT(made, BOUND);
}

TEST_F(ProjectSaveMemory, ASaveOfALongDocumentMakesNoCopyOfItsText) {
    const Project record{.source_text = long_text(), .source_format = "markdown"};
    const auto path = dir_.path() / "long.kvr";
    const std::size_t made = largest_allocation([&] { save_project(record, path); });
    EXPECT_LT(made, BOUND);
    // And the file holds the text whole.
    EXPECT_EQ(
        load_project(path, {.profiles = [] { return std::vector<std::string>{"cn_current"}; }})
            .source_text,
        record.source_text);
    const std::string written = read_file(path);
    EXPECT_GT(written.size(), TEXT_BYTES);
}

TEST_F(ProjectSaveMemory, ARecoveryCopyOfALongDocumentMakesNoCopyOfItsText) {
    const recovery::RecoveryStore store(dir_.path() / "recovery");
    const Project record{.source_text = long_text()};
    const recovery::RecoveryRecord index{.id = "proj-long", .title = "long"};
    const std::size_t made = largest_allocation([&] { store.write(index, record); });
    EXPECT_LT(made, BOUND);
    EXPECT_EQ(store.load(index).source_text, record.source_text);
}

const ProjectListings LISTINGS{.profiles = [] { return std::vector<std::string>{"cn_current"}; }};

DocumentLoad load_of(SharedText text) {
    return DocumentLoad{.path = std::nullopt,
                        .text = std::move(text),
                        .parser_name = "markdown",
                        .editable = true,
                        .save_in_place = true,
                        .cursor_offset = 0,
                        .created_at = std::nullopt};
}

TEST_F(ProjectSaveMemory, OpeningAProjectFileCopiesNoTextBeyondTheFilesParse) {
    const Project record{.source_text = long_text(), .source_format = "markdown"};
    const auto path = dir_.path() / "long.kvr";
    save_project(record, path);
    // What reading and parsing the file takes, the text's blocks included.
    const std::size_t parse = text_sized_allocations([&] { (void)load_kvr_json(path); });
    DocumentModel model;
    Project opened;
    const std::size_t open = text_sized_allocations([&] {
        opened = load_project(path, LISTINGS);
        model.load(load_of(opened.source_text));
    });
    EXPECT_EQ(open, parse);
    EXPECT_EQ(opened.source_text, record.source_text);
    // The document holds the record's text, not a copy of it.
    EXPECT_TRUE(model.shared_source().same_object(opened.source_text));
}

TEST_F(ProjectSaveMemory, OpeningAFileOfSeveralDocumentsCopiesNoTextBeyondTheFilesParse) {
    // Each document's text moves from the parsed file into its record, as
    // for a file of one document.
    const std::string second = "第二" + long_text();
    const ProjectBundle bundle({Project{.source_text = long_text(), .source_format = "markdown"},
                                Project{.source_text = second, .source_format = "plain"}});
    const auto path = dir_.path() / "two.kvr";
    save_bundle(bundle, path);
    const std::size_t parse = text_sized_allocations([&] { (void)load_kvr_json(path); });
    std::optional<ProjectBundle> opened;
    const std::size_t open = text_sized_allocations([&] { opened = load_bundle(path, LISTINGS); });
    EXPECT_EQ(open, parse);
    ASSERT_TRUE(opened);
    ASSERT_EQ(opened->documents().size(), 2u);
    EXPECT_EQ(opened->documents()[0].source_text, bundle.documents()[0].source_text);
    EXPECT_EQ(opened->documents()[0].source_format, "markdown");
    EXPECT_EQ(opened->documents()[1].source_text, second);
    EXPECT_EQ(opened->documents()[1].source_format, "plain");
}

TEST_F(ProjectSaveMemory, RestoringARecoveryCopyCopiesNoTextBeyondTheFilesParse) {
    const recovery::RecoveryStore store(dir_.path() / "recovery");
    const Project record{.source_text = long_text()};
    const recovery::RecoveryRecord index{.id = "proj-long", .title = "long"};
    store.write(index, record);
    std::optional<fs::path> copy;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path() / "recovery")) {
        if (entry.is_regular_file() && entry.file_size() > TEXT_BYTES) copy = entry.path();
    }
    ASSERT_TRUE(copy);
    const std::size_t parse = text_sized_allocations([&] { (void)load_kvr_json(*copy); });
    DocumentModel model;
    Project restored;
    const std::size_t restore = text_sized_allocations([&] {
        restored = store.load(index);
        model.load(load_of(restored.source_text));
    });
    EXPECT_EQ(restore, parse);
    EXPECT_EQ(restored.source_text, record.source_text);
    EXPECT_TRUE(model.shared_source().same_object(restored.source_text));
}

TEST_F(ProjectSaveMemory, OpeningALongUtf8TextReadsItOnceIntoTheDocument) {
    const auto path = dir_.path() / "long.txt";
    const std::string text = long_text();
    std::ofstream(path, std::ios::binary) << text;
    const std::size_t read = text_sized_allocations(
        [&] { (void)kelvara::input::DEFAULT_INPUT_LIMITS.read_bounded(path); });
    ASSERT_GE(read, 1u);
    DocumentModel model;
    const std::size_t open = text_sized_allocations([&] {
        auto loaded = kelvara_ide::input::PlainInputAdapter().load(path);
        model.load(load_of(std::move(loaded.text)));
    });
    EXPECT_EQ(open, read);
    EXPECT_EQ(model.source_text(), text);
}

}  // namespace
