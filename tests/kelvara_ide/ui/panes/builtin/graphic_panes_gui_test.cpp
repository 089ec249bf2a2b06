// The four panes of a graphic tab, fed from real compiles of small figures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>
#include <QWidget>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kelvara/core/xml.hpp"
#include "kelvara/renderer/tactile_preview.hpp"
#include "kelvara_ide/domain/graphic_document.hpp"
#include "kelvara_ide/resources/theme_registry.hpp"
#include "kelvara_ide/ui/controllers/graphic_bus.hpp"
#include "kelvara_ide/ui/dialogs/figure_wizard.hpp"
#include "kelvara_ide/ui/dialogs/image_options.hpp"
#include "kelvara_ide/ui/dialogs/svg_element.hpp"
#include "kelvara_ide/ui/panes/builtin/graphic_history.hpp"
#include "kelvara_ide/ui/panes/builtin/graphic_ir.hpp"
#include "kelvara_ide/ui/panes/builtin/graphic_preview.hpp"
#include "kelvara_ide/ui/panes/builtin/graphic_source.hpp"
#include "kelvara_ide/ui/panes/registry.hpp"
#include "support/accessibility_capture.hpp"
#include "support/prompt_fake.hpp"
#include "support/studio_scopes.hpp"
#include "support/unnamed_widgets.hpp"

namespace {

namespace panes = kelvara_ide::ui::panes;
namespace domain = kelvara_ide::domain;
namespace dialogs = kelvara_ide::ui::dialogs;
using kelvara_ide::ui::controllers::GraphicBus;
using kelvara_ide::ui::controllers::GraphicSnapshot;
using kelvara_ide::ui::controllers::GraphicSnapshotPtr;
using panes::builtin::GraphicHistoryPane;
using panes::builtin::GraphicIrPane;
using panes::builtin::GraphicPreviewPane;
using panes::builtin::GraphicSourcePane;
using OptionalId = std::optional<std::string>;

// Two boxes far apart: ids 0 (svg), 1 (the group), 2 and 3 (the boxes).
const std::string FIGURE =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"80mm\" height=\"40mm\" "
    "viewBox=\"0 0 80 40\">\n"
    "  <g>\n"
    "    <rect x=\"4\" y=\"4\" width=\"12\" height=\"12\"/>\n"
    "    <rect x=\"60\" y=\"24\" width=\"12\" height=\"12\" fill=\"black\"/>\n"
    "  </g>\n"
    "</svg>\n";
const std::string RIGHT_BOX = "<rect x=\"60\" y=\"24\" width=\"12\" height=\"12\" fill=\"black\"/>";

GraphicSnapshotPtr compiled(const std::string& source, GraphicSnapshot inputs = {}) {
    domain::GraphicCompileResult result =
        domain::compile_graphic(source, {.record_provenance = true});
    inputs.svg_tree = result.svg_tree;
    inputs.raster = std::make_shared<const kelvara::ir::TactileRaster>(std::move(result.raster));
    inputs.preview = result.preview;
    inputs.warnings = result.warnings;
    inputs.source_text = source;
    return std::make_shared<const GraphicSnapshot>(std::move(inputs));
}

GraphicSnapshotPtr text_only(const std::string& source) {
    return std::make_shared<const GraphicSnapshot>(GraphicSnapshot{.source_text = source});
}

OptionalId id_at(const QSignalSpy& spy, qsizetype i) { return spy.at(i).at(0).value<OptionalId>(); }

// The text the editor's one extra selection covers, or empty.
QString highlighted(const QPlainTextEdit& editor) {
    const auto marks = editor.extraSelections();
    return marks.size() == 1 ? marks.front().cursor.selectedText() : QString();
}

// A shown, active top-level window holding `pane`.
class Shown {
  public:
    explicit Shown(QWidget* pane) {
        pane->setParent(&window_);
        window_.show();
        QApplication::setActiveWindow(&window_);
        active_ = QTest::qWaitForWindowActive(&window_);
    }
    bool active() const { return active_; }

