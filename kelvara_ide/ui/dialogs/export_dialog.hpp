#pragma once
// ExportDialog: the braille export of one or several compiled documents.
//
// The user picks a registered braille format (exporter_registry, in its
// order) and, when other documents were gathered beside the primary one, a
// scope: this document, each document to its own file, or all of them
// merged into one file (offered only when the caller hands in the merging of
// compiled results, so that the dialog never joins documents its own way). A
// read-only preview shows the current choice. The
// Export button asks for a file (a folder for the each-to-its-own scope),
// calls the exporter with the layout given at construction and writes every
// file itself, atomically. A target that is one of the documents' own
// source files is refused, so an export never replaces what it was made
// from. A failed write is reported in the dialog's own box and the dialog
// stays open.
//
// GUI thread only; file questions run through the prompt service.
#include <QDialog>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/pipeline/results.hpp"
#include "kelvara/renderer/layout_options.hpp"
#include "kelvara_ide/exporters/payload.hpp"

class QComboBox;
class QPlainTextEdit;
class QPushButton;

namespace kelvara_ide::exporters {
class Exporter;
}  // namespace kelvara_ide::exporters

namespace kelvara_ide::ui::dialogs {

// One gathered document and the stem its file is named after.
using ExportDocument = std::pair<kelvara::pipeline::TranslationResult, std::string>;

enum class ExportScope { single, each_to_own_file, merged };

struct ExportDialogOptions {
    std::string suggested_stem = exporters::DEFAULT_SUGGESTED_STEM;
    std::vector<ExportDocument> extra_documents{};
    // Absent: the user's home folder.
    std::optional<std::filesystem::path> start_dir = std::nullopt;
    // Absent: the renderer's defaults.
    std::optional<kelvara::renderer::LayoutOptions> initial_layout = std::nullopt;
    // Files no export may be written over (the documents' own sources).
    std::vector<std::filesystem::path> protected_paths{};
    // Splices the gathered documents' compiled results into one, which is
    // then exported as one document; absent: no merged scope.
    std::function<kelvara::pipeline::TranslationResult(
        std::span<const kelvara::pipeline::TranslationResult>)>
        merge_results = nullptr;
    QWidget* parent = nullptr;
};

class ExportDialog : public QDialog {
    Q_OBJECT

  public:
    ExportDialog(kelvara::pipeline::TranslationResult primary, ExportDialogOptions options = {});

    // The file written (the first one in the each-to-its-own scope), or
    // absent when nothing was saved.
    const std::optional<std::filesystem::path>& saved_path() const noexcept { return saved_path_; }
    // Every file of the each-to-its-own scope, in order; empty otherwise.
    const std::vector<std::filesystem::path>& saved_paths() const noexcept { return saved_paths_; }
    // The latest preview render of the chosen format and scope.
    const std::optional<exporters::ExportPayload>& last_payload() const noexcept {
        return last_payload_;
    }

    // The keyboard and test paths into the form.
    bool select_format(const std::string& exporter_id);
    void select_scope(ExportScope scope);
    ExportScope scope() const;
    bool scope_offered() const;
    const kelvara::renderer::LayoutOptions& layout() const noexcept { return layout_; }
    const std::filesystem::path& start_dir() const noexcept { return start_dir_; }
    // The Export button: asks for the target and writes. True when written
    // (the dialog is then accepted).
    bool export_now();

  private:
    std::shared_ptr<exporters::Exporter> chosen_exporter() const;
    // The payload of `exporter` for the current scope: one per document, or
    // a single one for the single and merged scopes.
    std::vector<exporters::ExportPayload> render(const exporters::Exporter& exporter) const;
    void refresh_preview();
    void write_checked(const std::filesystem::path& target,
                       const exporters::ExportPayload& payload);

    std::vector<ExportDocument> documents_;
    std::filesystem::path start_dir_;
    kelvara::renderer::LayoutOptions layout_;
    std::vector<std::filesystem::path> protected_paths_;
    std::function<kelvara::pipeline::TranslationResult(
        std::span<const kelvara::pipeline::TranslationResult>)>
        merge_results_;
    QComboBox* format_combo_ = nullptr;
    QComboBox* scope_combo_ = nullptr;
    QPlainTextEdit* preview_ = nullptr;
    QPushButton* export_button_ = nullptr;
    std::optional<std::filesystem::path> saved_path_;
    std::vector<std::filesystem::path> saved_paths_;
    std::optional<exporters::ExportPayload> last_payload_;
};

}  // namespace kelvara_ide::ui::dialogs
