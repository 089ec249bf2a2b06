#include <gtest/gtest.h>

#include <QListWidget>
#include <string>
#include <vector>

#include "kelvara_ide/ui/dialogs/manage_user_dict_dialog.hpp"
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
    EXPECT_EQ(dialog.list()->count(), 1);  // the explanation row
}

TEST(ManageUserDictDialog, EveryControlHasANameForScreenReaders) {
    kelvara_test::ScopedLocale english("en_US");
    Calls calls;
    ManageUserDictDialog dialog(options_for(calls));
    EXPECT_EQ(kelvara_test::unnamed_focusable_widgets(dialog), std::vector<std::string>{});
}

}  // namespace
