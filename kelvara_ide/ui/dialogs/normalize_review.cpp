#include "kelvara_ide/ui/dialogs/normalize_review.hpp"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "kelvara/core/text.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/widgets/a11y.hpp"

namespace kelvara_ide::ui::dialogs {

namespace {

using i18n::qtr;

// How many raw characters of context each side of an edit shows.
constexpr std::int64_t CONTEXT_CHARS = 6;

std::string window_of(const std::u32string& text, std::int64_t from, std::int64_t to) {
    const auto size = static_cast<std::int64_t>(text.size());
    from = std::clamp<std::int64_t>(from, 0, size);
    to = std::clamp<std::int64_t>(to, from, size);
    return kelvara::core::to_utf8(std::u32string_view(text).substr(
        static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
}

}  // namespace

QString describe_normalization_edit(std::string_view text, const domain::NormalizationEdit& edit) {
    const std::u32string cps = kelvara::core::to_u32(text, kelvara::core::OnInvalidUtf8::replace);
    const std::string before =
        window_of(cps, std::max<std::int64_t>(0, edit.start - CONTEXT_CHARS), edit.start);
    const std::string after = window_of(cps, edit.end, edit.end + CONTEXT_CHARS);
    // The fields are filled in one pass, so a brace inside the text or the
    // context is shown as it is and never read as a placeholder.
    std::string action;
    if (edit.category == "punct") {
        action =
            i18n::tr("dialog.normalize.edit.punct", {{"old", edit.old}, {"new", edit.new_text}});
    } else if (edit.category == "fullwidth") {
        action = i18n::tr("dialog.normalize.edit.fullwidth",
                          {{"old", edit.old}, {"new", edit.new_text}});
    } else if (edit.category == "fwspace") {
        action = i18n::tr("dialog.normalize.edit.fwspace");
    } else if (edit.category == "invisible") {
        action = i18n::tr("dialog.normalize.edit.invisible");
    } else {
        action = i18n::tr("dialog.normalize.edit.space");
    }
    return qtr("dialog.normalize.edit.row",
               {{"action", action}, {"before", before}, {"after", after}});
}

NormalizeDialog::NormalizeDialog(std::string_view text,
                                 std::vector<domain::NormalizationEdit> edits,
                                 ApplyNormalizationEdits apply_edits, QWidget* parent)
    : QDialog(parent),
      edits_(std::move(edits)),
      apply_edits_(std::move(apply_edits)),
      status_(new QLabel(this)),
      list_(new QListWidget(this)),
      select_all_(new QPushButton(qtr("dialog.normalize.select_all"), this)),
      select_none_(new QPushButton(qtr("dialog.normalize.select_none"), this)),
      apply_button_(new QPushButton(qtr("dialog.normalize.apply_button"), this)),
      close_button_(nullptr) {
    setWindowTitle(qtr("dialog.normalize.title"));
    setAccessibleName(qtr("dialog.normalize.title"));
    setModal(true);
    resize(560, 440);
    auto* layout = new QVBoxLayout(this);

    status_->setObjectName(QStringLiteral("NormalizeStatus"));
    // Texts from the model or the source are shown as they are, never as markup.
    status_->setTextFormat(Qt::PlainText);
    status_->setWordWrap(true);
    widgets::make_readonly_focusable(status_);
    widgets::name_status_line(status_, qtr("dialog.normalize.status_label"));
    layout->addWidget(status_);

    list_->setObjectName(QStringLiteral("NormalizeList"));
    list_->setAccessibleName(qtr("dialog.normalize.list_label"));
    widgets::speak_ticks(list_);
    for (const domain::NormalizationEdit& edit : edits_) {
        auto* item = new QListWidgetItem(describe_normalization_edit(text, edit));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(edit.safe ? Qt::Checked : Qt::Unchecked);
        item->setData(Qt::UserRole, QVariant::fromValue(edit));
        list_->addItem(item);
    }
    layout->addWidget(list_, 1);

    auto* actions = new QHBoxLayout();
    apply_button_->setObjectName(QStringLiteral("NormalizeApplyButton"));
    actions->addWidget(select_all_);
    actions->addWidget(select_none_);
    actions->addWidget(apply_button_);
    layout->addLayout(actions);
    const bool any = !edits_.empty();
    for (QPushButton* button : {select_all_, select_none_, apply_button_}) button->setEnabled(any);
    connect(select_all_, &QPushButton::clicked, this, [this] { set_all(Qt::Checked); });
    connect(select_none_, &QPushButton::clicked, this, [this] { set_all(Qt::Unchecked); });
    connect(apply_button_, &QPushButton::clicked, this, &NormalizeDialog::on_apply);

    auto* box = new QDialogButtonBox(this);
    close_button_ = box->addButton(qtr("dialog.button.close"), QDialogButtonBox::RejectRole);
    close_button_->setDefault(true);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(box);

    if (any) {
        const auto safe =
            std::count_if(edits_.begin(), edits_.end(), [](const auto& edit) { return edit.safe; });
        set_status(
            qtr("dialog.normalize.found", {{"count", static_cast<std::int64_t>(edits_.size())},
                                           {"safe", static_cast<std::int64_t>(safe)}}));
        // Set so that the list names the first edit once the focus is there:
        // set before, it was left unsaid and Down went on to the second.
        widgets::set_current_quietly(list_, list_->model()->index(0, 0),
                                     QItemSelectionModel::ClearAndSelect);
        list_->setFocus(Qt::OtherFocusReason);
    } else {
        set_status(qtr("dialog.normalize.none"));
        close_button_->setFocus(Qt::OtherFocusReason);
    }
}

std::vector<domain::NormalizationEdit> NormalizeDialog::checked_edits() const {
    std::vector<domain::NormalizationEdit> out;
    for (int row = 0; row < list_->count(); ++row) {
        const QListWidgetItem* item = list_->item(row);
        if (item->checkState() != Qt::Checked) continue;
        out.push_back(item->data(Qt::UserRole).value<domain::NormalizationEdit>());
    }
    return out;
}

void NormalizeDialog::set_all(Qt::CheckState state) {
    for (int row = 0; row < list_->count(); ++row) list_->item(row)->setCheckState(state);
}

void NormalizeDialog::on_apply() {
    const std::vector<domain::NormalizationEdit> chosen = checked_edits();
    if (chosen.empty()) {
        set_status(qtr("dialog.normalize.apply_none"));
        return;
    }
    // Not guarded: a failing callback leaves the rows as they were.
    const std::size_t count = apply_edits_ ? apply_edits_(chosen) : 0;
    list_->clear();
    for (QPushButton* button : {select_all_, select_none_, apply_button_}) {
        button->setEnabled(false);
    }
    set_status(qtr("dialog.normalize.applied", {{"count", static_cast<std::int64_t>(count)}}));
    close_button_->setFocus(Qt::OtherFocusReason);
}

void NormalizeDialog::set_status(const QString& text) {
    widgets::show_status_line(status_, text);
    widgets::announce(text, {.source = this});
}

}  // namespace kelvara_ide::ui::dialogs
