#pragma once
// DocumentSession: everything one document tab holds. Each tab of the main
// window owns exactly one session; sessions share nothing but the window's
// live layout state.
//
// A session is of one of two kinds, fixed at construction:
//  - braille (the default): a pipeline, a compile worker on a thread of its
//    own, a selection bus and a translation bus, a project controller that
//    owns the document and drives its incremental compile, an undo stack for
//    the override commands, and the braille panes;
//  - graphic: a graphic controller that compiles one figure on the GUI
//    thread and publishes on its own graphic bus, and the graphic panes. No
//    pipeline, thread, buses of its own, undo stack or layout state.
//
// The tab surface (TabSession) forwards to whichever controller the kind
// has. Handles that belong to one kind only are reached through accessors
// that throw kelvara::core::AssertionFailure naming the accessor ("controller
// is braille-only", ...) on the other kind: that is a defect in the caller,
// which gates such paths by kind().
//
// Panes come from the pane registry, region "top" then "bottom", filtered by
// the kind and in the registry's order. A pane whose factory throws is left
// out silently (its id stays in focus_pane_ids). The session hands its buses
// to the panes by the hooks they offer and wires the rest of its panes once,
// for its whole life: a braille session's source edits go to its own
// controller, whether or not the tab is in front, and a graphic session's
// panes go to its controller and to each other. The window wires only what
// reaches itself: a tab's titles, and a braille tab's override and
// warning-case gestures (acting only while it is in front), once, when the
// tab is built; the status only for the active tab. The window's commands
// and flows act on a tab's panes (the caret, an edit of the shown text, the
// heading step, a jump into the source, the IR pane's measure, selection and
// hints) and wait on its compile by asking the session, never by reaching
// for the pane or loop in front.
//
// Ownership. The compile thread, the buses, the controllers, the undo stack
// and the page widget are Qt children of `parent` (the window), so shutdown()
// schedules their deletion. The compile worker has no Qt parent: the session
// owns it, or the thread reaper does together with a thread that outlives
// the tab. The session itself is a plain object owned by the window.
//
// Layout. A braille session given the window's LayoutState forwards each of
// its changes to the controller (without the dirty mark while the state is
// adopting a project's saved layout) and hands a layout the controller
// restored from a project back to the state. Neither direction can restart
// the other: the controller ignores an equal layout and never announces one
// it was given, and the state is silent when nothing moves.
//
// First paint. Whenever a braille session's document gets a path (a file
// opened, a project loaded), the characters of the start of its text, and
// what else the panes will draw, are laid out ahead in idle turns by the
// session's GlyphWarmer, while the compile runs; each pane names what it
// draws through its GlyphWarmHook.
//
// GUI thread only; every connection the session makes is direct. The only
// other thread is the braille session's compile thread, which the session
// never calls into.
#include <QMetaObject>
#include <QPointer>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
// The options hold feature overrides by value.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvara/core/json.hpp"
#include "kelvara/pipeline/fingerprint.hpp"
#include "kelvara_ide/domain/identity.hpp"
#include "kelvara_ide/domain/project.hpp"
#include "kelvara_ide/ui/main_window/context.hpp"
#include "kelvara_ide/ui/main_window/inline_figure_flow.hpp"
#include "kelvara_ide/ui/main_window/ir_target.hpp"
#include "kelvara_ide/ui/main_window/source_jump.hpp"
#include "kelvara_ide/ui/shared/tab_session.hpp"

class QSplitter;
class QThread;
class QUndoStack;
class QWidget;

namespace kelvara::pipeline {
class Pipeline;
}  // namespace kelvara::pipeline

namespace kelvara_ide::ui::controllers {
class GraphicController;
class ProjectController;
class SelectionBus;
class TranslationBus;
}  // namespace kelvara_ide::ui::controllers

namespace kelvara_ide::ui::features {
class LayoutState;
struct BraillePaneLayout;
}  // namespace kelvara_ide::ui::features

namespace kelvara_ide::ui::panes {
class GlyphWarmer;
struct PaneEntry;
}  // namespace kelvara_ide::ui::panes

namespace kelvara_ide::ui::workers {
class CompileWorker;
}  // namespace kelvara_ide::ui::workers

