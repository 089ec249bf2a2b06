#pragma once
// The single owner of one braille tab's document: source text, cursor, path
// and parser, embedded assets, overrides, warning cases, the unsaved flag,
// the pane layout and the active pipeline. It composes the incremental
// compile road (compile/compile_road.hpp): edits enter it, and the snapshots
// it publishes go out on the tab's bus.
// Panes never reach in here; they read snapshots from the buses.
//
// The tab's session builds the pipeline, the worker (already moved to its
// own started thread) and the two buses, then this controller; the
// controller never creates, starts or stops a thread.
//
// Reading comes before changing: an open or a restore reads and checks what
// it can before it touches any state, and a save changes no bookkeeping
// until its write has succeeded, so a failed save leaves the document dirty
// and bound where it was.
//
// Claims on warning cases are released when they have gone stale: the
// controller looks every STALE_CLAIM_INTERVAL_MS while its tab is open.
//
// GUI thread only. The asset resolver is the one composed object that the
// compile thread calls (see document_asset_resolver.hpp).
#include <QObject>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "kelvara/core/json.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara_ide/domain/case_store.hpp"
#include "kelvara_ide/domain/dirty_tracker.hpp"
#include "kelvara_ide/domain/document_model.hpp"
#include "kelvara_ide/domain/identity.hpp"
#include "kelvara_ide/domain/override_store.hpp"
#include "kelvara_ide/domain/project.hpp"
#include "kelvara_ide/input/registry.hpp"
#include "kelvara_ide/ui/compile/compile_road.hpp"
#include "kelvara_ide/ui/controllers/document_asset_resolver.hpp"
#include "kelvara_ide/ui/controllers/selection.hpp"
#include "kelvara_ide/ui/controllers/translation_bus.hpp"
#include "kelvara_ide/ui/features/layout_state.hpp"
#include "kelvara_ide/ui/shared/tab_session.hpp"
#include "kelvara_ide/ui/workers/compile_worker.hpp"

class QTimer;

namespace kelvara_ide::ui::controllers {

using main_window::OptionalPath;
using workers::PipelinePtr;

// Parsers whose source is shown as a notice rather than edited by hand.
inline constexpr std::string_view NON_EDITABLE_PARSERS[] = {"musicxml"};
bool parser_is_editable(std::string_view parser_name);

// (source blocks, braille blocks, warnings) for the status line.
using CompiledSummary = std::tuple<std::int64_t, std::int64_t, std::int64_t>;

// The named frontend knobs of set_frontend_options; absent keeps the value.
struct FrontendOptions {
    std::optional<std::string> analyzer = std::nullopt;
    std::optional<std::string> resolver = std::nullopt;
    std::optional<kelvara::pipeline::PinyinDict> user_pinyin_dict = std::nullopt;
    std::optional<kelvara::pipeline::SegDict> user_seg_dict = std::nullopt;
    // Dotted feature name to scalar value (an object).
    std::optional<kelvara::core::Json> profile_features = std::nullopt;
};

// The named arguments of suggest_for_case.
struct SuggestCaseOptions {
    std::string note{};
    std::optional<domain::Identity> author = std::nullopt;
};

// The named arguments of approve_case and reject_case.
struct ReviewCaseOptions {
    std::optional<domain::Identity> reviewer = std::nullopt;
    std::string note{};
};

// Why try_adopt_suggestion created no override.
enum class AdoptionRefusal {
    none,
    // No case, actor, suggestion, published document or node of the surface,
    // or the suggestion was adopted before.
    not_adoptable,
    // The surface occurs several times and the case's span names none of them.
    ambiguous_anchor,
};

struct AdoptionResult {
    std::optional<domain::Override> adopted = std::nullopt;
    AdoptionRefusal refusal = AdoptionRefusal::none;
    // For the message: the case's surface and how many nodes of it the
    // published document holds.
    std::string surface{};
    std::int64_t occurrences = 0;
};

class ProjectController : public main_window::DocumentSignals {
    Q_OBJECT

