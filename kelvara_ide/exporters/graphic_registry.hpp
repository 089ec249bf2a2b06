#pragma once
// Tactile export formats: the GraphicExporter contract (one raster in, one
// file's content out), the optional MultiPageGraphicExporter contract (many
// page rasters into one file), the process-wide graphic_exporter_registry()
// and its discovery, which works as the braille one does (registry.hpp) with
// the group "kelvara_ide.graphic_exporters".
//
// GUI thread only, without a lock (ordered_registry.hpp).
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/ir/tactile.hpp"
#include "kelvara_ide/core/plugins.hpp"
#include "kelvara_ide/exporters/ordered_registry.hpp"
#include "kelvara_ide/exporters/payload.hpp"

namespace kelvara_ide::exporters {

inline constexpr std::string_view GRAPHIC_ENTRY_POINT_GROUP = "kelvara_ide.graphic_exporters";

inline constexpr std::string_view BUILTIN_GRAPHIC_EXPORTER_PACKAGE =
    "kelvara_ide.exporters.graphic_builtin";
inline constexpr std::string_view BUILTIN_GRAPHIC_EXPORTER_MODULES[] = {"bmp", "bmp_mono", "png",
                                                                        "pdf", "braille_preview"};

// One tactile export format.
class GraphicExporter {
  public:
    virtual ~GraphicExporter() = default;

    virtual std::string exporter_id() const = 0;
    virtual std::string title_key() const = 0;
    virtual std::string extension() const = 0;
    virtual std::string filter_key() const = 0;
    virtual bool is_binary() const = 0;
    // The conversion of one raster: opens nothing, changes nothing.
    virtual ExportPayload export_raster(const kelvara::ir::TactileRaster& raster) const = 0;
};

// Offered besides GraphicExporter by a format that holds several pages in
// one file; consumers find it with dynamic_cast on the chosen exporter.
class MultiPageGraphicExporter {
  public:
    virtual ~MultiPageGraphicExporter() = default;
    // One file holding every page, in the order given.
    virtual ExportPayload export_pages(
        std::span<const kelvara::ir::TactileRaster> rasters) const = 0;
};

using GraphicExporterRegistry = OrderedRegistry<GraphicExporter>;

// The one tactile registry of the process, empty until discovery runs.
GraphicExporterRegistry& graphic_exporter_registry();

struct DiscoverGraphicExportersOptions {
    std::string package = std::string(BUILTIN_GRAPHIC_EXPORTER_PACKAGE);
    // Absent: BUILTIN_GRAPHIC_EXPORTER_MODULES. An empty list discovers nothing.
    std::optional<std::vector<std::string>> module_names = std::nullopt;
    // Full unit name -> loader; null: the built-in table.
    const core::ModuleTable* table = nullptr;
    core::DiscoveryLog log = {};
};

// Kind "graphic_exporter" in the log lines. Never fails.
void discover_builtin_graphic_exporters(const DiscoverGraphicExportersOptions& options = {});

void discover_entry_point_graphic_exporters(std::string_view group = GRAPHIC_ENTRY_POINT_GROUP,
                                            const core::LoadEntryPointOptions& options = {});

}  // namespace kelvara_ide::exporters
