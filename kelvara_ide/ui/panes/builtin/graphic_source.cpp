#include "kelvara_ide/ui/panes/builtin/graphic_source.hpp"

#include <QComboBox>
#include <QFont>
#include <QFormLayout>
#include <QLabel>
#include <QLatin1StringView>
#include <QLoggingCategory>
#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QVBoxLayout>
#include <QVariant>
#include <algorithm>
#include <charconv>
#include <exception>
#include <memory>
#include <utility>

#include "kelvara/backend/tactile/profile.hpp"
#include "kelvara_ide/core/profiles.hpp"
#include "kelvara_ide/core/text_offsets.hpp"
#include "kelvara_ide/domain/graphic_document.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/panes/registry.hpp"
#include "kelvara_ide/ui/widgets/guarded.hpp"

Q_LOGGING_CATEGORY(graphic_source_pane_log, "kelvara_ide.ui.panes.builtin.graphic_source")

namespace kelvara_ide::ui::panes::builtin {
namespace {

constexpr widgets::SlotGuard guarded{graphic_source_pane_log};

bool starts_at(const QString& text, qsizetype at, QLatin1StringView prefix) {
    return QStringView(text).sliced(at).startsWith(prefix);
}

// Past the end of the first `terminator` from `from`, or the text's end.
qsizetype past(const QString& text, qsizetype from, QLatin1StringView terminator) {
    const qsizetype found = text.indexOf(terminator, from);
    return found < 0 ? text.size() : found + terminator.size();
}

std::unique_ptr<QWidget> make_graphic_source_pane() {
    return std::make_unique<GraphicSourcePane>();
}

// The element id as an index, when it is one.
std::optional<std::size_t> gid_index(const std::string& gid) {
    std::size_t index = 0;
    const auto [end, error] = std::from_chars(gid.data(), gid.data() + gid.size(), index);
    if (error != std::errc() || end != gid.data() + gid.size() || gid.empty()) return std::nullopt;
    return index;
}

}  // namespace

std::vector<SvgElementExtent> svg_element_extents(const QString& text) {
    std::vector<SvgElementExtent> out;
    std::vector<std::size_t> open;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        if (text[i] != QLatin1Char('<')) {
            ++i;
            continue;
        }
        if (starts_at(text, i, QLatin1StringView("<!--"))) {
            i = past(text, i + 4, QLatin1StringView("-->"));
        } else if (starts_at(text, i, QLatin1StringView("<![CDATA["))) {
            i = past(text, i + 9, QLatin1StringView("]]>"));
        } else if (starts_at(text, i, QLatin1StringView("<?"))) {
            i = past(text, i + 2, QLatin1StringView("?>"));
        } else if (starts_at(text, i, QLatin1StringView("<!"))) {
            // A document type, whose internal subset may hold ">".
            int brackets = 0;
            qsizetype j = i + 2;
            for (; j < n; ++j) {
                const QChar c = text[j];
                if (c == QLatin1Char('[')) ++brackets;
                if (c == QLatin1Char(']') && brackets > 0) --brackets;
                if (c == QLatin1Char('>') && brackets == 0) break;
            }
            i = j < n ? j + 1 : n;
        } else if (starts_at(text, i, QLatin1StringView("</"))) {
            const qsizetype end = past(text, i + 2, QLatin1StringView(">"));
            if (!open.empty()) {
                out[open.back()].end = end;
                open.pop_back();
            }
            i = end;
        } else {
            QChar quote;
            qsizetype j = i + 1;
            for (; j < n; ++j) {
                const QChar c = text[j];
                if (!quote.isNull()) {
                    if (c == quote) quote = QChar();
                } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                    quote = c;
                } else if (c == QLatin1Char('>')) {
                    break;
                }
            }
            const bool closed_here = j < n && text[j - 1] == QLatin1Char('/');
            const qsizetype end = j < n ? j + 1 : n;
            out.push_back(SvgElementExtent{i, end, static_cast<int>(open.size())});
            if (!closed_here && j < n) open.push_back(out.size() - 1);
            i = end;
        }
    }
    for (const std::size_t index : open) out[index].end = n;
    return out;
}

