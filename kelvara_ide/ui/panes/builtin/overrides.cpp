#include "kelvara_ide/ui/panes/builtin/overrides.hpp"

#include <QAction>
#include <QBrush>
#include <QColor>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLoggingCategory>
#include <QMenu>
#include <QPointer>
#include <QSignalBlocker>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <unordered_set>
#include <utility>

#include "kelvara/core/json_value_json.hpp"
#include "kelvara_ide/domain/datetime.hpp"
#include "kelvara_ide/domain/override_chain.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/resources/theme.hpp"
#include "kelvara_ide/resources/theme_registry.hpp"
#include "kelvara_ide/ui/controllers/selection.hpp"
#include "kelvara_ide/ui/dialogs/modal.hpp"
#include "kelvara_ide/ui/dialogs/override_change.hpp"
#include "kelvara_ide/ui/dialogs/override_history.hpp"
#include "kelvara_ide/ui/panes/context_menu.hpp"
#include "kelvara_ide/ui/panes/registry.hpp"
#include "kelvara_ide/ui/widgets/a11y.hpp"
#include "kelvara_ide/ui/widgets/guarded.hpp"

Q_LOGGING_CATEGORY(overrides_pane_log, "kelvara_ide.ui.panes.builtin.overrides")

namespace kelvara_ide::ui::panes::builtin {

namespace {

using domain::AnchorState;
using domain::Override;
using kelvara::core::Json;

constexpr int COLUMN_WIDTHS[] = {80, 120, 200, 80};
constexpr const char* COLUMN_KEYS[] = {"pane.overrides.col.kind", "pane.overrides.col.surface",
                                       "pane.overrides.col.payload",
                                       "pane.overrides.col.anchor_state"};

constexpr widgets::SlotGuard guarded{overrides_pane_log};

void name_by_rows(QTreeWidget* pane) {
    widgets::name_by_rows(pane, i18n::qtr("pane.overrides.accessible_name"),
                          i18n::qtr("pane.overrides.accessible_name_empty"));
}

const resources::Theme& active_or_default_theme(std::shared_ptr<const resources::Theme>& holder) {
    holder = resources::theme_registry().active_theme();
    return holder ? *holder : resources::DEFAULT_THEME;
}

std::optional<std::string> id_of(const QTreeWidgetItem* row) {
    if (row == nullptr) return std::nullopt;
    const QVariant data = row->data(0, OverridesPane::USER_ROLE);
    if (data.metaType() != QMetaType::fromType<QString>()) return std::nullopt;
    return data.toString().toStdString();
}

// A label looked up under `prefix` + value + `suffix`; the value itself when
// the table has no entry (tr hands the key back then).
std::string label_or_value(const std::string& prefix, std::string_view value,
                           const std::string& suffix) {
    const std::string label = i18n::tr(prefix + std::string(value) + suffix);
    return label.rfind(prefix, 0) == 0 ? std::string(value) : label;
}

// Seconds since the epoch, newest first; undated records after every dated
// one of their rank.
double sort_time(const Override& record) {
    if (!record.modified_at) return std::numeric_limits<double>::infinity();
    return -static_cast<double>(domain::to_unix_micros(*record.modified_at)) / 1e6;
}

}  // namespace

int anchor_sort_key(AnchorState state) noexcept {
    switch (state) {
        case AnchorState::active:
            return 0;
        case AnchorState::stale:
            return 1;
        case AnchorState::lost:
            return 2;
    }
    return 99;
}

std::optional<QBrush> anchor_brush(AnchorState state, const resources::Theme& theme) {
    switch (state) {
        case AnchorState::stale:
            return QBrush(QColor(QString::fromStdString(theme.anchor_stale_bg)));
        case AnchorState::lost:
            return QBrush(QColor(QString::fromStdString(theme.anchor_lost_bg)));
        case AnchorState::active:
            break;
    }
    return std::nullopt;
}

std::vector<Override> sort_for_display(const std::vector<Override>& overrides) {
    std::vector<Override> sorted = overrides;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Override& a, const Override& b) {
        const int rank_a = anchor_sort_key(a.anchor_state);
        const int rank_b = anchor_sort_key(b.anchor_state);
        if (rank_a != rank_b) return rank_a < rank_b;
        return sort_time(a) < sort_time(b);
    });
    return sorted;
}

std::string format_payload(const Override& record) {
    return dialogs::change_in_words(record.kind, record.payload, record.surface);
}

