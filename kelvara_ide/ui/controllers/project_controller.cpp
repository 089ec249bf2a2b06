#include "kelvara_ide/ui/controllers/project_controller.hpp"

#include <QFutureWatcher>
#include <QLoggingCategory>
#include <QPromise>
#include <QTimer>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "kelvara/core/ascii.hpp"
#include "kelvara/core/atomic_file.hpp"
#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/json_value.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara_ide/core/side_work.hpp"
#include "kelvara_ide/domain/datetime.hpp"
#include "kelvara_ide/domain/source_format.hpp"
#include "kelvara_ide/ui/widgets/guarded.hpp"

namespace kelvara_ide::ui::controllers {

namespace {

namespace project = domain::project;

Q_LOGGING_CATEGORY(project_controller_log, "kelvara_ide.ui.controllers.project_controller")

constexpr widgets::SlotGuard guarded{project_controller_log, widgets::GuardLevel::critical};

std::string lower_suffix(const std::filesystem::path& path) {
    return kelvara::core::ascii_lowered(path.extension().string());
}

// Whether `target` names the file bound at `bound`: spelled the same, or
// (links, "..", a relative spelling) the same file on disk. A converted
// document must not reach its original through another spelling.
bool names_bound_file(const std::optional<std::filesystem::path>& bound,
                      const std::filesystem::path& target) {
    if (!bound) return false;
    if (*bound == target) return true;
    std::error_code error;
    if (std::filesystem::equivalent(*bound, target, error) && !error) return true;
    const auto a = std::filesystem::weakly_canonical(*bound, error);
    if (error) return false;
    const auto b = std::filesystem::weakly_canonical(target, error);
    return !error && a == b;
}

bool is_project_path(const std::filesystem::path& path) {
    return lower_suffix(path) == project::KVR_SUFFIX;
}

kelvara::pipeline::LooseDict loose(const kelvara::pipeline::PinyinDict& dict) {
    kelvara::pipeline::LooseDict out;
    out.reserve(dict.size());
    for (const auto& [surface, reading] : dict) out.emplace_back(surface, reading);
    return out;
}

kelvara::pipeline::LooseDict loose(const kelvara::pipeline::SegDict& dict) {
    kelvara::pipeline::LooseDict out;
    out.reserve(dict.size());
    for (const auto& [surface, segments] : dict) {
        out.emplace_back(surface, kelvara::core::Json(segments));
    }
    return out;
}

// Feature maps compare by content, whatever the order of their keys.
bool same_features(const kelvara::core::Json& a, const kelvara::core::Json& b) {
    return nlohmann::json::parse(a.dump()) == nlohmann::json::parse(b.dump());
}

}  // namespace

bool parser_is_editable(std::string_view parser_name) {
    return std::find(std::begin(NON_EDITABLE_PARSERS), std::end(NON_EDITABLE_PARSERS),
                     parser_name) == std::end(NON_EDITABLE_PARSERS);
}

ProjectController::ProjectController(std::shared_ptr<kelvara::pipeline::Pipeline> pipeline,
                                     TranslationBus& translation_bus, SelectionBus& selection_bus,
                                     workers::CompileWorker* worker, int debounce_ms,
                                     QObject* parent)
    : DocumentSignals(parent),
      pipeline_(pipeline),
      translation_bus_(translation_bus),
      selection_bus_(selection_bus),
      debounce_ms_(debounce_ms),
      asset_resolver_(std::make_shared<DocumentAssetResolver>()),
      override_store_(
          [this](std::vector<domain::Override> items) { set_overrides(std::move(items)); }),
      dirty_tracker_([this](bool dirty) { Q_EMIT dirty_changed(dirty); }),
      case_store_(domain::CaseStoreCallbacks{
          .get_identity = [this] { return identity_; },
          .mark_dirty = [this](bool dirty) { mark_save_dirty(dirty); },
          .request_publish = [this] { republish_cases(); },
      }) {
    // The worker compiles with this same object, so it sees the resolver too.
    if (pipeline) pipeline->set_asset_resolver(asset_resolver_);
    road_ = new compile::CompileRoad(
        compile::RoadParts{
            .worker = worker,
            .debounce_ms = debounce_ms_,
            .inputs = [this] { return compile_inputs(); },
            // Planning ahead after a publish reads the list only: the whole
            // inputs are more than it needs.
            .overrides = [this] { return override_store_.shared(); },
            .override_store = override_view_,
            .case_store = case_view_,
            .document_model = doc_model_,
            .before_publish =
                [this](const compile::SnapshotPtr& shown) {
                    const auto& shared = shown->shared_rows;
                    selection_bus_.update_state(
                        LeavesPtr(shown, &shown->leaves), shown->layout,
                        {.serial = shown->serial,
                         .since = shared.since,
                         .head = shared.head,
                         .tail = shared.tail,
                         .blocks = shown->ir ? shown->ir->blocks.size() : 0});
                },
            // Both read the field at each call: replacing either needs no
            // rewiring.
            .get_pane_layout = [this] { return pane_layout_; },
            .get_pipeline = [this] { return pipeline_; },
        },
        this);
    connect(road_, &compile::CompileRoad::compile_started, this,
            &ProjectController::compile_started);
    connect(road_, &compile::CompileRoad::compile_finished, this,
            &ProjectController::compile_finished);
    connect(road_, &compile::CompileRoad::snapshot_published, &translation_bus_,
            &TranslationBus::publish);
    stale_claim_timer_ = new QTimer(this);
    stale_claim_timer_->setInterval(STALE_CLAIM_INTERVAL_MS);
    stale_claim_timer_->setSingleShot(false);
    connect(stale_claim_timer_, &QTimer::timeout, this,
            [this] { guarded("releasing stale claims", [&] { check_stale_claims(); }); });
    stale_claim_timer_->start();
}

ProjectController::~ProjectController() {
    delete road_;
    road_ = nullptr;
}

// ---- queries ------------------------------------------------------------

CompiledSummary ProjectController::compiled_summary() const {
    const auto counts = road_->compiled_counts();
    return {counts.sources, counts.braille, counts.warnings};
}

compile::CompileInputs ProjectController::compile_inputs() const {
    return compile::CompileInputs{
        .source_text = doc_model_.shared_source(),
        .cursor_offset = doc_model_.cursor_offset(),
        .overrides = override_store_.shared(),
        .parser_name = doc_model_.parser_name(),
        .pipeline = pipeline_,
    };
}

void ProjectController::recompile_now() { road_->compile_now(); }

bool ProjectController::has_document() const {
    return !doc_model_.source_text().empty() || road_->has_parsed_doc();
}

bool ProjectController::slots_complete() const { return road_->slots_complete(); }

void ProjectController::set_assets(const AssetMap& assets) {
    assets_ = assets;
    // A new map under the resolver moves its generation, so the identity is
    // computed afresh from the new content.
    asset_resolver_->set_assets(assets_);
}

void ProjectController::bind_resolver_path() {
    asset_resolver_->set_document_path(doc_model_.current_path());
}

PipelinePtr ProjectController::rebuilt_pipeline(kelvara::pipeline::PipelineChanges changes) const {
    changes.asset_resolver =
        std::shared_ptr<const kelvara::core::GraphicAssetResolver>(asset_resolver_);
    return PipelinePtr(pipeline_->replace(std::move(changes)));
}

// ---- pane layout --------------------------------------------------------

void ProjectController::set_pane_layout(const features::BraillePaneLayout& layout,
                                        bool mark_dirty) {
    if (layout == pane_layout_) return;
    pane_layout_ = layout;
    if (mark_dirty && current_format() == domain::FORMAT_KVR) mark_save_dirty(true);
    if (slots_complete()) republish_snapshot();
}

// ---- opening and editing ------------------------------------------------

void ProjectController::open_file(const std::filesystem::path& path,
                                  std::optional<input::SourceDocument> source) {
    if (is_project_path(path)) {
        load_project(project::load_project(path), path);
        return;
    }
    if (!source) source = input::input_registry().for_suffix(lower_suffix(path))->load(path);

    road_->reset(true);
    doc_model_.load(domain::DocumentLoad{
        .path = path,
        // Taken, not copied: the source document lives until the compile
        // below has run. Its buffer may serve an editor's copy later.
        .text = core::SharedText::reusable(std::move(source->text)),
        .parser_name = source->parser_name,
        .editable = source->editable,
        .save_in_place = source->save_in_place,
        .cursor_offset = 0,
        .created_at = std::nullopt,
    });
    bind_resolver_path();
    set_assets(source->assets);
    carried_members_ = {};
    override_store_.replace({});
    case_store_.reset();
    // Parsing and hashing a long text took most of a second on the GUI
    // thread; it is planned on the helper, as a pause in typing is.
    road_->compile_now(true);
    mark_save_dirty(false);
    remember_disk_state();
    Q_EMIT path_changed(OptionalPath(path));
}

void ProjectController::mark_source_changed() {
    const std::uint64_t serial = ++clean_check_serial_;
    if (changed_beyond_source_) {
        dirty_tracker_.mark(true);
        return;
    }
    if (const auto same = clean_source_.quick_match(doc_model_.source_text())) {
        dirty_tracker_.mark(!*same);
        return;
    }
    // Never shown clean before the digest says so.
    dirty_tracker_.mark(true);
    auto promise = std::make_shared<QPromise<bool>>();
    auto* watcher = new QFutureWatcher<bool>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, serial] {
        watcher->deleteLater();
        const QFuture<bool> future = watcher->future();
        if (serial != clean_check_serial_ || changed_beyond_source_) return;
        if (future.resultCount() > 0 && future.result()) dirty_tracker_.mark(false);
    });
    watcher->setFuture(promise->future());
    promise->start();
    kelvara_ide::core::run_beside(
        [promise, clean = clean_source_, text = doc_model_.shared_source()]() mutable {
            // A failure leaves the document marked changed.
            try {
                promise->addResult(clean.matches_held(std::move(text)));
            } catch (...) {
            }
            promise->finish();
        });
}

