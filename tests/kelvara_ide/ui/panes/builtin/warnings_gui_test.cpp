#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara_ide/core/override_handlers.hpp"
#include "kelvara_ide/core/quick_fixes.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/domain/warning_cases.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/controllers/graphic_bus.hpp"
#include "kelvara_ide/ui/controllers/selection.hpp"
#include "kelvara_ide/ui/controllers/translation_bus.hpp"
#include "kelvara_ide/ui/mapping/leaves.hpp"
#include "kelvara_ide/ui/mapping/spans.hpp"
#include "kelvara_ide/ui/panes/builtin/warnings.hpp"
#include "kelvara_ide/ui/panes/bus_hooks.hpp"
#include "kelvara_ide/ui/panes/registry.hpp"
#include "kelvara_ide/ui/widgets/widgets.hpp"
#include "support/accessibility_capture.hpp"
#include "support/compiled_snapshot.hpp"
#include "support/prompt_fake.hpp"
#include "support/studio_scopes.hpp"
#include "support/unnamed_widgets.hpp"

namespace {

namespace compile = kelvara_ide::ui::compile;
namespace controllers = kelvara_ide::ui::controllers;
namespace domain = kelvara_ide::domain;
namespace kcore = kelvara::core;
namespace builtin = kelvara_ide::ui::panes::builtin;
namespace panes = kelvara_ide::ui::panes;
using builtin::WarningsPane;
using kcore::Span;
using kcore::Warning;
using kcore::WarningLevel;

// The Markdown compiled block by block by the real engine, with the blocks'
// own warnings moved into display coordinates (each paragraph is one leaf,
// whose offset in the display text is where its warnings start).
compile::SnapshotPtr snapshot_with_engine_warnings(const std::string& markdown) {
    const auto bare = kelvara_test::compiled_snapshot(markdown);
    const auto& pipeline = kelvara_test::studio_pipeline();
    const auto parsed = pipeline.parse_text(markdown, {.format = "markdown"});
    std::vector<Warning> warnings;
    for (std::size_t i = 0; i < parsed.blocks.size(); ++i) {
        const auto compiled = pipeline.translate_block(parsed.blocks[i]);
        for (const auto& warning : compiled.warnings) {
            Warning moved = warning;
            const std::int64_t offset = bare->leaves.at(i).doc_offset;
            if (moved.span)
                moved.span = Span(moved.span->start() + offset, moved.span->end() + offset);
            warnings.push_back(std::move(moved));
        }
    }
    return kelvara_test::compiled_snapshot(markdown, std::move(warnings));
}

std::string text_at(const std::string& utf8, const Span& span) {
    const auto text = QString::fromStdString(utf8).toStdU32String();
    const auto part = text.substr(static_cast<std::size_t>(span.start()),
                                  static_cast<std::size_t>(span.length()));
    return QString::fromStdU32String(part).toStdString();
}

Warning warn(std::string code, WarningLevel level, std::optional<std::string> surface = {},
             std::optional<Span> span = {}, std::string message = "m") {
    return Warning{.code = std::move(code),
                   .message = std::move(message),
                   .level = level,
                   .surface = std::move(surface),
                   .span = span};
}

std::vector<std::string> row_texts(const WarningsPane& pane) {
    std::vector<std::string> texts;
    for (int i = 0; i < pane.list_widget()->count(); ++i) {
        texts.push_back(pane.list_widget()->item(i)->text().toStdString());
    }
    return texts;
}

std::vector<std::string> menu_texts(const QMenu* menu) {
    std::vector<std::string> texts;
    for (const QAction* action : menu->actions()) {
        texts.push_back(action->isSeparator() ? "---" : action->text().toStdString());
    }
    return texts;
}

QAction* menu_action(const QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions()) {
        if (action->text() == text) return action;
    }
    return nullptr;
}

int resets_of(const kelvara_test::AccessibilityCapture& capture, const QObject* object) {
    int count = 0;
    for (const auto& event : capture.events()) {
        if (event.type == QAccessible::TableModelChanged && event.object == object &&
            event.model_change == QAccessibleTableModelChangeEvent::ModelReset) {
            ++count;
        }
    }
    return count;
}

domain::Override ignore_override(std::string code, std::optional<std::string> surface,
                                 domain::OverrideStatus status = domain::OverrideStatus::active,
                                 domain::AnchorState anchor = domain::AnchorState::active) {
    domain::Override ov;
    ov.override_id = "ov_" + code;
    ov.kind = "ignore_warning";
    ov.payload = kcore::Json::object();
    ov.payload["code"] = code;
    if (surface) ov.payload["surface"] = *surface;
    ov.status = status;
    ov.anchor_state = anchor;
    return ov;
}

domain::Identity person(std::string name) {
    return domain::Identity{
        .user_id = "u_" + name, .display_name = std::move(name), .email = std::nullopt};
}

class WarningsPaneTest : public ::testing::Test {
  protected:
    void SetUp() override {
        pane.resize(500, 300);
        pane.show();
    }

    kelvara_test::ScopedLocale locale{"en_US"};
    kelvara_test::ScopedThemes themes;
    WarningsPane pane;
};

// ---- construction -----------------------------------------------------------------------

TEST_F(WarningsPaneTest, ANewPaneIsANamedTwoPageFocusIslandLandingOnTheList) {
    EXPECT_EQ(pane.objectName(), "WarningsPane");
    EXPECT_EQ(pane.accessibleName(), "Warnings");
    EXPECT_EQ(pane.focusPolicy(), Qt::ClickFocus);
    EXPECT_EQ(pane.focusProxy(), pane.list_widget());
    EXPECT_EQ(pane.list_widget()->objectName(), "WarningsList");
    // Empty, the list says so rather than the bare "list".
    EXPECT_EQ(pane.list_widget()->accessibleName(), "Warnings, none");
    EXPECT_EQ(pane.list_widget()->focusPolicy(), Qt::ClickFocus);
    EXPECT_EQ(pane.details_view()->objectName(), "WarningsDetails");
    EXPECT_EQ(pane.details_view()->accessibleName(), "Diagnostic details");
    EXPECT_EQ(pane.details_view()->placeholderText(), "(no warning selected)");
    EXPECT_TRUE(pane.details_view()->isReadOnly());
    EXPECT_TRUE(pane.details_view()->textInteractionFlags() & Qt::TextSelectableByKeyboard);
    EXPECT_EQ(pane.details_view()->focusPolicy(), Qt::StrongFocus);
    ASSERT_EQ(pane.tabs()->count(), 2);
    EXPECT_EQ(pane.tabs()->tabText(0), "Warnings");
    EXPECT_EQ(pane.tabs()->tabText(1), "Details");
    EXPECT_EQ(pane.tabs()->currentIndex(), 0);
    EXPECT_EQ(pane.list_widget()->count(), 0);
}

