#pragma once
// ExportFlow: the main window's three export commands, written against the
// window context.
//
//  - on_export: a braille document through the export dialog. A compile
//    merely scheduled by a recent edit is started and awaited first, so the
//    edit is in the file; every other braille tab that has compiled is
//    offered beside it. The dialog writes the files (atomically); the flow
//    reports the outcome.
//  - on_export_graphic: a figure tab's last raster in a tactile format.
//  - on_export_tactile_pages: a braille document's composed tactile pages,
//    one file, one multi-page file, or one file per page ("book-1.png").
//
// The tactile formats are chosen by the save dialog's filter (two BMP
// formats share ".bmp"); the flow calls the exporter and writes the payload
// itself. Those writes are atomic too, and no export target may be the
// document's own source file.
//
// The flow keeps nothing between calls but the context and the page
// composer. GUI thread only; dialogs run through the prompt service.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kelvara/ir/tactile.hpp"
#include "kelvara_ide/ui/controllers/translation_bus.hpp"
#include "kelvara_ide/ui/dialogs/export_dialog.hpp"

namespace kelvara_ide::ui::mapping {
struct CompactBrailleLayout;
}  // namespace kelvara_ide::ui::mapping

namespace kelvara_ide::ui::main_window {

class DocumentSession;
class WindowContext;

// Lays a compiled document out onto tactile pages for the tactile page
// profile named; one raster per page, none for a document without ink.
using TactilePageComposer = std::function<std::vector<kelvara::ir::TactileRaster>(
    const mapping::CompactBrailleLayout& layout, const std::string& tactile_profile)>;

// The stem proposed for a figure's file, an untitled document's, and the
// separator of per-page names.
inline constexpr const char* FIGURE_EXPORT_STEM = "tactile";
inline constexpr const char* UNTITLED_EXPORT_STEM = "untitled";
inline constexpr const char* PAGE_NUMBER_SEPARATOR = "-";

class ExportFlow {
  public:
    explicit ExportFlow(WindowContext& ctx);

    void on_export();
    // The active document's snapshot once its compile is current; null when
    // nothing is exportable.
    compile::SnapshotPtr ensure_result_ready();
    std::string suggested_export_stem();
    std::filesystem::path export_start_dir();
    // Every other compiled braille tab, in tab order, with its stem.
    std::vector<dialogs::ExportDocument> collect_extra_documents();

    void on_export_graphic(DocumentSession& session);
    void on_export_tactile_pages(DocumentSession& session);

    // Replaces the page composer (mapping::compose_tactile_pages when
    // empty). A composer that lacks an optional component says so with
    // MissingExtraError, which the export reports in its error box.
    void set_tactile_page_composer(TactilePageComposer composer);

  private:
    WindowContext& ctx_;
    TactilePageComposer composer_;
};

}  // namespace kelvara_ide::ui::main_window
