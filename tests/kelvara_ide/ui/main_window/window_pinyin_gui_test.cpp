// A pinyin override through the window, as a proofreader makes one: the
// reading chosen in the editor reaches the braille, an edit supersedes it,
// the history viewer lists both versions and restores the earlier one, and
// the project keeps it across saving and reopening. Document scope reaches
// every same word; dictionary scope moves the reading to the personal
// dictionary. Expected braille is written from the braille code
// (current Chinese braille: 银 yin2 = 126 2; h and x = 125, ang = 236,
// ing = 16; tone 2 = 2, tone 4 = 23).
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTreeWidget>
#include <QUndoStack>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kelvara_ide/core/override_handlers.hpp"
#include "kelvara_ide/domain/project.hpp"
#include "kelvara_ide/domain/user_dict.hpp"
#include "kelvara_ide/llm/llm.hpp"
#include "kelvara_ide/llm/secret.hpp"
#include "kelvara_ide/ui/controllers/commands.hpp"
#include "kelvara_ide/ui/dialogs/override_history.hpp"
#include "kelvara_ide/ui/dialogs/pinyin_editor.hpp"
#include "kelvara_ide/ui/mapping/ir_tree.hpp"
#include "kelvara_ide/ui/panes/builtin/braille.hpp"
#include "kelvara_ide/ui/panes/builtin/ir.hpp"
#include "kelvara_ide/ui/panes/builtin/overrides.hpp"
#include "kelvara_ide/ui/plugins/overrides/builtin/pinyin.hpp"
#include "support/accessibility_capture.hpp"
#include "support/local_http_server.hpp"
#include "support/prompt_fake.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/test_support.hpp"
#include "window_fixture.hpp"

namespace {

namespace domain = kelvara_ide::domain;
namespace mw = kelvara_ide::ui::main_window;
namespace builtin = kelvara_ide::ui::panes::builtin;
namespace dialogs = kelvara_ide::ui::dialogs;
using kelvara_ide::ui::plugins::overrides::builtin::PinyinOverrideHandler;
using kelvara_test::spin_until;

const std::string YIN2 = "126-2";
const std::string HANG2 = "125-236-2";
const std::string XING2 = "125-16-2";
const std::string HANG4 = "125-236-23";

QString cells(const std::string& dots) {
    return QString::fromStdString(kelvara_test::braille_of_dots(dots));
}
// 银 read yin2, then 行 read as `second`.
QString yinhang(const std::string& second) { return cells(YIN2 + "-" + second); }

int count_of(const QString& text, const QString& part) {
    return static_cast<int>(text.count(part));
}

// The prompt's answer to the pinyin editor: a reading and a scope index.
kelvara_test::FakePrompt::Answer editor_answer(std::string reading, int scope_index) {
    return [reading, scope_index](QDialog& dialog) {
        auto* editor = qobject_cast<dialogs::PinyinEditorDialog*>(&dialog);
        if (editor == nullptr) return int(QDialog::Rejected);
        editor->pinyin_edit()->setText(QString::fromStdString(reading));
        editor->scope_combo()->setCurrentIndex(scope_index);
        return int(QDialog::Accepted);
    };
}

// A window on a document of `profile` with only the pinyin handler
// registered; the registry is put back after.
class PinyinHandlerWindowTest : public kelvara_test::WindowTest {
  protected:
    void set_up_with(const std::string& profile) {
        WindowTest::SetUp();
        saved_handlers_ = kelvara_ide::core::override_registry().snapshot();
        kelvara_ide::core::override_registry().clear();
        kelvara_ide::ui::plugins::overrides::builtin::register_pinyin_handler();
        kelvara_ide::domain::Preferences prefs;
        prefs.default_profile = profile;
        make_window(prefs);
    }
    void TearDown() override {
        WindowTest::TearDown();
        kelvara_ide::core::override_registry().restore(saved_handlers_);
    }
    kelvara_ide::core::OverrideSnapshot saved_handlers_;
};

class WindowPinyinTest : public PinyinHandlerWindowTest {
  protected:
    void SetUp() override { set_up_with("cn_current"); }

