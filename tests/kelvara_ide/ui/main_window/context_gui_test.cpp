// The window context as flows see it, exercised through the test double that
// later flow tests build on: braille-only members refuse a graphic or missing
// tab with the programming-error assertion, the any-kind members describe
// whatever tab is active, copies are copies and own maps are own maps.
#include <gtest/gtest.h>

#include <QLabel>
#include <QStatusBar>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara_ide/ui/main_window/context.hpp"
#include "support/fake_window_context.hpp"

namespace {

namespace mw = kelvara_ide::ui::main_window;
using kelvara_test::FakeTab;
using kelvara_test::FakeWindowContext;
using kelvara_test::session_token;

constexpr const char* BRAILLE_ONLY =
    "braille-only accessor used while the active tab is not a braille DocumentSession";

// A braille tab, a graphic tab and another braille tab, each with its own
// pane widgets.
class ContextTest : public ::testing::Test {
  protected:
    void SetUp() override {
        FakeTab first;
        first.session = session_token(1);
        first.controller = kelvara_test::controller_token(1);
        first.panes = {{"source", &source_}, {"ir", &ir_}, {"braille", &braille_}};
        first.focus_pane_ids = {"source", "ir", "braille", "warnings", "overrides"};
        first.title = "a.md";
        fake_.add_tab(std::move(first));

        FakeTab graphic;
        graphic.braille = false;
        graphic.session = session_token(2);
        graphic.panes = {{"graphic_source", &graphic_source_}};
        graphic.focus_pane_ids = {"graphic_source", "graphic_ir", "graphic_preview", "warnings",
                                  "graphic_history"};
        fake_.add_tab(std::move(graphic));

        FakeTab third;
        third.session = session_token(3);
        third.controller = kelvara_test::controller_token(3);
        third.title = "b.md";
        fake_.add_tab(std::move(third));
    }

    mw::WindowContext& ctx() { return fake_; }

