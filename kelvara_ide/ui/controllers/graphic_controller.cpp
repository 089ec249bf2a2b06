#include "kelvara_ide/ui/controllers/graphic_controller.hpp"

#include <QLoggingCategory>
#include <QString>
#include <exception>
#include <utility>

#include "kelvara/core/repr.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara_ide/domain/graphic_document.hpp"
#include "kelvara_ide/ui/controllers/document_asset_resolver.hpp"
#include "kelvara_ide/ui/workers/compile_worker.hpp"

Q_LOGGING_CATEGORY(graphic_controller_log, "kelvara_ide.ui.controllers.graphic_controller")

namespace kelvara_ide::ui::controllers {
namespace {

// The pictures of a figure saved at `document_path`: a name is read inside
// the folder holding the document, else inside its media/ folder, and never
// anywhere else (read_document_asset refuses absolute names, "..", and links
// leading out). An untitled figure reads no picture at all.
std::shared_ptr<const kelvara::core::GraphicAssetResolver> picture_resolver(
    const OptionalPath& document_path) {
    if (!document_path) return nullptr;
    return kelvara::core::GraphicAssetResolver::from_function(
        [path = *document_path](std::string_view name) -> std::optional<std::string> {
            if (auto bytes = read_document_asset(path, name)) return bytes;
            return read_document_asset(path, "media/" + std::string(name));
        });
}

// Clears a flag when the scope ends, however it ends.
class FlagGuard {
  public:
    explicit FlagGuard(bool& flag) : flag_(flag) { flag_ = true; }
    ~FlagGuard() { flag_ = false; }
    FlagGuard(const FlagGuard&) = delete;
    FlagGuard& operator=(const FlagGuard&) = delete;

