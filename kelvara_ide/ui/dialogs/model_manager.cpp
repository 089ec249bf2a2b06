#include "kelvara_ide/ui/dialogs/model_manager.hpp"

#include <QAction>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QMenu>
#include <QPushButton>
#include <QStringList>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <limits>
#include <system_error>

#include "kelvara/api/zh.hpp"
#include "kelvara/core/models/paths.hpp"
#include "kelvara_ide/core/models/downloader.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/dialogs/message.hpp"
#include "kelvara_ide/ui/widgets/a11y.hpp"
#include "kelvara_ide/ui/widgets/context_menu_target.hpp"
#include "kelvara_ide/ui/widgets/guarded.hpp"

namespace kelvara_ide::ui::dialogs {

namespace {

namespace fs = std::filesystem;
namespace models = core::models;
using i18n::qtr;
using kelvara::core::models::ModelAsset;

Q_LOGGING_CATEGORY(model_manager_log, "kelvara_ide.ui.dialogs.model_manager")

constexpr widgets::SlotGuard guarded{model_manager_log};
constexpr double MIB = 1048576.0;

qint64 clamp_count(std::uint64_t value) {
    return static_cast<qint64>(std::min<std::uint64_t>(
        value, static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())));
}

// Thrown by the progress callback to stop a download the dialog gave up.
struct Cancelled {};

// Whether `dir` lies strictly below one of the models folders (lexically,
// after resolving the links of its parent), so that a delete never reaches
// outside them.
bool below_models_root(const fs::path& dir) {
    std::error_code error;
    const fs::path parent = fs::weakly_canonical(dir.parent_path(), error);
    if (error) return false;
    const fs::path candidate = parent / dir.filename();
    const auto [portable, per_user] = kelvara::core::models::candidate_roots();
    for (const fs::path& root : {portable, per_user}) {
        const fs::path base = fs::weakly_canonical(root, error);
        if (error) continue;
        const fs::path relative = candidate.lexically_relative(base);
        if (!relative.empty() && *relative.begin() != ".." && relative != ".") return true;
    }
    return false;
}

}  // namespace

// ---- the worker -----------------------------------------------------------------------------

DownloadWorker::DownloadWorker(Args args) : QObject(nullptr), args_(std::move(args)) {}

void DownloadWorker::cancel() noexcept { cancelled_->store(true); }

void DownloadWorker::start() {
    const QString name = QString::fromStdString(args_.model_name);
    // Looked at before anything is emitted: no progress follows a
    // cancellation the callback has seen.
    const auto on_progress = [&](std::uint64_t downloaded, std::uint64_t total) {
        if (cancelled_->load()) throw Cancelled{};
        Q_EMIT progress(name, clamp_count(downloaded), clamp_count(total));
    };
    try {
        models::download_entry(args_.entry, args_.sources, args_.dest_dir, on_progress,
                               {.cancel = cancelled_.get()});
        if (!cancelled_->load()) Q_EMIT finished(name, QString());
    } catch (const Cancelled&) {
    } catch (const models::ModelDownloadCancelled&) {
    } catch (const std::exception& error) {
        if (!cancelled_->load()) Q_EMIT finished(name, QString::fromStdString(error.what()));
    } catch (...) {
        if (!cancelled_->load()) Q_EMIT finished(name, QStringLiteral("unknown error"));
    }
}

// ---- the list -------------------------------------------------------------------------------