GraphicSourcePane::GraphicSourcePane(QWidget* parent)
    : QWidget(parent),
      source_type_label_(new QLabel(this)),
      source_type_(new QComboBox(this)),
      tactile_profile_label_(new QLabel(this)),
      tactile_profile_(new QComboBox(this)),
      label_profile_label_(new QLabel(this)),
      label_profile_(new QComboBox(this)),
      editor_(new QPlainTextEdit(this)) {
    setObjectName(QStringLiteral("GraphicSourcePane"));
    source_type_->setObjectName(QStringLiteral("GraphicSourceType"));
    tactile_profile_->setObjectName(QStringLiteral("GraphicTactileProfile"));
    label_profile_->setObjectName(QStringLiteral("GraphicLabelProfile"));
    editor_->setObjectName(QStringLiteral("GraphicSourceEditor"));
    for (QComboBox* box : {source_type_, tactile_profile_, label_profile_}) {
        box->setFocusPolicy(Qt::StrongFocus);
    }
    source_type_label_->setBuddy(source_type_);
    tactile_profile_label_->setBuddy(tactile_profile_);
    label_profile_label_->setBuddy(label_profile_);

    editor_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Tab moves between the pane's fields; indentation is typed as spaces.
    editor_->setTabChangesFocus(true);
    QFont mono;
    mono.setStyleHint(QFont::Monospace);
    mono.setFamily(QStringLiteral("monospace"));
    editor_->setFont(mono);

    auto* form = new QFormLayout();
    form->addRow(source_type_label_, source_type_);
    form->addRow(tactile_profile_label_, tactile_profile_);
    form->addRow(label_profile_label_, label_profile_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(form);
    layout->addWidget(editor_, 1);
    setFocusProxy(editor_);

    fill_choices();
    retranslate();

    connect(editor_, &QPlainTextEdit::textChanged, this, &GraphicSourcePane::on_text_changed);
    connect(editor_, &QPlainTextEdit::cursorPositionChanged, this,
            &GraphicSourcePane::on_cursor_moved);
    connect(source_type_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (applying_snapshot_ || index < 0) return;
        guarded("source type choice", [&] {
            Q_EMIT source_type_changed(source_type_->itemData(index).toString().toStdString());
        });
    });
    connect(tactile_profile_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (applying_snapshot_ || index < 0) return;
        guarded("tactile profile choice", [&] {
            Q_EMIT tactile_profile_changed(
                tactile_profile_->itemData(index).toString().toStdString());
        });
    });
    connect(label_profile_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (applying_snapshot_ || index < 0) return;
        guarded("label profile choice", [&] {
            const QVariant data = label_profile_->itemData(index);
            Q_EMIT label_profile_changed(
                data.isValid() ? std::optional<std::string>(data.toString().toStdString())
                               : std::nullopt);
        });
    });
}

void GraphicSourcePane::fill_choices() {
    const QSignalBlocker block_types(source_type_);
    const QSignalBlocker block_tactile(tactile_profile_);
    const QSignalBlocker block_labels(label_profile_);
    source_type_->clear();
    for (const std::string_view type : domain::GRAPHIC_SOURCE_TYPES) {
        const QString name = QString::fromUtf8(type.data(), static_cast<qsizetype>(type.size()));
        source_type_->addItem(name, name);
    }
    tactile_profile_->clear();
    try {
        for (const std::string& name : kelvara::backend::tactile::list_tactile_profiles()) {
            tactile_profile_->addItem(QString::fromStdString(name), QString::fromStdString(name));
        }
    } catch (const std::exception& error) {
        qCWarning(graphic_source_pane_log).noquote()
            << "listing the tactile profiles failed:" << error.what();
    }
    label_profile_->clear();
    label_profile_->addItem(QString(), QVariant());
    try {
        for (const std::string& name : core::list_profiles()) {
            label_profile_->addItem(QString::fromStdString(name), QString::fromStdString(name));
        }
    } catch (const std::exception& error) {
        qCWarning(graphic_source_pane_log).noquote()
            << "listing the braille profiles failed:" << error.what();
    }
    // The defaults of a new figure.
    select_quietly(source_type_, QStringLiteral("svg"), QStringLiteral("svg"));
    select_quietly(tactile_profile_, QStringLiteral("generic"), QStringLiteral("generic"));
    label_profile_->setCurrentIndex(0);
}

void GraphicSourcePane::retranslate() {
    source_type_label_->setText(i18n::qtr("graphic_editor.field.source_type"));
    tactile_profile_label_->setText(i18n::qtr("graphic_editor.field.tactile_profile"));
    label_profile_label_->setText(i18n::qtr("graphic_editor.field.braille_profile"));
    source_type_->setAccessibleName(i18n::qtr("graphic_editor.field.source_type"));
    source_type_->setAccessibleDescription(
        i18n::qtr("pane.graphic_source.source_type.accessible_description"));
    tactile_profile_->setAccessibleName(i18n::qtr("graphic_editor.field.tactile_profile"));
    tactile_profile_->setAccessibleDescription(
        i18n::qtr("pane.graphic_source.tactile_profile.accessible_description"));
    label_profile_->setAccessibleName(i18n::qtr("graphic_editor.field.braille_profile"));
    label_profile_->setAccessibleDescription(
        i18n::qtr("pane.graphic_source.label_profile.accessible_description"));
    editor_->setAccessibleName(i18n::qtr("pane.graphic_source.accessible_name"));
    editor_->setAccessibleDescription(i18n::qtr("pane.graphic_source.accessible_description"));
    setAccessibleName(i18n::qtr("pane.graphic_source.accessible_name"));
    for (int i = 0; i < source_type_->count(); ++i) {
        source_type_->setItemText(i, i18n::qtr("graphic_editor.source_type." +
                                               source_type_->itemData(i).toString().toStdString()));
    }
    label_profile_->setItemText(0, i18n::qtr("graphic_editor.braille_profile.none"));
}

