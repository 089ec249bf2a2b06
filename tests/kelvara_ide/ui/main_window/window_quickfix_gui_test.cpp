// Quick fixes through the window: a warning the compile raised is offered
// its repair in the warnings pane's menu; choosing it hands the warning and
// the fix to the pinyin editor, whose reading repairs the word. Expected
// braille is written from the braille code (current Chinese braille:
// 银 yin2 = 126 2, 行 hang2 = 125 236 2, xing2 = 125 16 2).
//
// The window does not yet carry a chosen fix to its override flow (the
// warnings pane's quickfix_invoked reaches no slot), so these tests open the
// handler with the context that flow gives: the warning, the fix's extras,
// the word the warning stands on and the override already governing it.
// The formula and score handlers are not part of this build; stand-ins of
// their kinds let the pane list those fixes.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QSignalSpy>
#include <QUndoStack>
#include <memory>
#include <string>
#include <vector>

#include "kelvara/core/warning.hpp"
#include "kelvara_ide/core/override_handlers.hpp"
#include "kelvara_ide/core/quick_fixes.hpp"
#include "kelvara_ide/ui/controllers/commands.hpp"
#include "kelvara_ide/ui/dialogs/pinyin_editor.hpp"
#include "kelvara_ide/ui/panes/builtin/braille.hpp"
#include "kelvara_ide/ui/panes/builtin/warnings.hpp"
#include "kelvara_ide/ui/plugins/overrides/builtin/ignore_warning.hpp"
#include "kelvara_ide/ui/plugins/overrides/builtin/pinyin.hpp"
#include "kelvara_ide/ui/plugins/quickfixes/builtin/modules.hpp"
#include "support/prompt_fake.hpp"
#include "support/test_support.hpp"
#include "window_fixture.hpp"

namespace {

namespace domain = kelvara_ide::domain;
namespace mw = kelvara_ide::ui::main_window;
namespace builtin = kelvara_ide::ui::panes::builtin;
namespace dialogs = kelvara_ide::ui::dialogs;
namespace core = kelvara_ide::core;
using kelvara_test::spin_until;

QString cells(const std::string& dots) {
    return QString::fromStdString(kelvara_test::braille_of_dots(dots));
}

class WindowQuickFixTest : public kelvara_test::WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        saved_handlers_ = core::override_registry().snapshot();
        saved_providers_ = core::quickfix_registry().snapshot();
        core::override_registry().clear();
        core::quickfix_registry().clear();
        kelvara_ide::ui::plugins::overrides::builtin::register_pinyin_handler();
        core::discover_builtin_quickfix_providers(
            kelvara_ide::ui::plugins::quickfixes::builtin::builtin_provider_module_table());
        domain::Preferences prefs;
        prefs.default_profile = "cn_current";
        make_window(prefs);
    }
    void TearDown() override {
        WindowTest::TearDown();
        core::override_registry().restore(saved_handlers_);
        core::quickfix_registry().restore(saved_providers_);
    }

    mw::DocumentSession& doc() { return *window().active_session(); }
    QString braille() {
        auto* pane = qobject_cast<builtin::BraillePane*>(doc().panes().at("braille"));
        return pane == nullptr ? QString() : pane->toPlainText();
    }
    builtin::WarningsPane& warnings_pane() {
        return *qobject_cast<builtin::WarningsPane*>(doc().panes().at("warnings"));
    }
    bool settled() {
        const auto& shown = doc().controller().last_snapshot();
        return shown && shown->ir && !doc().controller().is_compiling();
    }
    std::optional<kelvara::core::Warning> warning_of(const std::string& code) {
        if (!settled()) return std::nullopt;
        for (const auto& warning : doc().controller().last_snapshot()->warnings) {
            if (warning.code == code) return warning;
        }
        return std::nullopt;
    }
    // The menu entry texts of the warning's row, and the fix behind `label`
    // as the pane hands it on when chosen.
    std::optional<core::QuickFix> choose(const kelvara::core::Warning& warning,
                                         const QString& label, QStringList& texts) {
        QSignalSpy chosen(&warnings_pane(), &builtin::WarningsPane::quickfix_invoked);
        std::unique_ptr<QMenu> menu(warnings_pane().build_context_menu(warning));
        if (menu == nullptr) return std::nullopt;
        for (QAction* action : menu->actions()) texts << action->text();
        for (QAction* action : menu->actions()) {
            if (action->text() == label) action->trigger();
        }
        if (chosen.count() != 1) return std::nullopt;
        return chosen.at(0).at(1).value<core::QuickFix>();
    }
    // The pinyin editor opened on the word of the first block at `index` for
    // `warning` and `fix`; its result recorded as the flow records it.
    std::vector<QString> repair(const kelvara::core::Warning& warning, const core::QuickFix& fix,
                                std::size_t index, const std::string& reading) {
        const auto ir = doc().controller().last_snapshot()->ir;
        const auto& node = ir->blocks.at(0)->inlines.at(index);
        std::shared_ptr<const domain::Override> existing;
        for (const auto& record : doc().controller().overrides()) {
            if (record.kind == "pinyin" && record.status == domain::OverrideStatus::active &&
                record.surface == node->surface) {
                existing = std::make_shared<const domain::Override>(record);
            }
        }
        std::vector<QString> offered;
        kelvara_test::ScopedPrompt prompt([&](QDialog& dialog) {
            auto* editor = qobject_cast<dialogs::PinyinEditorDialog*>(&dialog);
            if (editor == nullptr) return int(QDialog::Rejected);
            for (int i = 1; i < editor->candidate_combo()->count(); ++i) {
                offered.push_back(editor->candidate_combo()->itemText(i));
            }
            editor->pinyin_edit()->setText(QString::fromStdString(reading));
            return int(QDialog::Accepted);
        });
        const auto handler = core::override_registry().get(fix.kind);
        EXPECT_NE(handler, nullptr);
        if (handler == nullptr) return offered;
        const auto made = handler->open_editor(
            window().dialog_parent(),
            {.payload = node,
             .warning = warning,
             .block_path = {0, static_cast<std::int64_t>(index)},
             .surface = node->surface,
             .source_span = node->span,
             .existing_override = existing,
             .extras = fix.extras.empty() ? std::nullopt
                                          : std::optional<core::EditorExtras>(fix.extras)});
        kelvara_test::flush_deferred_deletes();
        EXPECT_NE(made, nullptr);
        if (made == nullptr) return offered;
        if (existing) {
            doc().undo_stack().push(new kelvara_ide::ui::controllers::UpdateOverrideCommand(
                &doc().controller(), *existing, *made));
        } else {
            doc().undo_stack().push(
                new kelvara_ide::ui::controllers::AddOverrideCommand(&doc().controller(), *made));
        }
        return offered;
    }

    core::OverrideSnapshot saved_handlers_;
    std::vector<core::QuickFixProviderPtr> saved_providers_;
};

