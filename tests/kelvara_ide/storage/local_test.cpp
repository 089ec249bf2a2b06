#include "kelvara_ide/storage/local.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara_ide/core/providers.hpp"
#include "kelvara_ide/domain/project.hpp"
#include "support/error_message.hpp"
#include "support/qt_log_capture.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using kelvara_ide::core::NotFoundError;
using kelvara_ide::domain::DateTime;
using kelvara_ide::domain::project::Project;
using kelvara_ide::domain::project::ProjectFormatError;
using namespace kelvara_ide::storage;
using kelvara_test::message_of;

void touch(const fs::path& path, const std::string& bytes = "x") {
    kelvara_test::write_bytes(path, bytes);
}

void set_mtime(const fs::path& path, std::chrono::system_clock::time_point when) {
    fs::last_write_time(path, std::chrono::file_clock::from_sys(when));
}

Project with_hint(std::optional<std::string> hint, std::string text = "text") {
    Project project;
    project.filename_hint = std::move(hint);
    project.source_text = std::move(text);
    return project;
}

// A fresh scratch folder per test; the store's root is `root()` inside it,
// not created until a test does so.
class LocalStorageTest : public ::testing::Test {
  protected:
    fs::path root() const { return scratch_ / "store"; }

    kelvara_test::ScratchDir scratch_dir_{"kelvara_local_storage"};
    const fs::path scratch_ = scratch_dir_.path();
};

// ---- ids and paths ----

