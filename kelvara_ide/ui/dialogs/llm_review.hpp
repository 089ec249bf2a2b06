#pragma once
// The assistant's review of a passage: a status line, the findings as a list
// and, when the opener gave an adopt callback, an Adopt button with its own
// status line. The dialog starts the request itself while it is being built
// and shuts the assist down whenever it closes, so a reply that arrives
// later reaches nobody.
//
// The dialog knows nothing of what a finding is. The assist's result carries
// its rows in AssistResult::data as a QVariant (see review_rows_data): a
// QVariantList whose entries are each a QVariantList of two elements, the
// display value and the finding. Anything else is no list (no rows), and an
// entry that is no pair is skipped. The finding of the current row goes back
// to the adopt callback unchanged; the callback returns a status key, shown
// through "dialog.llm_review.apply." + key.
//
// Single use, one request, no retry; every announcement is polite. GUI
// thread only; the request runs on the assist's own thread.
#include <QDialog>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>

class QLabel;
class QListWidget;
class QPushButton;

namespace kelvara_ide::ui::features {
class LLMAssist;
struct AssistResult;
}  // namespace kelvara_ide::ui::features

namespace kelvara_ide::ui::dialogs {

// Finding in, status key out.
using AdoptFinding = std::function<QString(const QVariant& finding)>;

// The payload to put in AssistResult::data for this dialog: `rows`, normally
// a QVariantList of (display, finding) QVariantLists.
std::shared_ptr<const void> review_rows_data(QVariant rows);

class LLMReviewDialog : public QDialog {
    Q_OBJECT

  public:
    // `assist` is owned by the dialog from here on. `apply_finding` empty:
    // advisory only, no adopt row.
    LLMReviewDialog(std::unique_ptr<features::LLMAssist> assist, AdoptFinding apply_finding = {},
                    QWidget* parent = nullptr);
    ~LLMReviewDialog() override;

    QLabel* status_label() const { return status_; }
    QListWidget* findings_list() const { return findings_list_; }
    // Null without a callback.
    QPushButton* apply_button() const { return apply_button_; }
    QLabel* apply_status_label() const { return apply_status_; }
    QPushButton* close_button() const { return close_button_; }
    features::LLMAssist* assist() const { return assist_.get(); }

  private:
    void on_started();
    void on_succeeded(const features::AssistResult& result);
    void on_no_result();
    void on_failed(const QString& message);
    void on_apply_clicked();
    void show_status(const QString& text);
    void set_status(const QString& text);
    void set_apply_status(const QString& text);

    std::unique_ptr<features::LLMAssist> assist_;
    AdoptFinding apply_finding_;
    QLabel* status_;
    QListWidget* findings_list_;
    QPushButton* apply_button_ = nullptr;
    QLabel* apply_status_ = nullptr;
    QPushButton* close_button_;
};

}  // namespace kelvara_ide::ui::dialogs
