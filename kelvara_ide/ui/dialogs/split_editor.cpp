#include "kelvara_ide/ui/dialogs/split_editor.hpp"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>
#include <QVBoxLayout>
#include <set>

#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/dialogs/editor_chrome.hpp"
#include "kelvara_ide/ui/widgets/a11y.hpp"

namespace kelvara_ide::ui::dialogs {

using i18n::qtr;

namespace {

std::string utf8(const std::u32string& text) {
    return QString::fromStdU32String(text).toStdString();
}

QString bracketed(const std::string& piece) {
    return QStringLiteral("「") + QString::fromStdString(piece) + QStringLiteral("」");
}

}  // namespace

std::vector<std::string> split_pieces(const std::u32string& surface,
                                      const std::vector<std::int64_t>& offsets) {
    std::vector<std::string> pieces;
    std::size_t from = 0;
    for (const std::int64_t offset : offsets) {
        const auto cut = static_cast<std::size_t>(offset);
        pieces.push_back(utf8(surface.substr(from, cut - from)));
        from = cut;
    }
    pieces.push_back(utf8(surface.substr(from)));
    return pieces;
}

SplitEditorDialog::SplitEditorDialog(const SplitEditorArgs& args, QWidget* parent)
    : QDialog(parent), surface_(QString::fromStdString(args.surface).toStdU32String()) {
    const QString title = qtr("dialog.split.title");
    setWindowTitle(title);
    setModal(true);
    setAccessibleName(title);
    auto* layout = new QVBoxLayout(this);

    layout->addWidget(
        make_surface_label(qtr("dialog.split.surface_label", {{"surface", args.surface}}), this));
    auto* heading = new QLabel(qtr("dialog.split.positions_heading"), this);
    heading->setObjectName("SplitPositionsHeading");
    layout->addWidget(heading);

    const std::set<std::int64_t> seed(args.initial_offsets.begin(), args.initial_offsets.end());
    const auto length = static_cast<std::int64_t>(surface_.size());
    for (std::int64_t k = 1; k < length; ++k) {
        const std::u32string before(1, surface_[static_cast<std::size_t>(k - 1)]);
        auto* box = new QCheckBox(
            qtr("dialog.split.position_checkbox", {{"index", k}, {"char", utf8(before)}}), this);
        box->setChecked(seed.contains(k));
        box->setAccessibleName(box->text());
        // Connected after the seed, so seeding refreshes nothing.
        connect(box, &QCheckBox::toggled, this, [this] { refresh_preview(); });
        layout->addWidget(box);
        checkboxes_.push_back(box);
    }

    auto* form = new QFormLayout();
    preview_ = new QLabel(QString(), this);
    preview_->setObjectName("SplitPreview");
    preview_->setWordWrap(true);
    widgets::make_readonly_focusable(preview_);
    widgets::buddy_row(form, qtr("dialog.split.preview_label"), preview_, this);
    note_ = new QLineEdit(QString::fromStdString(args.note), this);
    note_->setPlaceholderText(qtr("dialog.split.note_placeholder"));
    widgets::buddy_row(form, qtr("dialog.split.note_label"), note_, this);
    layout->addLayout(form);

    to_dictionary_ = new QCheckBox(qtr("dialog.split.to_dictionary"), this);
    to_dictionary_->setObjectName("SplitToDictionary");
    to_dictionary_->setAccessibleName(to_dictionary_->text());
    to_dictionary_->setToolTip(qtr("dialog.split.to_dictionary_hint"));
    layout->addWidget(to_dictionary_);

    refresh_preview();
    announce_preview_ = true;
    layout->addWidget(ok_cancel_button_box(this));
    if (!checkboxes_.empty()) {
        checkboxes_.front()->setFocus(Qt::PopupFocusReason);
    } else {
        note_->setFocus(Qt::PopupFocusReason);
    }
}

std::vector<std::int64_t> SplitEditorDialog::result_offsets() const {
    std::vector<std::int64_t> offsets;
    for (std::size_t i = 0; i < checkboxes_.size(); ++i) {
        if (checkboxes_[i]->isChecked()) offsets.push_back(static_cast<std::int64_t>(i) + 1);
    }
    return offsets;
}

std::vector<std::string> SplitEditorDialog::result_pieces() const {
    return split_pieces(surface_, result_offsets());
}

bool SplitEditorDialog::result_add_to_dictionary() const { return to_dictionary_->isChecked(); }

std::string SplitEditorDialog::result_note() const { return trimmed_text(note_->text()); }

void SplitEditorDialog::refresh_preview() {
    QStringList shown;
    for (const std::string& piece : result_pieces()) shown << bracketed(piece);
    const QString text = shown.join(QStringLiteral(" / "));
    preview_->setText(text);
    if (announce_preview_) widgets::announce(text, {.source = this});
}

}  // namespace kelvara_ide::ui::dialogs
