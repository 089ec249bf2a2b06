#include "kelvara_ide/ui/compile/internal/plan_stage.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kelvara/api/sources.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/ir/inline.hpp"
#include "kelvara/ir/serialize.hpp"
#include "kelvara/pipeline/digest.hpp"

namespace {

namespace ir = kelvara::ir;
using namespace kelvara_ide::domain;
using namespace kelvara_ide::ui::compile;
using kelvara::core::Json;
using kelvara::core::Span;
using Path = std::vector<std::int64_t>;

ir::BlockPtr para_at(std::optional<Span> span) {
    return std::make_shared<ir::Paragraph>(ir::BlockFields{.text = "x", .span = span});
}

ir::DocumentIR doc_of(std::vector<ir::BlockPtr> blocks) {
    return ir::DocumentIR(ir::DocumentFields{.blocks = std::move(blocks)});
}

Override ov(std::string id, Path path, OverrideStatus status = OverrideStatus::active,
            AnchorState state = AnchorState::active) {
    Override out;
    out.override_id = std::move(id);
    out.kind = "pinyin";
    out.payload = Json{{"reading", "ni3"}};
    out.block_path = std::move(path);
    out.surface = "你";
    out.status = status;
    out.anchor_state = state;
    return out;
}

Override document_scoped(std::string id, Path path) {
    Override out = ov(std::move(id), std::move(path));
    out.payload["scope"] = "document";
    return out;
}

// ---- block_at_cursor ----------------------------------------------------------

TEST(BlockAtCursor, FindsTheBlockByHalfOpenSpansGapsAndEnds) {
    // [0,5) [5,10) gap [12,20)
    const auto d = doc_of({para_at(Span(0, 5)), para_at(Span(5, 10)), para_at(Span(12, 20))});
    struct Case {
        std::int64_t cursor;
        std::size_t expected;
    };
    const std::vector<Case> cases = {
        {0, 0},  {3, 0},                      // inside the first
        {5, 1},                               // shared boundary: the later block
        {9, 1},  {10, 1}, {11, 1},            // gap: the nearest block starting before
        {12, 2}, {19, 2}, {20, 2}, {500, 2},  // inside, end and past the end
    };
    for (const auto& c : cases) {
        EXPECT_EQ(block_at_cursor(d, c.cursor), c.expected) << "cursor " << c.cursor;
    }
}

TEST(BlockAtCursor, BeforeEveryBlockGivesTheFirstBlockWithASpan) {
    const auto d = doc_of({para_at(std::nullopt), para_at(Span(3, 5)), para_at(Span(6, 8))});
    EXPECT_EQ(block_at_cursor(d, 0), 1u);
    EXPECT_EQ(block_at_cursor(d, -4), 1u);
    EXPECT_EQ(block_at_cursor(d, 7), 2u);
}

TEST(BlockAtCursor, AbsentWhenNoBlockHasASpan) {
    EXPECT_EQ(block_at_cursor(doc_of({}), 0), std::nullopt);
    EXPECT_EQ(block_at_cursor(doc_of({para_at(std::nullopt), para_at(std::nullopt)}), 0),
              std::nullopt);
}

// The tie-breaks of the cursor's block, one document per row.
TEST(BlockAtCursor, TieBreaksTable) {
    using Spans = std::vector<std::optional<Span>>;
    struct Case {
        const char* name;
        Spans spans;
        std::int64_t cursor;
        std::optional<std::size_t> expected;
    };
    const std::vector<Case> cases = {
        {"contiguous: boundary goes to the later", {Span(0, 5), Span(5, 9)}, 5, 1},
        {"contiguous: inside the first", {Span(0, 5), Span(5, 9)}, 4, 0},
        {"contiguous: end of text", {Span(0, 5), Span(5, 9)}, 9, 1},
        {"gap: right after the first", {Span(0, 5), Span(7, 9)}, 5, 0},
        {"gap: inside the gap", {Span(0, 5), Span(7, 9)}, 6, 0},
        {"before every block", {Span(3, 5), Span(7, 9)}, 0, 0},
        {"spanless first block never wins", {std::nullopt, Span(0, 4)}, 10, 1},
        {"no spans at all", {std::nullopt, std::nullopt}, 0, std::nullopt},
        {"no blocks", {}, 0, std::nullopt},
        {"empty span holds nothing", {Span(5, 5), Span(5, 9)}, 5, 1},
        {"empty span is a block before the cursor", {Span(0, 5), Span(5, 5), Span(8, 9)}, 6, 1},
        {"heading text after its marker", {Span(0, 5), Span(9, 12)}, 7, 0},
        {"overlap: the first holding block wins", {Span(0, 10), Span(2, 8)}, 4, 0},
        {"overlap: a later block that starts earlier still replaces",
         {Span(1, 2), Span(0, 1)},
         3,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ir::BlockPtr> blocks;
        for (const auto& span : c.spans) blocks.push_back(para_at(span));
        EXPECT_EQ(block_at_cursor(doc_of(std::move(blocks)), c.cursor), c.expected);
    }
}

// ---- overrides_by_block -------------------------------------------------------

TEST(OverridesByBlock, RebasesBucketsAndKeepsOrder) {
    const std::vector<Override> input = {
        ov("a", {1, 4}),
        ov("empty", {}),
        ov("far", {3, 0}),
        ov("negative", {-1, 0}),
        document_scoped("doc", {2, 7}),
        ov("b", {1, 0}),
        ov("c", {0}),
    };
    const auto buckets = overrides_by_block(input, 3);
    ASSERT_EQ(buckets.size(), 3u);
    auto ids = [](const std::vector<Override>& bucket) {
        std::vector<std::string> out;
        for (const auto& o : bucket) out.push_back(o.override_id);
        return out;
    };
    EXPECT_EQ(ids(buckets[0]), (std::vector<std::string>{"doc", "c"}));
    EXPECT_EQ(ids(buckets[1]), (std::vector<std::string>{"a", "doc", "b"}));
    EXPECT_EQ(ids(buckets[2]), (std::vector<std::string>{"doc"}));
    EXPECT_EQ(buckets[1][0].block_path, (Path{0, 4}));
    EXPECT_EQ(buckets[1][2].block_path, (Path{0, 0}));
    EXPECT_EQ(buckets[0][1].block_path, (Path{0}));
    // The document-scoped copy: 0 then the old path without its first step.
    for (const auto& bucket : buckets) {
        const auto& doc_copy = bucket[bucket[0].override_id == "doc" ? 0 : 1];
        EXPECT_EQ(doc_copy.block_path, (Path{0, 7}));
    }
    // The input is untouched.
    EXPECT_EQ(input[0].block_path, (Path{1, 4}));
    EXPECT_EQ(input[4].block_path, (Path{2, 7}));
}

TEST(OverridesByBlock, DocumentScopedWithAnEmptyPathGoesEverywhereAtZero) {
    const auto buckets = overrides_by_block({document_scoped("d", {})}, 2);
    ASSERT_EQ(buckets.size(), 2u);
    for (const auto& bucket : buckets) {
        ASSERT_EQ(bucket.size(), 1u);
        EXPECT_EQ(bucket[0].block_path, (Path{0}));
    }
    EXPECT_TRUE(overrides_by_block({ov("x", {0})}, 0).empty());
}

// Nothing is filtered by status or anchor state; block_count 0 drops all.
TEST(OverridesByBlock, EveryStatusLandsAndNoBlocksMeansNoBuckets) {
    const std::vector<Override> input = {
        ov("revoked", {0, 1}, OverrideStatus::revoked),
        ov("lost", {1}, OverrideStatus::active, AnchorState::lost),
        ov("draft", {1, 2}, OverrideStatus::draft),
        document_scoped("doc", {}),
    };
    const auto buckets = overrides_by_block(input, 2);
    ASSERT_EQ(buckets.size(), 2u);
    ASSERT_EQ(buckets[0].size(), 2u);
    EXPECT_EQ(buckets[0][0].override_id, "revoked");
    EXPECT_EQ(buckets[0][0].block_path, (Path{0, 1}));
    EXPECT_EQ(buckets[0][0].status, OverrideStatus::revoked);
    ASSERT_EQ(buckets[1].size(), 3u);
    EXPECT_EQ(buckets[1][0].block_path, (Path{0}));
    EXPECT_EQ(buckets[1][0].anchor_state, AnchorState::lost);
    EXPECT_EQ(buckets[1][1].block_path, (Path{0, 2}));
    EXPECT_EQ(buckets[1][2].override_id, "doc");
    // A copy differs from its record only in the path.
    Override back = buckets[1][1];
    back.block_path = input[2].block_path;
    EXPECT_EQ(back, input[2]);

    EXPECT_TRUE(overrides_by_block(input, 0).empty());
}

// ---- applicability and keys --------------------------------------------------

TEST(Applicability, ActiveStatusAndAnAnchorThatIsNotLost) {
    struct Case {
        OverrideStatus status;
        AnchorState state;
        bool expected;
    };
    const std::vector<Case> cases = {
        {OverrideStatus::active, AnchorState::active, true},
        {OverrideStatus::active, AnchorState::stale, true},
        {OverrideStatus::active, AnchorState::lost, false},
        {OverrideStatus::revoked, AnchorState::active, false},
        {OverrideStatus::draft, AnchorState::active, false},
        {OverrideStatus::superseded, AnchorState::stale, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_applicable(ov("x", {0}, c.status, c.state)), c.expected);
    }
    const auto kept = applicable_overrides(
        {ov("a", {0}), ov("lost", {0}, OverrideStatus::active, AnchorState::lost),
         ov("b", {0}, OverrideStatus::active, AnchorState::stale),
         ov("revoked", {0}, OverrideStatus::revoked)});
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].override_id, "a");
    EXPECT_EQ(kept[1].override_id, "b");
}