  private:
    QWidget window_;
    bool active_ = false;
};

TEST(GraphicPanes, RegisterAsTheFourPanesOfAGraphicTab) {
    const panes::PaneEntryMap saved = panes::pane_registry().snapshot();
    panes::pane_registry().clear();
    panes::discover_builtin_panes({.log = [](const std::string&) {}});
    struct Expected {
        const char* id;
        const char* title_key;
        std::string_view region;
        int order;
    };
    for (const Expected& e :
         {Expected{"graphic_source", "pane.graphic_source.label", "top", 0},
          Expected{"graphic_ir", "pane.graphic_ir.label", "top", 10},
          Expected{"graphic_preview", "pane.graphic_preview.label", "top", 20},
          Expected{"graphic_history", "pane.graphic_history.label", "bottom", 10}}) {
        SCOPED_TRACE(e.id);
        const panes::PaneEntryPtr entry = panes::pane_registry().get(e.id);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->title_key, e.title_key);
        EXPECT_EQ(entry->region, e.region);
        EXPECT_EQ(entry->order, e.order);
        EXPECT_EQ(entry->kinds, std::vector<std::string>{"graphic"});
        const std::unique_ptr<QWidget> pane = entry->factory();
        EXPECT_NE(dynamic_cast<panes::GraphicBusHook*>(pane.get()), nullptr);
        // Every focusable widget of a shown pane has a name a reader speaks.
        pane->show();
        EXPECT_EQ(kelvara_test::unnamed_focusable_widgets(*pane), std::vector<std::string>{});
    }
    panes::pane_registry().restore(saved);
}

// ---- source pane ------------------------------------------------------------------------

TEST(GraphicSourcePane, FollowsSnapshotsWithoutEchoingThem) {
    kelvara_test::ScopedLocale locale("en_US");
    GraphicSourcePane pane;
    QSignalSpy edited(&pane, &GraphicSourcePane::source_edited);
    QSignalSpy type(&pane, &GraphicSourcePane::source_type_changed);
    QSignalSpy tactile(&pane, &GraphicSourcePane::tactile_profile_changed);
    QSignalSpy label(&pane, &GraphicSourcePane::label_profile_changed);
    // The formats in name order, with their texts; the none entry first.
    QStringList formats;
    for (int i = 0; i < pane.source_type_box()->count(); ++i) {
        formats << pane.source_type_box()->itemData(i).toString();
    }
    EXPECT_EQ(formats, (QStringList{"figure", "image", "primitives", "svg"}));
    EXPECT_EQ(pane.source_type_box()->itemText(0), "Figure generator (JSON)");
    EXPECT_EQ(pane.label_profile_box()->itemText(0), "None (don't translate labels)");

    GraphicBus bus;
    pane.attach_graphic_bus(bus);
    const int generic = pane.tactile_profile_box()->findData("generic");
    ASSERT_GE(generic, 0);
    pane.tactile_profile_box()->setCurrentIndex(generic);
    tactile.clear();
    bus.publish(std::make_shared<const GraphicSnapshot>(GraphicSnapshot{
        .source_text = FIGURE,
        .source_type = "svg",
        .tactile_profile = "not shipped here",
        .label_profile = "cn_current",
    }));
    EXPECT_EQ(pane.source_text(), FIGURE);
    EXPECT_EQ(pane.source_type_box()->currentData().toString(), "svg");
    EXPECT_EQ(pane.tactile_profile_box()->currentIndex(), generic)
        << "a value no item carries leaves the selector as it was";
    EXPECT_EQ(pane.label_profile_box()->currentData().toString(), "cn_current");
    EXPECT_EQ(edited.count() + type.count() + tactile.count() + label.count(), 0);

    // The same snapshot again leaves the caret where the user put it.
    QTextCursor cursor = pane.editor()->textCursor();
    cursor.setPosition(7);
    pane.editor()->setTextCursor(cursor);
    bus.publish(std::make_shared<const GraphicSnapshot>(
        GraphicSnapshot{.source_text = FIGURE, .label_profile = std::nullopt}));
    EXPECT_EQ(pane.editor()->textCursor().position(), 7);
    EXPECT_EQ(pane.label_profile_box()->currentIndex(), 0) << "no label profile: the none entry";
    EXPECT_EQ(edited.count() + label.count(), 0);

    // The user's own changes leave on the signals.
    pane.editor()->textCursor().insertText(QStringLiteral(" "));
    ASSERT_EQ(edited.count(), 1);
    pane.source_type_box()->setCurrentIndex(pane.source_type_box()->findData("primitives"));
    ASSERT_EQ(type.count(), 1);
    EXPECT_EQ(type.at(0).at(0).value<std::string>(), "primitives");
    pane.label_profile_box()->setCurrentIndex(pane.label_profile_box()->findData("cn_current"));
    pane.label_profile_box()->setCurrentIndex(0);
    ASSERT_EQ(label.count(), 2);
    EXPECT_EQ(label.at(0).at(0).value<OptionalId>(), OptionalId("cn_current"));
    EXPECT_EQ(label.at(1).at(0).value<OptionalId>(), std::nullopt);
}

