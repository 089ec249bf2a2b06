#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kelvara_ide/ui/dialogs/pinyin_editor.hpp"
#include "support/accessibility_capture.hpp"
#include "support/studio_scopes.hpp"
#include "support/unnamed_widgets.hpp"

namespace {

namespace dialogs = kelvara_ide::ui::dialogs;
namespace features = kelvara_ide::ui::features;
namespace llm = kelvara_ide::llm;
using dialogs::PinyinEditorDialog;
using dialogs::PinyinEditorOptions;

class ScriptedProvider : public llm::LLMProvider {
  public:
    explicit ScriptedProvider(std::function<llm::LLMResponse()> answer)
        : answer_(std::move(answer)) {}
    std::string name() const override { return "scripted"; }
    llm::LLMResponse complete(const llm::LLMRequest&) override { return answer_(); }

  private:
    std::function<llm::LLMResponse()> answer_;
};

// The reply is "<value>|<note>"; "-" finds nothing.
std::unique_ptr<features::LLMAssist> scripted_assist(std::function<llm::LLMResponse()> answer,
                                                     bool synchronous = true,
                                                     std::function<void()> on_shutdown_wait = {}) {
    return std::make_unique<features::LLMAssist>(features::LLMAssistOptions{
        .provider = std::make_shared<ScriptedProvider>(std::move(answer)),
        .build_request = [](const features::AssistInput&) { return llm::LLMRequest{}; },
        .parse_reply = [](const std::string& reply) -> std::optional<features::AssistResult> {
            if (reply == "-") return std::nullopt;
            const auto bar = reply.find('|');
            return features::AssistResult{.value = reply.substr(0, bar),
                                          .note = reply.substr(bar + 1)};
        },
        .synchronous = synchronous,
        .on_shutdown_wait = std::move(on_shutdown_wait),
    });
}

// The object names of the widgets Tab visits from the candidate choice on,
// once round the chain.
std::vector<std::string> tab_chain(PinyinEditorDialog& dialog) {
    std::vector<std::string> names;
    QWidget* first = dialog.candidate_combo();
    QWidget* widget = first;
    do {
        if (widget->focusPolicy() & Qt::TabFocus && widget->isEnabled() &&
            widget->isVisibleTo(&dialog)) {
            names.push_back(widget->objectName().isEmpty()
                                ? std::string(widget->metaObject()->className())
                                : widget->objectName().toStdString());
        }
        widget = widget->nextInFocusChain();
    } while (widget != first && names.size() < 40);
    return names;
}

class PinyinEditorTest : public ::testing::Test {
  protected:
    kelvara_test::ScopedLocale locale_{"en_US"};
};

TEST_F(PinyinEditorTest, TheReadingFieldStartsFromTheGivenReadingElseTheFirstCandidate) {
    struct Case {
        std::string name;
        std::string current;
        std::vector<std::string> candidates;
        QString field;
        bool combo_enabled;
    };
    const std::vector<Case> cases = {
        {"nothing", "", {}, "", false},
        {"a reading, no candidates", "xing2", {}, "xing2", false},
        {"candidates only", "", {"hang2", "xing2"}, "hang2", true},
        {"both", "xing2", {"hang2", "xing2"}, "xing2", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PinyinEditorDialog dialog(
            {.surface = "行", .current_pinyin = c.current, .candidates = c.candidates});
        EXPECT_EQ(dialog.pinyin_edit()->text(), c.field);
        // Nothing is selected while the dialog is hidden; the shown dialog's
        // field selects what it holds once it is focused.
        EXPECT_FALSE(dialog.pinyin_edit()->hasSelectedText());
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.pinyin_edit()->hasFocus(); }, 5000));
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return dialog.pinyin_edit()->selectedText() == c.field; }, 5000));
        EXPECT_EQ(dialog.candidate_combo()->isEnabled(), c.combo_enabled);
        EXPECT_EQ(dialog.candidate_combo()->count(), static_cast<int>(c.candidates.size()) + 1);
        EXPECT_EQ(dialog.candidate_combo()->currentIndex(), 0);
        EXPECT_EQ(dialog.candidate_combo()->itemText(0), "(no preselection — type below)");
        for (std::size_t i = 0; i < c.candidates.size(); ++i) {
            EXPECT_EQ(dialog.candidate_combo()->itemText(static_cast<int>(i) + 1).toStdString(),
                      c.candidates[i]);
        }
        EXPECT_EQ(dialog.windowTitle(), "Pinyin override");
        EXPECT_TRUE(dialog.ok_button()->isDefault());
        EXPECT_EQ(dialog.ok_button()->text(), "&OK");
        EXPECT_EQ(dialog.cancel_button()->text(), "&Cancel");
        EXPECT_EQ(dialog.ai_button(), nullptr);
        EXPECT_EQ(dialog.ai_status(), nullptr);
        const auto* surface = dialog.findChild<QLabel*>("PinyinEditorSurface");
        ASSERT_NE(surface, nullptr);
        EXPECT_EQ(surface->text(), "行");
        EXPECT_EQ(surface->focusPolicy(), Qt::NoFocus);
    }
}

