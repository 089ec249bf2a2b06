#include "kelvara_ide/core/commands.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/qt_log_capture.hpp"

namespace {

using namespace kelvara_ide::core;

// A small US-English table; keys without an entry translate to themselves.
const std::map<std::string, std::string, std::less<>>& english() {
    static const std::map<std::string, std::string, std::less<>> table = {
        {"command.file.new_tab", "New tab"},
        {"command.file.next_tab", "Next tab"},
        {"command.file.save", "&Save"},
        {"command.file.save_as", "Save &as\u2026"},
        {"command.edit.merge_tabs", "Merge tabs\u2026"},
        {"command.navigate.next_heading", "Next heading"},
        {"command.tools.proof", "\u6821\u5bf9"},
        {"command.category.file", "&File"},
        {"command.category.navigate", "Navigate"},
    };
    return table;
}

std::string english_tr(std::string_view key) {
    if (key == "command.broken") {
        throw std::runtime_error("malformed key");
    }
    auto found = english().find(key);
    return found == english().end() ? std::string(key) : found->second;
}

CommandEntry command(std::string id, std::string title_key, std::vector<std::string> keywords = {},
                     std::optional<std::string> fallback = std::nullopt) {
    return CommandEntry{.command_id = std::move(id),
                        .title_key = std::move(title_key),
                        .category_key = "command.category.file",
                        .callback = [](QObject*) {},
                        .keywords = std::move(keywords),
                        .title_fallback = std::move(fallback)};
}

std::vector<std::string> ids(const std::vector<CommandEntry>& commands) {
    std::vector<std::string> out;
    for (const auto& s : commands) {
        out.push_back(s.command_id);
    }
    return out;
}

class CommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        set_translate_function(english_tr);
        registry_.register_command(command("file.new_tab", "command.file.new_tab"));
        registry_.register_command(command("file.next_tab", "command.file.next_tab"));
        registry_.register_command(command("file.save", "command.file.save"));
        registry_.register_command(command("file.save_as", "command.file.save_as"));
        registry_.register_command(command("edit.merge_tabs", "command.edit.merge_tabs"));
        auto heading = command("navigate.next_heading", "command.navigate.next_heading");
        heading.category_key = "command.category.navigate";
        heading.is_enabled = [](QObject*) { return false; };
        registry_.register_command(heading);
        registry_.register_command(
            command("tools.proof", "command.tools.proof", {"Proofread", "check"}));
    }
    void TearDown() override { set_translate_function({}); }

    CommandRegistry registry_;
    // Warning lines of the registry's log category, captured for one test.
    kelvara_test::QtLogCapture log_{"kelvara_ide.core.commands", /*warnings_only=*/true};
};

TEST_F(CommandsTest, BlankQueryReturnsEveryCommandInOrder) {
    const std::vector<std::string> all_ids = {
        "file.new_tab",    "file.next_tab",         "file.save",  "file.save_as",
        "edit.merge_tabs", "navigate.next_heading", "tools.proof"};
    EXPECT_EQ(ids(registry_.search("")), all_ids);
    EXPECT_EQ(ids(registry_.search(" \t\u3000")), all_ids);
}

TEST_F(CommandsTest, RanksByTheScoreLadderThenRegistrationOrder) {
    struct Case {
        const char* query;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        // Both titles start with "next": registration order decides.
        {"next", {"file.next_tab", "navigate.next_heading"}},
        // Word start (70) beats nothing else here; "tabs" too.
        {"tab", {"file.new_tab", "file.next_tab", "edit.merge_tabs"}},
        // Trimmed and lower-cased; "&" removed from the searched title.
        {"  SAVE  ", {"file.save", "file.save_as"}},
        // "as…" is a word start (70); "merge tabs" holds a, s in order (10).
        {"as", {"file.save_as", "edit.merge_tabs"}},
        // Keyword only.
        {"proof", {"tools.proof"}},
        // Matches only the id or the category: nothing.
        {"file.", {}},
        {"navigate", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ids(registry_.search(c.query)), c.expected) << "query " << c.query;
    }
}