// ---- the pane ---------------------------------------------------------------------------

OverridesPane::OverridesPane(QWidget* parent) : FocusTrapMixin<QTreeWidget>(parent) {
    setObjectName(QStringLiteral("OverridesPane"));
    setColumnCount(4);
    apply_texts();
    for (int column = 0; column < 4; ++column) setColumnWidth(column, COLUMN_WIDTHS[column]);
    setRootIsDecorated(false);
    setAlternatingRowColors(true);
    setUniformRowHeights(true);
    // Entered by a click or the window's pane commands, never by Tab.
    setFocusPolicy(Qt::ClickFocus);
    connect(this, &QTreeWidget::itemActivated, this, &OverridesPane::on_item_activated);
    connect(this, &QTreeWidget::currentItemChanged, this, &OverridesPane::on_current_item_changed);
}

void OverridesPane::apply_texts() {
    QStringList headers;
    for (const char* key : COLUMN_KEYS) headers << i18n::qtr(key);
    setHeaderLabels(headers);
    name_by_rows(this);
    apply_description();
}

void OverridesPane::apply_description() {
    // Said with the pane's name: the shown document's readings are named as
    // its language names them. Set only on a change, which is announced.
    const QString description = i18n::qtr(
        i18n::key_for_text_language("pane.overrides.accessible_description", text_language_));
    if (accessibleDescription() != description) setAccessibleDescription(description);
}

const Override* OverridesPane::lookup(const std::string& override_id) const {
    for (const auto& record : overrides_) {
        if (record.override_id == override_id) return &record;
    }
    return nullptr;
}

std::optional<std::string> OverridesPane::current_override_id() const {
    return id_of(currentItem());
}

QTreeWidgetItem* OverridesPane::build_item(const Override& record,
                                           const resources::Theme& theme) const {
    const std::string kind_key =
        i18n::key_for_text_language("override.kind." + record.kind + ".label", text_language_);
    const std::string kind_text = i18n::tr(kind_key);
    const std::string kind_label = kind_text == kind_key ? record.kind : kind_text;
    const std::string payload = format_payload(record);
    // An override whose effect a later one undid is not shown in force: the
    // braille does not carry it.
    const std::string anchor_label =
        record.anchor_state != AnchorState::lost && !record.applied
            ? i18n::tr("override.not_applied")
            : label_or_value("override.anchor_state.", domain::to_string(record.anchor_state), "");
    // A deleted separator has no word of its own: its row names the words it
    // joins, where an empty cell said nothing.
    const std::string cells[] = {kind_label, domain::spoken_words(record), payload, anchor_label};

    QStringList headers;
    QStringList texts;
    for (int column = 0; column < 4; ++column) {
        headers << QString::fromStdString(i18n::tr(COLUMN_KEYS[column]));
        texts << QString::fromStdString(cells[column]);
    }
    auto* item = widgets::new_spoken_row(headers, texts);
    item->setData(0, USER_ROLE, QString::fromStdString(record.override_id));

    std::string tooltip = i18n::tr("pane.overrides.tooltip.id") + ": " + record.override_id;
    if (!record.note.empty()) {
        tooltip += '\n' + i18n::tr("pane.overrides.tooltip.note") + ": " + record.note;
    }
    if (record.modified_at) {
        domain::DateTime whole = *record.modified_at;
        whole.microsecond = 0;
        tooltip +=
            '\n' + i18n::tr("pane.overrides.tooltip.modified_at") + ": " + domain::to_iso(whole);
    }
    item->setToolTip(0, QString::fromStdString(tooltip));

    if (const auto brush = anchor_brush(record.anchor_state, theme)) {
        const QBrush text(QColor(QString::fromStdString(theme.highlight_fg)));
        for (int column = 0; column < 4; ++column) {
            item->setBackground(column, *brush);
            item->setForeground(column, text);
        }
    }
    return item;
}

