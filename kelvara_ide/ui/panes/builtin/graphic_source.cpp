#include "kelvara_ide/ui/panes/builtin/graphic_source.hpp"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFont>
#include <QFormLayout>
#include <QLabel>
#include <QList>
#include <QLoggingCategory>
#include <QPushButton>
#include <QScopeGuard>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QVariant>
#include <algorithm>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "kelvara/backend/tactile/profile.hpp"
#include "kelvara_ide/core/profiles.hpp"
#include "kelvara_ide/core/text_offsets.hpp"
#include "kelvara_ide/domain/graphic_document.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/resources/theme_registry.hpp"
#include "kelvara_ide/ui/dialogs/figure_wizard.hpp"
#include "kelvara_ide/ui/dialogs/image_options.hpp"
#include "kelvara_ide/ui/dialogs/modal.hpp"
#include "kelvara_ide/ui/panes/highlight.hpp"
#include "kelvara_ide/ui/panes/registry.hpp"
#include "kelvara_ide/ui/widgets/a11y.hpp"
#include "kelvara_ide/ui/widgets/guarded.hpp"

Q_LOGGING_CATEGORY(graphic_source_pane_log, "kelvara_ide.ui.panes.builtin.graphic_source")

namespace kelvara_ide::ui::panes::builtin {
namespace {

using controllers::GraphicSnapshot;

constexpr widgets::SlotGuard guarded{graphic_source_pane_log};

// The item data of the none entry of the label profile selector.
const QString NO_BRAILLE;

std::unique_ptr<QWidget> make_graphic_source_pane() {
    return std::make_unique<GraphicSourcePane>();
}

// The source formats the engine reads, sorted by name.
std::vector<std::string> source_type_names() {
    std::vector<std::string> names(domain::GRAPHIC_SOURCE_TYPES.begin(),
                                   domain::GRAPHIC_SOURCE_TYPES.end());
    std::sort(names.begin(), names.end());
    return names;
}

std::string data_or(const QComboBox* box, const char* fallback) {
    const QString data = box->currentData().toString();
    return data.isEmpty() ? std::string(fallback) : data.toStdString();
}

}  // namespace

GraphicSourcePane::GraphicSourcePane(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("GraphicSourcePane"));
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    auto* form = new QFormLayout();

    source_type_combo_ = new QComboBox(this);
    source_type_combo_->setObjectName(QStringLiteral("GraphicSourceType"));
    for (const std::string& name : source_type_names()) {
        source_type_combo_->addItem(i18n::qtr("graphic_editor.source_type." + name),
                                    QString::fromStdString(name));
    }
    source_type_label_ = widgets::buddy_row(form, i18n::qtr("graphic_editor.field.source_type"),
                                            source_type_combo_, this);

    tactile_profile_combo_ = new QComboBox(this);
    tactile_profile_combo_->setObjectName(QStringLiteral("GraphicTactileProfile"));
    try {
        for (const std::string& name : kelvara::backend::tactile::list_tactile_profiles()) {
            tactile_profile_combo_->addItem(QString::fromStdString(name),
                                            QString::fromStdString(name));
        }
    } catch (const std::exception& error) {
        qCWarning(graphic_source_pane_log).noquote()
            << "listing the tactile profiles failed:" << error.what();
    }
    tactile_profile_label_ = widgets::buddy_row(
        form, i18n::qtr("graphic_editor.field.tactile_profile"), tactile_profile_combo_, this);

    label_profile_combo_ = new QComboBox(this);
    label_profile_combo_->setObjectName(QStringLiteral("GraphicBrailleProfile"));
    label_profile_combo_->addItem(i18n::qtr("graphic_editor.braille_profile.none"), NO_BRAILLE);
    try {
        for (const std::string& name : core::list_profiles()) {
            label_profile_combo_->addItem(QString::fromStdString(name),
                                          QString::fromStdString(name));
        }
    } catch (const std::exception& error) {
        qCWarning(graphic_source_pane_log).noquote()
            << "listing the braille profiles failed:" << error.what();
    }
    label_profile_label_ = widgets::buddy_row(
        form, i18n::qtr("graphic_editor.field.braille_profile"), label_profile_combo_, this);
    box->addLayout(form);

    generate_button_ = new QPushButton(i18n::qtr("graphic_editor.generate_chart"), this);
    generate_button_->setObjectName(QStringLiteral("GraphicGenerateButton"));
    connect(generate_button_, &QPushButton::clicked, this,
            [this] { guarded("chart command", [&] { on_generate_chart(); }); });
    box->addWidget(generate_button_);
    image_button_ = new QPushButton(i18n::qtr("graphic_editor.image_options"), this);
    image_button_->setObjectName(QStringLiteral("GraphicImageButton"));
    connect(image_button_, &QPushButton::clicked, this,
            [this] { guarded("image command", [&] { on_image_options(); }); });
    box->addWidget(image_button_);

    editor_ = new QPlainTextEdit(this);
    editor_->setObjectName(QStringLiteral("GraphicSourceEdit"));
    editor_->setAccessibleName(i18n::qtr("pane.graphic_source.label"));
    QFont mono;
    mono.setStyleHint(QFont::Monospace);
    mono.setFamily(QStringLiteral("monospace"));
    editor_->setFont(mono);
    editor_->setTabChangesFocus(true);
    box->addWidget(editor_, 1);

