#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/dialogs/input_dialog.hpp"
#include "support/prompt_fake.hpp"

namespace {

using namespace kelvara_ide::ui::dialogs;
using kelvara_ide::i18n::discover_builtin_translators;
using kelvara_ide::i18n::set_locale;
using kelvara_ide::i18n::translator_registry;
using kelvara_test::flush_deferred_deletes;
using kelvara_test::ScopedPrompt;

QInputDialog& as_input(QDialog& dialog) { return dynamic_cast<QInputDialog&>(dialog); }

// The texts of the dialog's push buttons, in no particular order.
std::vector<QString> button_texts(QDialog& dialog) {
    std::vector<QString> out;
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) out.push_back(button->text());
    std::sort(out.begin(), out.end());
    return out;
}

// The widget the caption names for the screen reader.
QWidget* buddy_of_caption(QDialog& dialog) {
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        if (label->text() == as_input(dialog).labelText()) return label->buddy();
    }
    return nullptr;
}

class InputDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = translator_registry().snapshot();
        discover_builtin_translators();
        set_locale("en_US");
    }
    void TearDown() override {
        flush_deferred_deletes();
        translator_registry().restore(saved_);
    }

  private:
    kelvara_ide::i18n::TranslatorRegistry::Snapshot saved_;
};

TEST_F(InputDialogTest, GetIntConfiguresTheRangeAndReturnsTheValueWithTheFlag) {
    struct Case {
        int code;
        int typed;
        std::pair<int, bool> expected;
    };
    for (const Case& c :
         {Case{QDialog::Accepted, 33, {33, true}}, Case{QDialog::Rejected, 12, {12, false}}}) {
        QWidget window;
        int minimum = 0, maximum = 0, initial = 0;
        QString title, label;
        std::vector<QString> buttons;
        QWidget* buddy = nullptr;
        ScopedPrompt prompt([&](QDialog& dialog) {
            auto* spin = dialog.findChild<QSpinBox*>();
            EXPECT_NE(spin, nullptr);
            if (spin == nullptr) return 0;
            minimum = spin->minimum();
            maximum = spin->maximum();
            initial = spin->value();
            title = dialog.windowTitle();
            label = as_input(dialog).labelText();
            buttons = button_texts(dialog);
            buddy = buddy_of_caption(dialog);
            spin->setValue(c.typed);
            return c.code;
        });
        const auto result = get_int(&window, "Line width", "Cells per line:", 40, 8, 200);
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(minimum, 8);
        EXPECT_EQ(maximum, 200);
        EXPECT_EQ(initial, 40);
        EXPECT_EQ(title, "Line width");
        EXPECT_EQ(label, "Cells per line:");
        EXPECT_EQ(buttons, (std::vector<QString>{"&Cancel", "&OK"}));
        EXPECT_NE(buddy, nullptr);
    }
}

