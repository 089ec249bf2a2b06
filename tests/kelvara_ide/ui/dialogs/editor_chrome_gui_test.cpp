// The frame of the simple override editors: a surface label that Tab and a
// screen reader reach, and an OK / Cancel box in the program's own words.
#include <gtest/gtest.h>

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>
#include <string>

#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/dialogs/editor_chrome.hpp"
#include "support/studio_scopes.hpp"
#include "support/unnamed_widgets.hpp"

namespace {

using kelvara_ide::ui::dialogs::make_surface_label;
using kelvara_ide::ui::dialogs::ok_cancel_button_box;
using kelvara_ide::ui::dialogs::trimmed_text;

TEST(EditorChrome, ASurfaceLabelIsSelectableByKeyboardAndInTheTabChainWhateverItsText) {
    QWidget parent;
    for (const QString& text : {QString("Anchor: '中'"), QString()}) {
        QLabel* label = make_surface_label(text, &parent);
        EXPECT_EQ(label->parent(), &parent);
        EXPECT_EQ(label->text(), text);
        EXPECT_EQ(label->focusPolicy(), Qt::StrongFocus) << text.toStdString();
        EXPECT_EQ(label->textInteractionFlags(),
                  Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
        EXPECT_FALSE(label->textInteractionFlags() & Qt::TextEditable);
        EXPECT_TRUE(label->accessibleName().isEmpty()) << "the reader reads the text itself";
    }
}

TEST(EditorChrome, TheButtonsSpeakTheInterfaceLanguage) {
    struct Case {
        const char* locale;
        QString ok;
        QString cancel;
    };
    for (const Case& c : {Case{"en_US", "&OK", "&Cancel"}, Case{"zh_CN", "确定(&O)", "取消(&C)"}}) {
        kelvara_test::ScopedLocale locale{c.locale};
        QDialog dialog;
        QDialogButtonBox* box = ok_cancel_button_box(&dialog);
        EXPECT_EQ(box->parent(), &dialog);
        EXPECT_EQ(box->button(QDialogButtonBox::Ok)->text(), c.ok) << c.locale;
        EXPECT_EQ(box->button(QDialogButtonBox::Cancel)->text(), c.cancel) << c.locale;
        EXPECT_EQ(box->buttons().size(), 2);
    }
}

TEST(EditorChrome, OkAcceptsAndCancelRejectsTheDialog) {
    kelvara_test::ScopedLocale locale{"en_US"};
    for (const auto which : {QDialogButtonBox::Ok, QDialogButtonBox::Cancel}) {
        QDialog dialog;
        auto* layout = new QVBoxLayout(&dialog);
        layout->addWidget(make_surface_label("Merged: '银行'", &dialog));
        QDialogButtonBox* box = ok_cancel_button_box(&dialog);
        layout->addWidget(box);
        dialog.show();
        EXPECT_TRUE(kelvara_test::unnamed_focusable_widgets(dialog).empty());
        dialog.setResult(-1);
        box->button(which)->click();
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(),
                  which == QDialogButtonBox::Ok ? QDialog::Accepted : QDialog::Rejected);
    }
}

TEST(EditorChrome, ATableWithoutTheButtonKeysShowsTheKeys) {
    namespace i18n = kelvara_ide::i18n;
    kelvara_test::ScopedLocale english{"en_US"};
    const auto saved = i18n::translator_registry().snapshot();
    i18n::translator_registry().register_item(std::make_shared<i18n::DictTranslator>(
        "xx_TEST", std::make_shared<const i18n::StringTable>(i18n::StringTable{{"a.b", "c"}})));
    i18n::translator_registry().set_default("xx_TEST");
    {
        QDialog dialog;
        QDialogButtonBox* box = ok_cancel_button_box(&dialog);
        EXPECT_EQ(box->button(QDialogButtonBox::Ok)->text(), QString("dialog.button.ok"));
        EXPECT_EQ(box->button(QDialogButtonBox::Cancel)->text(), QString("dialog.button.cancel"));
    }
    i18n::translator_registry().restore(saved);
}

TEST(EditorChrome, TheTrimTakesEveryKindOfBlankOffBothEndsOnly) {
    struct Case {
        QString typed;
        std::string kept;
    };
    const QString ideographic(QChar(0x3000));
    const QString no_break(QChar(0x00A0));
    const Case cases[] = {
        {"  needed for rhythm  ", "needed for rhythm"},
        {ideographic + "节奏" + ideographic, "节奏"},
        {"\t yin2  hang2 \n", "yin2  hang2"},
        {no_break + " " + ideographic + " ", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(trimmed_text(c.typed), c.kept) << c.kept;
}

}  // namespace
