// Overrides and warning cases of a braille document, through its controller,
// compiled by the real engine.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QThread>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvara/pipeline/language_frontends.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/input/registry.hpp"
#include "kelvara_ide/ui/controllers/project_controller.hpp"
#include "kelvara_ide/ui/mapping/anchors.hpp"
#include "tests/support/compiled_snapshot.hpp"

namespace {

namespace domain = kelvara_ide::domain;
using domain::Identity;
using domain::Override;
using domain::OverrideStatus;
using domain::WarningCase;
using domain::WarningStatus;
using kelvara::pipeline::Pipeline;
using kelvara::pipeline::PipelineOptions;
using kelvara_ide::input::SourceDocument;
using kelvara_ide::ui::main_window::DocumentSignals;
using namespace kelvara_ide::ui::controllers;
using Ids = std::vector<std::string>;

const Identity ANN{.user_id = "u-ann", .display_name = "Ann", .email = std::nullopt};
const Identity BO{.user_id = "u-bo", .display_name = "Bo", .email = std::nullopt};

// One braille tab whose worker shares this thread, so a batch compiles
// before the call that started it returns.
struct Tab {
    std::shared_ptr<Pipeline> first =
        std::make_shared<Pipeline>(PipelineOptions{.profile = "cn_current"});
    TranslationBus translation_bus;
    SelectionBus selection_bus;
    kelvara_ide::ui::workers::CompileWorker worker{first};
    ProjectController ctl{first, translation_bus, selection_bus, &worker, 40};
    QSignalSpy dirty{&ctl, &DocumentSignals::dirty_changed};
    QSignalSpy started{&ctl, &ProjectController::compile_started};
    QSignalSpy published{&translation_bus, &TranslationBus::translation_changed};

    void open(const std::string& markdown) {
        ctl.open_file("/tmp/kelvara-overrides-test.md",
                      SourceDocument{.text = markdown, .parser_name = "markdown"});
        ASSERT_NE(ctl.last_snapshot(), nullptr);
        ASSERT_FALSE(ctl.is_dirty());
        clear_spies();
    }
    void clear_spies() {
        dirty.clear();
        started.clear();
        published.clear();
        parsed_before = ctl.doc();
    }
    // Every compile pass parses the source afresh; a republish does not.
    bool compiled_since_clear() const { return ctl.doc() != parsed_before; }

