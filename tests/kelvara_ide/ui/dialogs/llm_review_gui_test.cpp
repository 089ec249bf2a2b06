// The assistant review dialog: it starts its request while being built, lists
// the finding rows of a result (skipping malformed entries), shows the plain
// report when there are no rows, reports failures, hands the current row's
// finding to the adopt callback, and stops the request when it closes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kelvara_ide/llm/llm.hpp"
#include "kelvara_ide/ui/dialogs/llm_review.hpp"
#include "kelvara_ide/ui/features/llm_assist.hpp"
#include "support/accessibility_capture.hpp"
#include "support/studio_scopes.hpp"
#include "support/unnamed_widgets.hpp"

namespace {

namespace features = kelvara_ide::ui::features;
namespace llm = kelvara_ide::llm;
using kelvara_ide::ui::dialogs::LLMReviewDialog;
using kelvara_ide::ui::dialogs::review_rows_data;

class ReplyProvider : public llm::LLMProvider {
  public:
    explicit ReplyProvider(std::string reply) : reply_(std::move(reply)) {}
    std::string name() const override { return "reply"; }
    llm::LLMResponse complete(const llm::LLMRequest&) override {
        std::unique_lock lock(mutex_);
        if (hold_) released_.wait_for(lock, std::chrono::seconds(10), [this] { return !hold_; });
        return {.text = reply_};
    }
    void hold() {
        std::lock_guard lock(mutex_);
        hold_ = true;
    }
    void release() {
        std::lock_guard lock(mutex_);
        hold_ = false;
        released_.notify_all();
    }

  private:
    std::string reply_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool hold_ = false;
};

// The rows each reply gives: "rows" two findings, "mixed" two pairs among
// malformed entries, "plain" no rows but a report, "none" no result,
// "broken" a parse failure.
std::optional<features::AssistResult> parse(const std::string& reply) {
    if (reply == "none") return std::nullopt;
    if (reply == "broken") throw llm::LLMResponseError("unreadable {reply}");
    if (reply == "plain") {
        return features::AssistResult{.value = "the whole report",
                                      .data = review_rows_data(QVariantList{})};
    }
    if (reply == "nodata") return features::AssistResult{.value = "report only"};
    QVariantList rows;
    if (reply == "mixed") {
        rows << QVariant(QVariantList{QStringLiteral("first"), 1}) << QVariant(QVariantList{7})
             << QVariant(QVariantList{1, 2, 3}) << QVariant(QStringLiteral("bare"))
             << QVariant(QVariantList{42, 2});
    } else {
        rows << QVariant(QVariantList{QStringLiteral("1. one"), QStringLiteral("f1")})
             << QVariant(QVariantList{QStringLiteral("2. two"), QStringLiteral("f2")});
    }
    return features::AssistResult{.value = "report", .data = review_rows_data(rows)};
}

class LLMReviewTest : public ::testing::Test {
  protected:
    std::unique_ptr<features::LLMAssist> assist(const std::string& reply, bool synchronous = true) {
        provider_ = std::make_shared<ReplyProvider>(reply);
        return std::make_unique<features::LLMAssist>(features::LLMAssistOptions{
            .provider = provider_,
            .build_request = [](const features::AssistInput&) { return llm::LLMRequest{}; },
            .parse_reply = parse,
            .synchronous = synchronous,
            .endpoint_host = QStringLiteral("ai.example.org"),
            .announce_source = &host_window_});
    }
    QStringList rows(const LLMReviewDialog& dialog) {
        QStringList out;
        for (int i = 0; i < dialog.findings_list()->count(); ++i) {
            out << dialog.findings_list()->item(i)->text();
        }
        return out;
    }

    kelvara_test::ScopedLocale locale{"en_US"};
    kelvara_test::AccessibilityCapture capture;
    QWidget host_window_;
    std::shared_ptr<ReplyProvider> provider_;
    std::vector<QVariant> adopted;
    kelvara_ide::ui::dialogs::AdoptFinding adopt(const QString& key) {
        return [this, key](const QVariant& finding) {
            adopted.push_back(finding);
            return key;
        };
    }
};

TEST_F(LLMReviewTest, FindingsAreListedTheFirstFocusedAndAdoptHandsItsFindingBack) {
    LLMReviewDialog dialog(assist("rows"), adopt(QStringLiteral("applied")));
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("AI proofreading"));
    EXPECT_EQ(dialog.status_label()->text(), QStringLiteral("Review:"));
    EXPECT_EQ(rows(dialog), (QStringList{"1. one", "2. two"}));
    EXPECT_EQ(dialog.findings_list()->currentRow(), 0);
    ASSERT_NE(dialog.apply_button(), nullptr);
    EXPECT_TRUE(dialog.apply_button()->isEnabled());
    EXPECT_TRUE(kelvara_test::unnamed_focusable_widgets(dialog).empty());
    // The first words said were the request and the host it goes to.
    const auto spoken = capture.announcements();
    ASSERT_GE(spoken.size(), 2U);
    EXPECT_EQ(spoken[0].text, QStringLiteral("Requesting AI review…"));
    EXPECT_TRUE(spoken[1].text.contains(QStringLiteral("ai.example.org")));
    for (const auto& said : spoken) EXPECT_FALSE(said.assertive);
    // The findings take the focus, which says the list's name (the status's
    // words) and then its first finding: the status is not said as well.
    for (const auto& said : spoken) EXPECT_NE(said.text, dialog.status_label()->text());
    EXPECT_TRUE(dialog.findings_list()->hasFocus() || !dialog.isActiveWindow());
    EXPECT_TRUE(dialog.findings_list()->property("kelvara_speaks_current_on_focus").toBool());
    EXPECT_EQ(dialog.findings_list()->selectedItems().size(), 1);

