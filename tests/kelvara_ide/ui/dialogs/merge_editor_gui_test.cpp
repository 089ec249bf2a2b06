// The merge editor: the fixed merged surface, the reading and note it gives
// back trimmed and otherwise as typed, the dictionary request, and what it
// shows and names.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <string>
#include <vector>

#include "kelvara_ide/ui/dialogs/merge_editor.hpp"
#include "support/studio_scopes.hpp"
#include "support/unnamed_widgets.hpp"

namespace {

using kelvara_ide::ui::dialogs::MergeEditorDialog;
using Pieces = std::vector<std::string>;

TEST(MergeEditor, OpensOnTheReadingFieldWithNothingSeeded) {
    struct Case {
        const char* locale;
        QString anchor;
        QString title;
    };
    const Case cases[] = {{"zh_CN", "合并后：「银行」", "合并为一词"},
                          {"en_US", "Merged: '银行'", "Merge into one word"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        kelvara_test::ScopedLocale locale{c.locale};
        MergeEditorDialog dialog({.merged_surface = "银行"});
        EXPECT_EQ(dialog.windowTitle(), c.title);
        EXPECT_TRUE(dialog.isModal());
        const auto labels = dialog.findChildren<QLabel*>();
        ASSERT_FALSE(labels.empty());
        EXPECT_EQ(labels[0]->text(), c.anchor);
        EXPECT_EQ(labels[0]->focusPolicy(), Qt::StrongFocus);
        EXPECT_TRUE(dialog.pinyin_field()->text().isEmpty());
        EXPECT_FALSE(dialog.pinyin_field()->placeholderText().isEmpty());
        EXPECT_TRUE(dialog.note_field()->text().isEmpty());
        EXPECT_FALSE(dialog.dictionary_box()->isChecked());
        EXPECT_EQ(dialog.focusWidget(), dialog.pinyin_field());
        int buddies = 0;
        for (QLabel* label : labels) {
            if (label->buddy() == dialog.pinyin_field() || label->buddy() == dialog.note_field()) {
                ++buddies;
            }
        }
        EXPECT_EQ(buddies, 2);
        QCheckBox* dictionary = dialog.dictionary_box();
        EXPECT_EQ(dictionary->objectName(), QString("MergeToDictionary"));
        EXPECT_EQ(dictionary->accessibleName(), dictionary->text());
        EXPECT_TRUE(dictionary->text().contains('&'));
        EXPECT_FALSE(dictionary->toolTip().isEmpty());
        dialog.show();
        EXPECT_EQ(kelvara_test::unnamed_focusable_widgets(dialog), std::vector<std::string>{});
    }
}

TEST(MergeEditor, TheReadingAndNoteComeBackTrimmedAndOtherwiseAsTyped) {
    kelvara_test::ScopedLocale locale{"en_US"};
    struct Case {
        std::string typed;
        std::string reading;
    };
    const Case cases[] = {
        {"  yin2 hang2  ", "yin2 hang2"},
        {"Yin2  Hang2", "Yin2  Hang2"},
        {" \u3000 \u3000 ", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        MergeEditorDialog dialog({.merged_surface = "银行"});
        dialog.pinyin_field()->setText(QString::fromStdString(c.typed));
        dialog.note_field()->setText(QString::fromStdString(c.typed));
        EXPECT_EQ(dialog.result_pinyin(), c.reading) << c.typed;
        EXPECT_EQ(dialog.result_note(), c.reading) << c.typed;
    }
}

TEST(MergeEditor, SeededFieldsComeBackTheSameWhenLeftAlone) {
    kelvara_test::ScopedLocale locale{"en_US"};
    MergeEditorDialog dialog(
        {.merged_surface = "银行", .initial_pinyin = "yin2 hang2", .note = " a bank "});
    EXPECT_EQ(dialog.pinyin_field()->text(), QString("yin2 hang2"));
    EXPECT_EQ(dialog.note_field()->text(), QString(" a bank "));
    EXPECT_EQ(dialog.result_pinyin(), "yin2 hang2");
    EXPECT_EQ(dialog.result_note(), "a bank");
}

TEST(MergeEditor, ThePiecesAreTheWholeSurfaceWhetherOrNotTheBoxIsTicked) {
    kelvara_test::ScopedLocale locale{"zh_CN"};
    for (const std::string& surface : {std::string("银行"), std::string()}) {
        MergeEditorDialog dialog({.merged_surface = surface});
        EXPECT_EQ(dialog.result_merged_surface(), surface);
        EXPECT_EQ(dialog.result_pieces(), Pieces{surface});
        EXPECT_FALSE(dialog.result_add_to_dictionary());
        dialog.dictionary_box()->click();
        EXPECT_TRUE(dialog.result_add_to_dictionary());
        EXPECT_EQ(dialog.result_pieces(), Pieces{surface});
    }
    MergeEditorDialog empty({.merged_surface = ""});
    EXPECT_EQ(empty.findChildren<QLabel*>()[0]->text(), QString("合并后：「」"));
}

// The title bar shows the title in the system's title font; the dialog must
// open at least that wide, in either language and with a large font too.
TEST(MergeEditor, OpensWideEnoughToReadItsTitle) {
    struct Case {
        const char* locale;
        int point_size;  // 0: the platform's own
    };
    const Case cases[] = {{"en_US", 0}, {"zh_CN", 0}, {"en_US", 24}, {"zh_CN", 24}};
    const QFont original = QApplication::font();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + std::to_string(c.point_size));
        kelvara_test::ScopedLocale locale{c.locale};
        if (c.point_size > 0) {
            QFont big = original;
            big.setPointSize(c.point_size);
            QApplication::setFont(big);
        }
        MergeEditorDialog dialog({.merged_surface = "银行"});
        const QFont title_font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
        const int title_width = QFontMetrics(title_font).horizontalAdvance(dialog.windowTitle());
        ASSERT_GT(title_width, 0);
        EXPECT_GE(dialog.minimumWidth(), title_width);
        dialog.show();
        EXPECT_GE(dialog.width(), title_width);
        // The title is no narrower in the widgets' font either.
        EXPECT_GE(dialog.width(), dialog.fontMetrics().horizontalAdvance(dialog.windowTitle()));
        dialog.hide();
        QApplication::setFont(original);
    }
}

}  // namespace