TEST_F(WarningsPaneTest, EveryFocusableWidgetHasANameInBothLanguages) {
    pane.set_warnings({warn("XYZ", WarningLevel::warn)});
    for (const std::string name : {"en_US", "zh_CN"}) {
        SCOPED_TRACE(name);
        kelvara_test::ScopedLocale switched(name);
        pane.retranslate();
        EXPECT_EQ(kelvara_test::unnamed_focusable_widgets(pane), std::vector<std::string>{});
        pane.tabs()->setCurrentIndex(1);
        EXPECT_EQ(kelvara_test::unnamed_focusable_widgets(pane), std::vector<std::string>{});
        pane.tabs()->setCurrentIndex(0);
    }
}

// ---- rows from a compiled document -------------------------------------------------------

TEST_F(WarningsPaneTest, ACompiledSnapshotListsItsWarningsAndAPickHighlightsTheSpan) {
    const auto snap = snapshot_with_engine_warnings(
        kelvara_test::markdown_paragraphs({"今天很好。", "雪人☃来了。"}));
    ASSERT_EQ(snap->warnings.size(), 1U);
    const Warning& engine = snap->warnings.front();
    EXPECT_EQ(engine.code, "UNKNOWN_PUNCT");
    ASSERT_TRUE(engine.span);
    // The second paragraph starts after "今天很好。" and one line feed.
    EXPECT_EQ(engine.span->start(), 5 + 1 + 2);
    EXPECT_EQ(text_at(snap->doc_text(), *engine.span), "☃");

    controllers::TranslationBus translations;
    controllers::SelectionBus selections;
    selections.update_state(controllers::LeavesPtr(snap, &snap->leaves), snap->layout);
    panes::attach_pane_buses(&pane, {.selection = &selections, .translation = &translations});
    QSignalSpy published(&selections, &controllers::SelectionBus::selection_changed);
    translations.publish(snap);

    EXPECT_EQ(row_texts(pane),
              std::vector<std::string>{
                  "Warning: The punctuation mark “☃” has no braille mapping (line 3, column 3)"});
    // The rebuild made row 0 current without telling anyone.
    EXPECT_EQ(pane.list_widget()->currentRow(), 0);
    EXPECT_EQ(published.count(), 0);
    EXPECT_EQ(pane.details_view()->toPlainText().toStdString(),
              "Level: Warning\n"
              "Description: The punctuation mark “☃” has no braille mapping\n"
              "Code: UNKNOWN_PUNCT\n"
              "Text: ☃\n"
              "Technical message: " +
                  engine.message +
                  "\n"
                  "Position: line 3, column 3\n"
                  "\n"
                  "Status: Open\n"
                  "Unclaimed");

    // A pick by the user goes out with the warning's span.
    pane.list_widget()->setCurrentRow(-1);
    ASSERT_EQ(published.count(), 0);  // no row: nothing to publish
    pane.list_widget()->setFocus();
    QTest::keyClick(pane.list_widget(), Qt::Key_Home);
    ASSERT_EQ(published.count(), 1);
    const auto selection = published.takeFirst().at(0).value<controllers::SelectionPtr>();
    ASSERT_TRUE(selection);
    EXPECT_EQ(selection->source_span, engine.span);
    ASSERT_TRUE(selection->cell_positions);
    EXPECT_FALSE(selection->cell_positions->empty());

    // Enter hands the warning to whoever jumps to the source.
    QSignalSpy activated(&pane, &WarningsPane::warning_activated);
    QTest::keyClick(pane.list_widget(), Qt::Key_Return);
    ASSERT_EQ(activated.count(), 1);
    EXPECT_EQ(activated.at(0).at(0).value<Warning>(), engine);

    // A recompile (same warning, new message) rebuilds silently.
    auto again = std::make_shared<compile::TranslationSnapshot>(*snap);
    again->warnings.front().message = "changed";
    again->warnings.push_back(warn("XYZ", WarningLevel::error, std::string("q"), Span(0, 1)));
    translations.publish(again);
    EXPECT_EQ(published.count(), 0);
    EXPECT_EQ(pane.list_widget()->count(), 2);
    // The error sorts first; the picked warning keeps the focus by identity.
    EXPECT_EQ(pane.list_widget()->currentRow(), 1);

    // The cleared snapshot empties the list and the details.
    translations.clear();
    EXPECT_EQ(pane.list_widget()->count(), 0);
    EXPECT_EQ(pane.list_widget()->currentRow(), -1);
    EXPECT_EQ(pane.details_view()->toPlainText(), "");
    EXPECT_EQ(published.count(), 0);
}

TEST_F(WarningsPaneTest, ARowAndItsDetailsNameTheLineAndColumnInTheSource) {
    // The heading's marker and the blank lines are in the source the user
    // edits, not in the display text the spans count.
    const auto snap = snapshot_with_engine_warnings("# 重庆\n\n\n\n长江☃很长。\n");
    ASSERT_EQ(snap->warnings.size(), 1U);
    ASSERT_TRUE(snap->warnings.front().span);
    EXPECT_EQ(snap->warnings.front().span->start(), 5);
    controllers::TranslationBus translations;
    panes::attach_pane_buses(&pane, {.translation = &translations});
    translations.publish(snap);
    ASSERT_EQ(row_texts(pane).size(), 1U);
    EXPECT_TRUE(row_texts(pane).front().ends_with("(line 5, column 3)")) << row_texts(pane).front();
    EXPECT_NE(pane.details_view()->toPlainText().indexOf("Position: line 5, column 3"), -1)
        << pane.details_view()->toPlainText().toStdString();

    // A blank line typed above moves the warning's line, not its display span.
    auto moved = std::make_shared<compile::TranslationSnapshot>(*snap);
    moved->source_text = std::string("\n") + snap->source_text.str();
    translations.publish(moved);
    EXPECT_TRUE(row_texts(pane).front().ends_with("(line 6, column 3)")) << row_texts(pane).front();

    // Both languages say it.
    kelvara_test::ScopedLocale chinese{"zh_CN"};
    pane.retranslate();
    EXPECT_TRUE(row_texts(pane).front().ends_with("（第 6 行，第 3 列）"))
        << row_texts(pane).front();
    EXPECT_NE(
        pane.details_view()->toPlainText().indexOf(QString::fromUtf8("位置：第 6 行，第 3 列")),
        -1);
}

TEST(WarningsSourcePlaces, LinesAndColumnsCountCodePointsFromOne) {
    namespace mapping = kelvara_ide::ui::mapping;
    const std::string raw = "ab\n𠀀c\n\nd";
    const std::vector<std::int64_t> offsets{4, 0, 2, 3, 6, 7, 99};
    const std::vector<mapping::SourcePlace> expected{{2, 2}, {1, 1}, {1, 3}, {2, 1},
                                                     {3, 1}, {4, 1}, {4, 2}};
    EXPECT_EQ(mapping::source_places(raw, offsets), expected);
}

