// The split editor: one check box per gap of the word, a live preview that is
// spoken on every change but not while the dialog is built, the offsets and
// pieces it gives back, and what it shows and names.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>
#include <string>
#include <vector>

#include "kelvara_ide/ui/dialogs/split_editor.hpp"
#include "support/accessibility_capture.hpp"
#include "support/studio_scopes.hpp"
#include "support/unnamed_widgets.hpp"

namespace {

using kelvara_ide::ui::dialogs::SplitEditorDialog;
using Offsets = std::vector<std::int64_t>;
using Pieces = std::vector<std::string>;

std::vector<QString> spoken(const kelvara_test::AccessibilityCapture& capture,
                            const QDialog& dialog) {
    std::vector<QString> out;
    for (const auto& event : capture.announcements()) {
        EXPECT_FALSE(event.assertive) << event.text.toStdString();
        if (event.window() == &dialog || event.object == &dialog) out.push_back(event.text);
    }
    return out;
}

TEST(SplitEditor, TickingGapsRefreshesAndSpeaksThePreviewAndTheResults) {
    kelvara_test::ScopedLocale locale{"zh_CN"};
    kelvara_test::AccessibilityCapture capture;
    SplitEditorDialog dialog({.surface = "中国队"});
    dialog.show();
    ASSERT_EQ(dialog.gap_boxes().size(), 2u);
    EXPECT_EQ(dialog.preview()->text(), QString("「中国队」"));
    EXPECT_TRUE(spoken(capture, dialog).empty()) << "the first render is not spoken";
    EXPECT_EQ(dialog.focusWidget(), dialog.gap_boxes()[0]);

    struct Step {
        std::size_t box;
        Offsets offsets;
        Pieces pieces;
        QString preview;
    };
    const Step steps[] = {
        {1, {2}, {"中国", "队"}, "「中国」 / 「队」"},
        {0, {1, 2}, {"中", "国", "队"}, "「中」 / 「国」 / 「队」"},
        {1, {1}, {"中", "国队"}, "「中」 / 「国队」"},
        {0, {}, {"中国队"}, "「中国队」"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.preview.toStdString());
        capture.clear();
        dialog.gap_boxes()[step.box]->click();
        EXPECT_EQ(dialog.result_offsets(), step.offsets);
        EXPECT_EQ(dialog.result_pieces(), step.pieces);
        EXPECT_EQ(dialog.preview()->text(), step.preview);
        EXPECT_EQ(spoken(capture, dialog), std::vector<QString>{step.preview});
    }
}

// Over a window, the preview is said through that window: a notice raised
// inside the dialog was read with the dialog's name before it at every tick.
TEST(SplitEditor, OverAWindowThePreviewIsSaidWithoutTheDialogsName) {
    kelvara_test::ScopedLocale locale{"zh_CN"};
    QWidget window;
    window.show();
    SplitEditorDialog dialog({.surface = "中国队"}, &window);
    dialog.show();
    kelvara_test::AccessibilityCapture capture;
    dialog.gap_boxes()[1]->click();
    const auto said = capture.announcements();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].text, QString("「中国」 / 「队」"));
    EXPECT_EQ(said[0].window(), &window);
    EXPECT_FALSE(said[0].assertive);
}

TEST(SplitEditor, TheSeedTicksOnlyGapsThatExistAndIsNotSpoken) {
    kelvara_test::ScopedLocale locale{"zh_CN"};
    struct Case {
        Offsets seed;
        Offsets offsets;
        QString preview;
    };
    const Case cases[] = {
        {{2, 2, 7, 0}, {2}, "「中国」 / 「队」"},
        {{2, 1}, {1, 2}, "「中」 / 「国」 / 「队」"},
        {{-1, 3}, {}, "「中国队」"},
    };
    for (const Case& c : cases) {
        kelvara_test::AccessibilityCapture capture;
        SplitEditorDialog dialog({.surface = "中国队", .initial_offsets = c.seed});
        EXPECT_EQ(dialog.result_offsets(), c.offsets);
        EXPECT_EQ(dialog.preview()->text(), c.preview);
        EXPECT_TRUE(capture.announcements().empty());
    }
}

TEST(SplitEditor, ShortWordsHaveNoGapsAndFocusTheNote) {
    kelvara_test::ScopedLocale locale{"zh_CN"};
    struct Case {
        std::string surface;
        QString preview;
    };
    for (const Case& c : {Case{"中", "「中」"}, Case{"", "「」"}}) {
        SplitEditorDialog dialog({.surface = c.surface});
        EXPECT_TRUE(dialog.gap_boxes().empty());
        auto* heading = dialog.findChild<QLabel*>("SplitPositionsHeading");
        ASSERT_NE(heading, nullptr);
        dialog.show();
        EXPECT_TRUE(heading->isVisible());
        EXPECT_EQ(dialog.preview()->text(), c.preview);
        EXPECT_EQ(dialog.focusWidget(), dialog.note_field());
        EXPECT_TRUE(dialog.result_offsets().empty());
        EXPECT_EQ(dialog.result_pieces(), Pieces{c.surface});
    }
}