void GraphicSourcePane::select_quietly(QComboBox* box, const QVariant& value,
                                       const QString& shown) {
    const QSignalBlocker block(box);
    int index = box->findData(value);
    if (index < 0) {
        // A name the lists do not offer (a project from another machine)
        // stays selectable as it is.
        box->addItem(shown, value);
        index = box->count() - 1;
    }
    box->setCurrentIndex(index);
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
            &GraphicSourcePane::on_graphic_changed, Qt::UniqueConnection);
}

void GraphicSourcePane::on_graphic_changed(const controllers::GraphicSnapshotPtr& snapshot) {
    if (!snapshot) return;
    guarded("graphic snapshot", [&] {
        const QScopedValueRollback<bool> applying(applying_snapshot_, true);
        const QString text = QString::fromStdString(snapshot->source_text);
        if (shown_text() != text) editor_->setPlainText(text);
        const QString type = QString::fromStdString(snapshot->source_type);
        select_quietly(source_type_, type, type);
        const QString tactile = QString::fromStdString(snapshot->tactile_profile);
        select_quietly(tactile_profile_, tactile, tactile);
        if (snapshot->label_profile) {
            const QString label = QString::fromStdString(*snapshot->label_profile);
            select_quietly(label_profile_, label, label);
        } else {
            const QSignalBlocker block(label_profile_);
            label_profile_->setCurrentIndex(0);
        }
    });
}

void GraphicSourcePane::on_text_changed() {
    if (applying_snapshot_) return;
    guarded("source edit", [&] { Q_EMIT source_edited(source_text()); });
}

void GraphicSourcePane::on_cursor_moved() {
    if (applying_snapshot_ || !editor_->hasFocus()) return;
    guarded("caret move", [&] {
        const qsizetype at = editor_->textCursor().position();
        const std::vector<SvgElementExtent> extents = svg_element_extents(shown_text());
        std::optional<std::string> found;
        // In start-tag order an element inside another comes after it, so the
        // last extent around the caret is the innermost.
        for (std::size_t i = 0; i < extents.size(); ++i) {
            if (extents[i].start <= at && at < extents[i].end) found = std::to_string(i);
        }
        Q_EMIT element_at_cursor(found);
    });
}

void GraphicSourcePane::highlight_element(const std::string& gid) {
    guarded("element highlight", [&] {
        const std::optional<std::size_t> index = gid_index(gid);
        if (!index) return;
        const std::vector<SvgElementExtent> extents = svg_element_extents(shown_text());
        if (*index >= extents.size()) return;
        QTextCursor cursor = editor_->textCursor();
        cursor.setPosition(static_cast<int>(extents[*index].start));
        cursor.setPosition(static_cast<int>(extents[*index].end), QTextCursor::KeepAnchor);
        editor_->setTextCursor(cursor);
        editor_->ensureCursorVisible();
    });
}

bool GraphicSourcePane::focusNextPrevChild(bool next) {
    // A focus island: Tab cycles through the pane's own fields.
    const std::vector<QWidget*> order = {source_type_, tactile_profile_, label_profile_, editor_};
    QWidget* focused = focusWidget();
    std::size_t at = order.size() - 1;
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (order[i] == focused || order[i]->isAncestorOf(focused)) at = i;
    }
    const std::size_t n = order.size();
    for (std::size_t step = 1; step <= n; ++step) {
        QWidget* candidate = order[(at + (next ? step : n - step)) % n];
        if (candidate->isEnabled() && candidate->isVisibleTo(this)) {
            candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return true;
}

void register_graphic_source_pane() {
    pane_registry().register_spec(PaneSpec{
        .pane_id = "graphic_source",
        .title_key = "pane.graphic_source.label",
        .factory = &make_graphic_source_pane,
        .region = std::string(REGION_TOP),
        .order = 0,
        .kinds = {"graphic"},
    });
}

}  // namespace kelvara_ide::ui::panes::builtin