TEST_F(WarningsPaneTest, AWarningWithoutSpanOrWithoutBusPublishesNothing) {
    const auto snap = kelvara_test::compiled_snapshot("你好。");
    controllers::SelectionBus selections;
    selections.update_state(controllers::LeavesPtr(snap, &snap->leaves), snap->layout);
    QSignalSpy published(&selections, &controllers::SelectionBus::selection_changed);
    pane.set_warnings(
        {warn("A", WarningLevel::warn), warn("B", WarningLevel::warn, {}, Span(0, 1))});
    pane.list_widget()->setCurrentRow(1);  // no bus yet
    EXPECT_EQ(published.count(), 0);
    pane.attach_bus(selections);
    pane.list_widget()->setCurrentRow(0);  // no span
    EXPECT_EQ(published.count(), 0);
    pane.list_widget()->setCurrentRow(1);
    EXPECT_EQ(published.count(), 1);
}

// ---- order, texts, colours ----------------------------------------------------------------

TEST_F(WarningsPaneTest, RowsSortBySeverityStablyAndOnlyErrorsAreColoured) {
    pane.set_warnings({warn("I1", WarningLevel::info), warn("E1", WarningLevel::error),
                       warn("W1", WarningLevel::warn), warn("E2", WarningLevel::error)});
    EXPECT_EQ(row_texts(pane), (std::vector<std::string>{"Error: [E1] m", "Error: [E2] m",
                                                         "Warning: [W1] m", "Info: [I1] m"}));
    auto* list = pane.list_widget();
    EXPECT_EQ(list->item(0)->foreground().color(), QColor("#d32f2f"));
    EXPECT_EQ(list->item(1)->foreground().color(), QColor("#d32f2f"));
    EXPECT_EQ(list->item(2)->data(Qt::ForegroundRole), QVariant());
    EXPECT_EQ(list->item(3)->data(Qt::ForegroundRole), QVariant());
}

TEST_F(WarningsPaneTest, RowTextsFollowTheLanguageAndFallBackToTheTechnicalText) {
    struct Case {
        std::string locale;
        Warning warning;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"en_US", warn("LOW_CONFIDENCE_PINYIN", WarningLevel::warn, std::string("行")),
         "Warning: The reading of the polyphonic word “行” is uncertain; please double-check it"},
        {"zh_CN", warn("LOW_CONFIDENCE_PINYIN", WarningLevel::warn, std::string("行")),
         "警告：多音字「行」的读音没有把握，建议人工核对"},
        {"en_US", warn("XYZ_CODE", WarningLevel::error, std::string("ab"), {}, "bad value"),
         "Error: [XYZ_CODE] 'ab' — bad value"},
        {"en_US", warn("XYZ_CODE", WarningLevel::info, std::string("it's"), {}, "x"),
         "Info: [XYZ_CODE] \"it's\" — x"},
        {"en_US", warn("XYZ_CODE", WarningLevel::warn, std::string(""), {}, "no surface"),
         "Warning: [XYZ_CODE] no surface"},
        {"zh_CN", warn("XYZ_CODE", WarningLevel::error, std::nullopt, {}, "bad"),
         "错误：[XYZ_CODE] bad"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        kelvara_test::ScopedLocale switched(c.locale);
        EXPECT_EQ(builtin::format_warning(c.warning), c.expected);
    }
}

TEST_F(WarningsPaneTest, ScoreWarningsOfOneKindSayTheirPartAndMeasure) {
    const auto in_measure = [](const char* measure) {
        Warning out = warn("MUSIC_UNSUPPORTED_NOTATION", WarningLevel::warn, std::nullopt, {},
                           "slur number 1 does not end in its voice");
        out.anchor = kcore::Anchor({{"part_id", "P1"}, {"measure_number", measure}});
        return out;
    };
    {
        kelvara_test::ScopedLocale english("en_US");
        pane.set_warnings({in_measure("3"), in_measure("12")});
        const auto texts = row_texts(pane);
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_NE(texts[0], texts[1]);
        EXPECT_EQ(builtin::format_warning(in_measure("3")),
                  "Warning: Part of this score uses notation that braille translation does not "
                  "support yet, so it was left out or only partly translated; proofread this "
                  "passage against the score (part P1, measure 3)");
    }
    kelvara_test::ScopedLocale chinese("zh_CN");
    EXPECT_EQ(builtin::format_warning(in_measure("12")),
              "警告：这份乐谱里有暂不支持的记谱内容，已省略或只译出了一部分；请对照乐谱人工核对这段"
              "（声部 P1 第 12 小节）");
}

TEST_F(WarningsPaneTest, ALanguageSwitchReRendersEveryRowAtOnce) {
    pane.set_warnings({warn("LOW_CONFIDENCE_PINYIN", WarningLevel::warn, std::string("行"))});
    {
        kelvara_test::ScopedLocale chinese("zh_CN");
        pane.retranslate();
        EXPECT_EQ(row_texts(pane),
                  std::vector<std::string>{"警告：多音字「行」的读音没有把握，建议人工核对"});
        EXPECT_EQ(pane.tabs()->tabText(1), "详细");
        EXPECT_EQ(pane.details_view()->accessibleName(), "诊断详细");
    }
    pane.retranslate();
    EXPECT_EQ(row_texts(pane), std::vector<std::string>{"Warning: The reading of the polyphonic "
                                                        "word “行” is uncertain; please "
                                                        "double-check it"});
}

TEST_F(WarningsPaneTest, ACodeDescribedInOneLanguageOnlyReadsTechnicallyInTheOther) {
    namespace i18n = kelvara_ide::i18n;
    const auto saved = i18n::translator_registry().snapshot();
    // A plug-in's language that describes only its own code.
    auto strings = std::make_shared<i18n::StringTable>(i18n::StringTable{
        {"pane.warnings.row", "{level} - {text}"},
        {"pane.warnings.level.warn", "W"},
        {"pane.warnings.details.level", "L {value}"},
        {"pane.warnings.details.description", "D {value}"},
        {"warning.code.PLUGIN_ONLY", "only here: \u201c{surface}\u201d"},
    });
    i18n::translator_registry().register_item(
        std::make_shared<i18n::DictTranslator>("fr_FR", std::move(strings)));
    const Warning plugin = warn("PLUGIN_ONLY", WarningLevel::warn, std::string("x"));
    const Warning pinyin = warn("LOW_CONFIDENCE_PINYIN", WarningLevel::warn, std::string("行"));
    struct Case {
        std::string locale;
        const Warning* warning;
        std::string row;
        bool described;
    };
    const std::vector<Case> cases = {
        {"fr_FR", &plugin, "W - only here: \u201cx\u201d", true},
        {"en_US", &plugin, "Warning: [PLUGIN_ONLY] 'x' \u2014 m", false},
        {"fr_FR", &pinyin, "W - [LOW_CONFIDENCE_PINYIN] '行' \u2014 m", false},
        {"en_US", &pinyin,
         "Warning: The reading of the polyphonic word \u201c行\u201d is uncertain; please "
         "double-check it",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale + " " + c.warning->code);
        kelvara_test::ScopedLocale switched(c.locale);
        pane.retranslate();
        pane.set_warnings({*c.warning});
        EXPECT_EQ(row_texts(pane), std::vector<std::string>{c.row});
        EXPECT_EQ(builtin::localized_warning_description(*c.warning).has_value(), c.described);
        const std::string details = pane.details_view()->toPlainText().toStdString();
        const std::string second_line = details.substr(details.find('\n') + 1, 2);
        EXPECT_EQ(second_line == "D " || second_line == "De", c.described) << details;
    }
    pane.set_warnings({});
    i18n::translator_registry().restore(saved);
}