void ProjectController::set_source_text(std::string text, std::int64_t cursor_offset) {
    if (!doc_model_.set_source(std::move(text), cursor_offset)) return;
    road_->apply_edit();
    mark_source_changed();
}

void ProjectController::apply_source_change(
    std::string_view text, std::int64_t cursor_offset, const domain::SourceChange& change,
    std::shared_ptr<const kelvara_ide::core::EditableText> held) {
    const bool changed = held ? doc_model_.hold_edited_text(std::move(held), cursor_offset)
                              : doc_model_.apply_change(change, text, cursor_offset);
    if (!changed) return;
    road_->apply_edit(change);
    mark_source_changed();
}

void ProjectController::set_cursor_offset(std::int64_t cursor_offset) {
    doc_model_.set_cursor(cursor_offset);
}

PipelinePtr ProjectController::set_profile(const std::string& name) {
    if (name == pipeline_->profile()) return pipeline_;
    auto next = rebuilt_pipeline({.profile = name});
    pipeline_ = next;
    road_->set_pipeline(next);
    if (has_document()) recompile_now();
    if (current_format() == domain::FORMAT_KVR) mark_save_dirty(true);
    return pipeline_;
}

PipelinePtr ProjectController::set_frontend_options(const FrontendOptions& options) {
    const auto& current = *pipeline_;
    const auto analyzer = options.analyzer.value_or(current.analyzer());
    const auto resolver = options.resolver.value_or(current.resolver());
    const auto readings = options.user_pinyin_dict.value_or(current.user_pinyin_dict());
    const auto divisions = options.user_seg_dict.value_or(current.user_seg_dict());
    const auto features = options.profile_features.value_or(*current.profile_features());
    if (analyzer == current.analyzer() && resolver == current.resolver() &&
        readings == current.user_pinyin_dict() && divisions == current.user_seg_dict() &&
        same_features(features, *current.profile_features())) {
        return pipeline_;
    }
    auto next = rebuilt_pipeline({
        .analyzer = analyzer,
        .resolver = resolver,
        .user_pinyin_dict = loose(readings),
        .user_seg_dict = loose(divisions),
        .profile_features = kelvara::core::JsonValue(features),
    });
    pipeline_ = next;
    road_->set_pipeline(next);
    if (has_document()) recompile_now();
    return pipeline_;
}

