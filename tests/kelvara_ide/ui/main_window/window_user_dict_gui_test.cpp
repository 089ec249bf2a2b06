#include <gtest/gtest.h>

#include <QDialog>
#include <QStatusBar>
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "kelvara/core/json.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/domain/preferences.hpp"
#include "kelvara_ide/domain/user_dict.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/controllers/project_controller.hpp"
#include "kelvara_ide/ui/dialogs/manage_user_dict_dialog.hpp"
#include "kelvara_ide/ui/main_window/dictionary_commits.hpp"
#include "kelvara_ide/ui/main_window/session.hpp"
#include "kelvara_ide/ui/main_window/user_dict_flow.hpp"
#include "kelvara_ide/ui/main_window/window.hpp"
#include "open_wait.hpp"
#include "support/studio_scopes.hpp"
#include "tests/kelvara_ide/ui/main_window/window_flows_fixture.hpp"

namespace {

namespace mw = kelvara_ide::ui::main_window;
using kelvara_test::FlowWindowTest;
using kelvara_test::spin_until;

// The cells of current Chinese braille that the cases below need: a
// syllable is its initial's cell, its final's cell and its tone's cell.
const std::map<std::string, std::string> INITIAL_DOTS = {
    {"zh", "34"}, {"ch", "12345"}, {"q", "13"}};
const std::map<std::string, std::string> FINAL_DOTS = {{"ong", "256"}, {"ing", "16"}};
const std::map<char, std::string> TONE_DOTS = {{'1', "1"}, {'2', "2"}, {'3', "3"}, {'4', "23"}};

// One cell as its Unicode braille character.
std::string cell(const std::string& dots) {
    std::uint32_t code = 0x2800;
    for (const char dot : dots) code |= 1U << (dot - '1');
    std::string out;
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
    return out;
}

// "zh" "ong" '4' -> the three cells.
std::string syllable(const std::string& initial, const std::string& final_, char tone) {
    return cell(INITIAL_DOTS.at(initial)) + cell(FINAL_DOTS.at(final_)) + cell(TONE_DOTS.at(tone));
}

class UserDictWindowTest : public FlowWindowTest {
  protected:
    void settle() {
        ASSERT_TRUE(spin_until([&] {
            for (mw::DocumentSession* tab : all()) {
                if (tab->is_braille() && tab->controller().is_busy()) return false;
            }
            return true;
        }));
    }
    static std::string braille_of(mw::DocumentSession& session) {
        const auto snapshot = session.controller().last_snapshot();
        if (!snapshot) return {};
        const auto result = snapshot->result();
        if (!result) return {};
        const auto rendered = result->render(std::string("unicode"));
        const auto* text = std::get_if<kelvara::core::RenderedText>(&rendered);
        return text != nullptr ? text->text : std::string{};
    }
};

const std::string AS_SHIPPED = syllable("ch", "ong", '2') + syllable("q", "ing", '4');
const std::string AS_CORRECTED = syllable("zh", "ong", '4') + syllable("q", "ing", '4');

TEST_F(UserDictWindowTest, AReadingAddedInOneTabRewritesTheBrailleOfEveryOpenTab) {
    const kelvara_test::ScopedLocale locale("en_US");
    // Current braille writes every tone, so each syllable is three cells.
    kelvara_ide::domain::Preferences prefs;
    prefs.default_profile = "cn_current";
    auto& w = make_window(prefs);
    answer_dialogs();
    kelvara_test::open_and_wait(w, write("a.md", "重庆。"));
    kelvara_test::open_and_wait(w, write("b.md", "去重庆"));
    settle();
    const auto tabs = all();
    ASSERT_GE(tabs.size(), 2U);
    mw::DocumentSession& first = *tabs[tabs.size() - 2];
    mw::DocumentSession& second = *tabs[tabs.size() - 1];
    ASSERT_EQ(w.tabs().active(), &second);
    for (auto* tab : {&first, &second}) {
        const std::string braille = braille_of(*tab);
        EXPECT_NE(braille.find(AS_SHIPPED), std::string::npos) << braille;
        EXPECT_EQ(braille.find(AS_CORRECTED), std::string::npos) << braille;
    }

    // From the active tab, through the pinyin editor's dictionary scope.
    kelvara_ide::domain::Override result;
    result.kind = "pinyin";
    result.surface = "重庆";
    result.payload = kelvara::core::Json{{"scope", "dictionary"}, {"pinyin", "zhong4 qing4"}};
    ASSERT_TRUE(mw::is_dictionary_reading(result));
    mw::commit_pinyin_to_dictionary(w, result);
    EXPECT_EQ(status(), kelvara_ide::i18n::qtr("status.pinyin_dict.added", {{"surface", "重庆"}}));
    settle();
    for (auto* tab : {&first, &second}) {
        const std::string braille = braille_of(*tab);
        EXPECT_NE(braille.find(AS_CORRECTED), std::string::npos) << braille;
        EXPECT_EQ(braille.find(AS_SHIPPED), std::string::npos) << braille;
        EXPECT_FALSE(tab->is_dirty());
    }

    // A tab opened afterwards starts with the correction.
    kelvara_test::open_and_wait(w, write("c.md", "重庆"));
    settle();
    EXPECT_NE(braille_of(*all().back()).find(AS_CORRECTED), std::string::npos);

    // Removed again in the manager, every tab goes back to the shipped
    // reading.
    answer_dialogs([](QDialog& dialog) {
        if (auto* manager =
                qobject_cast<kelvara_ide::ui::dialogs::ManageUserDictDialog*>(&dialog)) {
            manager->remove_selected();
        }
        return 0;
    });
    w.window_actions().manage_user_dict_action->trigger();
    settle();
    for (auto* tab : all()) {
        EXPECT_NE(braille_of(*tab).find(AS_SHIPPED), std::string::npos) << braille_of(*tab);
    }
    // The file is written in the background; the window waits for it on close.
    w.wait_for_user_dict_saves();
    EXPECT_TRUE(kelvara_ide::domain::user_dict::load_user_dict(scratch_.path() / "dict.json")
                    .items()
                    .empty());
}

TEST_F(UserDictWindowTest, ADivisionTickedInAnEditorReachesEveryTabsSegmenter) {
    const kelvara_test::ScopedLocale locale("en_US");
    auto& w = make_window();
    answer_dialogs();
    kelvara_test::open_and_wait(w, write("a.md", "中华人民"));
    kelvara_test::open_and_wait(w, write("b.md", "人民"));
    settle();
    kelvara_ide::domain::Override split;
    split.kind = "split";
    split.surface = "中华人民";
    split.payload =
        kelvara::core::Json{{"pieces", {"中华", "人民"}}, {"add_to_dictionary", {"中华", "人民"}}};
    const auto stored = mw::consume_dictionary_division(w, split);
    EXPECT_EQ(stored.payload, (kelvara::core::Json{{"pieces", {"中华", "人民"}}}));
    EXPECT_FALSE(stored.payload.contains("add_to_dictionary"));
    EXPECT_EQ(status(),
              kelvara_ide::i18n::qtr("status.user_dict.division_added", {{"surface", "中华人民"}}));
    for (auto* tab : all()) {
        EXPECT_EQ(tab->controller().pipeline()->user_seg_dict().at("中华人民"),
                  (std::vector<std::string>{"中华", "人民"}));
    }
}

}  // namespace
