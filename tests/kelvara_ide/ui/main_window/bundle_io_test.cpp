#include "kelvara_ide/ui/main_window/bundle_io.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "support/scratch_dir.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using kelvara_ide::domain::DateTime;
using kelvara_ide::domain::project::Project;
using kelvara_ide::ui::main_window::bundle_members_for_save;
using kelvara_ide::ui::main_window::BundleSaveRefusedError;
using kelvara_ide::ui::main_window::is_openable_document;
using kelvara_ide::ui::main_window::merge_preserving_retired;
using kelvara_ide::ui::main_window::OptionalPath;
using kelvara_ide::ui::main_window::write_kvr_bundle;

Project doc(const std::string& kind, const std::string& text) {
    Project project;
    project.kind = kind;
    project.source_text = text;
    project.source_format = kind == "graphic" ? "svg" : "plain";
    return project;
}

Project braille(const std::string& text) { return doc("braille", text); }
Project graphic(const std::string& text) { return doc("graphic", text); }

DateTime at_second(int second) {
    return DateTime{.year = 2026, .month = 3, .day = 1, .second = second, .offset_minutes = 0};
}

Project dated(std::string text, int second) {
    Project p = braille(std::move(text));
    p.created_at = at_second(second);
    return p;
}

// A tab as the bundle writer sees it: its binding, its document, and the
// save notice it receives.
struct Tab {
    OptionalPath path;
    Project document;
    bool dirty = true;
    bool snapshot_fails = false;
    int notices = 0;
    std::optional<Project> noted;

    OptionalPath current_path() const { return path; }
    Project to_project() const {
        if (snapshot_fails) throw kelvara::core::ValueError("snapshot failed");
        return document;
    }
    void note_kvr_saved(const fs::path& target, const Project& project) {
        path = target;
        dirty = false;
        ++notices;
        noted = project;
    }
};

std::vector<std::string> texts(const std::vector<Project>& documents) {
    std::vector<std::string> out;
    for (const auto& d : documents) out.push_back(d.kind.substr(0, 1) + ":" + d.source_text.str());
    return out;
}

std::vector<std::string> file_texts(const fs::path& path) {
    return texts(kelvara_ide::domain::project::load_bundle(path).documents());
}

void write_bundle(const fs::path& path, std::vector<Project> documents) {
    kelvara_ide::domain::project::save_bundle(
        kelvara_ide::domain::project::ProjectBundle(std::move(documents)), path);
}

void write_raw(const fs::path& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

class BundleIoTest : public ::testing::Test {
  protected:
    kelvara_test::ScratchDir dir_{"bundle_io"};
    fs::path book_ = dir_.path() / "book.kvr";

    std::vector<std::unique_ptr<Tab>> tabs_;
    Tab& add_tab(OptionalPath path, Project document) {
        auto tab = std::make_unique<Tab>();
        tab->path = std::move(path);
        tab->document = std::move(document);
        tabs_.push_back(std::move(tab));
        return *tabs_.back();
    }
    void save(Tab& tab, const fs::path& target) { write_kvr_bundle(tabs_, tab, target); }
};

TEST(BundleIo, OnlyGraphicDocumentsStayOutOfTabs) {
    EXPECT_TRUE(is_openable_document(braille("a")));
    EXPECT_FALSE(is_openable_document(graphic("g")));
}

TEST(BundleIo, MembersAreTheGroupInTabOrderOrTheSavedTabAlone) {
    const fs::path a = "/books/a.kvr";
    const fs::path b = "/books/b.kvr";
    const std::vector<OptionalPath> paths = {a, b, std::nullopt, a, fs::path("/books/./a.kvr")};
    struct Case {
        std::size_t saved;
        fs::path target;
        std::vector<std::size_t> members;
    };
    const std::vector<Case> cases = {
        {3, a, {0, 3}},  // in place from the second member: still tab order
        {0, a, {0, 3}}, {1, b, {1}}, {0, b, {0}},  // save-as leaves the group
        {2, a, {2}},                               // first save of an untitled tab
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bundle_members_for_save(paths, c.saved, c.target), c.members)
            << "saved " << c.saved << " to " << c.target;
    }
}