// ---- overrides ----------------------------------------------------------

void ProjectController::set_overrides(std::vector<domain::Override> overrides) {
    override_store_.replace(std::move(overrides));
    if (has_document()) recompile_now();
    mark_save_dirty(true);
}

void ProjectController::add_override(domain::Override override_record) {
    override_store_.add(std::move(override_record));
}

void ProjectController::update_override(const domain::Override& override_record) {
    override_store_.update(override_record);
}

void ProjectController::supersede_override(const std::string& old_id,
                                           const domain::Override& new_override) {
    override_store_.supersede(old_id, new_override);
}

void ProjectController::revoke_override(const std::string& override_id) {
    override_store_.revoke(override_id);
}

void ProjectController::restore_override(const std::string& override_id) {
    override_store_.restore(override_id);
}

void ProjectController::remove_override(const std::string& override_id) {
    override_store_.remove(override_id);
}

// ---- warning cases ------------------------------------------------------

void ProjectController::set_warning_cases(domain::CaseMap cases) {
    case_store_.set_all(std::move(cases));
}

std::optional<domain::WarningCase> ProjectController::case_for_warning(
    const kelvara::core::Warning& warning) const {
    return case_store_.case_for_warning(warning);
}

bool ProjectController::claim_case(const std::string& case_id,
                                   std::optional<domain::Identity> actor) {
    return case_store_.claim(case_id, std::move(actor));
}

