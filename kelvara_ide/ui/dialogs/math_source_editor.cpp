#include "kelvara_ide/ui/dialogs/math_source_editor.hpp"

#include <QColor>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFont>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QVBoxLayout>
#include <QVariant>
#include <exception>
#include <map>
#include <utility>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/resources/theme.hpp"
#include "kelvara_ide/resources/theme_registry.hpp"
#include "kelvara_ide/ui/dialogs/editor_chrome.hpp"
#include "kelvara_ide/ui/features/llm_assist.hpp"
#include "kelvara_ide/ui/features/math_compose.hpp"
#include "kelvara_ide/ui/widgets/a11y.hpp"

namespace kelvara_ide::ui::dialogs {

using i18n::qtr;

namespace {

const QString SLOT =
    QString::fromUtf8(PLACEHOLDER.data(), static_cast<qsizetype>(PLACEHOLDER.size()));

// The picker's structures in order: (label key, LaTeX fragment with slots).
// The base-first fragments begin with the base's slot; none carries a
// wrapper, so fragments compose by concatenation.
const std::pair<const char*, const char*> STRUCTURE_TEMPLATES[] = {
    {"dialog.math_source_editor.template.fraction", "\\frac{\u25A2}{\u25A2}"},
    {"dialog.math_source_editor.template.superscript", "\u25A2^{\u25A2}"},
    {"dialog.math_source_editor.template.subscript", "\u25A2_{\u25A2}"},
    {"dialog.math_source_editor.template.subsup", "\u25A2_{\u25A2}^{\u25A2}"},
    {"dialog.math_source_editor.template.sqrt", "\\sqrt{\u25A2}"},
    {"dialog.math_source_editor.template.nthroot", "\\sqrt[\u25A2]{\u25A2}"},
    {"dialog.math_source_editor.template.sum", "\\sum_{\u25A2}^{\u25A2}"},
    {"dialog.math_source_editor.template.integral", "\\int_{\u25A2}^{\u25A2}"},
    {"dialog.math_source_editor.template.limit", "\\lim_{\u25A2}"},
};

const resources::Theme& current_theme(std::shared_ptr<const resources::Theme>& holder) {
    holder = resources::theme_registry().active_theme();
    return holder ? *holder : resources::DEFAULT_THEME;
}

QPlainTextEdit* plain_field(QWidget* parent, const char* object_name, const std::string& text) {
    auto* field = new QPlainTextEdit(parent);
    field->setObjectName(object_name);
    field->setPlainText(QString::fromStdString(text));
    field->setTabChangesFocus(true);
    return field;
}

QLabel* buddy_label(const char* key, QWidget* buddy, QWidget* parent) {
    auto* label = new QLabel(qtr(key), parent);
    label->setBuddy(buddy);
    return label;
}

}  // namespace

// ---- the slot highlighter -----------------------------------------------------------------

PlaceholderHighlighter::PlaceholderHighlighter(QTextDocument* document)
    : QSyntaxHighlighter(document) {
    // Colour and underline together: the cue survives colour blindness.
    format_.setFontUnderline(true);
    std::shared_ptr<const resources::Theme> holder;
    apply_theme(current_theme(holder));
}

void PlaceholderHighlighter::apply_theme(const resources::Theme& theme) {
    format_.setForeground(QColor(QString::fromStdString(theme.placeholder_fg)));
    // The formats already laid out stay until the document is highlighted
    // again.
    rehighlight();
}

void PlaceholderHighlighter::highlightBlock(const QString& text) {
    for (qsizetype at = text.indexOf(SLOT); at >= 0; at = text.indexOf(SLOT, at + 1)) {
        setFormat(static_cast<int>(at), 1, format_);
    }
}

// ---- the editor ------------------------------------------------------------------------------

MathSourceEditorDialog::MathSourceEditorDialog(MathSourceEditorOptions options, QWidget* parent)
    : QDialog(parent),
      braille_preview_(std::move(options.braille_preview)),
      assist_(std::move(options.assist)) {
    setWindowTitle(qtr("dialog.math_source_editor.title"));
    setAccessibleName(qtr("dialog.math_source_editor.title"));
    setModal(true);
    resize(640, 520);

    auto* outer = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    outer->addLayout(form);

    surface_label_ = new QLabel(QString::fromStdString(options.surface), this);
    surface_label_->setObjectName("MathSourceEditorSurface");
    widgets::make_readonly_focusable(surface_label_);
    widgets::buddy_row(form, qtr("dialog.math_source_editor.surface_label"), surface_label_, this);

    source_text_ = plain_field(
        this, "MathSourceEditorSourceText",
        options.current_surface_text.empty() ? options.surface : options.current_surface_text);
    source_text_->setPlaceholderText(qtr("dialog.math_source_editor.source_text_placeholder"));
    source_text_->setAccessibleName(qtr("dialog.math_source_editor.source_text_label"));
    highlighter_ = new PlaceholderHighlighter(source_text_->document());
    form->addRow(buddy_label("dialog.math_source_editor.source_text_label", source_text_, this),
                 source_text_);

    if (assist_) {
        ai_desc_edit_ = new QLineEdit(this);
        ai_desc_edit_->setObjectName("MathSourceEditorAiDesc");
        ai_desc_edit_->setPlaceholderText(qtr("dialog.math_source_editor.ai_desc_placeholder"));
        ai_desc_edit_->installEventFilter(this);
        ai_button_ = new QPushButton(qtr("dialog.math_source_editor.ai_button"), this);
        ai_button_->setObjectName("MathSourceEditorAiButton");
        // Only OK answers Return in this dialog.
        ai_button_->setAutoDefault(false);
        auto* row = new QHBoxLayout();
        row->addWidget(ai_desc_edit_, 1);
        row->addWidget(ai_button_);
        form->addRow(buddy_label("dialog.math_source_editor.ai_desc_label", ai_desc_edit_, this),
                     row);
        ai_status_ = widgets::make_status_label(this, "MathSourceEditorAiStatus");
        form->addRow(buddy_label("dialog.math_source_editor.ai_status_label", ai_status_, this),
                     ai_status_);
        connect(ai_button_, &QPushButton::clicked, this, [this] { on_ai_clicked(); });
        connect(this, &QDialog::finished, assist_.get(), &features::LLMAssist::shutdown);
        connect(assist_.get(), &features::LLMAssist::started, this, [this] { on_ai_started(); });
        connect(assist_.get(), &features::LLMAssist::succeeded, this,
                [this](const features::AssistResult& result) { on_ai_succeeded(result); });
        connect(assist_.get(), &features::LLMAssist::no_result, this,
                [this] { on_ai_no_result(); });
        connect(assist_.get(), &features::LLMAssist::failed, this,
                [this](const QString& message) { on_ai_failed(message); });
    }

    if (braille_preview_) {
        preview_edit_ = new QPlainTextEdit(this);
        preview_edit_->setObjectName("MathSourceEditorPreview");
        preview_edit_->setReadOnly(true);
        preview_edit_->setTextInteractionFlags(preview_edit_->textInteractionFlags() |
                                               Qt::TextSelectableByKeyboard);
        preview_edit_->setFocusPolicy(Qt::StrongFocus);
        preview_edit_->setTabChangesFocus(true);
        preview_edit_->setFixedHeight(56);
        preview_edit_->setAccessibleName(qtr("dialog.math_source_editor.preview_label"));
        preview_edit_->setAccessibleDescription(
            qtr("dialog.math_source_editor.preview_description"));
        QFont mono;
        mono.setStyleHint(QFont::TypeWriter);
        mono.setFamily(mono.defaultFamily());
        mono.setPointSize(preview_edit_->font().pointSize() + 2);
        preview_edit_->setFont(mono);
        preview_label_widget_ =
            buddy_label("dialog.math_source_editor.preview_label", preview_edit_, this);
        form->addRow(preview_label_widget_, preview_edit_);
        connect(source_text_, &QPlainTextEdit::textChanged, this, [this] { refresh_preview(); });
        refresh_preview();
    }

    template_combo_ = new QComboBox(this);
    template_combo_->setObjectName("MathSourceEditorTemplateCombo");
    template_combo_->addItem(qtr("dialog.math_source_editor.template.placeholder"));
    for (const auto& [key, fragment] : STRUCTURE_TEMPLATES) {
        template_combo_->addItem(qtr(key), QString::fromUtf8(fragment));
    }
    form->addRow(buddy_label("dialog.math_source_editor.template_label", template_combo_, this),
                 template_combo_);
    connect(template_combo_, &QComboBox::currentIndexChanged, this,
            [this](int index) { on_template_picked(index); });

    note_edit_ = plain_field(this, "MathSourceEditorNote", options.note);
    note_edit_->setPlaceholderText(qtr("dialog.math_source_editor.note_placeholder"));
    note_edit_->setFixedHeight(60);
    note_edit_->setAccessibleName(qtr("dialog.math_source_editor.note_label"));
    form->addRow(buddy_label("dialog.math_source_editor.note_label", note_edit_, this), note_edit_);

    const OwnButtons buttons = own_ok_cancel_buttons(this);
    ok_button_ = buttons.ok;
    cancel_button_ = buttons.cancel;
    outer->addWidget(buttons.box);

    QWidget* chain[] = {surface_label_, source_text_,    ai_desc_edit_, ai_button_, ai_status_,
                        preview_edit_,  template_combo_, note_edit_,    ok_button_, cancel_button_};
    QWidget* previous = nullptr;
    for (QWidget* widget : chain) {
        if (widget == nullptr) continue;
        if (previous != nullptr) setTabOrder(previous, widget);
        previous = widget;
    }
    source_text_->setFocus(Qt::OtherFocusReason);
}

MathSourceEditorDialog::~MathSourceEditorDialog() {
    // A request still in flight must not outlive the fields it would fill.
    if (assist_) assist_->shutdown();
}

std::string MathSourceEditorDialog::result_source() const {
    return std::string(MATH_EDITOR_SOURCE_FORMAT);
}

std::string MathSourceEditorDialog::result_surface() const {
    return source_text_->toPlainText().toStdString();
}

std::string MathSourceEditorDialog::result_note() const {
    const std::string text = note_edit_->toPlainText().toStdString();
    return std::string(kelvara::core::strip_white_space(text));
}

bool MathSourceEditorDialog::event(QEvent* event) {
    if (event->type() == resources::theme_change_event_type()) {
        if (const auto theme = resources::theme_registry().active_theme()) {
            highlighter_->apply_theme(*theme);
        }
    }
    return QDialog::event(event);
}

bool MathSourceEditorDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ai_desc_edit_ && event->type() == QEvent::KeyPress) {
        const auto key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Consumed here: left to the line edit, the key would go on to
            // the default button and accept the dialog before the answer
            // could be checked.
            on_ai_clicked();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void MathSourceEditorDialog::on_template_picked(int index) {
    if (index <= 0) return;
    const QVariant data = template_combo_->itemData(index);
    if (data.typeId() != QMetaType::QString) return;
    insert_fragment(data.toString());
    {
        // The reset runs nothing, so picking the same structure again is
        // again a change.
        const QSignalBlocker blocker(template_combo_);
        template_combo_->setCurrentIndex(0);
    }
    source_text_->setFocus(Qt::OtherFocusReason);
}

void MathSourceEditorDialog::insert_fragment(const QString& fragment) {
    QTextCursor cursor = source_text_->textCursor();
    const int start = cursor.selectionStart();
    cursor.insertText(fragment);
    source_text_->setTextCursor(cursor);
    // The fragment's own first slot, never one left earlier in the text.
    select_first_placeholder(start);
}

void MathSourceEditorDialog::select_first_placeholder(int start) {
    const QString text = source_text_->toPlainText();
    const qsizetype at = text.indexOf(SLOT, start);
    if (at < 0) return;
    QTextCursor cursor = source_text_->textCursor();
    cursor.setPosition(static_cast<int>(at));
    cursor.setPosition(static_cast<int>(at) + 1, QTextCursor::KeepAnchor);
    source_text_->setTextCursor(cursor);
}

void MathSourceEditorDialog::refresh_preview() {
    if (preview_edit_ == nullptr || !braille_preview_) return;
    const std::string text = source_text_->toPlainText().toStdString();
    if (kelvara::core::strip_white_space(text).empty()) {
        preview_edit_->setPlainText(QString());
        return;
    }
    std::string braille;
    try {
        braille = braille_preview_(std::string(MATH_EDITOR_SOURCE_FORMAT), text);
    } catch (const kelvara::core::ProgrammingError&) {
        throw;
    } catch (const std::exception&) {
        // A formula being typed is often incomplete; the preview says so.
        braille.clear();
    }
    preview_edit_->setPlainText(braille.empty()
                                    ? qtr("dialog.math_source_editor.preview_unavailable")
                                    : QString::fromStdString(braille));
}

void MathSourceEditorDialog::on_ai_clicked() {
    if (!assist_ || ai_desc_edit_ == nullptr) return;
    const std::string description(
        kelvara::core::strip_white_space(ai_desc_edit_->text().toStdString()));
    if (description.empty()) {
        status(qtr("dialog.math_source_editor.ai_need_description"));
        return;
    }
    assist_->run(std::map<std::string, std::string>{
        {"description", description},
        {"current_source", source_text_->toPlainText().toStdString()}});
}

void MathSourceEditorDialog::on_ai_started() {
    if (ai_button_ != nullptr) ai_button_->setEnabled(false);
    status(qtr("dialog.math_source_editor.ai_requesting"));
}

void MathSourceEditorDialog::on_ai_succeeded(const features::AssistResult& result) {
    if (ai_button_ != nullptr) ai_button_->setEnabled(true);
    source_text_->setPlainText(QString::fromStdString(result.value));
    source_text_->setFocus(Qt::OtherFocusReason);
    status(qtr("dialog.math_source_editor.ai_generated"));
}

void MathSourceEditorDialog::on_ai_no_result() {
    if (ai_button_ != nullptr) ai_button_->setEnabled(true);
    status(qtr("dialog.math_source_editor.ai_no_result"));
}

void MathSourceEditorDialog::on_ai_failed(const QString& message) {
    if (ai_button_ != nullptr) ai_button_->setEnabled(true);
    status(qtr("dialog.math_source_editor.ai_failed", {{"error", message}}));
}

void MathSourceEditorDialog::status(const QString& text) {
    widgets::set_status_text(ai_status_, text, this);
}

// ---- the factory ---------------------------------------------------------------------------

MathSourceEditorDialog* build_math_editor_dialog(QObject* parent, const MathEditorTexts& texts) {
    BraillePreviewFn preview;
    if (auto pipeline = features::pipeline_from_parent(parent)) {
        preview = [pipeline](const std::string& format, const std::string& text) {
            return features::render_math_braille(format, text, pipeline.get());
        };
    }
    std::shared_ptr<features::LLMAssist> assist = features::build_formula_assist(parent);
    return new MathSourceEditorDialog({.surface = texts.surface,
                                       .current_surface_text = texts.current_surface_text,
                                       .note = texts.note,
                                       .braille_preview = std::move(preview),
                                       .assist = std::move(assist)},
                                      qobject_cast<QWidget*>(parent));
}

}  // namespace kelvara_ide::ui::dialogs
