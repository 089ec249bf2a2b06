// Bounded reading of profile and table files: core's reader of regular files
// with the configuration layer's cap and messages (only regular files, never
// more than the size cap, and no wait on a FIFO).
#include "kelvara/core/config/file_read.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "kelvara/core/config/config_test_support.hpp"
#include "kelvara/core/config/helpers.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/file_read.hpp"

namespace kelvara::core::config {
namespace {

namespace fs = std::filesystem;

using kelvara_test::config_error;

TEST(ReadConfigFile, ReadsARegularFileWhole) {
    const kelvara_test::TableFiles files;
    const std::string text = "{\"a\": [1, 2]}\n" + std::string(100000, ' ');
    EXPECT_EQ(read_config_file(files.write("t.json", text)), text);
}

TEST(ReadConfigFile, DeviceIsRefusedInsteadOfReadForever) {
    // /dev/zero never ends: read whole, it would exhaust memory. Reached
    // through a link, as a table reference inside the base folder would.
    const kelvara_test::TableFiles files;
    const fs::path link = files.path("zero.json");
    fs::create_symlink("/dev/zero", link);
    EXPECT_EQ(config_error([&] { read_config_file(link); }),
              link.string() + ": unreadable (not a regular file)");
    EXPECT_EQ(config_error([&] { read_json(link); }),
              link.string() + ": unreadable (not a regular file)");
}

TEST(ReadConfigFile, FifoIsRefusedWithoutWaitingForAWriter) {
    const kelvara_test::TableFiles files;
    const fs::path fifo = files.path("pipe.json");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A blocking open would wait forever; the read runs on its own thread so
    // that the test fails after a bounded wait instead of hanging.
    auto message = std::make_shared<std::promise<std::string>>();
    std::future<std::string> result = message->get_future();
    std::thread([message, fifo] {
        message->set_value(kelvara_test::message_of([&] { read_json(fifo); }));
    }).detach();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "read blocked on a FIFO";
    EXPECT_EQ(result.get(), fifo.string() + ": unreadable (not a regular file)");
}

TEST(ReadConfigFile, FileOverTheCapIsRefusedNamingIt) {
    const kelvara_test::TableFiles files;
    const fs::path exact = files.write("exact.json", std::string(64, ' '));
    EXPECT_EQ(read_config_file(exact, 64).size(), 64u);
    const fs::path over = files.write("over.json", std::string(65, ' '));
    EXPECT_EQ(config_error([&] { read_config_file(over, 64); }),
              over.string() +
                  ": file is larger than 64 bytes; profile and table files are never this large");
    // The default cap through read_json: a sparse file just over 16 MiB.
    const fs::path big = files.write("big.json", "{}");
    fs::resize_file(big, MAX_CONFIG_FILE_BYTES + 1);
    EXPECT_EQ(config_error([&] { read_json(big); }),
              big.string() +
                  ": file is larger than 16 MiB; profile and table files are never this large");
}

TEST(ReadConfigFile, MissingAndFolderKeepTheirMessages) {
    const kelvara_test::TableFiles files;
    EXPECT_EQ(config_error([&] { read_config_file(files.path("none.json")); }),
              files.path("none.json").string() + ": file not found");
    files.write("plain.json", "{}");
    EXPECT_EQ(config_error([&] { read_config_file(files.path("plain.json/x.json")); }),
              files.path("plain.json/x.json").string() + ": file not found");
    EXPECT_EQ(config_error([&] { read_config_file(files.root()); }),
              files.root().string() + ": unreadable (Is a directory)");
}

TEST(ReadConfigFile, ReportsAConfigurationErrorCausedByCoresError) {
    const kelvara_test::TableFiles files;
    const fs::path over = files.write("over.json", std::string(65, ' '));
    try {
        read_config_file(over, 64);
        ADD_FAILURE() << "no error";
    } catch (const ConfigurationError& error) {
        const std::exception_ptr cause = cause_of(error);
        ASSERT_NE(cause, nullptr);
        EXPECT_THROW(std::rethrow_exception(cause), FileTooLargeError);
    }
    try {
        read_config_file(files.path("none.json"));
        ADD_FAILURE() << "no error";
    } catch (const ConfigurationError& error) {
        ASSERT_NE(cause_of(error), nullptr);
        EXPECT_THROW(std::rethrow_exception(cause_of(error)), FileNotFoundError);
    }
}

TEST(CheckRealPathInside, FollowsLinksBeforeJudging) {
    const kelvara_test::TableFiles outside;
    const kelvara_test::TableFiles files;
    const fs::path secret = outside.write("secret.json", "{}");
    const fs::path base = files.path("base");
    fs::create_directories(base / "sub");
    files.write("base/sub/in.json", "{}");
    files.write("base_sibling/x.json", "{}");
    fs::create_symlink(secret, base / "out.json");
    fs::create_symlink(outside.root(), base / "outdir");
    fs::create_symlink(base / "sub" / "in.json", base / "inner.json");
    fs::create_symlink(files.path("base_sibling"), base / "sibling");

    EXPECT_NO_THROW(check_real_path_inside(base, base / "sub" / "in.json", "sub/in.json"));
    EXPECT_NO_THROW(check_real_path_inside(base, base / "inner.json", "inner.json"));
    EXPECT_NO_THROW(check_real_path_inside(base, base / "missing.json", "missing.json"));
    const std::string tail = "; table references are relative paths inside it";
    EXPECT_EQ(config_error([&] { check_real_path_inside(base, base / "out.json", "out.json"); }),
              "table reference 'out.json' leaves the base folder " + base.string() + tail);
    EXPECT_EQ(
        config_error([&] {
            check_real_path_inside(base, base / "outdir" / "secret.json", "outdir/secret.json");
        }),
        "table reference 'outdir/secret.json' leaves the base folder " + base.string() + tail);
    // "base_sibling" starts with the text "base" but is not inside it.
    EXPECT_EQ(config_error([&] {
                  check_real_path_inside(base, base / "sibling" / "x.json", "sibling/x.json");
              }),
              "table reference 'sibling/x.json' leaves the base folder " + base.string() + tail);
}

// A link anywhere below the base folder is followed, however deep; a base
// folder that is itself reached through a link keeps its plain names inside.
TEST(CheckRealPathInside, JudgesEveryNameBelowTheBase) {
    const kelvara_test::TableFiles outside;
    const kelvara_test::TableFiles files;
    outside.write("deep/secret.json", "{}");
    const fs::path real_base = files.path("real");
    fs::create_directories(real_base / "a" / "b");
    files.write("real/a/b/in.json", "{}");
    fs::create_symlink(outside.path("deep"), real_base / "a" / "b" / "away");
    const fs::path base = files.path("linked");
    fs::create_symlink(real_base, base);

    EXPECT_NO_THROW(check_real_path_inside(base, base / "a" / "b" / "in.json", "a/b/in.json"));
    EXPECT_NO_THROW(check_real_path_inside(base, base / "a" / "." / "b" / "in.json", "a/./b"));
    EXPECT_NO_THROW(check_real_path_inside(base, base / "a" / "none" / "x.json", "a/none/x.json"));
    const std::string tail = "; table references are relative paths inside it";
    EXPECT_EQ(
        config_error([&] {
            check_real_path_inside(base, base / "a" / "b" / "away" / "secret.json",
                                   "a/b/away/secret.json");
        }),
        "table reference 'a/b/away/secret.json' leaves the base folder " + base.string() + tail);
    EXPECT_EQ(config_error([&] {
                  check_real_path_inside(base,
                                         base / "a" / "b" / "away" / ".." / "deep" / "secret.json",
                                         "a/b/away/../deep/secret.json");
              }),
              "table reference 'a/b/away/../deep/secret.json' leaves the base folder " +
                  base.string() + tail);
}

// The outcome of one check: its message, "<no error>" when let through.
std::string judged(const fs::path& base, const fs::path& relative) {
    return kelvara_test::message_of(
        [&] { check_real_path_inside(base, base / relative, relative.string()); });
}

constexpr const char* LET_THROUGH = "<no error>";

// Within a scope the folders found plain are not queried again: every case
// is judged as without one, checked twice in a row so that the second time
// meets the remembered folders.
TEST(CheckRealPathInside, JudgesAlikeWithinAPlainFolderScope) {
    const kelvara_test::TableFiles outside;
    const kelvara_test::TableFiles files;
    outside.write("deep/secret.json", "{}");
    const fs::path base = files.path("base");
    fs::create_directories(base / "a" / "b");
    files.write("base/a/b/in.json", "{}");
    files.write("base/a/in.json", "{}");
    fs::create_symlink(outside.path("deep"), base / "a" / "b" / "away");
    fs::create_symlink(outside.path("deep") / "secret.json", base / "a" / "out.json");
    fs::create_symlink(base / "a" / "b" / "in.json", base / "a" / "inner.json");
    const std::vector<fs::path> cases = {
        "a/b/in.json",      "a/in.json",    "a/./b/in.json", "a/b/away/secret.json",
        "a/out.json",       "a/inner.json", "a/none/x.json", "a/b/away/../in.json",
        "a/b/../b/in.json", "a/b",          "a/b/away",      "missing.json",
    };
    std::vector<std::string> plain;
    for (const fs::path& relative : cases) plain.push_back(judged(base, relative));
    EXPECT_NE(plain[3], LET_THROUGH);
    EXPECT_NE(plain[4], LET_THROUGH);
    EXPECT_EQ(plain[0], LET_THROUGH);
    const PlainFolderScope scope;
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < cases.size(); ++i)
            EXPECT_EQ(judged(base, cases[i]), plain[i]) << cases[i] << " round " << round;
    }
}

// What a scope remembers is folders only, and only while it lives: a file
// that becomes a link is judged again at once, a folder that becomes one by
// the next scope.
TEST(CheckRealPathInside, SeesLinksMadeAfterTheFirstCheck) {
    const kelvara_test::TableFiles outside;
    const kelvara_test::TableFiles files;
    outside.write("deep/in.json", "{}");
    const fs::path base = files.path("base");
    files.write("base/a/in.json", "{}");
    {
        const PlainFolderScope scope;
        EXPECT_EQ(judged(base, "a/in.json"), LET_THROUGH);
        fs::remove(base / "a" / "in.json");
        fs::create_symlink(outside.path("deep") / "in.json", base / "a" / "in.json");
        EXPECT_NE(judged(base, "a/in.json"), LET_THROUGH);
        fs::remove(base / "a" / "in.json");
        files.write("base/a/in.json", "{}");
        EXPECT_EQ(judged(base, "a/in.json"), LET_THROUGH);
    }
    fs::remove_all(base / "a");
    fs::create_symlink(outside.path("deep"), base / "a");
    const PlainFolderScope scope;
    EXPECT_NE(judged(base, "a/in.json"), LET_THROUGH);
}

}  // namespace
}  // namespace kelvara::core::config