// ---- the ignore filter --------------------------------------------------------------------

TEST_F(WarningsPaneTest, IgnoreOverridesHideByCodeAndSurface) {
    using domain::AnchorState;
    using domain::OverrideStatus;
    const std::vector<Warning> warnings = {
        warn("C", WarningLevel::warn, std::string("X")),
        warn("C", WarningLevel::warn, std::string("Y")),
        warn("C", WarningLevel::warn),
        warn("D", WarningLevel::warn, std::string("X")),
    };
    struct Case {
        std::string name;
        domain::Override ov;
        std::vector<std::string> shown;
    };
    const std::vector<Case> cases = {
        {"empty surface hides every C",
         ignore_override("C", std::string("")),
         {"Warning: [D] 'X' — m"}},
        {"missing surface hides every C",
         ignore_override("C", std::nullopt),
         {"Warning: [D] 'X' — m"}},
        {"surface X hides only C with X",
         ignore_override("C", std::string("X")),
         {"Warning: [C] 'Y' — m", "Warning: [C] m", "Warning: [D] 'X' — m"}},
        {"another code hides nothing",
         ignore_override("E", std::nullopt),
         {"Warning: [C] 'X' — m", "Warning: [C] 'Y' — m", "Warning: [C] m",
          "Warning: [D] 'X' — m"}},
        {"revoked hides nothing",
         ignore_override("C", std::nullopt, OverrideStatus::revoked),
         {"Warning: [C] 'X' — m", "Warning: [C] 'Y' — m", "Warning: [C] m",
          "Warning: [D] 'X' — m"}},
        {"lost hides nothing",
         ignore_override("C", std::nullopt, OverrideStatus::active, AnchorState::lost),
         {"Warning: [C] 'X' — m", "Warning: [C] 'Y' — m", "Warning: [C] m",
          "Warning: [D] 'X' — m"}},
        {"stale still hides",
         ignore_override("C", std::nullopt, OverrideStatus::active, AnchorState::stale),
         {"Warning: [D] 'X' — m"}},
    };
    pane.set_warnings(warnings);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pane.set_overrides({c.ov});
        EXPECT_EQ(row_texts(pane), c.shown);
    }
    auto pinyin = ignore_override("C", std::nullopt);
    pinyin.kind = "pinyin";
    pane.set_overrides({pinyin});
    EXPECT_EQ(pane.list_widget()->count(), 4);
    pane.set_overrides({ignore_override("C", std::nullopt), ignore_override("D", std::nullopt)});
    EXPECT_EQ(pane.list_widget()->count(), 0);
    EXPECT_EQ(pane.list_widget()->currentRow(), -1);
    EXPECT_EQ(pane.details_view()->toPlainText(), "");
}

// ---- keeping the current row -----------------------------------------------------------

TEST_F(WarningsPaneTest, TheCurrentRowFollowsTheWarningsIdentityAcrossRebuilds) {
    pane.set_warnings({warn("A", WarningLevel::warn, std::string("s"), Span(1, 2)),
                       warn("B", WarningLevel::warn, std::string("s"), Span(3, 4))});
    pane.list_widget()->setCurrentRow(1);
    // Same identity, new message and another place in the list.
    pane.set_warnings({warn("B", WarningLevel::error, std::string("s"), Span(3, 4), "other"),
                       warn("A", WarningLevel::warn, std::string("s"), Span(1, 2))});
    EXPECT_EQ(pane.list_widget()->currentRow(), 0);
    // Two rows with that identity: the later one wins.
    pane.set_warnings({warn("B", WarningLevel::warn, std::string("s"), Span(3, 4), "one"),
                       warn("A", WarningLevel::warn),
                       warn("B", WarningLevel::warn, std::string("s"), Span(3, 4), "two")});
    EXPECT_EQ(pane.list_widget()->currentRow(), 2);
    // A shifted span is another warning: the current one is gone, and the
    // user stays where it stood, on the new last row.
    pane.set_warnings({warn("A", WarningLevel::warn),
                       warn("B", WarningLevel::warn, std::string("s"), Span(4, 5))});
    EXPECT_EQ(pane.list_widget()->currentRow(), 1);
}

TEST_F(WarningsPaneTest, AGoneCurrentRowLeavesTheUserOnTheRowThatTookItsPlace) {
    pane.set_warnings({warn("A", WarningLevel::warn, std::string("a"), Span(1, 2)),
                       warn("B", WarningLevel::warn, std::string("b"), Span(3, 4)),
                       warn("C", WarningLevel::warn, std::string("c"), Span(5, 6), "third")});
    pane.list_widget()->setCurrentRow(1);
    // B ignored or fixed: C took its place.
    pane.set_warnings({warn("A", WarningLevel::warn, std::string("a"), Span(1, 2)),
                       warn("C", WarningLevel::warn, std::string("c"), Span(5, 6), "third")});
    EXPECT_EQ(pane.list_widget()->currentRow(), 1);
    EXPECT_NE(pane.list_widget()->currentItem()->text().indexOf(QStringLiteral("third")), -1);
}

TEST_F(WarningsPaneTest, AnUnchangedListIsNotRebuiltButTheDetailsFollowTheCases) {
    const auto snap = kelvara_test::compiled_snapshot("你好。");
    controllers::TranslationBus translations;
    pane.attach_translation_bus(translations);
    auto first = std::make_shared<compile::TranslationSnapshot>(*snap);
    first->warnings = {warn("A", WarningLevel::warn, std::string("s"), Span(0, 1)),
                       warn("B", WarningLevel::warn)};
    translations.publish(first);
    pane.list_widget()->setCurrentRow(0);
    QListWidgetItem* row = pane.list_widget()->item(0);

    kelvara_test::AccessibilityCapture capture;
    auto second = std::make_shared<compile::TranslationSnapshot>(*first);
    auto warning_case = domain::new_case({.code = "A", .surface = "s", .span = {{0, 1}}});
    warning_case.status = domain::WarningStatus::claimed;
    warning_case.assignee = person("Lin");
    second->warning_cases = {{warning_case.case_id, warning_case}};
    translations.publish(second);
    EXPECT_EQ(resets_of(capture, pane.list_widget()), 0);
    EXPECT_EQ(pane.list_widget()->item(0), row);  // the very same row object
    EXPECT_EQ(pane.list_widget()->currentRow(), 0);
    EXPECT_TRUE(pane.details_view()->toPlainText().endsWith("Status: In progress\nAssignee: Lin"));

    auto third = std::make_shared<compile::TranslationSnapshot>(*second);
    third->warnings.push_back(warn("C", WarningLevel::info));
    translations.publish(third);
    EXPECT_EQ(resets_of(capture, pane.list_widget()), 1);
    EXPECT_EQ(pane.list_widget()->count(), 3);
}

