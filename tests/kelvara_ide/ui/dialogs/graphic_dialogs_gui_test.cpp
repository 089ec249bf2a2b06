// The forms of a graphic tab: the figure wizard and its text readers, the
// image options, the SVG element editor, and the JSON they write.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kelvara/core/xml.hpp"
#include "kelvara_ide/ui/dialogs/figure_wizard.hpp"
#include "kelvara_ide/ui/dialogs/graphic_json.hpp"
#include "kelvara_ide/ui/dialogs/image_options.hpp"
#include "kelvara_ide/ui/dialogs/svg_element.hpp"
#include "support/prompt_fake.hpp"
#include "support/studio_scopes.hpp"
#include "support/unnamed_widgets.hpp"

namespace {

namespace dialogs = kelvara_ide::ui::dialogs;
namespace text = kelvara_ide::ui::dialogs::figure_text;
using kelvara::core::Json;

void click(QDialog& dialog, QDialogButtonBox::StandardButton which) {
    dialog.findChild<QDialogButtonBox*>()->button(which)->click();
}

// Every focusable widget of the shown dialog has a name a reader speaks.
void expect_all_named(QDialog& dialog) {
    dialog.show();
    EXPECT_EQ(kelvara_test::unnamed_focusable_widgets(dialog), std::vector<std::string>{})
        << dialog.objectName().toStdString();
}

// ---- typed text -------------------------------------------------------------------------

TEST(FigureText, ReadsNumbersAsTyped) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* typed;
        std::optional<double> value;
    };
    const std::vector<Case> cases = {
        {" 3 ", 3.0},
        {"-2.5e1", -25.0},
        {"1_000", 1000.0},
        {"\uFF13", 3.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"+7", 7.0},
        {"\u00A04\u3000", 4.0},
        {"Inf", inf},
        {"-infinity", -inf},
        {"1e999", inf},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"abc", std::nullopt},
        {"3,5", std::nullopt},
        {"0x10", std::nullopt},
        {"3\uFF0E5", std::nullopt},
        {"1__0", std::nullopt},
        {"_1", std::nullopt},
        {"1_", std::nullopt},
        {"1 000", std::nullopt},
        {"e5", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text::read_number(c.typed), c.value) << c.typed;
    }
    const std::optional<double> nan = text::read_number("nan");
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(*nan));
}

TEST(FigureText, ReadsListsLineByLine) {
    struct Case {
        const char* what;
        Json (*parse)(std::string_view);
        std::string typed;
        Json expected;
    };
    const auto bar = [](const char* label, double value) {
        Json out = Json::object();
        out["label"] = label;
        out["value"] = value;
        return out;
    };
    const std::vector<Case> cases = {
        {"bars", text::parse_pairs, "Apples, 3\n\nBananas, 5",
         Json::array({bar("Apples", 3.0), bar("Bananas", 5.0)})},
        {"a bar without a value", text::parse_pairs, "Pears", Json::array({bar("Pears", 0.0)})},
        {"a full-width comma is text", text::parse_pairs, "\u82F9\u679C\uFF0C3",
         Json::array({bar("\u82F9\u679C\uFF0C3", 0.0)})},
        {"further commas stay in the value", text::parse_pairs, "a, 1, 2",
         Json::array({bar("a", 0.0)})},
        {"an empty label", text::parse_pairs, ", 4", Json::array({bar("", 4.0)})},
        {"a negative bar", text::parse_pairs, "Loss, -2", Json::array({bar("Loss", -2.0)})},
        {"every line break", text::parse_pairs, "a, 1\r\nb, 2\u2028c, 3",
         Json::array({bar("a", 1.0), bar("b", 2.0), bar("c", 3.0)})},
        {"points", text::parse_points, "0, 2\n1\n2, x\n3, 4, 5",
         Json::array({Json::array({0.0, 2.0}), Json::array({3.0, 4.0})})},
        {"values", text::parse_values, "1\ntwo\n\n3\n1, 2", Json::array({1.0, 3.0})},
        {"marked points", text::parse_csv_numbers, "3,,7, x", Json::array({3.0, 7.0})},
        {"marked points across lines", text::parse_csv_numbers, "3\n, 7", Json::array({3.0, 7.0})},
        {"a full-width comma separates nothing", text::parse_csv_numbers, "3\uFF0C7",
         Json::array()},
        {"rows", text::parse_rows, "Name, Score\nAmy, 90\n   \nBen",
         Json::array(
             {Json::array({"Name", "Score"}), Json::array({"Amy", "90"}), Json::array({"Ben"})})},
        {"empty cells stay", text::parse_rows, "a,,b,",
         Json::array({Json::array({"a", "", "b", ""})})},
        {"an empty box", text::parse_rows, "", Json::array()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.parse(c.typed), c.expected) << c.what;
    }
}