TEST(GraphicSourcePane, KeepsNoBreakSpacesAndCountsTheCaretInCodePoints) {
    GraphicSourcePane pane;
    // A no-break space and a character beyond the Basic Multilingual Plane.
    const std::string text = "<svg><text>a\u00A0\U00020000b</text><g/></svg>";
    pane.on_graphic_changed(text_only(text));
    EXPECT_EQ(pane.source_text(), text);
    // The spans count code points; the highlight covers exactly <g/>.
    pane.highlight_element("2");
    EXPECT_EQ(highlighted(*pane.editor()), "<g/>");
}

TEST(GraphicSourcePane, HighlightsAnElementsMarkupOrNothing) {
    GraphicSourcePane pane;
    pane.on_graphic_changed(text_only(FIGURE));
    pane.highlight_element("3");
    EXPECT_EQ(highlighted(*pane.editor()).toStdString(), RIGHT_BOX);
    EXPECT_EQ(pane.editor()->textCursor().position(), static_cast<int>(FIGURE.find(RIGHT_BOX)))
        << "the caret goes to the element's start";
    EXPECT_FALSE(pane.editor()->textCursor().hasSelection());
    for (const OptionalId& gone : {OptionalId(), OptionalId("9"), OptionalId("x")}) {
        pane.highlight_element("3");
        pane.highlight_element(gone);
        EXPECT_TRUE(pane.editor()->extraSelections().isEmpty()) << gone.value_or("none");
    }
    // A JSON source has no elements to highlight.
    pane.on_graphic_changed(text_only(R"({"kind": "bar", "data": []})"));
    pane.highlight_element("0");
    EXPECT_TRUE(pane.editor()->extraSelections().isEmpty());
}

TEST(GraphicSourcePane, TheCaretInTheFocusedEditorNamesTheInnermostElement) {
    auto* pane = new GraphicSourcePane();
    Shown shown(pane);
    ASSERT_TRUE(shown.active());
    pane->on_graphic_changed(text_only(FIGURE));
    pane->source_type_box()->setFocus();
    QSignalSpy at(pane, &GraphicSourcePane::element_at_cursor);
    QTextCursor cursor = pane->editor()->textCursor();
    cursor.setPosition(static_cast<int>(FIGURE.find("y=\"24\"")));
    pane->editor()->setTextCursor(cursor);
    EXPECT_EQ(at.count(), 0) << "only a caret the user moves in the focused editor reports";
    pane->editor()->setFocus();
    ASSERT_TRUE(pane->editor()->hasFocus());
    const std::vector<std::pair<std::size_t, OptionalId>> moves = {
        {FIGURE.find("<rect"), "2"},       {FIGURE.find("y=\"24\""), "3"},
        {FIGURE.find("  </g>"), "1"},      {0, "0"},
        {FIGURE.size() - 1, std::nullopt},  // after the closing tag
    };
    for (const auto& [offset, expected] : moves) {
        SCOPED_TRACE(offset);
        at.clear();
        cursor.setPosition(static_cast<int>(offset));
        pane->editor()->setTextCursor(cursor);
        if (expected) {
            ASSERT_EQ(at.count(), 1);
            EXPECT_EQ(id_at(at, 0), expected);
        } else {
            EXPECT_EQ(at.count(), 0) << "nothing is reported outside every element";
        }
    }
    // The highlight that answers the report paints but leaves the caret.
    QObject::connect(pane, &GraphicSourcePane::element_at_cursor, pane,
                     [pane](const OptionalId& gid) { pane->highlight_element(gid); });
    const int inside = static_cast<int>(FIGURE.find("y=\"24\""));
    cursor.setPosition(inside);
    pane->editor()->setTextCursor(cursor);
    EXPECT_EQ(highlighted(*pane->editor()).toStdString(), RIGHT_BOX);
    EXPECT_EQ(pane->editor()->textCursor().position(), inside);
}

