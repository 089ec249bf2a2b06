// The note editor: closed dropdowns seeded from the score values and the
// earlier change set, unknown values kept raw, and a result that holds only
// what differs from the score.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <functional>
#include <string>
#include <vector>

#include "kelvara_ide/ui/dialogs/music_element_editor.hpp"
#include "support/studio_scopes.hpp"
#include "support/tab_walk.hpp"
#include "support/unnamed_widgets.hpp"

namespace {

using kelvara_ide::ui::dialogs::MusicElementEditorDialog;
using kelvara_ide::ui::dialogs::MusicElementEditorOptions;
using kelvara_ide::ui::dialogs::NoteChanges;
using kelvara_test::ScopedLocale;

std::string data_of(const QComboBox* combo) {
    return combo->currentData().toString().toStdString();
}

// Selects the item whose value is `value`; false when there is none.
bool choose(QComboBox* combo, const std::string& value) {
    const int index = combo->findData(QString::fromStdString(value));
    if (index < 0) return false;
    combo->setCurrentIndex(index);
    return true;
}

struct Case {
    const char* name;
    MusicElementEditorOptions options;
    // Field key -> the value selected at construction.
    std::vector<std::pair<std::string, std::string>> selected;
    // Field key -> value chosen by the user before OK.
    std::vector<std::pair<std::string, std::string>> choices;
    NoteChanges expected;
};

TEST(MusicElementEditor, SeedsSelectionAndResultFollowTheScoreValues) {
    ScopedLocale locale("en_US");
    const MusicElementEditorOptions c4{.step = "C", .octave = "4", .type_name = "quarter"};
    auto with = [&](std::function<void(MusicElementEditorOptions&)> change) {
        MusicElementEditorOptions options = c4;
        change(options);
        return options;
    };
    const Case cases[] = {
        {"nothing given",
         {},
         {{"step", ""},
          {"octave", ""},
          {"type", ""},
          {"accidental", ""},
          {"dots", "0"},
          {"fingering", ""}},
         {},
         {}},
        {"untouched score note", c4, {{"step", "C"}, {"octave", "4"}, {"type", "quarter"}}, {}, {}},
        {"octave out of the list kept",
         with([](auto& o) { o.octave = "8"; }),
         {{"octave", "8"}},
         {},
         {}},
        {"octave out of the list changed",
         with([](auto& o) { o.octave = "8"; }),
         {},
         {{"octave", "7"}},
         {{"octave", "7"}}},
        {"sharp-sharp spelled double-sharp",
         with([](auto& o) { o.accidental = "sharp-sharp"; }),
         {{"accidental", "double-sharp"}},
         {},
         {}},
        {"double-flat spelled flat-flat",
         with([](auto& o) { o.accidental = "double-flat"; }),
         {{"accidental", "flat-flat"}},
         {},
         {}},
        {"unknown accidental kept",
         with([](auto& o) { o.accidental = "quarter-flat"; }),
         {{"accidental", "quarter-flat"}},
         {},
         {}},
        {"accidental removed",
         with([](auto& o) { o.accidental = "sharp"; }),
         {},
         {{"accidental", ""}},
         {{"accidental", ""}}},
        {"fingering added", c4, {{"fingering", ""}}, {{"fingering", "1"}}, {{"fingering", "1"}}},
        {"several fields in field order",
         c4,
         {},
         {{"dots", "1"}, {"step", "D"}, {"accidental", "sharp"}},
         {{"step", "D"}, {"accidental", "sharp"}, {"dots", "1"}}},
        {"earlier change seeds and stays",
         with([](auto& o) {
             o.changes = {{{"octave", "5"}}};
         }),
         {{"octave", "5"}},
         {},
         {{"octave", "5"}}},
        {"earlier change set back drops out",
         with([](auto& o) {
             o.changes = {{{"octave", "5"}}};
         }),
         {},
         {{"octave", "4"}},
         {}},
        {"earlier removal seeds the none item",
         with([](auto& o) {
             o.accidental = "flat";
             o.changes = {{{"accidental", ""}}};
         }),
         {{"accidental", ""}},
         {},
         {{"accidental", ""}}},
        {"earlier unknown value appended",
         with([](auto& o) {
             o.changes = {{{"octave", "9"}}};
         }),
         {{"octave", "9"}},
         {},
         {{"octave", "9"}}},
        {"earlier change kept beside a new one",
         with([](auto& o) {
             o.changes = {{{"step", "D"}}};
         }),
         {{"step", "D"}},
         {{"octave", "5"}},
         {{"step", "D"}, {"octave", "5"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MusicElementEditorDialog dialog(c.options);
        for (const auto& [key, value] : c.selected) {
            EXPECT_EQ(data_of(dialog.combo(key)), value) << key;
        }
        for (const auto& [key, value] : c.choices) {
            ASSERT_TRUE(choose(dialog.combo(key), value)) << key << "=" << value;
        }
        EXPECT_EQ(dialog.result_changes(), c.expected);
    }
}

TEST(MusicElementEditor, ValuesOutsideTheListsAreAppendedRawAndSelected) {
    ScopedLocale locale("en_US");
    MusicElementEditorDialog dialog(
        {.step = "C", .octave = "8", .type_name = "256th", .accidental = "quarter-flat"});
    QComboBox* octave = dialog.combo("octave");
    ASSERT_EQ(octave->count(), 8);
    EXPECT_EQ(octave->itemText(6), "7");
    EXPECT_EQ(octave->itemText(7), "8");
    EXPECT_EQ(octave->currentIndex(), 7);
    // Raw, although "ir.music.dur.256th" has a text.
    QComboBox* type = dialog.combo("type");
    EXPECT_EQ(type->currentText(), "256th");
    EXPECT_EQ(type->currentIndex(), type->count() - 1);
    QComboBox* accidental = dialog.combo("accidental");
    EXPECT_EQ(accidental->itemData(accidental->count() - 2).toString(), "flat-flat");
    EXPECT_EQ(accidental->currentText(), "quarter-flat");
    // The lists as shown: translated durations and accidentals, literal
    // letters and numbers, a leading none item where a field may be empty.
    EXPECT_EQ(dialog.combo("step")->count(), 7);
    EXPECT_EQ(type->itemText(0), "whole");
    EXPECT_EQ(accidental->itemText(0), "None");
    EXPECT_EQ(accidental->itemText(1), "sharp");
    EXPECT_EQ(dialog.combo("fingering")->itemText(0), "None");
    EXPECT_EQ(dialog.combo("dots")->count(), 3);
    EXPECT_EQ(dialog.result_changes(), NoteChanges{});
}

TEST(MusicElementEditor, EmptyScoreValuesShowTheNoneItemInEveryLanguage) {
    for (const auto& [locale_name, none] :
         {std::pair{"en_US", QString("None")}, std::pair{"zh_CN", QString("无")}}) {
        ScopedLocale locale(locale_name);
        MusicElementEditorDialog dialog;
        for (const char* key : {"step", "octave", "type"}) {
            EXPECT_EQ(dialog.combo(key)->currentText(), none) << key;
            EXPECT_EQ(dialog.combo(key)->currentIndex(), dialog.combo(key)->count() - 1);
        }
        EXPECT_EQ(dialog.combo("accidental")->currentIndex(), 0);
        EXPECT_EQ(dialog.combo("fingering")->currentIndex(), 0);
        EXPECT_EQ(dialog.combo("dots")->currentText(), "0");
        const NoteChanges score = {{"step", ""},       {"octave", ""}, {"type", ""},
                                   {"accidental", ""}, {"dots", "0"},  {"fingering", ""}};
        EXPECT_EQ(dialog.score_values(), score);
    }
}

TEST(MusicElementEditor, EveryFieldIsNamedLabelledAndReachedInFormOrder) {
    ScopedLocale locale("en_US");
    MusicElementEditorDialog dialog(
        {.descriptor = "Note C4 quarter", .step = "C", .octave = "4", .type_name = "quarter"});
    EXPECT_EQ(dialog.windowTitle(), "Edit note");
    EXPECT_TRUE(dialog.isModal());
    ASSERT_NE(dialog.descriptor_label(), nullptr);
    EXPECT_EQ(dialog.descriptor_label()->objectName(), "MusicElementDescriptor");
    EXPECT_EQ(dialog.descriptor_label()->focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(dialog.note_edit()->objectName(), "MusicElementNote");
    EXPECT_TRUE(dialog.note_edit()->tabChangesFocus());
    EXPECT_EQ(dialog.note_edit()->placeholderText(), "Why this change (optional)");
    EXPECT_EQ(dialog.ok_button()->text(), "&OK");
    EXPECT_TRUE(dialog.ok_button()->isDefault());
    EXPECT_EQ(dialog.cancel_button()->text(), "&Cancel");
    // Each field's row label is its buddy.
    const std::vector<std::pair<const char*, QString>> labels = {
        {"step", "Pitch"},    {"octave", "Octave"},
        {"type", "Duration"}, {"accidental", "Accidental"},
        {"dots", "Dots"},     {"fingering", "Fingering"}};
    for (const auto& [key, text] : labels) {
        EXPECT_EQ(dialog.combo(key)->accessibleName(), text);
        EXPECT_FALSE(dialog.combo(key)->isEditable());
        bool has_buddy = false;
        for (QLabel* label : dialog.findChildren<QLabel*>()) {
            if (label->buddy() == dialog.combo(key)) has_buddy = label->text() == text;
        }
        EXPECT_TRUE(has_buddy) << key;
    }

    const auto walk = kelvara_test::tab_walk(dialog, 9);
    EXPECT_EQ(kelvara_test::unnamed_focusable_widgets(dialog), std::vector<std::string>{});
    ASSERT_TRUE(walk.activated);
    const std::vector<QWidget*> expected = {dialog.combo("step"),   dialog.combo("octave"),
                                            dialog.combo("type"),   dialog.combo("accidental"),
                                            dialog.combo("dots"),   dialog.combo("fingering"),
                                            dialog.note_edit(),     dialog.ok_button(),
                                            dialog.cancel_button(), dialog.descriptor_label()};
    EXPECT_EQ(walk.visited, expected);
}

TEST(MusicElementEditor, WithoutADescriptorTheFormBeginsWithPitch) {
    ScopedLocale locale("zh_CN");
    MusicElementEditorDialog dialog({.step = "C", .octave = "4"});
    EXPECT_EQ(dialog.descriptor_label(), nullptr);
    auto* form = dialog.findChild<QFormLayout*>();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->rowCount(), 7);
    EXPECT_EQ(form->itemAt(0, QFormLayout::FieldRole)->widget(), dialog.combo("step"));
    EXPECT_EQ(dialog.windowTitle(), "编辑音符");
    EXPECT_EQ(dialog.ok_button()->text(), "确定(&O)");
    EXPECT_EQ(dialog.cancel_button()->text(), "取消(&C)");
    EXPECT_EQ(dialog.combo("type")->itemText(2), "四分");
}

TEST(MusicElementEditor, TheRemarkIsTrimmedAndOkAndCancelEndTheDialog) {
    ScopedLocale locale("en_US");
    MusicElementEditorDialog blank({.note = "  \n\t\u3000 "});
    EXPECT_EQ(blank.result_note(), "");
    MusicElementEditorDialog dialog({.note = "  wrong octave \n"});
    EXPECT_EQ(dialog.result_note(), "wrong octave");
    dialog.ok_button()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    MusicElementEditorDialog cancelled;
    cancelled.cancel_button()->click();
    EXPECT_EQ(cancelled.result(), QDialog::Rejected);
}

}  // namespace