    QWidget source_, ir_, braille_, graphic_source_;
    FakeWindowContext fake_;
};

// Every braille-only member, called through the interface.
const std::vector<std::pair<std::string, std::function<void(mw::WindowContext&)>>>&
braille_only_members() {
    static const std::vector<std::pair<std::string, std::function<void(mw::WindowContext&)>>>
        members = {
            {"controller", [](mw::WindowContext& c) { static_cast<void>(&c.controller()); }},
            {"panes", [](mw::WindowContext& c) { static_cast<void>(c.panes()); }},
            {"labeled_panes", [](mw::WindowContext& c) { static_cast<void>(c.labeled_panes()); }},
            {"undo_stack", [](mw::WindowContext& c) { static_cast<void>(&c.undo_stack()); }},
            {"active_braille_session",
             [](mw::WindowContext& c) { static_cast<void>(&mw::active_braille_session(c)); }},
        };
    return members;
}

void expect_braille_only_refusals(mw::WindowContext& ctx) {
    for (const auto& [name, call] : braille_only_members()) {
        SCOPED_TRACE(name);
        try {
            call(ctx);
            ADD_FAILURE() << "no assertion error";
        } catch (const kelvara::core::AssertionFailure& error) {
            EXPECT_EQ(std::string(error.what()), BRAILLE_ONLY);
            EXPECT_TRUE(kelvara::core::is_programming_error(error));
        }
    }
}

TEST_F(ContextTest, GraphicTabActiveRefusesBrailleOnlyMembersAndDescribesTheGraphicTab) {
    fake_.active = 1;
    EXPECT_EQ(ctx().active_session(), nullptr);
    EXPECT_EQ(ctx().sessions(),
              (std::vector<mw::DocumentSession*>{session_token(1), session_token(3)}));
    EXPECT_EQ(&ctx().active_panes(), &fake_.tabs[1].panes);
    ASSERT_EQ(ctx().active_panes().size(), 1U);
    EXPECT_EQ(ctx().active_panes().at("graphic_source"), &graphic_source_);
    EXPECT_EQ(ctx().active_focus_pane_ids(),
              (std::vector<std::string>{"graphic_source", "graphic_ir", "graphic_preview",
                                        "warnings", "graphic_history"}));
    expect_braille_only_refusals(ctx());
}

TEST_F(ContextTest, NoActiveTabGivesEmptyAnyKindResultsAndRefusesBrailleOnlyMembers) {
    fake_.active.reset();
    EXPECT_EQ(ctx().active_session(), nullptr);
    EXPECT_TRUE(ctx().active_panes().empty());
    EXPECT_TRUE(ctx().active_labeled_panes().empty());
    EXPECT_TRUE(ctx().active_focus_pane_ids().empty());
    EXPECT_EQ(ctx().sessions().size(), 2U);
    expect_braille_only_refusals(ctx());
}

TEST_F(ContextTest, BrailleTabActiveServesEveryMemberOfThatTab) {
    fake_.active = 2;
    EXPECT_EQ(ctx().active_session(), session_token(3));
    EXPECT_EQ(&ctx().controller(), kelvara_test::controller_token(3));
    EXPECT_EQ(&ctx().undo_stack(), fake_.tabs[2].undo_stack.get());
    EXPECT_TRUE(ctx().panes().empty());
    // The member reads the tab active at the call, never a cached one.
    fake_.active = 0;
    EXPECT_EQ(ctx().active_session(), session_token(1));
    EXPECT_EQ(&ctx().controller(), kelvara_test::controller_token(1));
    EXPECT_EQ(ctx().panes().size(), 3U);
}

TEST_F(ContextTest, PanesAreCopiesWhileActivePanesAreTheTabsOwnMap) {
    fake_.active = 0;
    mw::PaneMap copy = ctx().panes();
    copy.erase("ir");
    copy["extra"] = &graphic_source_;
    EXPECT_EQ(fake_.tabs[0].panes.size(), 3U);
    EXPECT_EQ(fake_.tabs[0].panes.count("extra"), 0U);
    EXPECT_EQ(ctx().panes().at("ir"), &ir_);

    mw::LabeledPaneMap labeled = ctx().labeled_panes();
    labeled["x"] = nullptr;
    EXPECT_TRUE(fake_.tabs[0].labeled_panes.empty());

    EXPECT_EQ(&ctx().active_panes(), &fake_.tabs[0].panes);
    EXPECT_EQ(&ctx().active_labeled_panes(), &fake_.tabs[0].labeled_panes);
}

TEST_F(ContextTest, SessionsIsANewListOnEveryRead) {
    fake_.active = 0;
    std::vector<mw::DocumentSession*> first = ctx().sessions();
    const std::vector<mw::DocumentSession*> second = ctx().sessions();
    EXPECT_EQ(first, second);
    first.clear();
    EXPECT_EQ(ctx().sessions().size(), 2U);
}

TEST_F(ContextTest, DialogParentIsTheWindowAndItsWidgetsAreReachable) {
    EXPECT_EQ(ctx().dialog_parent(), &fake_.window());
    EXPECT_EQ(ctx().statusBar(), fake_.window().statusBar());
    ASSERT_NE(ctx().dirty_indicator(), nullptr);
    EXPECT_EQ(ctx().dirty_indicator()->window(), &fake_.window());
    ASSERT_NE(ctx().restart_apply_action(), nullptr);
    EXPECT_FALSE(ctx().restart_apply_action()->isVisible());
    EXPECT_NE(ctx().autosave_timer(), nullptr);
    EXPECT_EQ(ctx().active_settings_dialog(), nullptr);
}

TEST_F(ContextTest, DefaultsThroughTheInterface) {
    fake_.active = 0;
    ctx().report_status("Saved");
    ctx().report_status("Save failed", {.assertive = true});
    ASSERT_EQ(fake_.reported.size(), 2U);
    EXPECT_FALSE(fake_.reported[0].assertive);
    EXPECT_TRUE(fake_.reported[1].assertive);
    EXPECT_EQ(ctx().statusBar()->currentMessage(), "Save failed");

    // The tab in front, for what waits on its compile.
    EXPECT_EQ(&mw::active_braille_session(ctx()), session_token(1));

    // A context without merge or wait state: File -> Close may go on, and
    // wiring the case signals is harmless.
    EXPECT_FALSE(ctx().merging());
    EXPECT_FALSE(ctx().in_blocking_wait());
    ctx().wire_case_signals(session_token(1), {});
}

TEST_F(ContextTest, PreferencesReadAfterAnUpdateAreTheNewRecordAndEarlierCopiesStay) {
    kelvara_ide::domain::Preferences before = ctx().preferences();
    kelvara_ide::domain::Preferences changed = before;
    changed.autosave_interval_sec = before.autosave_interval_sec + 60;
    ctx().update_preferences(changed);
    EXPECT_EQ(ctx().preferences().autosave_interval_sec, changed.autosave_interval_sec);
    ASSERT_EQ(fake_.saved_preferences.size(), 1U);
}

TEST_F(ContextTest, TabTitlesAndBundleWritesNameTheirSession) {
    EXPECT_EQ(ctx().tab_title_for(*session_token(3)), "b.md");
    ctx().write_kvr_bundle(*session_token(1), "/tmp/x.kvr");
    ASSERT_EQ(fake_.written_bundles.size(), 1U);
    EXPECT_EQ(fake_.written_bundles[0].first, session_token(1));
    EXPECT_EQ(fake_.written_bundles[0].second, std::filesystem::path("/tmp/x.kvr"));
}

}  // namespace
