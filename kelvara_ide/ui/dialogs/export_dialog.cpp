#include "kelvara_ide/ui/dialogs/export_dialog.hpp"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLoggingCategory>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <set>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara_ide/exporters/registry.hpp"
#include "kelvara_ide/exporters/write.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/dialogs/message.hpp"
#include "kelvara_ide/ui/dialogs/save_file_dialog.hpp"
#include "kelvara_ide/ui/mapping/merge_results.hpp"
#include "kelvara_ide/ui/widgets/a11y.hpp"
#include "kelvara_ide/ui/widgets/guarded.hpp"

namespace kelvara_ide::ui::dialogs {

namespace fs = std::filesystem;
using i18n::qtr;

namespace {

Q_LOGGING_CATEGORY(export_log, "kelvara_ide.ui.dialogs.export")

// A failure the dialog has no box for (a writer failing with another kind
// of error) must not leave a toolkit slot: it is logged as critical and the
// dialog stays open.
constexpr widgets::SlotGuard guarded{export_log, widgets::GuardLevel::critical};

constexpr int SINGLE_WIDTH = 480;
constexpr int SINGLE_HEIGHT = 220;
constexpr int BATCH_WIDTH = 560;
constexpr int BATCH_HEIGHT = 540;

QString to_qstring(const fs::path& path) { return QString::fromStdString(path.string()); }

fs::path to_path(const QString& text) { return fs::path(text.toStdString()); }

std::string stem_or_untitled(const std::string& stem) {
    return stem.empty() ? std::string(exporters::DEFAULT_SUGGESTED_STEM) : stem;
}

// The part of `name` from its last dot on, when that dot is neither the
// first nor the last character; otherwise none.
std::optional<std::string> suffix_of(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
    return name.substr(dot);
}

std::string lowered(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

QString default_file_dialog(QWidget* parent, const QString& title, const QString& suggested,
                            const QString& filter) {
    return get_save_file_name(parent, title, suggested, filter).path;
}

QString default_dir_dialog(QWidget* parent, const QString& title, const QString& start) {
    return get_existing_directory(parent, title, start);
}

}  // namespace

void write_payload_to_disk(const fs::path& path, const exporters::ExportPayload& payload) {
    exporters::write_payload_to_disk(path, payload);
}

ExportDialog::ExportDialog(kelvara::pipeline::TranslationResult result, ExportDialogOptions options)
    : QDialog(options.parent) {
    setWindowTitle(qtr("dialog.export.title"));
    setAccessibleName(qtr("dialog.export.title"));
    setModal(true);
    documents_.emplace_back(std::move(result), options.suggested_stem);
    has_extras_ = !options.extra_documents.empty();
    for (ExportDocument& extra : options.extra_documents) documents_.push_back(std::move(extra));
    if (has_extras_) {
        resize(BATCH_WIDTH, BATCH_HEIGHT);
    } else {
        resize(SINGLE_WIDTH, SINGLE_HEIGHT);
    }
    suggested_stem_ = options.suggested_stem;
    if (options.writer) {
        writer_ = std::move(options.writer);
    } else {
        // The documents' own sources are never written over.
        writer_ = [kept = std::move(options.protected_paths)](
                      const fs::path& path, const exporters::ExportPayload& payload) {
            exporters::WritePayloadOptions write_options;
            for (const fs::path& source : kept) {
                if (exporters::same_file(path, source)) write_options.source_path = source;
            }
            exporters::write_payload_to_disk(path, payload, write_options);
        };
    }
    file_dialog_factory_ =
        options.file_dialog_factory ? std::move(options.file_dialog_factory) : default_file_dialog;
    dir_dialog_factory_ =
        options.dir_dialog_factory ? std::move(options.dir_dialog_factory) : default_dir_dialog;
    start_dir_ = options.start_dir ? *options.start_dir : to_path(QDir::homePath());
    merge_ = options.merge_results ? std::move(options.merge_results)
                                   : ExportMerge(&mapping::merge_translation_results);
    layout_options_ =
        options.initial_layout ? *options.initial_layout : kelvara::renderer::LayoutOptions{};
    build_ui();
    populate_exporters();
    if (format_combo_->count() > 0) refresh_preview();
    // Previews computed while the dialog was being built stay silent.
    preview_announce_ = true;
}

ExportDialog::~ExportDialog() = default;

QLabel* ExportDialog::field_label(const std::string& field_id) const {
    const auto found = field_labels_.find(field_id);
    return found != field_labels_.end() ? found->second : nullptr;
}

QLabel* ExportDialog::add_buddy_row(QFormLayout* form, const char* key, QWidget* widget,
                                    const std::string& field_id) {
    QLabel* label = widgets::buddy_row(form, qtr(key), widget, this);
    field_labels_[field_id] = label;
    return label;
}

void ExportDialog::build_ui() {
    auto* layout = new QVBoxLayout(this);
    if (has_extras_) build_batch_widgets(layout);

    auto* form = new QFormLayout;
    format_combo_ = new QComboBox(this);
    format_combo_->setAccessibleName(qtr("dialog.export.format_label"));
    // Connected before the list is filled: the first entry already previews.
    connect(format_combo_, &QComboBox::currentIndexChanged, this, [this] { refresh_preview(); });
    preview_label_ = new QLabel(this);
    preview_label_->setObjectName("ExportPreviewLabel");
    preview_label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    preview_label_->setWordWrap(true);
    widgets::make_readonly_focusable(preview_label_);
    add_buddy_row(form, "dialog.export.format_label", format_combo_, "format");
    add_buddy_row(form, "dialog.export.preview_label", preview_label_, "preview");
    layout->addLayout(form);

    no_exporters_label_ = new QLabel(qtr("dialog.export.no_exporters"), this);
    no_exporters_label_->setObjectName("ExportNoExporters");
    no_exporters_label_->setWordWrap(true);
    widgets::make_readonly_focusable(no_exporters_label_);
    no_exporters_label_->hide();
    layout->addWidget(no_exporters_label_);
    layout->addStretch(1);

    auto* buttons = new QDialogButtonBox(this);
    export_button_ = new QPushButton(qtr("dialog.export.export_btn"), this);
    buttons->addButton(export_button_, QDialogButtonBox::AcceptRole);
    export_button_->setDefault(true);
    cancel_button_ = buttons->addButton(QDialogButtonBox::Cancel);
    cancel_button_->setText(qtr("dialog.button.cancel"));
    connect(export_button_, &QPushButton::clicked, this,
            [this] { guarded("export", [this] { export_now(); }); });
    connect(cancel_button_, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(buttons);
    set_preview(QString());
}

void ExportDialog::build_batch_widgets(QVBoxLayout* layout) {
    mode_label_ = new QLabel(qtr("dialog.export.mode_label"), this);
    mode_combo_ = new QComboBox(this);
    mode_combo_->setAccessibleName(qtr("dialog.export.mode_label"));
    mode_label_->setBuddy(mode_combo_);
    mode_combo_->addItem(qtr("dialog.export.mode.single"), QStringLiteral("single"));
    mode_combo_->addItem(qtr("dialog.export.mode.batch_separate"),
                         QStringLiteral("batch_separate"));
    mode_combo_->addItem(qtr("dialog.export.mode.batch_merge"), QStringLiteral("batch_merge"));
    connect(mode_combo_, &QComboBox::currentIndexChanged, this,
            [this](int index) { on_mode_changed(index); });
    layout->addWidget(mode_label_);
    layout->addWidget(mode_combo_);

    tabs_label_ = new QLabel(qtr("dialog.export.tabs_label"), this);
    tabs_list_ = new QListWidget(this);
    tabs_list_->setAccessibleName(qtr("dialog.export.tabs_accessible"));
    tabs_list_->setAccessibleDescription(qtr("dialog.export.tabs_description"));
    tabs_label_->setBuddy(tabs_list_);
    widgets::speak_ticks(tabs_list_);
    for (std::size_t i = 0; i < documents_.size(); ++i) {
        const std::string& stem = documents_[i].second;
        auto* item = new QListWidgetItem(
            stem.empty() ? qtr("dialog.export.untitled_stem") : QString::fromStdString(stem),
            tabs_list_);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
        // The entry index, not the text, ties a row to its document.
        item->setData(Qt::UserRole, static_cast<int>(i));
    }
    tabs_list_->setCurrentRow(0);
    connect(tabs_list_, &QListWidget::itemChanged, this, [this] { refresh_preview(); });
    move_up_button_ = new QPushButton(qtr("dialog.export.move_up"), this);
    move_down_button_ = new QPushButton(qtr("dialog.export.move_down"), this);
    connect(move_up_button_, &QPushButton::clicked, this, [this] { on_move(-1); });
    connect(move_down_button_, &QPushButton::clicked, this, [this] { on_move(1); });
    layout->addWidget(tabs_label_);
    auto* tabs_row = new QHBoxLayout;
    tabs_row->addWidget(tabs_list_, 1);
    auto* moves = new QVBoxLayout;
    moves->addWidget(move_up_button_);
    moves->addWidget(move_down_button_);
    moves->addStretch(1);
    tabs_row->addLayout(moves);
    layout->addLayout(tabs_row);

    output_dir_label_ = new QLabel(qtr("dialog.export.output_dir_label"), this);
    output_dir_edit_ = new QLineEdit(this);
    output_dir_edit_->setAccessibleName(qtr("dialog.export.output_dir_label"));
    output_dir_edit_->setPlaceholderText(qtr("dialog.export.output_dir_placeholder"));
    output_dir_label_->setBuddy(output_dir_edit_);
    output_dir_browse_ = new QPushButton(qtr("dialog.export.output_dir_browse"), this);
    connect(output_dir_browse_, &QPushButton::clicked, this,
            [this] { guarded("choosing the output folder", [this] { on_browse_output_dir(); }); });
    layout->addWidget(output_dir_label_);
    auto* dir_row = new QHBoxLayout;
    dir_row->addWidget(output_dir_edit_, 1);
    dir_row->addWidget(output_dir_browse_);
    layout->addLayout(dir_row);

    tabs_widgets_ = {tabs_label_, tabs_list_, move_up_button_, move_down_button_};
    output_dir_widgets_ = {output_dir_label_, output_dir_edit_, output_dir_browse_};
    apply_mode_visibility();
}

void ExportDialog::populate_exporters() {
    format_combo_->clear();
    for (const auto& exporter : exporters::exporter_registry().all()) {
        const std::string key = exporter->title_key();
        QString label = qtr(key);
        if (label == QString::fromStdString(key)) {
            label = QString::fromStdString(exporter->exporter_id());
        }
        format_combo_->addItem(label, QString::fromStdString(exporter->exporter_id()));
    }
    if (format_combo_->count() == 0) {
        no_exporters_label_->show();
        export_button_->setEnabled(false);
    }
}

std::shared_ptr<exporters::Exporter> ExportDialog::current_exporter() const {
    const QString id = format_combo_->currentData().toString();
    if (id.isEmpty()) return nullptr;
    return exporters::exporter_registry().get(id.toStdString());
}

std::vector<std::size_t> ExportDialog::checked_documents() const {
    if (mode_ == ExportMode::single || !has_extras_) return {0};
    std::vector<std::size_t> out;
    for (int row = 0; row < tabs_list_->count(); ++row) {
        const QListWidgetItem* item = tabs_list_->item(row);
        if (item->checkState() != Qt::Checked) continue;
        bool ok = false;
        const int index = item->data(Qt::UserRole).toInt(&ok);
        if (!ok || index < 0 || index >= static_cast<int>(documents_.size())) continue;
        out.push_back(static_cast<std::size_t>(index));
    }
    return out;
}

void ExportDialog::set_preview(const QString& text) {
    preview_label_->setText(text);
    // An empty line is still a stop in the Tab chain: it is named by its
    // row's label then, and by its own text otherwise.
    preview_label_->setAccessibleName(
        text.isEmpty() ? qtr("dialog.export.preview_label").remove(QLatin1Char('&')) : QString());
    // A screen reader does not re-read a label whose text changes.
    if (preview_announce_ && !text.isEmpty()) widgets::announce(text, {.source = this});
}

void ExportDialog::refresh_preview() {
    const auto exporter = current_exporter();
    if (!exporter) {
        last_payload_.reset();
        set_preview(QString());
        return;
    }
    const kelvara::renderer::LayoutOptions& options = layout_options_;
    QString text;
    try {
        if (mode_ == ExportMode::single) {
            last_payload_ = exporter->export_document(documents_.front().first, options);
            text = QString::fromStdString(last_payload_->summary());
        } else {
            const std::vector<std::size_t> checked = checked_documents();
            if (checked.empty()) {
                last_payload_.reset();
                text = qtr("dialog.export.batch_no_tabs_selected");
            } else if (mode_ == ExportMode::batch_merge) {
                std::vector<kelvara::pipeline::TranslationResult> results;
                results.reserve(checked.size());
                for (const std::size_t index : checked) results.push_back(documents_[index].first);
                last_payload_ = exporter->export_document(merge_(results), options);
                text = QString::fromStdString(last_payload_->summary());
            } else {
                // Only the total is kept; the save exports each document again.
                std::uint64_t total = 0;
                for (const std::size_t index : checked) {
                    total += exporter->export_document(documents_[index].first, options)
                                 .content()
                                 .size();
                }
                last_payload_.reset();
                text =
                    qtr("dialog.export.batch_separate_summary",
                        {{"count", static_cast<std::int64_t>(checked.size())}, {"bytes", total}});
            }
        }
    } catch (const std::exception& error) {
        qCWarning(export_log, "export preview failed: %s", error.what());
        last_payload_.reset();
        text = qtr("dialog.export.preview_failed");
    }
    set_preview(text);
}

void ExportDialog::on_mode_changed(int index) {
    const QVariant data = mode_combo_->itemData(index);
    if (data.typeId() != QMetaType::QString) return;
    const QString name = data.toString();
    if (name == QLatin1String("single")) {
        mode_ = ExportMode::single;
    } else if (name == QLatin1String("batch_separate")) {
        mode_ = ExportMode::batch_separate;
    } else if (name == QLatin1String("batch_merge")) {
        mode_ = ExportMode::batch_merge;
    } else {
        return;
    }
    apply_mode_visibility();
    refresh_preview();
}

void ExportDialog::apply_mode_visibility() {
    if (!has_extras_) return;
    const bool batch = mode_ != ExportMode::single;
    for (QWidget* widget : tabs_widgets_) widget->setVisible(batch);
    for (QWidget* widget : output_dir_widgets_) {
        widget->setVisible(mode_ == ExportMode::batch_separate);
    }
}

void ExportDialog::on_move(int delta) {
    const int row = tabs_list_->currentRow();
    const int to = row + delta;
    if (row < 0 || to < 0 || to >= tabs_list_->count()) return;
    {
        // Taking the row out and back in is one change: one preview.
        const QSignalBlocker blocker(tabs_list_);
        QListWidgetItem* item = tabs_list_->takeItem(row);
        tabs_list_->insertItem(to, item);
        tabs_list_->setCurrentRow(to);
    }
    refresh_preview();
}

void ExportDialog::on_browse_output_dir() {
    QString start = output_dir_edit_->text().trimmed();
    if (start.isEmpty()) start = to_qstring(start_dir_);
    const QString chosen =
        dir_dialog_factory_(this, qtr("dialog.export.output_dir_picker_title"), start);
    if (!chosen.isEmpty()) output_dir_edit_->setText(chosen);
}

bool ExportDialog::select_format(const std::string& exporter_id) {
    const int index = format_combo_->findData(QString::fromStdString(exporter_id));
    if (index < 0) return false;
    format_combo_->setCurrentIndex(index);
    return true;
}

bool ExportDialog::select_mode(ExportMode mode) {
    if (!has_extras_) return false;
    mode_combo_->setCurrentIndex(static_cast<int>(mode));
    return mode_ == mode;
}

// ---- saving ----------------------------------------------------------------------------

QString batch_failure_text(const std::vector<std::string>& names, std::size_t failed,
                           const std::string& what) {
    const std::string name = failed < names.size() ? names[failed] : std::string();
    if (failed == 0 || failed >= names.size())
        return qtr("dialog.save.error_body", {{"name", name}, {"exc", what}});
    const std::string separator = i18n::tr("dialog.export.name_separator");
    const auto joined = [&](std::size_t from, std::size_t to) {
        std::string out;
        for (std::size_t i = from; i < to; ++i) out += (i == from ? "" : separator) + names[i];
        return out;
    };
    return qtr("dialog.export.batch_failed_partway", {{"name", name},
                                                      {"exc", what},
                                                      {"written", joined(0, failed)},
                                                      {"unwritten", joined(failed, names.size())}});
}

bool ExportDialog::export_now() {
    const auto exporter = current_exporter();
    if (!exporter) return false;
    if (mode_ != ExportMode::batch_separate && !last_payload_) {
        // In the merged scope an empty tick list is the reason; otherwise the
        // preview line already tells of the failure.
        if (mode_ == ExportMode::batch_merge && checked_documents().empty()) {
            warning(this, qtr("dialog.export.title"), qtr("dialog.export.batch_no_tabs_selected"));
        }
        return false;
    }
    if (mode_ == ExportMode::batch_separate) {
        export_separate(*exporter);
    } else {
        export_single_file(*exporter);
    }
    return result() == QDialog::Accepted;
}

bool ExportDialog::write_reported(const fs::path& path, const exporters::ExportPayload& payload,
                                  const std::string& shown_name) {
    const std::optional<std::string> failed =
        exporters::export_failure([&] { writer_(path, payload); });
    if (!failed) return true;
    critical(this, qtr("dialog.save.error_title"),
             qtr("dialog.save.error_body", {{"name", shown_name}, {"exc", *failed}}));
    return false;
}

void ExportDialog::export_single_file(const exporters::Exporter& exporter) {
    const std::string extension = exporter.extension();
    const fs::path suggested = start_dir_ / (stem_or_untitled(suggested_stem_) + extension);
    const std::string filter_key = exporter.filter_key();
    QString filter = qtr(filter_key);
    if (filter == QString::fromStdString(filter_key)) {
        filter = QStringLiteral("*") + QString::fromStdString(extension);
    }
    const QString chosen =
        file_dialog_factory_(this, qtr("dialog.export.title"), to_qstring(suggested), filter);
    if (chosen.isEmpty()) return;
    fs::path path = to_path(chosen);
    const std::string name = path.filename().string();
    const std::optional<std::string> suffix = suffix_of(name);
    if (!suffix || lowered(*suffix) != extension) {
        // The save dialog confirmed an overwrite of the name it returned
        // only, not of the name with the format's own suffix.
        const std::string base = suffix ? name.substr(0, name.size() - suffix->size()) : name;
        path.replace_filename(base + extension);
        if (!confirm_overwrite(path)) return;
    }
    if (!write_reported(path, *last_payload_, path.filename().string())) return;
    saved_path_ = path;
    accept();
}

bool ExportDialog::confirm_overwrite(const fs::path& path) {
    std::error_code error;
    if (!fs::exists(path, error)) return true;
    return question(this, qtr("dialog.overwrite.title"),
                    qtr("dialog.overwrite.body", {{"name", path.filename().string()}}));
}

void ExportDialog::export_separate(const exporters::Exporter& exporter) {
    const kelvara::renderer::LayoutOptions& options = layout_options_;
    const std::vector<std::size_t> checked = checked_documents();
    if (checked.empty()) {
        warning(this, qtr("dialog.export.title"), qtr("dialog.export.batch_no_tabs_selected"));
        return;
    }
    QString folder = output_dir_edit_->text().trimmed();
    if (folder.isEmpty()) {
        folder = dir_dialog_factory_(this, qtr("dialog.export.output_dir_picker_title"),
                                     to_qstring(start_dir_));
        if (folder.isEmpty()) return;
        // A later attempt reuses the folder.
        output_dir_edit_->setText(folder);
    }
    const fs::path destination = to_path(folder);
    const std::string extension = exporter.extension();
    // Every name is chosen first, so that a failure partway can name the
    // files written before it and those it leaves unwritten. Names already
    // used in this batch get a counter; files already in the folder are
    // replaced (choosing the folder confirmed that).
    std::vector<std::string> names;
    std::set<std::string> used;
    for (const std::size_t index : checked) {
        const std::string base = stem_or_untitled(documents_[index].second);
        std::string name = base + extension;
        for (int n = 1; used.contains(name); ++n) {
            name = base + "-" + std::to_string(n) + extension;
        }
        used.insert(name);
        names.push_back(std::move(name));
    }
    std::vector<fs::path> written;
    for (std::size_t k = 0; k < checked.size(); ++k) {
        const auto& result = documents_[checked[k]].first;
        const auto fail = [&](const std::string& what) {
            critical(this, qtr("dialog.save.error_title"), batch_failure_text(names, k, what));
        };
        std::optional<exporters::ExportPayload> payload;
        try {
            payload = exporter.export_document(result, options);
        } catch (const std::exception& error) {
            fail(error.what());
            return;
        }
        const fs::path path = destination / names[k];
        if (const auto failed = exporters::export_failure([&] { writer_(path, *payload); })) {
            fail(*failed);
            return;
        }
        written.push_back(path);
    }
    saved_paths_ = written;
    saved_path_ = written.front();
    accept();
}

}  // namespace kelvara_ide::ui::dialogs