TEST(GraphicSourcePane, TabRingsThroughItsSixWidgets) {
    auto* pane = new GraphicSourcePane();
    Shown shown(pane);
    ASSERT_TRUE(shown.active());
    pane->editor()->setFocus();
    const std::vector<QWidget*> order = {pane->source_type_box(),   pane->tactile_profile_box(),
                                         pane->label_profile_box(), pane->generate_button(),
                                         pane->image_button(),      pane->editor()};
    for (QWidget* next : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next);
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), pane->image_button());
}

TEST(GraphicSourcePane, TheChartAndImageCommandsLoadAnAcceptedForm) {
    kelvara_test::ScopedLocale locale("en_US");
    auto* pane = new GraphicSourcePane();
    Shown shown(pane);
    ASSERT_TRUE(shown.active());
    pane->on_graphic_changed(text_only(FIGURE));
    QSignalSpy edited(pane, &GraphicSourcePane::source_edited);
    QSignalSpy type(pane, &GraphicSourcePane::source_type_changed);

    // Cancelled: nothing changes.
    {
        kelvara_test::ScopedPrompt cancel([](QDialog&) { return int(QDialog::Rejected); });
        pane->generate_button()->click();
        ASSERT_EQ(cancel.fake().asked.size(), 1U);
        EXPECT_NE(qobject_cast<dialogs::FigureWizardDialog*>(cancel.fake().asked[0].data()),
                  nullptr);
    }
    EXPECT_EQ(edited.count() + type.count(), 0);
    EXPECT_EQ(pane->source_text(), FIGURE);

    // Accepted: the format first, then the text, then the editor has focus.
    kelvara_test::AccessibilityCapture capture;
    std::string written;
    {
        kelvara_test::ScopedPrompt accept([&](QDialog& dialog) {
            auto& wizard = static_cast<dialogs::FigureWizardDialog&>(dialog);
            wizard.kind_box()->setCurrentIndex(wizard.kind_box()->findData("table"));
            wizard.findChild<QPlainTextEdit*>("FigureWizardTableRows")->setPlainText("a, b");
            wizard.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
            written = wizard.figure_json().value_or("");
            return wizard.result();
        });
        pane->generate_button()->click();
    }
    ASSERT_EQ(type.count(), 1);
    EXPECT_EQ(type.at(0).at(0).value<std::string>(), "figure");
    ASSERT_EQ(edited.count(), 1);
    EXPECT_EQ(edited.at(0).at(0).value<std::string>(), written);
    EXPECT_EQ(written,
              "{\n  \"kind\": \"table\",\n  \"rows\": [\n    [\n      \"a\",\n      "
              "\"b\"\n    ]\n  ]\n}");
    EXPECT_TRUE(pane->editor()->hasFocus());
    ASSERT_FALSE(capture.announcements().empty());
    EXPECT_EQ(capture.announcements().back().text, "Chart source loaded.");

    // The image options read the whole current text, whatever its format.
    std::string initial_path;
    {
        kelvara_test::ScopedPrompt accept([&](QDialog& dialog) {
            auto& options = static_cast<dialogs::ImageOptionsDialog&>(dialog);
            initial_path = options.path_edit()->text().toStdString();
            options.path_edit()->setText("media/picture.png");
            options.ok_button()->click();
            return options.result();
        });
        pane->image_button()->click();
    }
    EXPECT_EQ(initial_path, "") << "a figure description holds no picture path";
    ASSERT_EQ(type.count(), 2);
    EXPECT_EQ(type.at(1).at(0).value<std::string>(), "image");
    EXPECT_EQ(pane->source_text(),
              "{\n  \"path\": \"media/picture.png\",\n  \"mode\": \"threshold\"\n}");
}