    dialog.findings_list()->setCurrentRow(1);
    dialog.apply_button()->click();
    dialog.apply_button()->click();
    ASSERT_EQ(adopted.size(), 2U);
    EXPECT_EQ(adopted[0].toString(), QStringLiteral("f2"));
    EXPECT_EQ(dialog.apply_status_label()->text(),
              QStringLiteral("Reading override applied (undoable)"));
    EXPECT_EQ(capture.announcements().back().text, dialog.apply_status_label()->text());
    EXPECT_EQ(dialog.findings_list()->count(), 2);
}

// A screen reader arriving at a status line by Tab says its name and role,
// never its description: while a line has the keyboard its name carries what
// it says, and follows it; elsewhere it stays short.
TEST_F(LLMReviewTest, TheStatusLinesAreNamedByWhatTheySayWhileTheyHaveTheKeyboard) {
    LLMReviewDialog dialog(assist("none"), adopt(QStringLiteral("x")));
    QLabel* line = dialog.status_label();
    QLabel* adopt_line = dialog.apply_status_label();
    EXPECT_EQ(line->accessibleName(), QStringLiteral("Review status"));
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    line->setFocus(Qt::TabFocusReason);
    if (!QTest::qWaitFor([&] { return line->hasFocus(); }, 2000)) {
        GTEST_SKIP() << "no keyboard focus on this platform";
    }
    EXPECT_EQ(line->accessibleName(), QStringLiteral("Review status: AI found no obvious issues"));
    EXPECT_TRUE(line->accessibleDescription().isEmpty());
    dialog.apply_button()->setEnabled(true);
    dialog.apply_button()->click();
    ASSERT_EQ(adopt_line->text(), QStringLiteral("Select a finding in the list first"));
    EXPECT_EQ(adopt_line->accessibleName(), QStringLiteral("Adopt status"));
    EXPECT_TRUE(adopt_line->accessibleDescription().isEmpty());
    adopt_line->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return adopt_line->hasFocus(); }, 2000));
    EXPECT_EQ(line->accessibleName(), QStringLiteral("Review status"));
    EXPECT_EQ(adopt_line->accessibleName(),
              QStringLiteral("Adopt status: Select a finding in the list first"));
}

TEST_F(LLMReviewTest, MalformedEntriesAreSkippedAndNumbersShowAsText) {
    LLMReviewDialog dialog(assist("mixed"), adopt(QStringLiteral("x")));
    EXPECT_EQ(rows(dialog), (QStringList{"first", "42"}));
}

TEST_F(LLMReviewTest, NoRowsShowThePlainReportAndKeepAdoptOff) {
    LLMReviewDialog plain(assist("plain"), adopt(QStringLiteral("x")));
    EXPECT_EQ(rows(plain), QStringList{"the whole report"});
    // Nothing takes the focus here: the status is said.
    EXPECT_EQ(capture.announcements().back().text, QStringLiteral("Review:"));
    EXPECT_FALSE(plain.apply_button()->isEnabled());
    LLMReviewDialog nodata(assist("nodata"), adopt(QStringLiteral("x")));
    EXPECT_EQ(rows(nodata), QStringList{"report only"});
    nodata.apply_button()->setEnabled(true);
    nodata.findings_list()->setCurrentRow(-1);
    nodata.apply_button()->click();
    EXPECT_TRUE(adopted.empty());
    EXPECT_EQ(nodata.apply_status_label()->text(),
              QStringLiteral("Select a finding in the list first"));
}

TEST_F(LLMReviewTest, NoResultAndFailureAreReported) {
    LLMReviewDialog none(assist("none"), adopt(QStringLiteral("x")));
    EXPECT_EQ(none.status_label()->text(), QStringLiteral("AI found no obvious issues"));
    EXPECT_EQ(none.findings_list()->count(), 0);
    LLMReviewDialog broken(assist("broken"));
    EXPECT_TRUE(broken.status_label()->text().startsWith(QStringLiteral("AI request failed: ")));
    EXPECT_TRUE(broken.status_label()->text().endsWith(QStringLiteral("unreadable {reply}")));
    EXPECT_EQ(broken.apply_button(), nullptr);
    EXPECT_EQ(broken.apply_status_label(), nullptr);
}

TEST_F(LLMReviewTest, AdvisoryDialogStillListsAndFocusesFindings) {
    LLMReviewDialog dialog(assist("rows"));
    EXPECT_EQ(dialog.apply_button(), nullptr);
    EXPECT_EQ(dialog.findings_list()->count(), 2);
    EXPECT_EQ(dialog.findings_list()->currentRow(), 0);
}

TEST_F(LLMReviewTest, ClosingWhileTheRequestWaitsDropsItsOutcome) {
    auto runner = assist("rows", false);
    provider_->hold();
    LLMReviewDialog dialog(std::move(runner), adopt(QStringLiteral("x")));
    dialog.show();
    EXPECT_TRUE(dialog.assist()->busy());
    const auto started = std::chrono::steady_clock::now();
    provider_->release();
    dialog.reject();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_FALSE(dialog.assist()->busy());
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog.status_label()->text(), QStringLiteral("Requesting AI review…"));
    EXPECT_EQ(dialog.findings_list()->count(), 0);
}

}  // namespace