TEST(PlannedCacheKey, BareDigestWithoutOverridesThenEachIdWithItsContentDigest) {
    const std::string digest = kelvara::pipeline::sha256_hex("block");
    EXPECT_EQ(planned_cache_key(digest, {}), digest);

    const Override a = ov("A", {0, 1});
    const Override b = ov("B", {0, 2});
    const std::string key = planned_cache_key(digest, {a, b});
    const std::string prefix = digest + "|A:";
    ASSERT_EQ(key.rfind(prefix, 0), 0u) << key;
    const auto bar = key.find("|B:", prefix.size());
    ASSERT_NE(bar, std::string::npos) << key;
    // "|A:" + 64 hex digits, then "|B:" + 64 hex digits.
    EXPECT_EQ(bar, prefix.size() + 64);
    EXPECT_EQ(key.size(), bar + 3 + 64);
    EXPECT_EQ(key, digest + "|" + override_salt(a) + "|" + override_salt(b));
    // Order follows the given list.
    EXPECT_NE(planned_cache_key(digest, {b, a}), key);
}

TEST(PlannedCacheKey, ChangesWithWhatTheOverrideDoesNotWithBookkeeping) {
    const Override base = ov("A", {0, 1});
    const std::string key = override_salt(base);

    Override payload = base;
    payload.payload["reading"] = "ni2";
    Override path = base;
    path.block_path = {0, 2};
    Override surface = base;
    surface.surface = "他";
    Override kind = base;
    kind.kind = "split";
    for (const auto* changed : {&payload, &path, &surface, &kind}) {
        EXPECT_NE(override_salt(*changed), key);
    }

    // A note or an anchor verdict between active and stale changes no braille.
    Override note = base;
    note.note = "checked";
    Override stale = base;
    stale.anchor_state = AnchorState::stale;
    EXPECT_EQ(override_salt(note), key);
    EXPECT_EQ(override_salt(stale), key);
}

// ---- reparse_markdown ----------------------------------------------------------

std::vector<ir::BlockPtr> full_parse(const std::string& text) {
    return kelvara::api::sources::parse_markdown(text, "zh", "cn_current").blocks;
}

const std::string SAMPLE_MARKDOWN =
    "# 标题\n\n第一段文字，\n续行。\n\n## 小节\n\n- 项目一\n- 项目二\n  - 嵌套项\n- 项目三\n\n"
    "| 甲 | 乙 |\n|---|---|\n| 一 | 二 |\n\n> 引用一行\n> 引用两行\n\n```\ncode 𠀀 line\n```\n\n"
    "1. 第一\n2. 第二\n\n最后一段。\n\n![图](media/a.png)\n\n结尾段落😀。\n";

// Applies one edit and checks the incremental parse against a full parse.
void expect_like_full_parse(const std::string& before, const std::string& after,
                            const std::string& what) {
    const auto previous = full_parse(before);
    const auto expected = full_parse(after);
    const auto got = reparse_markdown(before, previous, after);
    if (!got) return;  // a full parse is always allowed
    ASSERT_EQ(got->blocks.size(), expected.size()) << what;
    ASSERT_EQ(got->carried_from.size(), expected.size()) << what;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_TRUE(*got->blocks[i] == *expected[i])
            << what << ": block " << i << "\n got " << to_dict(*got->blocks[i]).dump() << "\n want "
            << to_dict(*expected[i]).dump() << "\n span " << got->blocks[i]->span->to_string()
            << " vs " << expected[i]->span->to_string();
        const auto from = got->carried_from[i];
        if (from >= 0) {
            ASSERT_LT(static_cast<std::size_t>(from), previous.size());
            EXPECT_EQ(previous[static_cast<std::size_t>(from)]->text, expected[i]->text) << what;
        }
    }
}