    // Until the first snapshot the selectors show what an empty snapshot
    // carries (the controller's defaults), so that a form accepted before
    // any compile still reports its format as a change.
    const GraphicSnapshot defaults;
    sync_combo(source_type_combo_, QString::fromStdString(defaults.source_type));
    sync_combo(tactile_profile_combo_, QString::fromStdString(defaults.tactile_profile));

    ring_ = {editor_,          source_type_combo_, tactile_profile_combo_, label_profile_combo_,
             generate_button_, image_button_};
    setFocusProxy(editor_);

    const std::shared_ptr<const resources::Theme> theme =
        resources::theme_registry().active_theme();
    apply_theme(theme ? *theme : resources::DEFAULT_THEME);

    connect(editor_, &QPlainTextEdit::textChanged, this, &GraphicSourcePane::on_text_changed);
    connect(editor_, &QPlainTextEdit::cursorPositionChanged, this,
            &GraphicSourcePane::on_editor_cursor_moved);
    connect(source_type_combo_, &QComboBox::currentIndexChanged, this, [this](int) {
        guarded("source format choice",
                [&] { Q_EMIT source_type_changed(data_or(source_type_combo_, "svg")); });
    });
    connect(tactile_profile_combo_, &QComboBox::currentIndexChanged, this, [this](int) {
        guarded("paper choice", [&] {
            Q_EMIT tactile_profile_changed(data_or(tactile_profile_combo_, "generic"));
        });
    });
    connect(label_profile_combo_, &QComboBox::currentIndexChanged, this, [this](int) {
        guarded("label profile choice", [&] {
            const QString data = label_profile_combo_->currentData().toString();
            Q_EMIT label_profile_changed(
                data.isEmpty() ? std::nullopt : std::optional<std::string>(data.toStdString()));
        });
    });
}

void GraphicSourcePane::retranslate() {
    editor_->setAccessibleName(i18n::qtr("pane.graphic_source.label"));
    source_type_label_->setText(i18n::qtr("graphic_editor.field.source_type"));
    tactile_profile_label_->setText(i18n::qtr("graphic_editor.field.tactile_profile"));
    label_profile_label_->setText(i18n::qtr("graphic_editor.field.braille_profile"));
    for (int i = 0; i < source_type_combo_->count(); ++i) {
        const QVariant data = source_type_combo_->itemData(i);
        if (data.typeId() != QMetaType::QString) continue;
        source_type_combo_->setItemText(
            i, i18n::qtr("graphic_editor.source_type." + data.toString().toStdString()));
    }
    const int none = label_profile_combo_->findData(NO_BRAILLE);
    if (none >= 0) {
        label_profile_combo_->setItemText(none, i18n::qtr("graphic_editor.braille_profile.none"));
    }
    generate_button_->setText(i18n::qtr("graphic_editor.generate_chart"));
    image_button_->setText(i18n::qtr("graphic_editor.image_options"));
}

QString GraphicSourcePane::shown_text() const {
    // The raw text keeps no-break spaces, which toPlainText would turn into
    // blanks and so change the figure's labels on the next edit; only the
    // block separators between lines become line feeds.
    QString raw = editor_->document()->toRawText();
    raw.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return raw;
}

std::string GraphicSourcePane::source_text() const { return shown_text().toStdString(); }

std::int64_t GraphicSourcePane::cursor_offset() const {
    return kelvara_ide::core::code_points_before(shown_text(), editor_->textCursor().position());
}

void GraphicSourcePane::attach_graphic_bus(controllers::GraphicBus& bus) {
    connect(&bus, &controllers::GraphicBus::graphic_changed, this,
            &GraphicSourcePane::on_graphic_changed);
}

void GraphicSourcePane::sync_combo(QComboBox* box, const QString& value) {
    const int index = box->findData(value);
    if (index < 0 || index == box->currentIndex()) return;
    const bool was_blocked = box->blockSignals(true);
    const auto restore = qScopeGuard([&] { box->blockSignals(was_blocked); });
    box->setCurrentIndex(index);
}

void GraphicSourcePane::on_graphic_changed(const controllers::GraphicSnapshotPtr& snapshot) {
    if (!snapshot) return;
    guarded("graphic snapshot", [&] {
        const QString text = QString::fromStdString(snapshot->source_text);
        if (shown_text() != text) {
            const bool was_blocked = editor_->blockSignals(true);
            const auto restore = qScopeGuard([&] { editor_->blockSignals(was_blocked); });
            editor_->setPlainText(text);
            element_spans_.reset();
        }
        sync_combo(source_type_combo_, QString::fromStdString(snapshot->source_type));
        sync_combo(tactile_profile_combo_, QString::fromStdString(snapshot->tactile_profile));
        const bool no_label = !snapshot->label_profile || snapshot->label_profile->empty();
        sync_combo(label_profile_combo_,
                   no_label ? NO_BRAILLE : QString::fromStdString(*snapshot->label_profile));
    });
}

