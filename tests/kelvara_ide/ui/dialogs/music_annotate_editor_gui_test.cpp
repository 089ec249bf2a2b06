// The annotation editor: two multi-line fields returned trimmed, a
// descriptor row only when there is a descriptor, every field named.
#include <gtest/gtest.h>

#include <QFormLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <string>
#include <vector>

#include "kelvara_ide/ui/dialogs/music_annotate_editor.hpp"
#include "support/studio_scopes.hpp"
#include "support/tab_walk.hpp"
#include "support/unnamed_widgets.hpp"

namespace {

using kelvara_ide::ui::dialogs::MusicAnnotateEditorDialog;
using kelvara_test::ScopedLocale;

TEST(MusicAnnotateEditor, TextsAreTrimmedAtBothEndsOnly) {
    ScopedLocale locale("en_US");
    struct Case {
        const char* typed;
        const char* expected;
    };
    const Case cases[] = {
        {"", ""},
        {"  \u3000\n\t ", ""},
        {"  cresc.\n", "cresc."},
        {"use 4th\nfinger", "use 4th\nfinger"},
        {"\u3000渐强\u3000", "渐强"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        MusicAnnotateEditorDialog dialog({.text = c.typed, .note = c.typed});
        EXPECT_EQ(dialog.result_text(), c.expected);
        EXPECT_EQ(dialog.result_note(), c.expected);
    }
}

TEST(MusicAnnotateEditor, ASeededTextIsShownAsGiven) {
    ScopedLocale locale("en_US");
    MusicAnnotateEditorDialog dialog({.text = "  dolce  ", .note = "from the teacher"});
    EXPECT_EQ(dialog.text_edit()->toPlainText(), "  dolce  ");
    EXPECT_EQ(dialog.note_edit()->toPlainText(), "from the teacher");
    dialog.ok_button()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.result_text(), "dolce");
}

TEST(MusicAnnotateEditor, WithoutArgumentsTwoEmptyRowsAndTheAnnotationHasFocus) {
    ScopedLocale locale("en_US");
    MusicAnnotateEditorDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "Add annotation");
    EXPECT_EQ(dialog.descriptor_label(), nullptr);
    auto* form = dialog.findChild<QFormLayout*>();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->rowCount(), 2);
    EXPECT_EQ(dialog.text_edit()->objectName(), "MusicAnnotateText");
    EXPECT_EQ(dialog.note_edit()->objectName(), "MusicAnnotateNote");
    EXPECT_EQ(dialog.text_edit()->placeholderText(),
              "Text inserted into the score and rendered to braille (e.g. cresc., use 4th "
              "finger)");
    EXPECT_EQ(dialog.note_edit()->placeholderText(),
              "Proofreading record, not in braille (optional)");
    const auto walk = kelvara_test::tab_walk(dialog, 4);
    ASSERT_TRUE(walk.activated);
    const std::vector<QWidget*> expected = {dialog.text_edit(), dialog.note_edit(),
                                            dialog.ok_button(), dialog.cancel_button(),
                                            dialog.text_edit()};
    EXPECT_EQ(walk.visited, expected);
    EXPECT_EQ(kelvara_test::unnamed_focusable_widgets(dialog), std::vector<std::string>{});
    EXPECT_EQ(dialog.result_text(), "");
}

TEST(MusicAnnotateEditor, EnterBreaksTheLineAndTheDescriptorLeadsTheTabChain) {
    ScopedLocale locale("zh_CN");
    MusicAnnotateEditorDialog dialog({.descriptor = "音符 C4 四分"});
    ASSERT_NE(dialog.descriptor_label(), nullptr);
    EXPECT_EQ(dialog.descriptor_label()->objectName(), "MusicAnnotateDescriptor");
    EXPECT_EQ(dialog.descriptor_label()->focusPolicy(), Qt::StrongFocus);
    QString row_label;
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        if (label->buddy() == dialog.descriptor_label()) row_label = label->text();
    }
    EXPECT_EQ(row_label, "音符");
    EXPECT_EQ(dialog.text_edit()->accessibleName(), "注解文字");
    EXPECT_EQ(dialog.note_edit()->accessibleName(), "备注");
    EXPECT_EQ(dialog.ok_button()->text(), "确定(&O)");
    const auto walk = kelvara_test::tab_walk(dialog, 4);
    ASSERT_TRUE(walk.activated);
    EXPECT_EQ(walk.visited.back(), dialog.descriptor_label());
    EXPECT_EQ(kelvara_test::unnamed_focusable_widgets(dialog), std::vector<std::string>{});

    dialog.text_edit()->setFocus();
    QTest::keyClicks(dialog.text_edit(), "one");
    QTest::keyClick(dialog.text_edit(), Qt::Key_Return);
    QTest::keyClicks(dialog.text_edit(), "two");
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.result_text(), "one\ntwo");
}

}  // namespace
