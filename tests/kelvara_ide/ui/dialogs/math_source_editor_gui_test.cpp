// The formula editor: structures inserted at the cursor with their first
// slot selected, slots underlined in the theme's colour, a live preview that
// survives failures, and an assistant row whose Return asks the assistant
// and never accepts the dialog.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kelvara_ide/llm/formula.hpp"
#include "kelvara_ide/resources/theme_registry.hpp"
#include "kelvara_ide/ui/dialogs/math_source_editor.hpp"
#include "kelvara_ide/ui/features/llm_assist.hpp"
#include "support/studio_scopes.hpp"
#include "support/tab_walk.hpp"
#include "support/unnamed_widgets.hpp"

namespace {

namespace features = kelvara_ide::ui::features;
namespace llm = kelvara_ide::llm;
using kelvara_ide::ui::dialogs::MathSourceEditorDialog;
using kelvara_ide::ui::dialogs::MathSourceEditorOptions;
using kelvara_test::ScopedLocale;

const QString SLOT = QString::fromUtf8("\u25A2");

// A provider that answers with a reply of the test's choosing, or fails.
class ScriptedProvider : public llm::LLMProvider {
  public:
    std::string name() const override { return "scripted"; }
    llm::LLMResponse complete(const llm::LLMRequest& request) override {
        requests.push_back(request);
        if (fail) throw llm::LLMConnectionError("connection refused");
        return llm::LLMResponse{.text = reply};
    }
    std::string reply = R"({"latex": "x^2 + 1"})";
    bool fail = false;
    std::vector<llm::LLMRequest> requests;
};

// The formula assist over the provider, answering inline.
std::shared_ptr<features::LLMAssist> formula_assist(std::shared_ptr<ScriptedProvider> provider) {
    return std::make_shared<features::LLMAssist>(features::LLMAssistOptions{
        .provider = std::move(provider),
        .build_request =
            [](const features::AssistInput& input) {
                const auto& named = std::get<std::map<std::string, std::string>>(input);
                return llm::build_formula_request(named.at("description"),
                                                  {.current_source = named.at("current_source")});
            },
        .parse_reply = [](const std::string& reply) -> std::optional<features::AssistResult> {
            auto formula = llm::parse_formula_reply(reply);
            if (!formula) return std::nullopt;
            return features::AssistResult{.value = *formula};
        },
        .synchronous = true});
}

int template_index(const MathSourceEditorDialog& dialog, const QString& label) {
    return dialog.template_combo()->findText(label);
}

// Sets the cursor: a selection from `anchor` to `position`.
void place_cursor(QPlainTextEdit* edit, int anchor, int position) {
    QTextCursor cursor = edit->textCursor();
    cursor.setPosition(anchor);
    cursor.setPosition(position, QTextCursor::KeepAnchor);
    edit->setTextCursor(cursor);
}

TEST(MathSourceEditor, StructuresGoInAtTheCursorWithTheirFirstSlotSelected) {
    ScopedLocale locale("en_US");
    struct Case {
        const char* name;
        QString text;
        int anchor;
        int position;
        const char* label;
        QString expected;
        int selected_at;
    };
    const Case cases[] = {
        {"fraction into nothing", "", 0, 0, "Fraction a/b", "\\frac{" + SLOT + "}{" + SLOT + "}",
         6},
        {"superscript after x", "x", 1, 1, "Superscript a^b", "x" + SLOT + "^{" + SLOT + "}", 1},
        {"root over a selection", "a+b", 0, 1, "Square root \u221Aa", "\\sqrt{" + SLOT + "}+b", 6},
        {"an earlier slot is passed over", SLOT, 1, 1, "Square root \u221Aa",
         SLOT + "\\sqrt{" + SLOT + "}", 7},
        {"limit", "", 0, 0, "Limit lim", "\\lim_{" + SLOT + "}", 6},
        {"sub and superscript", "", 0, 0, "Sub+superscript a\u2099^b",
         SLOT + "_{" + SLOT + "}^{" + SLOT + "}", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MathSourceEditorDialog dialog({.surface = "s", .current_surface_text = "x"});
        dialog.source_edit()->setPlainText(c.text);
        place_cursor(dialog.source_edit(), c.anchor, c.position);
        const int index = template_index(dialog, QString::fromUtf8(c.label));
        ASSERT_GT(index, 0);
        dialog.template_combo()->setCurrentIndex(index);
        EXPECT_EQ(dialog.source_edit()->toPlainText(), c.expected);
        const QTextCursor cursor = dialog.source_edit()->textCursor();
        EXPECT_EQ(cursor.selectionStart(), c.selected_at);
        EXPECT_EQ(cursor.selectedText(), SLOT);
        EXPECT_EQ(dialog.template_combo()->currentIndex(), 0);
    }
}

TEST(MathSourceEditor, TypingOverTheSlotAndPickingTwiceInsertsTwice) {
    ScopedLocale locale("en_US");
    MathSourceEditorDialog dialog({.surface = ""});
    dialog.show();
    const int fraction = template_index(dialog, "Fraction a/b");
    dialog.template_combo()->setCurrentIndex(fraction);
    QTest::keyClicks(dialog.source_edit(), "1");
    EXPECT_EQ(dialog.source_edit()->toPlainText(), "\\frac{1}{" + SLOT + "}");
    dialog.template_combo()->setCurrentIndex(0);
    EXPECT_EQ(dialog.source_edit()->toPlainText(), "\\frac{1}{" + SLOT + "}");
    dialog.source_edit()->moveCursor(QTextCursor::End);
    dialog.template_combo()->setCurrentIndex(fraction);
    dialog.source_edit()->moveCursor(QTextCursor::End);
    dialog.template_combo()->setCurrentIndex(fraction);
    EXPECT_EQ(dialog.source_edit()->toPlainText().count("\\frac"), 3);
    // Nine structures after the prompt item, each carrying its fragment.
    EXPECT_EQ(dialog.template_combo()->count(), 10);
    EXPECT_FALSE(dialog.template_combo()->itemData(0).isValid());
}

// Every slot of every line, and only the slots, carries the slot format.
std::vector<int> formatted_positions(const MathSourceEditorDialog& dialog) {
    std::vector<int> positions;
    for (QTextBlock block = dialog.source_edit()->document()->begin(); block.isValid();
         block = block.next()) {
        for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
            if (!range.format.fontUnderline()) continue;
            for (int i = 0; i < range.length; ++i)
                positions.push_back(block.position() + range.start + i);
        }
    }
    return positions;
}

TEST(MathSourceEditor, SlotsAreUnderlinedInTheThemesColourAndFollowASwitch) {
    ScopedLocale locale("en_US");
    kelvara_test::ScopedThemes themes;
    MathSourceEditorDialog dialog(
        {.surface = "", .current_surface_text = ("a" + SLOT + "\nb" + SLOT + SLOT).toStdString()});
    EXPECT_EQ(formatted_positions(dialog), (std::vector<int>{1, 4, 5}));
    EXPECT_EQ(dialog.highlighter()->slot_format().foreground().color(), QColor("#c0392b"));
    kelvara_ide::resources::theme_registry().set_active("dark");
    QEvent change(static_cast<QEvent::Type>(kelvara_ide::resources::theme_change_event_type()));
    QCoreApplication::sendEvent(&dialog, &change);
    EXPECT_EQ(dialog.highlighter()->slot_format().foreground().color(), QColor("#e57373"));
    bool recoloured = false;
    const QTextBlock first = dialog.source_edit()->document()->begin();
    for (const QTextLayout::FormatRange& range : first.layout()->formats()) {
        recoloured = recoloured || range.format.foreground().color() == QColor("#e57373");
    }
    EXPECT_TRUE(recoloured);
    // The text keeps every slot.
    EXPECT_EQ(QString::fromStdString(dialog.result_surface()).count(SLOT), 3);
}

TEST(MathSourceEditor, SeedsAndResults) {
    ScopedLocale locale("en_US");
    MathSourceEditorDialog from_surface({.surface = "x^2"});
    EXPECT_EQ(from_surface.source_edit()->toPlainText(), "x^2");
    EXPECT_EQ(from_surface.surface_label()->text(), "x^2");
    MathSourceEditorDialog empty({.surface = ""});
    EXPECT_EQ(empty.source_edit()->toPlainText(), "");
    EXPECT_FALSE(empty.source_edit()->placeholderText().isEmpty());
    MathSourceEditorDialog seeded(
        {.surface = "x^2", .current_surface_text = "  y^2 ", .note = "  reason \n"});
    EXPECT_EQ(seeded.result_surface(), "  y^2 ");
    EXPECT_EQ(seeded.result_source(), "latex");
    EXPECT_EQ(seeded.result_note(), "reason");
    EXPECT_EQ(seeded.windowTitle(), "Edit formula");
    EXPECT_EQ(seeded.accessibleName(), "Edit formula");
    EXPECT_TRUE(seeded.ok_button()->isDefault());
    seeded.ok_button()->click();
    EXPECT_EQ(seeded.result(), QDialog::Accepted);
}

TEST(MathSourceEditor, ThePreviewFollowsTheSourceAndSurvivesFailures) {
    ScopedLocale locale("en_US");
    std::vector<std::pair<std::string, std::string>> calls;
    bool fail = false;
    MathSourceEditorDialog dialog(
        {.surface = "x",
         .braille_preview = [&](const std::string& format, const std::string& text) {
             calls.emplace_back(format, text);
             if (fail) throw std::runtime_error("half a formula");
             return text == "empty" ? std::string() : "<" + text + ">";
         }});
    ASSERT_NE(dialog.preview_edit(), nullptr);
    EXPECT_EQ(calls, (std::vector<std::pair<std::string, std::string>>{{"latex", "x"}}));
    EXPECT_EQ(dialog.preview_edit()->toPlainText(), "<x>");
    dialog.source_edit()->setPlainText(" \n ");
    EXPECT_EQ(dialog.preview_edit()->toPlainText(), "");
    EXPECT_EQ(calls.size(), 1U);
    const QString unavailable =
        "(Can't translate live; check the IR pane's parsed-state flag after committing.)";
    dialog.source_edit()->setPlainText("empty");
    EXPECT_EQ(dialog.preview_edit()->toPlainText(), unavailable);
    fail = true;
    dialog.source_edit()->setPlainText(" y ");
    EXPECT_EQ(calls.back().second, " y ");
    EXPECT_EQ(dialog.preview_edit()->toPlainText(), unavailable);
    EXPECT_TRUE(dialog.preview_edit()->isReadOnly());
    EXPECT_EQ(dialog.preview_edit()->accessibleDescription(), "Read-only braille output.");
}

TEST(MathSourceEditor, TheTabChainDropsTheAbsentRowsAndEveryStopIsNamed) {
    ScopedLocale locale("en_US");
    {
        MathSourceEditorDialog plain({.surface = "x"});
        EXPECT_EQ(plain.preview_edit(), nullptr);
        EXPECT_EQ(plain.ai_desc_edit(), nullptr);
        const auto walk = kelvara_test::tab_walk(plain, 5);
        ASSERT_TRUE(walk.activated);
        const std::vector<QWidget*> expected = {plain.source_edit(),   plain.template_combo(),
                                                plain.note_edit(),     plain.ok_button(),
                                                plain.cancel_button(), plain.surface_label()};
        EXPECT_EQ(walk.visited, expected);
        EXPECT_EQ(kelvara_test::unnamed_focusable_widgets(plain), std::vector<std::string>{});
    }
    auto provider = std::make_shared<ScriptedProvider>();
    MathSourceEditorDialog full(
        {.surface = "x",
         .braille_preview = [](const std::string&, const std::string& text) { return text; },
         .assist = formula_assist(provider)});
    full.ai_desc_edit()->setText(" ");
    full.ai_button()->click();
    EXPECT_EQ(full.ai_status()->text(), "Enter a formula description first");
    EXPECT_TRUE(provider->requests.empty());
    const auto walk = kelvara_test::tab_walk(full, 8);
    ASSERT_TRUE(walk.activated);
    const std::vector<QWidget*> expected = {
        full.source_edit(), full.ai_desc_edit(), full.ai_button(),
        full.ai_status(),   full.preview_edit(), full.template_combo(),
        full.note_edit(),   full.ok_button(),    full.cancel_button()};
    EXPECT_EQ(walk.visited, expected);
    EXPECT_EQ(kelvara_test::unnamed_focusable_widgets(full), std::vector<std::string>{});
}

// The fault mended: Return in the description field asks the assistant and
// leaves the dialog open, its answer in the source field for review.
TEST(MathSourceEditor, ReturnInTheDescriptionAsksTheAssistantAndNeverAccepts) {
    ScopedLocale locale("en_US");
    auto provider = std::make_shared<ScriptedProvider>();
    MathSourceEditorDialog dialog({.surface = "x", .assist = formula_assist(provider)});
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, 2000));
    dialog.ai_desc_edit()->setFocus();
    QTest::keyClicks(dialog.ai_desc_edit(), "x squared plus one");
    QTest::keyClick(dialog.ai_desc_edit(), Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), 0);
    ASSERT_EQ(provider->requests.size(), 1U);
    EXPECT_EQ(provider->requests[0].messages[1].content,
              "现有公式（LaTeX）：x\n请按下面的要求修改它，并输出完整的新公式：x squared plus one");
    EXPECT_EQ(dialog.source_edit()->toPlainText(), "x^2 + 1");
    EXPECT_EQ(QApplication::focusWidget(), dialog.source_edit());
    EXPECT_EQ(dialog.ai_status()->text(),
              "AI generated \u2014 check the source + braille preview above");
    EXPECT_EQ(dialog.ai_status()->accessibleDescription(), dialog.ai_status()->text());
    EXPECT_TRUE(dialog.ai_button()->isEnabled());
    // Enter on the keypad too.
    dialog.ai_desc_edit()->setFocus();
    QTest::keyClick(dialog.ai_desc_edit(), Qt::Key_Enter);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(provider->requests.size(), 2U);
    // Return elsewhere still answers with the default button.
    dialog.template_combo()->setFocus();
    QTest::keyClick(dialog.template_combo(), Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(MathSourceEditor, AnUnusableAnswerOrAFailureLeavesTheSourceAlone) {
    ScopedLocale locale("en_US");
    auto provider = std::make_shared<ScriptedProvider>();
    MathSourceEditorDialog dialog({.surface = "x", .assist = formula_assist(provider)});
    dialog.ai_desc_edit()->setText("square");
    provider->reply = R"({"latex": "$$"})";
    dialog.ai_button()->click();
    EXPECT_EQ(dialog.ai_status()->text(), "AI produced no usable formula");
    EXPECT_EQ(dialog.source_edit()->toPlainText(), "x");
    provider->fail = true;
    dialog.ai_button()->click();
    EXPECT_TRUE(dialog.ai_status()->text().startsWith("AI request failed: "));
    EXPECT_TRUE(dialog.ai_status()->text().contains("connection refused"));
    EXPECT_EQ(dialog.source_edit()->toPlainText(), "x");
    EXPECT_TRUE(dialog.ai_button()->isEnabled());
}

// Holds a provider call until the gate opens.
class GatedProvider : public llm::LLMProvider {
  public:
    std::string name() const override { return "gated"; }
    llm::LLMResponse complete(const llm::LLMRequest&) override {
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(10), [this] { return open_; });
        return llm::LLMResponse{.text = R"({"latex": "late"})"};
    }
    bool wait_entered() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return entered_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool open_ = false;
};

