#include "kelvara_ide/ui/dialogs/llm_review.hpp"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/features/llm_assist.hpp"
#include "kelvara_ide/ui/widgets/a11y.hpp"

namespace kelvara_ide::ui::dialogs {

namespace {

using i18n::qtr;

// The item-data role of a row's finding.
constexpr int ROLE_FINDING = Qt::UserRole;

}  // namespace

std::shared_ptr<const void> review_rows_data(QVariant rows) {
    return std::make_shared<const QVariant>(std::move(rows));
}

LLMReviewDialog::LLMReviewDialog(std::unique_ptr<features::LLMAssist> assist,
                                 AdoptFinding apply_finding, QWidget* parent)
    : QDialog(parent),
      assist_(std::move(assist)),
      apply_finding_(std::move(apply_finding)),
      status_(new QLabel(qtr("dialog.llm_review.requesting"), this)),
      findings_list_(new QListWidget(this)),
      close_button_(nullptr) {
    setWindowTitle(qtr("dialog.llm_review.title"));
    setAccessibleName(qtr("dialog.llm_review.title"));
    setModal(true);
    resize(560, 420);
    connect(this, &QDialog::finished, this, [this](int) {
        if (assist_) assist_->shutdown();
    });
    auto* layout = new QVBoxLayout(this);
    status_->setObjectName(QStringLiteral("LLMReviewStatus"));
    // Texts from the model or the source are shown as they are, never as markup.
    status_->setTextFormat(Qt::PlainText);
    widgets::make_readonly_focusable(status_);
    status_->setWordWrap(true);
    widgets::name_status_line(status_, qtr("dialog.llm_review.status_label"));
    layout->addWidget(status_);

    findings_list_->setObjectName(QStringLiteral("LLMReviewFindings"));
    findings_list_->setAccessibleName(qtr("dialog.llm_review.report_label"));
    layout->addWidget(findings_list_, 1);

    if (apply_finding_) {
        auto* row = new QHBoxLayout();
        apply_button_ = new QPushButton(qtr("dialog.llm_review.apply_button"), this);
        apply_button_->setObjectName(QStringLiteral("LLMReviewApplyButton"));
        apply_button_->setEnabled(false);
        connect(apply_button_, &QPushButton::clicked, this, &LLMReviewDialog::on_apply_clicked);
        apply_status_ = widgets::make_status_label(this, QStringLiteral("LLMReviewApplyStatus"));
        widgets::name_status_line(apply_status_, qtr("dialog.llm_review.apply_status_label"));
        apply_status_->setTextFormat(Qt::PlainText);
        row->addWidget(apply_button_);
        row->addWidget(apply_status_, 1);
        layout->addLayout(row);
    }

    auto* box = new QDialogButtonBox(this);
    close_button_ = box->addButton(qtr("dialog.button.close"), QDialogButtonBox::RejectRole);
    close_button_->setDefault(true);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(box);

    if (assist_) {
        connect(assist_.get(), &features::LLMAssist::started, this, &LLMReviewDialog::on_started);
        connect(assist_.get(), &features::LLMAssist::succeeded, this,
                &LLMReviewDialog::on_succeeded);
        connect(assist_.get(), &features::LLMAssist::no_result, this,
                &LLMReviewDialog::on_no_result);
        connect(assist_.get(), &features::LLMAssist::failed, this, &LLMReviewDialog::on_failed);
        // Last: started (and its announcement) arrives from within run().
        assist_->run();
    }
}

LLMReviewDialog::~LLMReviewDialog() {
    if (assist_) assist_->shutdown();
}

void LLMReviewDialog::on_started() {
    set_status(qtr("dialog.llm_review.requesting"));
    findings_list_->clear();
}

void LLMReviewDialog::on_succeeded(const features::AssistResult& result) {
    const QString report = qtr("dialog.llm_review.report_label");
    findings_list_->clear();
    QVariantList rows;
    bool have_list = false;
    if (result.data) {
        const QVariant& payload = *std::static_pointer_cast<const QVariant>(result.data);
        if (payload.typeId() == QMetaType::QVariantList) {
            rows = payload.toList();
            have_list = true;
        }
    }
    for (const QVariant& entry : rows) {
        if (entry.typeId() != QMetaType::QVariantList) continue;
        const QVariantList pair = entry.toList();
        if (pair.size() != 2) continue;
        auto* item = new QListWidgetItem(pair[0].toString(), findings_list_);
        item->setData(ROLE_FINDING, pair[1]);
    }
    if (have_list && !rows.isEmpty()) {
        // The focus coming to the findings says the list's name, the status's
        // own words, so the status is shown and not said as well; the first
        // finding is set so that the list names it once the focus is there
        // (set before the focus, it was left unsaid, and Down went on to the
        // second).
        show_status(report);
        widgets::set_current_quietly(findings_list_, findings_list_->model()->index(0, 0),
                                     QItemSelectionModel::ClearAndSelect);
        findings_list_->setFocus(Qt::OtherFocusReason);
        if (apply_button_ != nullptr) apply_button_->setEnabled(true);
        return;
    }
    set_status(report);
    if (!result.value.empty()) {
        new QListWidgetItem(QString::fromStdString(result.value), findings_list_);
    }
}

void LLMReviewDialog::on_no_result() { set_status(qtr("dialog.llm_review.no_findings")); }

void LLMReviewDialog::on_failed(const QString& message) {
    set_status(qtr("dialog.llm_review.failed", {{"error", message.toStdString()}}));
}

void LLMReviewDialog::on_apply_clicked() {
    if (!apply_finding_) return;
    QListWidgetItem* item = findings_list_->currentItem();
    if (item == nullptr) {
        set_apply_status(qtr("dialog.llm_review.apply.select_first"));
        return;
    }
    const QString key = apply_finding_(item->data(ROLE_FINDING));
    set_apply_status(qtr("dialog.llm_review.apply." + key.toStdString()));
}

void LLMReviewDialog::show_status(const QString& text) { widgets::show_status_line(status_, text); }

void LLMReviewDialog::set_status(const QString& text) {
    show_status(text);
    widgets::announce(text, {.source = this});
}

void LLMReviewDialog::set_apply_status(const QString& text) {
    widgets::set_status_text(apply_status_, text, this);
}

}  // namespace kelvara_ide::ui::dialogs
