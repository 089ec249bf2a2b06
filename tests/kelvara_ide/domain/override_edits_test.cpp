// The structural and formula override kinds: split, merge, insert_space,
// delete_space and math_source, on hand-built IR and through the real engine.
#include "kelvara_ide/domain/override_edits.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kelvara/api/math.hpp"
#include "kelvara/core/data_root.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/ir/braille.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/ir/inline.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "support/ir_builders.hpp"

namespace {

namespace ir = kelvara::ir;
using namespace kelvara_ide::domain;
using kelvara::core::Json;
using kelvara::core::Span;
using Path = std::vector<std::int64_t>;
using namespace kelvara_test::ir_build;

// ---- IR builders ------------------------------------------------------------

ir::InlinePtr math_inline(const std::string& surface, const std::string& source,
                          std::optional<Span> span = std::nullopt) {
    return std::make_shared<ir::MathInline>(surface, span, source);
}
ir::BlockPtr math_block(const std::string& text, const std::string& source) {
    return std::make_shared<ir::MathBlock>(ir::BlockFields{.text = text},
                                           ir::EmbeddedFields{.source = source});
}

Override make(std::string kind, Json payload, Path path, std::string surface) {
    Override ov;
    ov.override_id = "ovr_" + kind;
    ov.kind = std::move(kind);
    ov.payload = std::move(payload);
    ov.block_path = std::move(path);
    ov.surface = std::move(surface);
    return ov;
}

void apply_kind(ir::DocumentIR& d, const Override& ov) { find_apply(ov.kind)(d, ov); }

// ---- split --------------------------------------------------------------------

TEST(SplitOverride, TheWorkedExamplesGivePiecesWithSlicedSpansAndSeparators) {
    struct Case {
        const char* payload;
        const char* expected;
    };
    const Case cases[] = {
        {R"({"split_offsets": [1, 2]})", "中@10-11 _@11-11 国@11-12 _@12-12 队@12-13"},
        {R"({"split_offsets": [2]})", "中国@10-12 _@12-12 队@12-13"},
        {R"({"split_offsets": [2, 1, 2]})", "中@10-11 _@11-11 国@11-12 _@12-12 队@12-13"},
        {R"({"split_offsets": [1, 2], "pinyins": ["zhong1", "", 3]})",
         "中[zhong1]@10-11 _@11-11 国@11-12 _@12-12 队@12-13"},
        {R"({"split_offsets": [2], "pinyins": ["a", "b", "c", "d"]})",
         "中国[a]@10-12 _@12-12 队[b]@12-13"},
        {R"({"split_offsets": [2], "pinyins": "zhong1 guo2"})", "中国@10-12 _@12-12 队@12-13"},
        {R"({"split_offsets": [0, 3]})", "中国队@10-13"},
        {R"({"split_offsets": [true]})", "中国队@10-13"},
        {R"({"split_offsets": [1.0]})", "中国队@10-13"},
        {R"({"split_offsets": ["1"]})", "中国队@10-13"},
        {R"({"split_offsets": "1,2"})", "中国队@10-13"},
        {R"({"pinyins": ["zhong1"]})", "中国队@10-13"},
    };
    for (const auto& c : cases) {
        auto d = doc({para({spanned("中国队", 10, 13)})});
        apply_kind(d, make("split", Json::parse(c.payload), {0, 0}, "中国队"));
        EXPECT_EQ(children_text(d, 0), c.expected) << c.payload;
    }
}

TEST(SplitOverride, WithoutSpansPiecesHaveNoneAndLaterChildrenMoveTwoPerCut) {
    auto d = doc({para({word("甲"), space(), word("中国队"), space(), word("乙")})});
    const auto old_next = d.blocks[0]->inlines[3];
    apply_kind(d, make("split", Json{{"split_offsets", {1, 2}}}, {0, 2}, "中国队"));
    EXPECT_EQ(children_text(d, 0), "甲 _ 中 _ 国 _ 队 _ 乙");
    EXPECT_EQ(d.blocks[0]->inlines.size(), 5u + 2u * 2u);
    EXPECT_EQ(d.blocks[0]->inlines[3 + 2 * 2], old_next);
}

TEST(SplitOverride, RefusesWhatItCannotCut) {
    struct Case {
        const char* name;
        ir::DocumentIR d;
        Path path;
    };
    Case cases[] = {
        {"one code point", doc({para({word("中")})}), {0, 0}},
        {"a space", doc({para({word("中国"), space()})}), {0, 1}},
        {"a number", doc({para({std::make_shared<ir::Number>("12")})}), {0, 0}},
        {"a formula", doc({para({math_inline("ab", "plain")})}), {0, 0}},
        {"one index", doc({para({word("中国")})}), {0}},
        {"past the children", doc({para({word("中国")})}), {0, 1}},
        {"past the blocks", doc({para({word("中国")})}), {1, 0}},
        {"inside a list", doc({list_of({{word("中国")}})}), {0, 0}},
    };
    for (auto& c : cases) {
        const auto before = c.d.blocks;
        apply_kind(c.d, make("split", Json{{"split_offsets", {1}}}, c.path, "中国"));
        EXPECT_EQ(c.d.blocks, before) << c.name;
    }
}

// ---- merge --------------------------------------------------------------------

TEST(MergeOverride, TheWorkedExampleAndItsRefusals) {
    struct Case {
        const char* payload;
        std::vector<ir::InlinePtr> children;
        const char* expected;
    };
    const auto yin = [] { return spanned("银", 4, 5); };
    const auto hang = [] { return spanned("行", 5, 6); };
    const auto sep = [] { return std::make_shared<ir::Space>(std::string(), Span(5, 5)); };
    const Case cases[] = {
        {R"({"count": 3, "merged_surface": "银行"})", {yin(), sep(), hang()}, "银行@4-6"},
        {R"({"count": 2})", {yin(), sep(), hang()}, "银@4-5 _@5-5 行@5-6"},
        {R"({})", {word("银"), word("行")}, "银行"},
        {R"({"count": 1})", {yin(), hang()}, "银@4-5 行@5-6"},
        {R"({"count": "3"})", {yin(), sep(), hang()}, "银@4-5 _@5-5 行@5-6"},
        {R"({"count": 4})", {yin(), sep(), hang()}, "银@4-5 _@5-5 行@5-6"},
        {R"({"count": 3, "merged_surface": "中国"})",
         {yin(), sep(), hang()},
         "银@4-5 _@5-5 行@5-6"},
        {R"({"count": 3, "merged_surface": ""})", {yin(), sep(), hang()}, "银行@4-6"},
        {R"({"count": 3, "merged_surface": 7})", {yin(), sep(), hang()}, "银行@4-6"},
        {R"({"count": 3})", {word("一"), std::make_shared<ir::Number>("2"), word("三")}, "一2三"},
        {R"({"count": 3})", {word("一"), spanned("二", 7, 8), word("三")}, "一二三@7-8"},
        {R"({"count": 3, "merged_pinyin": "yin2 hang2"})",
         {word("银", "yin2"), sep(), word("行", "xing2")},
         "银行[yin2 hang2]"},
    };
    for (const auto& c : cases) {
        auto d = doc({para(c.children)});
        apply_kind(d, make("merge", Json::parse(c.payload), {0, 0}, ""));
        EXPECT_EQ(children_text(d, 0), c.expected) << c.payload;
    }
}

TEST(MergeOverride, FoldsTheSplitOfTheSamePassBack) {
    struct Case {
        Json offsets;
        std::int64_t count;
    };
    const Case cases[] = {{Json{1, 2}, 5}, {Json{2}, 3}, {Json{1}, 3}};
    for (const auto& c : cases) {
        auto d = doc({para({word("前"), space(), spanned("中国队", 10, 13), space(), word("后")})});
        const auto result = apply_overrides(
            d, {make("split", Json{{"split_offsets", c.offsets}}, {0, 2}, "中国队"),
                make("merge", Json{{"count", c.count}, {"merged_surface", "中国队"}}, {0, 2}, "")});
        EXPECT_EQ(children_text(d, 0), "前 _ 中国队@10-13 _ 后") << c.count;
        EXPECT_EQ(result.overrides[1].anchor_state, AnchorState::active) << c.count;
    }
}

// ---- fresh readings -------------------------------------------------------------

TEST(FreshReadings, OnlyNumericTonePinyinMarksAChineseBlock) {
    struct Case {
        const char* reading;
        bool pinyin;
    };
    const Case cases[] = {
        {"zhong1", true},
        {"zhong1 guo2 dui4", true},
        {"nv3 er2", true},
        {"n\u00fc3", true},
        {"de5", true},
        {"  ma5  ", true},
        {"zhong1guo2dui4", false},
        {"zhong", false},
        {"zhong6", false},
        {"1", false},
        {"", false},
        {"   ", false},
        {"\u306b\u307b\u3093", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detail::is_numeric_pinyin(c.reading), c.pinyin) << c.reading;
}

// Readings the frontend's resolver gives words without context: fixed facts
// of the pinyin dictionary, not of this code.
TEST(FreshReadings, APieceOrMergedWordWithoutAReadingIsReadAfreshInAChineseBlock) {
    struct Case {
        const char* name;
        std::vector<ir::InlinePtr> children;
        Override ov;
        const char* expected;
    };
    const auto split = [](Json payload) { return make("split", payload, {0, 0}, "中国队"); };
    const auto merge = [](Json payload) { return make("merge", payload, {0, 0}, ""); };
    const Case cases[] = {
        // The word's own reading is never handed on, even when it is wrong.
        {"split, no payload readings",
         {word("中国队", "zhong4 guo2 dui4")},
         split({{"split_offsets", {2}}}),
         "中国[zhong1 guo2] _ 队[dui4]"},
        {"split, empty and missing payload readings",
         {word("中国队", "zhong1 guo2 dui4")},
         split({{"split_offsets", {1, 2}}, {"pinyins", {"zhong4", ""}}}),
         "中[zhong4] _ 国[guo2] _ 队[dui4]"},
        {"split, a neighbour tells the block is Chinese",
         {word("中国队"), word("后", "hou4")},
         split({{"split_offsets", {2}}}),
         "中国[zhong1 guo2] _ 队[dui4] 后[hou4]"},
        {"split, kana readings: not Chinese",
         {word("中国队", "\u3061\u3085\u3046\u3054\u304f"), word("後", "\u3042\u3068")},
         split({{"split_offsets", {2}}}),
         "中国 _ 队 後[\u3042\u3068]"},
        {"split, no reading anywhere",
         {word("中国队"), word("后")},
         split({{"split_offsets", {2}}}),
         "中国 _ 队 后"},
        {"merge without merged_pinyin",
         {word("银", "yin2"), space(), word("行", "xing2")},
         merge({{"count", 3}}),
         "银行[yin2 hang2]"},
        {"merge with an empty merged_pinyin",
         {word("银", "yin2"), space(), word("行", "xing2")},
         merge({{"count", 3}, {"merged_pinyin", ""}}),
         "银行[yin2 hang2]"},
        {"merge, no reading anywhere",
         {word("银"), space(), word("行")},
         merge({{"count", 3}}),
         "银行"},
        // A Japanese block: each part read as a run of its own.
        {"split, katakana parts read as themselves",
         {word("パッケージ", "パッケージ"), word("を", "ヲ")},
         make("split", {{"split_offsets", {1}}}, {0, 0}, "パッケージ"),
         "パ[パ] _ ッケージ[ッケージ] を[ヲ]"},
        {"split, kanji parts read by the analyzer",
         {word("東京都", "トーキョート")},
         make("split", {{"split_offsets", {2}}}, {0, 0}, "東京都"),
         "東京[トーキョー] _ 都[ト]"},
        // The parts keep their share of the word's reading.
        {"split, single kanji take their on readings in the word",
         {word("音楽", "オンガク"), word("を", "ヲ")},
         make("split", {{"split_offsets", {1}}}, {0, 0}, "音楽"),
         "音[オン] _ 楽[ガク] を[ヲ]"},
        {"split, a kanji that reads nothing alone",
         {word("読書", "ドクショ")},
         make("split", {{"split_offsets", {1}}}, {0, 0}, "読書"),
         "読[ドク] _ 書[ショ]"},
        {"merge in a Japanese block",
         {word("日本", "ニホン"), space(), word("語", "ゴ")},
         merge({{"count", 3}}),
         "日本語[ニホンゴ]"},
    };
    for (const auto& c : cases) {
        auto d = doc({para(c.children)});
        apply_kind(d, c.ov);
        EXPECT_EQ(children_text(d, 0), c.expected) << c.name;
    }
}

// A reading the proofreader forced onto a word keeps applying to its
// characters when a later split cuts the word; a part's own reading in the
// split comes first.
TEST(SplitAfterReading, TheForcedReadingFollowsItsCharacters) {
    // `applied`: whether the reading correction still stands in the result,
    // as its record then says.
    struct Case {
        const char* name;
        Json reading_payload;
        Json split_payload;
        const char* expected;
        bool applied;
    };
    const Json liao3 = {{"pinyin", "wan2 cheng2 liao3"}};
    const Case cases[] = {
        {"node scope, one cut",
         liao3,
         {{"split_offsets", {2}}},
         "完成[wan2 cheng2]@0-2 _@2-2 了[liao3]@2-3",
         true},
        {"document scope, one cut",
         {{"pinyin", "wan2 cheng2 liao3"}, {"scope", "document"}},
         {{"split_offsets", {2}}},
         "完成[wan2 cheng2]@0-2 _@2-2 了[liao3]@2-3",
         true},
        {"two cuts",
         liao3,
         {{"split_offsets", {1, 2}}},
         "完[wan2]@0-1 _@1-1 成[cheng2]@1-2 _@2-2 了[liao3]@2-3",
         true},
        {"a part's own reading agrees",
         liao3,
         {{"split_offsets", {2}}, {"pinyins", {"", "liao3"}}},
         "完成[wan2 cheng2]@0-2 _@2-2 了[liao3]@2-3",
         true},
        {"a part's own reading comes first",
         liao3,
         {{"split_offsets", {2}}, {"pinyins", {"", "le5"}}},
         "完成[wan2 cheng2]@0-2 _@2-2 了[le5]@2-3",
         false},
        {"syllables that do not pair with the characters stay",
         {{"pinyin", "wan2 cheng2"}},
         {{"split_offsets", {2}}, {"pinyins", {"", "le5"}}},
         "完成[wan2 cheng2]@0-2 _@2-2 了[le5]@2-3",
         false},
        {"no cut: the split is refused",
         liao3,
         {{"split_offsets", {0}}},
         "完成了[wan2 cheng2 liao3]@0-3",
         true},
    };
    for (const auto& c : cases) {
        auto d =
            doc({para({spanned("完成了", 0, 3, "wan2 cheng2 le5"), spanned("吗", 3, 4, "ma5")})});
        const std::vector<Override> overrides{make("pinyin", c.reading_payload, {0, 0}, "完成了"),
                                              make("split", c.split_payload, {0, 0}, "完成了")};
        const auto verdict = apply_overrides(d, overrides).overrides;
        ASSERT_EQ(verdict.size(), 2u) << c.name;
        EXPECT_EQ(verdict[1].anchor_state, AnchorState::active) << c.name;
        EXPECT_EQ(children_text(d, 0), std::string(c.expected) + " 吗[ma5]@3-4") << c.name;
        EXPECT_EQ(verdict[0].applied, c.applied) << c.name;
        EXPECT_TRUE(verdict[1].applied) << c.name;
    }
}

// A reading given to a word of 儿化 (one syllable for two characters) cannot
// follow a cut into the parts, which are read afresh: the braille does not
// carry it, and its record says so. A record that comes in marked so is
// judged again.
TEST(SplitAfterReading, AReadingThatCannotFollowTheCutIsNotApplied) {
    auto d = doc({para({spanned("一点儿", 0, 3, "yi4 dian3 er5")})});
    auto reading = make("pinyin", {{"pinyin", "yi1 dianr3"}}, {0, 0}, "一点儿");
    reading.applied = false;
    const auto alone = apply_overrides(d, {reading}).overrides;
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_TRUE(alone[0].applied);

    auto cut = doc({para({spanned("一点儿", 0, 3, "yi4 dian3 er5")})});
    const auto verdict =
        apply_overrides(cut, {reading, make("split", {{"split_offsets", {2}}}, {0, 0}, "一点儿")})
            .overrides;
    ASSERT_EQ(verdict.size(), 2u);
    EXPECT_FALSE(verdict[0].applied);
    EXPECT_TRUE(verdict[1].applied);
}

// A reading given to every word of its surface holds while at least one of
// them keeps it, and not once each has lost it to a later override (a
// reading of its own, a split part's own reading, 儿化 syllables the cut
// cannot follow) or none was found.
// Spans count within their own block: the second paragraph's parts sit at
// the same offsets as the first's.
TEST(SplitAfterReading, ADocumentWideReadingHoldsWhileOneOfItsWordsKeepsIt) {
    struct Case {
        const char* name;
        std::vector<ir::BlockPtr> blocks;
        std::string reading;
        std::vector<Override> later;
        ApplyOptions options;
        bool applied;
    };
    const auto own_le5 = [](std::int64_t block, const char* id) {
        auto ov =
            make("split", {{"split_offsets", {2}}, {"pinyins", {"", "le5"}}}, {block, 0}, "完成了");
        ov.override_id = id;
        return ov;
    };
    const auto follows = [](std::int64_t block, const char* id) {
        auto ov = make("split", {{"split_offsets", {2}}}, {block, 0}, "完成了");
        ov.override_id = id;
        return ov;
    };
    const auto two = [] {
        return std::vector<ir::BlockPtr>{
            para({spanned("完成了", 0, 3, "wan2 cheng2 le5"), spanned("吗", 3, 4, "ma5")}),
            para({spanned("完成了", 0, 3, "wan2 cheng2 le5")})};
    };
    const auto read_le5 = [](std::int64_t block, const char* id, bool everywhere = false) {
        Json payload = {{"pinyin", "wan2 cheng2 le5"}};
        if (everywhere) payload["scope"] = "document";
        auto ov = make("pinyin", payload, {block, 0}, "完成了");
        ov.override_id = id;
        return ov;
    };
    const std::string liao3 = "wan2 cheng2 liao3";
    auto erhua_cut = make("split", {{"split_offsets", {2}}}, {0, 0}, "一点儿");
    erhua_cut.override_id = "ovr_cut";
    Case cases[] = {
        {"no later override", two(), liao3, {}, {}, true},
        {"one word keeps it", two(), liao3, {own_le5(0, "s0")}, {}, true},
        {"each word lost it", two(), liao3, {own_le5(0, "s0"), own_le5(1, "s1")}, {}, false},
        {"the parts follow it", two(), liao3, {follows(0, "s0"), follows(1, "s1")}, {}, true},
        {"one word read anew", two(), liao3, {read_le5(0, "r0")}, {}, true},
        {"each word read anew", two(), liao3, {read_le5(0, "r0"), read_le5(1, "r1")}, {}, false},
        {"a later document-wide reading", two(), liao3, {read_le5(0, "r0", true)}, {}, false},
        {"a list item keeps it",
         {para({spanned("完成了", 0, 3, "wan2 cheng2 le5")}),
          list_of({{spanned("完成了", 0, 3, "wan2 cheng2 le5")}})},
         liao3,
         {own_le5(0, "s0")},
         {},
         true},
        {"儿化 syllables cannot follow the cut",
         {para({spanned("一点儿", 0, 3, "yi4 dian3 er5")})},
         "yi1 dianr3",
         {erhua_cut},
         {},
         false},
        {"a part without its surface, judged by the caller",
         {para({spanned("吗", 0, 1, "ma5")})},
         liao3,
         {},
         {.document_scope_judged_by_caller = true},
         false},
        {"a part with its surface, judged by the caller",
         {para({spanned("完成了", 0, 3, "wan2 cheng2 le5")})},
         liao3,
         {},
         {.document_scope_judged_by_caller = true},
         true},
    };
    for (auto& c : cases) {
        auto d = doc(std::move(c.blocks));
        const std::string surface = c.reading == liao3 ? "完成了" : "一点儿";
        std::vector<Override> overrides{
            make("pinyin", {{"pinyin", c.reading}, {"scope", "document"}}, {0, 0}, surface)};
        overrides.insert(overrides.end(), c.later.begin(), c.later.end());
        const auto verdict = apply_overrides(d, overrides, c.options).overrides;
        ASSERT_EQ(verdict.size(), overrides.size()) << c.name;
        EXPECT_EQ(verdict[0].applied, c.applied) << c.name;
        for (std::size_t i = 1; i < verdict.size(); ++i) EXPECT_TRUE(verdict[i].applied) << c.name;
    }
}

// ---- spaces --------------------------------------------------------------------

TEST(SpaceOverrides, InsertAndDeleteFollowTheNeighbourRules) {
    struct Case {
        const char* name;
        std::vector<ir::InlinePtr> children;
        Override ov;
        const char* expected;
    };
    const auto insert = [](Json position, Path path, const char* surface) {
        return make("insert_space", Json{{"position", position}}, std::move(path), surface);
    };
    const auto del = [](Path path) {
        return make("delete_space", Json{{"left", "A"}, {"right", "B"}}, std::move(path), "");
    };
    const Case cases[] = {
        {"before B", {word("A"), word("B")}, insert("before", {0, 1}, "B"), "A _ B"},
        {"after A", {word("A"), word("B")}, insert("after", {0, 0}, "A"), "A _ B"},
        {"after the last", {word("A"), word("B")}, insert("after", {0, 1}, "B"), "A B _"},
        {"after A beside a separator",
         {word("A"), space(), word("B")},
         insert("after", {0, 0}, "A"),
         "A _ B"},
        {"before B beside a separator",
         {word("A"), space(), word("B")},
         insert("before", {0, 2}, "B"),
         "A _ B"},
        {"on a separator", {word("A"), space(), word("B")}, insert("before", {0, 1}, ""), "A _ B"},
        {"Before", {word("A"), word("B")}, insert("Before", {0, 1}, "B"), "A B"},
        {"left", {word("A"), word("B")}, insert("left", {0, 1}, "B"), "A B"},
        {"a number", {word("A"), word("B")}, insert(1, {0, 1}, "B"), "A B"},
        {"no position",
         {word("A"), word("B")},
         make("insert_space", Json::object(), {0, 1}, "B"),
         "A B"},
        {"another surface", {word("A"), word("C")}, insert("before", {0, 1}, "B"), "A C"},
        {"one index", {word("A"), word("B")}, insert("before", {0}, "A"), "A B"},
        {"delete", {word("A"), space(), word("B")}, del({0, 1}), "A B"},
        {"delete without neighbours",
         {word("A"), space(), word("B")},
         make("delete_space", Json::object(), {0, 1}, ""),
         "A B"},
        {"delete a word", {word("A"), word("B")}, del({0, 1}), "A B"},
        {"delete one index", {word("A"), space()}, del({0}), "A _"},
        {"delete past the end", {word("A"), space()}, del({0, 2}), "A _"},
    };
    for (const auto& c : cases) {
        auto d = doc({para(c.children)});
        apply_kind(d, c.ov);
        EXPECT_EQ(children_text(d, 0), c.expected) << c.name;
    }
    // Inside a list item nothing is inserted or deleted.
    for (const auto& ov : {insert("after", {0, 0}, "A"), del({0, 1})}) {
        auto d = doc({list_of({{word("A"), space(), word("B")}})});
        const auto before = d.blocks;
        apply_kind(d, ov);
        EXPECT_EQ(d.blocks, before) << ov.kind;
    }
}

TEST(SpaceOverrides, ApplyingTwiceRefusesTheSecondTime) {
    auto d = doc({para({word("A"), word("B")})});
    const auto insert = make("insert_space", Json{{"position", "before"}}, {0, 1}, "B");
    apply_kind(d, insert);
    apply_kind(d, insert);
    EXPECT_EQ(children_text(d, 0), "A _ B");
    apply_kind(d, make("insert_space", Json{{"position", "before"}}, {0, 2}, "B"));
    EXPECT_EQ(children_text(d, 0), "A _ B");
    const auto& inserted = *d.blocks[0]->inlines[1];
    EXPECT_EQ(inserted.surface, "");
    EXPECT_EQ(inserted.span, std::nullopt);

    const auto del = make("delete_space", Json::object(), {0, 1}, "");
    apply_kind(d, del);
    apply_kind(d, del);
    EXPECT_EQ(children_text(d, 0), "A B");
}

TEST(SpaceOverrides, AnInsertBesideASplitPieceFindsTheSeparatorAlreadyThere) {
    auto d = doc({para({word("中国队")})});
    apply_overrides(d, {make("split", Json{{"split_offsets", {2}}}, {0, 0}, "中国队"),
                        make("insert_space", Json{{"position", "after"}}, {0, 0}, "中国")});
    EXPECT_EQ(children_text(d, 0), "中国 _ 队");
}

// ---- math_source ------------------------------------------------------------------

Override math_override(Json payload, Path path, std::string surface) {
    return make("math_source", std::move(payload), std::move(path), std::move(surface));
}
const Json X_CUBED = {{"new_source", "latex"}, {"new_surface", "x^3"}};
constexpr const char* A_PLUS_B = "<math><mi>a</mi><mo>+</mo><mi>b</mi></math>";

std::string tree_text(const ir::serde::XmlTree& tree) {
    return tree ? kelvara::core::tostring(*tree) : std::string("<none>");
}

TEST(MathSource, ResolvesADisplayFormulaByItsBlockAndAnInlineOneByItsNode) {
    const auto d = doc({para({word("设"), math_inline("x", "latex")}), math_block("y", "latex")});
    struct Case {
        Path path;
        std::optional<detail::MathTarget> expected;
    };
    const Case cases[] = {
        {{}, std::nullopt},
        {{0}, std::nullopt},
        {{0, 0}, std::nullopt},
        {{0, 1}, detail::MathTarget{.block = 0, .child = 1}},
        {{0, 2}, std::nullopt},
        {{1}, detail::MathTarget{.block = 1, .child = std::nullopt}},
        {{1, 7}, detail::MathTarget{.block = 1, .child = std::nullopt}},
        {{2}, std::nullopt},
        {{-1, 0}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detail::resolve_math_target(d, c.path), c.expected) << c.path.size();
}

TEST(MathSource, AnInlineFormulaMovedByAnEarlierSplitIsFollowed) {
    // The split leaves a word "a" beside the formula "a": the surface alone
    // finds two places and neither is the recorded one, so only following
    // the formula's own node keeps the override.
    auto d = doc({para({word("ab"), space(), math_inline("a", "latex")})});
    const auto result =
        apply_overrides(d, {make("split", Json{{"split_offsets", {1}}}, {0, 0}, "ab"),
                            math_override(X_CUBED, {0, 2}, "a")});
    EXPECT_EQ(result.overrides[1].anchor_state, AnchorState::stale);
    EXPECT_EQ(result.overrides[1].block_path, (Path{0, 4}));
    EXPECT_EQ(d.blocks[0]->inlines[4]->surface, "x^3");
    EXPECT_EQ(d.blocks[0]->inlines[0]->surface, "a");
}

TEST(MathSource, AnInlineFormulaTakesTheNewSourceTextAndAFreshTree) {
    const auto old_node = math_inline("x^2", "latex", Span(3, 8));
    auto d = doc({para({word("设"), old_node})});
    const auto old_block = d.blocks[0];
    const auto result = apply_overrides(d, {math_override(X_CUBED, {0, 1}, "x^2")});
    EXPECT_EQ(result.overrides[0].anchor_state, AnchorState::active);

    const auto& node = static_cast<const ir::MathInline&>(*d.blocks[0]->inlines[1]);
    EXPECT_EQ(node.surface, "x^3");
    EXPECT_EQ(node.source, "latex");
    EXPECT_EQ(node.span, Span(3, 8));
    const auto text = tree_text(node.tree);
    EXPECT_NE(text.find("<msup>"), std::string::npos) << text;
    EXPECT_NE(text.find("<mn>3</mn>"), std::string::npos) << text;
    // The shared block and node it started from are untouched.
    EXPECT_EQ(old_block->inlines[1], old_node);
    EXPECT_EQ(old_node->surface, "x^2");
}

TEST(MathSource, ADisplayFormulaIsReplacedWhateverFollowsTheBlockIndex) {
    for (const Path& path : {Path{0}, Path{0, 7}}) {
        auto d = doc({math_block("x^2", "latex")});
        const auto old_block = d.blocks[0];
        apply_kind(
            d, math_override({{"new_source", "mathml"}, {"new_surface", A_PLUS_B}}, path, "x^2"));
        const auto& block = static_cast<const ir::MathBlock&>(*d.blocks[0]);
        EXPECT_EQ(block.source, "mathml");
        EXPECT_EQ(block.text, A_PLUS_B);
        EXPECT_NE(tree_text(block.tree).find("<mo>+</mo>"), std::string::npos)
            << tree_text(block.tree);
        EXPECT_EQ(old_block->text, "x^2");
    }
}

TEST(MathSource, RefusalsChangeNothing) {
    struct Case {
        const char* name;
        Json payload;
        Path path;
    };
    const Case cases[] = {
        {"a word at the path", X_CUBED, {0, 0}},
        {"no such child", X_CUBED, {0, 5}},
        {"empty path", X_CUBED, {}},
        {"empty source", {{"new_source", ""}, {"new_surface", "x^3"}}, {0, 1}},
        {"numeric source", {{"new_source", 5}, {"new_surface", "x^3"}}, {0, 1}},
        {"no source", {{"new_surface", "x^3"}}, {0, 1}},
        {"no surface", {{"new_source", "latex"}}, {0, 1}},
        {"numeric surface", {{"new_source", "latex"}, {"new_surface", 3}}, {0, 1}},
    };
    for (const auto& c : cases) {
        auto d = doc({para({word("设"), math_inline("x^2", "latex")}), math_block("y", "latex")});
        const auto before = d.blocks;
        apply_kind(d, math_override(c.payload, c.path, "x^2"));
        EXPECT_EQ(d.blocks, before) << c.name;
        EXPECT_EQ(d.blocks[0], before[0]) << c.name;
    }
}

TEST(MathSource, UnparsableOrUnservedFormulasStillReplaceTheText) {
    struct Case {
        const char* name;
        Json payload;
        bool has_tree;
        const char* fragment;
    };
    const Case cases[] = {
        {"no adapter of that name",
         {{"new_source", "no_such_notation"}, {"new_surface", "x"}},
         false,
         ""},
        {"an empty text", {{"new_source", "latex"}, {"new_surface", ""}}, true, "<math"},
        {"a broken formula",
         {{"new_source", "latex"}, {"new_surface", "\\frac{"}},
         true,
         "<merror"},
    };
    for (const auto& c : cases) {
        auto d = doc({para({math_inline("x^2", "latex")})});
        apply_kind(d, math_override(c.payload, {0, 0}, "x^2"));
        const auto& node = static_cast<const ir::MathInline&>(*d.blocks[0]->inlines[0]);
        EXPECT_EQ(node.source, c.payload["new_source"].get<std::string>()) << c.name;
        EXPECT_EQ(node.surface, c.payload["new_surface"].get<std::string>()) << c.name;
        EXPECT_EQ(node.tree != nullptr, c.has_tree) << c.name;
        if (c.has_tree) {
            EXPECT_NE(tree_text(node.tree).find(c.fragment), std::string::npos)
                << c.name << ": " << tree_text(node.tree);
        }
    }
}

// A display formula's override stays anchored from compile to compile: every
// compile builds the IR afresh from the source, and the pass finds the block.
TEST(MathSource, ADisplayFormulaStaysActiveOverCompiles) {
    const auto compile = [] {
        return doc({para({word("解")}), math_block("x^2", "latex"), para({word("完")})});
    };
    std::vector<Override> overrides{math_override(X_CUBED, {1}, "x^2")};
    for (int round = 0; round < 2; ++round) {
        auto d = compile();
        auto result = apply_overrides(d, overrides);
        ASSERT_EQ(result.overrides.size(), 1u);
        EXPECT_EQ(result.overrides[0].anchor_state, AnchorState::active) << round;
        EXPECT_EQ(result.overrides[0].block_path, Path{1}) << round;
        const auto& block = static_cast<const ir::MathBlock&>(*d.blocks[1]);
        EXPECT_EQ(block.text, "x^3") << round;
        EXPECT_NE(tree_text(block.tree).find("<mn>3</mn>"), std::string::npos) << round;
        overrides = std::move(result.overrides);
    }
}

TEST(MathSource, ReanchoringADisplayFormula) {
    struct Case {
        const char* name;
        ir::DocumentIR d;
        Path path;
        bool document_scope;
        AnchorState state;
        Path expected;
    };
    const auto formula = [] { return math_block("x^2", "latex"); };
    const auto other = [] { return math_block("y", "latex"); };
    const auto text = [] { return para({word("文")}); };
    Case cases[] = {
        {"at its place", doc({text(), formula()}), {1}, false, AnchorState::active, {1}},
        {"at its place, longer path", doc({formula()}), {0, 3}, false, AnchorState::active, {0, 3}},
        {"a paragraph came before",
         doc({text(), text(), formula()}),
         {1},
         false,
         AnchorState::stale,
         {2}},
        {"its text was edited", doc({text(), other()}), {1}, false, AnchorState::lost, {1}},
        {"past the end, found once", doc({formula()}), {4}, false, AnchorState::stale, {0}},
        {"twice elsewhere",
         doc({text(), formula(), other(), formula()}),
         {2},
         false,
         AnchorState::lost,
         {2}},
        {"twice elsewhere, document scope",
         doc({text(), formula(), other(), formula()}),
         {2},
         true,
         AnchorState::stale,
         {1}},
        {"a list stands at the path",
         doc({list_of({{math_inline("x^2", "latex")}}), formula()}),
         {0},
         false,
         AnchorState::lost,
         {0}},
        {"an inline twin does not count",
         doc({para({math_inline("x^2", "latex")})}),
         {0},
         false,
         AnchorState::lost,
         {0}},
    };
    for (auto& c : cases) {
        auto ov = math_override(X_CUBED, c.path, "x^2");
        if (c.document_scope) ov.payload["scope"] = "document";
        const auto got = reanchor(c.d, ov);
        EXPECT_EQ(got.anchor_state, c.state) << c.name;
        EXPECT_EQ(got.block_path, c.expected) << c.name;
        // Re-anchoring a stale result against the same document settles it.
        if (got.anchor_state == AnchorState::stale) {
            EXPECT_EQ(reanchor(c.d, got).anchor_state, AnchorState::active) << c.name;
        }
    }
}

TEST(MathSource, AnInlineFormulaIsReanchoredByItsNode) {
    struct Case {
        const char* name;
        ir::DocumentIR d;
        AnchorState state;
        Path expected;
    };
    const auto f = [] { return math_inline("x^2", "latex"); };
    Case cases[] = {
        {"at its place", doc({para({word("设"), f()})}), AnchorState::active, {0, 1}},
        {"moved on", doc({para({word("设"), space(), f()})}), AnchorState::stale, {0, 2}},
        {"twice", doc({para({f(), space(), f()})}), AnchorState::lost, {0, 1}},
        {"gone", doc({para({word("设")})}), AnchorState::lost, {0, 1}},
    };
    for (auto& c : cases) {
        const auto got = reanchor(c.d, math_override(X_CUBED, {0, 1}, "x^2"));
        EXPECT_EQ(got.anchor_state, c.state) << c.name;
        EXPECT_EQ(got.block_path, c.expected) << c.name;
    }
}

// ---- through the real engine ---------------------------------------------------

// The cells current Chinese braille writes for numeric-tone syllables, put
// together from the shipped initial, final and tone tables.
class BrailleCode {
  public:
    BrailleCode() {
        const auto folder = kelvara::core::data_root() / "resources" / "cn";
        initials_ = load(folder / "initials.json", "initials");
        finals_ = load(folder / "finals.json", "finals");
        tones_ = load(folder / "tones.json", "tones");
    }
    // "zh ong 1": initial, final and tone of one syllable, the initial "-"
    // when there is none.
    std::vector<std::string> syllable(const std::string& initial, const std::string& final_,
                                      const std::string& tone) const {
        std::vector<std::string> out;
        if (initial != "-") out.push_back(initials_.at(initial));
        out.push_back(finals_.at(final_));
        if (!tones_.at(tone).empty()) out.push_back(tones_.at(tone));
        return out;
    }

  private:
    static std::map<std::string, std::string> load(const std::filesystem::path& path,
                                                   const char* key) {
        std::ifstream in(path);
        const auto table = Json::parse(in);
        std::map<std::string, std::string> out;
        for (const auto& [name, cell] : table.at(key).items()) {
            // "c_1245" names the dots; an empty list writes nothing.
            out[name] = cell.is_string() ? cell.get<std::string>().substr(2) : std::string();
        }
        return out;
    }
    std::map<std::string, std::string> initials_;
    std::map<std::string, std::string> finals_;
    std::map<std::string, std::string> tones_;
};

std::vector<std::string> dots_of(const std::vector<ir::BrailleCell>& cells) {
    std::vector<std::string> out;
    for (const auto& cell : cells) {
        std::string dots;
        for (const int dot : cell.dots()) dots += std::to_string(dot);
        out.push_back(dots.empty() ? "0" : dots);
    }
    return out;
}

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(SplitThroughTheEngine, EveryPieceComesOutInBrailleWithABlankBetween) {
    const kelvara::pipeline::Pipeline pipe(
        kelvara::pipeline::PipelineOptions{.profile = "cn_current"});
    const auto block = std::make_shared<ir::Paragraph>(ir::BlockFields{.text = "中国队"});
    const BrailleCode code;
    const auto zhong = code.syllable("zh", "ong", "1");
    const auto guo = code.syllable("g", "uo", "2");
    const auto dui = code.syllable("d", "uei", "4");
    const std::vector<std::string> blank{"0"};

    const auto plain = pipe.translate_block(block);
    ASSERT_EQ(plain.braille_blocks.size(), 1u);
    // The frontend keeps 中国队 as one word, which the overrides below cut.
    ASSERT_EQ(plain.ir->inlines.size(), 1u);
    ASSERT_EQ(plain.ir->inlines[0]->surface, "中国队");
    EXPECT_EQ(dots_of(plain.braille_blocks[0].cells), join({zhong, guo, dui}));

    struct Case {
        Json payload;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{{"split_offsets", {2}}}, join({zhong, guo, blank, dui})},
        {{{"split_offsets", {1, 2}}}, join({zhong, blank, guo, blank, dui})},
        {{{"split_offsets", {1}}, {"pinyins", {"zhong4"}}},
         join({code.syllable("zh", "ong", "4"), blank, guo, dui})},
    };
    for (const auto& c : cases) {
        const std::vector<Override> overrides{make("split", c.payload, {0, 0}, "中国队")};
        std::vector<Override> verdict;
        kelvara::pipeline::TranslateBlockOptions options;
        options.ir_transformer = [&](ir::DocumentIR& d) {
            verdict = apply_overrides(d, overrides).overrides;
        };
        const auto compiled = pipe.translate_block(block, options);
        ASSERT_EQ(verdict.size(), 1u);
        EXPECT_EQ(verdict[0].anchor_state, AnchorState::active) << c.payload.dump();
        ASSERT_EQ(compiled.braille_blocks.size(), 1u);
        EXPECT_EQ(dots_of(compiled.braille_blocks[0].cells), c.expected) << c.payload.dump();
        for (const auto& warning : compiled.warnings)
            EXPECT_NE(warning.code, "MISSING_PINYIN") << c.payload.dump();
    }
}

// The heard case, in a sentence of a Debian manual: a corrected 了 keeps its
// reading in the braille after 完成了 is split.
TEST(SplitThroughTheEngine, ACorrectedReadingStaysInTheBrailleOfThePart) {
    const kelvara::pipeline::Pipeline pipe(
        kelvara::pipeline::PipelineOptions{.profile = "cn_current"});
    const auto block =
        std::make_shared<ir::Paragraph>(ir::BlockFields{.text = "现在你完成了对软件包的彻底测试"});
    const auto plain = pipe.translate_block(block);
    std::int64_t at = -1;
    for (std::size_t i = 0; i < plain.ir->inlines.size(); ++i) {
        if (plain.ir->inlines[i]->surface == "完成了") at = static_cast<std::int64_t>(i);
    }
    ASSERT_GE(at, 0) << "the frontend keeps 完成了 as one word";

    const BrailleCode code;
    const std::vector<std::string> blank{"0"};
    const auto liao = code.syllable("l", "iao", "3");
    const auto le = code.syllable("l", "e", "5");
    const auto cut = join({code.syllable("-", "uan", "2"), code.syllable("ch", "eng", "2"), blank});
    const auto holds = [](const std::vector<std::string>& cells,
                          const std::vector<std::string>& run) {
        return std::search(cells.begin(), cells.end(), run.begin(), run.end()) != cells.end();
    };
    const std::vector<Override> overrides{
        make("pinyin", {{"pinyin", "wan2 cheng2 liao3"}}, {0, at}, "完成了"),
        make("split", {{"split_offsets", {2}}}, {0, at}, "完成了")};
    std::vector<Override> verdict;
    kelvara::pipeline::TranslateBlockOptions options;
    options.ir_transformer = [&](ir::DocumentIR& d) {
        verdict = apply_overrides(d, overrides).overrides;
    };
    const auto compiled = pipe.translate_block(block, options);
    ASSERT_EQ(verdict.size(), 2u);
    EXPECT_EQ(verdict[0].anchor_state, AnchorState::active);
    EXPECT_EQ(verdict[1].anchor_state, AnchorState::active);
    ASSERT_EQ(compiled.braille_blocks.size(), 1u);
    const auto cells = dots_of(compiled.braille_blocks[0].cells);
    EXPECT_TRUE(holds(cells, join({cut, liao})));
    EXPECT_FALSE(holds(cells, join({cut, le})));
}

// The braille of a display formula whose override stands is the braille of the
// formula written that way in the source, compile after compile.
TEST(MathSourceThroughTheEngine, ADisplayFormulaOverrideHoldsOverTwoCompiles) {
    const kelvara::pipeline::Pipeline pipe(
        kelvara::pipeline::PipelineOptions{.profile = "cn_current"});
    const auto written = [&](const std::string& text) {
        const auto compiled = pipe.translate_block(math_block(text, "latex"));
        return dots_of(compiled.braille_blocks.at(0).cells);
    };
    const auto as_source = written("x^3");
    ASSERT_NE(as_source, written("x^2"));

    std::vector<Override> overrides{math_override(X_CUBED, {0}, "x^2")};
    for (int round = 0; round < 2; ++round) {
        kelvara::pipeline::TranslateBlockOptions options;
        std::vector<Override> verdict;
        options.ir_transformer = [&](ir::DocumentIR& d) {
            verdict = apply_overrides(d, overrides).overrides;
        };
        const auto compiled = pipe.translate_block(math_block("x^2", "latex"), options);
        ASSERT_EQ(verdict.size(), 1u);
        EXPECT_EQ(verdict[0].anchor_state, AnchorState::active) << round;
        EXPECT_EQ(dots_of(compiled.braille_blocks.at(0).cells), as_source) << round;
        overrides = verdict;
    }
}

// What a probe dialect saw of the call that read its formula.
struct ProbeSeen {
    std::string mode;
    std::string profile;
    int calls = 0;
};

// A dialect that notes the call it was read with and warns.
kelvara::api::math::DialectReader probe_dialect(std::shared_ptr<ProbeSeen> seen) {
    return [seen](std::string_view, const kelvara::api::math::DialectCall& call) {
        ++seen->calls;
        seen->mode = call.mode;
        seen->profile = call.profile;
        call.warn("PROBE_WARNING", "seen by the probe");
        return std::string("<math><mi>p</mi></math>");
    };
}

TEST(MathSourceThroughTheEngine, TheReparseUsesItsOwnContextAndItsWarningsGoNowhere) {
    auto seen = std::make_shared<ProbeSeen>();
    kelvara::api::math::register_dialect("probe", probe_dialect(seen));
    // Another profile than the one every re-parse names.
    const kelvara::pipeline::Pipeline pipe(kelvara::pipeline::PipelineOptions{.profile = "cn_ncb"});
    const std::vector<Override> overrides{
        math_override({{"new_source", "probe"}, {"new_surface", "p"}}, {0}, "x^2")};
    kelvara::pipeline::TranslateBlockOptions options;
    options.ir_transformer = [&](ir::DocumentIR& d) { apply_overrides(d, overrides); };
    const auto compiled = pipe.translate_block(math_block("x^2", "latex"), options);
    kelvara::api::math::unregister_dialect("probe");

    EXPECT_EQ(seen->calls, 1);
    EXPECT_EQ(seen->mode, "inline");
    EXPECT_EQ(seen->profile, "cn_current");
    const auto& block = static_cast<const ir::MathBlock&>(*compiled.ir);
    EXPECT_EQ(block.source, "probe");
    EXPECT_NE(tree_text(block.tree).find("<mi>p</mi>"), std::string::npos);
    for (const auto& warning : compiled.warnings) EXPECT_NE(warning.code, "PROBE_WARNING");
}

}  // namespace
