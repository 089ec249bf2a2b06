// The window's proofreading hooks: the hourly release of stale claims in
// every braille tab, the warning-case actions of the active tab, and copying,
// removing and restoring overrides through the tabs' undo stacks.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QStatusBar>
#include <QTimer>
#include <QUndoStack>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "kelvara/core/warning.hpp"
#include "kelvara_ide/core/override_handlers.hpp"
#include "kelvara_ide/domain/datetime.hpp"
#include "kelvara_ide/domain/ids.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/domain/warning_cases.hpp"
#include "kelvara_ide/ui/mapping/ir_tree.hpp"
#include "kelvara_ide/ui/panes/builtin/ir.hpp"
#include "kelvara_ide/ui/panes/builtin/overrides.hpp"
#include "kelvara_ide/ui/panes/builtin/warnings.hpp"
#include "support/prompt_fake.hpp"
#include "support/studio_scopes.hpp"
#include "window_fixture.hpp"

namespace {

namespace mw = kelvara_ide::ui::main_window;
namespace domain = kelvara_ide::domain;
using kelvara_test::WindowTest;
using Probe = mw::MainWindowProbe;

domain::WarningCase claimed_case(const std::string& id, const domain::Identity& who,
                                 std::chrono::hours age) {
    domain::WarningCase item;
    item.case_id = id;
    item.code = "zh.polyphone";
    item.status = domain::WarningStatus::claimed;
    item.assignee = who;
    item.claimed_at = domain::utc_from_time_point(std::chrono::system_clock::now() - age);
    return item;
}

domain::WarningCase open_case(const std::string& id) {
    domain::WarningCase item;
    item.case_id = id;
    item.code = "zh.polyphone";
    return item;
}

// Waits until the braille of at least `blocks` blocks of what was typed is
// shown, and gives the first word's surface.
std::string shown_first_surface(mw::DocumentSession& doc, std::size_t blocks = 1) {
    EXPECT_TRUE(kelvara_test::spin_until([&] {
        const auto& shown = doc.controller().last_snapshot();
        return shown && shown->ir && shown->ir->blocks.size() >= blocks &&
               !doc.controller().is_compiling();
    }));
    const auto& shown = doc.controller().last_snapshot();
    if (!shown || !shown->ir || shown->ir->blocks.empty()) return {};
    return shown->ir->blocks[0]->inlines[0]->surface;
}

// An open case "c1" on `surface` with one suggestion of `kind`, set on the
// document and adopted through its warnings pane, as a click on "Adopt"
// asks; gives the case as it stood before.
domain::WarningCase adopt_suggestion(mw::MainWindow& w, mw::DocumentSession& doc,
                                     const std::string& surface, const std::string& kind,
                                     const kelvara::core::Json& payload) {
    auto item = open_case("c1");
    item.surface = surface;
    item.status = domain::WarningStatus::suggested;
    item.suggestions.push_back(domain::new_suggestion(
        {.author = Probe::identity(w), .kind = kind, .payload = payload, .note = ""}));
    doc.controller().set_warning_cases({{"c1", item}});
    auto* pane =
        qobject_cast<kelvara_ide::ui::panes::builtin::WarningsPane*>(doc.panes().at("warnings"));
    EXPECT_NE(pane, nullptr);
    if (pane == nullptr) return item;
    kelvara::core::Warning warning;
    warning.code = item.code;
    Q_EMIT pane->case_adopt_requested(warning, "c1", item.suggestions[0].suggestion_id);
    return item;
}

domain::Override pinyin_override(const std::string& surface) {
    return domain::Override{.override_id = domain::new_id("ovr"),
                            .kind = "pinyin",
                            .payload = {{"reading", "zhong1"}},
                            .block_path = {},
                            .surface = surface,
                            .note = {}};
}

TEST_F(WindowTest, StaleClaimTickReleasesOldClaimsInBackgroundTabsOnly) {
    mw::MainWindow& w = make_window();
    mw::DocumentSession& background = session_at(0);
    mw::DocumentSession& fresh = *w.new_tab();
    const domain::Identity& me = Probe::identity(w);
    background.controller().set_warning_cases(
        {{"c1", claimed_case("c1", me, std::chrono::hours(25))}});
    fresh.controller().set_warning_cases({{"c2", claimed_case("c2", me, std::chrono::hours(2))}});
    ASSERT_FALSE(background.is_dirty());

    Probe::stale_claim_tick(w);

    EXPECT_EQ(background.controller().warning_cases().at("c1").status, domain::WarningStatus::open);
    EXPECT_TRUE(background.is_dirty());
    EXPECT_EQ(w.tab_widget()->tabText(0), QString("Untitled *"));
    EXPECT_EQ(fresh.controller().warning_cases().at("c2").status, domain::WarningStatus::claimed);
    EXPECT_FALSE(fresh.is_dirty());
}

TEST_F(WindowTest, EachDocumentReleasesItsOwnStaleClaimsOnItsOwnHourlyTick) {
    mw::MainWindow& w = make_window();
    mw::DocumentSession& first = session_at(0);
    mw::DocumentSession& second = *w.new_tab();
    const domain::Identity& me = Probe::identity(w);
    first.controller().set_warning_cases({{"c1", claimed_case("c1", me, std::chrono::hours(25))}});
    second.controller().set_warning_cases({{"c2", claimed_case("c2", me, std::chrono::hours(30))}});
    for (mw::DocumentSession* tab : {&first, &second}) {
        QTimer* timer = tab->controller().stale_claim_timer();
        ASSERT_NE(timer, nullptr);
        EXPECT_TRUE(timer->isActive());
        EXPECT_EQ(timer->interval(), 3'600'000);
        EXPECT_FALSE(timer->isSingleShot());
    }
    EXPECT_NE(first.controller().stale_claim_timer(), second.controller().stale_claim_timer());

    // The first document's hour ends: its claim goes, the other's stays
    // until its own hour ends.
    ASSERT_TRUE(QMetaObject::invokeMethod(first.controller().stale_claim_timer(), "timeout",
                                          Qt::DirectConnection));
    EXPECT_EQ(first.controller().warning_cases().at("c1").status, domain::WarningStatus::open);
    EXPECT_EQ(second.controller().warning_cases().at("c2").status, domain::WarningStatus::claimed);
    EXPECT_FALSE(second.is_dirty());
    ASSERT_TRUE(QMetaObject::invokeMethod(second.controller().stale_claim_timer(), "timeout",
                                          Qt::DirectConnection));
    EXPECT_EQ(second.controller().warning_cases().at("c2").status, domain::WarningStatus::open);

    // A closed tab's document stops looking; the other keeps on.
    QPointer<QTimer> closed_timer = second.controller().stale_claim_timer();
    kelvara_test::ScopedPrompt discard(
        [](QDialog&) { return static_cast<int>(QMessageBox::Discard); });
    Probe::request_close(w, w.tabs().index_of(second));
    ASSERT_EQ(w.tabs().count(), 1);
    EXPECT_TRUE(closed_timer.isNull() || !closed_timer->isActive());
    EXPECT_TRUE(first.controller().stale_claim_timer()->isActive());
}

TEST_F(WindowTest, CaseActionsOfTheWarningsPaneRunOnTheActiveDocumentAndAreReported) {
    mw::MainWindow& w = make_window();
    mw::DocumentSession& doc = session_at(0);
    doc.controller().set_warning_cases({{"c1", open_case("c1")}});
    auto* pane =
        qobject_cast<kelvara_ide::ui::panes::builtin::WarningsPane*>(doc.panes().at("warnings"));
    ASSERT_NE(pane, nullptr);
    kelvara::core::Warning warning;
    warning.code = "zh.polyphone";

    Q_EMIT pane->case_claim_requested(warning, "c1");
    EXPECT_EQ(doc.controller().warning_cases().at("c1").status, domain::WarningStatus::claimed);
    EXPECT_EQ(doc.controller().warning_cases().at("c1").assignee, Probe::identity(w));
    EXPECT_EQ(w.statusBar()->currentMessage(), QString("Claimed warning 'zh.polyphone'"));

    // Wiring the tab again on re-activation keeps one connection: a doubled
    // one would run the release twice and leave "no effect" as the last
    // report.
    w.tabs().activate(*w.new_tab());
    w.tabs().activate(doc);
    Q_EMIT pane->case_unclaim_requested(warning, "c1");
    EXPECT_EQ(doc.controller().warning_cases().at("c1").status, domain::WarningStatus::open);
    EXPECT_EQ(w.statusBar()->currentMessage(), QString("Released warning 'zh.polyphone'"));

    Q_EMIT pane->case_submit_requested(warning, "no-such-case");
    EXPECT_EQ(w.statusBar()->currentMessage(), QString("Action had no effect"));
}

// Success is said only when the verb changed the case; otherwise the neutral
// notice, never a false "claimed" or "approved".
TEST_F(WindowTest, CaseActionsReportSuccessOnlyWhenTheCaseChanged) {
    mw::MainWindow& w = make_window();
    mw::DocumentSession& doc = session_at(0);
    auto* pane =
        qobject_cast<kelvara_ide::ui::panes::builtin::WarningsPane*>(doc.panes().at("warnings"));
    ASSERT_NE(pane, nullptr);
    kelvara::core::Warning coded;
    coded.code = "zh.polyphone";
    const kelvara::core::Warning uncoded;
    auto approved = open_case("c1");
    approved.status = domain::WarningStatus::approved;
    const QString no_effect("Action had no effect");
    struct Case {
        const char* name;
        domain::WarningCase item;
        std::function<void()> act;
        QString said;
        domain::WarningStatus after;
    };
    const Case cases[] = {
        {"claim an open case", open_case("c1"),
         [&] { Q_EMIT pane->case_claim_requested(coded, "c1"); }, "Claimed warning 'zh.polyphone'",
         domain::WarningStatus::claimed},
        {"claim a claimed case again",
         claimed_case("c1", Probe::identity(w), std::chrono::hours(1)),
         [&] { Q_EMIT pane->case_claim_requested(coded, "c1"); }, "Claimed warning 'zh.polyphone'",
         domain::WarningStatus::claimed},
        {"claim without a code", open_case("c1"),
         [&] { Q_EMIT pane->case_claim_requested(uncoded, "c1"); }, "Claimed warning ''",
         domain::WarningStatus::claimed},
        {"claim an approved case", approved,
         [&] { Q_EMIT pane->case_claim_requested(coded, "c1"); }, no_effect,
         domain::WarningStatus::approved},
        {"approve an open case", open_case("c1"),
         [&] { Q_EMIT pane->case_approve_requested(coded, "c1"); }, no_effect,
         domain::WarningStatus::open},
        {"reopen an open case", open_case("c1"),
         [&] { Q_EMIT pane->case_reopen_requested(coded, "c1"); }, no_effect,
         domain::WarningStatus::open},
        {"release an open case", open_case("c1"),
         [&] { Q_EMIT pane->case_unclaim_requested(coded, "c1"); }, no_effect,
         domain::WarningStatus::open},
        {"a blank comment", open_case("c1"),
         [&] { Q_EMIT pane->case_comment_requested(coded, "c1", "  \t "); }, no_effect,
         domain::WarningStatus::open},
        {"a comment", open_case("c1"),
         [&] { Q_EMIT pane->case_comment_requested(coded, "c1", "check the reading"); },
         "Comment added", domain::WarningStatus::open},
    };
    for (const Case& c : cases) {
        doc.controller().set_warning_cases({{"c1", c.item}});
        w.statusBar()->clearMessage();
        c.act();
        EXPECT_EQ(w.statusBar()->currentMessage(), c.said) << c.name;
        EXPECT_EQ(doc.controller().warning_cases().at("c1").status, c.after) << c.name;
    }
    // A blank comment adds nothing.
    doc.controller().set_warning_cases({{"c1", open_case("c1")}});
    Q_EMIT pane->case_comment_requested(coded, "c1", "   ");
    EXPECT_TRUE(doc.controller().warning_cases().at("c1").comments.empty());

    // In Simplified Chinese the code stands bare between corner brackets.
    kelvara_test::ScopedLocale chinese{"zh_CN"};
    doc.controller().set_warning_cases({{"c1", open_case("c1")}});
    Q_EMIT pane->case_claim_requested(coded, "c1");
    EXPECT_EQ(w.statusBar()->currentMessage(), QString("已认领诊断「zh.polyphone」"));
}

TEST_F(WindowTest, AdoptingASuggestionWhoseWordRepeatsIsRefusedWithAReason) {
    mw::MainWindow& w = make_window();
    mw::DocumentSession& doc = session_at(0);
    type_into(doc, "我们去银行\n\n我们去银行");
    const std::string surface = shown_first_surface(doc, 2);
    // A case without a position: either occurrence could be meant.
    const auto item = adopt_suggestion(w, doc, surface, "pinyin", {{"reading", "hang2"}});
    EXPECT_TRUE(doc.controller().overrides().empty());
    EXPECT_EQ(doc.controller().warning_cases().at("c1"), item);
    const QString status = w.statusBar()->currentMessage();
    EXPECT_TRUE(status.startsWith("'" + QString::fromStdString(surface) + "' occurs 2 times"))
        << status.toStdString();
    EXPECT_TRUE(status.contains("not adopted")) << status.toStdString();
}

TEST_F(WindowTest, AnAdoptedSuggestionIsReportedByTheKindOfOverrideItBecame) {
    struct Case {
        std::string kind;
        kelvara::core::Json payload;
        const char* said;
    };
    const Case cases[] = {
        {"pinyin", {{"pinyin", "hang2"}}, "Suggestion adopted as a pinyin override"},
        {"split", {{"split_offsets", {1}}}, "Suggestion adopted as a split override"},
        {"vendor_kind", kelvara::core::Json::object(),
         "Suggestion adopted as a vendor_kind override"},
    };
    mw::MainWindow& w = make_window();
    mw::DocumentSession& doc = session_at(0);
    type_into(doc, "我们去银行");
    const std::string surface = shown_first_surface(doc);
    for (const Case& c : cases) {
        adopt_suggestion(w, doc, surface, c.kind, c.payload);
        ASSERT_FALSE(doc.controller().overrides().empty()) << c.kind;
        EXPECT_EQ(doc.controller().overrides().back().kind, c.kind);
        EXPECT_EQ(w.statusBar()->currentMessage(), QString(c.said)) << c.kind;
    }
}

TEST_F(WindowTest, AnAdoptedReadingInAJapaneseDocumentIsNamedAReading) {
    // The kind in the wording of the document's profile, as every other
    // report of a reading names it: a kana reading is no pinyin.
    kelvara_ide::domain::Preferences prefs;
    prefs.default_profile = "ja_current";
    mw::MainWindow& w = make_window(prefs);
    mw::DocumentSession& doc = session_at(0);
    type_into(doc, "開発者は様々な活動に参加しています。");
    const std::string surface = shown_first_surface(doc);
    adopt_suggestion(w, doc, surface, "pinyin", {{"pinyin", "かいはつしゃ"}});
    ASSERT_EQ(doc.controller().overrides().size(), 1u);
    EXPECT_EQ(w.statusBar()->currentMessage(), QString("Suggestion adopted as a reading override"));
}

TEST_F(WindowTest, CopyingAnOverrideAddsOneUndoableCopyAndRefusesADuplicate) {
    mw::MainWindow& w = make_window();
    mw::DocumentSession& source_tab = session_at(0);
    mw::DocumentSession& target_tab = *w.new_tab();
    const domain::Override original = pinyin_override("中");

    const auto copy = w.copy_override_to_session(original, target_tab);
    ASSERT_TRUE(copy.has_value());
    EXPECT_NE(copy->override_id, original.override_id);
    EXPECT_EQ(copy->surface, "中");
    EXPECT_TRUE(copy->block_path.empty());
    EXPECT_EQ(copy->author, Probe::identity(w));
    ASSERT_EQ(target_tab.controller().overrides().size(), 1U);
    EXPECT_EQ(target_tab.controller().overrides()[0].override_id, copy->override_id);
    EXPECT_EQ(target_tab.undo_stack().count(), 1);
    EXPECT_EQ(source_tab.undo_stack().count(), 0);

    EXPECT_FALSE(w.copy_override_to_session(original, target_tab).has_value());
    EXPECT_EQ(target_tab.controller().overrides().size(), 1U);
    EXPECT_EQ(target_tab.undo_stack().count(), 1);

    target_tab.undo_stack().undo();
    EXPECT_TRUE(target_tab.controller().overrides().empty());
}

TEST_F(WindowTest, OverridesPaneRemoveAndCopyRequestsReachTheirTabs) {
    mw::MainWindow& w = make_window();
    mw::DocumentSession& doc = session_at(0);
    const domain::Override record = pinyin_override("中");
    doc.controller().set_overrides({record});
    mw::DocumentSession& other = *w.new_tab();
    w.tabs().activate(doc);
    auto* pane =
        qobject_cast<kelvara_ide::ui::panes::builtin::OverridesPane*>(doc.panes().at("overrides"));
    ASSERT_NE(pane, nullptr);

    // With one other tab, the copy goes there without a question.
    Q_EMIT pane->copy_to_other_doc_requested(record.override_id);
    ASSERT_EQ(other.controller().overrides().size(), 1U);
    EXPECT_EQ(w.statusBar()->currentMessage(), QString::fromUtf8("Applied “中” to Untitled"));
    Q_EMIT pane->copy_to_other_doc_requested(record.override_id);
    EXPECT_EQ(other.controller().overrides().size(), 1U);
    EXPECT_EQ(w.statusBar()->currentMessage(),
              QString("Target document already has the same override; no duplicate added."));

    Q_EMIT pane->remove_requested(record.override_id);
    EXPECT_EQ(doc.undo_stack().count(), 1);
    EXPECT_EQ(doc.controller().overrides().at(0).status, domain::OverrideStatus::revoked);
    EXPECT_EQ(w.statusBar()->currentMessage(), QString::fromUtf8("Removed override for '中'"));
    doc.undo_stack().undo();
    EXPECT_EQ(doc.controller().overrides().at(0).status, domain::OverrideStatus::active);
}

TEST_F(WindowTest, WindowSlotsForOverrideRequestsReachTheOverrideFlow) {
    mw::MainWindow& w = make_window();
    mw::DocumentSession& doc = session_at(0);
    const domain::Override record = pinyin_override("中");
    doc.controller().set_overrides({record});
    mw::DocumentSession& other = *w.new_tab();
    w.tabs().activate(doc);
    w.on_override_copy_to_other_doc_requested(record.override_id);
    EXPECT_EQ(other.controller().overrides().size(), 1U);
    w.on_override_remove_requested("ovr_unknown");
    EXPECT_EQ(doc.undo_stack().count(), 0);
    w.on_override_remove_requested(record.override_id);
    EXPECT_EQ(doc.undo_stack().count(), 1);
    EXPECT_EQ(doc.controller().overrides().at(0).status, domain::OverrideStatus::revoked);
}

// An editor double that counts its openings and cancels.
class CountingHandler final : public kelvara_ide::core::OverrideHandler {
  public:
    std::string kind() const override { return "pinyin"; }
    std::string label_key() const override { return "override.kind.pinyin.label"; }
    bool can_handle(const kelvara_ide::core::OverridePayload& payload,
                    const std::optional<kelvara::core::Warning>&) const override {
        const auto* node = std::get_if<kelvara::ir::InlinePtr>(&payload);
        return node != nullptr && *node && (*node)->kind() == kelvara::ir::InlineKind::word;
    }
    kelvara_ide::core::OverridePtr open_editor(QObject*,
                                               const kelvara_ide::core::OverrideContext&) override {
        ++opened;
        return nullptr;
    }
    int opened = 0;
};

TEST_F(WindowTest, TabActivationsWireTheIrPaneOnceAndTheWindowForwardsItsGestures) {
    const auto saved = kelvara_ide::core::override_registry().snapshot();
    kelvara_ide::core::override_registry().clear();
    const auto handler = std::make_shared<CountingHandler>();
    kelvara_ide::core::override_registry().register_handler(handler);

    mw::MainWindow& w = make_window();
    mw::DocumentSession& doc = session_at(0);
    doc.controller().set_source_text("我们学习。", 0);
    doc.wait_for_compile();
    mw::DocumentSession& other = *w.new_tab();
    for (int i = 0; i < 3; ++i) {
        w.tabs().activate(other);
        w.tabs().activate(doc);
    }
    auto* ir = qobject_cast<kelvara_ide::ui::panes::builtin::IrPane*>(doc.panes().at("ir"));
    ASSERT_NE(ir, nullptr);
    const auto snap = doc.controller().last_snapshot();
    ASSERT_TRUE(snap);
    const auto rows = kelvara_ide::ui::mapping::expand_ir_node(snap->ir_roots.at(0), snap->leaves);
    ASSERT_FALSE(rows.empty());
    Q_EMIT ir->node_activated(rows.front());
    QCoreApplication::processEvents();
    EXPECT_EQ(handler->opened, 1);

    // The window's forwarding operations reach the same flow.
    QMenu* menu = w.build_ir_context_menu(rows.front());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->actions().front()->text(), QString("Pinyin override"));
    delete menu;
    EXPECT_FALSE(w.locate_music_measure("P1", "1"));
    kelvara::core::Warning nowhere;
    nowhere.code = "TEST";
    w.on_warning_activated(nowhere);
    EXPECT_EQ(w.statusBar()->currentMessage(), QString("This warning has no location to jump to."));
    kelvara_ide::core::override_registry().restore(saved);
}

}  // namespace