TEST_F(InputDialogTest, ButtonsFollowTheActiveLanguage) {
    set_locale("zh_CN");
    std::vector<QString> buttons;
    ScopedPrompt prompt([&](QDialog& dialog) {
        buttons = button_texts(dialog);
        return int(QDialog::Rejected);
    });
    get_text(nullptr, "t", "l");
    std::vector<QString> expected = {"取消(&C)", "确定(&O)"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(buttons, expected);
}

TEST_F(InputDialogTest, GetTextStartsFromTheGivenTextAndReturnsWhatWasTyped) {
    QString initial;
    ScopedPrompt prompt([&](QDialog& dialog) {
        auto* edit = dialog.findChild<QLineEdit*>();
        EXPECT_NE(edit, nullptr);
        if (edit == nullptr) return 0;
        initial = edit->text();
        EXPECT_EQ(buddy_of_caption(dialog), edit);
        edit->setText("renamed");
        return int(QDialog::Accepted);
    });
    EXPECT_EQ(get_text(nullptr, "Rename", "Name:", "draft"),
              std::make_pair(QString("renamed"), true));
    EXPECT_EQ(initial, "draft");
}

TEST_F(InputDialogTest, MultilineTabLeavesTheFieldAndEnterBreaksTheLine) {
    bool tab_changes_focus = false;
    QWidget* focus_after_tab = nullptr;
    QPlainTextEdit* editor = nullptr;
    bool activated = false;
    ScopedPrompt prompt([&](QDialog& dialog) {
        editor = dialog.findChild<QPlainTextEdit*>();
        EXPECT_NE(editor, nullptr);
        if (editor == nullptr) return 0;
        tab_changes_focus = editor->tabChangesFocus();
        EXPECT_EQ(buddy_of_caption(dialog), editor);
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        activated = QApplication::activeWindow() == &dialog;
        editor->setFocus();
        editor->moveCursor(QTextCursor::End);
        QTest::keyClick(editor, Qt::Key_Return);
        QTest::keyClicks(editor, "second");
        QTest::keyClick(editor, Qt::Key_Tab);
        focus_after_tab = QApplication::focusWidget();
        return int(QDialog::Accepted);
    });
    const auto result = get_multiline_text(nullptr, "Comment", "Comment:", "first");
    EXPECT_TRUE(tab_changes_focus);
    EXPECT_EQ(result, std::make_pair(QString("first\nsecond"), true));
    ASSERT_TRUE(activated);
    EXPECT_NE(focus_after_tab, editor);
    EXPECT_NE(qobject_cast<QPushButton*>(focus_after_tab), nullptr);
}

TEST_F(InputDialogTest, GetItemPreselectsOnlyAValidIndex) {
    const QStringList items = {"alpha", "beta", "gamma"};
    struct Case {
        int current;
        const char* shown;
    };
    // Outside the list nothing is chosen for the user: the combo box shows
    // what it shows by default, its first item.
    for (const Case& c :
         {Case{0, "alpha"}, Case{2, "gamma"}, Case{3, "alpha"}, Case{-1, "alpha"}}) {
        QString shown;
        bool editable = true;
        QWidget* buddy = nullptr;
        ScopedPrompt prompt([&](QDialog& dialog) {
            auto* combo = dialog.findChild<QComboBox*>();
            EXPECT_NE(combo, nullptr);
            if (combo == nullptr) return 0;
            shown = combo->currentText();
            editable = combo->isEditable();
            buddy = buddy_of_caption(dialog);
            return int(QDialog::Accepted);
        });
        const auto result = get_item(nullptr, "Choose", "Reading:", items, {.current = c.current});
        EXPECT_EQ(shown, c.shown) << c.current;
        EXPECT_EQ(result, std::make_pair(QString(c.shown), true)) << c.current;
        EXPECT_FALSE(editable);
        EXPECT_NE(buddy, nullptr);
    }
}

TEST_F(InputDialogTest, GetItemEditableReturnsTheTypedText) {
    ScopedPrompt prompt([](QDialog& dialog) {
        auto* combo = dialog.findChild<QComboBox*>();
        EXPECT_TRUE(combo != nullptr && combo->isEditable());
        if (combo == nullptr || combo->lineEdit() == nullptr) return 0;
        combo->lineEdit()->setText("hang2");
        return int(QDialog::Accepted);
    });
    EXPECT_EQ(get_item(nullptr, "Reading", "Pinyin:", {"xing2", "hang2x"},
                       {.current = 0, .editable = true}),
              std::make_pair(QString("hang2"), true));
}

TEST_F(InputDialogTest, GetItemWithAnEmptyListStillRuns) {
    ScopedPrompt prompt([](QDialog&) { return int(QDialog::Rejected); });
    const auto result = get_item(nullptr, "Choose", "Nothing:", {});
    EXPECT_FALSE(result.second);
    EXPECT_TRUE(result.first.isEmpty());
}

TEST_F(InputDialogTest, AWindowClosedDuringThePromptGivesBackTheStartingValue) {
    struct Case {
        const char* what;
        std::function<std::pair<QString, bool>(QWidget*)> ask;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"int",
         [](QWidget* parent) {
             const auto [value, accepted] = get_int(parent, "t", "l", 7, 0, 9);
             return std::make_pair(QString::number(value), accepted);
         },
         "7"},
        {"text", [](QWidget* parent) { return get_text(parent, "t", "l", "start"); }, "start"},
        {"multiline", [](QWidget* parent) { return get_multiline_text(parent, "t", "l", "a\nb"); },
         "a\nb"},
        {"item",
         [](QWidget* parent) {
             return get_item(parent, "t", "l", {"x", "y"}, {.current = 1});
         },
         "y"},
    };
    for (const Case& c : cases) {
        auto* window = new QWidget();
        ScopedPrompt prompt([window](QDialog&) {
            delete window;  // closes and takes the dialog with it
            return int(QDialog::Accepted);
        });
        EXPECT_EQ(c.ask(window), std::make_pair(c.expected, false)) << c.what;
        flush_deferred_deletes();
    }
}

TEST_F(InputDialogTest, EveryDialogIsDisposedOfAfterItsRun) {
    QWidget window;
    ScopedPrompt prompt([](QDialog&) { return int(QDialog::Rejected); });
    get_int(&window, "t", "l", 1, 0, 2);
    get_text(&window, "t", "l");
    get_multiline_text(&window, "t", "l");
    get_item(&window, "t", "l", {"a"});
    ASSERT_EQ(prompt.fake().asked.size(), 4u);
    for (const auto& dialog : prompt.fake().asked) {
        ASSERT_FALSE(dialog.isNull());
        EXPECT_EQ(dialog->parentWidget(), &window);
    }
    flush_deferred_deletes();
    for (const auto& dialog : prompt.fake().asked) EXPECT_TRUE(dialog.isNull());
}

}  // namespace
