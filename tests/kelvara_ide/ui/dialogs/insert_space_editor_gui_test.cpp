// The insert-space editor: the side it starts on and focuses, the side and
// note it gives back, and what it shows and names.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "kelvara_ide/ui/dialogs/insert_space_editor.hpp"
#include "support/studio_scopes.hpp"
#include "support/unnamed_widgets.hpp"

namespace {

using kelvara_ide::ui::dialogs::InsertSpaceEditorDialog;
using kelvara_ide::ui::dialogs::space_position_from_text;
using kelvara_ide::ui::dialogs::SpacePosition;

TEST(InsertSpaceEditor, TheStartingSideIsCheckedAndFocused) {
    kelvara_test::ScopedLocale locale{"en_US"};
    for (const SpacePosition side : {SpacePosition::before, SpacePosition::after}) {
        InsertSpaceEditorDialog dialog({.surface = "中", .initial_position = side, .note = ""});
        QRadioButton* wanted =
            side == SpacePosition::after ? dialog.after_button() : dialog.before_button();
        EXPECT_TRUE(wanted->isChecked());
        EXPECT_NE(dialog.before_button()->isChecked(), dialog.after_button()->isChecked());
        EXPECT_EQ(dialog.focusWidget(), wanted);
        EXPECT_EQ(dialog.result_position(), side);
        dialog.show();
        EXPECT_TRUE(kelvara_test::unnamed_focusable_widgets(dialog).empty());
    }
}

TEST(InsertSpaceEditor, OnlyTheTwoSideNamesAreRead) {
    struct Case {
        const char* text;
        std::optional<SpacePosition> side;
    };
    const Case cases[] = {{"before", SpacePosition::before},
                          {"after", SpacePosition::after},
                          {"", std::nullopt},
                          {"middle", std::nullopt},
                          {"After", std::nullopt}};
    for (const Case& c : cases) EXPECT_EQ(space_position_from_text(c.text), c.side) << c.text;
    EXPECT_EQ(to_string(SpacePosition::before), "before");
    EXPECT_EQ(to_string(SpacePosition::after), "after");
}

TEST(InsertSpaceEditor, TheResultFollowsTheUsersChoiceOfSide) {
    kelvara_test::ScopedLocale locale{"en_US"};
    InsertSpaceEditorDialog dialog({.surface = "中", .initial_position = SpacePosition::before});
    dialog.after_button()->click();
    EXPECT_FALSE(dialog.before_button()->isChecked());
    EXPECT_EQ(dialog.result_position(), SpacePosition::after);
    dialog.before_button()->click();
    EXPECT_FALSE(dialog.after_button()->isChecked());
    EXPECT_EQ(dialog.result_position(), SpacePosition::before);
}

TEST(InsertSpaceEditor, TheNoteIsShownAsGivenAndReturnedTrimmed) {
    kelvara_test::ScopedLocale locale{"en_US"};
    const std::string ideographic = "\u3000";
    struct Case {
        std::string note;
        std::string result;
    };
    const Case cases[] = {{"  needed for rhythm  ", "needed for rhythm"},
                          {"   ", ""},
                          {ideographic + " " + ideographic, ""},
                          {"", ""}};
    for (const Case& c : cases) {
        InsertSpaceEditorDialog dialog({.surface = "x", .note = c.note});
        EXPECT_EQ(dialog.note_field()->text().toStdString(), c.note);
        EXPECT_EQ(dialog.result_note(), c.result);
    }
}

TEST(InsertSpaceEditor, TheAnchorAndTheTextsAreTheInterfaceLanguagesAndEveryFieldIsNamed) {
    struct Case {
        const char* locale;
        std::string surface;
        QString anchor;
        QString title;
        QString group;
        QString note_label;
    };
    const Case cases[] = {
        {"en_US", "中", "Anchor: '中'", "Insert space", "Position:", "Note:"},
        {"en_US", "", "Anchor: ''", "Insert space", "Position:", "Note:"},
        {"zh_CN", "中", "锚点：「中」", "插入空格", "插入位置：", "备注："},
        {"zh_CN", "", "锚点：「」", "插入空格", "插入位置：", "备注："},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.surface);
        kelvara_test::ScopedLocale locale{c.locale};
        InsertSpaceEditorDialog dialog({.surface = c.surface});
        EXPECT_EQ(dialog.windowTitle(), c.title);
        EXPECT_EQ(dialog.accessibleName(), c.title);
        EXPECT_TRUE(dialog.isModal());
        const auto labels = dialog.findChildren<QLabel*>();
        ASSERT_GE(labels.size(), 2);
        // The first label is the anchor, reachable with Tab.
        EXPECT_EQ(labels[0]->text(), c.anchor);
        EXPECT_EQ(labels[0]->focusPolicy(), Qt::StrongFocus);
        auto* group = dialog.findChild<QGroupBox*>();
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->accessibleName(), c.group);
        EXPECT_EQ(labels[1]->text(), c.group);
        EXPECT_EQ(dialog.before_button()->parent(), group);
        EXPECT_EQ(dialog.after_button()->parent(), group);
        EXPECT_EQ(dialog.before_button()->accessibleName(), dialog.before_button()->text());
        EXPECT_EQ(dialog.after_button()->accessibleName(), dialog.after_button()->text());
        QLabel* note_label = nullptr;
        for (QLabel* label : labels) {
            if (label->buddy() == dialog.note_field()) note_label = label;
        }
        ASSERT_NE(note_label, nullptr);
        EXPECT_EQ(note_label->text(), c.note_label);
        EXPECT_FALSE(dialog.note_field()->placeholderText().isEmpty());
        dialog.show();
        EXPECT_EQ(kelvara_test::unnamed_focusable_widgets(dialog), std::vector<std::string>{});
    }
}

