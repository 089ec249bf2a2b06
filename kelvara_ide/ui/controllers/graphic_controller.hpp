#pragma once
// The single owner of one graphic (tactile figure) tab's document: source
// text, cursor, path and creation time (in its DocumentModel), the unsaved
// flag, the source type, the tactile and label profiles, the display name,
// the raster of the last successful compile and the edit history.
//
// A figure compiles on the GUI thread, synchronously: every edit that counts
// restarts one single-shot debounce timer, whose timeout compiles the source
// with compile_graphic and publishes a GraphicSnapshot on `bus`. Loads
// compile at once. A compile that raises is logged on the category
// "kelvara_ide.ui.controllers.graphic_controller" as "graphic compile
// failed: <Kind>('<message>')", the last raster is dropped and an empty
// snapshot carrying the source text and the selections is published; no
// error reaches the caller.
//
// No setter checks a name: an unknown source type compiles to a blank figure
// with the engine's warnings, an unknown tactile profile makes every compile
// fail as above until another is chosen.
//
// While a load replaces the document, the setters still store what they get
// but neither mark dirty nor schedule a compile, and record_edit records
// nothing.
//
// GUI thread only; no worker, no locks.
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/ir/tactile.hpp"
#include "kelvara_ide/domain/dirty_tracker.hpp"
#include "kelvara_ide/domain/document_model.hpp"
#include "kelvara_ide/domain/graphic_edit.hpp"
#include "kelvara_ide/domain/project.hpp"
#include "kelvara_ide/ui/controllers/graphic_bus.hpp"
#include "kelvara_ide/ui/shared/tab_session.hpp"

namespace kelvara_ide::ui::controllers {

using main_window::OptionalPath;

// The shared, immutable raster of the last successful compile.
using RasterPtr = std::shared_ptr<const kelvara::ir::TactileRaster>;

class GraphicController : public main_window::DocumentSignals {
    Q_OBJECT

  public:
    // Delay between the last edit and the recompile.
    static constexpr int DEBOUNCE_MS = 300;
    // Source type of a new document and of a loaded project that names none.
    static constexpr std::string_view DEFAULT_SOURCE_TYPE = "svg";
    // Tactile profile of a new document and of a loaded project that names
    // none.
    static constexpr std::string_view DEFAULT_TACTILE_PROFILE = "generic";

    explicit GraphicController(QObject* parent = nullptr);
    ~GraphicController() override;
    GraphicController(const GraphicController&) = delete;
    GraphicController& operator=(const GraphicController&) = delete;

    // Where every snapshot is published; a child of the controller.
    GraphicBus& bus() const noexcept { return *bus_; }

    // ---- read-only state ------------------------------------------------
    const std::string& source_text() const noexcept { return model_.source_text(); }
    std::int64_t cursor_offset() const noexcept { return model_.cursor_offset(); }
    const std::string& source_type() const noexcept { return source_type_; }
    const std::string& tactile_profile() const noexcept { return tactile_profile_; }
    const std::optional<std::string>& label_profile() const noexcept { return label_profile_; }
    // Null before the first successful compile and after a failed or empty one.
    const RasterPtr& last_raster() const noexcept { return last_raster_; }
    // The SVG tree of that compile; null whenever last_raster is.
    const kelvara::ir::serde::XmlTree& last_svg_tree() const noexcept { return last_svg_tree_; }
    // A copy, oldest first: later edits never show in it.
    std::vector<domain::GraphicEdit> edit_history() const { return edit_history_; }
    const OptionalPath& current_path() const noexcept { return model_.current_path(); }
    bool is_dirty() const noexcept { return dirty_.is_dirty(); }
    // "kvr" whenever a path is bound (whatever its suffix), "none" untitled.
    std::string_view current_format() const noexcept;
    const std::optional<std::string>& name() const noexcept { return name_; }
    // The model's parser name: always domain::GRAPHIC_PARSER_NAME.
    const std::string& parser_name() const noexcept { return model_.parser_name(); }
    const std::optional<domain::DateTime>& created_at() const noexcept {
        return model_.created_at();
    }
    // Whether a debounced compile is pending.
    bool is_compile_pending() const { return timer_->isActive(); }

