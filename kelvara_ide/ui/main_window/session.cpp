#include "kelvara_ide/ui/main_window/session.hpp"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QList>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QSplitter>
#include <QString>
#include <QThread>
#include <QTimer>
#include <QUndoStack>
#include <algorithm>
#include <exception>
#include <map>
#include <utility>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/pipeline/language_frontends.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/controllers/graphic_bus.hpp"
#include "kelvara_ide/ui/controllers/graphic_controller.hpp"
#include "kelvara_ide/ui/controllers/project_controller.hpp"
#include "kelvara_ide/ui/controllers/selection.hpp"
#include "kelvara_ide/ui/controllers/translation_bus.hpp"
#include "kelvara_ide/ui/features/layout_state.hpp"
#include "kelvara_ide/ui/main_window/blocking_waits.hpp"
#include "kelvara_ide/ui/main_window/compile_status.hpp"
#include "kelvara_ide/ui/panes/builtin/graphic_ir.hpp"
#include "kelvara_ide/ui/panes/builtin/graphic_preview.hpp"
#include "kelvara_ide/ui/panes/builtin/graphic_source.hpp"
#include "kelvara_ide/ui/panes/builtin/ir.hpp"
#include "kelvara_ide/ui/panes/builtin/source.hpp"
#include "kelvara_ide/ui/panes/bus_hooks.hpp"
#include "kelvara_ide/ui/panes/glyph_warmer.hpp"
#include "kelvara_ide/ui/panes/registry.hpp"
#include "kelvara_ide/ui/widgets/guarded.hpp"
#include "kelvara_ide/ui/widgets/widgets.hpp"
#include "kelvara_ide/ui/workers/compile_worker.hpp"
#include "kelvara_ide/ui/workers/thread_reaper.hpp"