bool ProjectController::unclaim_case(const std::string& case_id,
                                     std::optional<domain::Identity> actor) {
    return case_store_.unclaim(case_id, std::move(actor));
}

bool ProjectController::comment_case(const std::string& case_id, const std::string& text,
                                     std::optional<domain::Identity> author) {
    return case_store_.comment(case_id, text, std::move(author));
}

bool ProjectController::suggest_for_case(const std::string& case_id, const std::string& kind,
                                         const kelvara::core::Json& payload,
                                         SuggestCaseOptions options) {
    return case_store_.suggest(case_id, {.kind = kind,
                                         .payload = payload,
                                         .note = std::move(options.note),
                                         .author = std::move(options.author)});
}

bool ProjectController::submit_case(const std::string& case_id,
                                    std::optional<domain::Identity> actor) {
    return case_store_.submit(case_id, std::move(actor));
}

bool ProjectController::approve_case(const std::string& case_id, ReviewCaseOptions options) {
    return case_store_.approve(
        case_id, {.reviewer = std::move(options.reviewer), .note = std::move(options.note)});
}

bool ProjectController::reject_case(const std::string& case_id, ReviewCaseOptions options) {
    return case_store_.reject(
        case_id, {.reviewer = std::move(options.reviewer), .note = std::move(options.note)});
}

bool ProjectController::reopen_case(const std::string& case_id,
                                    std::optional<domain::Identity> actor) {
    return case_store_.reopen(case_id, std::move(actor));
}

void ProjectController::check_stale_claims(std::optional<domain::DateTime> now) {
    case_store_.check_stale_claims(now);
}

void ProjectController::link_override_to_case(const std::string& case_id,
                                              const std::string& override_id) {
    case_store_.link_override(case_id, override_id);
}