const domain::SpanMap& GraphicSourcePane::spans() {
    if (!element_spans_) element_spans_ = domain::element_source_spans(source_text());
    return *element_spans_;
}

void GraphicSourcePane::on_text_changed() {
    element_spans_.reset();
    guarded("source edit", [&] { Q_EMIT source_edited(source_text()); });
}

void GraphicSourcePane::highlight_element(const std::optional<std::string>& gid) {
    guarded("element highlight", [&] {
        std::optional<domain::ElementSpan> span;
        if (gid) {
            const auto found = spans().find(*gid);
            if (found != spans().end()) span = found->second;
        }
        if (!span) {
            editor_->setExtraSelections({});
            return;
        }
        // Spans count code points; the editor's positions count UTF-16 units.
        const QString text = shown_text();
        const std::int64_t length = kelvara_ide::core::code_point_count(text);
        const std::int64_t start = std::clamp<std::int64_t>(span->first, 0, length);
        const std::int64_t end = std::clamp<std::int64_t>(span->second, 0, length);
        if (start >= end) {
            editor_->setExtraSelections({});
            return;
        }
        const int from = static_cast<int>(kelvara_ide::core::unit_index(text, start));
        const int to = static_cast<int>(kelvara_ide::core::unit_index(text, end));
        QTextCursor cursor = editor_->textCursor();
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        QTextEdit::ExtraSelection selection;
        selection.cursor = cursor;
        selection.format = highlight_format_;
        editor_->setExtraSelections({selection});
        if (suppress_scroll_) return;
        QTextCursor caret = editor_->textCursor();
        caret.setPosition(from);
        editor_->setTextCursor(caret);
        editor_->ensureCursorVisible();
    });
}

void GraphicSourcePane::on_editor_cursor_moved() {
    if (!editor_->hasFocus()) return;
    guarded("caret move", [&] {
        const std::optional<std::string> gid = domain::element_at_offset(spans(), cursor_offset());
        if (!gid) return;
        suppress_scroll_ = true;
        const auto reset = qScopeGuard([&] { suppress_scroll_ = false; });
        Q_EMIT element_at_cursor(gid);
    });
}

void GraphicSourcePane::apply_theme(const resources::Theme& theme) {
    highlight_format_.setBackground(QColor(QString::fromStdString(theme.braille_highlight_bg)));
    const QList<QTextEdit::ExtraSelection> shown = editor_->extraSelections();
    if (shown.isEmpty()) return;
    editor_->setExtraSelections(recoloured(shown, highlight_format_));
}

bool GraphicSourcePane::event(QEvent* event) {
    if (event->type() == resources::theme_change_event_type()) {
        guarded("theme change", [&] {
            if (const auto theme = resources::theme_registry().active_theme()) {
                apply_theme(*theme);
            }
        });
    }
    return QWidget::event(event);
}

bool GraphicSourcePane::focusNextPrevChild(bool next) {
    // A focus island: Tab rings through the pane's own widgets.
    QWidget* current = QApplication::focusWidget();
    std::optional<std::size_t> at;
    if (current != nullptr) {
        for (std::size_t i = 0; i < ring_.size(); ++i) {
            if (ring_[i] == current || ring_[i]->isAncestorOf(current)) {
                at = i;
                break;
            }
        }
    }
    if (!at) {
        editor_->setFocus(Qt::TabFocusReason);
        return true;
    }
    const std::size_t n = ring_.size();
    ring_[(*at + (next ? 1 : n - 1)) % n]->setFocus(Qt::TabFocusReason);
    return true;
}

void GraphicSourcePane::load_form_result(const std::string& source_type, const std::string& text) {
    const int index = source_type_combo_->findData(QString::fromStdString(source_type));
    if (index >= 0) source_type_combo_->setCurrentIndex(index);
    editor_->setPlainText(QString::fromStdString(text));
    editor_->setFocus(Qt::OtherFocusReason);
}

void GraphicSourcePane::on_generate_chart() {
    auto* dialog = new dialogs::FigureWizardDialog(this);
    if (dialogs::run_modal(dialog) != QDialog::Accepted) return;
    const std::optional<std::string> written = dialog->figure_json();
    if (!written) return;
    load_form_result("figure", *written);
    widgets::announce(i18n::qtr("graphic_editor.announce.chart_loaded"), {.source = this});
}

void GraphicSourcePane::on_image_options() {
    auto* dialog = new dialogs::ImageOptionsDialog(this, source_text());
    if (dialogs::run_modal(dialog) != QDialog::Accepted) return;
    const std::optional<std::string> written = dialog->image_json();
    if (!written) return;
    load_form_result("image", *written);
    widgets::announce(i18n::qtr("graphic_editor.announce.image_loaded"), {.source = this});
}

void register_graphic_source_pane() {
    pane_registry().register_entry(PaneEntry{
        .pane_id = "graphic_source",
        .title_key = "pane.graphic_source.label",
        .factory = &make_graphic_source_pane,
        .region = std::string(REGION_TOP),
        .order = 0,
        .kinds = {"graphic"},
    });
}

}  // namespace kelvara_ide::ui::panes::builtin