TEST_F(CommandsTest, ScoresFollowTheLadder) {
    auto get = [&](const char* id) { return *registry_.get(id); };
    EXPECT_EQ(score_command(get("file.next_tab"), "next"), 100);
    EXPECT_EQ(score_command(get("file.new_tab"), "tab"), 70);
    EXPECT_EQ(score_command(get("edit.merge_tabs"), "tab"), 70);
    EXPECT_EQ(score_command(get("file.new_tab"), "ab"), 50);
    EXPECT_EQ(score_command(get("file.new_tab"), "nt"), 10);
    EXPECT_EQ(score_command(get("tools.proof"), "check"), 30);
    EXPECT_EQ(score_command(get("file.save"), "xyz"), 0);
    // A keyword hit never lowers a title hit.
    auto both = command("x.save", "command.file.save", {"save"});
    EXPECT_EQ(score_command(both, "sa"), 100);
    EXPECT_EQ(score_command(both, "av"), 50);
}

TEST_F(CommandsTest, KeywordOnlyOutranksSubsequence) {
    registry_.register_command(command("x.alias", "command.x.alias", {"nt-alias"}));
    // "New tab" and "Next tab" hold "nt" only as a subsequence (10); the alias
    // keyword gives 30.
    auto found = ids(registry_.search("nt"));
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.front(), "x.alias");
}

TEST(CommandMatchingTest, WordStartAndSubsequenceHelpers) {
    EXPECT_FALSE(word_start_match("new tab", ""));
    EXPECT_TRUE(word_start_match("new tab", "ta"));
    EXPECT_TRUE(word_start_match("new\u3000tab", "ta"));
    EXPECT_FALSE(word_start_match("new-tab", "tab"));  // punctuation does not split
    EXPECT_TRUE(is_subsequence("", "anything"));
    EXPECT_TRUE(is_subsequence("fn", "file new"));
    EXPECT_TRUE(is_subsequence("f n", "file new"));
    EXPECT_FALSE(is_subsequence("fn ", "file new"));
    EXPECT_FALSE(is_subsequence("aa", "a"));
    EXPECT_EQ(normalize_query("  \u00c9T\u00c9 "), "\u00e9t\u00e9");
}

TEST_F(CommandsTest, TitleRemovesMnemonicsAndFallsBack) {
    EXPECT_EQ(registry_.get("file.save")->title(), "Save");
    EXPECT_EQ(registry_.get("file.save")->category(), "&File");
    EXPECT_EQ(command("a", "command.none&x", {}, "Fall&back").title(), "Fallback");
    EXPECT_EQ(command("a", "command.none&x").title(), "command.nonex");
    // A lookup that throws: the fallback, else the id, "&" kept.
    EXPECT_EQ(command("a.b", "command.broken", {}, "Fix &me").title(), "Fix &me");
    EXPECT_EQ(command("a.b", "command.broken", {}, "").title(), "a.b");
    auto broken_category = command("a.b", "command.x");
    broken_category.category_key = "command.broken";
    EXPECT_EQ(broken_category.category(), "a.b");
}

TEST_F(CommandsTest, SearchFollowsTheCurrentLanguage) {
    EXPECT_EQ(ids(registry_.search("nouvel")), std::vector<std::string>{});
    set_translate_function([](std::string_view key) {
        return key == "command.file.new_tab" ? std::string("Nouvel onglet") : std::string(key);
    });
    EXPECT_EQ(ids(registry_.search("nouvel")), std::vector<std::string>{"file.new_tab"});
}