// The labels an answer read are handed to the next edit's reparse, which
// reads the long text for them no more and answers as a full parse does.
TEST(PlanStageReparse, LabelsReadForOneEditServeTheNext) {
    std::string text;
    for (int k = 0; k < 30; ++k) text += "段落" + std::to_string(k) + "见[甲]。\n\n";
    text += "[甲]: /u\n";
    const auto previous = full_parse(text);
    std::string after = text;
    after.insert(after.find("段落10"), "新");
    const auto first = reparse_markdown(text, previous, after);
    ASSERT_TRUE(first.has_value());
    ASSERT_NE(first->labels, nullptr);
    std::string last = after;
    last.insert(last.find("段落20"), "又");
    const auto second = reparse_markdown(after, first->blocks, last, false, false, false, nullptr,
                                         std::nullopt, false, nullptr, first->labels);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->labels.get(), first->labels.get());
    const auto expected = full_parse(last);
    ASSERT_EQ(second->blocks.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE(*second->blocks[i] == *expected[i]) << i;
    }
}

TEST(ReparseMarkdown, EditsGiveTheFullParseAndCarryTheUntouchedBlocks) {
    const std::string text = SAMPLE_MARKDOWN;
    struct Edit {
        std::string find;
        std::string replace;
    };
    const std::vector<Edit> edits = {
        {"第一段文字", "第一段改过的文字"},            // inside a paragraph
        {"续行。", "续行。\n\n新段落。"},              // splits off a paragraph
        {"\n\n## 小节", "\n## 小节"},                  // joins a heading to the paragraph
        {"## 小节", "小节"},                           // a heading becomes paragraph text
        {"- 项目二", "- 项目二改"},                    // a list item
        {"  - 嵌套项", "嵌套项"},                      // leaves the list
        {"|---|---|", "|---|"},                        // breaks the table
        {"```\ncode", "code"},                         // removes a fence opener
        {"结尾段落", "```\n结尾段落"},                 // opens a fence that never closes
        {"最后一段。", ""},                            // empties a paragraph
        {"# 标题\n\n", ""},                            // removes the first block
        {"结尾段落😀。\n", "结尾段落😀。\n\n追加。\n"},  // appends at the end
    };
    for (const auto& edit : edits) {
        std::string after = text;
        const auto at = after.find(edit.find);
        ASSERT_NE(at, std::string::npos) << edit.find;
        after.replace(at, edit.find.size(), edit.replace);
        expect_like_full_parse(text, after, edit.find + " -> " + edit.replace);
    }
}

TEST(ReparseMarkdown, AParagraphEditFarFromTheEndReparsesLittleAndCarriesTheRest) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "第" + std::to_string(i) + "段，一些文字。\n\n";
    const auto previous = full_parse(text);
    std::string after = text;
    after.insert(after.find("第100段") + std::string("第100段").size(), "插入");
    const auto got = reparse_markdown(text, previous, after);
    ASSERT_TRUE(got.has_value());
    const auto expected = full_parse(after);
    ASSERT_EQ(got->blocks.size(), expected.size());
    std::size_t fresh = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE(*got->blocks[i] == *expected[i]) << i;
        if (got->carried_from[i] < 0) ++fresh;
    }
    EXPECT_LE(fresh, 5u);
    EXPECT_EQ(got->blocks[0].get(), previous[0].get()) << "blocks before the edit are the same";
    EXPECT_EQ(got->carried_from[150], 150);
    EXPECT_EQ(got->blocks[150]->span->start(), previous[150]->span->start() + 2);
}

TEST(ReparseMarkdown, ALongTailAfterTheEditIsMovedExactlyAsAFullParseHasIt) {
    // Thousands of blocks after the edit: enough that the tail is moved in
    // several shares, each of which must match the full parse block by block.
    std::string text;
    for (int i = 0; i < 3000; ++i) {
        text += i % 7 == 0 ? "## 节" + std::to_string(i) + "\n\n"
                           : "第" + std::to_string(i) + "段，文字。\n\n";
    }
    const auto previous = full_parse(text);
    struct Edit {
        std::string after;
        std::int64_t delta;  // code points the tail moves by
    };
    std::string grown = text;
    grown.insert(grown.find("第10段") + std::string("第10段").size(), "插入");
    std::string split = text;
    split.insert(split.find("第20段，文字。") + std::string("第20段，文字。").size(), "\n\n新段。");
    std::string shrunk = text;
    shrunk.erase(shrunk.find("第30段"), std::string("第30段，文字。\n\n").size());
    for (const auto& [after, delta] : std::vector<Edit>{{grown, 2}, {split, 5}, {shrunk, -10}}) {
        const auto got = reparse_markdown(text, previous, after);
        ASSERT_TRUE(got.has_value()) << delta;
        const auto expected = full_parse(after);
        ASSERT_EQ(got->blocks.size(), expected.size()) << delta;
        ASSERT_EQ(got->carried_from.size(), expected.size()) << delta;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            ASSERT_TRUE(*got->blocks[i] == *expected[i]) << delta << " block " << i;
        }
        // The last block is the last previous one, moved by the edit.
        EXPECT_EQ(got->carried_from.back(), static_cast<std::int64_t>(previous.size() - 1));
        EXPECT_EQ(got->blocks.back()->span->start(), previous.back()->span->start() + delta);
        EXPECT_NE(got->blocks.back().get(), previous.back().get());
    }
}

// A text longer than the stretch an edit re-reads, so that what lies past
// that stretch matters: `head`, then numbered paragraphs up to about
// `bytes`, then `tail`.
std::string long_markdown(const std::string& head, std::size_t bytes, const std::string& tail) {
    std::string text = head;
    for (int i = 0; text.size() < bytes; ++i) {
        text += "第" + std::to_string(i) + "段，shell 的 $$ 是进程号，$? 是状态。\n\n";
    }
    return text + tail;
}

TEST(ReparseMarkdown, DollarSignsInsideALineStillLetAnEditBeReparsedAlone) {
    // "$$" in running text opens no formula: the edit is re-read on its own.
    const std::string text = long_markdown("", 200 * 1024, "");
    const auto previous = full_parse(text);
    std::string after = text;
    after.insert(after.find("第100段") + std::string("第100段").size(), "插入");
    const auto got = reparse_markdown(text, previous, after);
    ASSERT_TRUE(got.has_value());
    const auto expected = full_parse(after);
    ASSERT_EQ(got->blocks.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_TRUE(*got->blocks[i] == *expected[i]) << i;
    }
    EXPECT_EQ(got->carried_from[500], 500);
}