TEST(BundleIo, MergeKeepsDocumentsWithoutTabsInTheirSlots) {
    const std::vector<Project> file = {braille("A"), graphic("G"), braille("B")};
    struct Case {
        const char* what;
        std::vector<Project> members;
        std::vector<std::string> written;
    };
    const std::vector<Case> cases = {
        {"both tabs", {braille("A2"), braille("B2")}, {"b:A2", "g:G", "b:B2"}},
        {"B dragged first", {braille("B2"), braille("A2")}, {"b:B2", "g:G", "b:A2"}},
        {"B closed", {braille("A2")}, {"b:A2", "g:G", "b:B"}},
        {"a new member",
         {braille("A2"), braille("B2"), braille("C")},
         {"b:A2", "g:G", "b:B2", "b:C"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(texts(merge_preserving_retired(file, c.members)), c.written) << c.what;
    }
}

TEST(BundleIo, MergeReturnsSnapshotsToTheDocumentsTheyNameWhenAMiddleTabClosed) {
    auto named = [](std::string text, std::string name) {
        Project p = braille(std::move(text));
        p.name = std::move(name);
        return p;
    };
    struct Case {
        const char* what;
        std::vector<Project> file;
        std::vector<Project> members;
        std::vector<std::string> written;
    };
    const std::vector<Case> cases = {
        {"by creation time",
         {dated("A", 1), graphic("G"), dated("B", 2), dated("C", 3)},
         {dated("A2", 1), dated("C2", 3)},
         {"b:A2", "g:G", "b:B", "b:C2"}},
        {"by name",
         {named("A", "one"), named("B", "two"), named("C", "three")},
         {named("C2", "three")},
         {"b:A", "b:B", "b:C2"}},
        // Nothing tells the documents apart: position decides.
        {"no identity",
         {braille("A"), braille("B"), braille("C")},
         {braille("X")},
         {"b:X", "b:B", "b:C"}},
        // Two documents share the creation time: ambiguous, position decides.
        {"ambiguous",
         {dated("A", 1), dated("B", 1), dated("C", 3)},
         {dated("C2", 3), dated("B2", 1)},
         {"b:C2", "b:B2", "b:C"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(texts(merge_preserving_retired(c.file, c.members)), c.written) << c.what;
    }
}

TEST_F(BundleIoTest, UntitledTabSavesABareSingleDocumentAndBinds) {
    Tab& tab = add_tab(std::nullopt, braille("hello"));
    write_bundle(dir_.path() / "unrelated.kvr", {braille("x"), braille("y")});
    save(tab, book_);
    const auto raw = nlohmann::json::parse(kelvara_test::read_file(book_));
    EXPECT_EQ(raw.at("schema_version"), 4);
    EXPECT_FALSE(raw.contains("documents"));
    EXPECT_EQ(file_texts(book_), std::vector<std::string>{"b:hello"});
    EXPECT_EQ(tab.path, book_);
    EXPECT_FALSE(tab.dirty);
    ASSERT_TRUE(tab.noted);
    EXPECT_EQ(tab.noted->source_text, "hello");
}

TEST_F(BundleIoTest, InPlaceSaveWritesTheWholeGroupAndCleansEveryMember) {
    write_bundle(book_, {braille("1"), braille("2"), braille("3")});
    Tab& first = add_tab(book_, braille("one"));
    Tab& other = add_tab(dir_.path() / "other.kvr", braille("elsewhere"));
    Tab& second = add_tab(book_, braille("two"));
    Tab& third = add_tab(book_, braille("three"));
    save(second, book_);
    EXPECT_EQ(file_texts(book_), (std::vector<std::string>{"b:one", "b:two", "b:three"}));
    for (const Tab* tab : {&first, &second, &third}) {
        EXPECT_FALSE(tab->dirty);
        EXPECT_EQ(tab->notices, 1);
    }
    EXPECT_TRUE(other.dirty);
    EXPECT_EQ(other.notices, 0);
    EXPECT_FALSE(fs::exists(dir_.path() / "other.kvr"));
}

TEST_F(BundleIoTest, InPlaceSaveKeepsGraphicsAndClosedTabsDocuments) {
    write_bundle(book_, {braille("A"), graphic("G"), braille("B")});
    Tab& a = add_tab(book_, braille("A now"));
    save(a, book_);
    EXPECT_EQ(file_texts(book_), (std::vector<std::string>{"b:A now", "g:G", "b:B"}));
    EXPECT_FALSE(a.dirty);
}

TEST_F(BundleIoTest, SaveAsLeavesTheOldFileAndItsGroupAlone) {
    write_bundle(book_, {dated("A", 1), dated("B", 2)});
    const std::string before = kelvara_test::read_file(book_);
    Tab& a = add_tab(book_, dated("A now", 1));
    Tab& b = add_tab(book_, dated("B now", 2));
    const fs::path copy = dir_.path() / "copy.kvr";
    write_bundle(copy, {braille("x"), braille("y"), braille("z")});
    save(a, copy);
    EXPECT_EQ(file_texts(copy), std::vector<std::string>{"b:A now"});
    EXPECT_EQ(kelvara_test::read_file(book_), before);
    EXPECT_EQ(a.path, copy);
    EXPECT_TRUE(b.dirty);
    // The former sibling still saves to the old file, now a smaller group.
    save(b, book_);
    EXPECT_EQ(file_texts(book_), (std::vector<std::string>{"b:A", "b:B now"}));
}

TEST_F(BundleIoTest, AFileGoneSinceOpeningIsWrittenFromTheGroup) {
    Tab& a = add_tab(book_, braille("A"));
    Tab& b = add_tab(book_, braille("B"));
    save(b, book_);
    EXPECT_EQ(file_texts(book_), (std::vector<std::string>{"b:A", "b:B"}));
    EXPECT_FALSE(a.dirty);
    EXPECT_FALSE(b.dirty);
}

// The file holds something this build cannot carry over: the save is
// refused, the file is byte for byte as it was and every member stays dirty.
TEST_F(BundleIoTest, RefusesToDropWhatItCannotRead) {
    const std::string good_doc = R"({"schema_version": 4, "kind": "braille"})";
    struct Case {
        const char* what;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"malformed JSON", "{\"schema_version\": 4,"},
        {"newer bare document", R"({"schema_version": 9, "kind": "braille"})"},
        {"newer envelope",
         R"({"format": "kvr", "schema_version": 6, "documents": [)" + good_doc + "]}"},
        {"foreign envelope",
         R"({"format": "other", "schema_version": 5, "documents": [)" + good_doc + "]}"},
        {"newer entry in a bundle", R"({"format": "kvr", "schema_version": 5, "documents": [)" +
                                        good_doc +
                                        R"(, {"schema_version": 7, "kind": "braille"}]})"},
        {"unknown kind in a bundle", R"({"format": "kvr", "schema_version": 5, "documents": [)" +
                                         good_doc +
                                         R"(, {"schema_version": 4, "kind": "audio"}]})"},
        {"unknown kind alone", R"({"schema_version": 4, "kind": "audio"})"},
        {"entry that is no record",
         R"({"format": "kvr", "schema_version": 5, "documents": [)" + good_doc + ", 42]}"},
        {"not UTF-8", "{\"schema_version\": 4, \"source\": {\"text\": \"\xff\"}}"},
    };
    for (const auto& c : cases) {
        tabs_.clear();
        write_raw(book_, c.bytes);
        Tab& a = add_tab(book_, braille("A"));
        Tab& b = add_tab(book_, braille("B"));
        try {
            save(a, book_);
            ADD_FAILURE() << c.what << ": saved";
        } catch (const BundleSaveRefusedError& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find("cannot save"), std::string::npos) << message;
            EXPECT_NE(message.find("Save As"), std::string::npos) << message;
        }
        EXPECT_EQ(kelvara_test::read_file(book_), c.bytes) << c.what;
        EXPECT_TRUE(a.dirty && b.dirty) << c.what;
        EXPECT_EQ(a.notices + b.notices, 0) << c.what;
    }
    // The refusal is a project-format error for the flows that report those.
    write_raw(book_, "[");
    Tab& a = add_tab(book_, braille("A"));
    EXPECT_THROW(save(a, book_), kelvara_ide::domain::project::ProjectFormatError);
}

TEST_F(BundleIoTest, AFailedSnapshotOrWriteKeepsEveryMemberUnsaved) {
    const fs::path blocker = dir_.path() / "plain.txt";
    write_raw(blocker, "not a folder");
    const fs::path under_file = blocker / "book.kvr";
    struct Case {
        const char* what;
        fs::path target;
        bool second_snapshot_fails;
    };
    const std::vector<Case> cases = {
        {"snapshot fails", book_, true},
        {"folder cannot be made", under_file, false},
    };
    for (const auto& c : cases) {
        tabs_.clear();
        write_bundle(book_, {braille("A"), graphic("G"), braille("B")});
        const std::string before = kelvara_test::read_file(book_);
        Tab& a = add_tab(c.target, braille("A now"));
        Tab& b = add_tab(c.target, braille("B now"));
        b.snapshot_fails = c.second_snapshot_fails;
        EXPECT_ANY_THROW(save(a, c.target)) << c.what;
        EXPECT_TRUE(a.dirty && b.dirty) << c.what;
        EXPECT_EQ(a.notices + b.notices, 0) << c.what;
        EXPECT_EQ(a.path, c.target) << c.what;
        EXPECT_EQ(kelvara_test::read_file(book_), before) << c.what;
    }
    EXPECT_FALSE(fs::exists(under_file));
}

TEST_F(BundleIoTest, AReadOnlyFolderFailsTheWriteAndLeavesTheFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "running as root: folder permissions are not enforced";
    write_bundle(book_, {braille("A"), braille("B")});
    const std::string before = kelvara_test::read_file(book_);
    Tab& a = add_tab(book_, braille("A now"));
    Tab& b = add_tab(book_, braille("B now"));
    fs::permissions(dir_.path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_ANY_THROW(save(b, book_));
    fs::permissions(dir_.path(), fs::perms::owner_all, fs::perm_options::add);
    EXPECT_TRUE(a.dirty && b.dirty);
    EXPECT_EQ(kelvara_test::read_file(book_), before);
}

}  // namespace

TEST_F(BundleIoTest, InPlaceSaveKeepsMembersThisBuildDoesNotKnow) {
    write_bundle(book_, {braille("1"), graphic("G"), braille("2")});
    auto raw = nlohmann::ordered_json::parse(kelvara_test::read_file(book_));
    raw["series"] = {{"volume", 2}};
    raw["documents"][0]["newer_field"] = {1, "x"};
    raw["documents"][0]["source"]["encoding"] = "gb18030";
    raw["documents"][1]["figure_extra"] = true;
    raw["documents"][2]["slot_member"] = 2;
    write_raw(book_, raw.dump(2));

    // The first tab rebuilt its document and carries nothing unknown; the
    // second carries members of its own, which win over the slot's.
    add_tab(book_, braille("one"));
    Project own = braille("two");
    own.unknown_members = {{"own_member", 1}};
    Tab& second = add_tab(book_, own);
    save(second, book_);

    const auto saved = nlohmann::ordered_json::parse(kelvara_test::read_file(book_));
    EXPECT_EQ(saved.at("series"), raw.at("series"));
    const auto& docs = saved.at("documents");
    ASSERT_EQ(docs.size(), 3u);
    EXPECT_EQ(docs[0].at("source").at("text"), "one");
    EXPECT_EQ(docs[0].at("newer_field"), raw["documents"][0]["newer_field"]);
    EXPECT_EQ(docs[0].at("source").at("encoding"), "gb18030");
    EXPECT_EQ(docs[1].at("figure_extra"), true);
    EXPECT_EQ(docs[2].at("source").at("text"), "two");
    EXPECT_EQ(docs[2].at("own_member"), 1);
    EXPECT_FALSE(docs[2].contains("slot_member"));
    EXPECT_EQ(file_texts(book_), (std::vector<std::string>{"b:one", "g:G", "b:two"}));
}