TEST(GraphicJson, WritesTheFormsLayout) {
    Json value = Json::object();
    value["kind"] = "x\"\\\x01\n\u6570";
    value["five"] = 5.0;
    value["tiny"] = 1e-05;
    value["huge"] = 1.5e16;
    value["count"] = 100;
    value["none"] = Json::array();
    value["empty"] = Json::object();
    value["nan"] = std::numeric_limits<double>::quiet_NaN();
    value["down"] = -std::numeric_limits<double>::infinity();
    value["grid"] = false;
    EXPECT_EQ(dialogs::write_graphic_json(value),
              "{\n  \"kind\": \"x\\\"\\\\\\u0001\\n\u6570\",\n  \"five\": 5.0,\n"
              "  \"tiny\": 1e-05,\n  \"huge\": 1.5e+16,\n  \"count\": 100,\n  \"none\": [],\n"
              "  \"empty\": {},\n  \"nan\": NaN,\n  \"down\": -Infinity,\n  \"grid\": false\n}");
}

// ---- figure wizard ----------------------------------------------------------------------

TEST(FigureWizard, OffersTheKindsThatHaveAPage) {
    EXPECT_EQ(dialogs::supported_kinds(),
              (std::vector<std::string>{"axes", "bar", "line", "number_line", "table"}));
    EXPECT_EQ(dialogs::supported_kinds({"bar", "pie", "table"}),
              (std::vector<std::string>{"bar", "table"}));

    kelvara_test::ScopedLocale locale("zh_CN");
    dialogs::FigureWizardDialog wizard;
    QStringList texts;
    for (int i = 0; i < wizard.kind_box()->count(); ++i) texts << wizard.kind_box()->itemText(i);
    EXPECT_EQ(texts, (QStringList{"坐标轴 / 网格", "柱状图", "折线图", "数轴", "表格"}));
    EXPECT_EQ(wizard.stack()->currentIndex(), 0);
    EXPECT_EQ(wizard.windowTitle(), "生成图表");
    // Every page, shown in turn, names all its fields.
    for (int i = 0; i < wizard.kind_box()->count(); ++i) {
        wizard.kind_box()->setCurrentIndex(i);
        EXPECT_EQ(wizard.stack()->currentIndex(), i);
        expect_all_named(wizard);
    }
}