TEST(ReparseMarkdown, FenceLinesNearAnEditInALongTextGiveTheFullParse) {
    // Formula fences whose closing line lies far past the edit, beyond what
    // an edit re-reads; each edit must give exactly the full parse.
    struct Case {
        std::string what;
        std::string text;
        std::string find;
        std::string replace;
    };
    const std::string opener_after_edit =
        "编辑这里。\n\n$$\na+b\n" + long_markdown("", 90 * 1024, "$$\n\n结尾。\n");
    const std::string unclosed_after_edit =
        "编辑这里。\n\n$$ a+b\n\n" + long_markdown("", 90 * 1024, "结尾。\n");
    const std::vector<Case> cases = {
        {"edit before an opener closed far away", opener_after_edit, "编辑这里", "改过这里"},
        {"edit inside a formula closed far away", opener_after_edit, "a+b", "a-b"},
        {"edit closes an open fence", unclosed_after_edit, "编辑这里。", "编辑这里。\n\n$$"},
        {"edit makes a fence line of a dollar line",
         "前文。\n\n$ 一元\n\n" + long_markdown("", 90 * 1024, "$$\n"), "$ 一元", "$$ 一元"},
        {"edit removes a closing line", opener_after_edit + "后文。\n\n$$\n", "$$\n\n结尾。",
         "\n\n结尾。"},
        {"edit splits a line into a fence line",
         "段落 $$ 中间。\n\n" + long_markdown("", 90 * 1024, "$$\n"), "段落 $$", "段落\n$$"},
        {"edit lifts a fence line out of a list item",
         "- 项\n  $$\n\n段落。\n\n" + long_markdown("", 90 * 1024, "$$\n"), "- 项", "项"},
        {"edit before a one-line formula",
         "编辑这里。\n\n$$ x^2 $$\n\n" + long_markdown("", 90 * 1024, "$$\n"), "编辑这里",
         "改过这里"},
    };
    for (const auto& c : cases) {
        std::string after = c.text;
        const auto at = after.find(c.find);
        ASSERT_NE(at, std::string::npos) << c.what;
        after.replace(at, c.find.size(), c.replace);
        expect_like_full_parse(c.text, after, c.what);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(ReparseMarkdown, RandomEditsNeverDisagreeWithAFullParse) {
    std::mt19937 rng(20261218);
    const std::vector<std::string> snippets = {"\n",  "\n\n", "#",     "# ",  "- ", "  - ",
                                               "1. ", "|",    "|---|", "```", "> ", "字",
                                               "😀",   " ",    "a",     "$$"};
    std::string text = SAMPLE_MARKDOWN + SAMPLE_MARKDOWN;
    for (int round = 0; round < 400; ++round) {
        std::string after = text;
        const std::size_t at = std::uniform_int_distribution<std::size_t>(0, after.size())(rng);
        std::size_t pos = at;
        // Keep to character boundaries.
        while (pos < after.size() && (static_cast<unsigned char>(after[pos]) & 0xC0) == 0x80) ++pos;
        if (rng() % 2 == 0 && pos < after.size()) {
            std::size_t end = pos + 1 + rng() % 6;
            while (end < after.size() && (static_cast<unsigned char>(after[end]) & 0xC0) == 0x80)
                ++end;
            after.erase(pos, std::min(end, after.size()) - pos);
        } else {
            after.insert(pos, snippets[rng() % snippets.size()]);
        }
        expect_like_full_parse(text, after, "round " + std::to_string(round));
        if (::testing::Test::HasFatalFailure()) return;
        text = std::move(after);
        if (text.size() > 4000) text = SAMPLE_MARKDOWN;
    }
}

TEST(ShiftBlockSpans, MovesEveryDocumentSpanButTheCellsOwn) {
    const auto blocks = full_parse("前\n\n| 甲 | 乙 |\n|---|---|\n| 一 | 二 |\n\n- 一\n  - 二\n");
    ASSERT_EQ(blocks.size(), 3u);
    const auto table = shift_block_spans(blocks[1], 5);
    EXPECT_EQ(table->span, blocks[1]->span->shift(5));
    EXPECT_FALSE(blocks[1]->blocks[0]->span.has_value()) << "rows have no span of their own";
    EXPECT_EQ(table->blocks[0]->blocks[0]->span, blocks[1]->blocks[0]->blocks[0]->span);
    const auto list = shift_block_spans(blocks[2], 5);
    EXPECT_EQ(list->blocks[0]->span, blocks[2]->blocks[0]->span->shift(5));
    EXPECT_EQ(shift_block_spans(blocks[0], 0).get(), blocks[0].get());
}

// ---- the per-pass plan ---------------------------------------------------------

namespace plan_tests {

// The buckets as the planning rule states them, written out plainly: what
// OverridePlan must give block by block.
std::vector<std::vector<Override>> reference_buckets(const std::vector<Override>& overrides,
                                                     std::size_t block_count) {
    std::vector<std::vector<Override>> out(block_count);
    for (const auto& item : overrides) {
        Override copy = item;
        if (copy.block_path.empty()) {
            if (!is_document_scoped(item)) continue;
            copy.block_path = {0};
        }
        const auto first = item.block_path.empty() ? 0 : item.block_path.front();
        copy.block_path.front() = 0;
        for (std::size_t b = 0; b < block_count; ++b) {
            if (is_document_scoped(item) || first == static_cast<std::int64_t>(b)) {
                out[b].push_back(copy);
            }
        }
    }
    return out;
}

// A list of `count` overrides of every scope, status and anchor state, drawn
// from a seeded generator.
std::vector<Override> generated_overrides(unsigned seed, std::size_t count,
                                          std::size_t block_count) {
    std::mt19937 random(seed);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    const std::vector<OverrideStatus> statuses = {OverrideStatus::active, OverrideStatus::active,
                                                  OverrideStatus::revoked,
                                                  OverrideStatus::superseded};
    const std::vector<AnchorState> states = {AnchorState::active, AnchorState::stale,
                                             AnchorState::lost};
    std::vector<Override> out;
    for (std::size_t i = 0; i < count; ++i) {
        Path path;
        const std::size_t length = pick(3);
        for (std::size_t k = 0; k < length; ++k) {
            path.push_back(static_cast<std::int64_t>(pick(block_count + 2)) - 1);
        }
        Override item =
            ov("id" + std::to_string(i % (count - 2)), path, statuses[pick(4)], states[pick(3)]);
        item.payload["reading"] = "r" + std::to_string(pick(3));
        if (pick(3) == 0) item.payload["scope"] = "document";
        out.push_back(std::move(item));
    }
    return out;
}

TEST(OverridePlan, AgreesWithThePlanningRuleOnGeneratedLists) {
    const std::string digest = kelvara::pipeline::sha256_hex("block");
    SaltMemo memo;
    for (unsigned seed = 1; seed <= 25; ++seed) {
        SCOPED_TRACE(seed);
        const std::size_t blocks = seed % 5;
        const auto input = generated_overrides(seed, 12, blocks);
        const auto expected = reference_buckets(input, blocks);
        EXPECT_EQ(overrides_by_block(input, blocks), expected);
        // With and without remembered salts, for two rounds in a row.
        for (SaltMemo* salts : {static_cast<SaltMemo*>(nullptr), &memo, &memo}) {
            const OverridePlan plan(input, blocks, salts);
            for (std::size_t b = 0; b < blocks; ++b) {
                SCOPED_TRACE(b);
                EXPECT_EQ(plan.bucket(b), expected[b]);
                const auto applicable = applicable_overrides(expected[b]);
                EXPECT_EQ(plan.applicable(b), applicable);
                EXPECT_EQ(plan.has_applicable(b), !applicable.empty());
                const auto key = planned_cache_key(digest, applicable);
                EXPECT_EQ(plan.cache_key(digest, b), key);
                EXPECT_TRUE(plan.key_matches(key, digest, b));
                EXPECT_FALSE(plan.key_matches(key + "x", digest, b));
                EXPECT_FALSE(plan.key_matches(key.substr(0, key.size() - 1), digest, b));
                EXPECT_FALSE(plan.key_matches(key, digest + "0", b));
            }
        }
    }
}

TEST(OverridePlan, TellsAnUnchangedKeyFromThePlansAsTheKeysDo) {
    const std::string digest = kelvara::pipeline::sha256_hex("block");
    const std::size_t blocks = 4;
    std::size_t same = 0;
    std::size_t different = 0;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        const auto before = generated_overrides(seed, 12, blocks);
        // The same list with one record changed: its payload, its path, its
        // scope or its state.
        auto after = before;
        auto& changed = after[seed % after.size()];
        switch (seed % 4) {
            case 0:
                changed.payload["reading"] = "x";
                break;
            case 1:
                changed.block_path = {static_cast<std::int64_t>(seed % blocks), 7};
                break;
            case 2:
                changed.payload["scope"] = "document";
                break;
            default:
                changed.anchor_state = AnchorState::lost;
                break;
        }
        const OverridePlan old_plan(before, blocks);
        for (const std::vector<Override>* list :
             {&before, static_cast<const std::vector<Override>*>(&after)}) {
            const OverridePlan plan(*list, blocks);
            const bool same_document = plan.same_document_token(old_plan);
            for (std::size_t b = 0; b < blocks; ++b) {
                for (std::size_t other = 0; other < blocks; ++other) {
                    const bool same_key =
                        plan.cache_key(digest, b) == old_plan.cache_key(digest, other);
                    if (!plan.has_applicable(b) || !old_plan.has_applicable(other)) continue;
                    ++(same_key ? same : different);
                    EXPECT_EQ(same_document && plan.same_own_parts(b, old_plan, other), same_key)
                        << b << " " << other;
                }
            }
        }
    }
    EXPECT_GT(same, 40u);
    EXPECT_GT(different, 40u);
}

TEST(PlannedCacheKey, DocumentScopedOverridesStandTogetherAndKeepTheirPlace) {
    const std::string digest = kelvara::pipeline::sha256_hex("block");
    const Override a = ov("A", {0, 1});
    const Override d1 = document_scoped("D1", {0, 3});
    const Override d2 = document_scoped("D2", {0});
    const std::string key = planned_cache_key(digest, {d1, a, d2});
    // The block hash, one digest for the document-wide pair, then the
    // block's own override after the one document-wide override before it.
    const std::string prefix = digest + "|document:";
    ASSERT_EQ(key.rfind(prefix, 0), 0u) << key;
    EXPECT_EQ(key.substr(prefix.size() + 64), "|1/" + override_salt(a));
    // Order among them still counts.
    EXPECT_NE(planned_cache_key(digest, {a, d1, d2}), key);
    EXPECT_NE(planned_cache_key(digest, {d2, a, d1}), key);
    // A document-wide override acts wherever its surface stands: its path
    // does not change the key, its payload does.
    Override moved = d1;
    moved.block_path = {0, 9};
    EXPECT_EQ(planned_cache_key(digest, {moved, a, d2}), key);
    Override reread = d1;
    reread.payload["reading"] = "ni2";
    EXPECT_NE(planned_cache_key(digest, {reread, a, d2}), key);
    // A block's own override keeps its path in the key.
    Override shifted = a;
    shifted.block_path = {0, 2};
    EXPECT_NE(planned_cache_key(digest, {d1, shifted, d2}), key);
}

TEST(SaltMemo, GivesTheSaltOfTheRecordAsItIsNow) {
    SaltMemo memo;
    Override a = ov("A", {4, 1});
    Override rebased = a;
    rebased.block_path = {0, 1};
    EXPECT_EQ(memo.rebased_salt(a), override_salt(rebased));
    memo.next_round();
    // Each change of what the salt reads is seen; the same record after a
    // round without it is worked out again.
    a.payload["reading"] = "ni2";
    rebased.payload = a.payload;
    EXPECT_EQ(memo.rebased_salt(a), override_salt(rebased));
    a.surface = "他";
    rebased.surface = a.surface;
    EXPECT_EQ(memo.rebased_salt(a), override_salt(rebased));
    a.block_path = {4, 2};
    rebased.block_path = {0, 2};
    EXPECT_EQ(memo.rebased_salt(a), override_salt(rebased));
    memo.next_round();
    memo.next_round();
    EXPECT_EQ(memo.rebased_salt(a), override_salt(rebased));
}

// ---- re-anchoring against a whole document, remembered ---------------------

ir::InlinePtr word(const std::string& surface) { return std::make_shared<ir::Word>(surface); }

ir::BlockPtr words(std::initializer_list<const char*> surfaces) {
    std::vector<ir::InlinePtr> inlines;
    for (const auto* surface : surfaces) inlines.push_back(word(surface));
    return std::make_shared<ir::Paragraph>(ir::BlockFields{.inlines = std::move(inlines)});
}

std::shared_ptr<const ir::DocumentIR> doc_ptr(std::vector<ir::BlockPtr> blocks) {
    return std::make_shared<const ir::DocumentIR>(ir::DocumentFields{.blocks = std::move(blocks)});
}

Override anchored(std::string id, Path path, std::string surface) {
    Override out = ov(std::move(id), std::move(path));
    out.surface = std::move(surface);
    return out;
}

TEST(LostAnchorMemo, AnswersExactlyAsAWalkOverTheWholeDocument) {
    // "行" stands twice, so an override whose place is gone is lost; "走"
    // stands once.
    const auto b0 = words({"银", "行"});
    const auto b1 = words({"行", "人"});
    const auto b2 = words({"走"});
    const auto b3 = words({"书"});
    const auto first = doc_ptr({b0, b1, b2, b3});
    const Override lost_one = anchored("lost", {2, 0}, "行");
    const Override moved_away = anchored("gone", {2, 0}, "马");

    struct Round {
        const char* name;
        std::shared_ptr<const ir::DocumentIR> doc;
        Override ov;
        bool remembered;
    };
    const auto edited_plain = words({"书", "本"});
    const auto edited_with_surface = words({"书", "马"});
    const std::vector<Round> rounds = {
        {"a block without the surface changed", doc_ptr({b0, b1, b2, edited_plain}), lost_one,
         true},
        {"a changed block now holds the surface", doc_ptr({b0, b1, b2, edited_with_surface}),
         moved_away, false},
        {"a changed block held the surface before", doc_ptr({b0, words({"人"}), b2, b3}), lost_one,
         false},
        {"the recorded block changed, its place still empty", doc_ptr({b0, b1, words({"跑"}), b3}),
         lost_one, true},
        {"the recorded block changed to hold the surface there",
         doc_ptr({b0, b1, words({"行"}), b3}), lost_one, true},
        {"a block added at the end", doc_ptr({b0, b1, b2, b3, words({"书"})}), lost_one, true},
        {"a block added at the end holds the surface", doc_ptr({b0, b1, b2, b3, words({"马"})}),
         moved_away, false},
        {"a block added in front: the recorded place names another block",
         doc_ptr({words({"书"}), b0, b1, b2, b3}), lost_one, true},
        {"a block taken out before the recorded one", doc_ptr({b1, b2, b3}), lost_one, false},
        {"every block changed",
         doc_ptr({words({"甲"}), words({"乙"}), words({"丙"}), words({"丁"})}), lost_one, false},
        // Its two places stay where they were: what the changed block holds
        // does not matter.
        {"a changed block gains the surface while two places stay",
         doc_ptr({b0, b1, b2, words({"书", "行"})}), lost_one, true},
    };
    for (const auto& round : rounds) {
        SCOPED_TRACE(round.name);
        LostAnchorMemo memo;
        memo.start(first);
        const auto judged = memo.reanchor(*first, round.ov);
        EXPECT_EQ(judged, reanchor(*first, round.ov));
        ASSERT_EQ(judged.anchor_state, AnchorState::lost);
        memo.finish();

        memo.start(round.doc);
        const auto again = memo.reanchor(*round.doc, round.ov);
        EXPECT_EQ(again, reanchor(*round.doc, round.ov));
        EXPECT_EQ(memo.remembered(), round.remembered ? 1u : 0u);
        memo.finish();
    }
}

// The two places an override was lost for are followed from round to round
// as blocks come and go around them; once one of them changes, the whole
// document is walked again, and the places it finds are followed next.
TEST(LostAnchorMemo, TwoPlacesAreFollowedUntilOneOfThemChanges) {
    const auto b0 = words({"银", "行"});
    const auto b1 = words({"行", "人"});
    const auto b2 = words({"走"});
    const auto b3 = words({"书"});
    const auto gained = words({"书", "行"});
    const auto front = words({"前"});
    const Override item = anchored("x", {3, 0}, "行");
    struct Round {
        const char* name;
        std::shared_ptr<const ir::DocumentIR> doc;
        std::size_t remembered;
    };
    const std::vector<Round> rounds = {
        {"the first walk", doc_ptr({b0, b1, b2, b3}), 0},
        {"the recorded block changed and holds the surface", doc_ptr({b0, b1, b2, gained}), 1},
        {"a block added in front moves both places", doc_ptr({front, b0, b1, b2, gained}), 1},
        {"a block holding one place taken out", doc_ptr({front, b1, b2, gained}), 0},
        {"the places found by that walk are followed", doc_ptr({front, b1, words({"跑"}), gained}),
         1},
    };
    LostAnchorMemo memo;
    for (const auto& round : rounds) {
        SCOPED_TRACE(round.name);
        memo.start(round.doc);
        const auto judged = memo.reanchor(*round.doc, item);
        EXPECT_EQ(judged, reanchor(*round.doc, item));
        EXPECT_EQ(judged.anchor_state, AnchorState::lost);
        EXPECT_EQ(memo.remembered(), round.remembered);
        memo.finish();
    }
}

TEST(LostAnchorMemo, AChangedOverrideOrAnUnseenOneIsWalkedAgain) {
    const auto b0 = words({"行", "行"});
    const auto b1 = words({"书"});
    const auto first = doc_ptr({b0, b1});
    const auto second = doc_ptr({b0, words({"本"})});
    Override item = anchored("x", {1, 0}, "行");
    item.block_path = {0, 5};

    LostAnchorMemo memo;
    memo.start(first);
    ASSERT_EQ(memo.reanchor(*first, item).anchor_state, AnchorState::lost);
    memo.finish();
    Override reread = item;
    reread.payload["reading"] = "hang2";
    memo.start(second);
    EXPECT_EQ(memo.reanchor(*second, reread), reanchor(*second, reread));
    EXPECT_EQ(memo.remembered(), 0u);
    memo.finish();
    // The changed record was remembered in its turn.
    const auto third = doc_ptr({b0, words({"人"})});
    memo.start(third);
    EXPECT_EQ(memo.reanchor(*third, reread), reanchor(*third, reread));
    EXPECT_EQ(memo.remembered(), 1u);
    memo.finish();
    // A round that did not ask for it forgets it.
    memo.start(doc_ptr({b0, words({"木"})}));
    memo.finish();
    const auto fifth = doc_ptr({b0, words({"水"})});
    memo.start(fifth);
    EXPECT_EQ(memo.reanchor(*fifth, reread), reanchor(*fifth, reread));
    EXPECT_EQ(memo.remembered(), 0u);
    memo.finish();
}

// Repeated paragraphs share one block object: the memo tells blocks by
// their places, so its answers are still those of a walk over the whole
// document as copies come and go.
TEST(LostAnchorMemo, OneBlockObjectInSeveralPlacesIsJudgedPlaceByPlace) {
    const auto same = words({"银", "行"});
    const auto b1 = words({"走"});
    const auto b3 = words({"书"});
    const auto first = doc_ptr({same, b1, same, b3});
    const Override item = anchored("x", {3, 0}, "行");
    struct Round {
        const char* name;
        std::shared_ptr<const ir::DocumentIR> doc;
        AnchorState state;
        std::size_t remembered;
    };
    const std::vector<Round> rounds = {
        {"a block beside the copies changed", doc_ptr({same, b1, same, words({"本"})}),
         AnchorState::lost, 1},
        {"a third copy added", doc_ptr({same, b1, same, b3, same}), AnchorState::lost, 1},
        {"the first copy taken out", doc_ptr({b1, same, b3}), AnchorState::stale, 0},
        {"the second copy replaced", doc_ptr({same, b1, words({"人"}), b3}), AnchorState::stale, 0},
    };
    for (const auto& round : rounds) {
        SCOPED_TRACE(round.name);
        LostAnchorMemo memo;
        memo.start(first);
        const auto judged = memo.reanchor(*first, item);
        ASSERT_EQ(judged, reanchor(*first, item));
        ASSERT_EQ(judged.anchor_state, AnchorState::lost);
        memo.finish();

        memo.start(round.doc);
        const auto again = memo.reanchor(*round.doc, item);
        EXPECT_EQ(again, reanchor(*round.doc, item));
        EXPECT_EQ(again.anchor_state, round.state);
        EXPECT_EQ(memo.remembered(), round.remembered);
        memo.finish();
    }
}

}  // namespace plan_tests

}  // namespace

