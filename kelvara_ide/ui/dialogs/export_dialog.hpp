#pragma once
// ExportDialog: the braille export of the active document, and of other
// compiled tabs beside it.
//
// The user picks a registered braille format (exporter_registry, in its
// order) and, when other tabs were handed in, a scope: the current document,
// each ticked tab to a file of its own, or the ticked tabs merged into one
// file, in the order of the tab list. A focusable preview line runs the
// chosen exporter at once (the exporter's one-line summary, or a file count
// and byte total) and speaks every new preview after the dialog has opened.
// The layout is taken once, at construction, and handed to every exporter
// call.
//
// Export writes the payload the preview measured (one file) or exports each
// ticked tab again into one folder, always through the writer, whose default
// writes atomically (a temporary file beside the target, synced, renamed):
// a failed write leaves the earlier file whole and is reported in a box, and
// the dialog stays open. A target that is one of the documents' own source
// files is refused the same way, so an export never replaces what it was
// made from. The dialog is accepted only after a complete save.
//
// Pickers and questions run through the prompt service (a test answers
// them); the writer and both pickers can be replaced. GUI thread only.
#include <QDialog>
#include <QString>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/pipeline/results.hpp"
#include "kelvara/renderer/layout_options.hpp"
#include "kelvara_ide/exporters/payload.hpp"

class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QVBoxLayout;

namespace kelvara_ide::exporters {
class Exporter;
}  // namespace kelvara_ide::exporters

namespace kelvara_ide::ui::dialogs {

// One document the dialog can export and the stem its file is named after
// (possibly empty).
using ExportDocument = std::pair<kelvara::pipeline::TranslationResult, std::string>;

// The scope of an export.
enum class ExportMode { single, batch_separate, batch_merge };

// Writes one payload to one path. A failed write is reported as an OSError
// (or a ValueError for a refused target) to get the dialog's error box.
using ExportWriter =
    std::function<void(const std::filesystem::path&, const exporters::ExportPayload&)>;
// (parent, title, suggested path, filter) -> the chosen path; empty: cancelled.
using ExportFileDialogFactory =
    std::function<QString(QWidget*, const QString&, const QString&, const QString&)>;
// (parent, title, start folder) -> the chosen folder; empty: cancelled.
using ExportDirDialogFactory = std::function<QString(QWidget*, const QString&, const QString&)>;
// Splices compiled results, in order, into one.
using ExportMerge = std::function<kelvara::pipeline::TranslationResult(
    std::span<const kelvara::pipeline::TranslationResult>)>;

// The production writer: bytes byte for byte, text as UTF-8 without a
// byte-order mark, both atomically with the temporary-file prefix ".export-".
void write_payload_to_disk(const std::filesystem::path& path,
                           const exporters::ExportPayload& payload);

// The box text of an export of several files that failed at `names[failed]`
// with `what`: the failed file and the error, then, when files were written
// before it, which ones were and which were not (the failed one and every
// one after it).
QString batch_failure_text(const std::vector<std::string>& names, std::size_t failed,
                           const std::string& what);

struct ExportDialogOptions {
    std::string suggested_stem = exporters::DEFAULT_SUGGESTED_STEM;
    // The other open tabs' documents; empty: the single-document dialog.
    std::vector<ExportDocument> extra_documents{};
    // Absent: write_payload_to_disk (refusing the protected paths).
    ExportWriter writer = nullptr;
    // Absent: the studio's save-file and folder dialogs.
    ExportFileDialogFactory file_dialog_factory = nullptr;
    ExportDirDialogFactory dir_dialog_factory = nullptr;
    // Absent: the user's home folder.
    std::optional<std::filesystem::path> start_dir = std::nullopt;
    // Absent: the renderer's defaults.
    std::optional<kelvara::renderer::LayoutOptions> initial_layout = std::nullopt;
    // Files the default writer refuses to write over (the documents' own
    // sources).
    std::vector<std::filesystem::path> protected_paths{};
    // Absent: the proofreading flows' merge_translation_results.
    ExportMerge merge_results = nullptr;
    QWidget* parent = nullptr;
};

class ExportDialog : public QDialog {
    Q_OBJECT

  public:
    ExportDialog(kelvara::pipeline::TranslationResult result, ExportDialogOptions options = {});
    ~ExportDialog() override;
    ExportDialog(const ExportDialog&) = delete;
    ExportDialog& operator=(const ExportDialog&) = delete;

