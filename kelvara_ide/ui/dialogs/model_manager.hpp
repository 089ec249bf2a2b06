#pragma once
// The manager of downloadable analysis models. It pairs the model assets the
// engine's adapters register (name, display-name key, install folder) with
// the catalogue's entries of the same name and lists one row per model:
// display name, download size, install status. Every action on a row is in
// the row's menu (right click or the context-menu key): Download, Open
// folder, Delete, each enabled from the live state when the menu opens. A
// row carries its whole content as one accessible text.
//
// Each download runs on a QThread of its own (a child of the dialog) with
// one DownloadWorker that reaches the dialog only through queued signals.
// The status cell shows the megabytes received; progress is spoken on the
// first report and then in steps of ten points, and 100 % once. Closing the
// dialog (Close, Escape, the window's close control) detaches the dialog
// from every worker, cancels it and joins its thread, waiting at most 3 s
// and then 1 s more per download; a cancelled download leaves no residue
// and the previous install as it was.
//
// Deleting a model removes only a folder below the models folder and never
// follows a link.
//
// GUI thread only, but for DownloadWorker::start.
#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTreeWidget>
#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/core/models/asset_registry.hpp"
#include "kelvara_ide/core/models/registry.hpp"

class QCloseEvent;
class QContextMenuEvent;
class QLabel;
class QMenu;
class QPushButton;
class QThread;
class QTreeWidgetItem;

namespace kelvara_ide::ui::dialogs {

// Downloads one catalogue model off the interface thread. Serves exactly one
// start(); every download gets a fresh worker and thread.
class DownloadWorker : public QObject {
    Q_OBJECT

  public:
    struct Args {
        std::string model_name;
        core::models::ModelEntry entry;
        core::models::Sources sources;
        std::filesystem::path dest_dir;
    };
    explicit DownloadWorker(Args args);

    // From the GUI thread; returns at once. The transfer stops within
    // moments, also while it waits for data; nothing is emitted afterwards.
    void cancel() noexcept;
    bool cancelled() const noexcept { return cancelled_->load(); }
    // The flag cancel() sets. The worker is deleted on its own thread when
    // that thread ends, so the GUI thread keeps this flag, never the worker.
    std::shared_ptr<std::atomic<bool>> cancel_flag() const { return cancelled_; }

  public Q_SLOTS:
    // Runs the whole download on the calling thread.
    void start();

  Q_SIGNALS:
    // After every chunk received, while no cancellation was requested.
    void progress(const QString& model_name, qint64 downloaded, qint64 total);
    // Exactly once, on success (empty error) or failure; never after a
    // cancellation.
    void finished(const QString& model_name, const QString& error);

  private:
    Args args_;
    std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
};

namespace model_manager_detail {

// The model list: shows the menu its builder makes for the row a right
// click or the context-menu key is for.
class ModelTree : public QTreeWidget {
    Q_OBJECT

  public:
    using MenuBuilder = std::function<QMenu*(QTreeWidgetItem*)>;
    explicit ModelTree(MenuBuilder menu_builder, QWidget* parent = nullptr);

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    MenuBuilder menu_builder_;
};

}  // namespace model_manager_detail

class ModelManagerDialog : public QDialog {
    Q_OBJECT

  public:
    static constexpr int COL_NAME = 0;
    static constexpr int COL_SIZE = 1;
    static constexpr int COL_STATUS = 2;
    static constexpr int COLUMNS = 3;
    static constexpr int NAME_ROLE = Qt::UserRole;
    static constexpr int PROGRESS_ANNOUNCE_STEP = 10;

    // `registry` in place of the shipped catalogue. Throws RegistryError when
    // the shipped catalogue cannot be loaded.
    explicit ModelManagerDialog(QWidget* parent = nullptr,
                                std::optional<core::models::Registry> registry = std::nullopt);
    ~ModelManagerDialog() override;

    void reject() override;

    model_manager_detail::ModelTree* tree() const { return tree_; }
    QLabel* empty_label() const { return empty_label_; }
    QLabel* source_note() const { return source_note_; }
    QPushButton* close_button() const { return close_button_; }
    QTreeWidgetItem* find_item(const std::string& model_name) const;
    bool is_downloading(const std::string& model_name) const {
        return downloads_.count(model_name) != 0;
    }

    // The row's action menu (null without a usable row); parented to the
    // list, not yet shown.
    QMenu* build_context_menu(QTreeWidgetItem* row);
    void on_download_clicked(const std::string& model_name);
    void on_open_dir_clicked(const std::string& model_name);
    void on_delete_clicked(const std::string& model_name);
    void on_download_progress(const QString& model_name, qint64 downloaded, qint64 total);
    void on_download_finished(const QString& model_name, const QString& error);

    // Cancels and joins every download; may run any number of times.
    void stop_all_downloads();

    static QString name_text(const std::string& model_name,
                             const kelvara::core::models::ModelAsset* asset);
    static QString size_text(const core::models::ModelEntry* entry);
    static QString status_text(const kelvara::core::models::ModelAsset* asset);
    static void set_accessible_row(QTreeWidgetItem* item);
    // Makes every adapter that owns a downloadable model register its asset.
    static void ensure_adapters_imported();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    struct Download {
        QPointer<QThread> thread;
        std::shared_ptr<std::atomic<bool>> cancel;
        QMetaObject::Connection progress_link;
        QMetaObject::Connection finished_link;
    };

    void build_ui();
    void populate_tree();
    void append_row(const std::string& model_name, const kelvara::core::models::ModelAsset* asset,
                    const core::models::ModelEntry* entry);
    const kelvara::core::models::ModelAsset* asset_for(const std::string& model_name) const;
    void set_row_status(const std::string& model_name, const QString& text);
    void refresh_row(const std::string& model_name);
    void maybe_announce_progress(const std::string& model_name, qint64 downloaded, qint64 total);

    core::models::Registry registry_;
    std::vector<kelvara::core::models::ModelAsset> assets_;
    std::map<std::string, Download> downloads_;
    std::map<std::string, int> announced_progress_;
    model_manager_detail::ModelTree* tree_ = nullptr;
    QLabel* empty_label_ = nullptr;
    QLabel* source_note_ = nullptr;
    QPushButton* close_button_ = nullptr;
};

}  // namespace kelvara_ide::ui::dialogs