namespace {

// An editor's text with its numbered states, reporting changes as the
// source pane does: each change's splices apply in order, from the state
// the last report left.
struct Editor {
    std::string text;
    std::uint64_t stream = 7;
    std::uint64_t state = 0;

    SourceChange change(const std::vector<SourceSplice>& splices) {
        SourceChange out{.stream = stream, .from = state, .to = state + 1, .splices = splices};
        for (const auto& s : splices) text.replace(s.at, s.removed, s.inserted);
        ++state;
        return out;
    }
};

std::vector<ir::BlockPtr> markdown_blocks(std::string_view text) {
    return kelvara::api::sources::parse_markdown(text, "zh", "cn_current").blocks;
}

// Planning's parse with the place the trail tells equals the parse that
// compares the texts, and the place holds every difference.
void expect_told_place_agrees(const std::string& before, const std::string& after,
                              const std::optional<KnownEdit>& known, const std::string& what) {
    ASSERT_TRUE(known.has_value()) << what;
    ASSERT_LE(known->prefix, known->old_end) << what;
    ASSERT_LE(known->old_end, before.size()) << what;
    ASSERT_LE(known->new_end, after.size()) << what;
    ASSERT_EQ(before.size() - known->old_end, after.size() - known->new_end) << what;
    EXPECT_EQ(before.substr(0, known->prefix), after.substr(0, known->prefix)) << what;
    EXPECT_EQ(before.substr(known->old_end), after.substr(known->new_end)) << what;
    const auto previous = markdown_blocks(before);
    const auto compared = reparse_markdown(before, previous, after);
    const auto told =
        reparse_markdown(before, previous, after, false, false, false, nullptr, known);
    ASSERT_EQ(told.has_value(), compared.has_value()) << what;
    if (!told) return;
    ASSERT_EQ(told->blocks.size(), compared->blocks.size()) << what;
    for (std::size_t i = 0; i < told->blocks.size(); ++i) {
        ASSERT_TRUE(*told->blocks[i] == *compared->blocks[i]) << what << " block " << i;
    }
    EXPECT_EQ(told->carried_from, compared->carried_from) << what;
}

const std::string TRAIL_BASE =
    "# 标题\n\n第一段文字。\n第二行。\n\n- 一\n- 二\n\n> 引用\n\n末段 x。\n";

}  // namespace