    mw::DocumentSession& doc() { return *window().active_session(); }
    QString braille(mw::DocumentSession& session) {
        auto* pane = qobject_cast<builtin::BraillePane*>(session.panes().at("braille"));
        return pane == nullptr ? QString() : pane->toPlainText();
    }
    builtin::OverridesPane& overrides_pane() {
        return *qobject_cast<builtin::OverridesPane*>(doc().panes().at("overrides"));
    }
    // Waits until the tab's braille holds `part` `times` times, compiling done.
    bool braille_shows(mw::DocumentSession& session, const QString& part, int times = 1) {
        return spin_until([&] {
            return !session.controller().is_compiling() &&
                   count_of(braille(session), part) == times;
        });
    }
    void type(const std::string& text) {
        type_into(doc(), text);
        ASSERT_TRUE(spin_until([&] {
            const auto& shown = doc().controller().last_snapshot();
            return shown && shown->ir && !shown->ir->blocks.empty() &&
                   !doc().controller().is_compiling() && !braille(doc()).isEmpty();
        }));
    }
    // The context the override flow gives the handler for the index-th
    // inline node of the first block.
    kelvara_ide::core::OverrideContext word_context(std::size_t index) {
        const auto ir = doc().controller().last_snapshot()->ir;
        const auto& node = ir->blocks.at(0)->inlines.at(index);
        return {.payload = node,
                .warning = std::nullopt,
                .block_path = {0, static_cast<std::int64_t>(index)},
                .surface = node->surface,
                .source_span = node->span,
                .existing_override = nullptr,
                .extras = kelvara_ide::core::EditorExtras{
                    {"occurrence_count", domain::count_surface_occurrences(*ir, node->surface)}}};
    }
    // Opens the editor on a word as the IR pane's gesture does and records
    // its result as a new override.
    std::optional<domain::Override> add_through_editor(std::size_t index, std::string reading,
                                                       int scope_index) {
        kelvara_test::ScopedPrompt prompt(editor_answer(std::move(reading), scope_index));
        PinyinOverrideHandler handler;
        const auto made = handler.open_editor(window().dialog_parent(), word_context(index));
        kelvara_test::flush_deferred_deletes();
        if (!made) return std::nullopt;
        doc().undo_stack().push(
            new kelvara_ide::ui::controllers::AddOverrideCommand(&doc().controller(), *made));
        return *made;
    }
    std::vector<domain::Override> active_pinyin() {
        std::vector<domain::Override> out;
        for (const auto& record : doc().controller().overrides()) {
            if (record.kind == "pinyin" && record.status == domain::OverrideStatus::active) {
                out.push_back(record);
            }
        }
        return out;
    }
};

TEST_F(WindowPinyinTest, AWordReadingLandsSupersedesRestoresAndSurvivesReopening) {
    type("银行");
    ASSERT_TRUE(braille_shows(doc(), yinhang(HANG2))) << "the engine's own reading";

    const auto first = add_through_editor(0, "yin2 xing2", 0);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->payload, (kelvara::core::Json{{"pinyin", "yin2 xing2"}}));
    ASSERT_TRUE(braille_shows(doc(), yinhang(XING2)));
    EXPECT_EQ(count_of(braille(doc()), yinhang(HANG2)), 0);

    // Editing it from the overrides pane goes through the window's flow and
    // supersedes the first version.
    {
        kelvara_test::ScopedPrompt prompt(editor_answer("yin2 hang4", 0));
        Q_EMIT overrides_pane().edit_requested(first->override_id);
        ASSERT_TRUE(spin_until([&] { return !prompt.fake().asked.empty(); }));
        kelvara_test::flush_deferred_deletes();
    }
    ASSERT_TRUE(braille_shows(doc(), yinhang(HANG4)));
    const auto active = active_pinyin();
    ASSERT_EQ(active.size(), 1u);
    EXPECT_EQ(active[0].supersedes, first->override_id);
    EXPECT_EQ(active[0].payload.at("pinyin"), "yin2 hang4");

