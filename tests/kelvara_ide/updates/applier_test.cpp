// The update applier: an unverified manifest refused, the download loop's
// cancel and callbacks (with a download client double that fills the
// cache), the hot swap by category with its per-file errors, the lock, and
// discarding the cache.
#include "kelvara_ide/updates/applier.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kelvara/core/digest.hpp"
#include "kelvara_ide/updates/lock.hpp"
#include "support/scratch_dir.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace up = kelvara_ide::updates;
using kelvara_test::ScratchDir;
using up::UpdateCategory;
using up::UpdateFile;

UpdateFile released(const std::string& path, const std::string& bytes, UpdateCategory category,
                    bool restart = false) {
    return UpdateFile{.path = path,
                      .sha256 = kelvara::core::sha256_hex(bytes),
                      .size = static_cast<std::int64_t>(bytes.size()),
                      .url = "https://example.invalid/" + path,
                      .category = category,
                      .restart_required = restart};
}

class ApplierTest : public ::testing::Test {
  protected:
    ApplierTest() : dir_("kelvara_applier"), applier_({.portable_dir = dir_.path()}) {}
    void cache(const std::string& bytes) {
        fs::create_directories(applier_.cache_dir());
        kelvara_test::write_bytes(
            applier_.cache_dir() / (kelvara::core::sha256_hex(bytes) + ".bin"), bytes);
    }
    void put(const std::string& rel, const std::string& bytes) {
        fs::create_directories((dir_.path() / rel).parent_path());
        kelvara_test::write_bytes(dir_.path() / rel, bytes);
    }
    std::string read(const std::string& rel) { return kelvara_test::read_file(dir_.path() / rel); }
    ScratchDir dir_;
    up::UpdateApplier applier_;
};

TEST_F(ApplierTest, AnUnverifiedManifestThatAsksForChangesIsRefused) {
    const std::vector<up::UpdateManifest> refused = {
        {.files = {released("a.txt", "a", UpdateCategory::data)}},
        {.delete_paths = {"a.txt"}},
        {.managed_dirs = {"kelvara_ide"}}};
    for (const auto& m : refused) {
        try {
            applier_.plan(m);
            ADD_FAILURE() << "planned an unverified manifest";
        } catch (const up::UpdateIntegrityError& e) {
            EXPECT_STREQ(e.what(), "refusing update: manifest is not signature-verified");
        }
    }
    EXPECT_TRUE(applier_.plan(up::UpdateManifest{}).is_empty());
}

TEST_F(ApplierTest, AnUpdateThatNeedsAFileOutsideTheProgramFolderIsRefusedWhole) {
    // An installed bin/ beside lib/: the release's new engine library lies
    // outside the program folder, so none of the release is planned.
    int fetched = 0;
    const up::UpdateApplier applier(
        {.portable_dir = dir_.path(),
         .downloader = [&](const UpdateFile&, const fs::path&, const up::ProgressCallback&,
                           const up::CancelEvent*) { ++fetched; }});
    const up::UpdateManifest manifest{
        .available = true,
        .latest_version = "0.2.0",
        .files = {released("kelvara_ide/notes.txt", "new notes", UpdateCategory::data),
                  released("../lib/libkelvara.so", "new engine", UpdateCategory::binary)},
        .signature_verified = true};
    try {
        applier.plan(manifest);
        ADD_FAILURE() << "planned an update it cannot apply whole";
    } catch (const up::UpdateRefusedError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "update 0.2.0 cannot be applied here: it needs '../lib/libkelvara.so', which "
                  "lies outside the program folder '" +
                      dir_.path().string() +
                      "' that an update may change; nothing of it was applied. Install the new "
                      "version from its release package instead");
    }
    EXPECT_EQ(fetched, 0);
    EXPECT_FALSE(fs::exists(dir_.path() / "kelvara_ide" / "notes.txt"));
    EXPECT_FALSE(fs::exists(dir_.path() / ".updates"));
}