namespace model_manager_detail {

ModelTree::ModelTree(MenuBuilder menu_builder, QWidget* parent)
    : QTreeWidget(parent), menu_builder_(std::move(menu_builder)) {}

void ModelTree::contextMenuEvent(QContextMenuEvent* event) {
    const auto [item, pos] = widgets::resolve_context_menu_target(this, event);
    QMenu* menu = menu_builder_ ? menu_builder_(item) : nullptr;
    if (menu == nullptr) return;
    menu->exec(viewport()->mapToGlobal(pos));
    menu->deleteLater();
    event->accept();
}

void ModelTree::keyPressEvent(QKeyEvent* event) {
    // The Menu key and Shift+F10 ask for the row's menu on every platform.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const bool menu_key = (event->key() == Qt::Key_Menu && mods == Qt::NoModifier) ||
                          (event->key() == Qt::Key_F10 && mods == Qt::ShiftModifier);
    if (!menu_key) {
        QTreeWidget::keyPressEvent(event);
        return;
    }
    QPoint where;
    if (QTreeWidgetItem* current = currentItem()) where = visualItemRect(current).center();
    QContextMenuEvent menu_event(QContextMenuEvent::Keyboard, where,
                                 viewport()->mapToGlobal(where));
    contextMenuEvent(&menu_event);
    event->accept();
}

}  // namespace model_manager_detail

// ---- the dialog -----------------------------------------------------------------------------

ModelManagerDialog::ModelManagerDialog(QWidget* parent,
                                       std::optional<core::models::Registry> registry)
    : QDialog(parent) {
    setObjectName(QStringLiteral("ModelManagerDialog"));
    setWindowTitle(qtr("dialog.model_manager.title"));
    setAccessibleName(qtr("dialog.model_manager.title"));
    setModal(true);
    resize(640, 360);
    ensure_adapters_imported();
    registry_ = registry ? std::move(*registry) : models::load_registry();
    assets_ = kelvara::core::models::all_assets();
    build_ui();
    populate_tree();
}

ModelManagerDialog::~ModelManagerDialog() { stop_all_downloads(); }

void ModelManagerDialog::ensure_adapters_imported() {
    // Listing the Chinese analyzers registers them, and with them the HanLP
    // adapter's model asset; a second call registers nothing again.
    (void)kelvara::api::zh::list_analyzers();
}