  public:
    // How often the document's stale warning-case claims are released.
    static constexpr int STALE_CLAIM_INTERVAL_MS = 3'600'000;

    // `pipeline` is the one the session built the worker with; it gets this
    // controller's asset resolver. `worker` is only handed to the
    // coordinator. The buses are borrowed and outlive the controller.
    ProjectController(std::shared_ptr<kelvara::pipeline::Pipeline> pipeline,
                      TranslationBus& translation_bus, SelectionBus& selection_bus,
                      workers::CompileWorker* worker,
                      int debounce_ms = compile::DEFAULT_DEBOUNCE_MS, QObject* parent = nullptr);
    ~ProjectController() override;
    ProjectController(const ProjectController&) = delete;
    ProjectController& operator=(const ProjectController&) = delete;

    // ---- read-only queries --------------------------------------------
    const PipelinePtr& pipeline() const noexcept { return pipeline_; }
    const OptionalPath& current_path() const noexcept { return doc_model_.current_path(); }
    const std::string& source_text() const noexcept { return doc_model_.source_text(); }
    std::int64_t cursor_offset() const noexcept { return doc_model_.cursor_offset(); }
    const std::string& parser_name() const noexcept { return doc_model_.parser_name(); }
    bool is_source_editable() const noexcept { return doc_model_.source_editable(); }
    bool can_save_in_place() const noexcept { return doc_model_.save_in_place(); }
    // The latest parsed document (see the road on reading it).
    const std::shared_ptr<const kelvara::ir::DocumentIR>& doc() const {
        return road_->parsed_doc();
    }
    bool is_compiling() const noexcept { return road_->is_compiling(); }
    // A compile is armed or running, or its snapshot is still being assembled.
    bool is_busy() const noexcept { return road_->is_busy(); }
    // A pass is being planned beside the GUI thread (its batch not sent yet).
    bool is_planning() const noexcept { return road_->is_planning(); }
    const compile::SnapshotPtr& last_snapshot() const noexcept { return road_->last_snapshot(); }
    // Where this document's snapshots are published (a publish made from
    // cached blocks alone starts and finishes no compile).
    TranslationBus& translation_bus() const noexcept { return translation_bus_; }
    const features::BraillePaneLayout& pane_layout() const noexcept { return pane_layout_; }
    // How many compiled blocks the road's cache holds.
    std::size_t cached_blocks() const noexcept { return road_->cached_blocks(); }
    const std::shared_ptr<DocumentAssetResolver>& asset_resolver() const noexcept {
        return asset_resolver_;
    }
    const std::optional<domain::Identity>& identity() const noexcept { return identity_; }
    CompiledSummary compiled_summary() const;

    // ---- pane layout ----------------------------------------------------
    // Stores a layout that differs from the current one; marks a project
    // document dirty when asked; republishes from the compiled slots when
    // every slot is filled.
    void set_pane_layout(const features::BraillePaneLayout& layout, bool mark_dirty = true);

    // ---- opening and editing ---------------------------------------------
    // A project file (suffix ".kvr", any case) is restored whole; any other
    // file becomes the source of a fresh document, read through the input
    // registry unless `source` is given. Read errors leave everything as it
    // was.
    void open_file(const std::filesystem::path& path,
                   std::optional<input::SourceDocument> source = std::nullopt);
    // Records text and cursor; a changed text schedules a debounced compile
    // and marks the document dirty.
    void set_source_text(std::string text, std::int64_t cursor_offset = 0);
    // The same for an editor's edit: follows `change` when the stored text
    // is the state it starts from, else takes `text` (the editor's whole
    // text after the edit); with `held`, the editor's own text that `text`
    // belongs to, holds that instead of a copy. See
    // domain::DocumentModel::apply_change and hold_edited_text.
    void apply_source_change(std::string_view text, std::int64_t cursor_offset,
                             const domain::SourceChange& change,
                             std::shared_ptr<const kelvara_ide::core::EditableText> held = {});
    void set_cursor_offset(std::int64_t cursor_offset);
    // A new pipeline for another profile (cache emptied, compile at once
    // when a document exists; dirty only for a project document). The
    // same name returns the current pipeline untouched.
    PipelinePtr set_profile(const std::string& name);
    // A new pipeline when any knob differs; never marks dirty.
    PipelinePtr set_frontend_options(const FrontendOptions& options = {});

