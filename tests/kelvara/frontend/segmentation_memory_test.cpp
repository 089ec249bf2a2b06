// Heap cost per character of segmentation and normalization. This program
// replaces the global operator new/delete with a counting pair, so it lives
// apart from the other frontend tests.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/core/text.hpp"
#include "kelvara/frontend/normalization.hpp"
#include "kelvara/frontend/segmentation.hpp"

namespace {

// Every block carries its size in a header in front of the caller's bytes, so
// that the unsized delete can subtract it again.
constexpr std::size_t HEADER = alignof(std::max_align_t);

std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

void note_allocation(std::size_t size) {
    const std::size_t now = live_bytes.fetch_add(size) + size;
    std::size_t peak = peak_bytes.load();
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
}

void* counted_allocate(std::size_t size) {
    void* block = std::malloc(size + HEADER);
    if (block == nullptr) throw std::bad_alloc();
    *static_cast<std::size_t*>(block) = size;
    note_allocation(size);
    return static_cast<char*>(block) + HEADER;
}

void counted_release(void* ptr) noexcept {
    if (ptr == nullptr) return;
    void* block = static_cast<char*>(ptr) - HEADER;
    live_bytes.fetch_sub(*static_cast<std::size_t*>(block));
    std::free(block);
}

// Peak heap bytes held above the level at the start of `work`.
template <typename Work>
std::size_t peak_heap_above_start(Work&& work) {
    const std::size_t start = live_bytes.load();
    peak_bytes.store(start);
    work();
    return peak_bytes.load() - start;
}

}  // namespace

void* operator new(std::size_t size) { return counted_allocate(size); }
void* operator new[](std::size_t size) { return counted_allocate(size); }
void operator delete(void* ptr) noexcept { counted_release(ptr); }
void operator delete[](void* ptr) noexcept { counted_release(ptr); }
void operator delete(void* ptr, std::size_t) noexcept { counted_release(ptr); }
void operator delete[](void* ptr, std::size_t) noexcept { counted_release(ptr); }

namespace kelvara::frontend {
namespace {

constexpr std::size_t CHARS = 1'000'000;

std::string repeated(std::string_view unit, std::size_t count) {
    std::string out;
    out.reserve(unit.size() * count);
    for (std::size_t i = 0; i < count; ++i) out += unit;
    return out;
}

TEST(SegmentationMemory, CountingAllocatorSeesLibraryAllocations) {
    // Guards the measurement itself: a vector made inside the library shows.
    const std::size_t peak = peak_heap_above_start([] { segment_text(std::string(1000, '/')); });
    EXPECT_GT(peak, 1000u);
}

// One segment (and one node) per character is the worst case a text can
// force: every '/' is a bare operator of its own. Before the record and the
// working list were slimmed this took about 140 bytes a character to segment
// and some 790 for segmenting and normalizing together (normalization copied
// every segment and built a MathML tree for every operator).
TEST(SegmentationMemory, OperatorRunCostsFewBytesPerCharacter) {
    const std::string text(CHARS, '/');
    std::vector<core::Segment> segs;
    const std::size_t segment_peak = peak_heap_above_start([&] { segs = segment_text(text); });
    ASSERT_EQ(segs.size(), CHARS);
    std::vector<NormalizedItem> items;
    const std::size_t normalize_peak = peak_heap_above_start([&] { items = normalize(segs); });
    ASSERT_EQ(items.size(), CHARS);
    const double segment_per_char = static_cast<double>(segment_peak) / CHARS;
    const double normalize_per_char = static_cast<double>(normalize_peak) / CHARS;
    std::printf("'/' x %zu: segmentation peak %.1f bytes/char, normalization %.1f more\n", CHARS,
                segment_per_char, normalize_per_char);
    // Now 69 (one Segment record, the code points, one byte of class) and 200
    // (one item and one node; the tree is shared, the segments are not copied).
    EXPECT_LE(segment_per_char, 100.0);
    EXPECT_LE(normalize_per_char, 230.0);
}

struct RunCase {
    const char* unit;
    double max_bytes_per_char;
};

class SegmentationRunMemory : public ::testing::TestWithParam<RunCase> {};

// Texts that make few segments cost little more than the text itself (the
// code points, one byte of class a character, the surfaces); texts that make
// one segment a character cost one record each.
TEST_P(SegmentationRunMemory, StaysWithinItsBudget) {
    const std::string unit = GetParam().unit;
    const std::string text = repeated(unit, CHARS / core::cp_length(unit));
    const std::size_t chars = core::cp_length(text);
    const std::size_t peak = peak_heap_above_start([&] { segment_text(text); });
    const double per_char = static_cast<double>(peak) / static_cast<double>(chars);
    std::printf("'%s': segmentation peak %.1f bytes/char\n", GetParam().unit, per_char);
    EXPECT_LE(per_char, GetParam().max_bytes_per_char) << GetParam().unit;
}

INSTANTIATE_TEST_SUITE_P(Table, SegmentationRunMemory,
                         ::testing::Values(RunCase{"7", 12.0}, RunCase{" ", 12.0},
                                           RunCase{"ab", 12.0},
                                           RunCase{"\xE4\xB8\xAD", 24.0},  // one Han run
                                           RunCase{"a.", 100.0},
                                           RunCase{"\xE3\x80\x82", 100.0},  // punctuation
                                           RunCase{"$", 100.0}, RunCase{"[", 100.0}));

}  // namespace
}  // namespace kelvara::frontend
