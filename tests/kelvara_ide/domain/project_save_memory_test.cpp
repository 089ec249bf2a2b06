// A save and a recovery copy of a long document write from the document's
// own shared text: no allocation of the text's size is made on the way. The
// program's operator new records the largest block asked for while a
// measurement is open.
// clang-format off
#include "kelvara_ide/domain/project.hpp"
// clang-format on

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include "kelvara_ide/domain/document_model.hpp"
#include "kelvara_ide/domain/recovery.hpp"
#include "support/scratch_dir.hpp"
#include "support/test_support.hpp"

namespace {

std::atomic<bool> measuring{false};
std::atomic<std::size_t> largest{0};

void note(std::size_t size) noexcept {
    if (!measuring.load(std::memory_order_relaxed)) return;
    std::size_t seen = largest.load(std::memory_order_relaxed);
    while (size > seen && !largest.compare_exchange_weak(seen, size)) {
    }
}

void* allocate(std::size_t size) {
    note(size);
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace {

namespace fs = std::filesystem;
using namespace kelvara_ide::domain;
using namespace kelvara_ide::domain::project;
using kelvara_test::read_file;

// The largest block allocated while `work` runs.
template <class Work>
std::size_t largest_allocation(Work&& work) {
    largest = 0;
    measuring = true;
    work();
    measuring = false;
    return largest.load();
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

}  // namespace