TEST(FigureWizard, WritesTheChosenPageAsAFigureDescription) {
    struct Case {
        const char* what;
        std::string kind;
        QString title;
        std::function<void(dialogs::FigureWizardDialog&)> fill;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"a number line with a Chinese title", "number_line", " 数轴\u3000",
         [](dialogs::FigureWizardDialog& w) {
             w.stack()->currentWidget()->findChild<QLineEdit*>()->setText("3, 7");
         },
         "{\n  \"kind\": \"number_line\",\n  \"title\": \"数轴\",\n  \"min\": 0.0,\n"
         "  \"max\": 10.0,\n  \"step\": 1.0,\n  \"points\": [\n    3.0,\n    7.0\n  ]\n}"},
        {"new axes, a blank title", "axes", "  ", [](dialogs::FigureWizardDialog&) {},
         "{\n  \"kind\": \"axes\",\n  \"xmin\": -5.0,\n  \"xmax\": 5.0,\n  \"ymin\": -5.0,\n"
         "  \"ymax\": 5.0,\n  \"xstep\": 1.0,\n  \"ystep\": 1.0,\n  \"grid\": false\n}"},
        {"line values, a quoted title", "line", "say \"hi\" \\",
         [](dialogs::FigureWizardDialog& w) {
             auto* page = w.stack()->currentWidget();
             auto* mode = page->findChild<QComboBox*>();
             mode->setCurrentIndex(mode->findData("values"));
             page->findChild<QPlainTextEdit*>()->setPlainText("1\nnan");
         },
         "{\n  \"kind\": \"line\",\n  \"title\": \"say \\\"hi\\\" \\\\\",\n  \"values\": [\n"
         "    1.0,\n    NaN\n  ]\n}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dialogs::FigureWizardDialog wizard;
        wizard.kind_box()->setCurrentIndex(
            wizard.kind_box()->findData(QString::fromStdString(c.kind)));
        wizard.title_edit()->setText(c.title);
        c.fill(wizard);
        click(wizard, QDialogButtonBox::Ok);
        EXPECT_EQ(wizard.result(), QDialog::Accepted);
        EXPECT_EQ(wizard.figure_json(), c.expected);
    }
}

TEST(FigureWizard, KeepsEachPagesInputAndCollectsOnlyTheChosenOne) {
    dialogs::FigureWizardDialog wizard;
    const int bar = wizard.kind_box()->findData("bar");
    wizard.kind_box()->setCurrentIndex(bar);
    auto* data = wizard.findChild<QPlainTextEdit*>("FigureWizardBarData");
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->tabChangesFocus());
    data->setPlainText("Apples, 3");
    wizard.kind_box()->setCurrentIndex(wizard.kind_box()->findData("table"));
    wizard.findChild<QPlainTextEdit*>("FigureWizardTableRows")->setPlainText("a, b");
    wizard.kind_box()->setCurrentIndex(bar);
    EXPECT_EQ(data->toPlainText(), "Apples, 3");
    click(wizard, QDialogButtonBox::Ok);
    EXPECT_EQ(wizard.figure_json(),
              "{\n  \"kind\": \"bar\",\n  \"data\": [\n    {\n      \"label\": \"Apples\",\n"
              "      \"value\": 3.0\n    }\n  ]\n}");

    dialogs::FigureWizardDialog cancelled;
    click(cancelled, QDialogButtonBox::Cancel);
    EXPECT_EQ(cancelled.result(), QDialog::Rejected);
    EXPECT_EQ(cancelled.figure_json(), std::nullopt);
    dialogs::FigureWizardDialog nothing(nullptr, {});
    click(nothing, QDialogButtonBox::Ok);
    EXPECT_EQ(nothing.result(), QDialog::Rejected);
    EXPECT_EQ(nothing.figure_json(), std::nullopt);
}

// ---- image options ----------------------------------------------------------------------

