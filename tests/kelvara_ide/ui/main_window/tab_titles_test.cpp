#include "kelvara_ide/ui/main_window/tab_titles.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kelvara_ide/i18n/i18n.hpp"

namespace {

using kelvara_ide::ui::main_window::same_document_path;
using kelvara_ide::ui::main_window::tab_title_at;
using kelvara_ide::ui::main_window::tab_title_for;
using kelvara_ide::ui::main_window::tab_titles;
using kelvara_ide::ui::main_window::TabTitleFacts;
namespace i18n = kelvara_ide::i18n;

// What titling reads of a document session.
struct Session {
    explicit Session(std::optional<std::filesystem::path> path = std::nullopt,
                     std::optional<std::string> name = std::nullopt,
                     std::string kind_name = "braille")
        : path(std::move(path)), name(std::move(name)), kind_name(std::move(kind_name)) {}

    std::optional<std::filesystem::path> path;
    std::optional<std::string> name;
    std::string kind_name;

    std::optional<std::filesystem::path> current_path() const { return path; }
    std::optional<std::string> document_name() const { return name; }
    std::string_view kind() const { return kind_name; }
};

class TabTitlesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = i18n::translator_registry().snapshot();
        i18n::discover_builtin_translators();
        i18n::set_locale("en_US");
    }
    void TearDown() override { i18n::translator_registry().restore(saved_); }

    // Every tab's title, in tab order.
    static std::vector<std::string> titles(const std::vector<Session*>& tabs) {
        std::vector<std::string> out;
        for (const Session* tab : tabs) out.push_back(tab_title_for(*tab, tabs));
        return out;
    }

  private:
    i18n::TranslatorRegistry::Snapshot saved_;
};

using Titles = std::vector<std::string>;

TEST_F(TabTitlesTest, UntitledTabsShareOneUnnumberedWord) {
    Session a;
    Session b(std::nullopt, std::nullopt, "graphic");
    EXPECT_EQ(titles({&a, &b}), (Titles{"Untitled", "Untitled"}));
}

TEST_F(TabTitlesTest, AFileOpenInOneTabIsTitledByItsFileName) {
    Session book("/books/ch1.kvr", "Chapter one");
    Session notes("/books/notes.md", "ignored");
    Session other_folder("/other/ch1.kvr", std::nullopt);
    Session untitled;
    EXPECT_EQ(titles({&book, &notes, &other_folder, &untitled}),
              (Titles{"ch1.kvr", "notes.md", "ch1.kvr", "Untitled"}));
}

TEST_F(TabTitlesTest, TabsSharingAFileAreTitledByDocument) {
    const std::filesystem::path file = "/books/set.kvr";
    {
        Session text(file, std::nullopt);
        Session figure(file, std::nullopt, "graphic");
        EXPECT_EQ(titles({&text, &figure}), (Titles{"Text", "Figure"}));
    }
    {
        // The named one keeps its place in the numbering.
        Session first(file, "Preface");
        Session second(file, std::nullopt);
        Session third(file, "");
        Session elsewhere("/books/single.kvr", std::nullopt);
        EXPECT_EQ(titles({&first, &elsewhere, &second, &third}),
                  (Titles{"Preface", "single.kvr", "Text 2", "Text 3"}));
    }
    {
        // Figures are numbered among figures only.
        Session t1(file, std::nullopt);
        Session g1(file, std::nullopt, "graphic");
        Session t2(file, std::nullopt);
        Session g2(file, std::nullopt, "graphic");
        EXPECT_EQ(titles({&t1, &g1, &t2, &g2}),
                  (Titles{"Text 1", "Figure 1", "Text 2", "Figure 2"}));
    }
}