TEST(GraphicSourcePane, FollowsTheLanguageAndTheTheme) {
    kelvara_test::ScopedThemes themes;
    kelvara_test::ScopedLocale english("en_US");
    GraphicSourcePane pane;
    pane.on_graphic_changed(text_only(FIGURE));
    pane.highlight_element("3");
    const auto background = [&] {
        return pane.editor()->extraSelections().front().format.background().color().name();
    };
    EXPECT_EQ(background(), "#cfe7ff");
    kelvara_ide::resources::theme_registry().set_active("dark");
    QEvent changed(static_cast<QEvent::Type>(kelvara_ide::resources::theme_change_event_type()));
    QApplication::sendEvent(&pane, &changed);
    EXPECT_EQ(background(), "#264f78");
    EXPECT_EQ(highlighted(*pane.editor()).toStdString(), RIGHT_BOX) << "the range stays";

    const QString profile = pane.tactile_profile_box()->currentText();
    kelvara_test::ScopedLocale chinese("zh_CN");
    pane.retranslate();
    EXPECT_EQ(pane.source_type_box()->itemText(pane.source_type_box()->findData("image")),
              "图片（位图）");
    EXPECT_EQ(pane.label_profile_box()->itemText(0), "无（不翻译标签）");
    EXPECT_EQ(pane.generate_button()->text(), "生成图表…");
    EXPECT_EQ(pane.editor()->accessibleName(), "源文(&S)");
    EXPECT_EQ(pane.tactile_profile_box()->currentText(), profile) << "profile names stay";
}

// ---- element tree pane ------------------------------------------------------------------

TEST(GraphicIrPane, LabelsEachElementByItsTagAndAttributesOrText) {
    const std::string svg =
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="80" height="40">)"
        R"(<rect x="10" y="20" width="30" height="5"/>)"
        R"(<g><circle cx="1" cy="1" r="1"/><circle cx="5" cy="5" r="1"/></g>)"
        R"(<text x="5" y="9">  Axis  </text><text x="5" y="9"/><g>note</g></svg>)";
    GraphicIrPane pane;
    pane.on_graphic_changed(compiled(svg));
    QStringList labels;
    for (int i = 0; i < pane.topLevelItemCount(); ++i) labels << pane.topLevelItem(i)->text(0);
    EXPECT_EQ(labels,
              (QStringList{"rect x=10 y=20 width=30 height=5", "g",
                           QString::fromUtf8("text \u201CAxis\u201D"), "text x=5 y=9", "g"}));
    ASSERT_EQ(pane.topLevelItem(1)->childCount(), 2);
    EXPECT_EQ(pane.topLevelItem(1)->child(0)->data(0, GraphicIrPane::GID_ROLE).toString(), "3");
    EXPECT_TRUE(pane.topLevelItem(1)->isExpanded());
    EXPECT_EQ(pane.headerItem()->text(0), pane.accessibleName());
}

TEST(GraphicIrPane, AnEqualTreeRebuildsNothingAndTheCursorIsKeptByItsId) {
    GraphicIrPane pane;
    GraphicBus bus;
    pane.attach_graphic_bus(bus);
    QSignalSpy highlighted(&pane, &GraphicIrPane::element_highlighted);
    kelvara_test::AccessibilityCapture capture;
    bus.publish(compiled(FIGURE));
    const auto resets = [&] {
        int n = 0;
        for (const auto& event : capture.events())
            n += event.type == QAccessible::TableModelChanged;
        return n;
    };
    EXPECT_EQ(resets(), 1);
    ASSERT_EQ(pane.topLevelItemCount(), 1);
    EXPECT_EQ(pane.current_element(), std::nullopt) << "no row is made current by a build";

    pane.select_element("3");
    EXPECT_EQ(pane.current_element(), OptionalId("3"));
    ASSERT_EQ(highlighted.count(), 1);
    EXPECT_EQ(id_at(highlighted, 0), OptionalId("3"));
    for (const OptionalId& ignored :
         {OptionalId(), OptionalId("3"), OptionalId("0"), OptionalId("42")}) {
        pane.select_element(ignored);
    }
    EXPECT_EQ(highlighted.count(), 1) << "the root, the current row and unknown ids do nothing";

    pane.topLevelItem(0)->setExpanded(false);
    bus.publish(compiled(FIGURE));
    EXPECT_FALSE(pane.topLevelItem(0)->isExpanded()) << "an equal tree is not rebuilt";
    EXPECT_EQ(resets(), 1);

    // A changed tree keeps the cursor on the same id, silently.
    bus.publish(compiled(FIGURE + "<!-- -->"));
    EXPECT_EQ(resets(), 1) << "a comment changes no element";
    const std::string wider = std::string(FIGURE).replace(FIGURE.find("12\" height"), 2, "14");
    bus.publish(compiled(wider));
    EXPECT_EQ(resets(), 2);
    EXPECT_EQ(pane.current_element(), OptionalId("3"));
    EXPECT_TRUE(pane.topLevelItem(0)->isExpanded());
    EXPECT_EQ(highlighted.count(), 1);

    bus.publish(std::make_shared<const GraphicSnapshot>());
    EXPECT_EQ(pane.topLevelItemCount(), 0);
}