    // ---- overrides (the store's commit path) ------------------------------
    // A copy of the list, in order; changing it changes nothing here.
    std::vector<domain::Override> overrides() const { return override_store_.overrides(); }
    // The one commit point of every override change: stores the list,
    // compiles at once when a document exists and marks the document dirty,
    // even when the list equals the current one.
    void set_overrides(std::vector<domain::Override> overrides);
    bool has_assets() const noexcept { return !assets_.empty(); }
    // Names of the pictures of the opened project file that could not be
    // read (too large, damaged); they are kept and written back on save.
    std::vector<std::string> held_asset_names() const;
    // How many records (overrides, warning cases, graphic edits) of the
    // opened project file could not be read; they are kept at their places
    // and written back unchanged on save.
    std::size_t held_record_count() const noexcept;
    domain::OverrideStore& override_store() noexcept { return override_store_; }
    domain::CaseStore& case_store() noexcept { return case_store_; }

    // The store's verbs. Each one that changes the list ends in exactly one
    // set_overrides; one that finds nothing to do (an unknown id, a revoke
    // of a revoked record, a restore of an active one) calls nothing, so it
    // neither compiles nor touches the unsaved flag.
    void add_override(domain::Override override_record);
    void update_override(const domain::Override& override_record);
    void supersede_override(const std::string& old_id, const domain::Override& new_override);
    void revoke_override(const std::string& override_id);
    void restore_override(const std::string& override_id);
    // Physical removal: serves only the undo of a fresh addition or edit; a
    // user's delete is a revoke.
    void remove_override(const std::string& override_id);

    // ---- warning cases --------------------------------------------------
    // A copy of the journal's map.
    domain::CaseMap warning_cases() const { return case_store_.warning_cases(); }
    // The journal becomes a copy of `cases`; no flag, no republish.
    void set_warning_cases(domain::CaseMap cases);
    std::optional<domain::WarningCase> case_for_warning(
        const kelvara::core::Warning& warning) const;

    // Lifecycle verbs: true when the case changed, which also marks the
    // document dirty and republishes the current snapshot without compiling.
    // An absent actor means this controller's identity; with neither, false.
    bool claim_case(const std::string& case_id, std::optional<domain::Identity> actor = {});
    bool unclaim_case(const std::string& case_id, std::optional<domain::Identity> actor = {});
    bool comment_case(const std::string& case_id, const std::string& text,
                      std::optional<domain::Identity> author = {});
    bool suggest_for_case(const std::string& case_id, const std::string& kind,
                          const kelvara::core::Json& payload, SuggestCaseOptions options = {});
    bool submit_case(const std::string& case_id, std::optional<domain::Identity> actor = {});
    bool approve_case(const std::string& case_id, ReviewCaseOptions options = {});
    bool reject_case(const std::string& case_id, ReviewCaseOptions options = {});
    bool reopen_case(const std::string& case_id, std::optional<domain::Identity> actor = {});
    // Releases claims at least 24 hours old at `now` (absent: now).
    void check_stale_claims(std::optional<domain::DateTime> now = std::nullopt);
    // Runs check_stale_claims every STALE_CLAIM_INTERVAL_MS from the
    // controller's start until release().
    QTimer* stale_claim_timer() const noexcept { return stale_claim_timer_; }
    void link_override_to_case(const std::string& case_id, const std::string& override_id);

    // Turns a case's suggestion into a live override on the node of the
    // published document that the case stands for, records the adoption in
    // the journal, marks dirty and compiles once. The node is the one of the
    // case's surface whose place overlaps the case's span; without such a
    // place only a surface that occurs exactly once in the whole document is
    // taken: an anchor is never guessed among several occurrences. Not
    // undoable: the journal keeps the adoption, so the way back is a revoke.
    // Nothing changes when the case, the actor, the suggestion, a published
    // document or the anchor is missing, or the suggestion was adopted
    // before; `refusal` says whether the anchor was ambiguous.
    AdoptionResult try_adopt_suggestion(const std::string& case_id,
                                        const std::string& suggestion_id,
                                        std::optional<domain::Identity> actor = {});
    // try_adopt_suggestion's override, or absent.
    std::optional<domain::Override> adopt_suggestion(const std::string& case_id,
                                                     const std::string& suggestion_id,
                                                     std::optional<domain::Identity> actor = {});