void ModelManagerDialog::build_ui() {
    auto* layout = new QVBoxLayout(this);
    tree_ = new model_manager_detail::ModelTree(
        [this](QTreeWidgetItem* row) { return build_context_menu(row); }, this);
    tree_->setObjectName(QStringLiteral("ModelList"));
    tree_->setColumnCount(COLUMNS);
    tree_->setHeaderLabels({qtr("dialog.model_manager.column_name"),
                            qtr("dialog.model_manager.column_size"),
                            qtr("dialog.model_manager.column_status")});
    tree_->setRootIsDecorated(false);
    tree_->setAlternatingRowColors(true);
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree_->setAccessibleName(qtr("dialog.model_manager.title"));
    tree_->header()->setSectionResizeMode(COL_NAME, QHeaderView::Stretch);
    tree_->header()->setSectionResizeMode(COL_SIZE, QHeaderView::ResizeToContents);
    tree_->header()->setSectionResizeMode(COL_STATUS, QHeaderView::ResizeToContents);
    layout->addWidget(tree_);

    empty_label_ = new QLabel(qtr("dialog.model_manager.empty"), this);
    empty_label_->setObjectName(QStringLiteral("ModelListEmpty"));
    empty_label_->setAlignment(Qt::AlignCenter);
    empty_label_->hide();
    widgets::make_readonly_focusable(empty_label_);
    layout->addWidget(empty_label_);

    // Says plainly which models have no verified place to come from.
    source_note_ = new QLabel(this);
    source_note_->setObjectName(QStringLiteral("ModelSourceNote"));
    source_note_->setWordWrap(true);
    source_note_->hide();
    widgets::make_readonly_focusable(source_note_);
    layout->addWidget(source_note_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    close_button_ = buttons->button(QDialogButtonBox::Close);
    close_button_->setText(qtr("dialog.model_manager.btn_close"));
    connect(buttons, &QDialogButtonBox::rejected, this, &ModelManagerDialog::reject);
    layout->addWidget(buttons);
}

void ModelManagerDialog::populate_tree() {
    tree_->clear();
    struct Row {
        std::string name;
        const ModelAsset* asset;
        const models::ModelEntry* entry;
    };
    std::vector<Row> rows;
    QStringList without_source;
    for (const ModelAsset& asset : assets_) {
        const models::ModelEntry* entry = registry_.find(asset.name());
        rows.push_back({asset.name(), &asset, entry});
        if (entry == nullptr) without_source << name_text(asset.name(), &asset);
    }
    for (const auto& model : registry_.models) {
        // A structured binding cannot be captured by clang 14's lambdas.
        const std::string& name = model.first;
        const bool taken =
            std::any_of(rows.begin(), rows.end(), [&](const Row& row) { return row.name == name; });
        if (!taken) rows.push_back({name, nullptr, &model.second});
    }
    if (!without_source.isEmpty()) {
        source_note_->setText(qtr("dialog.model_manager.no_source",
                                  {{"models", without_source.join(QStringLiteral(", "))}}));
        source_note_->show();
    }
    if (rows.empty()) {
        empty_label_->show();
        tree_->hide();
        return;
    }
    empty_label_->hide();
    tree_->show();
    for (const Row& row : rows) append_row(row.name, row.asset, row.entry);
    tree_->setCurrentItem(tree_->topLevelItem(0));
    tree_->setFocus();
}

void ModelManagerDialog::append_row(const std::string& model_name, const ModelAsset* asset,
                                    const models::ModelEntry* entry) {
    auto* item = new QTreeWidgetItem(
        QStringList{name_text(model_name, asset), size_text(entry), status_text(asset)});
    item->setData(COL_NAME, NAME_ROLE, QString::fromStdString(model_name));
    set_accessible_row(item);
    tree_->addTopLevelItem(item);
}

QString ModelManagerDialog::name_text(const std::string& model_name, const ModelAsset* asset) {
    if (asset == nullptr) return QString::fromStdString(model_name);
    const std::string key = asset->display_name_key();
    const std::string text = i18n::tr(key);
    return QString::fromStdString(text == key ? model_name : text);
}

QString ModelManagerDialog::size_text(const models::ModelEntry* entry) {
    if (entry == nullptr) return qtr("dialog.model_manager.size_unknown");
    return qtr("dialog.model_manager.size_mb",
               {{"size_mb", static_cast<double>(entry->size_bytes) / MIB}});
}

QString ModelManagerDialog::status_text(const ModelAsset* asset) {
    bool installed = false;
    if (asset != nullptr) {
        try {
            installed = asset->is_installed();
        } catch (const std::exception&) {
            installed = false;  // a folder that cannot be listed holds nothing usable
        }
    }
    return qtr(installed ? "model.status.installed" : "model.status.not_installed");
}

void ModelManagerDialog::set_accessible_row(QTreeWidgetItem* item) {
    const QString text =
        qtr("dialog.model_manager.column_name") + QLatin1Char(' ') + item->text(COL_NAME) +
        QStringLiteral(", ") + qtr("dialog.model_manager.column_size") + QLatin1Char(' ') +
        item->text(COL_SIZE) + QStringLiteral(", ") + qtr("dialog.model_manager.column_status") +
        QLatin1Char(' ') + item->text(COL_STATUS);
    item->setData(COL_NAME, Qt::AccessibleTextRole, text);
}

// ---- lookups --------------------------------------------------------------------------------

const ModelAsset* ModelManagerDialog::asset_for(const std::string& model_name) const {
    for (const ModelAsset& asset : assets_) {
        if (asset.name() == model_name) return &asset;
    }
    return nullptr;
}

QTreeWidgetItem* ModelManagerDialog::find_item(const std::string& model_name) const {
    const QString wanted = QString::fromStdString(model_name);
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = tree_->topLevelItem(i);
        if (item != nullptr && item->data(COL_NAME, NAME_ROLE).toString() == wanted) return item;
    }
    return nullptr;
}

void ModelManagerDialog::set_row_status(const std::string& model_name, const QString& text) {
    QTreeWidgetItem* item = find_item(model_name);
    if (item == nullptr) return;
    item->setText(COL_STATUS, text);
    set_accessible_row(item);
}