namespace kelvara_ide::ui::main_window {

class BlockingWaits;
class CompileStatus;

// The two document kinds.
inline constexpr std::string_view SESSION_BRAILLE_KIND = "braille";
inline constexpr std::string_view SESSION_GRAPHIC_KIND = "graphic";

// The braille pane whose edits the session hands to its controller, and the
// tree the heading moves fall back to.
inline constexpr const char* BRAILLE_SOURCE_PANE_ID = "source";
inline constexpr const char* BRAILLE_IR_PANE_ID = "ir";
// The graphic panes the session wires to its controller and to each other.
inline constexpr const char* GRAPHIC_SOURCE_PANE_ID = "graphic_source";
inline constexpr const char* GRAPHIC_IR_PANE_ID = "graphic_ir";
inline constexpr const char* GRAPHIC_PREVIEW_PANE_ID = "graphic_preview";

// How often a compile wait looks whether the tab has gone idle.
inline constexpr int COMPILE_WAIT_POLL_MS = 20;

// How long shutdown waits for the compile thread before handing it to the
// thread reaper.
inline constexpr int COMPILE_THREAD_STOP_WAIT_MS = 2000;

// The initial sizes of the page's splitters.
inline constexpr int TOP_PANE_SIZE = 400;
inline constexpr int BOTTOM_PANE_SIZE = 600;
inline constexpr int TOP_REGION_SIZE = 560;
inline constexpr int BOTTOM_REGION_SIZE = 240;

// The named options of a session. The engine options are the braille kind's
// only; a graphic session ignores them and the layout state.
struct DocumentSessionOptions {
    // "graphic" selects the graphic kind; anything else is braille.
    std::string kind{SESSION_BRAILLE_KIND};
    // Qt parent of the session's Qt objects (the window); may be null.
    QWidget* parent = nullptr;
    // The window's live layout, shared by every braille tab; not owned.
    features::LayoutState* layout_state = nullptr;
    // The window's record of its blocking waits, where the tab's compile
    // waits register; not owned. Null: they are nobody's to end.
    BlockingWaits* blocking_waits = nullptr;
    // Absent: "auto".
    std::optional<std::string> zh_analyzer = std::nullopt;
    // Absent: "auto".
    std::optional<std::string> pinyin_resolver = std::nullopt;
    // Personal readings (surface -> reading); absent: none.
    std::optional<kelvara::pipeline::PinyinDict> user_pinyin_dict = std::nullopt;
    // Personal word divisions (surface -> segments); absent: none.
    std::optional<kelvara::pipeline::SegDict> user_seg_dict = std::nullopt;
    // Profile feature overrides, dotted name -> scalar (an object); absent:
    // none.
    std::optional<kelvara::core::Json> profile_features = std::nullopt;
    // A braille pipeline built beforehand by session_pipeline for this
    // session's profile and these options (a project file of many documents
    // builds its tabs' pipelines on several threads at once); null: the
    // session builds its own.
    std::shared_ptr<kelvara::pipeline::Pipeline> pipeline = nullptr;
};

// The pipeline a braille session of `profile` and `options` compiles with.
// Reads only its arguments, so it may run on any thread; raises what the
// pipeline raises (an unknown profile, a bad option).
std::shared_ptr<kelvara::pipeline::Pipeline> session_pipeline(
    const std::string& profile, const DocumentSessionOptions& options);

class DocumentSession final : public TabSession, public SourceJumpTarget, public IrPaneTarget {
  public:
    // Builds the tab. For the braille kind a pipeline error (an unknown
    // profile, a bad option) propagates before any thread exists; an error
    // while building the controller, the buses, the splitters or a pane's
    // label, wrapper or bus attachment propagates too, after what was
    // already built has been torn down again.
    explicit DocumentSession(std::string profile, DocumentSessionOptions options = {});
    // Runs shutdown() when nobody did, so the worker is never destroyed under
    // a running thread.
    ~DocumentSession() override;
    DocumentSession(const DocumentSession&) = delete;
    DocumentSession& operator=(const DocumentSession&) = delete;

    // ---- accessors ------------------------------------------------------------
    // "braille" or "graphic".
    std::string_view kind() const noexcept { return kind_; }
    bool is_braille() const noexcept { return kind_ == SESSION_BRAILLE_KIND; }
    bool is_graphic() const noexcept { return kind_ == SESSION_GRAPHIC_KIND; }
    // The profile the tab was created with; replacing the controller's
    // pipeline never changes it.
    const std::string& initial_profile() const noexcept { return profile_; }
    // Pane ids in Ctrl+1..N and F6 focus order, taken from the registry
    // before any pane was built.
    const std::vector<std::string>& focus_pane_ids() const noexcept { return focus_pane_ids_; }
    // The live maps (not copies) of every pane that was built.
    PaneMap& panes() noexcept { return panes_; }
    const PaneMap& panes() const noexcept { return panes_; }
    LabeledPaneMap& labeled_panes() noexcept { return labeled_panes_; }
    const LabeledPaneMap& labeled_panes() const noexcept { return labeled_panes_; }

