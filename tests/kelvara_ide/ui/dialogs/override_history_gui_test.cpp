#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <string>
#include <vector>

#include "kelvara_ide/ui/dialogs/override_history.hpp"
#include "support/studio_scopes.hpp"
#include "support/unnamed_widgets.hpp"

namespace {

namespace domain = kelvara_ide::domain;
using domain::Override;
using domain::OverrideStatus;
using kelvara_ide::ui::dialogs::OverrideHistoryDialog;

domain::DateTime at(int hour, int microsecond = 0) {
    return {.year = 2025,
            .month = 3,
            .day = 1,
            .hour = hour,
            .minute = 20,
            .second = 30,
            .microsecond = microsecond,
            .offset_minutes = 0};
}

Override version(std::string id, OverrideStatus status, int hour,
                 kelvara::core::Json payload = {{"pinyin", "hang2"}}, std::string kind = "pinyin") {
    Override ov;
    ov.override_id = std::move(id);
    ov.kind = std::move(kind);
    ov.payload = std::move(payload);
    ov.surface = "行";
    ov.status = status;
    ov.created_at = at(1);
    ov.modified_at = at(hour);
    return ov;
}

// v1 (superseded) -> v2 (revoked) -> v3 (in force).
std::vector<Override> chain_of_three() {
    auto v1 = version("ov_1", OverrideStatus::superseded, 8);
    v1.author = domain::Identity{.user_id = "u", .display_name = "local user", .email = {}};
    return {v1, version("ov_2", OverrideStatus::revoked, 9),
            version("ov_3", OverrideStatus::active, 10)};
}

std::string cell(const OverrideHistoryDialog& dialog, int row, int column) {
    return dialog.versions()->topLevelItem(row)->text(column).toStdString();
}
std::string current_id(const OverrideHistoryDialog& dialog) {
    const auto* row = dialog.versions()->currentItem();
    return row == nullptr ? std::string()
                          : row->data(0, OverrideHistoryDialog::ID_ROLE).toString().toStdString();
}

class OverrideHistoryTest : public ::testing::Test {
  protected:
    kelvara_test::ScopedLocale locale_{"en_US"};
};

TEST_F(OverrideHistoryTest, TheFocusedVersionIsCurrentElseTheOldest) {
    struct Case {
        std::string focused;
        std::string current;
        bool restorable;
    };
    for (const Case& c : std::vector<Case>{{"ov_2", "ov_2", true},
                                           {"ov_3", "ov_3", false},
                                           {"", "ov_1", true},
                                           {"ov_none", "ov_1", true}}) {
        OverrideHistoryDialog dialog(chain_of_three(), c.focused);
        EXPECT_EQ(current_id(dialog), c.current) << c.focused;
        EXPECT_EQ(dialog.restore_button()->isEnabled(), c.restorable) << c.focused;
        EXPECT_EQ(dialog.focusWidget(), dialog.versions());
    }
    OverrideHistoryDialog empty({}, "ov_1");
    EXPECT_EQ(empty.versions()->topLevelItemCount(), 0);
    EXPECT_EQ(empty.versions()->currentItem(), nullptr);
    EXPECT_FALSE(empty.restore_button()->isEnabled());
    EXPECT_EQ(empty.focusWidget(), empty.versions());
}

TEST_F(OverrideHistoryTest, RowsShowAuthorLastChangeStatusAndPayloadInChainOrder) {
    OverrideHistoryDialog dialog(chain_of_three(), "ov_3");
    QStringList headers;
    for (int i = 0; i < 4; ++i) headers << dialog.versions()->headerItem()->text(i);
    EXPECT_EQ(headers, (QStringList{"Author", "When", "Status", "Change"}));
    ASSERT_EQ(dialog.versions()->topLevelItemCount(), 3);
    EXPECT_EQ(cell(dialog, 0, 0), "local user");
    EXPECT_EQ(cell(dialog, 1, 0), "?");
    // The modification time, not the creation time.
    EXPECT_EQ(cell(dialog, 1, 1), "2025-03-01T09:20:30+00:00");
    EXPECT_EQ(cell(dialog, 0, 2), "Superseded");
    EXPECT_EQ(cell(dialog, 1, 2), "Revoked");
    EXPECT_EQ(cell(dialog, 2, 2), "Active");
    EXPECT_EQ(dialog.versions()->topLevelItem(1)->data(2, OverrideHistoryDialog::STATUS_ROLE),
              QString("revoked"));
    // Each cell says its own column once; the row's first cell is not the whole row.
    const QTreeWidgetItem* first = dialog.versions()->topLevelItem(0);
    const QString spoken[] = {"Author local user", "When 2025-03-01T08:20:30+00:00",
                              "Status Superseded", "Change hang2"};
    for (int column = 0; column < 4; ++column) {
        EXPECT_EQ(first->data(column, Qt::AccessibleTextRole).toString(), spoken[column]);
    }
    EXPECT_EQ(dialog.windowTitle(), "Override history");
    EXPECT_EQ(dialog.versions()->accessibleName(), "Override history");
    EXPECT_EQ(kelvara_test::unnamed_focusable_widgets(dialog), std::vector<std::string>{});
}

TEST_F(OverrideHistoryTest, TheCellFormattersDegradeInsteadOfFailing) {
    EXPECT_EQ(kelvara_ide::ui::dialogs::format_history_time(std::nullopt), "\u2014");
    EXPECT_EQ(kelvara_ide::ui::dialogs::format_history_time(at(10, 123456)),
              "2025-03-01T10:20:30+00:00");
    EXPECT_EQ(kelvara_ide::ui::dialogs::format_history_status("submitted"), "Pending review");
    EXPECT_EQ(kelvara_ide::ui::dialogs::format_history_status("archived"), "archived");
}

// Each version says its change as the overrides pane's Change column does,
// in either interface, where it read out the stored field names ("left,
// right", "position", "new_source, new_surface") and a split's offsets.
TEST_F(OverrideHistoryTest, EachVersionSaysItsChangeInWords) {
    struct Case {
        std::string kind;
        kelvara::core::Json payload;
        std::string surface;
        std::string change;
        std::string change_zh;
    };
    const std::vector<Case> cases = {
        {"pinyin",
         {{"pinyin", "yin2 hang2"}, {"scope", "document"}},
         "银行",
         "yin2 hang2",
         "yin2 hang2"},
        {"pinyin", kelvara::core::Json::object(), "行", "", ""},
        {"ignore_warning",
         {{"code", "LOW_CONFIDENCE_PINYIN"}},
         "行",
         "LOW_CONFIDENCE_PINYIN",
         "LOW_CONFIDENCE_PINYIN"},
        {"split", {{"split_offsets", {2}}}, "开发人员", "开发 / 人员", "开发 / 人员"},
        {"merge",
         {{"merged_surface", "银行"}, {"count", 2}},
         "银",
         "one word: 银行",
         "合为一词：银行"},
        {"math_source",
         {{"new_source", "latex"}, {"new_surface", "x^2"}},
         "x2",
         "formula now: x^2",
         "公式改为：x^2"},
        {"delete_space",
         {{"left", "开发"}, {"right", "人员"}},
         "开发",
         "written together: 开发人员",
         "连写：开发人员"},
        {"insert_space", {{"position", "before"}}, "人员", "a blank before it", "前面加空格"},
        {"insert_space", {{"position", "after"}}, "开发", "a blank after it", "后面加空格"},
        // Nothing to say in words: the key names, as the Change column does.
        {"split", {{"split_offsets", "2,5"}}, "行", "split_offsets", "split_offsets"},
        {"merge", {{"count", 3}}, "银", "count", "count"},
        {"music_element", kelvara::core::Json::object(), "♩", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind + " " + c.payload.dump());
        Override v = version("ov", OverrideStatus::active, 1, c.payload, c.kind);
        v.surface = c.surface;
        EXPECT_EQ(kelvara_ide::ui::dialogs::format_history_payload(v), c.change);
        // The row says the change after the column's name.
        const auto spoken = [&v] {
            OverrideHistoryDialog dialog({v}, "ov");
            return dialog.versions()->topLevelItem(0)->data(3, Qt::AccessibleTextRole).toString();
        };
        if (!c.change.empty()) {
            EXPECT_EQ(spoken(), QString::fromStdString("Change " + c.change));
        }
        kelvara_test::ScopedLocale chinese("zh_CN");
        EXPECT_EQ(kelvara_ide::ui::dialogs::format_history_payload(v), c.change_zh);
        if (!c.change_zh.empty()) {
            EXPECT_EQ(spoken(), QString::fromStdString("改写内容 " + c.change_zh));
        }
    }
}

// Arriving in the dialog names the version the list lands on, as a move to
// it would: Orca said only "tree", and a chain of one version has no other
// row to move to and back. The toolkit raises no accessibility events on
// the offscreen platform; the list is handed to the helper that names its
// current row when the focus comes (its own test hears the naming), and its
// row is set without a notice of its own before that.
TEST_F(OverrideHistoryTest, TheVersionLandedOnIsNamedWhenTheDialogOpens) {
    for (const std::string focused : {"ov_2", ""}) {
        SCOPED_TRACE(focused);
        OverrideHistoryDialog dialog(chain_of_three(), focused);
        EXPECT_TRUE(dialog.versions()->property("kelvara_speaks_current_on_focus").toBool());
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.versions()->hasFocus(); }, 5000));
        EXPECT_EQ(current_id(dialog), focused.empty() ? "ov_1" : focused);
        EXPECT_TRUE(
            dialog.versions()->selectionModel()->isSelected(dialog.versions()->currentIndex()));
        EXPECT_TRUE(dialog.restore_button()->isEnabled());
    }
}

