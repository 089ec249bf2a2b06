// A graphic tab worked through the window from the keyboard alone: a bar
// chart made with the figure wizard shows as dots and exports as PNG, and an
// element edited in the element editor changes the SVG and the history.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kelvara/renderer/png.hpp"
#include "kelvara_ide/domain/graphic_document.hpp"
#include "kelvara_ide/exporters/graphic_registry.hpp"
#include "kelvara_ide/ui/controllers/graphic_controller.hpp"
#include "kelvara_ide/ui/dialogs/figure_wizard.hpp"
#include "kelvara_ide/ui/dialogs/svg_element.hpp"
#include "kelvara_ide/ui/main_window/window.hpp"
#include "kelvara_ide/ui/panes/builtin/graphic_history.hpp"
#include "kelvara_ide/ui/panes/builtin/graphic_ir.hpp"
#include "kelvara_ide/ui/panes/builtin/graphic_preview.hpp"
#include "kelvara_ide/ui/panes/builtin/graphic_source.hpp"
#include "support/accessibility_capture.hpp"
#include "support/unnamed_widgets.hpp"
#include "window_flows_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace mw = kelvara_ide::ui::main_window;
namespace ex = kelvara_ide::exporters;
namespace panes = kelvara_ide::ui::panes::builtin;
namespace dialogs = kelvara_ide::ui::dialogs;

// The figure description the wizard writes for two bars, spelled out by hand in
// the forms' layout.
const std::string BAR_FIGURE =
    "{\n  \"kind\": \"bar\",\n  \"title\": \"Fruit\",\n  \"data\": [\n    {\n"
    "      \"label\": \"A\",\n      \"value\": 2.0\n    },\n    {\n"
    "      \"label\": \"B\",\n      \"value\": 5.0\n    }\n  ]\n}";

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The number of raised dots of one braille cell.
int dots_of(QChar cell) { return std::popcount(static_cast<unsigned>(cell.unicode() - 0x2800)); }

class GraphicTabTest : public kelvara_test::FlowWindowTest {
  protected:
    void SetUp() override {
        FlowWindowTest::SetUp();
        saved_graphic_ = ex::graphic_exporter_registry().snapshot();
        ex::graphic_exporter_registry().clear();
        ex::discover_builtin_graphic_exporters({.log = [](const std::string&) {}});
    }
    void TearDown() override {
        FlowWindowTest::TearDown();
        ex::graphic_exporter_registry().restore(saved_graphic_);
    }

    template <class Pane>
    static Pane& pane(mw::DocumentSession& session, const std::string& id) {
        return *dynamic_cast<Pane*>(session.panes().at(id));
    }

    // The window shown and active, with a new graphic tab in front.
    mw::DocumentSession& figure_tab() {
        mw::MainWindow& w = make_window();
        w.show();
        QApplication::setActiveWindow(&w);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
        return *w.new_graphic_tab();
    }

    // Presses `key` where the keyboard focus is.
    static void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* at = QApplication::focusWidget();
        ASSERT_NE(at, nullptr);
        QTest::keyClick(at, key, modifiers);
    }

    decltype(ex::graphic_exporter_registry().snapshot()) saved_graphic_;
};

TEST_F(GraphicTabTest, TheFigureWizardMakesABarChartThatShowsAsDotsAndExportsAsPng) {
    mw::DocumentSession& tab = figure_tab();
    auto& source = pane<panes::GraphicSourcePane>(tab, "graphic_source");
    auto& preview = pane<panes::GraphicPreviewPane>(tab, "graphic_preview");
    kelvara_test::AccessibilityCapture capture;

    // Ctrl+1 enters the source pane; four Tabs reach the chart button.
    press(Qt::Key_1, Qt::ControlModifier);
    ASSERT_EQ(QApplication::focusWidget(), source.editor());
    for (int i = 0; i < 4; ++i) press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), source.generate_button());
    answer_dialogs([](QDialog& dialog) {
        auto* wizard = qobject_cast<dialogs::FigureWizardDialog*>(&dialog);
        if (wizard == nullptr) return int(QDialog::Rejected);
        wizard->kind_box()->setCurrentIndex(wizard->kind_box()->findData("bar"));
        wizard->title_edit()->setText("Fruit");
        wizard->findChild<QPlainTextEdit*>("FigureWizardBarData")->setPlainText("A, 2\nB, 5");
        EXPECT_EQ(kelvara_test::unnamed_focusable_widgets(*wizard), std::vector<std::string>{});
        wizard->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        return wizard->result();
    });
    press(Qt::Key_Space);
    EXPECT_EQ(asked_titles_, std::vector<QString>{"Generate Chart"});
    EXPECT_EQ(source.source_text(), BAR_FIGURE);
    EXPECT_EQ(QApplication::focusWidget(), source.editor());
    ASSERT_FALSE(capture.announcements().empty());
    EXPECT_EQ(capture.announcements().back().text, "Chart source loaded.");

    auto& figure = tab.graphic_controller();
    EXPECT_EQ(figure.source_type(), "figure");
    ASSERT_TRUE(kelvara_test::spin_until([&] {
        return figure.last_raster() != nullptr && !figure.is_compile_pending() &&
               figure.source_text() == BAR_FIGURE;
    }));

    // The fixture: the same figure description compiled on its own.
    const kelvara_ide::domain::GraphicCompileResult expected =
        kelvara_ide::domain::compile_graphic(BAR_FIGURE, {.source = "figure"});
    // Without a label profile the texts are left out, and only that is said.
    for (const auto& warning : expected.warnings) {
        EXPECT_EQ(warning.code, kelvara_ide::domain::GRAPHICS_LABEL_NO_PROFILE) << warning.message;
    }
    EXPECT_EQ(preview.toPlainText().toStdString(), expected.preview);
    // The preview grid: 40 cells a line; 80 dot columns, the dot rows the
    // raster's proportion of them (an exact half to even), raised to a
    // multiple of four.
    const QStringList lines = preview.toPlainText().split(QLatin1Char('\n'));
    const double rows_exact =
        static_cast<double>(expected.raster.height()) * 80.0 / expected.raster.width();
    const auto dot_rows = static_cast<long long>(std::nearbyint(rows_exact));
    EXPECT_EQ(lines.size(), (std::max(4LL, dot_rows) + 3) / 4);
    int raised = 0;
    for (const QString& line : lines) {
        EXPECT_EQ(line.size(), 40);
        for (const QChar cell : line) {
            EXPECT_GE(cell.unicode(), 0x2800);
            EXPECT_LE(cell.unicode(), 0x28FF);
            raised += dots_of(cell);
        }
    }
    EXPECT_GT(raised, 0) << "the bars and axes raise dots";

    // File -> Export writes the same raster as PNG.
    const fs::path target = scratch_.path() / "fruit";
    answer_dialogs([&](QDialog& dialog) {
        if (auto* files = qobject_cast<QFileDialog*>(&dialog)) {
            files->selectNameFilter("PNG image (*.png)");
            files->selectFile(QString::fromStdString(target.string()));
            return int(QDialog::Accepted);
        }
        return int(QMessageBox::Ok);
    });
    window().window_actions().export_action->trigger();
    EXPECT_EQ(read_all(scratch_.path() / "fruit.png"),
              kelvara::renderer::raster_to_png(expected.raster));
}