TEST_F(WarningsPaneTest, PublishesWithoutWarningsLeaveTheEmptyDetailsAsTheyAre) {
    const auto snap = kelvara_test::compiled_snapshot("你好。");
    controllers::TranslationBus translations;
    pane.attach_translation_bus(translations);
    auto quiet = std::make_shared<compile::TranslationSnapshot>(*snap);
    quiet->warnings.clear();
    auto warned = std::make_shared<compile::TranslationSnapshot>(*snap);
    warned->warnings = {warn("A", WarningLevel::warn, std::string("s"), Span(0, 1))};
    translations.publish(quiet);
    ASSERT_EQ(pane.list_widget()->count(), 0);
    QSignalSpy changes(pane.details_view()->document(), &QTextDocument::contentsChange);
    // (published again, as every edit of a document without warnings does)
    for (int i = 0; i < 3; ++i) translations.publish(quiet);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(pane.details_view()->toPlainText(), "");
    // Details shown go again once their warning goes.
    translations.publish(warned);
    EXPECT_TRUE(pane.details_view()->toPlainText().startsWith("Level: Warning\n"));
    translations.publish(quiet);
    EXPECT_EQ(pane.details_view()->toPlainText(), "");
    EXPECT_TRUE(pane.details_view()->document()->isEmpty());
}

TEST_F(WarningsPaneTest, AThemeWithAnotherErrorColourRecolours) {
    pane.set_warnings({warn("E", WarningLevel::error)});
    kelvara_ide::resources::theme_registry().set_active("dark");
    QEvent change(static_cast<QEvent::Type>(kelvara_ide::resources::theme_change_event_type()));
    QApplication::sendEvent(&pane, &change);
    EXPECT_EQ(pane.list_widget()->item(0)->foreground().color(), QColor("#e57373"));
}

// ---- the graphic bus -------------------------------------------------------------------

TEST_F(WarningsPaneTest, AFiguresDiagnosticsAreListedWithoutFilterCasesOrMenu) {
    pane.set_overrides({ignore_override("GRAPHICS_LABEL_OVERLAP", std::nullopt)});
    controllers::GraphicBus graphics;
    panes::attach_pane_buses(&pane, {.graphic = &graphics});
    auto snap = std::make_shared<controllers::GraphicSnapshot>();
    snap->warnings = {warn("GRAPHICS_SOFT_FAIL", WarningLevel::info),
                      warn("GRAPHICS_LABEL_OVERLAP", WarningLevel::warn, {}, Span(2, 5))};
    QSignalSpy activated(&pane, &WarningsPane::warning_activated);
    graphics.publish(snap);
    // The ignore filter went with the graphic bus.
    EXPECT_EQ(row_texts(pane),
              (std::vector<std::string>{
                  "Warning: A braille label overlaps the figure or another label; move it so its "
                  "dots stay readable",
                  "Info: The graphic could not be drawn, so a blank page was output; please "
                  "check the graphic's source"}));
    EXPECT_EQ(pane.build_context_menu(snap->warnings.front()), nullptr);
    pane.list_widget()->setCurrentRow(1);
    EXPECT_TRUE(pane.details_view()->toPlainText().startsWith("Level: Info\nDescription:"));
    graphics.clear();
    EXPECT_EQ(pane.list_widget()->count(), 0);
}

// ---- details --------------------------------------------------------------------------

TEST_F(WarningsPaneTest, TheDetailsSpellOutTheWarningAndItsCase) {
    Warning warning = warn("XYZ", WarningLevel::error, std::string(""), {}, "boom");
    warning.candidates = {"hang2", "xing2"};
    EXPECT_EQ(builtin::format_details(warning, nullptr),
              "Level: Error\nCode: XYZ\nTechnical message: boom\nCandidates: hang2 / xing2\n\n"
              "Status: Open\nUnclaimed");

    auto warning_case = domain::new_case({.code = "XYZ"});
    warning_case.status = domain::WarningStatus::submitted;
    warning_case.assignee = person("Wang");
    warning_case.comments.push_back(domain::new_comment(person("Li"), "looks off"));
    const auto suggestion = [](std::string kind, kcore::Json payload, std::string note,
                               std::optional<std::string> adopted) {
        auto made = domain::new_suggestion({.author = person("Zhao"),
                                            .kind = std::move(kind),
                                            .payload = std::move(payload),
                                            .note = ""});
        made.note = std::move(note);
        made.adopted_as = std::move(adopted);
        return made;
    };
    warning_case.suggestions = {
        suggestion("pinyin", {{"pinyin", "hang2"}}, "", std::string("ov_1")),
        suggestion("split", {{"split_offsets", {2, 5}}}, "why", std::nullopt),
        suggestion("split", {{"split_offsets", "2"}}, "", std::string("ov_2")),
        suggestion("merge", {{"merged_surface", "银行"}}, "", std::nullopt),
        suggestion("custom", {{"b", 1}, {"a", 2}}, "", std::nullopt),
    };
    EXPECT_EQ(builtin::format_details(warning, &warning_case),
              "Level: Error\nCode: XYZ\nTechnical message: boom\nCandidates: hang2 / xing2\n\n"
              "Status: Awaiting review\nAssignee: Wang\n\nComments & suggestions\n"
              "  Li: looks off\n"
              "  Zhao: [Pinyin override] hang2 adopted\n"
              "  Zhao: [Split here] split_offsets (why)\n"
              "  Zhao: [Split here] split_offsets adopted\n"
              "  Zhao: [Merge as one word] one word: 银行\n"
              "  Zhao: [custom] b, a");
}