    // The history lists both versions, oldest first; restoring the first one
    // puts its reading back in force.
    std::vector<std::string> listed;
    {
        kelvara_test::ScopedPrompt prompt([&](QDialog& dialog) {
            auto* history = qobject_cast<dialogs::OverrideHistoryDialog*>(&dialog);
            if (history == nullptr) return int(QDialog::Rejected);
            QTreeWidget* rows = history->versions();
            for (int i = 0; i < rows->topLevelItemCount(); ++i) {
                listed.push_back(rows->topLevelItem(i)->text(3).toStdString());
            }
            rows->setCurrentItem(rows->topLevelItem(0));
            history->restore_button()->click();
            return history->result();
        });
        overrides_pane().open_history_dialog(active[0].override_id);
        kelvara_test::flush_deferred_deletes();
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"yin2 xing2", "yin2 hang4"}));
    ASSERT_TRUE(braille_shows(doc(), yinhang(XING2)));
    const auto restored = active_pinyin();
    ASSERT_EQ(restored.size(), 1u);
    EXPECT_EQ(restored[0].payload.at("pinyin"), "yin2 xing2");

    // Saved and opened again, the reading in force is the restored one.
    const auto path = scratch_.path() / "bank.kvr";
    window().write_kvr_bundle(doc(), path);
    const auto reloaded = domain::project::load_bundle(path);
    ASSERT_EQ(reloaded.documents().size(), 1u);
    std::size_t in_force = 0;
    for (const auto& record : reloaded.documents()[0].overrides) {
        if (record.status == domain::OverrideStatus::active) {
            ++in_force;
            EXPECT_EQ(record.payload.at("pinyin"), "yin2 xing2");
        }
    }
    EXPECT_EQ(in_force, 1u);
    EXPECT_GE(reloaded.documents()[0].overrides.size(), 2u) << "the versions travel with it";
    kelvara_test::open_and_wait(window(), path);
    mw::DocumentSession& reopened = *window().active_session();
    ASSERT_NE(&reopened, nullptr);
    EXPECT_TRUE(braille_shows(reopened, yinhang(XING2)));
}

TEST_F(WindowPinyinTest, ADocumentWideReadingReachesEverySameWord) {
    type("银行和银行");
    ASSERT_TRUE(braille_shows(doc(), yinhang(HANG2), 2));
    const auto made = add_through_editor(0, "yin2 xing2", 1);
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(made->payload,
              (kelvara::core::Json{{"pinyin", "yin2 xing2"}, {"scope", "document"}}));
    EXPECT_TRUE(braille_shows(doc(), yinhang(XING2), 2));
    EXPECT_EQ(count_of(braille(doc()), yinhang(HANG2)), 0);
}

TEST_F(WindowPinyinTest, AWordReadingOnlyReachesItsOwnOccurrence) {
    type("银行和银行");
    ASSERT_TRUE(braille_shows(doc(), yinhang(HANG2), 2));
    ASSERT_TRUE(add_through_editor(0, "yin2 xing2", 0).has_value());
    EXPECT_TRUE(braille_shows(doc(), yinhang(XING2), 1));
    EXPECT_EQ(count_of(braille(doc()), yinhang(HANG2)), 1);
}

TEST_F(WindowPinyinTest, TheDictionaryScopeMovesTheReadingToThePersonalDictionary) {
    type("银行");
    const auto first = add_through_editor(0, "yin2 xing2", 0);
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(braille_shows(doc(), yinhang(XING2)));
    {
        kelvara_test::ScopedPrompt prompt(editor_answer("yin2 xing2", 2));
        Q_EMIT overrides_pane().edit_requested(first->override_id);
        ASSERT_TRUE(spin_until([&] { return !prompt.fake().asked.empty(); }));
        kelvara_test::flush_deferred_deletes();
    }
    ASSERT_TRUE(spin_until([&] { return active_pinyin().empty(); }));
    // Written in the background.
    window().wait_for_user_dict_saves();
    const auto saved = domain::user_dict::load_user_dict(scratch_.path() / "dict.json");
    EXPECT_EQ(saved.reading_of("银行"), std::optional<std::string>("yin2 xing2"));
    // The dictionary now gives the reading the override gave.
    EXPECT_TRUE(braille_shows(doc(), yinhang(XING2)));
}