    // Braille only ("<name> is braille-only" otherwise).
    controllers::ProjectController& controller() const;
    workers::CompileWorker& worker() const;
    // Null once the thread object is gone (destroyed by its parent or by the
    // reaper).
    QThread* compile_thread() const;
    controllers::SelectionBus& selection_bus() const;
    controllers::TranslationBus& translation_bus() const;
    QUndoStack& undo_stack() const;
    // The controller's current pipeline: after a profile or frontend change
    // the replacement, not the one built here.
    const std::shared_ptr<const kelvara::pipeline::Pipeline>& pipeline() const;

    // ---- compile waits ------------------------------------------------------------
    // Both pump events in a nested loop, registered in the window's
    // BlockingWaits while it runs, so anything (a window close, which ends
    // the innermost wait, included) may happen while they wait. Braille only.
    //
    // Until the tab is idle, or the time runs out: returns when the batch in
    // flight, or the one an edit has scheduled, finishes, or once nothing is
    // left to compile; at once when the tab is idle.
    void wait_for_compile(int timeout_ms = DEFAULT_COMPILE_WAIT_MS);
    // Until the batch in flight finishes, or the time runs out; at once when
    // none runs (a batch only scheduled is not waited for: flush first).
    void wait_for_running_compile(int timeout_ms = DEFAULT_COMPILE_WAIT_MS);
    // The wait after an open, a profile switch or a merge: in front, for the
    // batch in flight (the user may switch tabs while a wait pumps events);
    // behind, until the tab is idle. Nothing once the tab has closed.
    void wait_for_compile_after_change();
    // Runs `then` once the tab's compile has ended, without a loop of its
    // own; with false when the tab closed first (CompileStatus::when_compiled).
    void when_compiled(std::function<void(bool)> then);
    // The tab's own record of its compiles (braille only).
    CompileStatus& compile_status() const;

    // What lays out the panes' first glyphs ahead; null for a graphic tab
    // and once the tab is shut.
    panes::GlyphWarmer* glyph_warmer() const;
    // Hands the panes' glyphs for the start of the document's text to the
    // warmer, replacing what it still had to do (see the class comment).
    void warm_glyphs();

    // Graphic only ("graphic_controller is graphic-only" otherwise).
    controllers::GraphicController& graphic_controller() const;

    // ---- the tab's own panes, for the window's commands --------------------------
    // The source pane's caret (code points); absent without a source pane.
    std::optional<std::int64_t> source_caret() const;
    // Replaces [start, end) of the source pane's text with `text` as one edit
    // of the pane (one step of its undo history), which reaches the
    // controller as typing does. False, with nothing changed, without a
    // source pane, when it is read-only or when it does not show `shown`.
    bool edit_shown_source(const std::string& shown, std::int64_t start, std::int64_t end,
                           const std::string& text);
    // Moves to the next (forward) or previous heading in the source pane
    // when the keyboard focus is inside it, else in the IR pane: whether the
    // caret moved, or absent when that pane is not there.
    std::optional<bool> goto_heading(bool forward);
    // Jumps to `shown` in this tab's own source pane (see SourceJumpTarget);
    // false for a graphic tab.
    bool focus_source_at_span(const kelvara::core::Span& shown, SourceJumpDone done) override;
    // This tab's own IR pane (see IrPaneTarget); nothing for a graphic tab.
    bool locate_music_measure(const std::string& part_id,
                              const std::string& measure_number) override;
    std::vector<mapping::IrTreeNode> selected_ir_nodes() const override;
    bool announce_from_ir(const QString& message) override;

    // Relabels the pane captions in the current interface language, with the
    // title keys the registry holds now, then lets each pane relabel itself
    // (its RetranslateHook).
    void retranslate_panes();

    // ---- the window's connections while the tab is in front -------------------
    // Keeps `connection` until release_front_connections, which cuts every
    // one held (an invalid one, a connection that already existed, is not
    // kept); the window calls it when the tab leaves the front or closes.
    void hold_front_connection(QMetaObject::Connection connection);
    void release_front_connections();
    // Whether the tab is the window's active one: the window says so as it
    // wires the tab's front connections, and release_front_connections ends
    // it.
    void come_to_front() noexcept { in_front_ = true; }
    bool in_front() const noexcept { return in_front_; }