void ModelManagerDialog::refresh_row(const std::string& model_name) {
    QTreeWidgetItem* item = find_item(model_name);
    if (item == nullptr) return;
    item->setText(COL_STATUS, status_text(asset_for(model_name)));
    set_accessible_row(item);
}

// ---- the row's menu and its actions ---------------------------------------------------------

QMenu* ModelManagerDialog::build_context_menu(QTreeWidgetItem* row) {
    if (row == nullptr) return nullptr;
    const QVariant data = row->data(COL_NAME, NAME_ROLE);
    if (data.typeId() != QMetaType::QString) return nullptr;
    const std::string name = data.toString().toStdString();
    const ModelAsset* asset = asset_for(name);
    const bool has_entry = registry_.find(name) != nullptr;
    const bool installed = asset != nullptr && status_text(asset) == qtr("model.status.installed");
    const bool downloading = is_downloading(name);

    auto* menu = new QMenu(tree_);
    menu->setAccessibleName(name_text(name, asset));
    const auto add = [&](const char* key, bool enabled,
                         void (ModelManagerDialog::*handler)(const std::string&)) {
        auto* action = new QAction(qtr(key), menu);
        action->setEnabled(enabled);
        connect(action, &QAction::triggered, this, [this, name, handler](bool) {
            guarded("model action", [&] { (this->*handler)(name); });
        });
        menu->addAction(action);
        return action;
    };
    add("dialog.model_manager.btn_download", has_entry && asset != nullptr && !downloading,
        &ModelManagerDialog::on_download_clicked);
    add("dialog.model_manager.btn_open_dir", asset != nullptr && installed,
        &ModelManagerDialog::on_open_dir_clicked);
    menu->addSeparator();
    add("dialog.model_manager.btn_delete", asset != nullptr && installed,
        &ModelManagerDialog::on_delete_clicked);
    return menu;
}

void ModelManagerDialog::on_download_clicked(const std::string& model_name) {
    if (is_downloading(model_name)) return;
    const models::ModelEntry* entry = registry_.find(model_name);
    const ModelAsset* asset = asset_for(model_name);
    if (entry == nullptr || asset == nullptr) return;
    const fs::path dest_dir = asset->install_dir();

    auto* thread = new QThread(this);
    auto* worker = new DownloadWorker({.model_name = model_name,
                                       .entry = *entry,
                                       .sources = registry_.sources,
                                       .dest_dir = dest_dir});
    worker->moveToThread(thread);
    Download download;
    download.thread = thread;
    download.cancel = worker->cancel_flag();
    download.progress_link =
        connect(worker, &DownloadWorker::progress, this, &ModelManagerDialog::on_download_progress,
                Qt::QueuedConnection);
    download.finished_link =
        connect(worker, &DownloadWorker::finished, this, &ModelManagerDialog::on_download_finished,
                Qt::QueuedConnection);
    connect(worker, &DownloadWorker::finished, thread, &QThread::quit);
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &QThread::started, worker, &DownloadWorker::start);
    connect(thread, &QThread::finished, this, [this, model_name, thread] {
        const auto found = downloads_.find(model_name);
        if (found != downloads_.end() && found->second.thread == thread) downloads_.erase(found);
    });
    downloads_[model_name] = std::move(download);
    set_row_status(model_name, qtr("model.status.downloading"));
    thread->start();
}

void ModelManagerDialog::on_open_dir_clicked(const std::string& model_name) {
    const ModelAsset* asset = asset_for(model_name);
    if (asset == nullptr) return;
    const fs::path dir = asset->install_dir();
    std::error_code error;
    if (!fs::is_directory(dir, error)) return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(dir.string())));
}