AdoptionResult ProjectController::try_adopt_suggestion(const std::string& case_id,
                                                       const std::string& suggestion_id,
                                                       std::optional<domain::Identity> actor) {
    AdoptionResult result{.refusal = AdoptionRefusal::not_adoptable};
    const auto item = case_store_.get(case_id);
    if (!item) return result;
    if (!actor) actor = identity_;
    if (!actor) return result;
    const auto suggestion =
        std::find_if(item->suggestions.begin(), item->suggestions.end(),
                     [&](const domain::Suggestion& s) { return s.suggestion_id == suggestion_id; });
    if (suggestion == item->suggestions.end()) return result;
    // A suggestion becomes at most one override.
    if (suggestion->adopted_as) return result;
    if (!road_->has_parsed_doc()) return result;
    auto [anchor, occurrences] = adoption_anchor(*item);
    result.surface = item->surface.value_or(std::string());
    result.occurrences = occurrences;
    if (!anchor) {
        if (occurrences > 1) result.refusal = AdoptionRefusal::ambiguous_anchor;
        return result;
    }

    auto created = domain::new_override({
        .kind = suggestion->kind,
        // A copy: the override never shares the suggestion's payload.
        .payload = suggestion->payload,
        .block_path = std::move(*anchor),
        .surface = result.surface,
        .source_span = item->span,
        .author = actor,
        .note = suggestion->note,
    });
    // In place and without set_overrides: this operation pays for its own
    // three changes with one compile.
    override_store_.append(created);
    case_store_.record_adoption(
        case_id,
        {.suggestion_id = suggestion_id, .override_id = created.override_id, .actor = *actor});
    mark_save_dirty(true);
    if (has_document()) recompile_now();
    result.refusal = AdoptionRefusal::none;
    result.adopted = std::move(created);
    return result;
}

std::optional<domain::Override> ProjectController::adopt_suggestion(
    const std::string& case_id, const std::string& suggestion_id,
    std::optional<domain::Identity> actor) {
    return try_adopt_suggestion(case_id, suggestion_id, std::move(actor)).adopted;
}

std::pair<std::optional<std::vector<std::int64_t>>, std::int64_t>
ProjectController::adoption_anchor(const domain::WarningCase& item) const {
    const auto& snapshot = road_->last_snapshot();
    if (!snapshot || !snapshot->ir) return {std::nullopt, 0};
    const auto& doc = *snapshot->ir;
    const auto surface = item.surface.value_or(std::string());
    // Every node of the surface, list items and table cells included: one
    // there makes a top-level occurrence no longer the only one.
    const auto occurrences =
        static_cast<std::int64_t>(domain::count_surface_occurrences(doc, surface));
    if (occurrences == 0) return {std::nullopt, 0};
    // Only the own inlines of top-level blocks: a path into items, rows and
    // quoted blocks would not resolve.
    const auto paths = domain::paths_by_surface(doc, surface);
    const auto path_of = [](const domain::NodePath& p) {
        return std::vector<std::int64_t>{static_cast<std::int64_t>(p.first),
                                         static_cast<std::int64_t>(p.second)};
    };

    // The case's span is in display offsets, as its warning's was.
    if (item.span && item.span->first >= 0 && item.span->second >= item.span->first) {
        const kelvara::core::Span wanted(item.span->first, item.span->second);
        // Where each top-level block's own leaf starts, by the block's place
        // (equal blocks may be one object standing in several places).
        std::vector<std::optional<std::int64_t>> leaf_offsets(doc.blocks.size());
        for (const auto& leaf : snapshot->leaves) {
            if (!leaf.block || leaf.parent || leaf.top_index < 0 ||
                static_cast<std::uint64_t>(leaf.top_index) >= doc.blocks.size()) {
                continue;
            }
            const auto top = static_cast<std::size_t>(leaf.top_index);
            if (doc.blocks[top] == leaf.block) leaf_offsets[top] = leaf.doc_offset;
        }
        std::vector<domain::NodePath> placed;
        for (const auto& p : paths) {
            const auto& block = *doc.blocks[p.first];
            const auto& offset = leaf_offsets[p.first];
            const auto& node = (*domain::children_of(block))[p.second];
            if (!offset || !node->span) continue;
            const kelvara::core::Span at(*offset + node->span->start(),
                                         *offset + node->span->end());
            if (at.overlaps(wanted) || at == wanted) placed.push_back(p);
        }
        if (placed.size() == 1) return {path_of(placed.front()), occurrences};
    }
    // Without a place of its own the case is adopted only where there is no
    // choice to make.
    if (occurrences == 1 && paths.size() == 1) return {path_of(paths.front()), occurrences};
    return {std::nullopt, occurrences};
}

void ProjectController::republish_cases() {
    if (slots_complete()) republish_snapshot();
}

// ---- snapshots ----------------------------------------------------------

void ProjectController::flush() { road_->flush(); }

void ProjectController::publish_snapshot() { road_->publish(); }

void ProjectController::republish_snapshot() { road_->republish(); }