TEST_F(PinyinEditorTest, ScopeChoicesFollowTheCountTheDictionaryFlagAndThePreselection) {
    struct Case {
        std::optional<std::int64_t> count;
        bool dictionary;
        std::string scope;
        std::vector<QString> texts;
        std::string preselected;
    };
    const QString node = "This word only";
    const QString doc = "All matching words in document";
    const QString dict = "Add to my dictionary (all documents)";
    const std::vector<Case> cases = {
        {std::nullopt, false, "node", {node, doc}, "node"},
        {0, false, "document", {node, doc}, "document"},
        {-2, true, "dictionary", {node, doc, dict}, "dictionary"},
        {12, false, "document", {node, "All matching in document (12)"}, "document"},
        {1, false, "dictionary", {node, "All matching in document (1)"}, "node"},
        {std::nullopt, true, "everything", {node, doc, dict}, "node"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scope);
        PinyinEditorDialog dialog({.surface = "银行",
                                   .scope = c.scope,
                                   .occurrence_count = c.count,
                                   .allow_dictionary = c.dictionary});
        std::vector<QString> texts;
        for (int i = 0; i < dialog.scope_combo()->count(); ++i) {
            texts.push_back(dialog.scope_combo()->itemText(i));
        }
        EXPECT_EQ(texts, c.texts);
        EXPECT_EQ(dialog.result_scope(), c.preselected);
    }
    PinyinEditorDialog dialog({.surface = "银行", .allow_dictionary = true});
    const std::vector<std::string> values = {"node", "document", "dictionary"};
    for (int i = 0; i < 3; ++i) {
        dialog.scope_combo()->setCurrentIndex(i);
        EXPECT_EQ(dialog.result_scope(), values[static_cast<std::size_t>(i)]);
    }
    dialog.scope_combo()->setCurrentIndex(-1);
    EXPECT_EQ(dialog.result_scope(), "node");
}

TEST_F(PinyinEditorTest, PickingACandidateReplacesTheFieldAndThePlaceholderKeepsIt) {
    PinyinEditorDialog dialog(
        {.surface = "行", .current_pinyin = "xing2", .candidates = {"hang2", "", "xing2"}});
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    dialog.pinyin_edit()->setText("typed");
    dialog.note_edit()->setFocus();
    dialog.candidate_combo()->setCurrentIndex(1);
    EXPECT_EQ(dialog.pinyin_edit()->text(), "hang2");
    EXPECT_EQ(dialog.pinyin_edit()->selectedText(), "hang2");
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.pinyin_edit()->hasFocus(); }, 2000));
    dialog.candidate_combo()->setCurrentIndex(0);
    EXPECT_EQ(dialog.pinyin_edit()->text(), "hang2");
    dialog.candidate_combo()->setCurrentIndex(2);  // the empty candidate
    EXPECT_EQ(dialog.pinyin_edit()->text(), "hang2");
    dialog.candidate_combo()->setCurrentIndex(3);
    EXPECT_EQ(dialog.pinyin_edit()->text(), "xing2");
}