TEST(EditTrail, TheChangesSinceAPassTellWhereTheTextChanged) {
    using Splices = std::vector<SourceSplice>;
    const std::size_t end = TRAIL_BASE.size();
    const std::size_t second = TRAIL_BASE.find("第二行");
    struct Case {
        std::string name;
        // One change per element.
        std::vector<Splices> changes;
    };
    const std::vector<Case> cases = {
        {"typed at the start", {{{.at = 0, .removed = 0, .inserted = "x"}}}},
        {"typed at the end", {{{.at = end, .removed = 0, .inserted = "尾"}}}},
        {"deleted at the start", {{{.at = 0, .removed = 2, .inserted = ""}}}},
        {"the last line deleted",
         {{{.at = TRAIL_BASE.find("末段"),
            .removed = end - TRAIL_BASE.find("末段"),
            .inserted = ""}}}},
        {"a word typed key by key",
         {{{.at = second, .inserted = "甲"}},
          {{.at = second + 3, .inserted = "乙"}},
          {{.at = second + 6, .inserted = "丙"}}}},
        {"a multi-line paste", {{{.at = second, .inserted = "甲\n\n## 乙\n\n- 丙\n"}}}},
        {"a line break deleted then typed again",
         {{{.at = second - 1, .removed = 1, .inserted = ""}},
          {{.at = second - 1, .inserted = "\n"}}}},
        {"typed and undone",
         {{{.at = second, .inserted = "改"}}, {{.at = second, .removed = 3, .inserted = ""}}}},
        {"two places in one change",
         {{{.at = 0, .inserted = "前"}, {.at = end + 3, .inserted = "后"}}}},
        {"a later splice before an earlier one",
         {{{.at = end, .inserted = "后"}}, {{.at = 0, .removed = 2, .inserted = "## "}}}},
        {"a selection replaced across lines",
         {{{.at = second - 4, .removed = 10, .inserted = "新\n行"}}}},
    };
    for (const auto& c : cases) {
        Editor editor{.text = TRAIL_BASE};
        EditTrail trail;
        // The pass before: it took the text the editor's last report left.
        trail.record(editor.change({}));
        EXPECT_FALSE(trail.take().has_value()) << c.name;
        const std::string before = editor.text;
        for (const auto& splices : c.changes) trail.record(editor.change(splices));
        expect_told_place_agrees(before, editor.text, trail.take(), c.name);
        // Nothing since: nothing to tell, and the trail goes on.
        EXPECT_FALSE(trail.take().has_value()) << c.name;
        const std::string again = editor.text;
        trail.record(editor.change({{.at = 0, .inserted = "再"}}));
        expect_told_place_agrees(again, editor.text, trail.take(), c.name + " next pass");
    }
}

