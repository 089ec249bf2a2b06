// The personal-dictionary entry editor: both halves edited together, the
// refusals shown and spoken, and the division's text form both ways.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <string>
#include <vector>

#include "kelvara_ide/ui/dialogs/user_dict_entry.hpp"
#include "support/accessibility_capture.hpp"
#include "support/studio_scopes.hpp"
#include "support/unnamed_widgets.hpp"

namespace {

using kelvara_ide::ui::dialogs::format_segments;
using kelvara_ide::ui::dialogs::parse_segments;
using kelvara_ide::ui::dialogs::UserDictEntryDialog;
using Pieces = std::vector<std::string>;

TEST(UserDictEntry, DivisionsRoundTripThroughTheirTextForm) {
    EXPECT_EQ(format_segments({}), QString());
    EXPECT_EQ(parse_segments(QString()), Pieces{});
    const struct {
        const char* text;
        Pieces pieces;
    } cases[] = {
        {"国家  通用", {"国家", "通用"}},
        {"  重 庆  ", {"重", "庆"}},
        {"国家\u3000通用", {"国家", "通用"}},
        {"国家\u00a0通用\t庆", {"国家", "通用", "庆"}},
        {" \u3000 ", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_segments(QString::fromUtf8(c.text)), c.pieces) << c.text;
    const Pieces division = {"国家", "通用"};
    EXPECT_EQ(format_segments(division), QString("国家 通用"));
    EXPECT_EQ(parse_segments(format_segments(division)), division);
}

TEST(UserDictEntry, TheFormOpensOnTheReadingWithEveryFieldNamed) {
    kelvara_test::ScopedLocale english("en_US");
    UserDictEntryDialog filled("重庆", "chong2 qing4", {"重", "庆"});
    // Selected once the shown dialog's field holds the focus, not while hidden.
    EXPECT_FALSE(filled.reading_edit()->hasSelectedText());
    filled.show();
    QApplication::setActiveWindow(&filled);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return filled.reading_edit()->selectedText() == QString("chong2 qing4"); }, 5000));
    EXPECT_EQ(filled.windowTitle(), QString("Edit dictionary entry"));
    EXPECT_EQ(filled.segments_edit()->text(), QString("重 庆"));
    EXPECT_EQ(filled.focusWidget(), filled.reading_edit());
    EXPECT_EQ(filled.reading_edit()->selectedText(), QString("chong2 qing4"));
    EXPECT_TRUE(filled.ok_button()->isDefault());
    EXPECT_FALSE(filled.error_label()->isVisibleTo(&filled));
    EXPECT_TRUE(kelvara_test::unnamed_focusable_widgets(filled).empty());

    UserDictEntryDialog empty("重庆");
    empty.show();
    EXPECT_EQ(empty.focusWidget(), empty.reading_edit());
    EXPECT_TRUE(empty.reading_edit()->selectedText().isEmpty());
}

TEST(UserDictEntry, OkAcceptsAValidFormAndRefusesTheRestAloud) {
    kelvara_test::ScopedLocale english("en_US");
    const QString empty_message =
        "Fill in a reading, a division, or both. To drop this word, use “Remove selected” in the "
        "list.";
    const struct {
        const char* surface;
        const char* reading;
        const char* division;
        QString refusal;  // null: accepted
        std::string reading_out;
        Pieces pieces_out;
    } cases[] = {
        {"重庆", "", "", empty_message, "", {}},
        {"重庆", "  ", " \u3000", empty_message, "", {}},
        {"重庆", "  chong2 qing4 ", "", QString(), "chong2 qing4", {}},
        {"国家通用", "", "国家  通用", QString(), "", {"国家", "通用"}},
        {"重庆", "", "重庆", QString(), "", {"重庆"}},
        {"重庆", "chong2 qing4", "   ", QString(), "chong2 qing4", {}},
        {"重庆",
         "",
         "重庆 市",
         "The pieces must spell the word: they currently spell “重庆市”, but the word is “重庆”.",
         "",
         {"重庆", "市"}},
        {"a b",
         "",
         "a b",
         "The pieces must spell the word: they currently spell “ab”, but the word is “a b”.",
         "",
         {"a", "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.division);
        kelvara_test::AccessibilityCapture capture;
        UserDictEntryDialog dialog(c.surface);
        dialog.reading_edit()->setText(QString::fromUtf8(c.reading));
        dialog.segments_edit()->setText(QString::fromUtf8(c.division));
        dialog.ok_button()->click();
        EXPECT_EQ(dialog.result_reading(), c.reading_out);
        EXPECT_EQ(dialog.result_segments(), c.pieces_out);
        if (c.refusal.isNull()) {
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_TRUE(capture.announcements().empty());
            continue;
        }
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_TRUE(dialog.error_label()->isVisibleTo(&dialog));
        EXPECT_EQ(dialog.error_label()->text(), c.refusal);
        EXPECT_EQ(dialog.error_label()->accessibleDescription(), c.refusal);
        EXPECT_EQ(dialog.error_label()->focusPolicy(), Qt::StrongFocus);
        ASSERT_EQ(capture.announcements().size(), 1U);
        EXPECT_EQ(capture.announcements().front().text, c.refusal);
        EXPECT_FALSE(capture.announcements().front().assertive);
        // Pressed again still invalid: said again; then fixed: accepted.
        dialog.ok_button()->click();
        EXPECT_EQ(capture.announcements().size(), 2U);
        dialog.segments_edit()->clear();
        dialog.reading_edit()->setText("x1");
        dialog.ok_button()->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
}

}  // namespace