// ---- unsaved flag and persistence -----------------------------------------

void ProjectController::mark_save_dirty(bool dirty) {
    ++clean_check_serial_;
    if (dirty) {
        changed_beyond_source_ = true;
    } else {
        clean_source_ = domain::CleanText(doc_model_.shared_source());
        changed_beyond_source_ = false;
    }
    dirty_tracker_.mark(dirty);
}

void ProjectController::set_identity(std::optional<domain::Identity> identity) {
    identity_ = std::move(identity);
}

void ProjectController::set_name(std::optional<std::string> name) { name_ = std::move(name); }

project::Project ProjectController::to_project() const {
    const auto created = doc_model_.created_at() ? *doc_model_.created_at() : domain::utc_now();
    std::vector<domain::WarningCase> cases;
    // The map iterates in ascending id order, so equal states save equal bytes.
    for (const auto& [id, item] : case_store_.live_cases()) cases.push_back(item);
    std::optional<std::string> filename_hint;
    if (doc_model_.current_path()) filename_hint = doc_model_.current_path()->filename().string();
    return project::Project{
        .profile = pipeline_->profile(),
        .profile_version = std::nullopt,
        .language = pipeline_->profile_language(),
        .source_text = doc_model_.shared_source(),
        .source_format = doc_model_.parser_name(),
        .filename_hint = filename_hint,
        .overrides = override_store_.overrides(),
        .warning_cases = std::move(cases),
        .layout = pane_layout_.to_snapshot(),
        .created_at = created,
        .modified_at = std::nullopt,
        .author = identity_,
        .cursor_offset = doc_model_.cursor_offset(),
        .name = name_,
        .assets = assets_,
        .held_assets = carried_members_.held_assets,
        .held_overrides = carried_members_.held_overrides,
        .held_warning_cases = carried_members_.held_warning_cases,
        .held_graphic_edits = carried_members_.held_graphic_edits,
        .unknown_members = carried_members_.document,
        .unknown_source_members = carried_members_.source,
        .unknown_metadata_members = carried_members_.metadata,
    };
}

void ProjectController::load_project(const project::Project& record, const OptionalPath& path) {
    adopt_record(record, path, true);
}

void ProjectController::restore_recovered(const project::Project& record, const OptionalPath& path,
                                          bool save_in_place) {
    adopt_record(record, path, save_in_place);
    // Unsaved work: dirty even when edited back to the recovered text.
    mark_save_dirty(true);
    // What the file held when the lost run opened it is not known.
    disk_state_.reset();
}

void ProjectController::adopt_record(const project::Project& record, const OptionalPath& path,
                                     bool save_in_place) {
    road_->reset(true);
    if (record.profile != pipeline_->profile()) {
        // Built before anything else changes: a failure leaves the previous
        // document in place.
        auto next = rebuilt_pipeline({.profile = record.profile});
        pipeline_ = next;
        road_->set_pipeline(next);
    }
    doc_model_.load(domain::DocumentLoad{
        .path = path,
        .text = record.source_text,
        .parser_name = record.source_format,
        .editable = parser_is_editable(record.source_format),
        .save_in_place = save_in_place,
        .cursor_offset = record.cursor_offset,
        .created_at = record.created_at,
    });
    bind_resolver_path();
    set_assets(record.assets);
    name_ = record.name;
    carried_members_ = {record.unknown_members,          record.unknown_source_members,
                        record.unknown_metadata_members, record.held_assets,
                        record.held_overrides,           record.held_warning_cases,
                        record.held_graphic_edits};
    override_store_.replace(record.overrides);
    domain::CaseMap cases;
    for (const auto& item : record.warning_cases) cases.insert_or_assign(item.case_id, item);
    case_store_.set_all(std::move(cases));
    if (record.author && !identity_) identity_ = record.author;
    if (record.layout) pane_layout_ = features::BraillePaneLayout::from_snapshot(*record.layout);
    recompile_now();
    mark_save_dirty(false);
    remember_disk_state();
    if (record.layout) Q_EMIT layout_restored(pane_layout_);
    Q_EMIT path_changed(path);
    if (!record.held_assets.empty()) Q_EMIT assets_held(held_asset_names());
}