TEST(EditTrail, ChangesItCannotFollowLeaveThePlaceUnknownUntilTheNextPass) {
    struct Case {
        std::string name;
        std::function<void(EditTrail&, Editor&)> between;
    };
    const std::vector<Case> cases = {
        {"a change out of turn",
         [](EditTrail& trail, Editor& editor) {
             editor.change({{.at = 1, .inserted = "a"}});  // never reported
             trail.record(editor.change({{.at = 0, .inserted = "b"}}));
         }},
        {"another stream",
         [](EditTrail& trail, Editor& editor) {
             editor.stream = 8;
             trail.record(editor.change({{.at = 0, .inserted = "b"}}));
         }},
        {"no splices offered",
         [](EditTrail& trail, Editor& editor) {
             editor.text.insert(0, "b");
             trail.record(SourceChange{});
         }},
        {"a text set whole",
         [](EditTrail& trail, Editor& editor) {
             trail.record(editor.change({{.at = 0, .inserted = "b"}}));
             editor.text += "c";
             trail.lose();
         }},
    };
    for (const auto& c : cases) {
        Editor editor{.text = TRAIL_BASE};
        EditTrail trail;
        trail.record(editor.change({}));
        trail.take();
        c.between(trail, editor);
        EXPECT_FALSE(trail.take().has_value()) << c.name;
        // The next pass takes the text; the editor's changes after it are
        // followed again once they are in turn with a report.
        const bool chained = c.name != "a text set whole" && c.name != "no splices offered";
        const std::string before = editor.text;
        trail.record(editor.change({{.at = 2, .inserted = "d"}}));
        const auto known = trail.take();
        if (chained) {
            expect_told_place_agrees(before, editor.text, known, c.name);
        } else {
            EXPECT_FALSE(known.has_value()) << c.name;
            const std::string after = editor.text;
            trail.record(editor.change({{.at = 2, .inserted = "e"}}));
            expect_told_place_agrees(after, editor.text, trail.take(), c.name + " later");
        }
    }
}