void OverridesPane::set_overrides(std::vector<Override> overrides) {
    overrides_ = std::move(overrides);
    std::shared_ptr<const resources::Theme> holder;
    const resources::Theme& theme = active_or_default_theme(holder);
    std::vector<Override> active;
    for (const auto& record : overrides_) {
        if (record.status == domain::OverrideStatus::active) active.push_back(record);
    }
    RenderSignature signature{.locale = i18n::current_locale(),
                              .stale_bg = theme.anchor_stale_bg,
                              .lost_bg = theme.anchor_lost_bg,
                              .highlight_fg = theme.highlight_fg,
                              .displayed = sort_for_display(active)};
    if (render_sig_ && *render_sig_ == signature) return;
    // The rows shown before, to tell a correction made since (in the IR
    // pane, by a quick fix) from the ones the proofreader has been through.
    std::unordered_set<std::string> shown_before;
    if (render_sig_) {
        for (const auto& record : render_sig_->displayed) shown_before.insert(record.override_id);
    }
    render_sig_ = std::move(signature);
    const auto previous_id = current_override_id();
    const int previous_row = currentItem() != nullptr ? indexOfTopLevelItem(currentItem()) : -1;
    bool replaced = false;
    {
        const QSignalBlocker block(this);
        clear();
        QTreeWidgetItem* restore_row = nullptr;
        QList<QTreeWidgetItem*> rows;
        for (const auto& record : render_sig_->displayed) {
            QTreeWidgetItem* row = build_item(record, theme);
            // An edit makes a new version of the row the user stood on: the
            // same override, not another one put in its place.
            if (previous_id &&
                (record.override_id == *previous_id || record.supersedes == *previous_id)) {
                restore_row = row;
            }
            rows.append(row);
        }
        addTopLevelItems(rows);
        // A correction made elsewhere is where the proofreader arrives next:
        // kept on the older row, they landed below it (the newest come
        // first) and Down said nothing, as if it had not been made. While
        // they work in the pane their row stays.
        if (!hasFocus() && !shown_before.empty()) {
            for (int i = 0; i < rows.size(); ++i) {
                if (!shown_before.contains(
                        render_sig_->displayed[static_cast<std::size_t>(i)].override_id)) {
                    restore_row = rows[i];
                    break;
                }
            }
        }
        // The row the user stood on is gone (deleted, revoked) and another
        // takes the focus at its place.
        replaced = restore_row == nullptr && previous_id && hasFocus();
        if (restore_row == nullptr) restore_row = topLevelItem(0);
        if (restore_row == nullptr || indexOfTopLevelItem(restore_row) != previous_row)
            replaced = false;
        if (restore_row != nullptr)
            widgets::set_current_quietly(
                this, indexFromItem(restore_row),
                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    widgets::notify_table_reset(this);
    name_by_rows(this);
    if (replaced) announce_rest_of_row(currentItem());
}

void OverridesPane::announce_rest_of_row(const QTreeWidgetItem* row) {
    // A screen reader moving onto a row at the place of the one it held
    // reads only the first cell (the kind, the same for most rows), and no
    // report of the tree or the row makes it read more: the other cells are
    // said after it, so the proofreader hears which override now has focus.
    // A row at another place it reads whole by itself.
    if (row == nullptr) return;
    QStringList rest;
    for (int column = 1; column < columnCount(); ++column)
        rest << row->data(column, Qt::AccessibleTextRole).toString();
    widgets::announce(rest.join(QStringLiteral(". ")), {.source = this});
}

void OverridesPane::attach_bus(controllers::SelectionBus& bus) { bus_ = &bus; }

void OverridesPane::attach_translation_bus(controllers::TranslationBus& bus) {
    connect(&bus, &controllers::TranslationBus::translation_changed, this,
            &OverridesPane::on_translation_changed, Qt::UniqueConnection);
}

void OverridesPane::retranslate() {
    apply_texts();
    set_overrides(overrides_);
}

bool OverridesPane::event(QEvent* event) {
    if (resources::is_theme_change_event(event) && resources::theme_registry().active_theme() &&
        !overrides_.empty()) {
        guarded("applying a theme", [&] { set_overrides(overrides_); });
    }
    return FocusTrapMixin<QTreeWidget>::event(event);
}

void OverridesPane::on_translation_changed(const compile::SnapshotPtr& snap) {
    guarded("showing a translation snapshot", [&] {
        text_language_.clear();
        if (snap && snap->ir && snap->ir->metadata->is_object()) {
            const auto found = snap->ir->metadata->find("language");
            if (found != snap->ir->metadata->end() && found->is_string()) {
                text_language_ = found->get<std::string>();
            }
        }
        apply_description();
        set_overrides(snap ? *snap->overrides : std::vector<Override>{});
    });
}

void OverridesPane::on_current_item_changed(QTreeWidgetItem* current, QTreeWidgetItem* previous) {
    static_cast<void>(previous);
    guarded("publishing the current override", [&] {
        if (current == nullptr || bus_ == nullptr) return;
        const auto id = id_of(current);
        if (!id) return;
        const Override* record = lookup(*id);
        if (record == nullptr || !record->source_span) return;
        bus_->emit_from_source_span(
            kelvara::core::Span(record->source_span->first, record->source_span->second));
    });
}

void OverridesPane::on_item_activated(QTreeWidgetItem* item, int column) {
    static_cast<void>(column);
    guarded("asking for an override's editor", [&] {
        if (const auto id = id_of(item)) Q_EMIT edit_requested(*id);
    });
}

QMenu* OverridesPane::build_context_menu(QTreeWidgetItem* row) {
    const auto id = id_of(row);
    if (!id || lookup(*id) == nullptr) return nullptr;
    auto* menu = new QMenu(this);
    const auto add = [&](const char* key, void (OverridesPane::*signal)(const std::string&)) {
        auto* action = new QAction(i18n::qtr(key), menu);
        connect(action, &QAction::triggered, this, [this, signal, override_id = *id](bool) {
            guarded("asking for an override action", [&] { Q_EMIT(this->*signal)(override_id); });
        });
        menu->addAction(action);
    };
    add("pane.overrides.menu.edit", &OverridesPane::edit_requested);
    add("pane.overrides.menu.reanchor", &OverridesPane::reanchor_requested);
    menu->addSeparator();
    auto* history = new QAction(i18n::qtr("pane.overrides.menu.show_history"), menu);
    connect(history, &QAction::triggered, this, [this, override_id = *id](bool) {
        guarded("showing an override's history", [&] { open_history_dialog(override_id); });
    });
    menu->addAction(history);
    add("pane.overrides.menu.copy_to_other_doc", &OverridesPane::copy_to_other_doc_requested);
    menu->addSeparator();
    add("pane.overrides.menu.remove", &OverridesPane::remove_requested);
    // The key the pane itself answers (below), shown beside the entry.
    menu->actions().back()->setShortcut(QKeySequence(Qt::Key_Delete));
    menu->actions().back()->setShortcutContext(Qt::WidgetShortcut);
    return menu;
}

void OverridesPane::open_history_dialog(const std::string& override_id) {
    // The whole list, hidden statuses included: the chain runs through the
    // superseded versions that have no row.
    std::vector<Override> chain = domain::version_chain(overrides_, override_id);
    if (chain.empty()) return;
    auto* dialog = new dialogs::OverrideHistoryDialog(std::move(chain), override_id, this);
    connect(dialog, &dialogs::OverrideHistoryDialog::restore_requested, this,
            [this](const std::string& version_id) {
                guarded("asking to restore a version",
                        [&] { Q_EMIT restore_requested(version_id); });
            });
    dialogs::run_modal(dialog);
}

void OverridesPane::contextMenuEvent(QContextMenuEvent* event) {
    const auto [row, pos] = resolve_context_menu_target(this, event);
    QPointer<QMenu> menu;
    guarded("building an override's menu", [&, row = row] { menu = build_context_menu(row); });
    if (menu == nullptr) {
        event->ignore();
        return;
    }
    event->accept();
    menu->exec(viewport()->mapToGlobal(pos));
    // The pane may go with its tab while the menu runs its own loop.
    if (menu != nullptr) menu->deleteLater();
}

void OverridesPane::keyPressEvent(QKeyEvent* event) {
    if (open_context_menu_from_key(this, event)) return;
    // Delete removes the current row's override, as its menu entry does (an
    // undoable step the window announces).
    if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier) {
        const auto id = id_of(currentItem());
        if (id && lookup(*id) != nullptr) {
            event->accept();
            guarded("asking to remove an override", [&] { Q_EMIT remove_requested(*id); });
            return;
        }
    }
    FocusTrapMixin<QTreeWidget>::keyPressEvent(event);
}

// ---- registration -----------------------------------------------------------------------

std::unique_ptr<QWidget> make_overrides_pane() { return std::make_unique<OverridesPane>(); }

void register_overrides_pane() {
    pane_registry().register_entry(PaneEntry{.pane_id = std::string(OVERRIDES_PANE_ID),
                                             .title_key = "pane.overrides.label",
                                             .factory = &make_overrides_pane,
                                             .region = std::string(REGION_BOTTOM),
                                             .order = 10,
                                             .kinds = {"braille"}});
}

}  // namespace kelvara_ide::ui::panes::builtin
