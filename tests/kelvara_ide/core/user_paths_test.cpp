#include "kelvara_ide/core/user_paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

using kelvara_ide::core::expand_user;
using kelvara_ide::core::final_component;
using kelvara_ide::core::home_folder;

TEST(FinalComponent, IgnoresTrailingSeparatorsAndDotComponents) {
    struct Case {
        const char* path;
        const char* component;
    };
    const Case cases[] = {
        {"", ""},          {".", ""},      {"/", ""},
        {"//", ""},        {"./.", ""},    {"/./", ""},
        {"a", "a"},        {"a/b", "b"},   {"a/b/", "b"},
        {"a/b//./.", "b"}, {"a/./b", "b"}, {"..", ".."},
        {"a/..", ".."},    {"../x", "x"},  {".kvr", ".kvr"},
        {"a\\b", "a\\b"},  {"C:x", "C:x"}, {"dir/文件.txt", "文件.txt"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(final_component(c.path), c.component) << c.path;
    }
}

// Sets HOME for one scope and puts the old value back.
class HomeOverride {
  public:
    explicit HomeOverride(const char* value) {
        if (const char* old = std::getenv("HOME")) previous_ = old;
        setenv("HOME", value, 1);
    }
    ~HomeOverride() {
        if (previous_) {
            setenv("HOME", previous_->c_str(), 1);
        } else {
            unsetenv("HOME");
        }
    }
    HomeOverride(const HomeOverride&) = delete;
    HomeOverride& operator=(const HomeOverride&) = delete;

  private:
    std::optional<std::string> previous_;
};

TEST(SuffixAndStem, ADotStartsASuffixOnlyInsideTheName) {
    struct Case {
        std::string_view component, suffix, stem;
    };
    const Case cases[] = {
        {"chapter.part2.md", ".md", "chapter.part2"},
        {"a.b.c", ".c", "a.b"},
        {".kvr", "", ".kvr"},
        {"notes.", "", "notes."},
        {"plain", "", "plain"},
        {"", "", ""},
        {"..", "", ".."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kelvara_ide::core::suffix_of(c.component), c.suffix) << c.component;
        EXPECT_EQ(kelvara_ide::core::stem_of(c.component), c.stem) << c.component;
    }
}

TEST(ExpandUser, OnlyALeadingTildeOfTheUserIsReplaced) {
    HomeOverride home("/home/reader");
    EXPECT_EQ(home_folder(), "/home/reader");
    struct Case {
        const char* path;
        const char* expanded;
    };
    const Case cases[] = {
        {"~", "/home/reader"},
        {"~/", "/home/reader/"},
        {"~/braille", "/home/reader/braille"},
        {"~other/x", "~other/x"},
        {"a/~/b", "a/~/b"},
        {" ~/x", " ~/x"},
        {"", ""},
        {"/abs", "/abs"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(expand_user(c.path), c.expanded) << c.path;
    }
}

TEST(ExpandUser, EmptyHomeFallsBackToThePasswordEntry) {
    HomeOverride home("");
    const auto folder = home_folder();
    // The test user has an entry in the password database here; the empty
    // variable must not be taken as the home folder.
    ASSERT_TRUE(folder.has_value());
    EXPECT_FALSE(folder->empty());
    EXPECT_EQ(expand_user("~/x"), *folder + "/x");
}

}  // namespace