TEST_F(LocalStorageTest, IdsMapToFilesDirectlyInsideTheRoot) {
    const LocalFolderStorage store(root());
    struct Case {
        std::string id;
        std::string file;
    };
    const Case cases[] = {
        {"notes", "notes.kvr"},
        {"sub/dir/x", "x.kvr"},
        {"/etc/passwd", "passwd.kvr"},
        {"x/", "x.kvr"},
        {"x/./.", "x.kvr"},
        {"../../escape", "escape.kvr"},
        // ".." is a plain name here: with the suffix it is the file "...kvr"
        // in the root, never the root's parent.
        {"..", "...kvr"},
        {"a\\b", "a\\b.kvr"},  // no separator outside Windows
        {"Chapter 1", "Chapter 1.kvr"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(store.path_for(c.id), root() / c.file) << c.id;
        EXPECT_EQ(store.path_for(c.id).parent_path(), store.root()) << c.id;
    }
}

TEST_F(LocalStorageTest, EmptyFinalComponentIsRefusedByEveryOperation) {
    LocalFolderStorage store(root());
    struct Case {
        std::string id;
        std::string message;
    };
    const Case cases[] = {
        {"", "invalid project_id ''"},
        {".", "invalid project_id '.'"},
        {"/", "invalid project_id '/'"},
        {"./.", "invalid project_id './.'"},
        {std::string("a\0b", 3), "invalid project_id 'a\\x00b'"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(message_of<std::exception>([&] { store.load_project(c.id); }), c.message);
        EXPECT_EQ(message_of<std::exception>([&] { store.save_project(Project{}, c.id); }),
                  c.message);
        EXPECT_EQ(message_of<std::exception>([&] { store.delete_project(c.id); }), c.message);
        EXPECT_THROW(store.path_for(c.id), kelvara::core::ValueError);
    }
    EXPECT_FALSE(fs::exists(root()));  // nothing was written
}

TEST_F(LocalStorageTest, RootIsFixedAbsoluteAndResolvedAtConstruction) {
    const fs::path before = fs::current_path();
    fs::create_directories(scratch_ / "one");
    fs::create_directories(scratch_ / "two");
    fs::current_path(scratch_ / "one");
    const LocalFolderStorage first("projects");
    fs::current_path(scratch_ / "two");
    const LocalFolderStorage second("projects/sub/..");
    fs::current_path(before);
    EXPECT_EQ(first.root(), scratch_ / "one" / "projects");
    EXPECT_EQ(second.root(), scratch_ / "two" / "projects");
    EXPECT_FALSE(fs::exists(first.root()));  // nothing created

    fs::create_directories(scratch_ / "real");
    fs::create_directory_symlink(scratch_ / "real", scratch_ / "link");
    EXPECT_EQ(LocalFolderStorage(scratch_ / "link" / "store").root(), scratch_ / "real" / "store");
    EXPECT_EQ(LocalFolderStorage(scratch_).name(), "local");
}

// ---- listing ----

TEST_F(LocalStorageTest, MissingRootOrAFileListsAsEmptyAndCreatesNothing) {
    LocalFolderStorage missing(root());
    EXPECT_TRUE(missing.list_projects().empty());
    EXPECT_FALSE(fs::exists(root()));
    touch(scratch_ / "plain.kvr");
    LocalFolderStorage file(scratch_ / "plain.kvr");
    EXPECT_TRUE(file.list_projects().empty());
}

TEST_F(LocalStorageTest, ListsKvrFilesNewestFirstWithTheirUtcTimes) {
    fs::create_directories(root() / "sub");
    const auto base = std::chrono::sys_days{std::chrono::year{2026} / 5 / 26} +
                      std::chrono::hours{8} + std::chrono::minutes{30} +
                      std::chrono::microseconds{123456};
    touch(root() / "b.kvr");
    touch(root() / "a.kvr");
    touch(root() / "notes.txt");
    touch(root() / "B.KVR");          // the suffix is matched as written
    touch(root() / "sub" / "c.kvr");  // no recursion
    touch(root() / ".kvr");           // no id would address it again
    set_mtime(root() / "b.kvr", base);
    set_mtime(root() / "a.kvr", base + std::chrono::seconds{90});
    set_mtime(root() / "notes.txt", base + std::chrono::hours{1});

    LocalFolderStorage store(root());
    const std::vector<ProjectMeta> rows = store.list_projects();
    const DateTime b_time{.year = 2026,
                          .month = 5,
                          .day = 26,
                          .hour = 8,
                          .minute = 30,
                          .second = 0,
                          .microsecond = 123456,
                          .offset_minutes = 0};
    DateTime a_time = b_time;
    a_time.minute = 31;
    a_time.second = 30;
    EXPECT_EQ(rows, (std::vector<ProjectMeta>{
                        {.project_id = "a", .display_name = "a", .modified_at = a_time},
                        {.project_id = "b", .display_name = "b", .modified_at = b_time},
                    }));
}

TEST_F(LocalStorageTest, AnUnreadableEntryIsListedLastWithoutATimeAndOneWarning) {
    fs::create_directories(root());
    touch(root() / "old.kvr");
    set_mtime(root() / "old.kvr", std::chrono::sys_days{std::chrono::year{1971} / 1 / 1});
    fs::create_symlink(root() / "nowhere", root() / "broken.kvr");
    touch(root() / "new.kvr");

    const kelvara_test::QtLogCapture log("kelvara_ide.storage.local", /*warnings_only=*/true);
    const std::vector<ProjectMeta> rows = LocalFolderStorage(root()).list_projects();
    const std::vector<std::string>& lines = log.lines();

    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(rows[0].project_id, "new");
    EXPECT_EQ(rows[1].project_id, "old");
    EXPECT_EQ(rows[2],
              (ProjectMeta{
                  .project_id = "broken", .display_name = "broken", .modified_at = std::nullopt}));
    EXPECT_EQ(lines,
              std::vector<std::string>{"stat failed for " + (root() / "broken.kvr").string() +
                                       ": No such file or directory"});
}

// ---- saving, loading, deleting ----

TEST_F(LocalStorageTest, SaveWithoutIdTakesTheHintStemAndNeverOverwrites) {
    LocalFolderStorage store(root() / "nested" / "deeper");
    EXPECT_EQ(store.save_project(with_hint("/docs/Chapter 1.docx", "one")), "Chapter 1");
    EXPECT_EQ(store.save_project(with_hint("/other/Chapter 1.md", "two")), "Chapter 1-2");
    EXPECT_EQ(store.save_project(with_hint("Chapter 1", "three")), "Chapter 1-3");
    EXPECT_EQ(store.load_project("Chapter 1").source_text, "one");
    EXPECT_EQ(store.load_project("Chapter 1-2").source_text, "two");
    EXPECT_EQ(store.load_project("Chapter 1-3").source_text, "three");
    EXPECT_TRUE(fs::is_regular_file(store.root() / "Chapter 1-3.kvr"));
}

TEST_F(LocalStorageTest, HintStemsKeepEveryCharacter) {
    struct Case {
        std::string hint;
        std::string id;
        std::string file;
    };
    const Case cases[] = {
        {".kvr", ".kvr", ".kvr.kvr"},  // a leading dot starts no extension
        {"a.b.c", "a.b", "a.b.kvr"},
        {"dir/Ünïcode 文件.TXT", "Ünïcode 文件", "Ünïcode 文件.kvr"},
        {"trailing.", "trailing.", "trailing..kvr"},
        {"folder/", "folder", "folder.kvr"},
    };
    LocalFolderStorage store(root());
    for (const Case& c : cases) {
        EXPECT_EQ(store.save_project(with_hint(c.hint)), c.id) << c.hint;
        EXPECT_TRUE(fs::is_regular_file(root() / c.file)) << c.hint;
    }
}

TEST_F(LocalStorageTest, WithoutAHintTheIdIsUntitledAndATimestamp) {
    LocalFolderStorage store(root());
    Project stamped = with_hint("");
    stamped.modified_at = DateTime{.year = 2026,
                                   .month = 5,
                                   .day = 6,
                                   .hour = 7,
                                   .minute = 8,
                                   .second = 9,
                                   .microsecond = 42,
                                   .offset_minutes = 480};
    EXPECT_EQ(store.save_project(stamped), "untitled-20260506-070809-000042");
    EXPECT_EQ(store.save_project(stamped), "untitled-20260506-070809-000042-2");
    // A hint without a final component counts as no hint.
    Project rootless = stamped;
    rootless.filename_hint = "/";
    EXPECT_EQ(derive_project_id(rootless), "untitled-20260506-070809-000042");

    // No hint and no time: the current UTC time, in the same form.
    const DateTime before = kelvara_ide::domain::utc_now();
    const std::string id = derive_project_id(with_hint(std::nullopt));
    const DateTime after = kelvara_ide::domain::utc_now();
    ASSERT_EQ(id.size(), std::string("untitled-20260506-070809-000042").size()) << id;
    char low[40];
    char high[40];
    std::snprintf(low, sizeof low, "untitled-%04d%02d%02d-%02d%02d%02d-%06d", before.year,
                  before.month, before.day, before.hour, before.minute, before.second,
                  before.microsecond);
    std::snprintf(high, sizeof high, "untitled-%04d%02d%02d-%02d%02d%02d-%06d", after.year,
                  after.month, after.day, after.hour, after.minute, after.second,
                  after.microsecond);
    EXPECT_LE(std::string(low), id);
    EXPECT_GE(std::string(high), id);
}

TEST_F(LocalStorageTest, AGivenIdOverwritesAndComesBackAsPassed) {
    LocalFolderStorage store(root());
    EXPECT_EQ(store.save_project(with_hint("ignored.txt", "first"), "notes"), "notes");
    EXPECT_EQ(store.save_project(with_hint("ignored.txt", "second"), "notes"), "notes");
    EXPECT_EQ(store.load_project("notes").source_text, "second");
    EXPECT_EQ(store.save_project(with_hint(std::nullopt, "deep"), "sub/dir/x"), "sub/dir/x");
    EXPECT_EQ(store.load_project("x").source_text, "deep");
    EXPECT_FALSE(fs::exists(root() / "sub"));
    std::vector<std::string> ids;
    for (const ProjectMeta& row : store.list_projects()) ids.push_back(row.project_id);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"notes", "x"}));
}