TEST_F(ApplierTest, DownloadAnnouncesEachFileAndHonoursTheCancelEvent) {
    std::vector<std::string> fetched;
    std::vector<std::string> started;
    const up::UpdateApplier applier(
        {.portable_dir = dir_.path(),
         .downloader = [&](const UpdateFile& f, const fs::path& cache,
                           const up::ProgressCallback& progress, const up::CancelEvent*) {
             EXPECT_EQ(cache, applier_.cache_dir());
             if (progress) progress(f.size, f.size);
             fetched.push_back(f.path);
         }});
    const up::UpdatePlan plan{.to_download = {released("a", "1", UpdateCategory::data),
                                              released("b", "22", UpdateCategory::binary)}};
    std::int64_t bytes = 0;
    applier.download(
        plan,
        [&](std::size_t i, std::size_t n, const UpdateFile& f) {
            started.push_back(std::to_string(i) + "/" + std::to_string(n) + " " + f.path);
        },
        [&](std::int64_t done, std::int64_t) { bytes += done; });
    EXPECT_EQ(started, (std::vector<std::string>{"0/2 a", "1/2 b"}));
    EXPECT_EQ(fetched, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(bytes, 3);

    up::CancelEvent cancel;
    cancel.set();
    started.clear();
    fetched.clear();
    try {
        applier.download(
            plan, [&](std::size_t, std::size_t, const UpdateFile&) { started.push_back("x"); }, {},
            &cancel);
        ADD_FAILURE() << "not cancelled";
    } catch (const up::DownloadCancelled& e) {
        EXPECT_STREQ(e.what(), "cancelled before file 1/2");
    }
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(fetched.empty());
}

TEST_F(ApplierTest, HotSwapReplacesDataAndLeavesBinariesAndDeletionsPending) {
    put("profiles/p.json", "old profile");
    put("profiles/p.json.new", "leftover staging");
    cache("new profile");
    cache("new template");
    cache("new updater");
    const UpdateFile binary = released("KelvaraStudio", "new exe", UpdateCategory::binary);
    const UpdateFile data_restart = released("kelvara_ide/x.qm", "qm", UpdateCategory::data, true);
    const up::UpdatePlan plan{
        .to_download = {released("profiles/p.json", "new profile", UpdateCategory::data), binary,
                        released("templates/new/letter.md", "new template",
                                 UpdateCategory::template_),
                        data_restart, released("missing.txt", "never cached", UpdateCategory::data),
                        released("KelvaraUpdater/tool.dat", "new updater",
                                 UpdateCategory::updater)},
        .to_delete = {"old.dll", "kelvara/gone.json"}};
    const up::ApplyResult result = applier_.apply_hot_swappable(plan);
    EXPECT_EQ(result.applied,
              (std::vector<std::string>{"profiles/p.json", "templates/new/letter.md",
                                        "KelvaraUpdater/tool.dat"}));
    EXPECT_EQ(result.pending_binary, (std::vector<UpdateFile>{binary, data_restart}));
    EXPECT_EQ(result.pending_delete, plan.to_delete);
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0].first, "missing.txt");
    EXPECT_EQ(
        result.errors[0].second,
        "cache miss: " + (applier_.cache_dir() / (plan.to_download[4].sha256 + ".bin")).string());
    EXPECT_TRUE(result.needs_restart());
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(read("profiles/p.json"), "new profile");
    EXPECT_EQ(read("templates/new/letter.md"), "new template");
    EXPECT_FALSE(fs::exists(dir_.path() / "profiles/p.json.new"));
    EXPECT_FALSE(fs::exists(dir_.path() / ".updates/update.lock"));  // released
}

TEST_F(ApplierTest, ACacheFileWithOtherBytesIsNotInstalled) {
    put("a.txt", "old");
    UpdateFile file = released("a.txt", "expected", UpdateCategory::data);
    fs::create_directories(applier_.cache_dir());
    kelvara_test::write_bytes(applier_.cache_dir() / (file.sha256 + ".bin"), "tampered");
    const up::ApplyResult result = applier_.apply_hot_swappable({.to_download = {file}});
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0].second, "hash mismatch: " + file.sha256 + ".bin");
    EXPECT_EQ(read("a.txt"), "old");
}

TEST_F(ApplierTest, ADigestThatIsNoDigestNamesNoCacheFile) {
    // A file planted where a bad digest would point must not be installed.
    put("planted.bin", "planted");
    UpdateFile file = released("a.txt", "planted", UpdateCategory::data);
    file.sha256 = "../../planted";
    const up::ApplyResult result = applier_.apply_hot_swappable({.to_download = {file}});
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0].second, "invalid digest: ../../planted");
    EXPECT_FALSE(fs::exists(dir_.path() / "a.txt"));
}

TEST_F(ApplierTest, AnUpperCaseDigestStillMatches) {
    cache("bytes");
    UpdateFile file = released("a.txt", "bytes", UpdateCategory::data);
    const std::string lower = file.sha256;
    for (char& c : file.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    fs::rename(applier_.cache_dir() / (lower + ".bin"),
               applier_.cache_dir() / (file.sha256 + ".bin"));
    const up::ApplyResult result = applier_.apply_hot_swappable({.to_download = {file}});
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(read("a.txt"), "bytes");
}

TEST_F(ApplierTest, NothingToDownloadTakesNoLockAndTouchesNothing) {
    const up::ApplyResult result = applier_.apply_hot_swappable({.to_delete = {"a.dll", "b.dll"}});
    EXPECT_TRUE(result.needs_restart());
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(result.pending_delete, (std::vector<std::string>{"a.dll", "b.dll"}));
    EXPECT_FALSE(fs::exists(dir_.path() / ".updates"));
}

TEST_F(ApplierTest, AHeldLockRefusesTheSwap) {
    cache("bytes");
    up::UpdateLock held = up::acquire_update_lock(dir_.path() / ".updates");
    EXPECT_THROW(applier_.apply_hot_swappable(
                     {.to_download = {released("a.txt", "bytes", UpdateCategory::data)}}),
                 up::UpdateBusyError);
    EXPECT_FALSE(fs::exists(dir_.path() / "a.txt"));
}

TEST_F(ApplierTest, ACancelledSwapStopsBeforeTheNextFile) {
    cache("one");
    up::CancelEvent cancel;
    cancel.set();
    const up::ApplyResult result = applier_.apply_hot_swappable(
        {.to_download = {released("one.txt", "one", UpdateCategory::data)}, .to_delete = {"x"}},
        &cancel);
    EXPECT_TRUE(result.applied.empty());
    EXPECT_EQ(result.pending_delete, (std::vector<std::string>{"x"}));
    EXPECT_FALSE(fs::exists(dir_.path() / "one.txt"));
}

TEST_F(ApplierTest, DiscardingTheCacheKeepsAnUpdatesFolderThatHoldsMore) {
    cache("x");
    put(".updates/pending.json", "{}");
    applier_.discard_cache();
    EXPECT_FALSE(fs::exists(applier_.cache_dir()));
    EXPECT_TRUE(fs::exists(dir_.path() / ".updates/pending.json"));
    fs::remove(dir_.path() / ".updates/pending.json");
    cache("x");
    applier_.discard_cache();
    EXPECT_FALSE(fs::exists(dir_.path() / ".updates"));
    EXPECT_NO_THROW(applier_.discard_cache());
}

}  // namespace
