#include "kelvara/core/zip_preflight.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace kelvara::core {
namespace {

// Little-endian field writers for hand-built archives.
void put(std::string& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::string local_header(const std::string& name) {
    std::string out;
    put(out, 0x04034B50, 4);
    out.append(22, '\0');
    put(out, name.size(), 2);
    put(out, 0, 2);
    return out + name;
}

std::string central_header(const std::string& name, std::uint64_t offset,
                           const std::string& extra = {}, const std::string& comment = {}) {
    std::string out;
    put(out, 0x02014B50, 4);
    out.append(24, '\0');  // versions, flags, method, time, date, crc, sizes
    put(out, name.size(), 2);
    put(out, extra.size(), 2);
    put(out, comment.size(), 2);
    out.append(8, '\0');  // disk, attributes
    put(out, offset, 4);
    return out + name + extra + comment;
}

std::string end_record(std::uint64_t count, std::uint64_t size, std::uint64_t offset,
                       const std::string& comment = {}) {
    std::string out;
    put(out, 0x06054B50, 4);
    put(out, 0, 4);
    put(out, count, 2);
    put(out, count, 2);
    put(out, size, 4);
    put(out, offset, 4);
    put(out, comment.size(), 2);
    return out + comment;
}

std::string zip64_record(std::uint64_t size, std::uint64_t offset) {
    std::string out;
    put(out, 0x06064B50, 4);
    put(out, 44, 8);
    out.append(20, '\0');  // versions, disks, counts (never read)
    put(out, 0, 8);
    put(out, size, 8);
    put(out, offset, 8);
    return out;
}

std::string zip64_locator(std::uint64_t record_offset, std::uint64_t disk = 0,
                          std::uint64_t disks = 1) {
    std::string out;
    put(out, 0x07064B50, 4);
    put(out, disk, 4);
    put(out, record_offset, 8);
    put(out, disks, 4);
    return out;
}

// Central directory of `count` records with a given base for local offsets.
std::string directory(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += central_header('f' + std::to_string(i), 0);
    return out;
}

// An archive of `count` records whose end record declares `declared` and
// carries `comment`, preceded by `prefix` bytes of other data.
std::string archive(int count, std::int64_t declared = -1, const std::string& comment = {},
                    std::size_t prefix = 0) {
    const std::string locs = local_header("f");
    const std::string cds = directory(count);
    return std::string(prefix, 'x') + locs + cds +
           end_record(declared < 0 ? count : declared, cds.size(), locs.size(), comment);
}

struct FixtureCase {
    const char* file;
    std::int64_t limit;
    bool exceeds;
};

class ZipFixtures : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(ZipFixtures, AnswersForTheCraftedArchive) {
    const std::string data =
        kelvara_test::read_file(kelvara_test::data_dir() / "zip" / GetParam().file);
    EXPECT_EQ(zip_entry_count_exceeds(data, GetParam().limit), GetParam().exceeds)
        << GetParam().file << " limit " << GetParam().limit;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ZipFixtures,
    ::testing::Values(FixtureCase{"plain_10.zip", 9, true}, FixtureCase{"plain_10.zip", 10, false},
                      FixtureCase{"plain_10.zip", 0, true},
                      // The declared count is a claim by the party the limit constrains.
                      FixtureCase{"declares_1_holds_10.zip", 1, true},
                      FixtureCase{"declares_1_holds_10.zip", 10, false},
                      FixtureCase{"stub_1000_holds_10.zip", 9, true},
                      FixtureCase{"stub_1000_holds_10.zip", 10, false},
                      FixtureCase{"stored_offset_gap_10.zip", 9, true},
                      FixtureCase{"stored_offset_gap_10.zip", 10, false},
                      FixtureCase{"earlier_end_record_10.zip", 5, true},
                      FixtureCase{"earlier_end_record_10.zip", 10, false},
                      FixtureCase{"size_before_start.zip", 0, false},
                      FixtureCase{"zip64_hostile.zip", 0, false},
                      FixtureCase{"zip64_12.zip", 11, true}, FixtureCase{"zip64_12.zip", 12, false},
                      FixtureCase{"zip64_second_disk_7.zip", 6, true},
                      FixtureCase{"zip64_second_disk_7.zip", 7, false},
                      FixtureCase{"broken_fourth_record.zip", 2, true},
                      FixtureCase{"broken_fourth_record.zip", 3, false},
                      FixtureCase{"truncated_directory.zip", 0, false}));

TEST(ZipEntryCount, ShortOrSignatureFreeDataIsNotOver) {
    EXPECT_FALSE(zip_entry_count_exceeds("", 0));
    EXPECT_FALSE(zip_entry_count_exceeds(std::string(21, '\0'), 0));
    EXPECT_FALSE(zip_entry_count_exceeds(std::string(100000, 'z'), 0));
    // A lone end record: an empty directory.
    EXPECT_FALSE(zip_entry_count_exceeds(end_record(0, 0, 0), 0));
}

TEST(ZipEntryCount, ExactlyLimitIsFineOneMoreIsOver) {
    const std::string data = archive(50);
    EXPECT_FALSE(zip_entry_count_exceeds(data, 50));
    EXPECT_TRUE(zip_entry_count_exceeds(data, 49));
    EXPECT_TRUE(zip_entry_count_exceeds(data, -1));
}

TEST(ZipEntryCount, StopsAfterLimitPlusOneHeadersWhateverFollows) {
    // 4 good records, then one whose lengths send the walk far past the data.
    const std::string locs = local_header("f");
    std::string cds = directory(4) + central_header("x", 0, std::string(40000, 'e'));
    cds.resize(cds.size() - 30000);  // its variable part is cut off
    const std::string data = locs + cds + end_record(5, cds.size(), locs.size());
    EXPECT_TRUE(zip_entry_count_exceeds(data, 4));   // the fifth is still counted
    EXPECT_FALSE(zip_entry_count_exceeds(data, 5));  // and the walk ends there
}

TEST(ZipEntryCount, DeclaredOneOverTenThousandRecordsIsOver) {
    const std::string data = archive(10000, 1);
    EXPECT_TRUE(zip_entry_count_exceeds(data, 1024));
    EXPECT_FALSE(zip_entry_count_exceeds(data, 10000));
}

TEST(ZipEntryCount, LongestCommentIsFoundOneMoreByteIsNot) {
    EXPECT_TRUE(zip_entry_count_exceeds(archive(3, -1, std::string(65535, 'c')), 2));
    // The record starts 65558 bytes before the end: out of the search window.
    std::string data = archive(3, -1, std::string(65535, 'c')) + "!";
    EXPECT_FALSE(zip_entry_count_exceeds(data, 0));
}

TEST(ZipEntryCount, FastPathWinsOverASignatureInsideTheRecord) {
    // A comment-less final record whose offset field spells the signature:
    // the backward search would land inside it, the reader takes the record.
    const std::string locs = local_header("f");
    const std::string cds = directory(3);
    std::string data = locs + cds + end_record(3, cds.size(), 0x06054B50);
    ASSERT_EQ(data.substr(data.size() - 6, 4), std::string("PK\x05\x06", 4));
    EXPECT_TRUE(zip_entry_count_exceeds(data, 2));
}

TEST(ZipEntryCount, Zip64StoredAndAdjacentRecordsAreBothCounted) {
    const std::string locs = local_header("f");
    const std::string dir_a = directory(3);
    const std::string dir_b = directory(8);
    std::string data = locs + dir_a;
    const std::uint64_t record_a = data.size();
    data += zip64_record(dir_a.size(), locs.size());
    const std::uint64_t dir_b_at = data.size();
    data += dir_b + zip64_record(dir_b.size(), dir_b_at);
    const std::string stored_a = data + zip64_locator(record_a) + end_record(0xFFFF, 0, 0);
    EXPECT_TRUE(zip_entry_count_exceeds(stored_a, 5));  // the adjacent record's directory
    EXPECT_FALSE(zip_entry_count_exceeds(stored_a, 8));

    // Locator naming the adjacent record itself: one candidate, directory B.
    const std::uint64_t record_b = data.size() - 56;
    const std::string stored_b = data + zip64_locator(record_b) + end_record(0xFFFF, 0, 0);
    EXPECT_TRUE(zip_entry_count_exceeds(stored_b, 7));
    EXPECT_FALSE(zip_entry_count_exceeds(stored_b, 8));
}

TEST(ZipEntryCount, Zip64SizesNearTwoToTheSixtyFourNeverWrap) {
    const std::string locs = local_header("f");
    const std::string cds = directory(2);
    for (std::uint64_t size : {~std::uint64_t{0}, ~std::uint64_t{0} - 45, std::uint64_t{1} << 63}) {
        std::string data = locs + cds;
        const std::uint64_t record = data.size();
        data += zip64_record(size, ~std::uint64_t{0} - size + 1) + zip64_locator(record) +
                end_record(2, cds.size(), locs.size());
        // The ZIP64 candidate is dropped, and the classic size is not used.
        EXPECT_FALSE(zip_entry_count_exceeds(data, 0)) << size;
    }
}

TEST(ZipEntryCount, UnusableLocatorFallsBackToTheEndRecordSize) {
    // The locator is the comment of the last record, so the classic directory
    // (ending at the end record) holds four records.
    const std::string locs = local_header("f");
    const std::vector<std::string> locators = {
        zip64_locator(~std::uint64_t{0}), zip64_locator(~std::uint64_t{0} - 55),
        zip64_locator(1000000), zip64_locator(0, 1, 2), zip64_locator(0, 0, 2)};
    for (const std::string& locator : locators) {
        const std::string cds = directory(3) + central_header("last", 0, {}, locator);
        const std::string data = locs + cds + end_record(4, cds.size(), locs.size());
        EXPECT_TRUE(zip_entry_count_exceeds(data, 3));
        EXPECT_FALSE(zip_entry_count_exceeds(data, 4));
    }
}

TEST(ZipEntryCount, EveryTruncationAnswersWithoutReadingPastTheEnd) {
    const std::string full =
        kelvara_test::read_file(kelvara_test::data_dir() / "zip" / "zip64_12.zip");
    for (std::size_t len = 0; len <= full.size(); ++len) {
        // A fresh heap copy of exactly `len` bytes lets the sanitizer catch any
        // read beyond it.
        const std::unique_ptr<char[]> copy(new char[len == 0 ? 1 : len]);
        std::copy_n(full.data(), len, copy.get());
        // Cutting anything off removes the end record: nothing to walk.
        EXPECT_EQ(zip_entry_count_exceeds(std::string_view(copy.get(), len), 0), len == full.size())
            << len;
    }
}

// ---- Work bound over many end records ------------------------------------------

// A directory of `records` records after one local header, then one end
// record per entry of `walks` (start record, records its size covers) whose
// stored offset names that record, then a final end record of an empty
// directory. Returns the data; `record_at` gets each record's offset.
std::string many_end_records(int records, const std::vector<std::pair<int, int>>& walks) {
    const std::string locs = local_header("f");
    std::vector<std::uint64_t> record_at;
    std::string data = locs;
    for (int i = 0; i < records; ++i) {
        record_at.push_back(data.size());
        data += central_header("f", 0);
    }
    record_at.push_back(data.size());
    for (const auto& [first, count] : walks) {
        const std::uint64_t start = record_at[static_cast<std::size_t>(first)];
        const std::uint64_t size = record_at[static_cast<std::size_t>(first + count)] - start;
        data += end_record(1, size, start);
    }
    return data + end_record(0, 0, 0);
}

TEST(ZipEntryCount, WalksThatMeetKeepTheirOwnCountsAndEnds) {
    // Two stored-offset directories over one run of ten records: they meet at
    // record 1 or 2 and from there are walked as one.
    const std::string later_longer = many_end_records(10, {{0, 3}, {1, 9}});
    EXPECT_TRUE(zip_entry_count_exceeds(later_longer, 8));
    EXPECT_FALSE(zip_entry_count_exceeds(later_longer, 9));
    const std::string earlier_longer = many_end_records(10, {{0, 10}, {1, 2}});
    EXPECT_TRUE(zip_entry_count_exceeds(earlier_longer, 9));
    EXPECT_FALSE(zip_entry_count_exceeds(earlier_longer, 10));
    // The member counted furthest leaves first; the one left keeps its count.
    const std::string leader_leaves = many_end_records(10, {{0, 4}, {2, 8}});
    EXPECT_TRUE(zip_entry_count_exceeds(leader_leaves, 7));
    EXPECT_FALSE(zip_entry_count_exceeds(leader_leaves, 8));
}

TEST(ZipEntryCount, ManyEndRecordsOverOneDirectoryReadEachHeaderOnce) {
    // Every end record of the 64 KiB search window names another record of
    // one long directory as its start: read one by one, the walks would cost
    // (end records x records), tens of millions of header reads.
    constexpr int records = 8000;
    constexpr int limit = 8192;
    std::vector<std::pair<int, int>> walks;
    for (int i = 0; i < 2900; ++i) walks.emplace_back(i, records - i);
    const std::string data = many_end_records(records, walks);
    std::uint64_t headers_read = 0;
    EXPECT_FALSE(detail::zip_entry_count_exceeds(data, limit, headers_read));
    EXPECT_LE(headers_read, static_cast<std::uint64_t>(records) + 2);
    EXPECT_TRUE(detail::zip_entry_count_exceeds(data, records - 1, headers_read));
    EXPECT_LE(headers_read, static_cast<std::uint64_t>(records) + 2);
}

// libzip is the reader that opens these archives; whenever it would build N
// entries, the check with limit N - 1 must already refuse the archive.
class Libzip {
  public:
    Libzip() {
        handle_ = dlopen("libzip.so.4", RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) return;
        open_ = reinterpret_cast<Open>(dlsym(handle_, "zip_open"));
        count_ = reinterpret_cast<Count>(dlsym(handle_, "zip_get_num_entries"));
        discard_ = reinterpret_cast<Discard>(dlsym(handle_, "zip_discard"));
    }
    ~Libzip() {
        if (handle_ != nullptr) dlclose(handle_);
    }
    bool available() const { return open_ && count_ && discard_; }
    // Entries libzip builds for the archive at `path`, or -1 when it refuses it.
    std::int64_t entries(const std::filesystem::path& path) const {
        int error = 0;
        void* archive = open_(path.c_str(), 16 /* ZIP_RDONLY */, &error);
        if (archive == nullptr) return -1;
        const std::int64_t n = count_(archive, 0);
        discard_(archive);
        return n;
    }

  private:
    using Open = void* (*)(const char*, int, int*);
    using Count = std::int64_t (*)(void*, unsigned);
    using Discard = void (*)(void*);
    void* handle_ = nullptr;
    Open open_ = nullptr;
    Count count_ = nullptr;
    Discard discard_ = nullptr;
};

TEST(ZipEntryCount, NeverCountsFewerEntriesThanLibzipBuilds) {
    const Libzip libzip;
    if (!libzip.available()) GTEST_SKIP() << "libzip.so.4 not loadable";
    int opened = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(kelvara_test::data_dir() / "zip")) {
        if (entry.path().extension() != ".zip") continue;
        const std::int64_t n = libzip.entries(entry.path());
        if (n <= 0) continue;
        ++opened;
        const std::string data = kelvara_test::read_file(entry.path());
        EXPECT_TRUE(zip_entry_count_exceeds(data, n - 1)) << entry.path() << " opens with " << n;
    }
    EXPECT_GE(opened, 4);
}

}  // namespace
}  // namespace kelvara::core