TEST(EditTrail, RandomSplicesTellAPlaceThatPlansAsComparing) {
    std::mt19937 gen(4417);
    const std::vector<std::string> pieces = {"x", "文", "\n", "\n\n", "# ", "- ", "😀", "段落。\n"};
    for (int round = 0; round < 60; ++round) {
        Editor editor{.text = TRAIL_BASE};
        EditTrail trail;
        trail.record(editor.change({}));
        trail.take();
        for (int pass = 0; pass < 4; ++pass) {
            const std::string before = editor.text;
            const int changes = 1 + static_cast<int>(gen() % 4);
            for (int k = 0; k < changes; ++k) {
                std::vector<SourceSplice> splices;
                const int count = 1 + static_cast<int>(gen() % 2);
                std::string text = editor.text;
                for (int n = 0; n < count; ++n) {
                    // Splices on character boundaries, as the editor makes them.
                    const auto chars = kelvara::core::to_u32(text);
                    const std::size_t at_cp = gen() % (chars.size() + 1);
                    const std::size_t gone_cp =
                        gen() % 3 == 0 ? std::min<std::size_t>(gen() % 6, chars.size() - at_cp) : 0;
                    const std::size_t at = kelvara::core::to_utf8(chars.substr(0, at_cp)).size();
                    const std::size_t removed =
                        kelvara::core::to_utf8(chars.substr(at_cp, gone_cp)).size();
                    const std::string inserted =
                        gen() % 4 == 0 ? "" : pieces[gen() % pieces.size()];
                    splices.push_back({.at = at, .removed = removed, .inserted = inserted});
                    text.replace(at, removed, inserted);
                }
                trail.record(editor.change(splices));
            }
            const auto known = trail.take();
            expect_told_place_agrees(
                before, editor.text, known,
                "round " + std::to_string(round) + " pass " + std::to_string(pass));
            if (::testing::Test::HasFailure()) return;
        }
    }
}

namespace {

// A text of `bytes` or so of characters of one to four bytes.
std::string mixed_text(std::mt19937& random, std::size_t bytes) {
    static const std::vector<std::string> pieces = {"a", "\n", "é", "文", "字", "𠀀", "😀", " "};
    std::string out;
    while (out.size() < bytes) out += pieces[random() % pieces.size()];
    return out;
}

// A character boundary of `text` at or after `at`.
std::size_t boundary_from(const std::string& text, std::size_t at) {
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    return at;
}

}  // namespace

// Marks carried over chains of edits (short ones, and long ones that remove
// or insert more than a stride) count every place as counting the text
// whole does, and stay no fewer and at most twice as many as marks counted
// afresh.
TEST(CodePointMarks, MarksCarriedOverEditChainsCountAsTheTextCountedWhole) {
    std::mt19937 random(4099);
    constexpr std::size_t stride = CodePointMarks::STRIDE;
    std::string text = mixed_text(random, 6 * stride + 1234);
    CodePointMarks marks;
    marks.build(text);
    const auto expect_counts = [&](const std::string& what) {
        std::vector<std::size_t> places = {0, text.size()};
        for (int k = 0; k < 40; ++k) places.push_back(boundary_from(text, random() % text.size()));
        for (const auto at : places) {
            ASSERT_EQ(marks.count_before(text, at),
                      kelvara::core::valid_cp_length(std::string_view(text).substr(0, at)))
                << what << " at " << at;
        }
        CodePointMarks fresh;
        fresh.build(text);
        EXPECT_LE(marks.size(), 2 * fresh.size() + 4) << what;
        EXPECT_GE(marks.size() + 2, fresh.size()) << what;
    };
    ASSERT_NO_FATAL_FAILURE(expect_counts("built"));
    for (int step = 0; step < 60; ++step) {
        const std::string what = "step " + std::to_string(step);
        const std::size_t at = boundary_from(text, random() % (text.size() + 1));
        const std::size_t longest = step % 5 == 0 ? 3 * stride : 12;
        const std::size_t end = boundary_from(text, std::min(text.size(), at + random() % longest));
        const std::string inserted = mixed_text(random, step % 7 == 0 ? 2 * stride : random() % 9);
        const std::string after = text.substr(0, at) + inserted + text.substr(end);
        // Told as an editor may, a little wider than the change.
        const std::size_t wider = std::min<std::size_t>(random() % 4, text.size() - end);
        const KnownEdit edit{
            .prefix = at, .old_end = end + wider, .new_end = at + inserted.size() + wider};
        const auto delta = static_cast<std::int64_t>(kelvara::core::valid_cp_length(after)) -
                           static_cast<std::int64_t>(kelvara::core::valid_cp_length(text));
        marks.carry(edit, delta, after);
        text = after;
        ASSERT_NO_FATAL_FAILURE(expect_counts(what));
    }
}

// Before any build there are no marks and a count reads the text itself.
TEST(CodePointMarks, NoMarksCountTheTextAndAnEmptyTextHasOne) {
    const std::string text = "文字ab😀";
    CodePointMarks marks;
    EXPECT_TRUE(marks.empty());
    EXPECT_EQ(marks.count_before(text, text.size()), 5u);
    marks.build("");
    EXPECT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks.count_before("", 0), 0u);
    marks.build(text);
    EXPECT_EQ(marks.count_before(text, 3), 1u);
    EXPECT_EQ(marks.count_before(text, 8), 4u);
}