// A provider standing for the user's endpoint: it keeps the question it was
// asked (on the request's own thread) and answers one reading.
class RecordingProvider : public kelvara_ide::llm::LLMProvider {
  public:
    std::string name() const override { return "recording"; }
    kelvara_ide::llm::LLMResponse complete(const kelvara_ide::llm::LLMRequest& request) override {
        std::lock_guard lock(mutex);
        asked.push_back(request);
        return {.text = R"({"pinyin": "yin2  xing2", "reason": "a row of stars"})"};
    }
    std::mutex mutex;
    std::vector<kelvara_ide::llm::LLMRequest> asked;
};

TEST_F(WindowPinyinTest, TheAssistantJudgesTheWordInItsContextForReview) {
    auto& registry = kelvara_ide::llm::llm_provider_registry();
    const auto saved = registry.snapshot();
    auto provider = std::make_shared<RecordingProvider>();
    registry.register_item(provider);
    domain::Preferences prefs = window().preferences();
    prefs.llm_enabled = true;
    prefs.llm_base_url = "https://LLM.example.org:8443/v1";
    prefs.llm_model = "judge-1";
    window().update_preferences(prefs);
    type("我去银行取钱");
    std::size_t index = 0;
    const auto ir = doc().controller().last_snapshot()->ir;
    while (index < ir->blocks.at(0)->inlines.size() &&
           ir->blocks.at(0)->inlines[index]->surface != "银行") {
        ++index;
    }
    ASSERT_LT(index, ir->blocks.at(0)->inlines.size()) << "segmented as one word";

    kelvara_test::AccessibilityCapture capture;
    QString status;
    kelvara_test::ScopedPrompt prompt([&](QDialog& dialog) {
        auto* editor = qobject_cast<dialogs::PinyinEditorDialog*>(&dialog);
        if (editor == nullptr || editor->ai_button() == nullptr) return int(QDialog::Rejected);
        editor->ai_button()->click();
        if (!spin_until([&] { return editor->pinyin_edit()->text() == "yin2 xing2"; })) {
            return int(QDialog::Rejected);
        }
        status = editor->ai_status()->text();
        return int(QDialog::Accepted);
    });
    PinyinOverrideHandler handler;
    const auto made = handler.open_editor(window().dialog_parent(), word_context(index));
    kelvara_test::flush_deferred_deletes();
    ASSERT_NE(made, nullptr) << "the assistant was offered and answered";
    EXPECT_EQ(status, "AI suggests: yin2 xing2 (a row of stars)");
    {
        std::lock_guard lock(provider->mutex);
        ASSERT_EQ(provider->asked.size(), 1u);
        const auto& question = provider->asked[0];
        EXPECT_EQ(question.model, "judge-1");
        ASSERT_EQ(question.messages.size(), 2u);
        EXPECT_NE(question.messages[1].content.find("语境：我去【银行】取钱"), std::string::npos)
            << question.messages[1].content;
        EXPECT_NE(question.messages[1].content.find("词语：银行"), std::string::npos);
    }
    bool disclosed = false;
    for (const auto& event : capture.announcements()) {
        if (event.text == "Sending content to the AI service (llm.example.org)…") disclosed = true;
    }
    EXPECT_TRUE(disclosed);
    doc().undo_stack().push(
        new kelvara_ide::ui::controllers::AddOverrideCommand(&doc().controller(), *made));
    EXPECT_TRUE(braille_shows(doc(), yinhang(XING2)));
    registry.restore(saved);
}

