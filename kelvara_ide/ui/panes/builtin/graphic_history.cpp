#include "kelvara_ide/ui/panes/builtin/graphic_history.hpp"

#include <QDateTime>
#include <QHeaderView>
#include <QLoggingCategory>
#include <QStringList>
#include <QTimeZone>
#include <exception>
#include <memory>
#include <utility>

#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/panes/registry.hpp"
#include "kelvara_ide/ui/widgets/a11y.hpp"

Q_LOGGING_CATEGORY(graphic_history_pane_log, "kelvara_ide.ui.panes.builtin.graphic_history")

namespace kelvara_ide::ui::panes::builtin {
namespace {

std::unique_ptr<QWidget> make_graphic_history_pane() {
    return std::make_unique<GraphicHistoryPane>();
}

QString time_text(const std::optional<domain::DateTime>& at) {
    if (!at) return QString();
    // Whole milliseconds since the epoch; a time without zone counts as UTC.
    const QDateTime utc =
        QDateTime::fromMSecsSinceEpoch(domain::to_unix_micros(*at) / 1000, QTimeZone::utc());
    return utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString changed_text(const std::vector<std::string>& changed) {
    if (changed.empty()) return i18n::qtr("pane.graphic_history.changed.none");
    QStringList names;
    for (const std::string& name : changed) {
        names << (name == "text" ? i18n::qtr("pane.graphic_history.changed.text")
                                 : QString::fromStdString(name));
    }
    return names.join(QStringLiteral(", "));
}

}  // namespace

GraphicHistoryPane::GraphicHistoryPane(QWidget* parent) : FocusTrapMixin<QTreeWidget>(parent) {
    setObjectName(QStringLiteral("GraphicHistoryPane"));
    setColumnCount(3);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setFocusPolicy(Qt::ClickFocus);
    header()->setStretchLastSection(true);
    retranslate();
}

void GraphicHistoryPane::retranslate() {
    setHeaderLabels({i18n::qtr("pane.graphic_history.col.time"),
                     i18n::qtr("pane.graphic_history.col.element"),
                     i18n::qtr("pane.graphic_history.col.changed")});
    setAccessibleName(i18n::qtr("pane.graphic_history.accessible_name"));
    setAccessibleDescription(i18n::qtr("pane.graphic_history.accessible_description"));
    rebuild();
}

void GraphicHistoryPane::attach_graphic_bus(controllers::GraphicBus& bus) {
    connect(&bus, &controllers::GraphicBus::graphic_changed, this,
            &GraphicHistoryPane::on_graphic_changed, Qt::UniqueConnection);
}

void GraphicHistoryPane::on_graphic_changed(const controllers::GraphicSnapshotPtr& snapshot) {
    if (!snapshot || snapshot->edit_history == shown_) return;
    try {
        shown_ = snapshot->edit_history;
        rebuild();
    } catch (const std::exception& error) {
        qCWarning(graphic_history_pane_log).noquote()
            << "showing the edit history failed:" << error.what();
    }
}

void GraphicHistoryPane::rebuild() {
    const int current = currentItem() != nullptr ? indexOfTopLevelItem(currentItem()) : -1;
    clear();
    QList<QTreeWidgetItem*> rows;
    for (const domain::GraphicEdit& edit : shown_) {
        auto* row = new QTreeWidgetItem();
        row->setText(0, time_text(edit.at));
        row->setText(1, QString::fromStdString(edit.tag) + QStringLiteral(" #") +
                            QString::fromStdString(edit.gid));
        row->setText(2, changed_text(edit.changed));
        rows.append(row);
    }
    addTopLevelItems(rows);
    if (current >= 0 && current < topLevelItemCount()) {
        widgets::set_current_quietly(
            this, indexFromItem(topLevelItem(current)),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    widgets::notify_table_reset(this);
}

void register_graphic_history_pane() {
    pane_registry().register_spec(PaneSpec{
        .pane_id = "graphic_history",
        .title_key = "pane.graphic_history.label",
        .factory = &make_graphic_history_pane,
        .region = std::string(REGION_BOTTOM),
        .order = 10,
        .kinds = {"graphic"},
    });
}

}  // namespace kelvara_ide::ui::panes::builtin