    // ---- edits -----------------------------------------------------------
    // The source pane's edit. Records the cursor always; a changed text marks
    // dirty and schedules a compile (outside a load). Returns whether the
    // text changed.
    bool set_source(std::string text, std::int64_t cursor_offset = 0);
    // The source pane's selectors; a value equal to the current one does
    // nothing. An empty label profile name is a value of its own (not
    // absent) that compiles without label translation.
    void set_source_type(const std::string& source_type);
    void set_tactile_profile(const std::string& profile);
    void set_label_profile(const std::optional<std::string>& profile);
    // The element tree's structured edit: the whole source rewritten as SVG.
    // The source type becomes "svg" for good.
    void set_svg_source(std::string svg_text);
    // The element tree's report of the same edit; appended to the history
    // with the current UTC time even when the text did not change.
    void record_edit(const std::string& gid, const std::string& tag,
                     const std::vector<std::string>& changed);
    // Clears the dirty flag and nothing else.
    void mark_saved();
    // Compiles now and publishes the snapshot; also the timer's slot.
    void recompile_now();

    // ---- persistence -----------------------------------------------------
    // Writes the document as a single-document project file. A failed write
    // propagates with path, model and flag unchanged; on success the path is
    // bound, the document clean and path_changed(path) emitted, also when
    // the path was already bound.
    void save_to_path(const std::filesystem::path& path);
    // The bookkeeping of a project file the window wrote with this document
    // in it: binds the path, takes the written record's creation time,
    // clears the flag; path_changed only when the path moved.
    void note_kvr_saved(const std::filesystem::path& path, const domain::project::Project& project);
    // A record of kind "graphic" with the document's fields (and the members
    // of the loaded project this build does not know); changes nothing.
    domain::project::Project to_project() const;
    // Stores the display name (written by to_project); not an edit.
    void set_name(std::optional<std::string> name);
    // Binds a new figure to an existing project file without writing it;
    // marks dirty so that the next bundle save writes it.
    void adopt_project_path(const std::filesystem::path& path);
    // Restores the document from a graphic record and compiles at once. The
    // cursor starts at 0.
    void load_project(const domain::project::Project& project, const OptionalPath& path = {});
    // Restores unsaved work from a recovery copy: as load_project, and left
    // dirty.
    void restore_recovered(const domain::project::Project& project, const OptionalPath& path);
    // Raw source as a fresh untitled document; compiles at once. Profiles,
    // name and history stay; members kept from a loaded project go.
    void load_source(std::string text, const std::string& source_type = "svg");
    // Stops the debounce timer; harmless when repeated.
    void release();

  private:
    // Stores a selector; marks dirty and schedules outside a load.
    template <class Value>
    void set_profile_field(Value& field, const Value& value);
    // The snapshot of one compile of `text` (never throws): the compiled
    // figure, or, when the compile raised, the text alone after a log line.
    GraphicSnapshotPtr compile(const kelvara_ide::core::SharedText& text);
    // Restarts the full debounce interval.
    void schedule();
    // A snapshot of the given compile fields plus the current selections
    // and a copy of the history.
    GraphicSnapshotPtr snapshot(GraphicSnapshot fields) const;
    // The model reloaded wholesale for `path`, keeping text and cursor.
    void rebind_model(const OptionalPath& path, std::optional<domain::DateTime> created_at);
    void mark_dirty(bool dirty) { dirty_.mark(dirty); }

    domain::DocumentModel model_;
    domain::DirtyTracker dirty_;
    GraphicBus* bus_;
    std::string source_type_;
    std::string tactile_profile_;
    std::optional<std::string> label_profile_;
    std::optional<std::string> name_;
    RasterPtr last_raster_;
    kelvara::ir::serde::XmlTree last_svg_tree_;
    std::vector<domain::GraphicEdit> edit_history_;
    // Members of a loaded project that this build does not know, written
    // back by to_project so that a save never drops a newer build's data.
    domain::record_json::UnknownMembers unknown_members_;
    domain::record_json::UnknownMembers unknown_source_members_;
    domain::record_json::UnknownMembers unknown_metadata_members_;
    // Edits of a loaded project the reader could not take, written back as
    // they stood.
    domain::record_json::HeldRecords held_graphic_edits_;
    bool loading_ = false;
    QTimer* timer_;
};

}  // namespace kelvara_ide::ui::controllers