TEST_F(PinyinEditorTest, ResultsAreTrimmedOfUnicodeSpaceOnly) {
    struct Case {
        std::string field;
        std::string reading;
    };
    const std::vector<Case> cases = {
        {"  yin2 hang2\xE3\x80\x80", "yin2 hang2"},
        {"   ", ""},
        {"\xE3\x80\x80\t", ""},
        {" LV4  Hang2 ", "LV4  Hang2"},
        {"nǚ", "nǚ"},
    };
    for (const Case& c : cases) {
        PinyinEditorDialog dialog({.surface = "女"});
        dialog.pinyin_edit()->setText(QString::fromStdString(c.field));
        EXPECT_EQ(dialog.result_pinyin(), c.reading) << c.field;
    }
    PinyinEditorDialog dialog({.surface = "女", .note = "\n\n first line\nsecond line \n\n"});
    EXPECT_EQ(dialog.result_note(), "first line\nsecond line");
}

TEST_F(PinyinEditorTest, EveryFocusableWidgetHasANameAndTabFollowsTheFormOrder) {
    {
        PinyinEditorDialog dialog({.surface = "行", .candidates = {"hang2"}});
        EXPECT_EQ(kelvara_test::unnamed_focusable_widgets(dialog), std::vector<std::string>{});
        EXPECT_EQ(tab_chain(dialog),
                  (std::vector<std::string>{"PinyinEditorCombo", "PinyinEditorPinyin",
                                            "PinyinEditorScope", "PinyinEditorNote", "QPushButton",
                                            "QPushButton"}));
    }
    PinyinEditorDialog dialog(
        {.surface = "行", .candidates = {"hang2"}, .assist = scripted_assist([] {
                                                       return llm::LLMResponse{.text = "-"};
                                                   })});
    // The status row joins the chain once it holds text.
    dialog.ai_button()->click();
    ASSERT_FALSE(dialog.ai_status()->text().isEmpty());
    EXPECT_EQ(kelvara_test::unnamed_focusable_widgets(dialog), std::vector<std::string>{});
    EXPECT_EQ(tab_chain(dialog), (std::vector<std::string>{
                                     "PinyinEditorCombo", "PinyinEditorPinyin", "PinyinEditorScope",
                                     "PinyinEditorAiButton", "PinyinEditorAiStatus",
                                     "PinyinEditorNote", "QPushButton", "QPushButton"}));
}

TEST_F(PinyinEditorTest, TheAssistantFillsTheFieldAndSaysEachOutcome) {
    struct Case {
        std::string reply;
        bool throws;
        QString field;
        QString status;
    };
    const std::vector<Case> cases = {
        {"yin2 hang2|a bank", false, "yin2 hang2", "AI suggests: yin2 hang2 (a bank)"},
        {"yin2 hang2|", false, "yin2 hang2", "AI suggests: yin2 hang2"},
        {"-", false, "typed", "AI returned no usable reading"},
        {"", true, "typed", "AI request failed: timed out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        kelvara_test::AccessibilityCapture capture;
        PinyinEditorDialog dialog(
            {.surface = "银行", .assist = scripted_assist([&c]() -> llm::LLMResponse {
                                    if (c.throws) throw llm::LLMTimeoutError("timed out");
                                    return {.text = c.reply};
                                })});
        dialog.show();
        dialog.pinyin_edit()->setText("typed");
        ASSERT_NE(dialog.ai_button(), nullptr);
        QTest::mouseClick(dialog.ai_button(), Qt::LeftButton);
        EXPECT_EQ(dialog.pinyin_edit()->text(), c.field);
        EXPECT_EQ(dialog.ai_status()->text(), c.status);
        EXPECT_EQ(dialog.ai_status()->accessibleDescription(), c.status);
        EXPECT_TRUE(dialog.ai_button()->isEnabled());
        std::vector<QString> said;
        for (const auto& event : capture.announcements()) {
            said.push_back(event.text);
            EXPECT_FALSE(event.assertive);
        }
        EXPECT_EQ(said, (std::vector<QString>{"Requesting AI…", c.status}));
    }
}

TEST_F(PinyinEditorTest, TheButtonWaitsWhileARequestRunsAndClosingDropsItsAnswer) {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
    int waits = 0;
    PinyinEditorDialog dialog({.surface = "银行",
                               .assist = scripted_assist(
                                   [&] {
                                       std::unique_lock lock(mutex);
                                       entered = true;
                                       changed.notify_all();
                                       changed.wait_for(lock, std::chrono::seconds(10),
                                                        [&] { return open; });
                                       return llm::LLMResponse{.text = "late|x"};
                                   },
                                   false,
                                   // The call returns while closing waits for
                                   // its thread.
                                   [&] {
                                       ++waits;
                                       const std::lock_guard lock(mutex);
                                       open = true;
                                       changed.notify_all();
                                   })});
    dialog.show();
    dialog.pinyin_edit()->setText("mine");
    dialog.ai_button()->click();
    EXPECT_FALSE(dialog.ai_button()->isEnabled());
    EXPECT_EQ(dialog.ai_status()->text(), "Requesting AI…");
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return entered; }));
    }
    dialog.reject();
    EXPECT_EQ(waits, 1);
    EXPECT_FALSE(dialog.assist()->busy());
    // Closing waited for the call's thread: any outcome it sent is queued.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog.pinyin_edit()->text(), "mine");
    EXPECT_EQ(dialog.ai_status()->text(), "Requesting AI…");
}