TEST_F(LocalStorageTest, MissingProjectsAreNotFoundOnLoadAndNoErrorOnDelete) {
    LocalFolderStorage store(root());
    EXPECT_NO_THROW(store.delete_project("missing"));  // root absent
    try {
        store.load_project("sub/missing");
        FAIL() << "no error";
    } catch (const NotFoundError& error) {
        EXPECT_EQ(error.name(), "sub/missing");
    }
    EXPECT_THROW(store.load_project("missing"), kelvara::core::KeyError);

    store.save_project(Project{}, "gone");
    ASSERT_TRUE(fs::exists(root() / "gone.kvr"));
    store.delete_project("gone");
    EXPECT_FALSE(fs::exists(root() / "gone.kvr"));
    EXPECT_NO_THROW(store.delete_project("gone"));
}

TEST_F(LocalStorageTest, DeleteLeavesAFolderCarryingTheNameAlone) {
    fs::create_directories(root() / "folder.kvr");
    LocalFolderStorage store(root());
    EXPECT_THROW(store.delete_project("folder"), kelvara::core::OSError);
    EXPECT_TRUE(fs::is_directory(root() / "folder.kvr"));
}

TEST_F(LocalStorageTest, ReaderErrorsPassThrough) {
    fs::create_directories(root());
    touch(root() / "broken.kvr", "{");
    touch(root() / "list.kvr", "[]");
    LocalFolderStorage store(root());
    EXPECT_THROW(store.load_project("broken"), ProjectFormatError);
    EXPECT_THROW(store.load_project("list"), ProjectFormatError);
}

TEST(LocalStorageModule, RegisterHookRegistersNothing) {
    storage_provider_registry().clear();
    register_module();
    EXPECT_TRUE(storage_provider_registry().names().empty());
}

}  // namespace