TEST_F(GraphicTabTest, AnElementEditedInTheElementEditorChangesTheSvgAndTheHistory) {
    mw::DocumentSession& tab = figure_tab();
    auto& figure = tab.graphic_controller();
    tab.load_source(
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="60mm" height="40mm" viewBox="0 0 60 40">)"
        R"(<circle cx="20" cy="20" r="8"/><rect x="40" y="10" width="10" height="10"/></svg>)");
    ASSERT_TRUE(kelvara_test::spin_until([&] { return figure.last_raster() != nullptr; }));
    auto& tree = pane<panes::GraphicIrPane>(tab, "graphic_ir");
    auto& history = pane<panes::GraphicHistoryPane>(tab, "graphic_history");
    EXPECT_EQ(history.topLevelItemCount(), 0);

    // Ctrl+2 enters the tree; Home and Down reach the rectangle, Enter edits it.
    press(Qt::Key_2, Qt::ControlModifier);
    ASSERT_EQ(QApplication::focusWidget(), &tree);
    press(Qt::Key_Home);
    press(Qt::Key_Down);
    ASSERT_EQ(tree.current_element(), std::optional<std::string>("2"));
    answer_dialogs([](QDialog& dialog) {
        auto* editor = qobject_cast<dialogs::SvgElementDialog*>(&dialog);
        if (editor == nullptr) return int(QDialog::Rejected);
        EXPECT_EQ(kelvara_test::unnamed_focusable_widgets(*editor), std::vector<std::string>{});
        for (const auto& [name, field] : editor->fields()) {
            if (name == "width") field->setText("16");
            if (name == "fill") field->setText("<&\"");
        }
        editor->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        return editor->result();
    });
    kelvara_test::AccessibilityCapture capture;
    press(Qt::Key_Return);
    EXPECT_EQ(asked_titles_, std::vector<QString>{"Edit element <rect>"});
    EXPECT_EQ(figure.source_type(), "svg");
    EXPECT_NE(figure.source_text().find("width=\"16\""), std::string::npos);
    EXPECT_NE(figure.source_text().find("fill=\"&lt;&amp;&quot;\""), std::string::npos)
        << "typed values are escaped: " << figure.source_text();
    EXPECT_EQ(figure.source_text().find("data-bk-gid"), std::string::npos);
    ASSERT_FALSE(capture.announcements().empty());
    EXPECT_EQ(capture.announcements().back().text, "Element <rect> #2 changed.");

    ASSERT_TRUE(kelvara_test::spin_until([&] { return history.topLevelItemCount() == 1; }));
    EXPECT_EQ(history.topLevelItem(0)->text(1), "<rect> #2");
    EXPECT_EQ(history.topLevelItem(0)->text(2), QString::fromUtf8("fill\u3001width"));
    ASSERT_EQ(figure.edit_history().size(), 1U);
    EXPECT_EQ(figure.edit_history().front().changed, (std::vector<std::string>{"fill", "width"}));
    // The recompiled tree carries the new width.
    ASSERT_TRUE(kelvara_test::spin_until([&] {
        return !figure.is_compile_pending() && figure.last_svg_tree() != nullptr &&
               panes::find_by_gid(*figure.last_svg_tree(), "2") != nullptr &&
               panes::find_by_gid(*figure.last_svg_tree(), "2")->get("width") != nullptr &&
               *panes::find_by_gid(*figure.last_svg_tree(), "2")->get("width") == "16";
    }));
    // Every focusable widget of the tab can be named by a screen reader.
    EXPECT_EQ(kelvara_test::unnamed_focusable_widgets(window()), std::vector<std::string>{});
}

}  // namespace