TEST(GraphicIrPane, AnAcceptedFormBecomesTheNewSourceAndNamesWhatChanged) {
    const std::string svg =
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="80" height="40">)"
        R"(<circle cx="10" cy="10" r="5" fill="none"/><text x="12" y="30">A</text>)"
        R"(<image x="0" y="0" width="1" height="1" data-bk-mode="edge" href="data:,"/></svg>)";
    GraphicIrPane pane;
    const GraphicSnapshotPtr snap = compiled(svg);
    pane.on_graphic_changed(snap);
    QSignalSpy source(&pane, &GraphicIrPane::source_edited);
    QSignalSpy edited(&pane, &GraphicIrPane::element_edited);
    struct Case {
        const char* what;
        std::string gid;
        std::vector<std::pair<std::string, std::string>> attrs;
        std::optional<std::string> text;
        std::vector<std::string> changed;
    };
    const std::vector<Case> cases = {
        {"nothing changed", "1", {{"cx", "10"}, {"cy", "10"}}, std::nullopt, {}},
        {"a cleared fill is removed", "1", {{"fill", ""}}, std::nullopt, {"fill"}},
        {"values are trimmed", "1", {{"cx", " 12 "}, {"cy", " 10 "}}, std::nullopt, {"cx"}},
        {"names sorted, text last", "2", {{"y", "3"}, {"x", "4"}}, "B", {"x", "y", "text"}},
        {"an emptied text goes", "2", {}, "", {"text"}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        pane.apply_edit(c.gid, c.attrs, c.text);
        ASSERT_EQ(edited.count(), static_cast<qsizetype>(i + 1));
        EXPECT_EQ(edited.at(i).at(2).value<std::vector<std::string>>(), c.changed);
        EXPECT_EQ(edited.at(i).at(0).value<std::string>(), c.gid);
    }
    const std::string last = source.back().at(0).value<std::string>();
    EXPECT_EQ(last.find("data-bk-gid"), std::string::npos);
    EXPECT_NE(last.find("data-bk-mode=\"edge\""), std::string::npos);
    EXPECT_NE(snap->svg_tree->get("data-bk-gid"), nullptr) << "the snapshot's tree is untouched";

    // Typed markup is escaped: the written source reads back with the value.
    pane.apply_edit("1", {{"fill", R"("/><script a=")"}}, std::nullopt);
    const domain::GraphicCompileResult again =
        domain::compile_graphic(source.back().at(0).value<std::string>());
    const kelvara::core::Element* circle = panes::builtin::find_by_gid(*again.svg_tree, "1");
    ASSERT_NE(circle, nullptr);
    ASSERT_NE(circle->get("fill"), nullptr);
    EXPECT_EQ(*circle->get("fill"), R"("/><script a=")");
    EXPECT_EQ(panes::builtin::find_by_gid(*again.svg_tree, "4"), nullptr);

    // An element gone from the latest tree: nothing is emitted.
    const qsizetype before = source.count();
    pane.apply_edit("99", {{"x", "1"}}, std::nullopt);
    EXPECT_EQ(source.count(), before);
}

