#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <string>
#include <vector>

#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/dialogs/manage_user_dict_dialog.hpp"
#include "kelvara_ide/ui/dialogs/user_dict_entry.hpp"
#include "support/accessibility_capture.hpp"
#include "support/prompt_fake.hpp"
#include "support/studio_scopes.hpp"
#include "support/unnamed_widgets.hpp"
namespace {

using kelvara_ide::domain::user_dict::DictEntry;
using kelvara_ide::ui::dialogs::ManageUserDictDialog;
using kelvara_ide::ui::dialogs::ManageUserDictOptions;

struct Calls {
    std::vector<std::string> removed;
    std::vector<std::pair<std::string, std::string>> readings;
    std::vector<std::pair<std::string, std::vector<std::string>>> divisions;
    bool accept = true;
};

ManageUserDictOptions options_for(Calls& calls) {
    return {.entries = {{"重庆", DictEntry("chong2 qing4")},
                        {"国家通用", DictEntry("", {"国家", "通用"})}},
            .on_remove =
                [&calls](const std::string& surface) {
                    calls.removed.push_back(surface);
                    return calls.accept;
                },
            .on_set_reading =
                [&calls](const std::string& surface, const std::string& reading) {
                    calls.readings.emplace_back(surface, reading);
                    return calls.accept;
                },
            .on_set_segments =
                [&calls](const std::string& surface, const std::vector<std::string>& pieces) {
                    calls.divisions.emplace_back(surface, pieces);
                    return calls.accept;
                }};
}

TEST(ManageUserDictDialog, RemovingCallsBackAndDropsTheRowOnlyWhenTaken) {
    Calls calls;
    ManageUserDictDialog dialog(options_for(calls));
    ASSERT_EQ(dialog.list()->count(), 2);
    dialog.list()->setCurrentRow(1);
    calls.accept = false;
    dialog.remove_selected();
    EXPECT_EQ(calls.removed, std::vector<std::string>{"国家通用"});
    EXPECT_EQ(dialog.rows().size(), 2U);
    calls.accept = true;
    dialog.remove_selected();
    ASSERT_EQ(dialog.rows().size(), 1U);
    EXPECT_EQ(dialog.rows()[0].first, "重庆");
}

TEST(ManageUserDictDialog, AnEditCallsBackOnlyForTheHalfThatChanged) {
    Calls calls;
    ManageUserDictDialog dialog(options_for(calls));
    // Same reading, new division: only the division is sent.
    dialog.edit_row(0, "chong2 qing4", {"重", "庆"});
    EXPECT_TRUE(calls.readings.empty());
    ASSERT_EQ(calls.divisions.size(), 1U);
    EXPECT_EQ(calls.divisions[0].second, (std::vector<std::string>{"重", "庆"}));
    EXPECT_EQ(dialog.rows()[0].second.segments(), (std::vector<std::string>{"重", "庆"}));

    // A refused half keeps its old value in the row.
    calls.accept = false;
    dialog.edit_row(0, "zhong4 qing4", {"重", "庆"});
    ASSERT_EQ(calls.readings.size(), 1U);
    EXPECT_EQ(dialog.rows()[0].second.reading(), "chong2 qing4");
}

TEST(ManageUserDictDialog, AnEmptyDictionaryOffersNothingToEditOrRemove) {
    Calls calls;
    ManageUserDictOptions options = options_for(calls);
    options.entries.clear();
    ManageUserDictDialog dialog(std::move(options));
    dialog.remove_selected();
    EXPECT_TRUE(calls.removed.empty());
    // No rows: the explanation line shows instead, and the row buttons are off.
    EXPECT_EQ(dialog.list()->count(), 0);
    EXPECT_TRUE(dialog.empty_label()->isVisibleTo(&dialog));
    EXPECT_EQ(dialog.empty_label()->focusPolicy(), Qt::StrongFocus);
    EXPECT_FALSE(dialog.edit_button()->isEnabled());
    EXPECT_FALSE(dialog.remove_button()->isEnabled());
    EXPECT_EQ(dialog.focusWidget(), dialog.list());
}

TEST(ManageUserDictDialog, EveryControlHasANameForScreenReaders) {
    kelvara_test::ScopedLocale english("en_US");
    Calls calls;
    ManageUserDictDialog dialog(options_for(calls));
    EXPECT_EQ(kelvara_test::unnamed_focusable_widgets(dialog), std::vector<std::string>{});
}

std::vector<QString> announced(const kelvara_test::AccessibilityCapture& capture) {
    std::vector<QString> out;
    for (const auto& event : capture.announcements()) out.push_back(event.text);
    return out;
}

QString said(const char* key, const std::string& surface) {
    return kelvara_ide::i18n::qtr(key, {{"surface", surface}});
}

TEST(ManageUserDictDialog, TheKeyboardAloneRemovesAndEditsAndEveryOutcomeIsAnnounced) {
    kelvara_test::ScopedLocale english("en_US");
    kelvara_test::AccessibilityCapture capture;
    Calls calls;
    ManageUserDictDialog dialog(options_for(calls));
    dialog.show();
    dialog.list()->setFocus();

    // Enter on a row opens the entry editor over both halves.
    std::vector<std::pair<QString, QString>> answers = {{"zhong4 qing4", "重 庆"}};
    std::vector<std::pair<QString, QString>> shown;
    kelvara_test::ScopedPrompt prompt([&](QDialog& asked) {
        auto* entry = qobject_cast<kelvara_ide::ui::dialogs::UserDictEntryDialog*>(&asked);
        if (entry == nullptr || answers.empty()) return 0;
        shown.emplace_back(entry->reading_edit()->text(), entry->segments_edit()->text());
        entry->reading_edit()->setText(answers.front().first);
        entry->segments_edit()->setText(answers.front().second);
        answers.erase(answers.begin());
        return static_cast<int>(QDialog::Accepted);
    });
    dialog.list()->setCurrentRow(0);
    QTest::keyClick(dialog.list(), Qt::Key_Return);
    EXPECT_EQ(shown, (std::vector<std::pair<QString, QString>>{{"chong2 qing4", ""}}));
    EXPECT_TRUE(dialog.isVisible());  // Enter edited; it did not press Close
    EXPECT_EQ(calls.readings,
              (std::vector<std::pair<std::string, std::string>>{{"重庆", "zhong4 qing4"}}));
    ASSERT_EQ(calls.divisions.size(), 1U);
    EXPECT_EQ(calls.divisions[0].second, (std::vector<std::string>{"重", "庆"}));
    EXPECT_EQ(dialog.rows()[0].second, DictEntry("zhong4 qing4", {"重", "庆"}));

    // A refused edit says the word was kept as it was.
    calls.accept = false;
    answers = {{"chong2 qing4", "重 庆"}};
    QTest::keyClick(dialog.list(), Qt::Key_Return);
    EXPECT_EQ(dialog.rows()[0].second.reading(), "zhong4 qing4");

    // Delete removes the current row; a refusal keeps it.
    QTest::keyClick(dialog.list(), Qt::Key_Delete);
    EXPECT_EQ(dialog.rows().size(), 2U);
    calls.accept = true;
    QTest::keyClick(dialog.list(), Qt::Key_Delete);
    dialog.list()->setCurrentRow(0);
    QTest::keyClick(dialog.list(), Qt::Key_Delete);
    EXPECT_TRUE(dialog.rows().empty());
    EXPECT_EQ(calls.removed, (std::vector<std::string>{"重庆", "重庆", "国家通用"}));
    // The row buttons grey out and focus stays on the list.
    int greyed = 0;
    for (const char* key : {"dialog.user_dict.edit", "dialog.user_dict.remove"}) {
        for (auto* button : dialog.findChildren<QPushButton*>()) {
            if (button->text() != kelvara_ide::i18n::qtr(key)) continue;
            EXPECT_FALSE(button->isEnabled()) << key;
            ++greyed;
        }
    }
    EXPECT_EQ(greyed, 2);
    EXPECT_EQ(dialog.focusWidget(), dialog.list());

    EXPECT_EQ(
        announced(capture),
        (std::vector<QString>{
            said("dialog.user_dict.updated", "重庆"), said("dialog.user_dict.unchanged", "重庆"),
            said("dialog.user_dict.unchanged", "重庆"), said("dialog.user_dict.removed", "重庆"),
            said("dialog.user_dict.removed", "国家通用")}));
}

TEST(ManageUserDictDialog, RowsNameOnlyThePinnedHalves) {
    kelvara_test::ScopedLocale english("en_US");
    Calls calls;
    ManageUserDictOptions options = options_for(calls);
    options.entries = {{"重庆", DictEntry("chong2 qing4", {"重", "庆"})},
                       {"重庆市", DictEntry("chong2 qing4 shi4")},
                       {"国家通用", DictEntry("", {"国家", "通用"})},
                       {"空", DictEntry()}};
    ManageUserDictDialog dialog(std::move(options));
    std::vector<QString> texts;
    for (int row = 0; row < dialog.list()->count(); ++row) {
        texts.push_back(dialog.list()->item(row)->text());
    }
    EXPECT_EQ(texts, (std::vector<QString>{"重庆: reading chong2 qing4\uff1bdivision 重 庆",
                                           "重庆市: reading chong2 qing4 shi4",
                                           "国家通用: division 国家 通用", "空: "}));
    EXPECT_EQ(dialog.surfaces(), (std::vector<std::string>{"重庆", "重庆市", "国家通用", "空"}));
    EXPECT_EQ(dialog.list()->currentRow(), 0);
    // The first entry is named when the focus is there: made current before
    // the focus came, the list was heard without it.
    EXPECT_TRUE(dialog.list()->property("kelvara_speaks_current_on_focus").toBool());
    EXPECT_EQ(dialog.list()->selectedItems().size(), 1);
    EXPECT_TRUE(dialog.edit_button()->isEnabled());
    EXPECT_EQ(dialog.row_for("国家通用"), dialog.list()->item(2));
    EXPECT_EQ(dialog.row_for("重"), nullptr);
    EXPECT_FALSE(dialog.empty_label()->isVisibleTo(&dialog));
    EXPECT_TRUE(dialog.close_button()->isDefault());
}

TEST(ManageUserDictDialog, AnEditSendsTheChangedHalvesReadingFirst) {
    kelvara_test::ScopedLocale english("en_US");
    Calls calls;
    std::vector<std::string> order;
    ManageUserDictOptions options = options_for(calls);
    options.entries = {{"重庆", DictEntry("chong2 qing4", {"重", "庆"})}};
    options.on_set_reading = [&](const std::string&, const std::string& reading) {
        order.push_back("reading " + reading);
        return true;
    };
    options.on_set_segments = [&](const std::string&, const std::vector<std::string>& pieces) {
        order.push_back("division " + std::to_string(pieces.size()));
        return false;
    };
    ManageUserDictDialog dialog(std::move(options));
    QListWidgetItem* row = dialog.row_for("重庆");
    // Unchanged: nothing is sent and the row stays.
    dialog.apply_edit(row, "chong2 qing4", {"重", "庆"});
    EXPECT_TRUE(order.empty());
    // The reading cleared and the division refused: the row keeps the old
    // division and drops the reading.
    dialog.apply_edit(row, "", {"重庆"});
    EXPECT_EQ(order, (std::vector<std::string>{"reading ", "division 1"}));
    EXPECT_EQ(row->text(), QString("重庆: division 重 庆"));
    EXPECT_EQ(dialog.rows()[0].second, DictEntry("", {"重", "庆"}));
}

TEST(ManageUserDictDialog, ACancelledEntryEditorSendsNothing) {
    Calls calls;
    ManageUserDictDialog dialog(options_for(calls));
    kelvara_test::ScopedPrompt prompt([](QDialog& asked) {
        if (auto* entry = qobject_cast<kelvara_ide::ui::dialogs::UserDictEntryDialog*>(&asked)) {
            entry->reading_edit()->setText("zhong4 qing4");
        }
        return static_cast<int>(QDialog::Rejected);
    });
    dialog.edit_button()->click();
    EXPECT_EQ(prompt.fake().asked.size(), 1U);
    EXPECT_TRUE(calls.readings.empty());
    EXPECT_TRUE(calls.divisions.empty());
}

}  // namespace
