#pragma once
// Braille export formats: the Exporter contract, the process-wide
// exporter_registry() and its discovery. A braille exporter turns a compiled
// document and the window's braille layout into the content of one file; a
// new format is added by registering it, and every list of formats follows.
//
// Discovery: the built-in formats from one explicit table
// (builtin/modules.hpp), then, with plug-ins switched on, the hooks of the
// entry-point group "kelvara_ide.exporters", each a function without
// arguments that registers its exporters itself. A module or plug-in that
// fails is logged and skipped; discovery never fails.
//
// GUI thread only, without a lock (ordered_registry.hpp).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/pipeline/results.hpp"
#include "kelvara/renderer/layout_options.hpp"
#include "kelvara_ide/core/plugins.hpp"
#include "kelvara_ide/exporters/ordered_registry.hpp"
#include "kelvara_ide/exporters/payload.hpp"

namespace kelvara_ide::exporters {

inline constexpr std::string_view ENTRY_POINT_GROUP = "kelvara_ide.exporters";

// The package of the built-in braille formats and their units, in discovery
// order (these are unit names, not exporter ids).
inline constexpr std::string_view BUILTIN_EXPORTER_PACKAGE = "kelvara_ide.exporters.builtin";
inline constexpr std::string_view BUILTIN_EXPORTER_MODULES[] = {"brf", "unicode_txt",
                                                                "proofread_json"};

// One braille export format.
class Exporter {
  public:
    virtual ~Exporter() = default;

    // Stable id and registry key.
    virtual std::string exporter_id() const = 0;
    // Interface-text key of the format's label; consumers translate it.
    virtual std::string title_key() const = 0;
    // With its leading dot (".brf").
    virtual std::string extension() const = 0;
    // Interface-text key of the save-dialog filter ("BRF file (*.brf)").
    virtual std::string filter_key() const = 0;
    // True when export_document returns bytes, false when it returns text.
    virtual bool is_binary() const = 0;
    // Whether the output depends on the line width and page height.
    virtual bool uses_page_options() const = 0;
    // The conversion: opens nothing, changes neither argument.
    virtual ExportPayload export_document(
        const kelvara::pipeline::TranslationResult& result,
        const kelvara::renderer::LayoutOptions& options) const = 0;
};

using ExporterRegistry = OrderedRegistry<Exporter>;

// The one braille registry of the process, empty until discovery runs.
ExporterRegistry& exporter_registry();

struct DiscoverExportersOptions {
    // Prefix of the bare unit names.
    std::string package = std::string(BUILTIN_EXPORTER_PACKAGE);
    // Absent: BUILTIN_EXPORTER_MODULES. An empty list discovers nothing.
    std::optional<std::vector<std::string>> module_names = std::nullopt;
    // Full unit name -> loader; null: the built-in table.
    const core::ModuleTable* table = nullptr;
    core::DiscoveryLog log = {};  // empty: the discovery's own warning log
};

// Loads each named unit and runs its registration (kind "exporter" in the
// log lines). Never fails.
void discover_builtin_exporters(const DiscoverExportersOptions& options = {});

// With plug-ins switched on, loads and calls every hook of `group`; off,
// the group is not looked at. Never fails.
void discover_entry_point_exporters(std::string_view group = ENTRY_POINT_GROUP,
                                    const core::LoadEntryPointOptions& options = {});

}  // namespace kelvara_ide::exporters