TEST(MathSourceEditor, CancelWhileTheAssistantRunsStopsItAndNothingFollows) {
    ScopedLocale locale("en_US");
    auto provider = std::make_shared<GatedProvider>();
    int waits = 0;
    auto assist = std::make_shared<features::LLMAssist>(features::LLMAssistOptions{
        .provider = provider,
        .build_request =
            [](const features::AssistInput&) { return llm::build_formula_request("x"); },
        .parse_reply = [](const std::string& reply) -> std::optional<features::AssistResult> {
            auto formula = llm::parse_formula_reply(reply);
            if (!formula) return std::nullopt;
            return features::AssistResult{.value = *formula};
        },
        // The call returns while the closing dialog waits for its thread.
        .on_shutdown_wait =
            [provider, &waits] {
                ++waits;
                provider->open();
            }});
    MathSourceEditorDialog dialog({.surface = "x", .assist = assist});
    dialog.ai_desc_edit()->setText("late answer");
    dialog.ai_button()->click();
    EXPECT_FALSE(dialog.ai_button()->isEnabled());
    EXPECT_EQ(dialog.ai_status()->text(), "Requesting AI\u2026");
    ASSERT_TRUE(provider->wait_entered());
    dialog.cancel_button()->click();
    EXPECT_EQ(waits, 1);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(assist->busy());
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(dialog.source_edit()->toPlainText(), "x");
    EXPECT_EQ(dialog.ai_status()->text(), "Requesting AI\u2026");
}

TEST(MathSourceEditor, ChineseTextsOfTheRows) {
    ScopedLocale locale("zh_CN");
    MathSourceEditorDialog dialog(
        {.surface = "x", .assist = formula_assist(std::make_shared<ScriptedProvider>())});
    EXPECT_EQ(dialog.windowTitle(), "编辑公式");
    EXPECT_EQ(dialog.ai_button()->text(), "AI 生成公式(&I)");
    EXPECT_EQ(dialog.ok_button()->text(), "确定(&O)");
    EXPECT_EQ(dialog.template_combo()->itemText(1), "分数 a/b");
    EXPECT_EQ(dialog.source_edit()->accessibleName(), "LaTeX 源码：");
}

}  // namespace