TEST(GraphicIrPane, EnterOpensTheElementEditorOnTheCurrentRow) {
    auto* pane = new GraphicIrPane();
    Shown shown(pane);
    ASSERT_TRUE(shown.active());
    pane->on_graphic_changed(compiled(FIGURE));
    pane->setFocus();
    pane->select_element("3");
    QSignalSpy edited(pane, &GraphicIrPane::element_edited);
    QSignalSpy source(pane, &GraphicIrPane::source_edited);
    std::vector<std::string> offered;
    kelvara_test::ScopedPrompt answer([&](QDialog& dialog) {
        auto& editor = static_cast<dialogs::SvgElementDialog&>(dialog);
        for (const auto& [name, field] : editor.fields()) offered.push_back(name);
        editor.fields().at(2).second->setText("20");
        editor.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        return editor.result();
    });
    QTest::keyClick(pane, Qt::Key_Return);
    EXPECT_EQ(offered,
              (std::vector<std::string>{"x", "y", "width", "height", "stroke-width", "fill"}));
    ASSERT_EQ(edited.count(), 1);
    EXPECT_EQ(edited.at(0).at(1).value<std::string>(), "rect");
    EXPECT_EQ(edited.at(0).at(2).value<std::vector<std::string>>(),
              std::vector<std::string>{"width"});
    // element_edited comes first, then the source.
    ASSERT_EQ(source.count(), 1);
    EXPECT_NE(source.at(0).at(0).value<std::string>().find("width=\"20\""), std::string::npos);
}

// ---- dot preview pane -------------------------------------------------------------------

TEST(GraphicPreviewPane, HighlightsAnElementsCellsAndNamesTheOneOnTop) {
    auto* pane = new GraphicPreviewPane();
    Shown shown(pane);
    ASSERT_TRUE(shown.active());
    GraphicBus bus;
    pane->attach_graphic_bus(bus);
    // A third box drawn over the right one: in their shared cells it is on top.
    const std::string over = std::string(FIGURE).insert(
        FIGURE.find("  </g>"), "    <rect x=\"62\" y=\"26\" width=\"4\" height=\"4\"/>\n");
    const GraphicSnapshotPtr snap = compiled(over);
    bus.publish(snap);
    EXPECT_EQ(pane->toPlainText().toStdString(), snap->preview);
    const auto right = kelvara::renderer::provenance_cells(*snap->raster, std::string("3"), 40);
    const auto small = kelvara::renderer::provenance_cells(*snap->raster, std::string("4"), 40);
    ASSERT_FALSE(right.empty());
    ASSERT_FALSE(small.empty());
    for (const auto& cell : small) EXPECT_EQ(pane->element_at(cell), OptionalId("4"));
    std::size_t only_right = 0;
    for (const auto& cell : right) {
        if (!small.contains(cell)) {
            EXPECT_EQ(pane->element_at(cell), OptionalId("3"));
            ++only_right;
        }
    }
    EXPECT_GT(only_right, 0U);

    // Forward: one selection per run of cells, the caret parked on the first.
    const QString text = pane->toPlainText();
    const qsizetype width = text.indexOf(QLatin1Char('\n'));
    ASSERT_EQ(width, 40);
    pane->highlight_element(std::string("3"));
    const auto& runs = pane->painted_runs();
    ASSERT_TRUE(runs.has_value());
    std::set<std::int64_t> painted;
    for (const auto& [start, end] : *runs) {
        for (std::int64_t p = start; p < end; ++p) painted.insert(p);
    }
    std::set<std::int64_t> expected;
    for (const auto& [row, column] : right) expected.insert(row * (width + 1) + column);
    EXPECT_EQ(painted, expected);
    EXPECT_EQ(pane->extraSelections().size(), static_cast<qsizetype>(runs->size()));
    EXPECT_EQ(pane->textCursor().position(), runs->front().first);

    // The same highlight again moves nothing; a recompile paints it again.
    QTextCursor elsewhere = pane->textCursor();
    elsewhere.setPosition(0);
    pane->setTextCursor(elsewhere);
    pane->highlight_element(std::string("3"));
    EXPECT_EQ(pane->textCursor().position(), 0);
    bus.publish(compiled(over));
    EXPECT_EQ(pane->textCursor().position(), 0);
    EXPECT_FALSE(pane->extraSelections().isEmpty());

    // Reverse: the caret of the focused pane names the element under it.
    pane->setFocus();
    QSignalSpy at(pane, &GraphicPreviewPane::element_at_cursor);
    const auto [row, column] = *small.begin();
    QTextCursor caret = pane->textCursor();
    caret.setPosition(static_cast<int>(row * (width + 1) + column));
    pane->setTextCursor(caret);
    ASSERT_EQ(at.count(), 1);
    EXPECT_EQ(id_at(at, 0), OptionalId("4"));
    // Tab and Shift+Tab never carry the focus out of the pane.
    for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
        QTest::keyClick(pane, key);
        EXPECT_TRUE(pane->hasFocus());
    }

    pane->highlight_element(std::nullopt);
    EXPECT_TRUE(pane->extraSelections().isEmpty());
    bus.publish(std::make_shared<const GraphicSnapshot>());
    EXPECT_TRUE(pane->toPlainText().isEmpty());
    EXPECT_EQ(pane->element_at(*small.begin()), std::nullopt);
}