// How often a screen reader arriving at `button` hears `title`: once for
// each enclosing group so named (plain boxes are layout it passes over), and
// once more when the button is labelled by one (it reads that label as the
// name of the buttons' group).
int times_title_heard(QWidget* button, const QString& title) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(button);
    int heard = 0;
    for (QAccessibleInterface* up = face->parent(); up != nullptr; up = up->parent()) {
        if (up->role() == QAccessible::Dialog) break;
        if (up->role() == QAccessible::Grouping && up->text(QAccessible::Name) == title) ++heard;
    }
    for (const auto& [label, relation] : face->relations(QAccessible::Label)) {
        static_cast<void>(relation);
        if (label != nullptr && label->text(QAccessible::Name) == title) ++heard;
    }
    return heard;
}

TEST(InsertSpaceEditor, EachSideHearsTheGroupsTitleOnce) {
    for (const char* locale : {"en_US", "zh_CN"}) {
        SCOPED_TRACE(locale);
        kelvara_test::ScopedLocale scoped{locale};
        InsertSpaceEditorDialog dialog({.surface = "中"});
        dialog.show();
        const QString title = dialog.findChild<QGroupBox*>()->accessibleName();
        ASSERT_FALSE(title.isEmpty());
        EXPECT_EQ(times_title_heard(dialog.before_button(), title), 1);
        EXPECT_EQ(times_title_heard(dialog.after_button(), title), 1);
    }
}

TEST(InsertSpaceEditor, TabWalksAnchorSidesNoteAndButtonsInThatOrder) {
    kelvara_test::ScopedLocale locale{"en_US"};
    InsertSpaceEditorDialog dialog({.surface = "中"});
    const auto labels = dialog.findChildren<QLabel*>();
    auto* box = dialog.findChild<QDialogButtonBox*>();
    ASSERT_NE(box, nullptr);
    // The focus chain, from the anchor round to it again.
    std::vector<QWidget*> chain;
    QWidget* at = labels[0];
    for (int i = 0; i < 64 && (chain.empty() || at != chain.front()); ++i) {
        chain.push_back(at);
        at = at->nextInFocusChain();
    }
    auto position = [&](QWidget* widget) {
        return std::find(chain.begin(), chain.end(), widget) - chain.begin();
    };
    EXPECT_LT(position(labels[0]), position(dialog.before_button()));
    EXPECT_LT(position(dialog.before_button()), position(dialog.after_button()));
    EXPECT_LT(position(dialog.after_button()), position(dialog.note_field()));
    EXPECT_LT(position(dialog.note_field()), position(box->button(QDialogButtonBox::Ok)));
}

}  // namespace