    // ---- a graphic tab opened on a figure of another tab ----------------------
    // The figure this tab edits; null for a tab not opened on one.
    InlineFigureLink* figure_link() noexcept { return figure_link_ ? &*figure_link_ : nullptr; }
    const InlineFigureLink* figure_link() const noexcept {
        return figure_link_ ? &*figure_link_ : nullptr;
    }
    void link_figure(InlineFigureLink link) { figure_link_ = std::move(link); }
    // Forgets `origin` as the figure's document, which is about to go: the
    // tab then keeps refusing its write-back.
    void forget_figure_origin(const DocumentSession& origin) noexcept {
        if (figure_link_ && figure_link_->origin == &origin) figure_link_->origin = nullptr;
    }

    // The document's display name inside a multi-document project; absent
    // for a standalone file.
    std::optional<std::string> document_name() const;

    // ---- TabSession -----------------------------------------------------------
    QWidget* widget() const override;
    OptionalPath current_path() const override;
    bool is_dirty() const override;
    std::string_view current_format() const override;
    // The document controller itself: its own dirty_changed and path_changed.
    DocumentSignals* document_signals() const override;
    void shutdown() override;
    void save_to_path(const std::filesystem::path& path) override;
    domain::project::Project to_project() const override;

    // ---- document hooks -------------------------------------------------------
    // A project-file write the window performed for a bundle: rebinds and
    // clears the dirty flag; writes nothing.
    void note_kvr_saved(const std::filesystem::path& path, const domain::project::Project& project);
    // Graphic only: restores a figure's project (then recompiles).
    void load_project(const domain::project::Project& project, const OptionalPath& path);
    // Graphic only: raw source as a fresh untitled figure (then recompiles).
    void load_source(const std::string& text, const std::string& source_type = "svg");
    // Graphic only: binds the unsaved figure to an existing project file and
    // marks it dirty; no write, no reload.
    void adopt_project_path(const std::filesystem::path& path);
    // Braille: the identity stamped on saves. Graphic: nothing.
    void set_identity(std::optional<domain::Identity> identity);

  private:
    void build_braille(const DocumentSessionOptions& options);
    void build_graphic(QWidget* parent);
    // The page widget of either kind from the registry's entries.
    void assemble_panes(QWidget* parent);
    // One pane into `splitter`; false when its factory threw.
    bool instantiate_pane(const panes::PaneEntry& entry, QSplitter& splitter);
    void wire_braille_source();
    void wire_graphic_source();
    void wire_graphic_ir();
    // The built pane `pane_id` when it is a `Pane`, else null.
    template <class Pane>
    Pane* pane_as(const std::string& pane_id) const;

    // One nested loop until the controller ends a batch or the time runs
    // out; `until_idle` also ends it once the controller is idle or gone.
    void run_compile_wait(int timeout_ms, bool until_idle);

    void on_layout_state_changed();
    void on_controller_layout_restored(const features::BraillePaneLayout& layout);

    // The graphic controller when there is one, else the project controller.
    DocumentSignals& doc_controller() const;
    void require_braille(std::string_view accessor) const;
    void shutdown_braille();
    void shutdown_graphic();

    std::string kind_;
    std::string profile_;
    QPointer<controllers::GraphicController> graphic_controller_;
    std::shared_ptr<kelvara::pipeline::Pipeline> pipeline_;
    std::unique_ptr<workers::CompileWorker> compile_worker_;
    QPointer<QThread> compile_thread_;
    QPointer<controllers::SelectionBus> selection_bus_;
    QPointer<controllers::TranslationBus> translation_bus_;
    QPointer<controllers::ProjectController> controller_;
    QPointer<QUndoStack> undo_stack_;
    QPointer<panes::GlyphWarmer> glyph_warmer_;
    std::vector<std::string> focus_pane_ids_;
    QPointer<features::LayoutState> layout_state_;
    QPointer<BlockingWaits> blocking_waits_;
    std::unique_ptr<CompileStatus> compile_status_;
    PaneMap panes_;
    LabeledPaneMap labeled_panes_;
    QPointer<QSplitter> widget_;
    bool shut_ = false;
    QMetaObject::Connection layout_changed_connection_;
    QMetaObject::Connection layout_restored_connection_;
    QMetaObject::Connection source_edits_connection_;
    std::optional<InlineFigureLink> figure_link_;
    std::vector<QMetaObject::Connection> front_connections_;
    bool in_front_ = false;
};

}  // namespace kelvara_ide::ui::main_window