    std::shared_ptr<const kelvara::ir::DocumentIR> parsed_before;
};

Override pinyin(std::string id, std::string surface, std::vector<std::int64_t> path = {0, 0}) {
    Override out;
    out.override_id = std::move(id);
    out.kind = "pinyin";
    out.surface = std::move(surface);
    out.block_path = std::move(path);
    out.payload = {{"reading", "hang2"}};
    return out;
}

Ids ids_of(const std::vector<Override>& list) {
    Ids out;
    for (const auto& item : list) out.push_back(item.override_id);
    return out;
}

WarningCase open_case(std::string id, std::optional<std::string> surface) {
    WarningCase out;
    out.case_id = std::move(id);
    out.code = "POLYPHONE";
    out.surface = std::move(surface);
    return out;
}

TEST(ProjectControllerOverrides, AddOnAnEmptyUntitledDocumentCompilesNothingButMarksDirty) {
    Tab tab;
    tab.ctl.add_override(pinyin("ovr_a", "行"));
    EXPECT_EQ(ids_of(tab.ctl.overrides()), Ids{"ovr_a"});
    EXPECT_TRUE(tab.ctl.is_dirty());
    EXPECT_EQ(tab.started.count(), 0);
    EXPECT_EQ(tab.published.count(), 0);
    EXPECT_EQ(tab.ctl.doc(), nullptr);
}

TEST(ProjectControllerOverrides, EachChangingVerbCommitsOnceAndCompiles) {
    Tab tab;
    tab.open("银行\n\n行走");
    struct Step {
        const char* name;
        std::function<void(ProjectController&)> verb;
        Ids ids;
        std::vector<OverrideStatus> statuses;
    };
    using St = OverrideStatus;
    const std::vector<Step> steps = {
        {"add", [](auto& c) { c.add_override(pinyin("ovr_a", "行")); }, {"ovr_a"}, {St::active}},
        {"supersede",
         [](auto& c) { c.supersede_override("ovr_a", pinyin("ovr_b", "行")); },
         {"ovr_b", "ovr_a"},
         {St::active, St::superseded}},
        {"revoke",
         [](auto& c) { c.revoke_override("ovr_b"); },
         {"ovr_b", "ovr_a"},
         {St::revoked, St::superseded}},
        {"restore",
         [](auto& c) { c.restore_override("ovr_a"); },
         {"ovr_b", "ovr_a"},
         {St::revoked, St::active}},
        {"update",
         [](auto& c) {
             auto changed = c.overrides()[1];
             changed.note = "checked";
             c.update_override(changed);
         },
         {"ovr_b", "ovr_a"},
         {St::revoked, St::active}},
        {"remove", [](auto& c) { c.remove_override("ovr_b"); }, {"ovr_a"}, {St::active}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        tab.ctl.mark_clean();
        tab.clear_spies();
        step.verb(tab.ctl);
        const auto list = tab.ctl.overrides();
        EXPECT_EQ(ids_of(list), step.ids);
        std::vector<OverrideStatus> statuses;
        for (const auto& item : list) statuses.push_back(item.status);
        EXPECT_EQ(statuses, step.statuses);
        EXPECT_TRUE(tab.ctl.is_dirty());
        // Compiled at once: published before the verb returned.
        EXPECT_TRUE(tab.compiled_since_clear());
        ASSERT_EQ(tab.published.count(), 1);
        // The published snapshot carries the committed list (re-anchored).
        EXPECT_EQ(ids_of(*tab.ctl.last_snapshot()->overrides), step.ids);
    }
    EXPECT_EQ(tab.ctl.overrides()[0].note, "checked");
}

TEST(ProjectControllerOverrides, VerbsWithNothingToDoTouchNothing) {
    Tab tab;
    tab.open("银行\n\n行走");
    auto revoked = pinyin("ovr_r", "行");
    revoked.status = OverrideStatus::revoked;
    tab.ctl.set_overrides({pinyin("ovr_a", "行"), revoked});
    tab.ctl.mark_clean();
    const auto before = tab.ctl.overrides();
    tab.clear_spies();
    tab.ctl.update_override(pinyin("ovr_zz", "x"));
    tab.ctl.revoke_override("ovr_r");
    tab.ctl.revoke_override("ovr_zz");
    tab.ctl.restore_override("ovr_a");
    tab.ctl.restore_override("ovr_zz");
    tab.ctl.supersede_override("ovr_zz", pinyin("ovr_n", "x"));
    tab.ctl.supersede_override("ovr_a", pinyin("ovr_a", "x"));
    tab.ctl.remove_override("ovr_zz");
    EXPECT_EQ(tab.ctl.overrides(), before);
    EXPECT_FALSE(tab.ctl.is_dirty());
    EXPECT_EQ(tab.dirty.count(), 0);
    EXPECT_FALSE(tab.compiled_since_clear());
    EXPECT_EQ(tab.published.count(), 0);
}

TEST(ProjectControllerOverrides, AnEqualListStillCompilesAndMarks) {
    Tab tab;
    tab.open("银行");
    tab.ctl.set_overrides(tab.ctl.overrides());
    EXPECT_TRUE(tab.ctl.is_dirty());
    EXPECT_TRUE(tab.compiled_since_clear());
    EXPECT_EQ(tab.published.count(), 1);
}

TEST(ProjectControllerOverrides, TheReturnedListIsACopy) {
    Tab tab;
    tab.ctl.set_overrides({pinyin("ovr_a", "行")});
    auto list = tab.ctl.overrides();
    list.push_back(pinyin("ovr_b", "行"));
    list[0].note = "changed";
    ASSERT_EQ(tab.ctl.overrides().size(), 1u);
    EXPECT_EQ(tab.ctl.overrides()[0].note, "");
}

// ---- warning cases ----------------------------------------------------------

TEST(ProjectControllerCases, ClaimNeedsAnActorAndRepublishesWithoutCompiling) {
    Tab tab;
    tab.open("银行");
    tab.ctl.set_warning_cases({{"wrn_a", open_case("wrn_a", "银")}});
    EXPECT_FALSE(tab.ctl.is_dirty());

    EXPECT_FALSE(tab.ctl.claim_case("wrn_a"));
    EXPECT_EQ(tab.ctl.warning_cases().at("wrn_a").status, WarningStatus::open);
    EXPECT_FALSE(tab.ctl.is_dirty());
    EXPECT_EQ(tab.published.count(), 0);

    EXPECT_TRUE(tab.ctl.claim_case("wrn_a", ANN));
    EXPECT_TRUE(tab.ctl.is_dirty());
    EXPECT_FALSE(tab.compiled_since_clear());
    ASSERT_EQ(tab.published.count(), 1);
    const auto& shown = tab.ctl.last_snapshot()->warning_cases;
    ASSERT_TRUE(shown.contains("wrn_a"));
    EXPECT_EQ(shown.at("wrn_a").status, WarningStatus::claimed);
    EXPECT_EQ(shown.at("wrn_a").assignee, ANN);

    // The controller's identity is the default actor once it has one.
    tab.ctl.set_identity(BO);
    EXPECT_TRUE(tab.ctl.claim_case("wrn_a"));
    EXPECT_EQ(tab.ctl.warning_cases().at("wrn_a").assignee, BO);
}

TEST(ProjectControllerCases, RefusedVerbsReturnFalseAndChangeNothing) {
    Tab tab;
    tab.open("银行");
    tab.ctl.set_identity(ANN);
    auto suggested = open_case("wrn_s", "银");
    suggested.status = WarningStatus::suggested;
    tab.ctl.set_warning_cases({{"wrn_a", open_case("wrn_a", "银")}, {"wrn_s", suggested}});
    const auto before = tab.ctl.warning_cases();
    EXPECT_FALSE(tab.ctl.comment_case("wrn_a", " \t "));
    EXPECT_FALSE(tab.ctl.approve_case("wrn_s"));
    EXPECT_FALSE(tab.ctl.reject_case("wrn_s", {.note = "no"}));
    EXPECT_FALSE(tab.ctl.submit_case("wrn_a"));
    EXPECT_FALSE(tab.ctl.reopen_case("wrn_a"));
    EXPECT_FALSE(tab.ctl.unclaim_case("wrn_a"));
    EXPECT_FALSE(tab.ctl.claim_case("wrn_missing"));
    EXPECT_EQ(tab.ctl.warning_cases(), before);
    EXPECT_FALSE(tab.ctl.is_dirty());
    EXPECT_EQ(tab.published.count(), 0);
}

// A character without a braille mapping: the compile warns about it, and the
// publish files one open case per warning.
constexpr const char* UNMAPPED = "\U0001F600";

// The ids of the journal's cases, in id order.
Ids case_ids(const ProjectController& ctl) {
    Ids out;
    for (const auto& [id, item] : ctl.warning_cases()) out.push_back(id);
    return out;
}

TEST(ProjectControllerCases, AFullReviewRoundThroughTheController) {
    Tab tab;
    tab.open(std::string("银行") + UNMAPPED);
    ASSERT_EQ(case_ids(tab.ctl).size(), 1u);
    const auto id = case_ids(tab.ctl).front();
    tab.ctl.set_identity(ANN);
    EXPECT_TRUE(tab.ctl.claim_case(id));
    EXPECT_TRUE(tab.ctl.comment_case(id, "reading in a bank is hang2"));
    EXPECT_TRUE(tab.ctl.suggest_for_case(id, "pinyin", {{"reading", "hang2"}}, {.note = "bank"}));
    EXPECT_TRUE(tab.ctl.submit_case(id));
    EXPECT_TRUE(tab.ctl.approve_case(id, {.reviewer = BO, .note = "ok"}));
    EXPECT_TRUE(tab.ctl.reopen_case(id));
    const auto item = tab.ctl.warning_cases().at(id);
    EXPECT_EQ(item.status, WarningStatus::open);
    Ids kinds;
    for (const auto& event : item.events) kinds.push_back(event.kind);
    EXPECT_EQ(kinds, (Ids{"claim", "comment", "suggest", "submit", "approve", "reopen"}));
    EXPECT_EQ(item.events[4].actor, BO);
    EXPECT_EQ(item.suggestions.at(0).note, "bank");
    // One republish per change, no compile.
    EXPECT_EQ(tab.published.count(), 6);
    EXPECT_FALSE(tab.compiled_since_clear());
}

TEST(ProjectControllerCases, StaleClaimsReleaseWithOneRepublish) {
    Tab tab;
    tab.open(kelvara_test::markdown_paragraphs({UNMAPPED, UNMAPPED}));
    const auto ids = case_ids(tab.ctl);
    ASSERT_EQ(ids.size(), 2u);
    const domain::DateTime claimed{.year = 2025, .month = 3, .day = 1, .offset_minutes = 0};
    auto cases = tab.ctl.warning_cases();
    for (auto& [id, item] : cases) {
        item.status = WarningStatus::claimed;
        item.assignee = ANN;
        item.claimed_at = claimed;
    }
    tab.ctl.set_warning_cases(cases);
    tab.ctl.check_stale_claims(
        domain::DateTime{.year = 2025, .month = 3, .day = 1, .hour = 23, .offset_minutes = 0});
    EXPECT_FALSE(tab.ctl.is_dirty());
    EXPECT_EQ(tab.published.count(), 0);
    tab.ctl.check_stale_claims(
        domain::DateTime{.year = 2025, .month = 3, .day = 2, .offset_minutes = 0});
    EXPECT_TRUE(tab.ctl.is_dirty());
    EXPECT_EQ(tab.dirty.count(), 1);
    EXPECT_EQ(tab.published.count(), 1);
    // Both released and, their warnings still live, kept as open cases.
    EXPECT_EQ(case_ids(tab.ctl), ids);
    for (const auto& [id, item] : tab.ctl.warning_cases()) {
        EXPECT_EQ(item.status, WarningStatus::open);
        EXPECT_EQ(item.events.back().kind, "auto_unclaim");
    }
}

TEST(ProjectControllerCases, LinkingAnOverrideOnce) {
    Tab tab;
    tab.open(UNMAPPED);
    ASSERT_EQ(case_ids(tab.ctl).size(), 1u);
    const auto id = case_ids(tab.ctl).front();
    tab.ctl.link_override_to_case(id, "ovr_1");
    tab.ctl.link_override_to_case(id, "ovr_1");
    tab.ctl.link_override_to_case("wrn_missing", "ovr_1");
    EXPECT_EQ(tab.ctl.warning_cases().at(id).linked_overrides, Ids{"ovr_1"});
    EXPECT_TRUE(tab.ctl.warning_cases().at(id).events.empty());
    EXPECT_EQ(tab.dirty.count(), 1);
    EXPECT_EQ(tab.published.count(), 1);
}

TEST(ProjectControllerCases, ACaseVerbDuringABatchWaitsForTheBatchsOwnPublish) {
    auto first = std::make_shared<Pipeline>(PipelineOptions{.profile = "cn_current"});
    TranslationBus translation_bus;
    SelectionBus selection_bus;
    // Not started yet: the batch stays in flight until the thread runs.
    QThread thread;
    auto* worker = new kelvara_ide::ui::workers::CompileWorker(first);
    worker->moveToThread(&thread);
    {
        ProjectController ctl(first, translation_bus, selection_bus, worker, 40);
        QSignalSpy published(&translation_bus, &TranslationBus::translation_changed);
        ctl.open_file("/tmp/kelvara-inflight.md",
                      SourceDocument{.text = "银行\n\n行走", .parser_name = "markdown"});
        ASSERT_TRUE(ctl.is_compiling());
        ctl.set_warning_cases({{"wrn_a", open_case("wrn_a", "银")}});
        EXPECT_TRUE(ctl.claim_case("wrn_a", ANN));
        EXPECT_TRUE(ctl.is_dirty());
        EXPECT_EQ(published.count(), 0);

        thread.start();
        ASSERT_TRUE(published.wait(10000));
        EXPECT_EQ(published.count(), 1);
        const auto& shown = ctl.last_snapshot()->warning_cases;
        ASSERT_TRUE(shown.contains("wrn_a"));
        EXPECT_EQ(shown.at("wrn_a").status, WarningStatus::claimed);
        ctl.release();
    }
    thread.quit();
    ASSERT_TRUE(thread.wait(5000));
    delete worker;
}

// ---- adopting a suggestion ---------------------------------------------------

// A case on `surface` at `span` with one suggestion, filed in the tab's journal.
std::string file_case_with_suggestion(ProjectController& ctl, const std::string& surface,
                                      std::optional<domain::CaseSpan> span = domain::CaseSpan{4,
                                                                                              6}) {
    ctl.set_warning_cases({{"wrn_a", open_case("wrn_a", surface)}});
    auto item = ctl.warning_cases().at("wrn_a");
    item.span = span;
    domain::Suggestion suggestion;
    suggestion.suggestion_id = "sug_1";
    suggestion.author = BO;
    suggestion.kind = "pinyin";
    suggestion.payload = {{"reading", "hang2"}};
    suggestion.note = "bank";
    item.suggestions.push_back(suggestion);
    item.status = WarningStatus::suggested;
    ctl.set_warning_cases({{"wrn_a", item}});
    return "sug_1";
}

// The surface of the first node of top-level block `b` in the published IR.
std::string first_surface(const ProjectController& ctl, std::size_t b) {
    const auto& block = ctl.last_snapshot()->ir->blocks.at(b);
    return block->inlines.at(0)->surface;
}

// The display span of the first node of top-level block `b`, where its
// warning would stand.
domain::CaseSpan first_display_span(const ProjectController& ctl, std::size_t b) {
    const auto& snapshot = *ctl.last_snapshot();
    const auto& block = snapshot.ir->blocks.at(b);
    const auto& node = *block->inlines.at(0);
    // Found by its place: repeated paragraphs share one block object.
    for (const auto& leaf : snapshot.leaves) {
        if (leaf.block == block && leaf.top_index == static_cast<std::int64_t>(b)) {
            return {leaf.doc_offset + node.span->start(), leaf.doc_offset + node.span->end()};
        }
    }
    ADD_FAILURE() << "block " << b << " has no leaf";
    return {0, 0};
}

TEST(ProjectControllerAdoption, AnchorsAtTheOccurrenceTheCaseStandsOnAndCompilesOnce) {
    Tab tab;
    tab.open(kelvara_test::markdown_paragraphs(
        {"one", "two", "我们去银行", "three", "four", "我们去银行"}));
    const auto surface = first_surface(tab.ctl, 2);
    ASSERT_FALSE(surface.empty());
    ASSERT_EQ(domain::paths_by_surface(*tab.ctl.last_snapshot()->ir, surface).size(), 2u);
    // The second occurrence: the first is not taken for it.
    const auto span = first_display_span(tab.ctl, 5);
    const auto sid = file_case_with_suggestion(tab.ctl, surface, span);

    const auto adopted = tab.ctl.adopt_suggestion("wrn_a", sid, ANN);
    ASSERT_TRUE(adopted.has_value());
    EXPECT_EQ(adopted->block_path, (std::vector<std::int64_t>{5, 0}));
    EXPECT_EQ(adopted->kind, "pinyin");
    EXPECT_EQ(adopted->payload, (kelvara::core::Json{{"reading", "hang2"}}));
    EXPECT_EQ(adopted->surface, surface);
    EXPECT_EQ(adopted->source_span, span);
    EXPECT_EQ(adopted->author, ANN);
    EXPECT_EQ(adopted->note, "bank");
    EXPECT_EQ(adopted->status, OverrideStatus::active);
    EXPECT_EQ(adopted->override_id.rfind("ovr", 0), 0u);
    EXPECT_EQ(adopted->created_at, adopted->modified_at);
    EXPECT_EQ(ids_of(tab.ctl.overrides()), Ids{adopted->override_id});

    const auto item = tab.ctl.warning_cases().at("wrn_a");
    EXPECT_EQ(item.suggestions[0].adopted_as, adopted->override_id);
    EXPECT_EQ(item.linked_overrides, Ids{adopted->override_id});
    EXPECT_EQ(item.events.back().kind, "adopt");
    EXPECT_EQ(item.events.back().actor, ANN);
    EXPECT_TRUE(tab.ctl.is_dirty());
    EXPECT_EQ(tab.dirty.count(), 1);
    EXPECT_TRUE(tab.compiled_since_clear());
    ASSERT_EQ(tab.published.count(), 1);
    // The publish that follows shows the override and the case's history.
    EXPECT_EQ(ids_of(*tab.ctl.last_snapshot()->overrides), Ids{adopted->override_id});

    // A suggestion becomes at most one override.
    tab.clear_spies();
    EXPECT_FALSE(tab.ctl.adopt_suggestion("wrn_a", sid, ANN).has_value());
    EXPECT_EQ(tab.ctl.overrides().size(), 1u);
    EXPECT_FALSE(tab.compiled_since_clear());
    EXPECT_EQ(tab.published.count(), 0);
}

TEST(ProjectControllerAdoption, WithoutAnActorTheControllersIdentityAuthors) {
    Tab tab;
    tab.open(kelvara_test::markdown_paragraphs({"我们去银行"}));
    const auto sid = file_case_with_suggestion(tab.ctl, first_surface(tab.ctl, 0));
    EXPECT_FALSE(tab.ctl.adopt_suggestion("wrn_a", sid).has_value());
    EXPECT_TRUE(tab.ctl.overrides().empty());
    tab.ctl.set_identity(BO);
    const auto adopted = tab.ctl.adopt_suggestion("wrn_a", sid);
    ASSERT_TRUE(adopted.has_value());
    EXPECT_EQ(adopted->author, BO);
    EXPECT_EQ(tab.ctl.warning_cases().at("wrn_a").events.back().actor, BO);
}

TEST(ProjectControllerAdoption, DeclinesAndChangesNothing) {
    struct Case {
        const char* name;
        std::string markdown;
        bool publish_first;
        std::string case_id;
        std::string suggestion_id;
        std::optional<std::string> surface;
    };
    const std::vector<Case> cases = {
        {"before the first publish", "我们去银行", false, "wrn_a", "sug_1", std::nullopt},
        {"unknown case", "我们去银行", true, "wrn_missing", "sug_1", std::nullopt},
        {"unknown suggestion", "我们去银行", true, "wrn_a", "sug_missing", std::nullopt},
        {"surface nowhere", "我们去银行", true, "wrn_a", "sug_1", std::string("不在")},
        {"surface only inside a list item", "one\n\n- 行", true, "wrn_a", "sug_1",
         std::string("行")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tab tab;
        tab.ctl.set_identity(ANN);
        if (c.publish_first) {
            tab.open(c.markdown);
        } else {
            tab.ctl.set_source_text(c.markdown, 0);  // debounced: nothing published yet
            tab.ctl.mark_clean();
            tab.clear_spies();
        }
        std::string surface = c.surface.value_or("");
        if (!c.surface && tab.ctl.last_snapshot()) surface = first_surface(tab.ctl, 0);
        if (std::string(c.name) == "surface only inside a list item") {
            const auto& ir = *tab.ctl.last_snapshot()->ir;
            ASSERT_GE(domain::count_surface_occurrences(ir, surface), 1u);
        }
        file_case_with_suggestion(tab.ctl, surface);
        const auto journal = tab.ctl.warning_cases();
        EXPECT_FALSE(tab.ctl.adopt_suggestion(c.case_id, c.suggestion_id).has_value());
        EXPECT_TRUE(tab.ctl.overrides().empty());
        EXPECT_EQ(tab.ctl.warning_cases(), journal);
        EXPECT_FALSE(tab.ctl.is_dirty());
        EXPECT_FALSE(tab.compiled_since_clear());
        EXPECT_EQ(tab.published.count(), 0);
    }
}

TEST(ProjectControllerAdoption, NeverGuessesAmongSeveralOccurrences) {
    enum class Span { none, first, second, elsewhere };
    struct Case {
        const char* name;
        std::vector<std::string> paragraphs;
        // Where the case stands: the block of that name's first node.
        Span span;
        // The block adopted at, or absent for an ambiguous refusal.
        std::optional<std::int64_t> block;
        std::int64_t occurrences;
    };
    const std::vector<Case> cases = {
        {"twice, no span", {"one", "我们去银行", "two", "我们去银行"}, Span::none, {}, 2},
        {"twice, a span on neither",
         {"one", "我们去银行", "two", "我们去银行"},
         Span::elsewhere,
         {},
         2},
        {"twice, the span on the first",
         {"one", "我们去银行", "two", "我们去银行"},
         Span::first,
         1,
         2},
        {"twice, the span on the second",
         {"one", "我们去银行", "two", "我们去银行"},
         Span::second,
         3,
         2},
        {"once more inside a list item, no span",
         {"one", "我们去银行", "two", "- 我们去银行"},
         Span::none,
         {},
         2},
        {"once, no span", {"one", "我们去银行", "two"}, Span::none, 1, 1},
        {"once, a span elsewhere", {"one", "我们去银行", "two"}, Span::elsewhere, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tab tab;
        tab.ctl.set_identity(ANN);
        tab.open(kelvara_test::markdown_paragraphs(c.paragraphs));
        const auto surface = first_surface(tab.ctl, 1);
        std::optional<domain::CaseSpan> span;
        if (c.span == Span::first) span = first_display_span(tab.ctl, 1);
        if (c.span == Span::second) span = first_display_span(tab.ctl, 3);
        if (c.span == Span::elsewhere) span = first_display_span(tab.ctl, 0);
        const auto sid = file_case_with_suggestion(tab.ctl, surface, span);
        const auto journal = tab.ctl.warning_cases();

        const auto result = tab.ctl.try_adopt_suggestion("wrn_a", sid);
        EXPECT_EQ(result.occurrences, c.occurrences);
        EXPECT_EQ(result.surface, surface);
        if (c.block) {
            ASSERT_TRUE(result.adopted.has_value());
            EXPECT_EQ(result.refusal, AdoptionRefusal::none);
            EXPECT_EQ(result.adopted->block_path, (std::vector<std::int64_t>{*c.block, 0}));
            EXPECT_EQ(tab.ctl.overrides().size(), 1u);
        } else {
            EXPECT_FALSE(result.adopted.has_value());
            EXPECT_EQ(result.refusal, AdoptionRefusal::ambiguous_anchor);
            EXPECT_TRUE(tab.ctl.overrides().empty());
            EXPECT_EQ(tab.ctl.warning_cases(), journal);
            EXPECT_FALSE(tab.ctl.is_dirty());
            EXPECT_FALSE(tab.compiled_since_clear());
        }
    }
}

}  // namespace

// A document-wide reading takes effect in list items and table cells too:
// the block that compiles a list alone holds no paragraph to re-anchor it on,
// so the whole document judges it, not the block.
TEST(ProjectControllerOverrides, ADocumentWideReadingReachesListItemsAndTableCells) {
    Tab tab;
    tab.open("我们去银行\n\n- 我们去银行\n\n| 我们去银行 |\n|---|\n| 我们去银行 |\n");
    const auto surface = first_surface(tab.ctl, 0);
    ASSERT_FALSE(surface.empty());
    Override wide = pinyin("ovr_wide", surface);
    wide.payload = {{"pinyin", "ce4 shi4"}, {"scope", "document"}};
    tab.ctl.add_override(wide);

    std::vector<std::string> readings;
    std::function<void(const kelvara::ir::BlockPtr&)> collect = [&](const auto& block) {
        if (!block) return;
        for (const auto& node : block->inlines) {
            if (node && node->kind() == kelvara::ir::InlineKind::word && node->surface == surface) {
                readings.push_back(
                    static_cast<const kelvara::ir::Word&>(*node).reading.value_or("<none>"));
            }
        }
        for (const auto& nested : block->blocks) collect(nested);
    };
    for (const auto& block : tab.ctl.last_snapshot()->ir->blocks) collect(block);
    // The paragraph, the list item and both table cells (head and body).
    EXPECT_EQ(readings, (std::vector<std::string>(4, "ce4 shi4")));
    const auto stored = tab.ctl.overrides();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_NE(stored[0].anchor_state, domain::AnchorState::lost);
}

namespace {

// The reading of the word at (block, child) of the published document.
std::string reading_at(const ProjectController& ctl, std::size_t b, std::size_t c) {
    const auto& node = ctl.last_snapshot()->ir->blocks.at(b)->inlines.at(c);
    if (!node || node->kind() != kelvara::ir::InlineKind::word) return "<not a word>";
    return static_cast<const kelvara::ir::Word&>(*node).reading.value_or("<none>");
}

}  // namespace

TEST(ProjectControllerOverrides, AWordSharedByDifferentParagraphsIsAnchoredByItsPlace) {
    // Two different paragraphs that open with the same word: the engine
    // hands both one node object, so each block, row and override must be
    // told apart by its place, never by the node.
    kelvara::pipeline::share_common_word_nodes(true);
    Tab tab;
    tab.open(kelvara_test::markdown_paragraphs({"我们去银行", "我们在家里"}));
    const auto opened = tab.ctl.last_snapshot();
    const auto& doc = *opened->ir;
    ASSERT_EQ(doc.blocks.size(), 2u);
    ASSERT_NE(doc.blocks[0], doc.blocks[1]);
    const auto shared = doc.blocks[0]->inlines.at(0);
    ASSERT_EQ(shared.get(), doc.blocks[1]->inlines.at(0).get());
    const std::string surface = shared->surface;
    const std::string reading = reading_at(tab.ctl, 0, 0);

    // A row of either place gives its own path.
    for (const std::int32_t b : {0, 1}) {
        const kelvara_ide::ui::mapping::IrTreeNode row{.payload = shared, .top_index = b};
        EXPECT_EQ(kelvara_ide::ui::mapping::block_path_for(&doc, row),
                  (std::vector<std::int64_t>{b, 0}));
    }
    EXPECT_EQ(kelvara_ide::ui::mapping::count_surface_matches(&doc, opened->leaves, surface), 2u);

    // An override on the second paragraph's word changes that word alone.
    Override second = pinyin("ovr_second", surface, {1, 0});
    second.payload = {{"pinyin", "hang2"}};
    tab.ctl.add_override(second);
    EXPECT_EQ(reading_at(tab.ctl, 1, 0), "hang2");
    EXPECT_EQ(reading_at(tab.ctl, 0, 0), reading);
    EXPECT_EQ(static_cast<const kelvara::ir::Word&>(*shared).reading.value_or("<none>"), reading);

    // A third paragraph opening with the same word, compiled after the
    // override: it keeps the word's own reading, and the override stays.
    tab.ctl.set_source_text(
        kelvara_test::markdown_paragraphs({"我们去银行", "我们在家里", "我们很好"}), 0);
    tab.ctl.flush();
    ASSERT_EQ(tab.ctl.last_snapshot()->ir->blocks.size(), 3u);
    EXPECT_EQ(tab.ctl.last_snapshot()->ir->blocks[2]->inlines.at(0).get(), shared.get());
    EXPECT_EQ(reading_at(tab.ctl, 0, 0), reading);
    EXPECT_EQ(reading_at(tab.ctl, 1, 0), "hang2");
    EXPECT_EQ(reading_at(tab.ctl, 2, 0), reading);
    const auto stored = tab.ctl.overrides();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_NE(stored[0].anchor_state, domain::AnchorState::lost);
    EXPECT_EQ(stored[0].block_path, (std::vector<std::int64_t>{1, 0}));
}