TEST_F(CommandsTest, OverwriteKeepsPlaceAndFreezeRefuses) {
    auto second = command("file.save", "command.file.save_as");
    registry_.register_command(second);
    ASSERT_EQ(log_.lines().size(), 1U);
    EXPECT_EQ(log_.lines()[0], "command id 'file.save' already registered, overwriting");
    EXPECT_EQ(ids(registry_.all())[2], "file.save");
    EXPECT_EQ(registry_.get("file.save")->title_key, "command.file.save_as");

    registry_.protect_existing();
    registry_.register_command(command("file.save", "command.file.save"));
    ASSERT_EQ(log_.lines().size(), 2U);
    EXPECT_EQ(log_.lines()[1],
              "refusing to let a plugin shadow protected builtin command 'file.save'");
    EXPECT_EQ(registry_.get("file.save")->title_key, "command.file.save_as");

    // New ids are still welcome after the freeze.
    registry_.register_command(command("plugin.x", "command.x"));
    EXPECT_TRUE(registry_.get("plugin.x"));
}

TEST_F(CommandsTest, UnregisteredFrozenIdStaysFrozenUntilClearOrRestore) {
    const auto saved = registry_.snapshot();
    registry_.protect_existing();
    registry_.unregister("file.save");
    registry_.unregister("no.such.id");
    EXPECT_FALSE(registry_.get("file.save"));
    registry_.register_command(command("file.save", "command.file.save"));
    EXPECT_FALSE(registry_.get("file.save"));

    registry_.restore(saved);
    EXPECT_FALSE(registry_.is_protected("file.new_tab"));
    EXPECT_EQ(ids(registry_.all()), ids([&] {
                  std::vector<CommandEntry> v;
                  for (const auto& [id, s] : saved) v.push_back(s);
                  return v;
              }()));
    registry_.protect_existing();
    registry_.clear();
    EXPECT_TRUE(registry_.all().empty());
    registry_.register_command(command("file.save", "command.file.save"));
    EXPECT_TRUE(registry_.get("file.save"));
}

TEST_F(CommandsTest, ProtectExistingReplacesTheEarlierSet) {
    CommandRegistry registry;
    registry.register_command(command("a", "k"));
    registry.protect_existing();
    registry.unregister("a");
    registry.register_command(command("b", "k"));
    registry.protect_existing();
    EXPECT_FALSE(registry.is_protected("a"));
    EXPECT_TRUE(registry.is_protected("b"));
}

// A built-in module under the command package whose register() runs `body`.
BuiltinModule builtin(const std::string& name, std::function<void()> body) {
    return BuiltinModule{std::string(BUILTIN_COMMAND_PACKAGE) + "." + name,
                         [body] { return LoadedObject{.register_fn = body}; }};
}

TEST_F(CommandsTest, DiscoveryRegistersInOrderSkipsFailuresAndFreezes) {
    auto& global = command_registry();
    global.clear();
    const ModuleTable table = {
        builtin("view", [] { command_registry().register_command(command("view.zoom", "k")); }),
        builtin("edit", [] { throw std::runtime_error("boom"); }),
        builtin("file", [] { command_registry().register_command(command("file.new", "k")); }),
    };
    discover_builtin_commands(table, std::vector<std::string>{});
    EXPECT_TRUE(global.all().empty());
    // The default list runs the menus in their fixed order (file before
    // view); missing and failing modules are skipped.
    discover_builtin_commands(table);
    EXPECT_EQ(ids(global.all()), (std::vector<std::string>{"file.new", "view.zoom"}));
    EXPECT_FALSE(global.is_protected("file.new"));
    global.clear();
    discover_builtin_commands(table);
    EXPECT_EQ(ids(global.all()), (std::vector<std::string>{"file.new", "view.zoom"}));

    // With plug-ins switched off nothing loads, yet the built-in ids freeze.
    qunsetenv("KELVARA_ENABLE_PLUGINS");
    discover_entry_point_commands();
    EXPECT_TRUE(global.is_protected("file.new"));
    global.register_command(command("file.new", "other"));
    EXPECT_EQ(global.get("file.new")->title_key, "k");
    global.clear();
}

}  // namespace