TEST_F(PinyinEditorTest, EnterInTheReadingFieldAcceptsAndInTheNoteAddsALine) {
    PinyinEditorDialog dialog({.surface = "行"});
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    dialog.note_edit()->setFocus();
    QTest::keyClick(dialog.note_edit(), Qt::Key_A);
    QTest::keyClick(dialog.note_edit(), Qt::Key_Return);
    QTest::keyClick(dialog.note_edit(), Qt::Key_B);
    EXPECT_EQ(dialog.note_edit()->toPlainText(), "a\nb");
    EXPECT_TRUE(dialog.isVisible());
    QTest::keyClick(dialog.pinyin_edit(), Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
}

// A reading the Chinese braille cannot write (it wrote blank cells with a
// warning, and a file path typed into the field was stored as the word's
// reading) is refused: the dialog stays open with the reading selected and
// says why, in either interface; which syllables it can write, the
// profile's tables say. Readings of a Japanese document are kana, and
// refused when they hold anything its kana braille cannot write.
TEST_F(PinyinEditorTest, OkRefusesAReadingTheChineseBrailleCannotWriteAndSaysWhy) {
    const struct {
        const char* language;
        const char* reading;
        QString why;
        QString why_zh;
    } cases[] = {
        {"zh-CN", "wen2 jian4", "", ""},
        {"zh-CN", "Wen2\u3000jian", "", ""},
        {"zh-CN", "lv4 \u00fc3", "", ""},
        // Nothing typed stores nothing, as a cancel does.
        {"zh-CN", "  ", "", ""},
        {"zh-CN", "/work/ear/meta.kvr",
         "Not stored: \u201c/work/ear/meta.kvr\u201d is not pinyin. Spell each syllable in letters "
         "with its tone 1 to 5 at the end, syllables apart by a space.",
         "未保存：「/work/ear/meta.kvr」不是拼音。每个音节用字母拼写，末尾标声调 "
         "1-5，音节之间用空格分隔。"},
        {"zh-CN", "wen2jian4",
         "Not stored: \u201cwen2jian4\u201d is not pinyin. Spell each syllable in letters with its "
         "tone 1 to 5 at the end, syllables apart by a space.",
         "未保存：「wen2jian4」不是拼音。每个音节用字母拼写，末尾标声调 1-5，音节之间用空格分隔。"},
        {"zh-CN", "wen6 jian4",
         "Not stored: \u201cwen6 jian4\u201d is not pinyin. Spell each syllable in letters with "
         "its "
         "tone 1 to 5 at the end, syllables apart by a space.",
         "未保存：「wen6 jian4」不是拼音。每个音节用字母拼写，末尾标声调 "
         "1-5，音节之间用空格分隔。"},
        {"zh-CN", "wen2",
         "Not stored: 文件 has 2 characters but the reading 1 syllables. Give each character one "
         "syllable.",
         "未保存：「文件」有 2 个字，拼音却有 1 个音节。每个字写一个音节。"},
        {"zh-CN", "wen2 jian4 bao1",
         "Not stored: 文件 has 2 characters but the reading 3 syllables. Give each character one "
         "syllable.",
         "未保存：「文件」有 2 个字，拼音却有 3 个音节。每个字写一个音节。"},
        // Letters and a tone in the shape of pinyin, yet no syllable the
        // profile has cells for: no final yz, a bare initial x.
        {"zh-CN", "xyz3 jian4",
         "Not stored: \u201cxyz3\u201d is no pinyin syllable the braille can write. Spell it as "
         "pinyin does, for example zhong1 or l\u00fc4.",
         "未保存：「xyz3」不是盲文能写出的拼音音节。请按拼音拼写，如 zhong1、lü4。"},
        {"zh-CN", "wen2 x4",
         "Not stored: \u201cx4\u201d is no pinyin syllable the braille can write. Spell it as "
         "pinyin does, for example zhong1 or l\u00fc4.",
         "未保存：「x4」不是盲文能写出的拼音音节。请按拼音拼写，如 zhong1、lü4。"},
        // A syllabic initial is written alone.
        {"zh-CN", "zhi1 shi5", "", ""},
        {"ja-JP", "ブンケン", "", ""},
        {"ja-JP", "ぶんけん", "", ""},
        {"ja-JP", "ファイル", "", ""},
        // A Japanese reading is kana: a path typed into the field, or the
        // reading in Latin letters, was stored and written as placeholder
        // cells.
        {"ja-JP", "/tmp/prh.kvr",
         "Not stored: \u201c/tmp/prh.kvr\u201d holds \u201c/\u201d, which is no kana the braille "
         "can write. Type the reading in kana.",
         "未保存：「/tmp/prh.kvr」中的「/」不是盲文能写出的假名。请用假名输入读音。"},
        {"ja-JP", "ブンkenン",
         "Not stored: \u201cブンkenン\u201d holds \u201ck\u201d, which is no kana the braille can "
         "write. Type the reading in kana.",
         "未保存：「ブンkenン」中的「k」不是盲文能写出的假名。请用假名输入读音。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reading);
        for (const bool chinese : {false, true}) {
            std::optional<kelvara_test::ScopedLocale> zh;
            if (chinese) zh.emplace("zh_CN");
            kelvara_test::AccessibilityCapture capture;
            const bool japanese = std::string_view(c.language).starts_with("ja");
            PinyinEditorDialog dialog({.surface = "文件",
                                       .text_language = c.language,
                                       .profile = japanese ? "ja_current" : "cn_current"});
            dialog.show();
            QApplication::setActiveWindow(&dialog);
            dialog.pinyin_edit()->setText(QString::fromUtf8(c.reading));
            QTest::keyClick(dialog.pinyin_edit(), Qt::Key_Return);
            const QString& why = chinese ? c.why_zh : c.why;
            if (why.isEmpty()) {
                EXPECT_EQ(dialog.result(), QDialog::Accepted);
                EXPECT_TRUE(capture.announcements().empty());
                continue;
            }
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_EQ(dialog.result(), QDialog::Rejected);
            EXPECT_EQ(dialog.refusal()->text(), why);
            EXPECT_EQ(dialog.pinyin_edit()->selectedText(), QString::fromUtf8(c.reading));
            std::vector<QString> said;
            for (const auto& event : capture.announcements()) said.push_back(event.text);
            EXPECT_EQ(said, (std::vector<QString>{why}));
            // Mended, it is taken.
            dialog.pinyin_edit()->setText(japanese ? QString("ブンケン") : QString("wen2 jian4"));
            QTest::keyClick(dialog.pinyin_edit(), Qt::Key_Return);
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
        }
    }
}

}  // namespace
