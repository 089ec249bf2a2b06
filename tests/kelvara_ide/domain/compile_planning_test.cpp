#include "kelvara_ide/domain/compile_planning.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kelvara/ir/document.hpp"
#include "kelvara/ir/inline.hpp"
#include "kelvara/pipeline/digest.hpp"

namespace {

namespace ir = kelvara::ir;
using namespace kelvara_ide::domain;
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

// ---- deep_copy_block ------------------------------------------------------------

TEST(DeepCopyBlock, SharesNoBlockOrNodeAndKeepsEveryValue) {
    auto item = [](std::vector<ir::InlinePtr> inlines) {
        return std::make_shared<ir::ListItem>(ir::BlockFields{.inlines = std::move(inlines)});
    };
    auto nested = std::make_shared<ir::List>(
        ir::BlockFields{.blocks = {item({std::make_shared<ir::Word>("深", Span(0, 1), "shen1")})}});
    ir::BlockFields first_fields{
        .inlines = {std::make_shared<ir::Word>("一", Span(0, 1), "yi1"),
                    std::make_shared<ir::Space>(" ", Span(1, 2)),
                    std::make_shared<ir::Number>("2", Span(2, 3)),
                    std::make_shared<ir::Date>(
                        "5月", Span(3, 5),
                        std::vector<ir::DateComponent>{{.digits = "5", .marker = "月"}}),
                    std::make_shared<ir::Unknown>("?", Span(5, 6), "odd")},
        .blocks = {nested}};
    auto first = std::make_shared<ir::ListItem>(std::move(first_fields));
    const ir::BlockPtr list = std::make_shared<ir::List>(
        ir::BlockFields{.blocks = {first}, .text = "raw", .span = Span(0, 9)}, true, 3);

    const ir::BlockPtr copy = deep_copy_block(*list);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy.get(), list.get());
    EXPECT_TRUE(*copy == *list);
    ASSERT_EQ(copy->blocks.size(), 1u);
    const auto& copied_item = copy->blocks[0];
    EXPECT_NE(copied_item.get(), first.get());
    ASSERT_EQ(copied_item->inlines.size(), first->inlines.size());
    for (std::size_t i = 0; i < first->inlines.size(); ++i) {
        EXPECT_NE(copied_item->inlines[i].get(), first->inlines[i].get()) << i;
        EXPECT_TRUE(*copied_item->inlines[i] == *first->inlines[i]) << i;
        EXPECT_EQ(copied_item->inlines[i]->kind(), first->inlines[i]->kind());
    }
    ASSERT_EQ(copied_item->blocks.size(), 1u);
    EXPECT_NE(copied_item->blocks[0].get(), nested.get());
    EXPECT_NE(copied_item->blocks[0]->blocks[0].get(), nested->blocks[0].get());
    EXPECT_NE(copied_item->blocks[0]->blocks[0]->inlines[0].get(),
              nested->blocks[0]->inlines[0].get());
    EXPECT_EQ(static_cast<const ir::List&>(*copy).start, std::optional<std::int64_t>(3));
}

}  // namespace