void ModelManagerDialog::on_delete_clicked(const std::string& model_name) {
    const ModelAsset* asset = asset_for(model_name);
    if (asset == nullptr) return;
    if (!question(this, qtr("dialog.model_manager.confirm_delete.title"),
                  qtr("dialog.model_manager.confirm_delete.body", {{"model_id", model_name}}))) {
        return;
    }
    const fs::path dir = asset->install_dir();
    std::error_code error;
    const bool present = fs::exists(fs::symlink_status(dir, error));
    // Only a folder below the models folder is ever removed, and a link in
    // place of it is removed itself, never followed.
    if (present && below_models_root(dir)) models::remove_tree(dir);
    refresh_row(model_name);
    if (fs::exists(fs::symlink_status(dir, error))) {
        widgets::announce(qtr("model.status.delete_failed", {{"model_id", model_name}}),
                          {.source = this, .assertive = true});
    } else {
        widgets::announce(qtr("model.status.deleted", {{"model_id", model_name}}),
                          {.source = this});
    }
}

// ---- progress and results -------------------------------------------------------------------

void ModelManagerDialog::on_download_progress(const QString& model_name, qint64 downloaded,
                                              qint64 total) {
    const std::string name = model_name.toStdString();
    const double total_mb = total > 0 ? static_cast<double>(total) / MIB : 0.0;
    set_row_status(name, qtr("dialog.model_manager.progress",
                             {{"downloaded_mb", static_cast<double>(downloaded) / MIB},
                              {"total_mb", total_mb}}));
    maybe_announce_progress(name, downloaded, total);
}

void ModelManagerDialog::maybe_announce_progress(const std::string& model_name, qint64 downloaded,
                                                 qint64 total) {
    if (total <= 0) return;
    // Integer arithmetic, exact past 2 GiB: truncated toward zero.
    const long double quotient = static_cast<long double>(std::max<qint64>(0, downloaded)) *
                                 100.0L / static_cast<long double>(total);
    const int percent = static_cast<int>(std::min<long double>(100.0L, quotient));
    const auto found = announced_progress_.find(model_name);
    if (found != announced_progress_.end()) {
        const int last = found->second;
        if (last == percent) return;
        if (percent < 100 && percent - last < PROGRESS_ANNOUNCE_STEP) return;
    }
    announced_progress_[model_name] = percent;
    widgets::announce(
        qtr("dialog.model_manager.progress_announce",
            {{"model", name_text(model_name, asset_for(model_name))}, {"percent", percent}}),
        {.source = this});
}

void ModelManagerDialog::on_download_finished(const QString& model_name, const QString& error) {
    const std::string name = model_name.toStdString();
    announced_progress_.erase(name);
    if (!error.isEmpty()) {
        warning(this, qtr("model.error.download_failed.title"),
                qtr("model.error.download_failed.body", {{"model_id", name}, {"detail", error}}));
        set_row_status(name, qtr("model.status.failed"));
        return;
    }
    widgets::announce(qtr("model.status.downloaded", {{"model_id", name}}), {.source = this});
    refresh_row(name);
}

// ---- closing --------------------------------------------------------------------------------

void ModelManagerDialog::stop_all_downloads() {
    const std::map<std::string, Download> snapshot = downloads_;
    for (const auto& [name, download] : snapshot) {
        // The worker may be ending on its own thread right now: it is
        // reached only through its connections and its cancel flag.
        QThread* thread = download.thread.data();
        disconnect(download.progress_link);
        disconnect(download.finished_link);
        if (download.cancel) download.cancel->store(true);
        if (thread == nullptr) continue;
        thread->quit();
        if (!thread->wait(3000)) thread->wait(1000);
        if (thread->isRunning()) {
            // Still verifying or installing: it is left to end on its own,
            // reaching nobody, and is not destroyed with the dialog while it
            // runs; its own finished signal deletes it.
            thread->setParent(nullptr);
        }
    }
    downloads_.clear();
    announced_progress_.clear();
}

void ModelManagerDialog::reject() {
    stop_all_downloads();
    QDialog::reject();
}

void ModelManagerDialog::closeEvent(QCloseEvent* event) {
    stop_all_downloads();
    QDialog::closeEvent(event);
}

}  // namespace kelvara_ide::ui::dialogs
