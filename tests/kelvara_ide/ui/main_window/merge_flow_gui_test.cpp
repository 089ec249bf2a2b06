#include <gtest/gtest.h>

#include <QUndoStack>
#include <memory>
#include <string>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara_ide/domain/case_store.hpp"
#include "kelvara_ide/domain/identity.hpp"
#include "kelvara_ide/ui/controllers/project_controller.hpp"
#include "kelvara_ide/ui/main_window/merge_flow.hpp"

namespace {

using kelvara::pipeline::Pipeline;
using kelvara::pipeline::PipelineOptions;
using kelvara_ide::domain::CaseKey;
using kelvara_ide::domain::CaseSpan;
using kelvara_ide::domain::Identity;
using kelvara_ide::domain::Override;
using kelvara_ide::domain::OverrideStatus;
using kelvara_ide::domain::WarningCase;
using kelvara_ide::domain::WarningStatus;
using kelvara_ide::input::SourceDocument;
using namespace kelvara_ide::ui::controllers;
using namespace kelvara_ide::ui::main_window;

// One braille tab whose worker runs on this thread, so a compile finishes
// before the call that started it returns.
struct Tab {
    explicit Tab(const std::string& profile = "cn_current")
        : pipeline(std::make_shared<Pipeline>(PipelineOptions{.profile = profile})) {}
    std::shared_ptr<Pipeline> pipeline;
    TranslationBus translation_bus;
    SelectionBus selection_bus;
    kelvara_ide::ui::workers::CompileWorker worker{pipeline};
    ProjectController ctl{pipeline, translation_bus, selection_bus, &worker, 40};