TEST_F(OverrideHistoryTest, RestoreFollowsTheCurrentRowAndOnlyLeavesTheVersionInForce) {
    OverrideHistoryDialog dialog(chain_of_three(), "ov_3");
    QSignalSpy restore(&dialog, &OverrideHistoryDialog::restore_requested);
    EXPECT_FALSE(dialog.restore_button()->isEnabled());
    dialog.versions()->setCurrentItem(dialog.versions()->topLevelItem(1));
    EXPECT_TRUE(dialog.restore_button()->isEnabled());
    dialog.versions()->setCurrentItem(dialog.versions()->topLevelItem(2));
    EXPECT_FALSE(dialog.restore_button()->isEnabled());
    dialog.versions()->setCurrentItem(dialog.versions()->topLevelItem(0));
    ASSERT_TRUE(dialog.restore_button()->isEnabled());
    dialog.restore_button()->click();
    ASSERT_EQ(restore.count(), 1);
    EXPECT_EQ(restore.at(0).at(0).value<std::string>(), "ov_1");
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    OverrideHistoryDialog closing(chain_of_three(), "ov_1");
    QSignalSpy none(&closing, &OverrideHistoryDialog::restore_requested);
    closing.show();
    auto* close = closing.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Close);
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->text(), "&Close");
    close->click();
    EXPECT_EQ(none.count(), 0);
    EXPECT_EQ(closing.result(), QDialog::Rejected);
}

}  // namespace