TEST_F(WindowPinyinTest, TheBuiltInAssistantAsksTheLocalEndpointAndTheUserDecides) {
    kelvara_test::ScratchDir config("pinyin_llm_config");
    const kelvara_test::ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
    ASSERT_TRUE(kelvara_ide::llm::LLMSecretStore().save_key("sk-local-test"));
    kelvara_test::LocalHttpServer server(
        [](const kelvara_test::SeenHttpRequest&) {
            return kelvara_test::PlannedHttpReply{
                .body = R"({"choices": [{"message": {"role": "assistant", "content": )"
                        R"("Sure: {\"pinyin\": \"yin2 xing2\", \"reason\": \"stars\"}"}}]})"};
        },
        4, std::chrono::seconds(60));
    domain::Preferences prefs = window().preferences();
    prefs.llm_enabled = true;
    prefs.llm_base_url = server.base_url() + "/v1";
    prefs.llm_model = "judge-local";
    window().update_preferences(prefs);
    type("我去银行取钱");
    std::size_t index = 0;
    const auto ir = doc().controller().last_snapshot()->ir;
    while (index < ir->blocks.at(0)->inlines.size() &&
           ir->blocks.at(0)->inlines[index]->surface != "银行") {
        ++index;
    }
    ASSERT_LT(index, ir->blocks.at(0)->inlines.size());

    // The proposal fills the field; dismissing the editor adopts nothing.
    for (const int answer : {int(QDialog::Rejected), int(QDialog::Accepted)}) {
        QString filled;
        kelvara_test::ScopedPrompt prompt([&](QDialog& dialog) {
            auto* editor = qobject_cast<dialogs::PinyinEditorDialog*>(&dialog);
            if (editor == nullptr || editor->ai_button() == nullptr) return int(QDialog::Rejected);
            editor->ai_button()->click();
            spin_until([&] { return editor->pinyin_edit()->text() == "yin2 xing2"; });
            filled = editor->pinyin_edit()->text();
            return answer;
        });
        PinyinOverrideHandler handler;
        const auto made = handler.open_editor(window().dialog_parent(), word_context(index));
        kelvara_test::flush_deferred_deletes();
        EXPECT_EQ(filled, "yin2 xing2");
        EXPECT_EQ(made != nullptr, answer == int(QDialog::Accepted));
    }
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer sk-local-test");
    EXPECT_NE(seen[0].body.find("\"model\": \"judge-local\""), std::string::npos);
}

TEST_F(WindowPinyinTest, WithoutAUsableProviderTheEditorOffersNoAssistant) {
    // No key stored for this user.
    kelvara_test::ScratchDir config("pinyin_llm_no_key");
    const kelvara_test::ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
    domain::Preferences prefs = window().preferences();
    prefs.llm_enabled = true;
    prefs.llm_base_url = "https://llm.example.org/v1";
    window().update_preferences(prefs);
    type("银行");
    bool offered = true;
    kelvara_test::ScopedPrompt prompt([&](QDialog& dialog) {
        auto* editor = qobject_cast<dialogs::PinyinEditorDialog*>(&dialog);
        if (editor != nullptr) offered = editor->ai_button() != nullptr;
        return int(QDialog::Rejected);
    });
    PinyinOverrideHandler handler;
    EXPECT_EQ(handler.open_editor(window().dialog_parent(), word_context(0)), nullptr);
    kelvara_test::flush_deferred_deletes();
    EXPECT_FALSE(offered);
}

// What a proofreader hears of a reading correction follows the document's
// profile: pinyin in a Chinese document, the kana reading in a Japanese one.
struct ReadingLabelCase {
    std::string profile;
    std::string word;
    std::string reading;
    QString title;
    QString field;
    QString status;
    // The same correction as the undo and redo reports name it.
    QString undone;
    // The undo step's own name.
    QString step;
    // What the overrides pane says of itself.
    QString pane_description;
};

class WindowReadingLabelTest : public PinyinHandlerWindowTest,
                               public ::testing::WithParamInterface<ReadingLabelCase> {
  protected:
    void SetUp() override { set_up_with(GetParam().profile); }
};