  private:
    bool& flag_;
};

// Empty or only white space (the engine's set, which holds U+3000 and the
// other space separators).
bool is_blank(const std::string& text) { return kelvara::core::strip_white_space(text).empty(); }

// How a failed compile is named in the log: its kind and quoted message.
std::string describe_failure(const std::exception& error) {
    return workers::error_class_name(error) + "(" + kelvara::core::repr(error.what()) + ")";
}

}  // namespace

GraphicController::GraphicController(QObject* parent)
    : main_window::DocumentSignals(parent),
      dirty_([this](bool dirty) { Q_EMIT dirty_changed(dirty); }),
      bus_(new GraphicBus(this)),
      source_type_(DEFAULT_SOURCE_TYPE),
      tactile_profile_(DEFAULT_TACTILE_PROFILE),
      timer_(new QTimer(this)) {
    // The model records the graphic parser from the start, as after a load.
    model_.load(domain::DocumentLoad{
        .path = std::nullopt,
        .text = std::string(),
        .parser_name = std::string(domain::GRAPHIC_PARSER_NAME),
        .editable = true,
        .save_in_place = true,
        .cursor_offset = 0,
        .created_at = std::nullopt,
    });
    timer_->setSingleShot(true);
    // A coarse timer may fire up to 5% early; the delay is a promise.
    timer_->setTimerType(Qt::PreciseTimer);
    timer_->setInterval(DEBOUNCE_MS);
    connect(timer_, &QTimer::timeout, this, &GraphicController::recompile_now);
}

GraphicController::~GraphicController() = default;

std::string_view GraphicController::current_format() const noexcept {
    // A figure is always saved whole, so any bound path is a project file.
    return model_.current_path() ? domain::FORMAT_KVR : domain::FORMAT_NONE;
}

bool GraphicController::set_source(std::string text, std::int64_t cursor_offset) {
    const bool changed = model_.set_source(std::move(text), cursor_offset);
    if (changed && !loading_) {
        mark_dirty(true);
        schedule();
    }
    return changed;
}

template <class Value>
void GraphicController::set_profile_field(Value& field, const Value& value) {
    if (field == value) return;
    field = value;
    if (loading_) return;
    mark_dirty(true);
    schedule();
}

void GraphicController::set_source_type(const std::string& source_type) {
    set_profile_field(source_type_, source_type);
}

void GraphicController::set_tactile_profile(const std::string& profile) {
    set_profile_field(tactile_profile_, profile);
}

void GraphicController::set_label_profile(const std::optional<std::string>& profile) {
    set_profile_field(label_profile_, profile);
}

void GraphicController::set_svg_source(std::string svg_text) {
    const bool type_changed = source_type_ != DEFAULT_SOURCE_TYPE;
    source_type_ = std::string(DEFAULT_SOURCE_TYPE);
    const bool text_changed = model_.set_source(std::move(svg_text), 0);
    if ((type_changed || text_changed) && !loading_) {
        mark_dirty(true);
        schedule();
    }
}

void GraphicController::record_edit(const std::string& gid, const std::string& tag,
                                    const std::vector<std::string>& changed) {
    if (loading_) return;
    edit_history_.push_back(
        domain::GraphicEdit{.gid = gid, .tag = tag, .changed = changed, .at = domain::utc_now()});
    mark_dirty(true);
    schedule();
}

void GraphicController::mark_saved() { mark_dirty(false); }

void GraphicController::schedule() { timer_->start(); }

GraphicSnapshotPtr GraphicController::snapshot(GraphicSnapshot fields) const {
    fields.source_type = source_type_;
    fields.tactile_profile = tactile_profile_;
    fields.label_profile = label_profile_;
    fields.edit_history = edit_history_;
    return std::make_shared<const GraphicSnapshot>(std::move(fields));
}

void GraphicController::recompile_now() {
    // Also the timer's slot: nothing may escape it.
    // The model's own text, shared with the snapshot rather than copied.
    const kelvara_ide::core::SharedText text = model_.shared_source();
    GraphicSnapshotPtr published;
    if (is_blank(text)) {
        // Nothing to draw: the compiler is not asked.
        last_raster_ = nullptr;
        last_svg_tree_ = nullptr;
        published = snapshot(GraphicSnapshot{.source_text = text});
    } else {
        published = compile(text);
    }
    try {
        bus_->publish(std::move(published));
    } catch (const std::exception& error) {
        qCWarning(graphic_controller_log, "publishing the graphic snapshot failed: %s",
                  describe_failure(error).c_str());
    } catch (...) {
        qCWarning(graphic_controller_log, "publishing the graphic snapshot failed");
    }
}

GraphicSnapshotPtr GraphicController::compile(const kelvara_ide::core::SharedText& text) {
    try {
        std::optional<std::string> braille_profile = label_profile_;
        if (braille_profile && braille_profile->empty()) braille_profile.reset();
        domain::GraphicCompileResult result = domain::compile_graphic(
            text.str(), {.source = source_type_,
                         .tactile_profile = tactile_profile_,
                         .braille_profile = std::move(braille_profile),
                         .record_provenance = true,
                         .asset_resolver = picture_resolver(current_path())});
        auto raster = std::make_shared<const kelvara::ir::TactileRaster>(std::move(result.raster));
        kelvara::ir::serde::XmlTree tree = result.svg_tree;
        GraphicSnapshotPtr published =
            snapshot(GraphicSnapshot{.svg_tree = std::move(result.svg_tree),
                                     .raster = raster,
                                     .preview = std::move(result.preview),
                                     .warnings = std::move(result.warnings),
                                     .source_text = text});
        last_raster_ = std::move(raster);
        last_svg_tree_ = std::move(tree);
        return published;
    } catch (const std::exception& error) {
        qCWarning(graphic_controller_log, "graphic compile failed: %s",
                  describe_failure(error).c_str());
    } catch (...) {
        qCWarning(graphic_controller_log, "graphic compile failed: an error of unknown kind");
    }
    last_raster_ = nullptr;
    last_svg_tree_ = nullptr;
    return snapshot(GraphicSnapshot{.source_text = text});
}

void GraphicController::rebind_model(const OptionalPath& path,
                                     std::optional<domain::DateTime> created_at) {
    // The text itself is kept (shared), not copied: only the binding changes.
    model_.load(domain::DocumentLoad{
        .path = path,
        .text = model_.shared_source(),
        .parser_name = std::string(domain::GRAPHIC_PARSER_NAME),
        .editable = true,
        .save_in_place = true,
        .cursor_offset = model_.cursor_offset(),
        .created_at = std::move(created_at),
    });
}

void GraphicController::save_to_path(const std::filesystem::path& path) {
    domain::project::save_project(to_project(), path);
    rebind_model(path, model_.created_at());
    mark_dirty(false);
    Q_EMIT path_changed(OptionalPath(path));
}

void GraphicController::note_kvr_saved(const std::filesystem::path& path,
                                       const domain::project::Project& project) {
    const bool moved = model_.current_path() != OptionalPath(path);
    rebind_model(path, project.created_at);
    mark_dirty(false);
    if (moved) Q_EMIT path_changed(OptionalPath(path));
}

domain::project::Project GraphicController::to_project() const {
    domain::project::Project project;
    project.kind = "graphic";
    project.source_text = model_.shared_source();
    project.source_format = source_type_;
    project.tactile_profile = tactile_profile_;
    project.label_profile = label_profile_;
    project.graphic_edits = edit_history_;
    project.created_at = model_.created_at();
    project.name = name_;
    project.unknown_members = unknown_members_;
    project.unknown_source_members = unknown_source_members_;
    project.unknown_metadata_members = unknown_metadata_members_;
    project.held_graphic_edits = held_graphic_edits_;
    return project;
}

void GraphicController::set_name(std::optional<std::string> name) { name_ = std::move(name); }

void GraphicController::adopt_project_path(const std::filesystem::path& path) {
    rebind_model(path, std::nullopt);
    mark_dirty(true);
    Q_EMIT path_changed(OptionalPath(path));
}

void GraphicController::restore_recovered(const domain::project::Project& project,
                                          const OptionalPath& path) {
    load_project(project, path);
    mark_dirty(true);
}

void GraphicController::load_project(const domain::project::Project& project,
                                     const OptionalPath& path) {
    {
        const FlagGuard loading(loading_);
        source_type_ = project.source_format.empty() ? std::string(DEFAULT_SOURCE_TYPE)
                                                     : project.source_format;
        tactile_profile_ = project.tactile_profile && !project.tactile_profile->empty()
                               ? *project.tactile_profile
                               : std::string(DEFAULT_TACTILE_PROFILE);
        label_profile_ = project.label_profile;
        name_ = project.name;
        edit_history_ = project.graphic_edits;
        unknown_members_ = project.unknown_members;
        unknown_source_members_ = project.unknown_source_members;
        unknown_metadata_members_ = project.unknown_metadata_members;
        held_graphic_edits_ = project.held_graphic_edits;
        model_.load(domain::DocumentLoad{
            .path = path,
            .text = project.source_text,
            .parser_name = std::string(domain::GRAPHIC_PARSER_NAME),
            .editable = true,
            .save_in_place = true,
            .cursor_offset = 0,
            .created_at = project.created_at,
        });
    }
    mark_dirty(false);
    Q_EMIT path_changed(path);
    recompile_now();
}

void GraphicController::load_source(std::string text, const std::string& source_type) {
    {
        const FlagGuard loading(loading_);
        source_type_ = source_type;
        unknown_members_ = {};
        unknown_source_members_ = {};
        unknown_metadata_members_ = {};
        held_graphic_edits_ = {};
        model_.load(domain::DocumentLoad{
            .path = std::nullopt,
            .text = std::move(text),
            .parser_name = std::string(domain::GRAPHIC_PARSER_NAME),
            .editable = true,
            .save_in_place = true,
            .cursor_offset = 0,
            .created_at = std::nullopt,
        });
    }
    mark_dirty(false);
    Q_EMIT path_changed(OptionalPath());
    recompile_now();
}

void GraphicController::release() { timer_->stop(); }

}  // namespace kelvara_ide::ui::controllers
