// The queue of binary swaps and the failed-update marker: the exact file the
// updater program reads, the tolerant reader's rules field by field, and the
// marker taken once.
#include "kelvara_ide/updates/pending.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "support/qt_log_capture.hpp"
#include "support/scratch_dir.hpp"

namespace {

using kelvara_ide::updates::PendingSwap;
using kelvara_ide::updates::PendingUpdate;
namespace up = kelvara_ide::updates;
using kelvara_test::QtLogCapture;
using kelvara_test::ScratchDir;
using kelvara_test::write_bytes;

const std::string SHA(64, 'a');

std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(PendingQueue, WrittenWithSortedKeysAndReadBackEqual) {
    ScratchDir dir("kelvara_pending");
    const PendingUpdate queued{.version = "1.2.3",
                               .swap = {PendingSwap{.src_sha = SHA, .dest = "lib/库.so"}},
                               .delete_paths = {"old.dll"},
                               .then_launch = true,
                               .created_at = "2026-01-01T00:00:00+00:00",
                               .attempts = 1};
    const auto path = up::pending_path(dir.path());
    EXPECT_EQ(path, dir.path() / ".updates" / "pending.json");
    up::write_pending(path, queued);  // creates .updates

    const std::string text = read_all(path);
    EXPECT_EQ(text,
              "{\n"
              "  \"attempts\": 1,\n"
              "  \"created_at\": \"2026-01-01T00:00:00+00:00\",\n"
              "  \"delete\": [\n    \"old.dll\"\n  ],\n"
              "  \"schema_version\": 1,\n"
              "  \"swap\": [\n    {\n      \"dest\": \"lib/库.so\",\n      \"src_sha\": \"" +
                  SHA +
                  "\"\n    }\n  ],\n"
                  "  \"then_launch\": true,\n"
                  "  \"version\": \"1.2.3\"\n"
                  "}");
    EXPECT_EQ(up::read_pending(path), queued);
    // No temporary file stays behind a successful write.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(path.parent_path()))
        ++entries;
    EXPECT_EQ(entries, 1);
}

struct FromDictCase {
    const char* name;
    const char* json;
    bool valid;
    std::int64_t attempts = 0;
    bool then_launch = true;
    std::vector<std::string> deletions = {};
};

class FromDict : public ::testing::TestWithParam<FromDictCase> {};

TEST_P(FromDict, FollowsTheReadingRules) {
    const FromDictCase& c = GetParam();
    std::string text = c.json;
    for (std::size_t at; (at = text.find("SHA")) != std::string::npos;) text.replace(at, 3, SHA);
    const auto got = PendingUpdate::from_dict(kelvara::core::Json::parse(text));
    ASSERT_EQ(got.has_value(), c.valid) << c.name;
    if (!got) return;
    EXPECT_EQ(got->attempts, c.attempts) << c.name;
    EXPECT_EQ(got->then_launch, c.then_launch) << c.name;
    EXPECT_EQ(got->delete_paths, c.deletions) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FromDict,
    ::testing::Values(
        FromDictCase{"only_version", R"({"version": "2"})", true},
        FromDictCase{"schema_2", R"({"version": "2", "schema_version": 2})", false},
        FromDictCase{"schema_0", R"({"version": "2", "schema_version": 0})", true},
        FromDictCase{"schema_text", R"({"version": "2", "schema_version": "2"})", true},
        FromDictCase{"schema_fraction", R"({"version": "2", "schema_version": 1.5})", true},
        FromDictCase{"schema_null", R"({"version": "2", "schema_version": null})", true},
        FromDictCase{"empty_version", R"({"version": ""})", false},
        FromDictCase{"no_version", R"({"attempts": 1})", false},
        FromDictCase{"upper_hex", R"({"version": "2", "swap": [{"src_sha": "AAAA", "dest": "a"}]})",
                     false},
        FromDictCase{
            "sha_63",
            R"({"version": "2", "swap": [{"src_sha": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "dest": "a"}]})",
            false},
        FromDictCase{"sha_number", R"({"version": "2", "swap": [{"src_sha": 7, "dest": "a"}]})",
                     false},
        FromDictCase{"empty_dest", R"({"version": "2", "swap": [{"src_sha": "SHA", "dest": ""}]})",
                     false},
        FromDictCase{"swap_item_text", R"({"version": "2", "swap": ["SHA"]})", false},
        FromDictCase{"good_swap", R"({"version": "2", "swap": [{"src_sha": "SHA", "dest": "a"}]})",
                     true},
        FromDictCase{"deletions_filtered",
                     R"({"version": "2", "delete": ["a", "", 7, null, "b"]})",
                     true,
                     0,
                     true,
                     {"a", "b"}},
        FromDictCase{"delete_null", R"({"version": "2", "delete": null})", false},
        FromDictCase{"launch_text", R"({"version": "2", "then_launch": "no"})", true, 0, true},
        FromDictCase{"launch_false", R"({"version": "2", "then_launch": false})", true, 0, false},
        FromDictCase{"attempts_true", R"({"version": "2", "attempts": true})", true, 0},
        FromDictCase{"attempts_real", R"({"version": "2", "attempts": 1.0})", true, 0},
        FromDictCase{"attempts_text", R"({"version": "2", "attempts": "1"})", true, 0},
        FromDictCase{"attempts_negative", R"({"version": "2", "attempts": -3})", true, -3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PendingQueue, BadFilesReadAsNothingWithOneWarningEach) {
    ScratchDir dir("kelvara_pending");
    const auto path = up::pending_path(dir.path());
    std::filesystem::create_directories(path.parent_path());
    {
        QtLogCapture log("kelvara_ide.updates.pending");
        EXPECT_FALSE(up::read_pending(path));  // missing: silent
        EXPECT_TRUE(log.lines().empty());
    }
    for (const std::string& bytes : {std::string(), std::string("{\"version\": \"1"),
                                     std::string("{\"version\": \"\xff\xfe\"}")}) {
        write_bytes(path, bytes);
        QtLogCapture log("kelvara_ide.updates.pending");
        EXPECT_FALSE(up::read_pending(path));
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].rfind("failed to read pending update " + path.string() + ": ", 0),
                  0u)
            << log.lines()[0];
        EXPECT_TRUE(std::filesystem::exists(path)) << "the reader never deletes";
    }
    write_bytes(path, "[1, 2]");
    QtLogCapture log("kelvara_ide.updates.pending");
    EXPECT_FALSE(up::read_pending(path));
    EXPECT_TRUE(log.lines().empty());
}

TEST(PendingQueue, AFileThatIsNotJsonIsReportedInTheEnginesWords) {
    ScratchDir dir("kelvara_pending");
    const auto path = up::pending_path(dir.path());
    std::filesystem::create_directories(path.parent_path());
    struct Case {
        std::string bytes;
        std::string reason;  // what the warning says after the path
    };
    const Case cases[] = {
        {"{\"version\": \"1", "parse error at line 1, column "},
        {"{\n  \"version\": \"1\",\n  ]", "parse error at line 3, column "},
        // Deeper than any file of ours nests: refused before it is built.
        {std::string(600, '[') + std::string(600, ']'), "nesting deeper than 512 levels at line 1"},
    };
    for (const Case& c : cases) {
        write_bytes(path, c.bytes);
        QtLogCapture log("kelvara_ide.updates.pending");
        EXPECT_FALSE(up::read_pending(path));
        ASSERT_EQ(log.lines().size(), 1u);
        const std::string prefix = "failed to read pending update " + path.string() + ": ";
        ASSERT_EQ(log.lines()[0].rfind(prefix, 0), 0u) << log.lines()[0];
        EXPECT_EQ(log.lines()[0].substr(prefix.size(), c.reason.size()), c.reason)
            << log.lines()[0];
    }
    // A byte-order mark before the object is passed over, as it always was.
    write_bytes(path, "\xEF\xBB\xBF{\"version\": \"3\"}");
    const auto read = up::read_pending(path);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->version, "3");
}

