#include "kelvara_ide/ui/dialogs/export_dialog.hpp"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFormLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <set>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara_ide/exporters/registry.hpp"
#include "kelvara_ide/exporters/write.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/dialogs/message.hpp"
#include "kelvara_ide/ui/dialogs/save_file_dialog.hpp"

namespace kelvara_ide::ui::dialogs {

namespace fs = std::filesystem;
using i18n::qtr;

namespace {

// The preview shows the start of a long export only.
constexpr qsizetype PREVIEW_LIMIT = 20000;
QString to_qstring(const fs::path& path) { return QString::fromStdString(path.string()); }

}  // namespace

ExportDialog::ExportDialog(kelvara::pipeline::TranslationResult primary,
                           ExportDialogOptions options)
    : QDialog(options.parent),
      start_dir_(options.start_dir ? *options.start_dir : fs::path(QDir::homePath().toStdString())),
      layout_(options.initial_layout ? *options.initial_layout
                                     : kelvara::renderer::LayoutOptions{}),
      protected_paths_(std::move(options.protected_paths)),
      merge_results_(std::move(options.merge_results)) {
    documents_.emplace_back(std::move(primary), options.suggested_stem);
    for (ExportDocument& extra : options.extra_documents) documents_.push_back(std::move(extra));

    setWindowTitle(qtr("dialog.export.title"));
    setAccessibleName(qtr("dialog.export.title"));
    auto* form = new QFormLayout;
    format_combo_ = new QComboBox(this);
    format_combo_->setAccessibleName(qtr("dialog.export.format_label"));
    for (const auto& exporter : exporters::exporter_registry().all()) {
        format_combo_->addItem(qtr(exporter->title_key()),
                               QString::fromStdString(exporter->exporter_id()));
    }
    auto* format_label = new QLabel(qtr("dialog.export.format_label"), this);
    format_label->setBuddy(format_combo_);
    form->addRow(format_label, format_combo_);

    scope_combo_ = new QComboBox(this);
    scope_combo_->setAccessibleName(qtr("dialog.export.mode_label"));
    scope_combo_->addItem(qtr("dialog.export.mode.single"), static_cast<int>(ExportScope::single));
    scope_combo_->addItem(qtr("dialog.export.mode.batch_separate"),
                          static_cast<int>(ExportScope::each_to_own_file));
    if (merge_results_) {
        scope_combo_->addItem(qtr("dialog.export.mode.batch_merge"),
                              static_cast<int>(ExportScope::merged));
    }
    auto* scope_label = new QLabel(qtr("dialog.export.mode_label"), this);
    scope_label->setBuddy(scope_combo_);
    form->addRow(scope_label, scope_combo_);
    // The scope means something only with other documents beside this one.
    const bool offer_scope = documents_.size() > 1;
    scope_combo_->setVisible(offer_scope);
    scope_label->setVisible(offer_scope);

    preview_ = new QPlainTextEdit(this);
    preview_->setReadOnly(true);
    preview_->setAccessibleName(qtr("dialog.export.preview_label"));
    auto* preview_label = new QLabel(qtr("dialog.export.preview_label"), this);
    preview_label->setBuddy(preview_);

    auto* buttons = new QDialogButtonBox(this);
    export_button_ =
        buttons->addButton(qtr("dialog.export.export_btn"), QDialogButtonBox::ActionRole);
    export_button_->setDefault(true);
    QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setText(qtr("dialog.button.cancel"));
    connect(export_button_, &QPushButton::clicked, this, [this] { export_now(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* outer = new QVBoxLayout(this);
    outer->addLayout(form);
    outer->addWidget(preview_label);
    outer->addWidget(preview_);
    outer->addWidget(buttons);

    connect(format_combo_, &QComboBox::currentIndexChanged, this, [this] { refresh_preview(); });
    connect(scope_combo_, &QComboBox::currentIndexChanged, this, [this] { refresh_preview(); });
    refresh_preview();
}

bool ExportDialog::select_format(const std::string& exporter_id) {
    const int index = format_combo_->findData(QString::fromStdString(exporter_id));
    if (index < 0) return false;
    format_combo_->setCurrentIndex(index);
    return true;
}

void ExportDialog::select_scope(ExportScope scope) {
    if (!scope_offered()) return;
    scope_combo_->setCurrentIndex(scope_combo_->findData(static_cast<int>(scope)));
}

ExportScope ExportDialog::scope() const {
    if (!scope_offered()) return ExportScope::single;
    return static_cast<ExportScope>(scope_combo_->currentData().toInt());
}

bool ExportDialog::scope_offered() const { return documents_.size() > 1; }

std::shared_ptr<exporters::Exporter> ExportDialog::chosen_exporter() const {
    const QVariant id = format_combo_->currentData();
    if (!id.isValid()) return nullptr;
    return exporters::exporter_registry().get(id.toString().toStdString());
}

std::vector<exporters::ExportPayload> ExportDialog::render(
    const exporters::Exporter& exporter) const {
    std::vector<exporters::ExportPayload> out;
    if (scope() == ExportScope::single) {
        out.push_back(exporter.export_document(documents_.front().first, layout_));
        return out;
    }
    if (scope() == ExportScope::merged) {
        std::vector<kelvara::pipeline::TranslationResult> results;
        results.reserve(documents_.size());
        for (const ExportDocument& document : documents_) results.push_back(document.first);
        out.push_back(exporter.export_document(merge_results_(results), layout_));
        return out;
    }
    for (const ExportDocument& document : documents_) {
        out.push_back(exporter.export_document(document.first, layout_));
    }
    return out;
}

void ExportDialog::refresh_preview() {
    last_payload_.reset();
    const auto exporter = chosen_exporter();
    export_button_->setEnabled(exporter != nullptr);
    if (!exporter) {
        preview_->clear();
        return;
    }
    try {
        const std::vector<exporters::ExportPayload> payloads = render(*exporter);
        last_payload_ = payloads.front();
        const std::string& content = last_payload_->content();
        const QString text =
            last_payload_->holds_bytes()
                ? QString::fromLatin1(content.data(), static_cast<qsizetype>(content.size()))
                : QString::fromStdString(content);
        preview_->setPlainText(text.left(PREVIEW_LIMIT));
    } catch (const kelvara::core::ProgrammingError&) {
        throw;
    } catch (const std::exception&) {
        preview_->setPlainText(qtr("dialog.export.preview_failed"));
    }
}

void ExportDialog::write_checked(const fs::path& target, const exporters::ExportPayload& payload) {
    exporters::WritePayloadOptions options;
    for (const fs::path& kept : protected_paths_) {
        if (exporters::same_file(target, kept)) options.source_path = kept;
    }
    exporters::write_payload_to_disk(target, payload, options);
}

bool ExportDialog::export_now() {
    const auto exporter = chosen_exporter();
    if (!exporter) return false;
    const std::vector<exporters::ExportPayload> payloads = render(*exporter);
    const std::string extension = exporter->extension();
    std::vector<std::pair<fs::path, const exporters::ExportPayload*>> targets;
    if (scope() == ExportScope::each_to_own_file) {
        const QString folder = get_existing_directory(
            this, qtr("dialog.export.output_dir_picker_title"), to_qstring(start_dir_));
        if (folder.isEmpty()) return false;
        // Two documents may share a stem (notes.kvr in two folders): the
        // later one gets a numbered name instead of replacing the earlier
        // file of the same export.
        std::set<std::string> used;
        for (std::size_t i = 0; i < payloads.size(); ++i) {
            std::string name = documents_[i].second + extension;
            for (int n = 2; used.contains(name); ++n) {
                name = documents_[i].second + "-" + std::to_string(n) + extension;
            }
            used.insert(name);
            targets.emplace_back(fs::path(folder.toStdString()) / name, &payloads[i]);
        }
    } else {
        const SaveFileChoice choice =
            get_save_file_name(this, qtr("dialog.export.title"),
                               to_qstring(start_dir_ / (documents_.front().second + extension)),
                               qtr(exporter->filter_key()));
        if (choice.path.isEmpty()) return false;
        targets.emplace_back(fs::path(choice.path.toStdString()), &payloads.front());
    }
    std::vector<fs::path> written;
    for (const auto& [target, payload] : targets) {
        try {
            write_checked(target, *payload);
        } catch (const kelvara::core::ProgrammingError&) {
            throw;
        } catch (const std::exception& error) {
            critical(this, qtr("dialog.export.title"),
                     qtr("graphic_editor.export.error", {{"exc", std::string(error.what())}}));
            // The dialog stays open for another try; nothing counts as saved.
            return false;
        }
        written.push_back(target);
    }
    last_payload_ = payloads.front();
    saved_path_ = written.front();
    if (scope() == ExportScope::each_to_own_file) saved_paths_ = written;
    accept();
    return true;
}

}  // namespace kelvara_ide::ui::dialogs