    // ---- snapshots --------------------------------------------------------
    // Runs a pending debounced compile now; never waits for the worker.
    void flush();

    // ---- unsaved flag and persistence ---------------------------------------
    bool is_dirty() const noexcept { return dirty_tracker_.is_dirty(); }
    std::string_view current_format() const { return doc_model_.current_format(); }
    void set_identity(std::optional<domain::Identity> identity);
    const std::optional<std::string>& name() const noexcept { return name_; }
    void set_name(std::optional<std::string> name);
    domain::project::Project to_project() const;
    // Restores the document from a record and compiles at once; an error
    // while building the record's pipeline leaves the document as it was.
    void load_project(const domain::project::Project& project, const OptionalPath& path = {});
    // Restores unsaved work from a recovery copy: as load_project, bound to
    // the document's own file `path` (absent: untitled) with Save's rule for
    // that file (`save_in_place` false: a conversion that Save never writes
    // over), and left dirty.
    void restore_recovered(const domain::project::Project& project, const OptionalPath& path,
                           bool save_in_place);
    // Writes the document (the whole project for ".kvr", else the source
    // text alone) and binds it. Throws on a refused target or a failed write,
    // with the path, the flag and the parser unchanged.
    void save_to_path(const std::filesystem::path& path);
    // The bookkeeping of a project file another component wrote.
    void note_kvr_saved(const std::filesystem::path& path, const domain::project::Project& project);
    // The document becomes an empty untitled one (its assets and display
    // name go too); the tab stays usable.
    void close_file();
    // Drops the compile memory held for the document when its tab closes,
    // and stops looking for stale claims.
    void release();
    // Whether the bound file is no longer as this document last read or
    // wrote it (another program wrote over it meanwhile). False when nothing
    // was remembered of it (untitled, a recovered copy) or it is gone.
    bool changed_on_disk() const;
    // Remembers the bound file as it stands now (this document's own write
    // of it has landed).
    void remember_disk_state();
    void mark_clean() { mark_save_dirty(false); }
    // Marks the document changed since its last save (a save that wrote an
    // earlier snapshot of it).
    void mark_changed() { mark_save_dirty(true); }
    void connect_status_signals(std::function<void()> on_started,
                                std::function<void()> on_finished);

  Q_SIGNALS:
    void compile_started();
    void compile_finished();
    void layout_restored(const kelvara_ide::ui::features::BraillePaneLayout& layout);
    // A project was opened whose pictures `names` could not be read; they
    // are kept as they were in the file.
    void assets_held(const std::vector<std::string>& names);

  private:
    // load_project and restore_recovered: the record adopted whole, clean.
    void adopt_record(const domain::project::Project& record, const OptionalPath& path,
                      bool save_in_place);
    compile::CompileInputs compile_inputs() const;
    // After a change of the source: the dirty mark as the text tells it.
    // A long text of the saved length is compared beside the GUI thread and
    // counts as changed until its digest says otherwise.
    void mark_source_changed();
    void recompile_now();
    void set_assets(const AssetMap& assets);
    // True: something unsaved changed. False: the document is as saved (or
    // opened), which becomes the clean point an edit can return to.
    void mark_save_dirty(bool dirty);
    void publish_snapshot();
    void republish_snapshot();
    // The case store's publish request: republishes only when every slot is
    // filled (a batch in flight publishes the journal when it ends).
    void republish_cases();
    // Where a suggestion of `item` is adopted, as try_adopt_suggestion says:
    // (block, inline) among the own inlines of the published document's
    // top-level blocks, or absent, with the number of nodes of the case's
    // surface in the whole document. Only the published snapshot is read:
    // the compile thread fills the live document's inlines during a batch.
    std::pair<std::optional<std::vector<std::int64_t>>, std::int64_t> adoption_anchor(
        const domain::WarningCase& item) const;
    // True when the text is not empty or a parsed document exists.
    bool has_document() const;
    // True when a parsed document exists and every slot is filled.
    bool slots_complete() const;
    // The pipeline of `changes` on top of the current one, carrying this
    // controller's resolver.
    PipelinePtr rebuilt_pipeline(kelvara::pipeline::PipelineChanges changes) const;
    void bind_resolver_path();