// A suggestion says its kind and its change as the overrides pane's rows do,
// in either interface, where it showed the stored kind and field names
// ("[delete_space] left, right") and a split's offsets ("@2,4").
TEST_F(WarningsPaneTest, ASuggestionSaysItsKindAndChangeInWords) {
    const Warning warning = warn("XYZ", WarningLevel::warn, std::string("开发人员工具"));
    struct Case {
        std::string kind;
        kcore::Json payload;
        std::string line;
        std::string line_zh;
    };
    const std::vector<Case> cases = {
        {"pinyin", {{"pinyin", "kai1 fa1"}}, "[Pinyin override] kai1 fa1", "[拼音改写] kai1 fa1"},
        {"split",
         {{"split_offsets", {2, 4}}},
         "[Split here] 开发 / 人员 / 工具",
         "[在此切分] 开发 / 人员 / 工具"},
        {"delete_space",
         {{"left", "开发"}, {"right", "人员"}},
         "[Delete space] written together: 开发人员",
         "[删除空格] 连写：开发人员"},
        {"insert_space",
         {{"position", "after"}},
         "[Insert space] a blank after it",
         "[插入空格] 后面加空格"},
        {"merge",
         {{"merged_surface", "开发人员"}, {"count", 2}},
         "[Merge as one word] one word: 开发人员",
         "[合并为一词] 合为一词：开发人员"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        auto warning_case = domain::new_case({.code = "XYZ"});
        warning_case.suggestions.push_back(domain::new_suggestion(
            {.author = person("Zhao"), .kind = c.kind, .payload = c.payload, .note = ""}));
        const auto last_line = [&] {
            const std::string details = builtin::format_details(warning, &warning_case);
            return details.substr(details.rfind('\n') + 1);
        };
        EXPECT_EQ(last_line(), "  Zhao: " + c.line);
        kelvara_test::ScopedLocale chinese("zh_CN");
        EXPECT_EQ(last_line(), "  Zhao: " + c.line_zh);
    }
}

TEST(WarningsPayloadPreview, AChangeWithNothingToSayInWordsIsEmptyOrItsKeyNames) {
    struct Case {
        std::string kind;
        kcore::Json payload;
        std::string preview;
    };
    const std::vector<Case> cases = {
        {"pinyin", {{"pinyin", ""}}, ""},
        {"pinyin", kcore::Json::object(), ""},
        {"split", {{"split_offsets", kcore::Json::array()}}, "split_offsets"},
        {"split", kcore::Json::object(), ""},
        {"split", {{"split_offsets", 3}}, "split_offsets"},
        {"merge", kcore::Json::object(), ""},
        {"reading", {{"z", "v"}, {"a", 1}}, "z, a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind + " " + c.payload.dump());
        EXPECT_EQ(builtin::format_suggestion_payload(c.kind, c.payload, "银行"), c.preview);
    }
}

TEST_F(WarningsPaneTest, TheCommentsBlockHoldsOnlyWhatTheCaseHas) {
    const Warning warning = warn("XYZ", WarningLevel::warn);
    auto with_comment = domain::new_case({.code = "XYZ"});
    with_comment.comments.push_back(domain::new_comment(person("Li"), "see p. 3"));
    auto with_suggestion = domain::new_case({.code = "XYZ"});
    with_suggestion.suggestions.push_back(domain::new_suggestion({.author = person("Zhao"),
                                                                  .kind = "pinyin",
                                                                  .payload = {{"pinyin", "xing2"}},
                                                                  .note = ""}));
    const std::string head =
        "Level: Warning\nCode: XYZ\nTechnical message: m\n\nStatus: Open\nUnclaimed";
    struct Case {
        const domain::WarningCase* warning_case;
        std::string details;
    };
    const std::vector<Case> cases = {
        {nullptr, head},
        {&with_comment, head + "\n\nComments & suggestions\n  Li: see p. 3"},
        {&with_suggestion, head + "\n\nComments & suggestions\n  Zhao: [Pinyin override] xing2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(builtin::format_details(warning, c.warning_case), c.details);
    }
}

TEST_F(WarningsPaneTest, ARowAlwaysHandsOnTheWarningItShows) {
    pane.set_warnings({warn("A", WarningLevel::warn, std::string("x"), Span(0, 1)),
                       warn("B", WarningLevel::error, std::string("y"), Span(2, 3)),
                       warn("C", WarningLevel::info)});
    QSignalSpy activated(&pane, &WarningsPane::warning_activated);
    const auto activate = [&](int row) {
        Q_EMIT pane.list_widget()->itemActivated(pane.list_widget()->item(row));
        return activated.takeLast().at(0).value<Warning>().code;
    };
    EXPECT_EQ(activate(0), "B");
    EXPECT_EQ(activate(2), "C");
    // The filter hides B: every row moves up and still reads its own warning.
    pane.set_overrides({ignore_override("B", std::nullopt)});
    EXPECT_EQ(activate(0), "A");
    EXPECT_EQ(activate(1), "C");
    EXPECT_EQ(pane.current_selected_warning()->code, "A");
    pane.list_widget()->setCurrentRow(1);
    EXPECT_EQ(pane.current_selected_warning()->code, "C");
    EXPECT_TRUE(pane.details_view()->toPlainText().startsWith("Level: Info\nCode: C\n"));
    // A row of another list reads as no warning.
    QListWidget other;
    other.addItem(QStringLiteral("stray"));
    Q_EMIT pane.list_widget()->itemActivated(other.item(0));
    EXPECT_EQ(activated.count(), 0);
}

// ---- the row menu ----------------------------------------------------------------------

class StubFixes : public kelvara_ide::core::QuickFixProvider {
  public:
    const std::set<std::string, std::less<>>& applicable_codes() const override {
        static const std::set<std::string, std::less<>> codes = {"*"};
        return codes;
    }
    std::vector<kelvara_ide::core::QuickFix> quickfixes_for(const Warning&) const override {
        return {{.label_key = "quickfix.ignore_warning", .kind = "ignore_warning"},
                {.label_key = "quickfix.no_such_key", .kind = "plugin_kind"},
                {.label_key = "quickfix.pinyin.pick", .kind = "no_handler"}};
    }
};

class StubHandler : public kelvara_ide::core::OverrideHandler {
  public:
    explicit StubHandler(std::string kind) : kind_(std::move(kind)) {}
    std::string kind() const override { return kind_; }
    std::string label_key() const override { return "x"; }
    bool can_handle(const kelvara_ide::core::OverridePayload&,
                    const std::optional<Warning>&) const override {
        return false;
    }
    kelvara_ide::core::OverridePtr open_editor(QObject*,
                                               const kelvara_ide::core::OverrideContext&) override {
        return nullptr;
    }

  private:
    std::string kind_;
};

class WarningsMenuTest : public WarningsPaneTest {
  protected:
    void SetUp() override {
        WarningsPaneTest::SetUp();
        fixes_saved_ = kelvara_ide::core::quickfix_registry().snapshot();
        handlers_saved_ = kelvara_ide::core::override_registry().snapshot();
        kelvara_ide::core::quickfix_registry().clear();
        kelvara_ide::core::override_registry().clear();
    }
    void TearDown() override {
        kelvara_ide::core::quickfix_registry().restore(fixes_saved_);
        kelvara_ide::core::override_registry().restore(handlers_saved_);
        kelvara_test::flush_deferred_deletes();
    }
    void with_fixes() {
        kelvara_ide::core::quickfix_registry().register_provider(std::make_shared<StubFixes>());
        kelvara_ide::core::override_registry().register_handler(
            std::make_shared<StubHandler>("ignore_warning"));
        kelvara_ide::core::override_registry().register_handler(
            std::make_shared<StubHandler>("plugin_kind"));
    }
    // Shows `warning` with `warning_case` (when given) as a snapshot would.
    void show(const Warning& warning, std::optional<domain::WarningCase> warning_case) {
        auto snap = std::make_shared<compile::TranslationSnapshot>();
        snap->warnings = {warning};
        if (warning_case) snap->warning_cases = {{warning_case->case_id, *warning_case}};
        bus.publish(snap);
    }

    controllers::TranslationBus bus;
    Warning warning =
        warn("LOW_CONFIDENCE_PINYIN", WarningLevel::warn, std::string("行"), Span(3, 4));

  private:
    std::vector<kelvara_ide::core::QuickFixProviderPtr> fixes_saved_;
    kelvara_ide::core::OverrideSnapshot handlers_saved_;
};

TEST_F(WarningsMenuTest, QuickFixesWithAHandlerComeFirstThenTheCaseEntries) {
    with_fixes();
    pane.attach_translation_bus(bus);
    show(warning, std::nullopt);
    std::unique_ptr<QMenu> menu(pane.build_context_menu(warning));
    ASSERT_NE(menu, nullptr);
    // The untranslated label shows the kind; a kind without handler is left out.
    EXPECT_EQ(menu_texts(menu.get()),
              (std::vector<std::string>{"Ignore this warning", "plugin_kind", "---", "Claim",
                                        "Add comment"}));
    QSignalSpy fixed(&pane, &WarningsPane::quickfix_invoked);
    menu_action(menu.get(), "Ignore this warning")->trigger();
    ASSERT_EQ(fixed.count(), 1);
    EXPECT_EQ(fixed.at(0).at(0).value<Warning>(), warning);
    EXPECT_EQ(fixed.at(0).at(1).value<kelvara_ide::core::QuickFix>().kind, "ignore_warning");

    QSignalSpy claimed(&pane, &WarningsPane::case_claim_requested);
    menu_action(menu.get(), "Claim")->trigger();
    ASSERT_EQ(claimed.count(), 1);
    const std::string expected_id = domain::derive_case_id(
        {.code = warning.code, .surface = warning.surface, .span = {{3, 4}}});
    EXPECT_EQ(claimed.at(0).at(1).value<std::string>(), expected_id);
}

TEST_F(WarningsMenuTest, TheMenuKeyOpensTheCurrentRowsMenuOverThatRow) {
    pane.attach_translation_bus(bus);
    auto snap = std::make_shared<compile::TranslationSnapshot>();
    snap->warnings = {warn("A", WarningLevel::warn), warning};
    bus.publish(snap);
    auto* list = qobject_cast<builtin::WarningList*>(pane.list_widget());
    ASSERT_NE(list, nullptr);
    QSignalSpy asked(list, &builtin::WarningList::context_menu_requested);
    // No current row: no menu.
    list->setCurrentRow(-1);
    QContextMenuEvent none(QContextMenuEvent::Keyboard, QPoint(1, 1),
                           list->viewport()->mapToGlobal(QPoint(1, 1)));
    QApplication::sendEvent(list->viewport(), &none);
    EXPECT_FALSE(none.isAccepted());
    EXPECT_EQ(asked.count(), 0);

    list->setCurrentRow(1);
    QPointer<QMenu> shown;
    std::vector<std::string> texts;
    QTimer::singleShot(0, [&] {
        shown = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (shown == nullptr) return;
        texts = menu_texts(shown);
        shown->close();
    });
    // The pointer rests over row 0; the keyboard menu is for row 1 all the same.
    const QPoint over_first = list->visualItemRect(list->item(0)).center();
    QContextMenuEvent key(QContextMenuEvent::Keyboard, over_first,
                          list->viewport()->mapToGlobal(over_first));
    QApplication::sendEvent(list->viewport(), &key);
    EXPECT_TRUE(key.isAccepted());
    ASSERT_EQ(asked.count(), 1);
    EXPECT_EQ(asked.at(0).at(0).value<QListWidgetItem*>(), list->item(1));
    EXPECT_EQ(asked.at(0).at(1).toPoint(),
              list->viewport()->mapToGlobal(list->visualItemRect(list->item(1)).center()));
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(texts, (std::vector<std::string>{"Claim", "Add comment"}));
    kelvara_test::flush_deferred_deletes();
    EXPECT_TRUE(shown.isNull());
}

TEST_F(WarningsMenuTest, TheCaseEntriesFollowTheCaseStatus) {
    using domain::WarningStatus;
    struct Case {
        WarningStatus status;
        bool unadopted;
        std::vector<std::string> entries;
    };
    const std::vector<Case> cases = {
        {WarningStatus::open, false, {"Claim", "Add comment"}},
        {WarningStatus::claimed, true, {"Release", "Adopt", "Add comment"}},
        {WarningStatus::suggested, false, {"Release", "Submit for review", "Add comment"}},
        {WarningStatus::submitted, false, {"Approve", "Reject", "Add comment"}},
        {WarningStatus::approved, true, {"Reopen", "Adopt", "Add comment"}},
        {WarningStatus::rejected, false, {"Claim", "Reopen", "Add comment"}},
    };
    pane.attach_translation_bus(bus);
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        auto warning_case =
            domain::new_case({.code = warning.code, .surface = warning.surface, .span = {{3, 4}}});
        warning_case.status = c.status;
        auto adopted =
            domain::new_suggestion({.author = person("A"), .kind = "pinyin", .note = ""});
        adopted.adopted_as = "ov_1";
        warning_case.suggestions = {adopted};
        if (c.unadopted) {
            warning_case.suggestions.push_back(
                domain::new_suggestion({.author = person("B"), .kind = "pinyin", .note = ""}));
            warning_case.suggestions.push_back(
                domain::new_suggestion({.author = person("C"), .kind = "pinyin", .note = ""}));
        }
        show(warning, warning_case);
        std::unique_ptr<QMenu> menu(pane.build_context_menu(warning));
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu_texts(menu.get()), c.entries);
        if (c.unadopted) {
            QSignalSpy adopt(&pane, &WarningsPane::case_adopt_requested);
            menu_action(menu.get(), "Adopt")->trigger();
            ASSERT_EQ(adopt.count(), 1);
            EXPECT_EQ(adopt.at(0).at(1).value<std::string>(), warning_case.case_id);
            // The first suggestion not yet adopted, in stored order.
            EXPECT_EQ(adopt.at(0).at(2).value<std::string>(),
                      warning_case.suggestions[1].suggestion_id);
        }
    }
}

TEST_F(WarningsMenuTest, EachCaseEntryEmitsItsOwnSignalWithTheValuesOfItsMenu) {
    using domain::WarningStatus;
    pane.attach_translation_bus(bus);
    struct Case {
        WarningStatus status;
        const char* entry;
        void (WarningsPane::*signal)(const Warning&, const std::string&);
    };
    const std::vector<Case> cases = {
        {WarningStatus::claimed, "Release", &WarningsPane::case_unclaim_requested},
        {WarningStatus::suggested, "Submit for review", &WarningsPane::case_submit_requested},
        {WarningStatus::submitted, "Approve", &WarningsPane::case_approve_requested},
        {WarningStatus::submitted, "Reject", &WarningsPane::case_reject_requested},
        {WarningStatus::approved, "Reopen", &WarningsPane::case_reopen_requested},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        auto warning_case =
            domain::new_case({.code = warning.code, .surface = warning.surface, .span = {{3, 4}}});
        warning_case.status = c.status;
        show(warning, warning_case);
        std::unique_ptr<QMenu> menu(pane.build_context_menu(warning));
        ASSERT_NE(menu, nullptr);
        // A snapshot arriving while the menu is open changes nothing it emits.
        show(warn("OTHER", WarningLevel::warn), std::nullopt);
        QSignalSpy spy(&pane, c.signal);
        menu_action(menu.get(), c.entry)->trigger();
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(spy.at(0).at(0).value<Warning>(), warning);
        EXPECT_EQ(spy.at(0).at(1).value<std::string>(), warning_case.case_id);
    }
}

TEST_F(WarningsMenuTest, ACommentIsAskedForTrimmedAndDroppedWhenEmptyOrCancelled) {
    pane.attach_translation_bus(bus);
    show(warning, std::nullopt);
    struct Case {
        QString typed;
        int answer;
        std::optional<std::string> emitted;
    };
    const std::vector<Case> cases = {
        {"  first line\nsecond  \n", QDialog::Accepted, "first line\nsecond"},
        {" \n\t ", QDialog::Accepted, std::nullopt},
        {"kept?", QDialog::Rejected, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        QString title;
        kelvara_test::ScopedPrompt prompt([&](QDialog& dialog) {
            title = dialog.windowTitle();
            if (auto* input = qobject_cast<QInputDialog*>(&dialog)) input->setTextValue(c.typed);
            return c.answer;
        });
        std::unique_ptr<QMenu> menu(pane.build_context_menu(warning));
        QSignalSpy commented(&pane, &WarningsPane::case_comment_requested);
        menu_action(menu.get(), "Add comment")->trigger();
        EXPECT_EQ(title, "Add comment");
        if (c.emitted) {
            ASSERT_EQ(commented.count(), 1);
            EXPECT_EQ(commented.at(0).at(2).value<std::string>(), *c.emitted);
        } else {
            EXPECT_EQ(commented.count(), 0);
        }
    }
}

// ---- keys ------------------------------------------------------------------------------

TEST_F(WarningsPaneTest, TabAndShiftTabFlipThePagesAndNeverLeaveThePane) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* island = new WarningsPane(&window);
    layout->addWidget(new QLineEdit(&window));
    layout->addWidget(island);
    layout->addWidget(new QLineEdit(&window));
    island->set_warnings({warn("A", WarningLevel::warn)});
    window.show();
    QApplication::setActiveWindow(&window);
    // Focusing the pane lands on the list.
    island->setFocus(Qt::OtherFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), island->list_widget());
    QTest::keyClick(island->list_widget(), Qt::Key_Tab);
    EXPECT_EQ(island->tabs()->currentIndex(), 1);
    EXPECT_EQ(QApplication::focusWidget(), island->details_view());
    QTest::keyClick(island->details_view(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(island->tabs()->currentIndex(), 0);
    EXPECT_EQ(QApplication::focusWidget(), island->list_widget());
    // Modifiers play no part; nothing was typed into the details.
    QTest::keyClick(island->list_widget(), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(island->tabs()->currentIndex(), 1);
    EXPECT_EQ(QApplication::focusWidget(), island->details_view());
    EXPECT_EQ(island->details_view()->toPlainText().count('\t'), 0);
}

// The list's name follows its rows in both languages; emptied while it holds
// focus, it is reported focused anew so a screen reader leaves the gone row.
TEST_F(WarningsPaneTest, AnEmptyListSaysSoAndKeepsTheFocusSpokenWhenItsLastRowGoes) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* island = new WarningsPane(&window);
    layout->addWidget(island);
    window.show();
    QApplication::setActiveWindow(&window);
    QListWidget* list = island->list_widget();
    const auto focus_events = [list](const kelvara_test::AccessibilityCapture& capture) {
        return std::count_if(capture.events().begin(), capture.events().end(),
                             [list](const kelvara_test::SeenEvent& event) {
                                 return event.type == QAccessible::Focus && event.object == list;
                             });
    };
    kelvara_test::AccessibilityCapture capture;
    island->set_warnings({warn("A", WarningLevel::warn)});
    EXPECT_EQ(list->accessibleName(), "Warnings");
    island->set_warnings({});
    EXPECT_EQ(list->accessibleName(), "Warnings, none");
    EXPECT_EQ(focus_events(capture), 0);  // not focused: nothing to move

    island->set_warnings({warn("A", WarningLevel::warn)});
    island->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(list->hasFocus());
    island->set_warnings({});
    EXPECT_EQ(list->count(), 0);
    EXPECT_EQ(list->accessibleName(), "Warnings, none");
    EXPECT_EQ(focus_events(capture), 1);
    {
        kelvara_test::ScopedLocale chinese("zh_CN");
        island->retranslate();
        EXPECT_EQ(list->accessibleName(), "诊断，无");
        island->set_warnings({warn("A", WarningLevel::warn)});
        EXPECT_EQ(list->accessibleName(), "诊断");
    }
    EXPECT_EQ(focus_events(capture), 1);
}

// ---- registration ----------------------------------------------------------------------

TEST(WarningsPaneRegistration, DiscoveryRegistersBothBottomPanesWithoutComplaint) {
    const auto saved = panes::pane_registry().snapshot();
    panes::pane_registry().clear();
    std::vector<std::string> logged;
    panes::discover_builtin_panes(
        {.log = [&](const std::string& line) { logged.push_back(line); }});
    for (const auto& line : logged) {
        EXPECT_EQ(line.find("panes.builtin.warnings"), std::string::npos) << line;
        EXPECT_EQ(line.find("panes.builtin.overrides"), std::string::npos) << line;
    }
    const auto warnings = panes::pane_registry().get("warnings");
    ASSERT_NE(warnings, nullptr);
    EXPECT_EQ(warnings->title_key, "pane.warnings.label");
    EXPECT_EQ(warnings->region, "bottom");
    EXPECT_EQ(warnings->order, 0);
    EXPECT_EQ(warnings->kinds, (std::vector<std::string>{"braille", "graphic"}));
    auto made = warnings->factory();
    EXPECT_NE(dynamic_cast<WarningsPane*>(made.get()), nullptr);
    EXPECT_EQ(made->parent(), nullptr);
    const auto overrides = panes::pane_registry().get("overrides");
    ASSERT_NE(overrides, nullptr);
    EXPECT_EQ(overrides->title_key, "pane.overrides.label");
    EXPECT_EQ(overrides->region, "bottom");
    EXPECT_EQ(overrides->order, 10);
    EXPECT_EQ(overrides->kinds, std::vector<std::string>{"braille"});
    panes::pane_registry().restore(saved);
}

}  // namespace
