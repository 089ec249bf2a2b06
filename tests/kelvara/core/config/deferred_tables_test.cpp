// A profile loaded with defer_math_music: its math lookup tables and music
// tables are read on first lookup, give what an eager load gives, and a
// damaged one throws the eager load's error from that lookup.
#include <gtest/gtest.h>
#include <sched.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "kelvara/core/config/config_test_support.hpp"
#include "kelvara/core/config/helpers.hpp"
#include "kelvara/core/config/loader.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/json_value_json.hpp"

namespace kelvara::core::config {
namespace {

namespace fs = std::filesystem;

using kelvara_test::config_error;
using kelvara_test::TableFiles;

constexpr const char* PROFILE = "cn_current";

ProfilePtr deferred(const std::optional<fs::path>& root = std::nullopt) {
    return load_profile(PROFILE, root, {.defer_math_music = true});
}

// A private copy of the shipped profile and of every file or folder its
// tables name, for a test to damage.
void copy_references(const Json& node, const fs::path& into) {
    if (node.is_object() || node.is_array()) {
        for (const auto& item : node) copy_references(item, into);
        return;
    }
    if (!node.is_string()) return;
    const auto& relative = node.get_ref<const std::string&>();
    if (relative.rfind("resources/", 0) != 0) return;
    fs::create_directories((into / relative).parent_path());
    fs::copy(PACKAGE_ROOT / relative, into / relative,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

void copy_shipped_profile(const TableFiles& files) {
    const fs::path profile = PACKAGE_ROOT / "profiles" / (std::string(PROFILE) + ".json");
    fs::create_directories(files.path("profiles"));
    fs::copy_file(profile, files.path("profiles") / profile.filename());
    copy_references(read_json(profile).at("tables"), files.root());
}

TEST(DeferredTables, NothingIsReadUntilALookupAsks) {
    const ProfilePtr eager = load_profile(PROFILE);
    const ProfilePtr lazy = deferred();
    ASSERT_TRUE(lazy->deferred_tables().math.has_value());
    ASSERT_TRUE(lazy->deferred_tables().music.has_value());
    EXPECT_FALSE(eager->deferred_tables().math.has_value());
    EXPECT_TRUE(lazy->math_symbols.empty());
    EXPECT_TRUE(lazy->math_functions.empty());
    EXPECT_TRUE(lazy->music.empty());
    EXPECT_TRUE(lazy->music_sections.empty());
    // The structures carry the letter prefixes and are read at once.
    EXPECT_FALSE(lazy->math_structures.empty());
    EXPECT_EQ(lazy->math_structures, eager->math_structures);
}

TEST(DeferredTables, LookupsGiveWhatTheEagerLoadGives) {
    const ProfilePtr eager = load_profile(PROFILE);
    const ProfilePtr lazy = deferred();
    ASSERT_FALSE(eager->math_symbols.empty());
    ASSERT_FALSE(eager->music.empty());
    for (const auto& [symbol, cells] : eager->math_symbols) {
        const Cells* found = lazy->math_symbol(symbol);
        ASSERT_NE(found, nullptr) << symbol;
        EXPECT_EQ(*found, cells) << symbol;
        EXPECT_EQ(lazy->math_symbol_spaces(symbol), eager->math_symbol_spaces(symbol));
    }
    for (const auto& [name, cells] : eager->math_functions) {
        ASSERT_NE(lazy->math_function(name), nullptr) << name;
        EXPECT_EQ(*lazy->math_function(name), cells) << name;
        EXPECT_EQ(lazy->math_function_big_op(name), eager->math_function_big_op(name));
    }
    EXPECT_EQ(lazy->math_lower_digits(), eager->math_digits_lower);
    for (const auto& [topic, table] : eager->music) {
        for (const auto& [entity, cells] : table) {
            ASSERT_NE(lazy->music_cell(topic, entity), nullptr) << topic << "." << entity;
            EXPECT_EQ(*lazy->music_cell(topic, entity), cells);
        }
    }
    EXPECT_TRUE(*lazy == *eager);
    EXPECT_EQ(lazy->fields().music_sections, eager->music_sections);
}

TEST(DeferredTables, EachGroupIsReadOnItsOwn) {
    const ProfilePtr lazy = deferred();
    ASSERT_NE(lazy->math_symbol("+"), nullptr);
    EXPECT_FALSE(lazy->math_symbols.empty());
    EXPECT_TRUE(lazy->music.empty());

    const ProfilePtr other = deferred();
    EXPECT_FALSE(other->music_topic("notes").empty());
    EXPECT_TRUE(other->math_symbols.empty());
}

TEST(DeferredTables, ThreadsLookingUpAtOnceReadTheGroupOnce) {
    const ProfilePtr lazy = deferred();
    constexpr int THREADS = 8;
    std::vector<const Cells*> seen(THREADS, nullptr);
    std::vector<const Cells*> notes(THREADS, nullptr);
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < THREADS; ++i) {
            threads.emplace_back([&, i] {
                seen[i] = lazy->math_symbol("+");
                notes[i] = lazy->music_cell("notes", lazy->music_topic("notes").begin()->first);
            });
        }
    }
    for (int i = 0; i < THREADS; ++i) {
        ASSERT_NE(seen[i], nullptr);
        EXPECT_EQ(seen[i], seen[0]);
        ASSERT_NE(notes[i], nullptr);
        EXPECT_EQ(notes[i], notes[0]);
    }
}

TEST(DeferredTables, ACopyWithOtherFeaturesStaysDeferred) {
    const ProfilePtr lazy = deferred();
    const ProfilePtr changed = lazy->with_features(Json{{"music.unreadable_score_note", "-"}});
    ASSERT_NE(changed.get(), lazy.get());
    ASSERT_TRUE(changed->deferred_tables().math.has_value());
    EXPECT_EQ(changed->deferred_tables().math->digest, lazy->deferred_tables().math->digest);
    EXPECT_TRUE(changed->math_symbols.empty());
    ASSERT_NE(changed->math_symbol("+"), nullptr);
    EXPECT_EQ(*changed->math_symbol("+"), *load_profile(PROFILE)->math_symbol("+"));
    // Reading the group through the copy leaves this profile's own group unread.
    EXPECT_TRUE(lazy->math_symbols.empty());

    // A group read before the copy comes along already read.
    ASSERT_NE(lazy->music_cell("notes", lazy->music_topic("notes").begin()->first), nullptr);
    const ProfilePtr after = lazy->with_features(Json{{"music.unreadable_score_note", "-"}});
    EXPECT_FALSE(after->music.empty());
}

TEST(DeferredTables, TheDigestFollowsTheSourcesAndNotWhetherTheyWereRead) {
    TableFiles files;
    copy_shipped_profile(files);
    const ProfilePtr first = deferred(files.root());
    const std::string math = first->deferred_tables().math->digest;
    const std::string music = first->deferred_tables().music->digest;
    EXPECT_NE(math, music);
    ASSERT_NE(first->math_symbol("+"), nullptr);
    EXPECT_EQ(first->deferred_tables().math->digest, math);
    EXPECT_EQ(deferred(files.root())->deferred_tables().math->digest, math);

    // One more blank in a file the group reads: another digest, same tables.
    const fs::path functions = files.path("resources/cn/current/math/functions.json");
    const std::string bytes = kelvara_test::read_file(functions);
    files.write("resources/cn/current/math/functions.json", bytes + " ");
    const ProfilePtr edited = deferred(files.root());
    EXPECT_NE(edited->deferred_tables().math->digest, math);
    EXPECT_EQ(edited->deferred_tables().music->digest, music);
    EXPECT_EQ(edited->fields().math_functions, first->fields().math_functions);
}

// A load on a thread that may use one core or many gives the same digests,
// each group's own, and one more blank in a music file still changes the
// music digest alone.
TEST(DeferredTables, TheDigestIsTheSameOnOneCoreOrMany) {
    TableFiles files;
    copy_shipped_profile(files);
    struct Digests {
        std::string math;
        std::string music;
    };
    const auto load_on = [&](bool one_core) {
        Digests out;
        // On a thread of its own, whose affinity the load reads.
        std::thread loader([&] {
            if (one_core) {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(sched_getcpu() < 0 ? 0 : sched_getcpu(), &one);
                ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
            }
            const ProfilePtr profile = deferred(files.root());
            out = {profile->deferred_tables().math->digest,
                   profile->deferred_tables().music->digest};
        });
        loader.join();
        return out;
    };
    const Digests many = load_on(false);
    const Digests one = load_on(true);
    EXPECT_EQ(many.math.size(), 64u);
    EXPECT_EQ(one.math, many.math);
    EXPECT_EQ(one.music, many.music);
    EXPECT_NE(many.math, many.music);

    const fs::path clefs = files.path("resources/music/clefs.json");
    ASSERT_TRUE(fs::exists(clefs));
    files.write("resources/music/clefs.json", kelvara_test::read_file(clefs) + " ");
    const Digests edited = load_on(false);
    EXPECT_EQ(edited.math, many.math);
    EXPECT_NE(edited.music, many.music);
    EXPECT_EQ(load_on(true).music, edited.music);
}

struct Damage {
    const char* name;
    const char* file;  // relative to the copied root
    const char* text;  // its new content
    const char* first_use;
};

class DamagedTable : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedTable, IsReportedOnFirstUseAsTheEagerLoadReportsIt) {
    const Damage& damage = GetParam();
    TableFiles files;
    copy_shipped_profile(files);
    files.write(damage.file, damage.text);

