#include "kelvara_ide/ui/main_window/export_flow.hpp"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QStatusBar>
#include <QStringList>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara_ide/domain/workspace.hpp"
#include "kelvara_ide/exporters/graphic_registry.hpp"
#include "kelvara_ide/exporters/registry.hpp"
#include "kelvara_ide/exporters/write.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/controllers/graphic_controller.hpp"
#include "kelvara_ide/ui/controllers/project_controller.hpp"
#include "kelvara_ide/ui/dialogs/export_dialog.hpp"
#include "kelvara_ide/ui/dialogs/message.hpp"
#include "kelvara_ide/ui/dialogs/modal.hpp"
#include "kelvara_ide/ui/dialogs/save_file_dialog.hpp"
#include "kelvara_ide/ui/features/layout_state.hpp"
#include "kelvara_ide/ui/main_window/context.hpp"
#include "kelvara_ide/ui/main_window/merge_flow.hpp"
#include "kelvara_ide/ui/main_window/session.hpp"
#include "kelvara_ide/ui/mapping/pictures.hpp"
#include "kelvara_ide/ui/mapping/tactile_pages.hpp"
#include "kelvara_ide/ui/widgets/a11y.hpp"

namespace kelvara_ide::ui::main_window {

namespace fs = std::filesystem;
using i18n::qtr;

namespace {

QString to_qstring(const fs::path& path) { return QString::fromStdString(path.string()); }

// A file name less its last extension, or "untitled" when nothing is left.
std::string stem_of(const fs::path& path) {
    std::string stem = path.filename().stem().string();
    return stem.empty() ? std::string(UNTITLED_EXPORT_STEM) : stem;
}

bool exportable(const compile::SnapshotPtr& snapshot) {
    // What result() needs, without putting the whole result together.
    return snapshot != nullptr && !snapshot->is_empty() && snapshot->layout != nullptr;
}

// The chosen tactile format and the file it goes to.
struct TactileTarget {
    std::shared_ptr<exporters::GraphicExporter> exporter;
    fs::path path;
};

// Writes one tactile payload. Its kind must be the one the exporter
// declares; a mismatch is a defect of the exporter and writes nothing.
void write_tactile(const exporters::GraphicExporter& exporter, const fs::path& target,
                   const exporters::ExportPayload& payload,
                   const std::optional<fs::path>& source_path) {
    if (payload.holds_bytes() != exporter.is_binary()) {
        throw kelvara::core::ProgrammingError(
            "graphic exporter " + exporter.exporter_id() + " declares " +
            (exporter.is_binary() ? "bytes" : "text") + " but returned " +
            (payload.holds_bytes() ? "bytes" : "text"));
    }
    exporters::write_payload_to_disk(target, payload, {.source_path = source_path});
}

}  // namespace

ExportFlow::ExportFlow(WindowContext& ctx) : ctx_(ctx) {}

void ExportFlow::set_tactile_page_composer(TactilePageComposer composer) {
    composer_ = std::move(composer);
}

// ---- braille documents -------------------------------------------------------------------

compile::SnapshotPtr ExportFlow::ensure_result_ready() {
    controllers::ProjectController& controller = ctx_.controller();
    // A compile only scheduled would be missed by the wait alone.
    controller.flush();
    active_braille_session(ctx_).wait_for_running_compile();
    compile::SnapshotPtr snapshot = ctx_.controller().last_snapshot();
    return exportable(snapshot) ? snapshot : nullptr;
}

std::string ExportFlow::suggested_export_stem() {
    const OptionalPath path = ctx_.controller().current_path();
    return path ? stem_of(*path) : std::string(UNTITLED_EXPORT_STEM);
}

fs::path ExportFlow::export_start_dir() {
    const OptionalPath path = ctx_.controller().current_path();
    return path ? path->parent_path() : fs::path(QDir::homePath().toStdString());
}

std::vector<dialogs::ExportDocument> ExportFlow::collect_extra_documents() {
    DocumentSession* active = ctx_.active_session();
    // Fixed before the first wait: tabs opened or closed meanwhile do not
    // change what is gathered.
    const std::vector<DocumentSession*> sessions = ctx_.sessions();
    std::vector<dialogs::ExportDocument> out;
    int untitled = 0;
    for (DocumentSession* session : sessions) {
        if (session == active) continue;
        session->controller().flush();
        session->wait_for_compile();
        const compile::SnapshotPtr snapshot = session->controller().last_snapshot();
        if (!exportable(snapshot)) continue;
        const OptionalPath path = session->controller().current_path();
        std::string stem =
            path ? stem_of(*path)
                 : std::string(UNTITLED_EXPORT_STEM) + "-" + std::to_string(++untitled);
        out.emplace_back(*snapshot->result(), std::move(stem));
    }
    return out;
}

void ExportFlow::on_export() {
    const compile::SnapshotPtr snapshot = ensure_result_ready();
    if (!snapshot) {
        ctx_.report_status(qtr("dialog.export.no_document"));
        return;
    }
    if (exporters::exporter_registry().all().empty()) {
        dialogs::warning(ctx_.dialog_parent(), qtr("dialog.export.title"),
                         qtr("dialog.export.no_exporters"));
        return;
    }
    std::vector<dialogs::ExportDocument> extras = collect_extra_documents();
    // Sources of every gathered document: no export may replace one.
    std::vector<fs::path> protected_paths;
    if (const OptionalPath own = ctx_.controller().current_path()) protected_paths.push_back(*own);
    for (DocumentSession* session : ctx_.sessions()) {
        if (const OptionalPath path = session->controller().current_path()) {
            protected_paths.push_back(*path);
        }
    }
    dialogs::ExportDialogOptions options;
    kelvara::pipeline::TranslationResult primary = *snapshot->result();
    options.suggested_stem = suggested_export_stem();
    options.extra_documents = std::move(extras);
    options.start_dir = export_start_dir();
    options.initial_layout = ctx_.layout_state().to_layout_options();
    options.protected_paths = std::move(protected_paths);
    options.merge_results = &merge_translation_results;
    options.parent = ctx_.dialog_parent();
    auto* dialog = new dialogs::ExportDialog(std::move(primary), std::move(options));
    dialogs::run_modal(dialog);
    // Read before control returns to the event loop, which deletes it.
    const std::vector<fs::path> saved_paths = dialog->saved_paths();
    const std::optional<fs::path> saved_path = dialog->saved_path();
    const std::optional<exporters::ExportPayload> payload = dialog->last_payload();
    QWidget* parent = ctx_.dialog_parent();
    if (!saved_paths.empty()) {
        const auto count = static_cast<std::int64_t>(saved_paths.size());
        if (QStatusBar* bar = ctx_.statusBar()) {
            bar->showMessage(
                qtr("status.batch_exported",
                    {{"count", count}, {"dir", saved_paths.front().parent_path().string()}}));
        }
        widgets::announce(qtr("status.batch_export.announce", {{"count", count}}),
                          {.source = parent});
    } else if (saved_path && payload) {
        if (QStatusBar* bar = ctx_.statusBar()) {
            bar->showMessage(qtr("status.exported", {{"path", saved_path->string()},
                                                     {"summary", payload->summary()}}));
        }
        // The status bar shows the path and the summary; the screen reader
        // hears which file was written and how big it is.
        std::error_code unknown;
        const std::uintmax_t on_disk = fs::file_size(*saved_path, unknown);
        const auto bytes = static_cast<std::int64_t>(unknown ? payload->content().size() : on_disk);
        widgets::announce(qtr("status.export.announce",
                              {{"name", saved_path->filename().string()}, {"bytes", bytes}}),
                          {.source = parent});
    } else {
        ctx_.report_status(qtr("status.export.cancelled"));
    }
}

// ---- tactile formats -------------------------------------------------------------------

namespace {

// The save dialog over every tactile format; absent when the registry is
// empty or the user cancelled (`cancelled` then tells which).
std::optional<TactileTarget> choose_tactile_target(WindowContext& ctx, const std::string& stem,
                                                   const QString& caption, bool& cancelled) {
    cancelled = false;
    const auto all = exporters::graphic_exporter_registry().all();
    if (all.empty()) return std::nullopt;
    QStringList filters;
    for (const auto& exporter : all) filters << qtr(exporter->filter_key());
    const fs::path folder = domain::ensure_storage_dir(ctx.preferences());
    const fs::path proposed = folder / (stem + all.front()->extension());
    const dialogs::SaveFileChoice choice = dialogs::get_save_file_name(
        ctx.dialog_parent(), caption, to_qstring(proposed), filters.join(QStringLiteral(";;")));
    if (choice.path.isEmpty()) {
        cancelled = true;
        return std::nullopt;
    }
    // The format follows the name: a typed suffix of a tactile format picks
    // that format (the chosen filter's own when it shares the suffix), and
    // any other name gets the filter's suffix added, so one format is never
    // written under another's suffix.
    std::shared_ptr<exporters::GraphicExporter> chosen = all.front();
    for (const auto& exporter : all) {
        if (qtr(exporter->filter_key()) == choice.selected_filter) {
            chosen = exporter;
            break;
        }
    }
    fs::path target(choice.path.toStdString());
    const auto suffix_of = [](const QString& name) {
        const QString suffix = QFileInfo(name).suffix();
        return suffix.isEmpty() ? QString() : QStringLiteral(".") + suffix.toLower();
    };
    const QString typed = suffix_of(choice.path);
    const auto own = [&](const exporters::GraphicExporter& exporter) {
        return QString::fromStdString(exporter.extension()).toLower() == typed;
    };
    if (!own(*chosen)) {
        const auto named = std::find_if(all.begin(), all.end(), [&](const auto& exporter) {
            return !typed.isEmpty() && own(*exporter);
        });
        if (named != all.end()) {
            chosen = *named;
        } else {
            target += chosen->extension();
        }
    }
    return TactileTarget{chosen, target};
}

}  // namespace

void ExportFlow::on_export_graphic(DocumentSession& session) {
    QWidget* parent = ctx_.dialog_parent();
    const controllers::RasterPtr raster = session.graphic_controller().last_raster();
    if (!raster) {
        dialogs::information(parent, qtr("graphic_editor.title"),
                             qtr("graphic_editor.export.nothing"));
        return;
    }
    bool cancelled = false;
    const std::optional<TactileTarget> target = choose_tactile_target(
        ctx_, FIGURE_EXPORT_STEM, qtr("graphic_editor.export.title"), cancelled);
    if (!target) return;
    std::optional<exporters::ExportPayload> payload;
    const auto show_failure = [&](const std::string& what) {
        dialogs::critical(parent, qtr("graphic_editor.title"),
                          qtr("graphic_editor.export.error", {{"exc", what}}));
    };
    if (auto failed = exporters::export_failure(
            [&] { payload = target->exporter->export_raster(*raster); })) {
        show_failure(*failed);
        return;
    }
    if (auto failed = exporters::export_failure([&] {
            write_tactile(*target->exporter, target->path, *payload, session.current_path());
        })) {
        show_failure(*failed);
        return;
    }
    // A picture figure whose picture could not be read exported only the
    // adapter's error drawing: the status names the picture instead.
    const kelvara::ir::serde::XmlTree& tree = session.graphic_controller().last_svg_tree();
    if (const std::optional<std::string> refused =
            tree ? mapping::refused_picture(*tree) : std::nullopt) {
        ctx_.report_status(qtr("status.exported_picture_unreadable",
                               {{"path", target->path.string()}, {"name", *refused}}),
                           {.assertive = true});
        return;
    }
    ctx_.report_status(payload->summary().empty() ? qtr("graphic_editor.export.done")
                                                  : QString::fromStdString(payload->summary()));
}

void ExportFlow::on_export_tactile_pages(DocumentSession& session) {
    QWidget* parent = ctx_.dialog_parent();
    controllers::ProjectController& controller = session.controller();
    controller.flush();
    active_braille_session(ctx_).wait_for_running_compile();
    const compile::SnapshotPtr snapshot = controller.last_snapshot();
    if (!snapshot || !snapshot->layout) {
        dialogs::information(parent, qtr("dialog.export.title"), qtr("dialog.export.no_document"));
        return;
    }
    const OptionalPath source = session.current_path();
    const std::string stem = source ? stem_of(*source) : std::string(UNTITLED_EXPORT_STEM);
    bool cancelled = false;
    const std::optional<TactileTarget> target =
        choose_tactile_target(ctx_, stem, qtr("dialog.export_pages.title"), cancelled);
    if (!target) {
        if (cancelled) ctx_.report_status(qtr("status.export.cancelled"));
        return;
    }
    ctx_.report_status(qtr("status.export.in_progress"), {.assertive = true});
    // Let the status bar repaint and the announcement go out before the
    // GUI thread is busy composing.
    QApplication::processEvents();

    // The status said the export was under way: a failure takes its place,
    // or the bar would go on saying so after the dialog.
    const auto show_failure = [&](const std::string& what) {
        const QString text = qtr("graphic_editor.export.error", {{"exc", what}});
        dialogs::critical(parent, qtr("dialog.export.title"), text);
        ctx_.report_status(text, {.assertive = true});
    };
    std::vector<kelvara::ir::TactileRaster> pages;
    try {
        const std::string profile = ctx_.preferences().tactile_page_profile;
        pages = composer_ ? composer_(*snapshot->layout, profile)
                          : mapping::compose_tactile_pages(*snapshot->layout, profile);
    } catch (const kelvara::core::MissingExtraError& error) {
        show_failure(error.what());
        return;
    } catch (const kelvara::core::ConfigurationError& error) {
        // A tactile page profile that cannot be loaded (a preference naming
        // a profile that is not shipped): reported, never thrown out of the slot.
        show_failure(error.what());
        return;
    }
    if (pages.empty()) {
        dialogs::information(parent, qtr("dialog.export.title"), qtr("dialog.export.no_document"));
        ctx_.report_status(qtr("dialog.export.no_document"));
        return;
    }

    // Every output is encoded before the first write: a failed encoding
    // leaves the disk untouched.
    std::vector<std::pair<fs::path, exporters::ExportPayload>> outputs;
    const exporters::GraphicExporter& exporter = *target->exporter;
    const auto* multi = dynamic_cast<const exporters::MultiPageGraphicExporter*>(&exporter);
    const auto failed_encoding = exporters::export_failure([&] {
        if (pages.size() > 1 && multi != nullptr) {
            outputs.emplace_back(target->path, multi->export_pages(std::span(pages)));
            return;
        }
        if (pages.size() == 1) {
            outputs.emplace_back(target->path, exporter.export_raster(pages.front()));
            return;
        }
        const fs::path folder = target->path.parent_path();
        const std::string base = target->path.stem().string();
        const std::string extension = target->path.extension().string();
        for (std::size_t n = 1; n <= pages.size(); ++n) {
            fs::path page_path =
                folder / (base + PAGE_NUMBER_SEPARATOR + std::to_string(n) + extension);
            outputs.emplace_back(std::move(page_path), exporter.export_raster(pages[n - 1]));
        }
    });
    if (failed_encoding) {
        show_failure(*failed_encoding);
        return;
    }

    std::vector<fs::path> written;
    std::vector<std::string> names;
    for (const auto& output : outputs) names.push_back(output.first.filename().string());
    for (const auto& output : outputs) {
        const auto& path = output.first;
        if (auto failed = exporters::export_failure(
                [&] { write_tactile(exporter, path, output.second, source); })) {
            if (written.empty()) {
                show_failure(*failed);
                return;
            }
            // Files already written stay; the rest are not written, and the
            // message names both.
            const QString text = dialogs::batch_failure_text(names, written.size(), *failed);
            dialogs::critical(parent, qtr("dialog.export.title"), text);
            ctx_.report_status(text, {.assertive = true});
            return;
        }
        written.push_back(path);
    }
    // A picture a figure names but that could not be read leaves a hole in
    // the pages: the status says so rather than report a plain success.
    // result() puts the whole document's result together: taken once.
    const std::optional<kelvara::pipeline::TranslationResult> result = snapshot->result();
    const std::vector<std::string> missing =
        result && result->ir
            ? mapping::unreadable_pictures(*result->ir, controller.asset_resolver().get())
            : std::vector<std::string>{};
    if (!missing.empty()) {
        const fs::path shown =
            written.size() == 1 ? written.front() : written.front().parent_path();
        std::string names;
        for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
        ctx_.report_status(
            qtr("status.exported_picture_unreadable", {{"path", shown.string()}, {"name", names}}),
            {.assertive = true});
    } else if (written.size() == 1) {
        ctx_.report_status(qtr("status.exported", {{"path", written.front().string()},
                                                   {"summary", outputs.front().second.summary()}}));
    } else {
        ctx_.report_status(
            qtr("status.batch_exported", {{"count", static_cast<std::int64_t>(written.size())},
                                          {"dir", written.front().parent_path().string()}}));
    }
}

}  // namespace kelvara_ide::ui::main_window
