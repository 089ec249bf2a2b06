#include "kelvara_ide/ui/dialogs/user_dict_entry.hpp"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/widgets/a11y.hpp"
#include "kelvara_ide/ui/widgets/text_match.hpp"

namespace kelvara_ide::ui::dialogs {

using i18n::qtr;

namespace {

constexpr int DIALOG_WIDTH = 460;
constexpr int DIALOG_HEIGHT = 240;
constexpr char PIECE_SEP = ' ';

std::string joined(const std::vector<std::string>& pieces) {
    std::string out;
    for (const std::string& piece : pieces) out += piece;
    return out;
}

}  // namespace

QString format_segments(const std::vector<std::string>& segments) {
    std::string out;
    for (const std::string& piece : segments) {
        if (!out.empty()) out += PIECE_SEP;
        out += piece;
    }
    return QString::fromStdString(out);
}

std::vector<std::string> parse_segments(const QString& text) {
    std::vector<std::string> out;
    for (const QString& piece : widgets::split_white(text)) out.push_back(piece.toStdString());
    return out;
}

UserDictEntryDialog::UserDictEntryDialog(std::string surface, const std::string& reading,
                                         const std::vector<std::string>& segments, QWidget* parent)
    : QDialog(parent), surface_(std::move(surface)) {
    setWindowTitle(qtr("dialog.user_dict_entry.title"));
    setModal(true);
    setAccessibleName(qtr("dialog.user_dict_entry.title"));
    resize(DIALOG_WIDTH, DIALOG_HEIGHT);

    auto* form = new QFormLayout;
    auto* word = new QLabel(QString::fromStdString(surface_), this);
    word->setObjectName("UserDictEntrySurface");
    word->setTextInteractionFlags(Qt::TextSelectableByMouse);
    widgets::buddy_row(form, qtr("dialog.user_dict_entry.surface_label"), word, this);
    reading_edit_ = new QLineEdit(QString::fromStdString(reading), this);
    reading_edit_->setObjectName("UserDictEntryReading");
    reading_edit_->setPlaceholderText(qtr("dialog.user_dict_entry.reading_placeholder"));
    reading_edit_->setAccessibleName(qtr("dialog.user_dict_entry.reading_label"));
    widgets::buddy_row(form, qtr("dialog.user_dict_entry.reading_label"), reading_edit_, this);
    segments_edit_ = new QLineEdit(format_segments(segments), this);
    segments_edit_->setObjectName("UserDictEntrySegments");
    segments_edit_->setPlaceholderText(qtr("dialog.user_dict_entry.segments_placeholder"));
    segments_edit_->setAccessibleName(qtr("dialog.user_dict_entry.segments_label"));
    widgets::buddy_row(form, qtr("dialog.user_dict_entry.segments_label"), segments_edit_, this);

    error_label_ = new QLabel(this);
    error_label_->setObjectName("UserDictEntryError");
    error_label_->setWordWrap(true);
    widgets::make_readonly_focusable(error_label_);
    error_label_->hide();

    auto* buttons = new QDialogButtonBox(this);
    ok_button_ = buttons->addButton(QDialogButtonBox::Ok);
    ok_button_->setText(qtr("dialog.button.ok"));
    ok_button_->setDefault(true);
    cancel_button_ = buttons->addButton(QDialogButtonBox::Cancel);
    cancel_button_->setText(qtr("dialog.button.cancel"));
    connect(ok_button_, &QPushButton::clicked, this, [this] { try_accept(); });
    connect(cancel_button_, &QPushButton::clicked, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(error_label_);
    layout->addWidget(buttons);

    setTabOrder(reading_edit_, segments_edit_);
    setTabOrder(segments_edit_, error_label_);
    setTabOrder(error_label_, ok_button_);
    setTabOrder(ok_button_, cancel_button_);
    reading_edit_->setFocus(Qt::OtherFocusReason);
    // Typing replaces a reading handed in.
    widgets::select_all_when_focused(reading_edit_);
}

std::string UserDictEntryDialog::result_reading() const {
    return widgets::trimmed_white(reading_edit_->text()).toStdString();
}

std::vector<std::string> UserDictEntryDialog::result_segments() const {
    return parse_segments(segments_edit_->text());
}

std::optional<QString> UserDictEntryDialog::validation_error() const {
    const std::string reading = result_reading();
    const std::vector<std::string> pieces = result_segments();
    if (reading.empty() && pieces.empty()) return qtr("dialog.user_dict_entry.error_empty");
    if (!pieces.empty() && joined(pieces) != surface_) {
        return qtr("dialog.user_dict_entry.error_segments",
                   {{"surface", surface_}, {"joined", joined(pieces)}});
    }
    return std::nullopt;
}

void UserDictEntryDialog::try_accept() {
    const std::optional<QString> message = validation_error();
    if (!message) {
        accept();
        return;
    }
    error_label_->setText(*message);
    error_label_->setAccessibleDescription(*message);
    error_label_->show();
    widgets::announce(*message, {.source = this});
}

}  // namespace kelvara_ide::ui::dialogs
