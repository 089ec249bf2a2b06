#include "kelvara_ide/ui/panes/builtin/graphic_history.hpp"

#include <QDateTime>
#include <QLoggingCategory>
#include <QStringList>
#include <QTimeZone>
#include <memory>
#include <utility>

#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/panes/registry.hpp"
#include "kelvara_ide/ui/widgets/a11y.hpp"
#include "kelvara_ide/ui/widgets/guarded.hpp"

Q_LOGGING_CATEGORY(graphic_history_pane_log, "kelvara_ide.ui.panes.builtin.graphic_history")

namespace kelvara_ide::ui::panes::builtin {
namespace {

constexpr widgets::SlotGuard guarded{graphic_history_pane_log};

std::unique_ptr<QWidget> make_graphic_history_pane() {
    return std::make_unique<GraphicHistoryPane>();
}

}  // namespace

QString graphic_edit_time_label(const domain::GraphicEdit& edit) {
    if (!edit.at) return QStringLiteral("\u2014");
    // Stored in UTC; shown in the machine's zone.
    const QDateTime utc =
        QDateTime::fromMSecsSinceEpoch(domain::to_unix_micros(*edit.at) / 1000, QTimeZone::utc());
    return utc.toLocalTime().toString(QStringLiteral("HH:mm:ss"));
}

QString graphic_edit_element_label(const domain::GraphicEdit& edit) {
    return QStringLiteral("<") + QString::fromStdString(edit.tag) + QStringLiteral("> #") +
           QString::fromStdString(edit.gid);
}

QString graphic_edit_changed_label(const std::vector<std::string>& changed) {
    if (changed.empty()) return i18n::qtr("pane.graphic_history.changed.none");
    QStringList names;
    for (const std::string& name : changed) {
        // Attribute names are SVG data; only the synthetic "text" is translated.
        names << (name == "text" ? i18n::qtr("pane.graphic_history.changed.text")
                                 : QString::fromStdString(name));
    }
    return names.join(QStringLiteral("\u3001"));
}

GraphicHistoryPane::GraphicHistoryPane(QWidget* parent) : FocusTrapMixin<QTreeWidget>(parent) {
    setObjectName(QStringLiteral("GraphicHistoryPane"));
    apply_headers();
    setColumnWidth(0, 80);
    setColumnWidth(1, 120);
    setColumnWidth(2, 220);
    setRootIsDecorated(false);
    setAlternatingRowColors(true);
    setFocusPolicy(Qt::ClickFocus);
    setAccessibleName(i18n::qtr("pane.graphic_history.accessible_name"));
    setAccessibleDescription(i18n::qtr("pane.graphic_history.accessible_description"));
}

void GraphicHistoryPane::apply_headers() {
    setHeaderLabels({i18n::qtr("pane.graphic_history.col.time"),
                     i18n::qtr("pane.graphic_history.col.element"),
                     i18n::qtr("pane.graphic_history.col.changed")});
}

void GraphicHistoryPane::retranslate() {
    apply_headers();
    setAccessibleName(i18n::qtr("pane.graphic_history.accessible_name"));
    setAccessibleDescription(i18n::qtr("pane.graphic_history.accessible_description"));
    render_sig_.reset();
    set_edits(std::vector<domain::GraphicEdit>(edits_));
}

void GraphicHistoryPane::attach_graphic_bus(controllers::GraphicBus& bus) {
    connect(&bus, &controllers::GraphicBus::graphic_changed, this,
            &GraphicHistoryPane::on_graphic_changed);
}

void GraphicHistoryPane::on_graphic_changed(const controllers::GraphicSnapshotPtr& snapshot) {
    if (!snapshot) return;
    guarded("graphic snapshot", [&] { set_edits(snapshot->edit_history); });
}

void GraphicHistoryPane::set_edits(const std::vector<domain::GraphicEdit>& edits) {
    edits_ = edits;
    auto signature = std::make_pair(i18n::current_locale(), edits_);
    if (render_sig_ && *render_sig_ == signature) return;
    render_sig_ = std::move(signature);
    clear();
    for (const domain::GraphicEdit& edit : edits_) addTopLevelItem(build_item(edit));
    widgets::notify_table_reset(this);
}

QTreeWidgetItem* GraphicHistoryPane::build_item(const domain::GraphicEdit& edit) const {
    const QString time = graphic_edit_time_label(edit);
    const QString element = graphic_edit_element_label(edit);
    const QString changed = graphic_edit_changed_label(edit.changed);
    auto* item = new QTreeWidgetItem(QStringList{time, element, changed});
    item->setData(0, Qt::AccessibleTextRole,
                  i18n::qtr("pane.graphic_history.col.time") + QLatin1Char(' ') + time +
                      QStringLiteral(", ") + i18n::qtr("pane.graphic_history.col.element") +
                      QLatin1Char(' ') + element + QStringLiteral(", ") +
                      i18n::qtr("pane.graphic_history.col.changed") + QLatin1Char(' ') + changed);
    return item;
}

void register_graphic_history_pane() {
    pane_registry().register_entry(PaneEntry{
        .pane_id = "graphic_history",
        .title_key = "pane.graphic_history.label",
        .factory = &make_graphic_history_pane,
        .region = std::string(REGION_BOTTOM),
        .order = 10,
        .kinds = {"graphic"},
    });
}

}  // namespace kelvara_ide::ui::panes::builtin