std::size_t ProjectController::held_record_count() const noexcept {
    return carried_members_.held_overrides.size() + carried_members_.held_warning_cases.size() +
           carried_members_.held_graphic_edits.size();
}

std::vector<std::string> ProjectController::held_asset_names() const {
    std::vector<std::string> names;
    names.reserve(carried_members_.held_assets.size());
    for (const auto& [name, held] : carried_members_.held_assets) names.push_back(name);
    return names;
}

void ProjectController::save_to_path(const std::filesystem::path& path) {
    const bool path_changed_now = doc_model_.current_path() != OptionalPath(path);
    const auto suffix = lower_suffix(path);
    const bool to_project_file = suffix == project::KVR_SUFFIX;
    if (!to_project_file && !doc_model_.save_in_place() &&
        names_bound_file(doc_model_.current_path(), path)) {
        throw kelvara::core::ValueError(
            "refusing to overwrite '" + path.filename().string() +
            "': the editor text is a conversion of this file, not its contents — save to .md / "
            ".kvr instead");
    }
    // Write first: nothing below runs when the write fails, so the document
    // stays dirty and bound where it was.
    std::optional<domain::DateTime> written_created_at;
    if (to_project_file) {
        const auto record = to_project();
        project::save_project(record, path);
        written_created_at = record.created_at;
    } else {
        kelvara::core::write_text_atomic(path, doc_model_.source_text());
    }
    if (written_created_at) doc_model_.set_created_at(written_created_at);
    const auto parser = (to_project_file || suffix == ".xml") ? doc_model_.parser_name()
                                                              : project::infer_source_format(path);
    doc_model_.record_save(path, parser);
    bind_resolver_path();
    mark_save_dirty(false);
    remember_disk_state();
    if (path_changed_now) Q_EMIT path_changed(OptionalPath(path));
}

void ProjectController::note_kvr_saved(const std::filesystem::path& path,
                                       const project::Project& record) {
    doc_model_.set_created_at(record.created_at);
    const bool path_changed_now = doc_model_.current_path() != OptionalPath(path);
    doc_model_.record_save(path, doc_model_.parser_name());
    bind_resolver_path();
    mark_save_dirty(false);
    remember_disk_state();
    if (path_changed_now) Q_EMIT path_changed(OptionalPath(path));
}

namespace {

// The file's last write time and size; absent when it cannot be read.
template <typename State>
std::optional<State> disk_state_of(const OptionalPath& path) {
    if (!path) return std::nullopt;
    std::error_code error;
    const auto written = std::filesystem::last_write_time(*path, error);
    if (error) return std::nullopt;
    const std::uintmax_t size = std::filesystem::file_size(*path, error);
    if (error) return std::nullopt;
    return State{.written = written, .size = size};
}

}  // namespace

bool ProjectController::changed_on_disk() const {
    if (!disk_state_) return false;
    const auto now = disk_state_of<DiskState>(doc_model_.current_path());
    // A file removed meanwhile holds nothing a save would write over.
    return now && *now != *disk_state_;
}

void ProjectController::remember_disk_state() {
    disk_state_ = disk_state_of<DiskState>(doc_model_.current_path());
}

void ProjectController::close_file() {
    disk_state_.reset();
    doc_model_.reset();
    bind_resolver_path();
    // The closed document's pictures and display name go with it, so that a
    // document typed next is never saved with them.
    set_assets({});
    name_.reset();
    carried_members_ = {};
    override_store_.replace({});
    case_store_.reset();
    road_->close();
    translation_bus_.clear();
    selection_bus_.clear();
    mark_save_dirty(false);
    Q_EMIT path_changed(std::nullopt);
}

void ProjectController::release() {
    stale_claim_timer_->stop();
    road_->release();
    selection_bus_.release();
}

void ProjectController::connect_status_signals(std::function<void()> on_started,
                                               std::function<void()> on_finished) {
    connect(this, &ProjectController::compile_started, this, std::move(on_started));
    connect(this, &ProjectController::compile_finished, this, std::move(on_finished));
}

}  // namespace kelvara_ide::ui::controllers