    void open(const std::string& text, const std::string& parser = "markdown") {
        ctl.open_file("/nonexistent/merge-test.md",
                      SourceDocument{.text = text, .parser_name = parser});
    }
};

Override make_override(const std::string& id, std::vector<std::int64_t> path,
                       const std::string& surface = "alpha") {
    Override out;
    out.override_id = id;
    out.kind = "pinyin";
    out.payload = {{"pinyin", "a1"}};
    out.block_path = std::move(path);
    out.surface = surface;
    return out;
}

WarningCase make_case(const std::string& code, std::optional<CaseSpan> span,
                      WarningStatus status = WarningStatus::open) {
    WarningCase out = kelvara_ide::domain::new_case(
        CaseKey{.code = code, .surface = std::string("x"), .span = span});
    out.status = status;
    return out;
}

std::vector<ProjectController*> chain(std::initializer_list<Tab*> tabs) {
    std::vector<ProjectController*> out;
    for (Tab* tab : tabs) out.push_back(&tab->ctl);
    return out;
}

TEST(MergeFlow, SourceJoinsNonEmptyTabsWithOneBlankLine) {
    Tab target, empty, second;
    target.open("# Title\n\nalpha");
    second.open("beta");
    EXPECT_EQ(build_merged_source(chain({&target, &empty, &second})), "# Title\n\nalpha\n\nbeta");
    // Only empty tabs, or none: nothing, not a stray separator.
    EXPECT_EQ(build_merged_source(chain({&empty})), "");
    EXPECT_EQ(build_merged_source({}), "");
    // An empty target: the merge starts with the first text.
    EXPECT_EQ(build_merged_source(chain({&empty, &second, &target})), "beta\n\n# Title\n\nalpha");
}

TEST(MergeFlow, ShiftOverridesGivesFreshIdsAndKeepsChainsInsideTheList) {
    Override first = make_override("ovr_a", {1, 0});
    first.status = OverrideStatus::superseded;
    first.superseded_by = "ovr_b";
    first.note = "kept";
    first.author = Identity{};
    Override second = make_override("ovr_b", {1, 0});
    second.supersedes = "ovr_a";
    Override outside = make_override("ovr_c", {0, 3});
    outside.supersedes = "ovr_elsewhere";
    const Override pathless = make_override("ovr_d", {});

    const auto shifted = shift_overrides({first, second, outside, pathless}, 4);
    ASSERT_EQ(shifted.size(), 3U);
    EXPECT_EQ(shifted[0].block_path, (std::vector<std::int64_t>{5, 0}));
    EXPECT_EQ(shifted[2].block_path, (std::vector<std::int64_t>{4, 3}));
    for (const auto& item : shifted) {
        EXPECT_EQ(item.override_id.rfind("ovr", 0), 0U);
        EXPECT_NE(item.override_id, "ovr_a");
        EXPECT_NE(item.override_id, "ovr_b");
        EXPECT_NE(item.override_id, "ovr_c");
        EXPECT_EQ(item.kind, "pinyin");
        EXPECT_EQ(item.payload, first.payload);
    }
    EXPECT_EQ(shifted[0].status, OverrideStatus::superseded);
    EXPECT_EQ(shifted[0].note, "kept");
    EXPECT_EQ(shifted[0].superseded_by, shifted[1].override_id);
    EXPECT_EQ(shifted[1].supersedes, shifted[0].override_id);
    EXPECT_EQ(shifted[2].supersedes, std::nullopt);
}

TEST(MergeFlow, OverridesMoveByTheBlocksOfParsedTabsBefore) {
    Tab target, unparsed, second;
    target.open("# Title\n\nalpha\n\ngamma");  // three top-level blocks
    target.ctl.set_overrides({make_override("ovr_t", {1, 0})});
    // Text but never compiled (the debounce has not run): its overrides
    // cannot be placed.
    unparsed.ctl.set_overrides({make_override("ovr_u", {0, 0})});
    unparsed.ctl.set_source_text("pending", 0);
    second.open("beta\n\ndelta");
    second.ctl.set_overrides({make_override("ovr_s", {1, 2})});
    ASSERT_NE(target.ctl.doc(), nullptr);
    ASSERT_EQ(unparsed.ctl.doc(), nullptr);

    const auto merged = build_merged_overrides(chain({&target, &unparsed, &second}));
    ASSERT_EQ(merged.size(), 2U);
    EXPECT_EQ(merged[0].block_path, (std::vector<std::int64_t>{1, 0}));
    EXPECT_EQ(merged[1].block_path, (std::vector<std::int64_t>{4, 2}));
    EXPECT_FALSE(merge_carries_overrides(unparsed.ctl));
    EXPECT_TRUE(merge_carries_overrides(second.ctl));
}

TEST(MergeFlow, CasesMoveByTheDisplayTextBeforeAndAreRekeyed) {
    Tab target, second;
    target.open("# Title\n\nalpha");  // display text "Title\nalpha": 11
    second.open("beta");
    const WarningCase own = make_case("W1", CaseSpan{0, 3});
    const WarningCase moved = make_case("W2", CaseSpan{1, 3});
    target.ctl.case_store().set_all({{own.case_id, own}});
    second.ctl.case_store().set_all({{moved.case_id, moved}});

    const auto merged = build_merged_warning_cases(chain({&target, &second}));
    ASSERT_EQ(merged.size(), 2U);
    // The first tab's case keeps its span and id.
    ASSERT_TRUE(merged.contains(own.case_id));
    EXPECT_EQ(merged.at(own.case_id), own);
    const std::string expected_id = kelvara_ide::domain::derive_case_id(
        CaseKey{.code = "W2", .surface = std::string("x"), .span = CaseSpan{13, 15}});
    ASSERT_TRUE(merged.contains(expected_id));
    EXPECT_EQ(merged.at(expected_id).span, (CaseSpan{13, 15}));
    EXPECT_EQ(merged.at(expected_id).code, "W2");
}

TEST(MergeFlow, SpanlessCasesOfOneIdAreCombined) {
    struct Row {
        WarningStatus earlier;
        WarningStatus later;
        bool later_leads;
    };
    const Row rows[] = {
        {WarningStatus::open, WarningStatus::open, false},
        {WarningStatus::open, WarningStatus::claimed, true},
        {WarningStatus::claimed, WarningStatus::open, false},
        {WarningStatus::claimed, WarningStatus::approved, false},
    };
    for (const Row& row : rows) {
        Tab target, second;
        target.open("alpha");
        second.open("beta");
        WarningCase a = make_case("W9", std::nullopt, row.earlier);
        a.comments.push_back(kelvara_ide::domain::new_comment(Identity{}, "from a"));
        a.linked_overrides = {"ovr_1"};
        WarningCase b = make_case("W9", std::nullopt, row.later);
        b.comments.push_back(kelvara_ide::domain::new_comment(Identity{}, "from b"));
        b.linked_overrides = {"ovr_2"};
        ASSERT_EQ(a.case_id, b.case_id);
        target.ctl.case_store().set_all({{a.case_id, a}});
        second.ctl.case_store().set_all({{b.case_id, b}});

        const auto merged = build_merged_warning_cases(chain({&target, &second}));
        ASSERT_EQ(merged.size(), 1U);
        const WarningCase& got = merged.at(a.case_id);
        EXPECT_EQ(got.status, row.later_leads ? row.later : row.earlier);
        ASSERT_EQ(got.comments.size(), 2U);
        EXPECT_EQ(got.comments[0].text, row.later_leads ? "from b" : "from a");
        EXPECT_EQ(got.comments[1].text, row.later_leads ? "from a" : "from b");
        EXPECT_EQ(got.linked_overrides,
                  (row.later_leads ? std::vector<std::string>{"ovr_2", "ovr_1"}
                                   : std::vector<std::string>{"ovr_1", "ovr_2"}));
    }
}

TEST(MergeFlow, NoTabsMergeIntoNothing) {
    EXPECT_TRUE(build_merged_overrides({}).empty());
    EXPECT_TRUE(build_merged_warning_cases({}).empty());
}

TEST(MergeFlow, AnEmptyTargetLeavesTheDisplayCheckToTheFirstText) {
    Tab target, first, second;
    // The target reads plain text, where "# T" stays as written; the merge
    // must measure the Markdown of the first tab that has text.
    target.open("", "plain");
    first.open("# T\n\nab");  // display text "T\nab": 4
    second.open("cd");
    const WarningCase moved = make_case("W5", CaseSpan{0, 1});
    second.ctl.case_store().set_all({{moved.case_id, moved}});
    const auto merged = build_merged_warning_cases(chain({&target, &first, &second}));
    ASSERT_EQ(merged.size(), 1U);
    EXPECT_EQ(merged.begin()->second.span, (CaseSpan{5, 6}));
}

TEST(MergeFlow, EmptyExtrasLeaveTheTextButRenewEveryOverride) {
    Tab target, empty;
    target.open("alpha");
    target.ctl.set_overrides({make_override("ovr_t", {0, 0}, "alpha")});
    target.ctl.mark_clean();
    std::vector<ProjectController*> extras{&empty.ctl};
    apply_source_merge(target.ctl, extras);
    EXPECT_EQ(target.ctl.source_text(), "alpha");
    EXPECT_TRUE(target.ctl.is_dirty());
    const auto overrides = target.ctl.overrides();
    ASSERT_EQ(overrides.size(), 1U);
    EXPECT_NE(overrides[0].override_id, "ovr_t");
    EXPECT_EQ(overrides[0].block_path, (std::vector<std::int64_t>{0, 0}));
}

TEST(MergeFlow, ProfileMismatchNeedsTwoDifferentProfiles) {
    Tab a, b, other("cn_ncb");
    EXPECT_FALSE(detect_profile_mismatch(chain({&a})));
    EXPECT_FALSE(detect_profile_mismatch(chain({&a, &b})));
    EXPECT_TRUE(detect_profile_mismatch(chain({&a, &b, &other})));
}

TEST(MergeFlow, ApplyRewritesTheTargetOnlyAndRecompiles) {
    Tab target, second;
    target.open("alpha");
    second.open("beta");
    second.ctl.set_overrides({make_override("ovr_s", {0, 0}, "beta")});
    const WarningCase claimed = make_case("W3", std::nullopt, WarningStatus::claimed);
    second.ctl.case_store().set_all({{claimed.case_id, claimed}});
    second.ctl.mark_clean();
    ASSERT_FALSE(target.ctl.is_dirty());

    std::vector<ProjectController*> extras{&second.ctl};
    apply_source_merge(target.ctl, extras);

    EXPECT_EQ(target.ctl.source_text(), "alpha\n\nbeta");
    EXPECT_EQ(target.ctl.cursor_offset(), 0);
    EXPECT_TRUE(target.ctl.is_dirty());
    const auto overrides = target.ctl.overrides();
    ASSERT_EQ(overrides.size(), 1U);
    EXPECT_EQ(overrides[0].block_path.front(), 1);
    EXPECT_NE(overrides[0].override_id, "ovr_s");
    // The claim survives the recompile that the merge started.
    ASSERT_TRUE(target.ctl.warning_cases().contains(claimed.case_id));
    EXPECT_EQ(target.ctl.warning_cases().at(claimed.case_id).status, WarningStatus::claimed);
    // The merged text was compiled: two top-level blocks.
    ASSERT_NE(target.ctl.doc(), nullptr);
    EXPECT_EQ(target.ctl.doc()->blocks.size(), 2U);

    // The joining tab is untouched.
    EXPECT_EQ(second.ctl.source_text(), "beta");
    EXPECT_FALSE(second.ctl.is_dirty());
    ASSERT_EQ(second.ctl.overrides().size(), 1U);
    EXPECT_EQ(second.ctl.overrides()[0].override_id, "ovr_s");
}

// A case moved by a merge must still be the case of its warning once the
// merged document compiles: the re-derived id carries the warning's anchor.
TEST(MergeFlow, MovedCasesKeepTheAnchorOfTheirWarning) {
    using kelvara::core::Anchor;
    using kelvara::core::Span;
    using kelvara::core::Warning;
    struct Row {
        const char* name;
        std::optional<Anchor> anchor;
        std::optional<Span> span;
        std::int64_t offset;
    };
    const std::vector<Row> rows = {
        {"anchored, moved", Anchor{{"embedded_text", "x+1"}, {"domain", "graphic_label"}},
         Span(std::int64_t{2}, std::int64_t{5}), 9},
        {"music anchor, moved", Anchor{{"part_id", "P1"}, {"measure_number", "4"}},
         Span(std::int64_t{0}, std::int64_t{1}), 12},
        {"no anchor, moved", std::nullopt, Span(std::int64_t{3}, std::int64_t{4}), 7},
        {"anchored, first tab", Anchor{{"domain", "graphic_label"}},
         Span(std::int64_t{1}, std::int64_t{2}), 0},
        {"anchored, no span", Anchor{{"domain", "graphic_label"}}, std::nullopt, 5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Warning before{.code = "W7",
                             .message = "m",
                             .surface = std::string("x"),
                             .span = row.span,
                             .anchor = row.anchor};
        WarningCase item =
            kelvara_ide::domain::new_case(kelvara_ide::domain::case_key_for_warning(before));
        item.comments.push_back(kelvara_ide::domain::new_comment(
            Identity{.user_id = "ann", .display_name = "Ann", .email = std::nullopt}, "seen"));
        const auto anchors = case_anchors({before});
        EXPECT_EQ(anchors.size(), row.anchor ? 1U : 0U);

        const WarningCase moved = shift_case(item, row.offset, anchors);
        Warning after = before;
        if (row.span) {
            after.span = Span(row.span->start() + row.offset, row.span->end() + row.offset);
        }
        EXPECT_EQ(moved.case_id, kelvara_ide::domain::derive_case_id(
                                     kelvara_ide::domain::case_key_for_warning(after)));
        EXPECT_EQ(moved.comments, item.comments);

        // The compile of the merged document finds the case, comment and all.
        kelvara_ide::domain::CaseStore store({});
        store.set_all({{moved.case_id, moved}});
        store.sync_warning_cases({after});
        ASSERT_EQ(store.warning_cases().size(), 1U);
        const auto found = store.case_for_warning(after);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->comments.size(), 1U);
    }
}

TEST(MergeFlow, OneUndoStepTakesTheWholeMergeBack) {
    Tab target, second;
    target.open("alpha");
    second.open("beta");
    target.ctl.set_overrides({make_override("ovr_t", {0, 0}, "alpha")});
    const WarningCase own = make_case("W4", std::nullopt, WarningStatus::claimed);
    target.ctl.case_store().set_all({{own.case_id, own}});
    second.ctl.set_overrides({make_override("ovr_s", {0, 0}, "beta")});
    target.ctl.mark_clean();
    const auto overrides_before = target.ctl.overrides();
    const auto cases_before = target.ctl.warning_cases();

    MergeState before = capture_merge_state(target.ctl);
    std::vector<ProjectController*> extras{&second.ctl};
    apply_source_merge(target.ctl, extras);
    const std::string merged = target.ctl.source_text();
    ASSERT_EQ(merged, "alpha\n\nbeta");
    QUndoStack stack;
    stack.push(new MergeTabsCommand(&target.ctl, std::move(before), capture_merge_state(target.ctl),
                                    "merge"));
    // Pushing records the merge already made; it does not make it twice.
    EXPECT_EQ(target.ctl.source_text(), merged);
    EXPECT_EQ(target.ctl.overrides().size(), 2U);

    stack.undo();
    EXPECT_EQ(target.ctl.source_text(), "alpha");
    EXPECT_EQ(target.ctl.overrides(), overrides_before);
    EXPECT_EQ(target.ctl.warning_cases(), cases_before);
    EXPECT_FALSE(target.ctl.is_dirty());
    ASSERT_NE(target.ctl.doc(), nullptr);
    EXPECT_EQ(target.ctl.doc()->blocks.size(), 1U);

    stack.redo();
    EXPECT_EQ(target.ctl.source_text(), merged);
    EXPECT_EQ(target.ctl.overrides().size(), 2U);
    EXPECT_TRUE(target.ctl.is_dirty());
    EXPECT_EQ(target.ctl.doc()->blocks.size(), 2U);
    // The joining tab is never touched, by undo or redo.
    EXPECT_EQ(second.ctl.source_text(), "beta");
    EXPECT_EQ(second.ctl.overrides()[0].override_id, "ovr_s");
}

}  // namespace