    PipelinePtr pipeline_;
    AssetMap assets_;
    TranslationBus& translation_bus_;
    SelectionBus& selection_bus_;
    int debounce_ms_;
    domain::DocumentModel doc_model_;
    std::shared_ptr<DocumentAssetResolver> asset_resolver_;
    domain::OverrideStore override_store_;
    domain::DirtyTracker dirty_tracker_;
    // The source at the last clean point, and whether anything besides the
    // source (overrides, cases, the profile of a project) changed since: a
    // source edit that returns to that text (undo back to the saved state)
    // makes the document clean again when nothing else changed. Remembered,
    // not held, so that edits change the model's one text in place.
    domain::CleanText clean_source_;
    bool changed_beyond_source_ = false;
    // Moves with every change of the source or of the clean point: a
    // comparison made beside the thread counts only while it is unchanged.
    std::uint64_t clean_check_serial_ = 0;
    // The bound file's time and size when it was last read or written here.
    struct DiskState {
        std::filesystem::file_time_type written;
        std::uintmax_t size = 0;
        bool operator==(const DiskState&) const = default;
    };
    std::optional<DiskState> disk_state_;
    std::optional<domain::Identity> identity_;
    std::optional<std::string> name_;
    // Members of the loaded project file that this build does not know,
    // written back on save so a newer build's data survives.
    struct CarriedMembers {
        domain::record_json::UnknownMembers document;
        domain::record_json::UnknownMembers source;
        domain::record_json::UnknownMembers metadata;
        // Pictures of the file that could not be read: kept, never dropped.
        std::map<std::string, domain::project::HeldAsset> held_assets;
        // Records of the file the reader could not take: kept at their
        // places and written back as they stood.
        domain::record_json::HeldRecords held_overrides;
        domain::record_json::HeldRecords held_warning_cases;
        domain::record_json::HeldRecords held_graphic_edits;
    } carried_members_;
    domain::CaseStore case_store_;
    features::BraillePaneLayout pane_layout_;

    // What the road sees of the two stores.
    class OverrideStoreView final : public compile::OverrideStoreInterface {
      public:
        explicit OverrideStoreView(domain::OverrideStore& store) : store_(store) {}
        std::vector<domain::Override> overrides() const override { return store_.overrides(); }
        domain::SharedOverrides shared_overrides() const override { return store_.shared(); }
        void replace(std::vector<domain::Override> overrides) override {
            store_.replace(std::move(overrides));
        }
        void replace_shared(domain::SharedOverrides overrides) override {
            store_.replace_shared(std::move(overrides));
        }

      private:
        domain::OverrideStore& store_;
    };
    class CaseStoreView final : public compile::CaseStoreInterface {
      public:
        explicit CaseStoreView(domain::CaseStore& store) : store_(store) {}
        void sync_warning_cases(const std::vector<kelvara::core::Warning>& warnings) override {
            store_.sync_warning_cases(warnings);
        }
        std::map<std::string, domain::WarningCase> warning_cases() const override {
            return store_.warning_cases();
        }

      private:
        domain::CaseStore& store_;
    };
    OverrideStoreView override_view_{override_store_};
    CaseStoreView case_view_{case_store_};
    // A Qt child, made after the views it borrows and deleted before them.
    compile::CompileRoad* road_ = nullptr;
    // A Qt child.
    QTimer* stale_claim_timer_ = nullptr;
};

}  // namespace kelvara_ide::ui::controllers