TEST(ImageOptions, PreReadsAnImageSourceFieldByField) {
    using Fields = dialogs::ImageSourceFields;
    struct Case {
        const char* what;
        std::string source;
        Fields expected;
    };
    const std::vector<Case> cases = {
        {"empty", "  \n", Fields{}},
        {"a bare path", "  media/a.png \n", Fields{.path = "media/a.png"}},
        {"an SVG document", "<svg/>", Fields{}},
        {"not JSON", "{nope", Fields{}},
        {"text after the object", R"({"path": "a.png"} x)", Fields{}},
        {"a figure description", R"({"kind": "bar", "invert": 1, "width_mm": 20})",
         Fields{.invert = true, .width_mm = 20.0}},
        {"href stands in for path", R"({"href": "b.png"})", Fields{.path = "b.png"}},
        {"a mode in the wrong case", R"({"path": "a", "mode": "Edge"})", Fields{.path = "a"}},
        {"a known mode", R"({"path": "a", "mode": "edge"})", Fields{.path = "a", .mode = "edge"}},
        {"a threshold as text", R"({"path": "a", "threshold": " 12.5 "})",
         Fields{.path = "a", .threshold = 12}},
        {"ties go to even", R"({"path": "a", "threshold": 127.5})",
         Fields{.path = "a", .threshold = 128}},
        {"true counts as one", R"({"path": "a", "threshold": true})",
         Fields{.path = "a", .threshold = 1}},
        {"Infinity is no threshold", R"({"path": "a", "threshold": Infinity})",
         Fields{.path = "a"}},
        {"a list is no threshold", R"({"path": "a", "threshold": [1]})", Fields{.path = "a"}},
        {"a quoted false is true", R"({"path": "a", "invert": "false"})",
         Fields{.path = "a", .invert = true}},
        {"zero is false", R"({"path": "a", "invert": 0})", Fields{.path = "a"}},
        {"a null size", R"({"path": "a", "height_mm": null})", Fields{.path = "a"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dialogs::parse_image_source(c.source), c.expected) << c.what;
    }
}

TEST(ImageOptions, WritesOnlyWhatDiffersFromTheDefaults) {
    kelvara_test::ScopedLocale locale("en_US");
    {
        dialogs::ImageOptionsDialog blank;
        EXPECT_EQ(blank.windowTitle(), "Image settings");
        EXPECT_FALSE(blank.ok_button()->isEnabled());
        blank.path_edit()->setText("   ");
        EXPECT_FALSE(blank.ok_button()->isEnabled());
        EXPECT_TRUE(blank.threshold_box()->isEnabled());
        EXPECT_EQ(blank.threshold_box()->value(), 128);
        expect_all_named(blank);
    }
    dialogs::ImageOptionsDialog options(
        nullptr,
        R"({"path": "C:\\img\\图.png", "threshold": 300, "width_mm": 12.34, "title": "t"})");
    EXPECT_EQ(options.path_edit()->text().toStdString(), "C:\\img\\图.png");
    EXPECT_EQ(options.threshold_box()->value(), 255);
    EXPECT_DOUBLE_EQ(options.width_box()->value(), 12.3);
    options.mode_box()->setCurrentIndex(options.mode_box()->findData("grayscale"));
    EXPECT_FALSE(options.threshold_box()->isEnabled());
    options.invert_box()->setChecked(true);
    click(options, QDialogButtonBox::Ok);
    const std::string written =
        "{\n  \"path\": \"C:\\\\img\\\\图.png\",\n  \"mode\": \"grayscale\",\n"
        "  \"invert\": true,\n  \"width_mm\": 12.3\n}";
    EXPECT_EQ(options.image_json(), written);

    // Accepting the form on its own JSON gives the same JSON again.
    dialogs::ImageOptionsDialog again(nullptr, written);
    click(again, QDialogButtonBox::Ok);
    EXPECT_EQ(again.image_json(), written);

    dialogs::ImageOptionsDialog threshold(nullptr, "a.png");
    threshold.threshold_box()->setValue(100);
    threshold.height_box()->setValue(20000);
    click(threshold, QDialogButtonBox::Ok);
    EXPECT_EQ(threshold.image_json(),
              "{\n  \"path\": \"a.png\",\n  \"mode\": \"threshold\",\n  \"threshold\": 100,\n"
              "  \"height_mm\": 9999.0\n}");
}

TEST(ImageOptions, BrowseAsksThroughThePromptServiceFromTheTypedFolder) {
    dialogs::ImageOptionsDialog options(nullptr, "relative.png");
    QString started;
    bool choose = true;
    kelvara_test::ScopedPrompt answer([&](QDialog& dialog) {
        auto& files = static_cast<QFileDialog&>(dialog);
        started = files.directory().absolutePath();
        if (!choose) return int(QDialog::Rejected);
        files.selectFile(QDir::tempPath() + "/chosen.png");
        return int(QDialog::Accepted);
    });
    options.findChild<QPushButton*>("ImageOptionsBrowse")->click();
    EXPECT_EQ(started, QDir::home().absolutePath()) << "a relative path starts at home";
    EXPECT_EQ(options.path_edit()->text(), QDir::tempPath() + "/chosen.png");
    choose = false;
    options.findChild<QPushButton*>("ImageOptionsBrowse")->click();
    EXPECT_EQ(started, QDir(QDir::tempPath()).absolutePath()) << "an absolute path, its folder";
    EXPECT_EQ(options.path_edit()->text(), QDir::tempPath() + "/chosen.png") << "cancelled";
}

// ---- element editor ---------------------------------------------------------------------

kelvara::core::ElementPtr element(const std::string& xml) {
    return kelvara::core::safe_fromstring(xml);
}

TEST(SvgElementEditor, OffersTheFieldsOfTheTag) {
    struct Case {
        std::string xml;
        std::vector<std::string> fields;
        bool text;
    };
    const std::vector<Case> cases = {
        {R"(<line x1="1" y1="2" x2="3" y2="4" data-bk-gid="5"/>)",
         {"x1", "y1", "x2", "y2", "stroke-width"},
         false},
        {R"(<rect x="1"/>)", {"x", "y", "width", "height", "stroke-width", "fill"}, false},
        {R"(<g transform="t">A</g>)", {"transform"}, true},
        {R"(<svg width="9" data-bk-gid="0" data-bk-x="1" viewBox="v"/>)",
         {"width", "viewBox"},
         false},
        {R"(<tspan dx="1"/>)", {"dx"}, true},
        {R"(<text x="1"/>)", {"x", "y", "stroke-width"}, true},
        {R"(<path d="M0 0">  </path>)", {"d", "stroke-width", "fill"}, false},
        {R"(<path d="M0 0">A</path>)", {"d", "stroke-width", "fill"}, true},
    };
    for (const Case& c : cases) {
        const auto node = element(c.xml);
        EXPECT_EQ(dialogs::editable_fields(*node), c.fields) << c.xml;
        EXPECT_EQ(dialogs::shows_text(*node), c.text) << c.xml;
    }
}

TEST(SvgElementEditor, HandsBackWhatWasTypedAndNothingWhenCancelled) {
    kelvara_test::ScopedLocale locale("zh_CN");
    const auto line = element(R"(<line x1="1" y1="2" x2="3" y2="4" data-bk-gid="5"/>)");
    dialogs::SvgElementDialog dialog(*line);
    EXPECT_EQ(dialog.windowTitle(), "编辑图元 <line>");
    EXPECT_EQ(dialog.fields().at(0).second->text(), "1");
    EXPECT_EQ(dialog.fields().at(4).second->text(), "");
    EXPECT_EQ(dialog.text_edit(), nullptr);
    expect_all_named(dialog);
    dialog.fields().at(0).second->setText(" 5 ");
    click(dialog, QDialogButtonBox::Ok);
    EXPECT_TRUE(dialog.applied());
    EXPECT_EQ(dialog.result_attrs().at(0), (std::pair<std::string, std::string>{"x1", " 5 "}));
    EXPECT_EQ(dialog.result_attrs().size(), 5U);
    EXPECT_EQ(dialog.result_text(), std::nullopt);

    const auto label = element(R"(<text x="1">A</text>)");
    dialogs::SvgElementDialog text_dialog(*label);
    ASSERT_NE(text_dialog.text_edit(), nullptr);
    EXPECT_EQ(text_dialog.text_edit()->text(), "A");
    text_dialog.text_edit()->clear();
    click(text_dialog, QDialogButtonBox::Ok);
    EXPECT_EQ(text_dialog.result_text(), "");

    dialogs::SvgElementDialog cancelled(*line);
    cancelled.fields().at(0).second->setText("9");
    click(cancelled, QDialogButtonBox::Cancel);
    EXPECT_FALSE(cancelled.applied());
    EXPECT_TRUE(cancelled.result_attrs().empty());
}

}  // namespace