namespace kelvara_ide::ui::main_window {

namespace {

Q_LOGGING_CATEGORY(session_log, "kelvara_ide.ui.main_window.session")

using kelvara::core::AssertionFailure;

// How much of the start of a document's text is warmed for the first paint
// (a few screenfuls: the source pane lays out this much and more in the turn
// that shows the document), and at most how many distinct characters.
constexpr std::size_t GLYPH_WARM_TEXT_BYTES = std::size_t{64} << 10;
constexpr qsizetype GLYPH_WARM_MAX_CHARACTERS = 2048;

[[noreturn]] void wrong_kind(std::string_view accessor, std::string_view kind) {
    throw AssertionFailure(std::string(accessor) + " is " + std::string(kind) + "-only");
}

// The personal dictionaries as the pipeline's options take them.
kelvara::pipeline::LooseDict loose_readings(
    const std::optional<kelvara::pipeline::PinyinDict>& dict) {
    kelvara::pipeline::LooseDict out;
    if (!dict) return out;
    out.reserve(dict->size());
    for (const auto& [surface, reading] : *dict) out.emplace_back(surface, reading);
    return out;
}

kelvara::pipeline::LooseDict loose_divisions(
    const std::optional<kelvara::pipeline::SegDict>& dict) {
    kelvara::pipeline::LooseDict out;
    if (!dict) return out;
    out.reserve(dict->size());
    for (const auto& [surface, segments] : *dict) {
        out.emplace_back(surface, kelvara::core::Json(segments));
    }
    return out;
}

kelvara::core::JsonValue features_of(const std::optional<kelvara::core::Json>& features) {
    if (!features || features->is_null() || features->empty()) {
        return kelvara::core::JsonValue::object();
    }
    return kelvara::core::JsonValue(*features);
}

// Runs a slot body; a slot lets no exception through to the toolkit.
constexpr widgets::SlotGuard guarded_slot{session_log, widgets::GuardLevel::critical};

}  // namespace

// ---- construction -----------------------------------------------------------

std::shared_ptr<kelvara::pipeline::Pipeline> session_pipeline(
    const std::string& profile, const DocumentSessionOptions& options) {
    // A tab keeps every compiled block of its document alive.
    kelvara::pipeline::share_common_word_nodes(true);
    return std::make_shared<kelvara::pipeline::Pipeline>(kelvara::pipeline::PipelineOptions{
        .profile = profile,
        .analyzer = options.zh_analyzer.value_or(
            std::string(kelvara::pipeline::PipelineDefaults::analyzer)),
        .resolver = options.pinyin_resolver.value_or(
            std::string(kelvara::pipeline::PipelineDefaults::resolver)),
        .user_pinyin_dict = loose_readings(options.user_pinyin_dict),
        .user_seg_dict = loose_divisions(options.user_seg_dict),
        .profile_features = features_of(options.profile_features),
    });
}

template <class Pane>
Pane* DocumentSession::pane_as(const std::string& pane_id) const {
    const auto found = panes_.find(pane_id);
    return found == panes_.end() ? nullptr : dynamic_cast<Pane*>(found->second);
}

DocumentSession::DocumentSession(std::string profile, DocumentSessionOptions options)
    : kind_(options.kind == SESSION_GRAPHIC_KIND ? SESSION_GRAPHIC_KIND : SESSION_BRAILLE_KIND),
      profile_(std::move(profile)) {
    if (is_graphic()) {
        build_graphic(options.parent);
        return;
    }
    build_braille(options);
}

void DocumentSession::build_braille(const DocumentSessionOptions& options) {
    QWidget* parent = options.parent;
    // An unknown profile or a bad option fails here, before any thread runs.
    pipeline_ = options.pipeline ? options.pipeline : session_pipeline(profile_, options);
    blocking_waits_ = options.blocking_waits;
    compile_worker_ = std::make_unique<workers::CompileWorker>(pipeline_);
    auto* thread = new QThread(parent);
    thread->setObjectName(QStringLiteral("kelvara-compile"));
    compile_thread_ = thread;
    compile_worker_->moveToThread(thread);
    // At the GUI thread's priority: an edit's few blocks compile here at
    // once, and the worker moves every long batch behind the GUI thread.
    thread->start();

    // From here on a failure must not leave the thread running behind a
    // session that never finished building.
    try {
        selection_bus_ = new controllers::SelectionBus(parent);
        translation_bus_ = new controllers::TranslationBus(parent);
        controller_ = new controllers::ProjectController(pipeline_, *translation_bus_,
                                                         *selection_bus_, compile_worker_.get(),
                                                         compile::DEFAULT_DEBOUNCE_MS, parent);
        compile_status_ =
            std::make_unique<CompileStatus>(*controller_, [this] { return in_front_; });
        if (options.layout_state != nullptr) {
            layout_state_ = options.layout_state;
            controller_->set_pane_layout(layout_state_->to_pane_layout());
            // The controller is the context: a connection never outlives it.
            layout_changed_connection_ =
                QObject::connect(layout_state_.data(), &features::LayoutState::changed,
                                 controller_.data(), [this] { on_layout_state_changed(); });
            layout_restored_connection_ = QObject::connect(
                controller_.data(), &controllers::ProjectController::layout_restored,
                controller_.data(), [this](const features::BraillePaneLayout& layout) {
                    on_controller_layout_restored(layout);
                });
        }
        undo_stack_ = new QUndoStack(parent);
        assemble_panes(parent);
        wire_braille_source();
        // Goes with the controller, so it never outlives the panes' document.
        glyph_warmer_ = new panes::GlyphWarmer(controller_.data());
        QObject::connect(controller_.data(), &controllers::ProjectController::path_changed,
                         glyph_warmer_.data(), [this](const OptionalPath& path) {
                             if (path) warm_glyphs();
                         });
    } catch (...) {
        shutdown();
        throw;
    }
}

void DocumentSession::build_graphic(QWidget* parent) {
    // The controller comes first: every graphic pane is fed from its bus
    // while it is built.
    graphic_controller_ = new controllers::GraphicController(parent);
    try {
        assemble_panes(parent);
        wire_graphic_source();
        wire_graphic_ir();
    } catch (...) {
        shutdown();
        throw;
    }
}

// ---- pane assembly ------------------------------------------------------------

void DocumentSession::assemble_panes(QWidget* parent) {
    const auto& registry = panes::pane_registry();
    const auto top_entries = registry.entries(panes::REGION_TOP, kind_);
    const auto bottom_entries = registry.entries(panes::REGION_BOTTOM, kind_);

    // The focus order comes from the entries, whether or not a pane builds.
    focus_pane_ids_.clear();
    for (const auto& entry : top_entries) focus_pane_ids_.push_back(entry->pane_id);
    for (const auto& entry : bottom_entries) focus_pane_ids_.push_back(entry->pane_id);

    const auto fill = [this](const std::vector<panes::PaneEntryPtr>& entries, int size) {
        auto splitter = std::make_unique<QSplitter>(Qt::Horizontal);
        for (const auto& entry : entries) instantiate_pane(*entry, *splitter);
        if (splitter->count() > 0) splitter->setSizes(QList<int>(splitter->count(), size));
        splitter->setChildrenCollapsible(false);
        return splitter;
    };
    auto top = fill(top_entries, TOP_PANE_SIZE);
    auto bottom = fill(bottom_entries, BOTTOM_PANE_SIZE);

    auto* page = new QSplitter(Qt::Vertical, parent);
    widget_ = page;
    if (top->count() > 0) page->addWidget(top.release());
    if (bottom->count() > 0) page->addWidget(bottom.release());
    if (page->count() == 2) page->setSizes({TOP_REGION_SIZE, BOTTOM_REGION_SIZE});
    page->setChildrenCollapsible(false);
}

bool DocumentSession::instantiate_pane(const panes::PaneEntry& entry, QSplitter& splitter) {
    std::unique_ptr<QWidget> content;
    // Only the factory is guarded: a pane that cannot be built is left out
    // and the tab still works without it.
    try {
        if (entry.factory) content = entry.factory();
    } catch (...) {
        return false;
    }
    if (!content) return false;

    auto wrapper =
        std::make_unique<widgets::LabeledPane>(i18n::qtr(entry.title_key), content.get());
    QWidget* pane = content.release();  // the wrapper's layout holds it now
    if (graphic_controller_) {
        panes::attach_pane_buses(pane, {.graphic = &graphic_controller_->bus()});
    } else {
        panes::attach_pane_buses(
            pane, {.selection = selection_bus_.data(), .translation = translation_bus_.data()});
    }
    panes_[entry.pane_id] = pane;
    labeled_panes_[entry.pane_id] = wrapper.get();
    splitter.addWidget(wrapper.release());
    return true;
}

// ---- first paint ----------------------------------------------------------------

panes::GlyphWarmer* DocumentSession::glyph_warmer() const { return glyph_warmer_.data(); }

void DocumentSession::warm_glyphs() {
    if (!glyph_warmer_ || !controller_) return;
    const std::string& text = controller_->source_text();
    // The start of the text: what the first look shows, cut where a
    // character starts.
    std::size_t cut = std::min(text.size(), GLYPH_WARM_TEXT_BYTES);
    while (cut > 0 && cut < text.size() &&
           (static_cast<unsigned char>(text[cut]) & 0xC0U) == 0x80U) {
        --cut;
    }
    const QString characters = panes::distinct_characters(
        QString::fromUtf8(text.data(), static_cast<qsizetype>(cut)), GLYPH_WARM_MAX_CHARACTERS);
    std::vector<panes::GlyphWarmRequest> requests;
    for (const std::string& id : focus_pane_ids_) {
        const auto pane = panes_.find(id);
        if (pane == panes_.end()) continue;
        if (const auto* hook = dynamic_cast<const panes::GlyphWarmHook*>(pane->second)) {
            for (auto& request : hook->glyphs_to_warm(characters)) {
                requests.push_back(std::move(request));
            }
        }
    }
    glyph_warmer_->warm(std::move(requests));
}

// ---- accessors ------------------------------------------------------------------

void DocumentSession::require_braille(std::string_view accessor) const {
    if (!is_braille()) wrong_kind(accessor, SESSION_BRAILLE_KIND);
}

controllers::ProjectController& DocumentSession::controller() const {
    require_braille("controller");
    if (!controller_) throw AssertionFailure("controller used after its tab was shut down");
    return *controller_;
}

workers::CompileWorker& DocumentSession::worker() const {
    require_braille("worker");
    if (!compile_worker_) throw AssertionFailure("worker was handed to the thread reaper");
    return *compile_worker_;
}

QThread* DocumentSession::compile_thread() const {
    require_braille("compile_thread");
    return compile_thread_.data();
}

controllers::SelectionBus& DocumentSession::selection_bus() const {
    require_braille("selection_bus");
    if (!selection_bus_) throw AssertionFailure("selection_bus used after its tab was shut down");
    return *selection_bus_;
}

controllers::TranslationBus& DocumentSession::translation_bus() const {
    require_braille("translation_bus");
    if (!translation_bus_) {
        throw AssertionFailure("translation_bus used after its tab was shut down");
    }
    return *translation_bus_;
}

QUndoStack& DocumentSession::undo_stack() const {
    require_braille("undo_stack");
    if (!undo_stack_) throw AssertionFailure("undo_stack used after its tab was shut down");
    return *undo_stack_;
}

const std::shared_ptr<const kelvara::pipeline::Pipeline>& DocumentSession::pipeline() const {
    return controller().pipeline();
}

controllers::GraphicController& DocumentSession::graphic_controller() const {
    if (!is_graphic()) wrong_kind("graphic_controller", SESSION_GRAPHIC_KIND);
    if (!graphic_controller_) {
        throw AssertionFailure("graphic_controller used after its tab was shut down");
    }
    return *graphic_controller_;
}

DocumentSignals& DocumentSession::doc_controller() const {
    if (graphic_controller_) return *graphic_controller_;
    if (controller_) return *controller_;
    throw AssertionFailure("");
}

std::optional<std::string> DocumentSession::document_name() const {
    if (is_graphic()) return graphic_controller().name();
    return controller().name();
}

// ---- the tab's own panes ------------------------------------------------------------

std::optional<std::int64_t> DocumentSession::source_caret() const {
    const auto* source = pane_as<panes::builtin::SourcePane>(BRAILLE_SOURCE_PANE_ID);
    if (source == nullptr) return std::nullopt;
    return source->cursor_offset();
}

bool DocumentSession::edit_shown_source(const std::string& shown, std::int64_t start,
                                        std::int64_t end, const std::string& text) {
    auto* source = pane_as<panes::builtin::SourcePane>(BRAILLE_SOURCE_PANE_ID);
    if (source == nullptr || source->isReadOnly() || source->plain_text() != shown) return false;
    return source->replace_span(start, end, text);
}

std::optional<bool> DocumentSession::goto_heading(bool forward) {
    auto* source = pane_as<panes::builtin::SourcePane>(BRAILLE_SOURCE_PANE_ID);
    const QWidget* focused = QApplication::focusWidget();
    if (source != nullptr && focused != nullptr &&
        (focused == source || source->isAncestorOf(focused))) {
        return source->goto_heading(forward);
    }
    auto* ir = pane_as<panes::builtin::IrPane>(BRAILLE_IR_PANE_ID);
    if (ir == nullptr) return std::nullopt;
    return ir->goto_heading(forward);
}

bool DocumentSession::focus_source_at_span(const kelvara::core::Span& shown, SourceJumpDone done) {
    return schedule_source_jump(pane_as<panes::builtin::SourcePane>(BRAILLE_SOURCE_PANE_ID), shown,
                                std::move(done));
}

SourceJumpTarget* WindowContext::source_jump_target(DocumentSession& session) const {
    return &session;
}

bool DocumentSession::locate_music_measure(const std::string& part_id,
                                           const std::string& measure_number) {
    return locate_music_measure_in(pane_as<panes::builtin::IrPane>(BRAILLE_IR_PANE_ID), part_id,
                                   measure_number);
}

std::vector<mapping::IrTreeNode> DocumentSession::selected_ir_nodes() const {
    return selected_nodes_of(pane_as<panes::builtin::IrPane>(BRAILLE_IR_PANE_ID));
}

bool DocumentSession::announce_from_ir(const QString& message) {
    return announce_from(pane_as<panes::builtin::IrPane>(BRAILLE_IR_PANE_ID), message);
}

IrPaneTarget* WindowContext::ir_pane_target(DocumentSession& session) const { return &session; }

// ---- the window's connections while the tab is in front -----------------------------

void DocumentSession::hold_front_connection(QMetaObject::Connection connection) {
    if (connection) front_connections_.push_back(std::move(connection));
}

void DocumentSession::release_front_connections() {
    for (const QMetaObject::Connection& connection : std::exchange(front_connections_, {})) {
        QObject::disconnect(connection);
    }
    in_front_ = false;
}

// ---- compile waits ------------------------------------------------------------------

void DocumentSession::wait_for_compile(int timeout_ms) {
    require_braille("wait_for_compile");
    if (controller().is_busy()) run_compile_wait(timeout_ms, /*until_idle=*/true);
}

void DocumentSession::wait_for_running_compile(int timeout_ms) {
    require_braille("wait_for_running_compile");
    if (controller().is_compiling()) run_compile_wait(timeout_ms, /*until_idle=*/false);
}

void DocumentSession::wait_for_compile_after_change() {
    if (shut_) return;
    if (in_front_) {
        wait_for_running_compile();
    } else {
        wait_for_compile();
    }
}

void DocumentSession::when_compiled(std::function<void(bool)> then) {
    compile_status().when_compiled(std::move(then));
}

CompileStatus& DocumentSession::compile_status() const {
    require_braille("compile_status");
    return *compile_status_;
}

void DocumentSession::run_compile_wait(int timeout_ms, bool until_idle) {
    controllers::ProjectController& controller = this->controller();
    // Only locals from here on: the tab may be shut while the loop runs.
    QPointer<controllers::ProjectController> watched(&controller);
    BlockingWaits* waits = blocking_waits_.data();
    auto* loop = new QEventLoop(waits);
    QObject::connect(&controller, &controllers::ProjectController::compile_finished, loop,
                     &QEventLoop::quit);
    auto* limit = new QTimer(waits);
    limit->setSingleShot(true);
    QObject::connect(limit, &QTimer::timeout, loop, &QEventLoop::quit);
    limit->start(timeout_ms);
    QTimer* poll = nullptr;
    if (until_idle) {
        poll = new QTimer(waits);
        poll->setInterval(COMPILE_WAIT_POLL_MS);
        QObject::connect(poll, &QTimer::timeout, loop, [watched, loop] {
            if (watched == nullptr || !watched->is_busy()) loop->quit();
        });
        poll->start();
    }
    const auto clean_up = qScopeGuard([&] {
        limit->stop();
        if (poll != nullptr) {
            poll->stop();
            poll->deleteLater();
        }
        if (watched != nullptr) {
            QObject::disconnect(watched, &controllers::ProjectController::compile_finished, loop,
                                &QEventLoop::quit);
        }
        limit->deleteLater();
        loop->deleteLater();
    });
    const BlockingWaits::Scope scope(waits, loop);
    loop->exec();
}

void DocumentSession::retranslate_panes() {
    std::map<std::string, std::string> title_keys;
    for (const panes::PaneEntryPtr& entry : panes::pane_registry().entries()) {
        if (entry != nullptr) title_keys.emplace(entry->pane_id, entry->title_key);
    }
    for (const auto& [id, wrapper] : labeled_panes_) {
        const auto found = title_keys.find(id);
        if (found != title_keys.end() && wrapper != nullptr) {
            wrapper->set_label_text(i18n::qtr(found->second));
        }
    }
    for (const auto& [id, pane] : panes_) {
        if (pane != nullptr) panes::retranslate_pane(pane);
    }
}

// ---- the tab surface ----------------------------------------------------------------

QWidget* DocumentSession::widget() const { return widget_.data(); }

OptionalPath DocumentSession::current_path() const {
    if (is_graphic()) return graphic_controller().current_path();
    return controller().current_path();
}

bool DocumentSession::is_dirty() const {
    if (is_graphic()) return graphic_controller().is_dirty();
    return controller().is_dirty();
}

std::string_view DocumentSession::current_format() const {
    if (is_graphic()) return graphic_controller().current_format();
    return controller().current_format();
}

DocumentSignals* DocumentSession::document_signals() const { return &doc_controller(); }

void DocumentSession::save_to_path(const std::filesystem::path& path) {
    if (is_graphic()) {
        graphic_controller().save_to_path(path);
    } else {
        controller().save_to_path(path);
    }
}

domain::project::Project DocumentSession::to_project() const {
    if (is_graphic()) return graphic_controller().to_project();
    return controller().to_project();
}

// ---- document hooks -------------------------------------------------------------------

void DocumentSession::note_kvr_saved(const std::filesystem::path& path,
                                     const domain::project::Project& project) {
    if (is_graphic()) {
        graphic_controller().note_kvr_saved(path, project);
    } else {
        controller().note_kvr_saved(path, project);
    }
}

void DocumentSession::load_project(const domain::project::Project& project,
                                   const OptionalPath& path) {
    graphic_controller().load_project(project, path);
}

void DocumentSession::load_source(const std::string& text, const std::string& source_type) {
    graphic_controller().load_source(text, source_type);
}

void DocumentSession::adopt_project_path(const std::filesystem::path& path) {
    graphic_controller().adopt_project_path(path);
}

void DocumentSession::set_identity(std::optional<domain::Identity> identity) {
    if (!is_braille()) return;
    controller().set_identity(std::move(identity));
}

// ---- layout synchronisation ---------------------------------------------------------------

void DocumentSession::on_layout_state_changed() {
    guarded_slot("forwarding the window layout", [this] {
        if (!layout_state_ || !controller_) return;
        // A layout adopted from a project file re-renders the other tabs
        // without marking them dirty; a user's change marks project tabs.
        controller_->set_pane_layout(layout_state_->to_pane_layout(),
                                     !layout_state_->adopting_from_file());
    });
}

void DocumentSession::on_controller_layout_restored(const features::BraillePaneLayout& layout) {
    guarded_slot("adopting a restored layout", [this, &layout] {
        if (!layout_state_) return;
        layout_state_->sync_from_pane_layout(layout);
    });
}

// ---- shutdown ---------------------------------------------------------------------------

DocumentSession::~DocumentSession() {
    if (shut_) return;
    try {
        shutdown();
    } catch (const std::exception& error) {
        qCCritical(session_log).noquote()
            << QStringLiteral("closing a tab failed: %1").arg(QString::fromUtf8(error.what()));
    } catch (...) {
        qCCritical(session_log) << "closing a tab failed";
    }
}

void DocumentSession::shutdown() {
    if (shut_) return;
    shut_ = true;
    if (is_graphic()) {
        shutdown_graphic();
    } else {
        shutdown_braille();
    }
}

void DocumentSession::shutdown_graphic() {
    // No compile may start between the close and the deferred deletion.
    if (graphic_controller_) graphic_controller_->release();
    if (widget_) widget_->deleteLater();
    if (graphic_controller_) graphic_controller_->deleteLater();
}

// ---- pane wiring ------------------------------------------------------------------------

void DocumentSession::wire_braille_source() {
    using panes::builtin::SourcePane;
    // A replacement source pane without the edit signal keeps its edits.
    auto* source = pane_as<SourcePane>(BRAILLE_SOURCE_PANE_ID);
    if (source == nullptr) return;
    auto* controller = controller_.data();
    // The tab's own controller, whether or not the tab is in front: a
    // write-back from a figure tab edits this pane while that tab is active.
    source_edits_connection_ = QObject::connect(
        source, &SourcePane::text_edited, controller,
        [controller](const std::string& text, std::int64_t cursor,
                     const domain::SourceChange& change,
                     const std::shared_ptr<const kelvara_ide::core::EditableText>& held) {
            guarded_slot("source edit",
                         [&] { controller->apply_source_change(text, cursor, change, held); });
        });
}

void DocumentSession::wire_graphic_source() {
    using panes::builtin::GraphicSourcePane;
    auto* source = pane_as<GraphicSourcePane>(GRAPHIC_SOURCE_PANE_ID);
    if (source == nullptr) return;
    auto* figure = graphic_controller_.data();
    QObject::connect(
        source, &GraphicSourcePane::source_edited, figure, [figure](const std::string& text) {
            guarded_slot("taking the figure's source", [&] { figure->set_source(text); });
        });
    QObject::connect(source, &GraphicSourcePane::source_type_changed, figure,
                     [figure](const std::string& source_type) {
                         guarded_slot("choosing the source type",
                                      [&] { figure->set_source_type(source_type); });
                     });
    QObject::connect(source, &GraphicSourcePane::tactile_profile_changed, figure,
                     [figure](const std::string& profile) {
                         guarded_slot("choosing the tactile profile",
                                      [&] { figure->set_tactile_profile(profile); });
                     });
    QObject::connect(source, &GraphicSourcePane::label_profile_changed, figure,
                     [figure](const std::optional<std::string>& profile) {
                         guarded_slot("choosing the label profile",
                                      [&] { figure->set_label_profile(profile); });
                     });
}

void DocumentSession::wire_graphic_ir() {
    using panes::builtin::GraphicIrPane;
    using panes::builtin::GraphicPreviewPane;
    using panes::builtin::GraphicSourcePane;
    auto* tree = pane_as<GraphicIrPane>(GRAPHIC_IR_PANE_ID);
    if (tree == nullptr) return;
    auto* figure = graphic_controller_.data();
    QObject::connect(
        tree, &GraphicIrPane::source_edited, figure, [figure](const std::string& svg_text) {
            guarded_slot("taking a structured edit", [&] { figure->set_svg_source(svg_text); });
        });
    QObject::connect(tree, &GraphicIrPane::element_edited, figure,
                     [figure](const std::string& gid, const std::string& tag,
                              const std::vector<std::string>& changed) {
                         guarded_slot("recording an element edit",
                                      [&] { figure->record_edit(gid, tag, changed); });
                     });

    // The tree cursor highlights its element in the dots and in the text;
    // the caret in either selects the element in the tree.
    const auto select_in_tree = [tree](const std::optional<std::string>& gid) {
        guarded_slot("selecting an element", [&] { tree->select_element(gid); });
    };
    if (auto* preview = pane_as<GraphicPreviewPane>(GRAPHIC_PREVIEW_PANE_ID)) {
        QObject::connect(tree, &GraphicIrPane::element_highlighted, preview,
                         [preview](const std::optional<std::string>& gid) {
                             guarded_slot("highlighting an element",
                                          [&] { preview->highlight_element(gid); });
                         });
        QObject::connect(preview, &GraphicPreviewPane::element_at_cursor, tree, select_in_tree);
    }
    if (auto* source = pane_as<GraphicSourcePane>(GRAPHIC_SOURCE_PANE_ID)) {
        QObject::connect(tree, &GraphicIrPane::element_highlighted, source,
                         [source](const std::optional<std::string>& gid) {
                             guarded_slot("highlighting an element",
                                          [&] { source->highlight_element(gid); });
                         });
        QObject::connect(source, &GraphicSourcePane::element_at_cursor, tree, select_in_tree);
    }
}

void DocumentSession::shutdown_braille() {
    // Each on its own: one that is already gone does not keep the other.
    QObject::disconnect(layout_changed_connection_);
    QObject::disconnect(layout_restored_connection_);
    // The pane goes later than the tab: nothing it still says reaches the
    // released controller.
    QObject::disconnect(source_edits_connection_);

    // Waits on this tab's compile end with the close.
    if (compile_status_) compile_status_->close();
    // The compile caches and the last snapshot go now, not with the window.
    if (controller_) controller_->release();
    // Nothing of this tab is painted any more, and the controller, which
    // outlives the session until its deferred deletion, calls nothing here.
    if (glyph_warmer_) {
        glyph_warmer_->cancel();
        if (controller_)
            QObject::disconnect(controller_.data(), nullptr, glyph_warmer_.data(), nullptr);
    }

    bool adopted = false;
    if (QThread* thread = compile_thread_.data()) {
        thread->quit();
        if (!thread->wait(QDeadlineTimer(COMPILE_THREAD_STOP_WAIT_MS))) {
            qCWarning(session_log,
                      "compile thread still busy 2s after tab close; adopting it until it "
                      "finishes on its own");
            // Never terminated: the reaper keeps thread and worker alive until
            // the block in progress returns.
            workers::thread_reaper().adopt(thread, compile_worker_.release());
            adopted = true;
        }
    }

    if (widget_) widget_->deleteLater();
    if (!adopted && compile_thread_) compile_thread_->deleteLater();
    if (controller_) controller_->deleteLater();
    if (selection_bus_) selection_bus_->deleteLater();
    if (translation_bus_) translation_bus_->deleteLater();
    if (undo_stack_) undo_stack_->deleteLater();
    // The worker is not scheduled: its thread's event loop has stopped, so a
    // deferred deletion would never run. It goes with the session.
}

}  // namespace kelvara_ide::ui::main_window