// ---- edit history pane ------------------------------------------------------------------

TEST(GraphicHistoryPane, ListsTheEditsOldestFirstAndRebuildsOnlyOnAChange) {
    kelvara_test::ScopedLocale locale("en_US");
    GraphicHistoryPane pane;
    GraphicBus bus;
    pane.attach_graphic_bus(bus);
    const std::vector<domain::GraphicEdit> history = {
        {.gid = "3", .tag = "circle", .changed = {"fill", "r", "text"}, .at = domain::utc_now()},
        {.gid = "2", .tag = "rect", .changed = {}},
    };
    bus.publish(std::make_shared<const GraphicSnapshot>(GraphicSnapshot{.edit_history = history}));
    ASSERT_EQ(pane.topLevelItemCount(), 2);
    const QTreeWidgetItem* first = pane.topLevelItem(0);
    EXPECT_EQ(first->text(1), "<circle> #3");
    EXPECT_EQ(first->text(2), QString::fromUtf8("fill\u3001r\u3001text"));
    EXPECT_EQ(first->text(0).size(), 8) << "HH:MM:SS";
    EXPECT_EQ(pane.topLevelItem(1)->text(0), QString::fromUtf8("\u2014"));
    EXPECT_EQ(pane.topLevelItem(1)->text(2), QString::fromUtf8("\u2014"));
    EXPECT_EQ(first->data(0, Qt::AccessibleTextRole).toString(),
              "Time " + first->text(0) + ", Element <circle> #3, Changed " + first->text(2));

    bus.publish(std::make_shared<const GraphicSnapshot>(GraphicSnapshot{.edit_history = history}));
    EXPECT_EQ(pane.topLevelItem(0), first) << "an equal history is not rebuilt";

    kelvara_test::ScopedLocale chinese("zh_CN");
    pane.retranslate();
    EXPECT_EQ(pane.topLevelItem(0)->text(2), QString::fromUtf8("fill\u3001r\u3001文本"));
    EXPECT_EQ(pane.headerItem()->text(0), QString::fromUtf8("时间"));
}

TEST(GraphicHistoryPane, KeepsTheFocusOnTabAndCannotBeEdited) {
    auto* pane = new GraphicHistoryPane();
    Shown shown(pane);
    ASSERT_TRUE(shown.active());
    pane->set_edits({{.gid = "1", .tag = "g", .changed = {"transform"}}});
    EXPECT_EQ(pane->focusPolicy(), Qt::ClickFocus);
    pane->setFocus();
    for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
        QTest::keyClick(pane, key);
        EXPECT_TRUE(pane->hasFocus());
    }
    EXPECT_FALSE(pane->topLevelItem(0)->flags().testFlag(Qt::ItemIsEditable));
    EXPECT_EQ(pane->topLevelItem(0)->childCount(), 0);
}

TEST(GraphicHistoryPane, ShowsTheLocalTimeOfAnEdit) {
    const QByteArray saved = qgetenv("TZ");
    qputenv("TZ", "Asia/Shanghai");
    tzset();
    const domain::GraphicEdit edit{
        .gid = "1", .tag = "g", .at = domain::parse_iso("2026-03-01T06:03:07+00:00")};
    EXPECT_EQ(panes::builtin::graphic_edit_time_label(edit), "14:03:07");
    qputenv("TZ", saved);
    tzset();
}

}  // namespace