    const std::string expected = config_error([&] { load_profile(PROFILE, files.root()); });
    ASSERT_FALSE(expected.empty());

    const ProfilePtr lazy = deferred(files.root());
    const auto use = [&] {
        if (std::string_view(damage.first_use) == "math") {
            lazy->math_symbol("+");
        } else {
            lazy->music_topic("notes");
        }
    };
    EXPECT_EQ(config_error(use), expected);
    // Not swallowed after the first report: every later lookup says so too.
    EXPECT_EQ(config_error(use), expected);
    // The other group is unharmed.
    if (std::string_view(damage.first_use) == "math") {
        EXPECT_FALSE(lazy->music_topic("notes").empty());
    } else {
        EXPECT_NE(lazy->math_symbol("+"), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, DamagedTable,
    ::testing::Values(Damage{"symbols_cut_short", "resources/cn/current/math/symbols.json",
                             "{\n  \"symbols\": {\n    \"+\": ", "math"},
                      Damage{"symbols_unknown_cell", "resources/cn/current/math/symbols.json",
                             R"({"symbols": {"+": {"cells": ["no_such_cell"]}}})", "math"},
                      Damage{"functions_not_json", "resources/cn/current/math/functions.json",
                             "not json", "math"},
                      Damage{"notes_cut_short", "resources/music/notes.json", "{\"notes\": [",
                             "music"},
                      Damage{"notes_emptied", "resources/music/notes.json", "{}", "music"}),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvara::core::config