TEST(PendingQueue, FailedRenameKeepsTheOldQueueAndReportsTheError) {
    if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
    ScratchDir dir("kelvara_pending");
    const auto path = up::pending_path(dir.path());
    up::write_pending(path, PendingUpdate{.version = "1"});
    std::filesystem::permissions(path.parent_path(), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
    EXPECT_ANY_THROW(up::write_pending(path, PendingUpdate{.version = "2"}));
    std::filesystem::permissions(path.parent_path(), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    EXPECT_EQ(up::read_pending(path)->version, "1");
}

TEST(FailedMarker, WrittenAsGivenAndTakenOnce) {
    ScratchDir dir("kelvara_pending");
    {
        QtLogCapture log("kelvara_ide.updates.pending");
        EXPECT_FALSE(up::take_failed_marker(dir.path()));
        up::clear_pending(up::pending_path(dir.path()));  // missing: nothing
        EXPECT_TRUE(log.lines().empty());
    }
    up::write_failed_marker(dir.path(), "first");
    up::write_failed_marker(dir.path(), "update to 1.2 failed after 2 attempt(s)");
    EXPECT_EQ(read_all(dir.path() / ".updates" / "update_failed.txt"),
              "update to 1.2 failed after 2 attempt(s)");
    EXPECT_EQ(up::take_failed_marker(dir.path()), "update to 1.2 failed after 2 attempt(s)");
    EXPECT_FALSE(up::take_failed_marker(dir.path()));
}

}  // namespace