TEST(SplitEditor, ACharacterOutsideTheBasicPlaneCountsAsOne) {
    kelvara_test::ScopedLocale locale{"en_US"};
    // U+20BB7 (𠮷) takes two UTF-16 units and four UTF-8 bytes.
    const std::string rare = "\xF0\xA0\xAE\xB7";
    SplitEditorDialog dialog({.surface = rare + "野家", .initial_offsets = {1}});
    ASSERT_EQ(dialog.gap_boxes().size(), 2u);
    EXPECT_EQ(dialog.gap_boxes()[0]->text().toStdString(),
              "Split after character 1 ('" + rare + "')");
    EXPECT_EQ(dialog.gap_boxes()[1]->text(), QString("Split after character 2 ('野')"));
    EXPECT_EQ(dialog.result_pieces(), (Pieces{rare, "野家"}));
}

TEST(SplitEditor, TheNoteIsSeededAndReturnedTrimmed) {
    kelvara_test::ScopedLocale locale{"en_US"};
    struct Case {
        std::string note;
        std::string result;
    };
    const Case cases[] = {{"  a name  ", "a name"}, {" \u3000 \u3000", ""}, {"", ""}};
    for (const Case& c : cases) {
        SplitEditorDialog dialog({.surface = "中国", .note = c.note});
        EXPECT_EQ(dialog.note_field()->text().toStdString(), c.note);
        EXPECT_EQ(dialog.result_note(), c.result);
    }
}

TEST(SplitEditor, TheTextsAreTheInterfaceLanguagesAndEveryFieldIsNamed) {
    struct Case {
        const char* locale;
        QString title;
        QString anchor;
        QString first_box;
        QString second_box;
        QString dictionary;
    };
    const Case cases[] = {
        {"zh_CN", "切分词条", "原词：「中国队」", "在第 1 字「中」后切分", "在第 2 字「国」后切分",
         "同时加入我的词库(&D)"},
        {"en_US", "Split word", "Original word: '中国队'", "Split after character 1 ('中')",
         "Split after character 2 ('国')", "Also add to my &dictionary"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        kelvara_test::ScopedLocale locale{c.locale};
        SplitEditorDialog dialog({.surface = "中国队"});
        EXPECT_EQ(dialog.windowTitle(), c.title);
        EXPECT_EQ(dialog.accessibleName(), c.title);
        EXPECT_TRUE(dialog.isModal());
        const auto labels = dialog.findChildren<QLabel*>();
        ASSERT_FALSE(labels.empty());
        EXPECT_EQ(labels[0]->text(), c.anchor);
        EXPECT_EQ(labels[0]->focusPolicy(), Qt::StrongFocus);
        EXPECT_EQ(dialog.gap_boxes()[0]->text(), c.first_box);
        EXPECT_EQ(dialog.gap_boxes()[0]->accessibleName(), c.first_box);
        EXPECT_EQ(dialog.gap_boxes()[1]->text(), c.second_box);
        QCheckBox* dictionary = dialog.dictionary_box();
        EXPECT_EQ(dictionary->objectName(), QString("SplitToDictionary"));
        EXPECT_EQ(dictionary->text(), c.dictionary);
        EXPECT_EQ(dictionary->accessibleName(), c.dictionary);
        EXPECT_FALSE(dictionary->toolTip().isEmpty());
        EXPECT_FALSE(dictionary->isChecked());
        EXPECT_TRUE(dictionary->isEnabled());
        EXPECT_FALSE(dialog.result_add_to_dictionary());
        dictionary->click();
        EXPECT_TRUE(dialog.result_add_to_dictionary());
        // The preview and the note each have their label as buddy.
        int buddies = 0;
        for (QLabel* label : labels) {
            if (label->buddy() == dialog.preview() || label->buddy() == dialog.note_field()) {
                ++buddies;
            }
        }
        EXPECT_EQ(buddies, 2);
        EXPECT_EQ(dialog.preview()->objectName(), QString("SplitPreview"));
        EXPECT_EQ(dialog.preview()->focusPolicy(), Qt::StrongFocus);
        EXPECT_TRUE(dialog.preview()->wordWrap());
        // Read as its pieces, its caption coming from its buddy: named after
        // the caption as well, it was read as the caption twice, the pieces
        // never.
        QAccessibleInterface* preview = QAccessible::queryAccessibleInterface(dialog.preview());
        ASSERT_NE(preview, nullptr);
        EXPECT_EQ(preview->text(QAccessible::Name), QString("「中国队」"));
        dialog.show();
        EXPECT_EQ(kelvara_test::unnamed_focusable_widgets(dialog), std::vector<std::string>{});
    }
}

}  // namespace