    // Read by the caller after the dialog has closed.
    // The file of a single or merged save; the first file of a per-tab save.
    const std::optional<std::filesystem::path>& saved_path() const noexcept { return saved_path_; }
    // Every file of a per-tab save, in writing order (a copy).
    std::vector<std::filesystem::path> saved_paths() const { return saved_paths_; }
    // The latest single-file preview render.
    const std::optional<exporters::ExportPayload>& last_payload() const noexcept {
        return last_payload_;
    }
    ExportMode mode() const noexcept { return mode_; }

    // The keyboard paths into the form, for tests and the window.
    bool select_format(const std::string& exporter_id);
    // False (nothing changes) when the dialog has no scope picker.
    bool select_mode(ExportMode mode);
    bool has_extras() const noexcept { return has_extras_; }
    const kelvara::renderer::LayoutOptions& layout() const noexcept { return layout_options_; }
    const std::filesystem::path& start_dir() const noexcept { return start_dir_; }
    // The indices (into the documents, the active one 0) that an export of
    // the current scope covers, in list order.
    std::vector<std::size_t> checked_documents() const;
    // The Export button. True when the save completed (the dialog is then
    // accepted).
    bool export_now();

    QComboBox* format_combo() const noexcept { return format_combo_; }
    QLabel* preview_label() const noexcept { return preview_label_; }
    QLabel* no_exporters_label() const noexcept { return no_exporters_label_; }
    QPushButton* export_button() const noexcept { return export_button_; }
    QPushButton* cancel_button() const noexcept { return cancel_button_; }
    QComboBox* mode_combo() const noexcept { return mode_combo_; }
    QListWidget* tabs_list() const noexcept { return tabs_list_; }
    QPushButton* move_up_button() const noexcept { return move_up_button_; }
    QPushButton* move_down_button() const noexcept { return move_down_button_; }
    QLineEdit* output_dir_edit() const noexcept { return output_dir_edit_; }
    QPushButton* output_dir_browse() const noexcept { return output_dir_browse_; }
    QLabel* field_label(const std::string& field_id) const;

  private:
    QLabel* add_buddy_row(QFormLayout* form, const char* key, QWidget* widget,
                          const std::string& field_id);
    void build_ui();
    void build_batch_widgets(QVBoxLayout* layout);
    void populate_exporters();
    std::shared_ptr<exporters::Exporter> current_exporter() const;
    void set_preview(const QString& text);
    void refresh_preview();
    void on_mode_changed(int index);
    void apply_mode_visibility();
    void on_move(int delta);
    void on_browse_output_dir();
    void export_single_file(const exporters::Exporter& exporter);
    bool confirm_overwrite(const std::filesystem::path& path);
    void export_separate(const exporters::Exporter& exporter);
    // Runs the writer; false (after the error box naming `shown_name`) when
    // it failed.
    bool write_reported(const std::filesystem::path& path, const exporters::ExportPayload& payload,
                        const std::string& shown_name);

    std::vector<ExportDocument> documents_;
    bool has_extras_ = false;
    std::string suggested_stem_;
    ExportWriter writer_;
    ExportFileDialogFactory file_dialog_factory_;
    ExportDirDialogFactory dir_dialog_factory_;
    std::filesystem::path start_dir_;
    ExportMerge merge_;
    std::optional<std::filesystem::path> saved_path_;
    std::vector<std::filesystem::path> saved_paths_;
    std::optional<exporters::ExportPayload> last_payload_;
    bool preview_announce_ = false;
    ExportMode mode_ = ExportMode::single;
    kelvara::renderer::LayoutOptions layout_options_;
    std::map<std::string, QLabel*> field_labels_;

    QComboBox* format_combo_ = nullptr;
    QLabel* preview_label_ = nullptr;
    QLabel* no_exporters_label_ = nullptr;
    QPushButton* export_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
    QLabel* mode_label_ = nullptr;
    QComboBox* mode_combo_ = nullptr;
    QLabel* tabs_label_ = nullptr;
    QListWidget* tabs_list_ = nullptr;
    QPushButton* move_up_button_ = nullptr;
    QPushButton* move_down_button_ = nullptr;
    QLabel* output_dir_label_ = nullptr;
    QLineEdit* output_dir_edit_ = nullptr;
    QPushButton* output_dir_browse_ = nullptr;
    std::vector<QWidget*> tabs_widgets_;
    std::vector<QWidget*> output_dir_widgets_;
};

}  // namespace kelvara_ide::ui::dialogs
