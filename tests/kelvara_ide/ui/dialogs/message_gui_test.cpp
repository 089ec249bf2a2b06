#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/dialogs/message.hpp"
#include "support/prompt_fake.hpp"

namespace {

using namespace kelvara_ide::ui::dialogs;
using kelvara_ide::i18n::discover_builtin_translators;
using kelvara_ide::i18n::set_locale;
using kelvara_ide::i18n::translator_registry;
using kelvara_test::flush_deferred_deletes;
using kelvara_test::ScopedPrompt;

// What one message box asked.
struct Asked {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    QWidget* parent = nullptr;
    std::vector<QString> button_texts;
    QString default_text;
};

Asked read_box(QDialog& dialog) {
    auto& box = dynamic_cast<QMessageBox&>(dialog);
    Asked asked{box.icon(), box.windowTitle(), box.text(), box.parentWidget(), {}, {}};
    for (QAbstractButton* button : box.buttons()) asked.button_texts.push_back(button->text());
    if (box.defaultButton() != nullptr) asked.default_text = box.defaultButton()->text();
    return asked;
}

class MessageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = translator_registry().snapshot();
        discover_builtin_translators();
    }
    void TearDown() override {
        flush_deferred_deletes();
        translator_registry().restore(saved_);
    }

  private:
    kelvara_ide::i18n::TranslatorRegistry::Snapshot saved_;
};

TEST_F(MessageTest, OneButtonBoxesCarryTheStudiosOkAsTheirDefault) {
    using Show = std::function<void(QWidget*, const QString&, const QString&)>;
    struct Case {
        const char* name;
        Show show;
        QMessageBox::Icon icon;
    };
    const std::vector<Case> cases = {
        {"information", &information, QMessageBox::Information},
        {"warning", &warning, QMessageBox::Warning},
        {"critical", &critical, QMessageBox::Critical},
    };
    struct Language {
        const char* locale;
        const char* ok;
    };
    for (const Language language : {Language{"en_US", "&OK"}, Language{"zh_CN", "确定(&O)"}}) {
        set_locale(language.locale);
        for (const Case& c : cases) {
            QWidget window;
            Asked asked;
            ScopedPrompt prompt([&asked](QDialog& dialog) {
                asked = read_box(dialog);
                return int(QMessageBox::Ok);
            });
            c.show(&window, "Title", "Body text");
            EXPECT_EQ(asked.icon, c.icon) << c.name;
            EXPECT_EQ(asked.title, "Title");
            EXPECT_EQ(asked.text, "Body text");
            EXPECT_EQ(asked.parent, &window);
            EXPECT_EQ(asked.button_texts, std::vector<QString>{QString::fromUtf8(language.ok)})
                << c.name << " " << language.locale;
            EXPECT_EQ(asked.default_text, QString::fromUtf8(language.ok));
            // Disposed of once control returns to the event loop.
            ASSERT_EQ(prompt.fake().asked.size(), 1u);
            flush_deferred_deletes();
            EXPECT_TRUE(prompt.fake().asked.front().isNull()) << c.name;
        }
    }
}

TEST_F(MessageTest, QuestionOffersTheStudiosYesAndNoWithNoAsDefault) {
    set_locale("zh_CN");
    Asked asked;
    ScopedPrompt prompt([&asked](QDialog& dialog) {
        asked = read_box(dialog);
        return int(QMessageBox::No);
    });
    EXPECT_FALSE(question(nullptr, "删除？", "确定删除吗？"));
    EXPECT_EQ(asked.icon, QMessageBox::Question);
    std::vector<QString> texts = asked.button_texts;
    std::sort(texts.begin(), texts.end());
    std::vector<QString> expected = {"否(&N)", "是(&Y)"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(asked.default_text, "否(&N)");

    question(nullptr, "t", "x", {.default_yes = true});
    EXPECT_EQ(asked.default_text, "是(&Y)");
}

// Shows the box without a nested loop, presses a key or closes it, and
// returns the box's result as exec would.
int answer_by(QDialog& dialog, const std::function<void(QDialog&)>& act) {
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    act(dialog);
    QCoreApplication::processEvents();
    return dialog.result();
}

TEST_F(MessageTest, QuestionAnswersFromTheKeyboardAndTheCloseButton) {
    set_locale("en_US");
    struct Case {
        const char* what;
        bool default_yes;
        std::function<void(QDialog&)> act;
        bool expected;
    };
    const auto press = [](Qt::Key key) {
        return [key](QDialog& dialog) { QTest::keyClick(&dialog, key); };
    };
    const std::vector<Case> cases = {
        {"Enter at once", false, press(Qt::Key_Return), false},
        {"Enter with Yes as default", true, press(Qt::Key_Return), true},
        {"Escape", false, press(Qt::Key_Escape), false},
        {"Escape with Yes as default", true, press(Qt::Key_Escape), false},
        {"window closed", true, [](QDialog& dialog) { dialog.close(); }, false},
        {"Yes clicked", false,
         [](QDialog& dialog) {
             for (QAbstractButton* button : dynamic_cast<QMessageBox&>(dialog).buttons()) {
                 if (button->text() == "&Yes") button->click();
             }
         },
         true},
    };
    for (const Case& c : cases) {
        ScopedPrompt prompt([&c](QDialog& dialog) { return answer_by(dialog, c.act); });
        EXPECT_EQ(
            question(nullptr, "Overwrite?", "Replace the file?", {.default_yes = c.default_yes}),
            c.expected)
            << c.what;
        flush_deferred_deletes();
    }
}

}  // namespace