TEST_P(WindowReadingLabelTest, ReturnOnAWordNamesTheReadingOfTheProfileLanguage) {
    const ReadingLabelCase& c = GetParam();
    mw::DocumentSession& doc = *window().active_session();
    type_into(doc, c.word);
    ASSERT_TRUE(spin_until([&] {
        const auto& shown = doc.controller().last_snapshot();
        return shown && shown->ir && !shown->ir->blocks.empty() && !doc.controller().is_compiling();
    }));
    const auto snap = doc.controller().last_snapshot();
    const void* wanted = snap->ir->blocks.at(0)->inlines.at(0).get();
    std::optional<kelvara_ide::ui::mapping::IrTreeNode> row;
    for (auto& node :
         kelvara_ide::ui::mapping::expand_ir_node(snap->ir_roots.at(0), snap->leaves)) {
        if (kelvara_ide::ui::mapping::payload_identity(node.payload) == wanted) row = node;
    }
    ASSERT_TRUE(row.has_value());

    QString title;
    QString field;
    kelvara_test::ScopedPrompt prompt([&](QDialog& dialog) {
        auto* editor = qobject_cast<dialogs::PinyinEditorDialog*>(&dialog);
        if (editor == nullptr) return int(QDialog::Rejected);
        title = editor->windowTitle();
        field = editor->pinyin_edit()->accessibleName();
        editor->pinyin_edit()->setText(QString::fromStdString(c.reading));
        return int(QDialog::Accepted);
    });
    auto* ir = qobject_cast<builtin::IrPane*>(doc.panes().at("ir"));
    ASSERT_NE(ir, nullptr);
    Q_EMIT ir->node_activated(*row);
    ASSERT_TRUE(spin_until([&] { return !prompt.fake().asked.empty(); }));
    kelvara_test::flush_deferred_deletes();
    EXPECT_EQ(title, c.title);
    EXPECT_EQ(field, c.field);
    EXPECT_EQ(window().statusBar()->currentMessage(), c.status);
    // Only the words change: the record stays a pinyin override.
    const auto stored = doc.controller().overrides();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].kind, "pinyin");
    EXPECT_EQ(stored[0].payload.at("pinyin"), c.reading);
    auto* pane = qobject_cast<builtin::OverridesPane*>(doc.panes().at("overrides"));
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(spin_until([&] { return pane->topLevelItemCount() == 1; }));
    EXPECT_EQ(pane->topLevelItem(0)->text(0), c.title);
    EXPECT_EQ(pane->accessibleDescription(), c.pane_description);

    // The IR row's menu and the undo and redo reports name the correction
    // the same way.
    QMenu* menu = window().build_ir_context_menu(*row);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->actions().front()->text(), c.title);
    delete menu;
    EXPECT_EQ(doc.undo_stack().undoText(), c.step);
    ir->setFocus();  // no text widget's own history takes the step
    window().dispatch_undo();
    EXPECT_EQ(window().statusBar()->currentMessage(), QStringLiteral("Undid ") + c.undone);
    window().dispatch_redo();
    EXPECT_EQ(window().statusBar()->currentMessage(), QStringLiteral("Redid ") + c.undone);
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, WindowReadingLabelTest,
    ::testing::Values(
        ReadingLabelCase{"cn_current", "银行", "yin2 xing2", "Pinyin override",
                         "Pinyin:", QString::fromUtf8("Added pinyin override for '银行'"),
                         QString::fromUtf8("pinyin override for '银行'"),
                         QString::fromUtf8("Add pinyin override for '银行'"),
                         "Recorded pinyin overrides and ignored warnings."},
        ReadingLabelCase{"ja_current", "ユーザ", "ユーザー", "Reading override", "Reading (kana):",
                         QString::fromUtf8("Added reading override for 'ユーザ'"),
                         QString::fromUtf8("reading override for 'ユーザ'"),
                         QString::fromUtf8("Add reading override for 'ユーザ'"),
                         "Recorded reading overrides and ignored warnings."}),
    [](const ::testing::TestParamInfo<ReadingLabelCase>& info) { return info.param.profile; });

}  // namespace
