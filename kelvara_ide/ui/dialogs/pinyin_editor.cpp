#include "kelvara_ide/ui/dialogs/pinyin_editor.hpp"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

#include "kelvara/api/ja.hpp"
#include "kelvara/api/zh.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara_ide/domain/override_edits.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/dialogs/editor_chrome.hpp"
#include "kelvara_ide/ui/widgets/a11y.hpp"

namespace kelvara_ide::ui::dialogs {
namespace {

using i18n::qtr;

constexpr int WIDTH = 480;
constexpr int HEIGHT = 320;
constexpr int NOTE_HEIGHT = 72;

std::string trimmed(const QString& text) {
    const std::string utf8 = text.toStdString();
    return std::string(kelvara::core::strip_white_space(utf8));
}

// A label whose buddy is `field`, added as one row.
QLabel* labelled_row(QFormLayout* form, const QString& text, QWidget* field, QWidget* parent) {
    return widgets::buddy_row(form, text, field, parent);
}

}  // namespace

PinyinEditorDialog::PinyinEditorDialog(PinyinEditorOptions options)
    : QDialog(options.parent),
      surface_(std::move(options.surface)),
      profile_(std::move(options.profile)),
      candidate_list_(std::move(options.candidates)),
      assist_(options.assist.release()) {
    // The reading is pinyin or kana as the document's profile language says.
    const auto reading_text = [&options](std::string_view key) {
        return qtr(i18n::key_for_text_language(key, options.text_language));
    };
    setWindowTitle(reading_text("dialog.pinyin_editor.title"));
    setModal(true);
    resize(WIDTH, HEIGHT);
    if (assist_ != nullptr) {
        // Owned from here on; however the dialog closes, a request in flight
        // stops and its late answer never arrives.
        assist_->setParent(this);
        connect(this, &QDialog::finished, assist_, &features::LLMAssist::shutdown);
    }

    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    layout->addLayout(form);

    auto* surface = new QLabel(QString::fromStdString(surface_), this);
    surface->setObjectName("PinyinEditorSurface");
    surface->setTextInteractionFlags(Qt::TextSelectableByMouse);
    surface->setFocusPolicy(Qt::NoFocus);
    labelled_row(form, qtr("dialog.pinyin_editor.surface_label"), surface, this);

    combo_ = new QComboBox(this);
    combo_->setObjectName("PinyinEditorCombo");
    combo_->setEditable(false);
    combo_->addItem(qtr("dialog.pinyin_editor.candidate_placeholder"));
    for (const std::string& candidate : candidate_list_) {
        combo_->addItem(QString::fromStdString(candidate));
    }
    combo_->setEnabled(!candidate_list_.empty());
    combo_->setCurrentIndex(0);
    labelled_row(form, qtr("dialog.pinyin_editor.candidate_label"), combo_, this);

    pinyin_edit_ = new QLineEdit(this);
    pinyin_edit_->setObjectName("PinyinEditorPinyin");
    pinyin_edit_->setPlaceholderText(reading_text("dialog.pinyin_editor.pinyin_placeholder"));
    pinyin_edit_->setAccessibleName(reading_text("dialog.pinyin_editor.pinyin_label"));
    labelled_row(form, reading_text("dialog.pinyin_editor.pinyin_label"), pinyin_edit_, this);

    // Out of the Tab chain until OK is refused.
    check_pinyin_ = options.text_language.starts_with("zh");
    check_kana_ = options.text_language.starts_with("ja");
    refusal_ = widgets::make_status_label(this, "PinyinEditorRefusal");
    form->addRow(QString(), refusal_);

    scope_combo_ = new QComboBox(this);
    scope_combo_->setObjectName("PinyinEditorScope");
    scope_combo_->setAccessibleName(qtr("dialog.pinyin_editor.scope_label"));
    labelled_row(form, qtr("dialog.pinyin_editor.scope_label"), scope_combo_, this);

    if (assist_ != nullptr) {
        ai_button_ = new QPushButton(qtr("dialog.pinyin_editor.ai_button"), this);
        ai_button_->setObjectName("PinyinEditorAiButton");
        form->addRow(QString(), ai_button_);
        connect(ai_button_, &QPushButton::clicked, this, &PinyinEditorDialog::on_ai_clicked);

        ai_status_ = widgets::make_status_label(this, "PinyinEditorAiStatus");
        auto* status_label = new QLabel(qtr("dialog.pinyin_editor.ai_status_label"), this);
        status_label->setBuddy(ai_status_);
        form->addRow(status_label, ai_status_);
    }

    note_edit_ = new QPlainTextEdit(this);
    note_edit_->setObjectName("PinyinEditorNote");
    note_edit_->setPlainText(QString::fromStdString(options.note));
    note_edit_->setPlaceholderText(qtr("dialog.pinyin_editor.note_placeholder"));
    note_edit_->setFixedHeight(NOTE_HEIGHT);
    note_edit_->setAccessibleName(qtr("dialog.pinyin_editor.note_label"));
    note_edit_->setTabChangesFocus(true);
    labelled_row(form, qtr("dialog.pinyin_editor.note_label"), note_edit_, this);

    // Connected once the items are in, so building never fires it.
    connect(combo_, &QComboBox::currentIndexChanged, this,
            &PinyinEditorDialog::on_candidate_picked);
    if (assist_ != nullptr) {
        connect(assist_, &features::LLMAssist::started, this, &PinyinEditorDialog::on_ai_started);
        connect(assist_, &features::LLMAssist::succeeded, this,
                &PinyinEditorDialog::on_ai_succeeded);
        connect(assist_, &features::LLMAssist::no_result, this,
                &PinyinEditorDialog::on_ai_no_result);
        connect(assist_, &features::LLMAssist::failed, this, &PinyinEditorDialog::on_ai_failed);
    }

    const OwnButtons buttons = own_ok_cancel_buttons(this);
    ok_button_ = buttons.ok;
    cancel_button_ = buttons.cancel;
    layout->addWidget(buttons.box);

    // Starting reading: the given one, else the first candidate.
    if (!options.current_pinyin.empty()) {
        pinyin_edit_->setText(QString::fromStdString(options.current_pinyin));
    } else if (!candidate_list_.empty()) {
        pinyin_edit_->setText(QString::fromStdString(candidate_list_.front()));
    }

    scope_combo_->addItem(qtr("dialog.pinyin_editor.scope_current"));
    scope_values_.emplace_back(PINYIN_SCOPE_NODE);
    if (options.occurrence_count && *options.occurrence_count >= 1) {
        scope_combo_->addItem(qtr("dialog.pinyin_editor.scope_document_count",
                                  {{"count", *options.occurrence_count}}));
    } else {
        scope_combo_->addItem(qtr("dialog.pinyin_editor.scope_document"));
    }
    scope_values_.emplace_back(PINYIN_SCOPE_DOCUMENT);
    if (options.allow_dictionary) {
        scope_combo_->addItem(qtr("dialog.pinyin_editor.scope_dictionary"));
        scope_values_.emplace_back(PINYIN_SCOPE_DICTIONARY);
    }
    int preselected = 0;
    for (std::size_t i = 0; i < scope_values_.size(); ++i) {
        if (scope_values_[i] == options.scope) preselected = static_cast<int>(i);
    }
    scope_combo_->setCurrentIndex(preselected);

    QWidget* chain[] = {combo_,     pinyin_edit_, scope_combo_, ai_button_,
                        ai_status_, note_edit_,   ok_button_,   cancel_button_};
    QWidget* previous = nullptr;
    for (QWidget* widget : chain) {
        if (widget == nullptr) continue;
        if (previous != nullptr) setTabOrder(previous, widget);
        previous = widget;
    }

    pinyin_edit_->setFocus(Qt::OtherFocusReason);
    widgets::select_all_when_focused(pinyin_edit_);
}

std::string PinyinEditorDialog::result_pinyin() const { return trimmed(pinyin_edit_->text()); }

void PinyinEditorDialog::accept() {
    const std::string reading = result_pinyin();
    if (!check_pinyin_) {
        // A Japanese reading is kana: a path or Latin letters typed into the
        // field were stored and came out as placeholder cells.
        const std::string mora = first_unwritable_mora(reading);
        if (mora.empty()) {
            QDialog::accept();
            return;
        }
        refuse(qtr("dialog.pinyin_editor.refused_kana", {{"reading", reading}, {"mora", mora}}));
        return;
    }
    // An empty reading stores nothing, as a cancel does.
    const domain::ReadingFault fault = check_pinyin_ && !reading.empty()
                                           ? domain::chinese_reading_fault(surface_, reading)
                                           : domain::ReadingFault::none;
    // Letters in the shape of pinyin may still be no syllable the braille
    // has cells for (xyz3): the profile's own tables tell.
    const std::string unwritten = fault == domain::ReadingFault::not_pinyin
                                      ? std::string()
                                      : first_unwritable_syllable(reading);
    if (fault == domain::ReadingFault::none && unwritten.empty()) {
        QDialog::accept();
        return;
    }
    const auto characters = static_cast<std::int64_t>(
        kelvara::core::cp_length(surface_, kelvara::core::OnInvalidUtf8::replace));
    QString why;
    if (fault == domain::ReadingFault::not_pinyin) {
        why = qtr("dialog.pinyin_editor.refused_not_pinyin", {{"reading", reading}});
    } else if (!unwritten.empty()) {
        why = qtr("dialog.pinyin_editor.refused_syllable", {{"syllable", unwritten}});
    } else {
        why = qtr("dialog.pinyin_editor.refused_count",
                  {{"surface", surface_},
                   {"characters", characters},
                   {"syllables", static_cast<std::int64_t>(domain::reading_syllables(reading))}});
    }
    refuse(why);
}

void PinyinEditorDialog::refuse(const QString& why) {
    // The reading stays, selected, for the proofreader to mend.
    pinyin_edit_->selectAll();
    pinyin_edit_->setFocus(Qt::OtherFocusReason);
    widgets::set_status_text(refusal_, why, this);
}

namespace {

// The first piece of `reading` that `unwritten` says the profile has no cells
// for; empty when it has cells for all. A profile of the user's own that the
// shipped ones do not hold finds nothing: the reading is stored, and the
// engine warns if it cannot write it.
template <typename Unwritten>
std::string first_unwritten(const std::string& reading, const std::string& profile,
                            Unwritten unwritten) {
    try {
        const std::vector<std::string> found = unwritten(reading, profile);
        return found.empty() ? std::string() : found.front();
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

std::string PinyinEditorDialog::first_unwritable_mora(const std::string& reading) const {
    if (!check_kana_ || profile_.empty() || reading.empty()) return {};
    return first_unwritten(reading, profile_, kelvara::api::ja::unwritable_morae);
}

std::string PinyinEditorDialog::first_unwritable_syllable(const std::string& reading) const {
    if (!check_pinyin_ || profile_.empty() || reading.empty()) return {};
    return first_unwritten(reading, profile_, kelvara::api::zh::unwritable_syllables);
}

std::string PinyinEditorDialog::result_scope() const {
    const int index = scope_combo_->currentIndex();
    if (index < 0 || static_cast<std::size_t>(index) >= scope_values_.size()) {
        return PINYIN_SCOPE_NODE;
    }
    return scope_values_[static_cast<std::size_t>(index)];
}

std::string PinyinEditorDialog::result_note() const { return trimmed(note_edit_->toPlainText()); }

void PinyinEditorDialog::replace_reading(const QString& text) {
    pinyin_edit_->setText(text);
    pinyin_edit_->selectAll();
    pinyin_edit_->setFocus(Qt::OtherFocusReason);
}

void PinyinEditorDialog::on_candidate_picked(int index) {
    // The placeholder keeps whatever the field holds.
    if (index <= 0) return;
    const QString text = combo_->itemText(index);
    if (text.isEmpty()) return;
    replace_reading(text);
}

void PinyinEditorDialog::on_ai_clicked() {
    if (assist_ != nullptr) assist_->run();
}

void PinyinEditorDialog::status(const QString& text) {
    widgets::set_status_text(ai_status_, text, this);
}

void PinyinEditorDialog::enable_ai_button() {
    if (ai_button_ != nullptr) ai_button_->setEnabled(true);
}

void PinyinEditorDialog::on_ai_started() {
    if (ai_button_ != nullptr) ai_button_->setEnabled(false);
    status(qtr("dialog.pinyin_editor.ai_requesting"));
}

void PinyinEditorDialog::on_ai_succeeded(const features::AssistResult& result) {
    enable_ai_button();
    // Focus reaches the field before the outcome is spoken.
    replace_reading(QString::fromStdString(result.value));
    if (!result.note.empty()) {
        status(qtr("dialog.pinyin_editor.ai_result_with_reason",
                   {{"pinyin", result.value}, {"reason", result.note}}));
    } else {
        status(qtr("dialog.pinyin_editor.ai_result", {{"pinyin", result.value}}));
    }
}

void PinyinEditorDialog::on_ai_no_result() {
    enable_ai_button();
    status(qtr("dialog.pinyin_editor.ai_no_result"));
}

void PinyinEditorDialog::on_ai_failed(const QString& message) {
    enable_ai_button();
    status(qtr("dialog.pinyin_editor.ai_failed", {{"error", message.toStdString()}}));
}

}  // namespace kelvara_ide::ui::dialogs