TEST_F(WindowQuickFixTest, SupplyPinyinRepairsAReadingOfTheWrongLength) {
    type_into(doc(), "银行");
    ASSERT_TRUE(spin_until([&] { return settled() && !braille().isEmpty(); }));
    // A reading of one syllable for two characters.
    const auto bad = domain::new_override({.kind = "pinyin",
                                           .payload = {{"pinyin", "yin2"}},
                                           .block_path = {0, 0},
                                           .surface = "银行",
                                           .note = {}});
    doc().undo_stack().push(
        new kelvara_ide::ui::controllers::AddOverrideCommand(&doc().controller(), bad));
    std::optional<kelvara::core::Warning> warning;
    ASSERT_TRUE(
        spin_until([&] { return (warning = warning_of("PINYIN_LENGTH_MISMATCH")).has_value(); }));

    QStringList texts;
    const auto fix = choose(*warning, "Supply pinyin…", texts);
    ASSERT_TRUE(fix.has_value()) << texts.join(" | ").toStdString();
    EXPECT_EQ(texts.first(), "Supply pinyin…");
    EXPECT_EQ(fix->kind, "pinyin");
    repair(*warning, *fix, 0, "yin2 xing2");
    ASSERT_TRUE(
        spin_until([&] { return settled() && braille().contains(cells("126-2-125-16-2")); }));
    EXPECT_FALSE(warning_of("PINYIN_LENGTH_MISMATCH").has_value());
}

TEST_F(WindowQuickFixTest, PickPinyinOffersTheWarningsReadingsFirst) {
    // The engine raises low-confidence readings only with a learned model
    // this build cannot have; the warning is the one it would raise.
    type_into(doc(), "银行");
    ASSERT_TRUE(spin_until([&] { return settled() && !braille().isEmpty(); }));
    const auto& word = doc().controller().last_snapshot()->ir->blocks.at(0)->inlines.at(0);
    const kelvara::core::Warning warning{.code = "LOW_CONFIDENCE_PINYIN",
                                         .message = "low confidence",
                                         .surface = word->surface,
                                         .span = word->span,
                                         .candidates = {"yin2 xing2", "yin2 hang2"}};
    QStringList texts;
    const auto fix = choose(warning, "Pick pinyin…", texts);
    ASSERT_TRUE(fix.has_value()) << texts.join(" | ").toStdString();
    EXPECT_EQ(texts.first(), "Pick pinyin…");
    const auto offered = repair(warning, *fix, 0, "yin2 xing2");
    ASSERT_GE(offered.size(), 2u);
    EXPECT_EQ(offered[0], "yin2 xing2");
    EXPECT_EQ(offered[1], "yin2 hang2");
    EXPECT_TRUE(
        spin_until([&] { return settled() && braille().contains(cells("126-2-125-16-2")); }));
}