namespace {

using kelvara::ir::BrailleBlock;
using kelvara::ir::BrailleCell;
using kelvara::pipeline::TranslationResult;

// A compiled-looking result: one paragraph block per cell span given, one
// warning with `code`, braille metadata {"line_width": 20}.
TranslationResult result_of(const std::string& text, std::vector<std::pair<int, int>> spans,
                            const std::string& code,
                            kelvara::core::RunMode mode = kelvara::core::RunMode::normal) {
    TranslationResult out;
    out.text = text;
    out.ir = std::make_shared<kelvara::ir::DocumentIR>();
    BrailleBlock block;
    block.block_type = "heading";
    block.heading_level = 2;
    block.id = "b-" + code;
    for (const auto& [start, end] : spans) {
        block.cells.push_back(
            BrailleCell({1, 2}, std::string("text"), kelvara::core::Span(start, end), "x"));
    }
    block.cells.push_back(BrailleCell({3}));  // no span
    out.braille_ir.blocks.push_back(block);
    *out.braille_ir.metadata = kelvara::core::Json{{"line_width", 20}};
    out.warnings = std::make_shared<kelvara::core::WarningCollector>(mode);
    out.warnings->warnings().push_back(
        {.code = code, .message = "m", .span = kelvara::core::Span(0, 1)});
    out.default_renderer = "renderer-" + code;
    return out;
}

TEST(MergeFlow, MergedResultsJoinTextsAndMoveLaterCellSpans) {
    struct Row {
        const char* name;
        std::vector<TranslationResult> results;
        std::string text;
        // Cell spans of the merged braille, block by block (the spanless
        // cell of each block is checked apart).
        std::vector<std::vector<std::pair<int, int>>> spans;
    };
    const std::string ten = "0123456789";
    std::vector<Row> rows;
    rows.push_back({"second moves by 10 + 2",
                    {result_of(ten, {{0, 3}, {4, 10}}, "A"), result_of("abc", {{0, 3}}, "B")},
                    ten + "\n\nabc",
                    {{{0, 3}, {4, 10}}, {{12, 15}}}});
    rows.push_back({"empty first adds nothing and moves nothing",
                    {result_of("", {{0, 1}}, "A"), result_of("abc", {{0, 3}}, "B")},
                    "abc",
                    {{{0, 3}}}});
    rows.push_back({"three members",
                    {result_of("ab", {{0, 2}}, "A"), result_of("", {}, "E"),
                     result_of("c", {{0, 1}}, "B"), result_of("de", {{1, 2}}, "C")},
                    "ab\n\nc\n\nde",
                    {{{0, 2}}, {{4, 5}}, {{8, 9}}}});
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.results.front().warnings =
            std::make_shared<kelvara::core::WarningCollector>(kelvara::core::RunMode::lenient);
        row.results.front().warnings->warnings().push_back(
            {.code = "FIRST", .message = "m", .span = kelvara::core::Span(0, 1)});
        const TranslationResult merged = merge_translation_results(row.results);
        EXPECT_EQ(merged.text, row.text);
        ASSERT_EQ(merged.braille_ir.blocks.size(), row.spans.size());
        for (std::size_t b = 0; b < row.spans.size(); ++b) {
            const BrailleBlock& block = merged.braille_ir.blocks[b];
            ASSERT_EQ(block.cells.size(), row.spans[b].size() + 1);
            for (std::size_t c = 0; c < row.spans[b].size(); ++c) {
                EXPECT_EQ(block.cells[c].source_span(),
                          kelvara::core::Span(row.spans[b][c].first, row.spans[b][c].second));
                EXPECT_EQ(block.cells[c].dots(), (std::vector<int>{1, 2}));
                EXPECT_EQ(block.cells[c].role(), std::optional<std::string>("text"));
                EXPECT_EQ(block.cells[c].source_text(), std::optional<std::string>("x"));
            }
            EXPECT_EQ(block.cells.back().source_span(), std::nullopt);
            EXPECT_EQ(block.block_type, "heading");
            EXPECT_EQ(block.heading_level, 2);
        }
        // Warnings of every result, empty ones too, with their own spans;
        // mode, metadata and renderer from the first result.
        std::size_t expected_warnings = 0;
        for (const auto& result : row.results) expected_warnings += result.warnings->size();
        ASSERT_EQ(merged.warnings->warnings().size(), expected_warnings);
        EXPECT_EQ(merged.warnings->warnings().front().code, "FIRST");
        for (const auto& warning : merged.warnings->warnings()) {
            EXPECT_EQ(warning.span, kelvara::core::Span(0, 1));
        }
        EXPECT_EQ(merged.warnings->mode(), kelvara::core::RunMode::lenient);
        EXPECT_EQ(*merged.braille_ir.metadata, (kelvara::core::Json{{"line_width", 20}}));
        EXPECT_EQ(merged.default_renderer, row.results.front().default_renderer);
    }
}

TEST(MergeFlow, OneResultComesBackAsItIsAndNoneIsRefused) {
    const TranslationResult blank = result_of("", {{0, 1}}, "A");
    const TranslationResult merged = merge_translation_results(std::span(&blank, 1));
    EXPECT_EQ(merged.text, "");
    EXPECT_EQ(merged.braille_ir, blank.braille_ir);
    EXPECT_EQ(merged.ir, blank.ir);
    try {
        merge_translation_results({});
        ADD_FAILURE() << "no error";
    } catch (const kelvara::core::ValueError& error) {
        EXPECT_STREQ(error.what(), "merge_translation_results: empty input");
    }
}

}  // namespace