TEST_F(TabTitlesTest, NumbersFollowTabOrderAndLanguageAtEachComputation) {
    const std::filesystem::path file = "/books/set.kvr";
    Session a(file, std::nullopt);
    Session b(file, std::nullopt);
    Session c(file, std::nullopt);
    EXPECT_EQ(titles({&a, &b, &c}), (Titles{"Text 1", "Text 2", "Text 3"}));
    // b dragged before a.
    EXPECT_EQ(tab_title_for(b, std::vector<Session*>{&b, &a, &c}), "Text 1");
    EXPECT_EQ(tab_title_for(a, std::vector<Session*>{&b, &a, &c}), "Text 2");

    i18n::set_locale("zh_CN");
    Session figure(file, std::nullopt, "graphic");
    Session untitled;
    EXPECT_EQ(titles({&a, &b, &c, &figure, &untitled}),
              (Titles{"正文 1", "正文 2", "正文 3", "图形", "未命名"}));
}

TEST_F(TabTitlesTest, SessionsAreMatchedByIdentityThroughAnyPointer) {
    const std::filesystem::path file = "/books/set.kvr";
    std::vector<std::unique_ptr<Session>> owned;
    owned.push_back(std::make_unique<Session>(file));
    owned.push_back(std::make_unique<Session>(file));
    // Equal in value, told apart by identity.
    EXPECT_EQ(tab_title_for(*owned[0], owned), "Text 1");
    EXPECT_EQ(tab_title_for(*owned[1], owned), "Text 2");
    // Not listed: counted after the listed tabs.
    Session stray(file, std::nullopt);
    EXPECT_EQ(tab_title_for(stray, owned), "Text 3");
}

TEST_F(TabTitlesTest, PathsAreComparedLexically) {
    EXPECT_TRUE(same_document_path("/books/a.kvr", "/books/a.kvr"));
    EXPECT_TRUE(same_document_path("/books//a.kvr", "/books/a.kvr"));
    EXPECT_FALSE(same_document_path("/books/a.kvr", "/books/b.kvr"));
#ifdef _WIN32
    EXPECT_TRUE(same_document_path("C:\\Books\\A.kvr", "c:\\books\\a.kvr"));
#else
    EXPECT_FALSE(same_document_path("/Books/A.kvr", "/books/a.kvr"));
#endif
}

// The titles of every tab at once are the titles of each tab alone, over
// generated tab lists mixing untitled tabs, files open alone, shared files
// (also spelled differently), named and unnamed documents and both kinds.
TEST_F(TabTitlesTest, EveryTitleAtOnceMatchesEachTitleAlone) {
    const std::vector<std::optional<std::filesystem::path>> paths = {
        std::nullopt, "/books/a.kvr", "/books//a.kvr", "/books/b.kvr", "/books/c.md", "/books/"};
    const std::vector<std::optional<std::string>> names = {std::nullopt, "", "Part", "Other"};
    std::mt19937 random(20261219);
    for (std::size_t size = 0; size <= 40; ++size) {
        std::vector<TabTitleFacts> facts;
        for (std::size_t i = 0; i < size; ++i) {
            facts.push_back(TabTitleFacts{.current_path = paths[random() % paths.size()],
                                          .document_name = names[random() % names.size()],
                                          .kind = random() % 3 == 0 ? "graphic" : "braille"});
        }
        const std::vector<std::string> all = tab_titles(facts);
        ASSERT_EQ(all.size(), size);
        for (std::size_t i = 0; i < size; ++i) {
            EXPECT_EQ(all[i], tab_title_at(facts, i)) << "tab " << i << " of " << size;
        }
    }
}

TEST_F(TabTitlesTest, TitlesAtOnceNumberEachKindInTabOrder) {
    const std::filesystem::path book = "/books/a.kvr";
    const std::vector<TabTitleFacts> facts = {
        {.current_path = book, .document_name = std::nullopt, .kind = "braille"},
        {.current_path = std::nullopt, .document_name = std::nullopt, .kind = "braille"},
        {.current_path = book, .document_name = "Named", .kind = "braille"},
        {.current_path = book, .document_name = std::nullopt, .kind = "graphic"},
        {.current_path = "/books/alone.md", .document_name = "ignored", .kind = "braille"},
        {.current_path = book, .document_name = "", .kind = "braille"}};
    EXPECT_EQ(tab_titles(facts),
              (Titles{"Text 1", "Untitled", "Named", "Figure", "alone.md", "Text 3"}));
}

}  // namespace