// Stands for a handler this build registers elsewhere: it records the
// contexts it is opened with and makes nothing.
class StandInHandler : public core::OverrideHandler {
  public:
    explicit StandInHandler(std::string kind) : kind_(std::move(kind)) {}
    std::string kind() const override { return kind_; }
    std::string label_key() const override { return "override.kind." + kind_ + ".label"; }
    bool can_handle(const core::OverridePayload&,
                    const std::optional<kelvara::core::Warning>&) const override {
        return false;
    }
    core::OverridePtr open_editor(QObject*, const core::OverrideContext&) override {
        return nullptr;
    }

  private:
    std::string kind_;
};

TEST_F(WindowQuickFixTest, FormulaScoreAndIgnoreFixesFollowTheirWarningsInOrder) {
    for (const char* kind : {"math_source", "music_locate", "ignore_warning"}) {
        core::override_registry().register_handler(std::make_shared<StandInHandler>(kind));
    }
    type_into(doc(), "面积 $\\frac{1}{$ 平方米");
    std::optional<kelvara::core::Warning> formula;
    ASSERT_TRUE(spin_until([&] {
        if (!settled()) return false;
        for (const auto& warning : doc().controller().last_snapshot()->warnings) {
            if (warning.code.starts_with("MATH_") && warning.span) formula = warning;
        }
        return formula.has_value();
    }));
    QStringList texts;
    const auto edit = choose(*formula, "Edit formula…", texts);
    ASSERT_TRUE(edit.has_value()) << texts.join(" | ").toStdString();
    EXPECT_EQ(edit->kind, "math_source");
    ASSERT_GE(texts.size(), 2);
    EXPECT_EQ(texts[0], "Edit formula…");
    EXPECT_EQ(texts[1], "Ignore this warning");

    // A warning raised inside a score names its measure in its anchor.
    const kelvara::core::Warning in_score{
        .code = "MUSIC_UNSUPPORTED_ELEMENT",
        .message = "m",
        .anchor = kelvara::core::Anchor({{"part_id", "P1"}, {"measure_number", "3"}})};
    QStringList score_texts;
    const auto locate = choose(in_score, "Locate measure in score", score_texts);
    ASSERT_TRUE(locate.has_value()) << score_texts.join(" | ").toStdString();
    EXPECT_EQ(locate->kind, "music_locate");
    EXPECT_EQ(score_texts.mid(0, 2),
              (QStringList{"Locate measure in score", "Ignore this warning"}));

    QStringList ignore_texts;
    const auto ignore = choose(*formula, "Ignore this warning", ignore_texts);
    ASSERT_TRUE(ignore.has_value());
    EXPECT_EQ(ignore->kind, "ignore_warning");
    EXPECT_TRUE(ignore->extras.empty());
}

TEST_F(WindowQuickFixTest, IgnoringAWarningHidesItFromThePane) {
    kelvara_ide::ui::plugins::overrides::builtin::register_ignore_warning_handler();
    type_into(doc(), "银行");
    ASSERT_TRUE(spin_until([&] { return settled() && !braille().isEmpty(); }));
    const auto bad = domain::new_override({.kind = "pinyin",
                                           .payload = {{"pinyin", "yin2"}},
                                           .block_path = {0, 0},
                                           .surface = "银行",
                                           .note = {}});
    doc().undo_stack().push(
        new kelvara_ide::ui::controllers::AddOverrideCommand(&doc().controller(), bad));
    std::optional<kelvara::core::Warning> warning;
    ASSERT_TRUE(spin_until([&] {
        return (warning = warning_of("PINYIN_LENGTH_MISMATCH")).has_value() &&
               warnings_pane().list_widget()->count() > 0;
    }));
    const int shown = warnings_pane().list_widget()->count();

    QStringList texts;
    const auto fix = choose(*warning, "Ignore this warning", texts);
    ASSERT_TRUE(fix.has_value()) << texts.join(" | ").toStdString();
    EXPECT_EQ(texts.mid(0, 2), (QStringList{"Supply pinyin…", "Ignore this warning"}));
    // The ignore handler commits at once, without a dialog.
    const auto handler = core::override_registry().get(fix->kind);
    ASSERT_NE(handler, nullptr);
    const auto made =
        handler->open_editor(window().dialog_parent(), {.payload = std::monostate{},
                                                        .warning = warning,
                                                        .block_path = {},
                                                        .surface = warning->surface.value_or(""),
                                                        .source_span = warning->span,
                                                        .existing_override = nullptr,
                                                        .extras = std::nullopt});
    ASSERT_NE(made, nullptr);
    doc().undo_stack().push(
        new kelvara_ide::ui::controllers::AddOverrideCommand(&doc().controller(), *made));
    EXPECT_TRUE(spin_until([&] { return warnings_pane().list_widget()->count() == shown - 1; }));
}

}  // namespace
