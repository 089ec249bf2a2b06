#pragma once
// The compile road of one braille tab, from an edit of its document to the
// snapshot every pane shows: the one header of the compile module.
//
// An edit enters by `apply_edit`; what comes out is `snapshot_published`,
// one immutable TranslationSnapshot per finished compile. In between run
// four stages, each in the module's internal/ folder and reached by nothing
// outside it:
//   parse     the source again, only the edited stretch when the last parse
//             allows (internal/plan_stage.hpp);
//   plan      each top-level block keyed by its hash salted with its
//             overrides, the slots the block cache fills at once, the rest a
//             batch for the worker, the cursor's block first
//             (internal/plan_stage.hpp, internal/compile_stage.hpp);
//   compile   the batch on the worker, results back one per block
//             (internal/compile_stage.hpp);
//   assemble  the slots, the overrides re-anchored and the warning cases
//             joined into the snapshot, which is published
//             (internal/assemble_stage.hpp).
//
// Snapshots travel as std::shared_ptr<const TranslationSnapshot>: every
// subscriber gets the same object, never a copy, and a snapshot lives as
// long as its last holder. Braille is held only in compact form; a full
// translation result with cells is rebuilt on request by `result`.
//
// GUI thread only; the worker may live on its own thread.
#include <QObject>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvara/core/warning.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/pipeline/results.hpp"
#include "kelvara_ide/core/shared_text.hpp"
#include "kelvara_ide/domain/document_model.hpp"
#include "kelvara_ide/domain/override_store.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/domain/warning_cases.hpp"
#include "kelvara_ide/ui/features/layout_state.hpp"
#include "kelvara_ide/ui/mapping/mapping.hpp"
#include "kelvara_ide/ui/workers/compile_worker.hpp"

namespace kelvara_ide::ui::compile {

using workers::PipelinePtr;

// The debounce the studio's tabs compile with, in milliseconds.
inline constexpr int DEFAULT_DEBOUNCE_MS = 300;

struct TranslationSnapshot {
    // The compiled document; absent only in the empty snapshot.
    std::shared_ptr<const kelvara::ir::DocumentIR> ir = nullptr;
    // Leaf i belongs to braille block i of `layout`.
    std::vector<mapping::LeafBlock> leaves{};
    // One top-level IR tree row per block of `ir`.
    std::vector<mapping::IrTreeNode> ir_roots{};
    // The laid-out braille in compact form.
    mapping::CompactLayoutPtr layout = nullptr;
    // Spans in document display coordinates (offsets into doc_text()).
    std::vector<kelvara::core::Warning> warnings{};
    // The raw source as the user edits it (Markdown keeps its markup),
    // shared with the document model.
    kelvara_ide::core::SharedText source_text{};
    bool source_editable = true;
    // Every override of the document with its anchor as of this snapshot.
    domain::SharedOverrides overrides = domain::no_overrides();
    std::map<std::string, domain::WarningCase> warning_cases{};
    std::string default_renderer = "unicode";
    // The name of the file the document is bound to, without its extension
    // (empty for a document never saved): what names a score that gives no
    // title of its own.
    std::string source_name{};
    // Which snapshot this is among all a compile made (0: none made so).
    std::uint64_t serial = 0;
    // What this snapshot's top-level rows share with those of snapshot
    // `since` (0: none): its first `head` and last `tail` blocks are that
    // snapshot's, at the same place counted from either end. Those rows are
    // alike in both where the two have as many blocks and as many leaves
    // (the head's always), so a pane showing `since` need only compare the
    // rows between.
    struct SharedRows {
        std::uint64_t since = 0;
        std::size_t head = 0;
        std::size_t tail = 0;
    };
    SharedRows shared_rows{};

    // The leaves' texts joined by line breaks, built on each call: the
    // snapshot holds only the leaves' shared texts, so that a whole-document
    // text lives only while a reader needs it, not once per snapshot.
    std::string doc_text() const;
    // The byte size of doc_text(), without building it.
    std::size_t doc_text_size() const noexcept;

    // True exactly when `ir` is absent.
    bool is_empty() const noexcept { return ir == nullptr; }

    // A new translation result rebuilt from the snapshot (cells recovered
    // from the compact layout with the leaves' texts), or absent without
    // `ir` or `layout`. The result's `ir` is the snapshot's own document,
    // shared: callers read it and never change it.
    std::optional<kelvara::pipeline::TranslationResult> result() const;
};

using SnapshotPtr = std::shared_ptr<const TranslationSnapshot>;

// A whole document compiled outside a road: `parsed` and each of its
// top-level blocks compiled in order (blocks[i] from parsed.blocks[i]).
struct CompiledDocument {
    const kelvara::ir::DocumentIR& parsed;
    const std::vector<kelvara::pipeline::CompiledBlock>& blocks;
    // Spans in document display coordinates, besides the blocks' own.
    std::vector<kelvara::core::Warning> warnings{};
    std::string source_text{};
    bool source_editable = true;
    features::BraillePaneLayout pane_layout{};
    std::string profile_name{};
    std::string default_renderer = "unicode";
};

// The snapshot a finished compile of `document` publishes (no overrides, no
// warning cases), packed the way the road packs one, so that what shows a
// snapshot can be given one without running a road.
SnapshotPtr pack_compiled_document(const CompiledDocument& document);

// What one compile reads of the document; the host makes a fresh one per
// call.
struct CompileInputs {
    // Shared with the document model (a pass costs no copy of the source)
    // and kept by the road for the next pass to compare with.
    domain::SharedText source_text;
    // Only a priority hint for the order of the requests.
    std::int64_t cursor_offset;
    // Every override of the document, whatever its status; shared with the
    // store, so a pass costs no copy of a long list. Null means none.
    std::shared_ptr<const std::vector<domain::Override>> overrides;
    // "plain", "markdown", "musicxml" or "abc".
    std::string parser_name;
    PipelinePtr pipeline;
};

using InputsProvider = std::function<CompileInputs()>;
// The override list alone (CompileInputs::overrides), for work that needs no
// copy of the source.
using OverridesProvider = std::function<std::shared_ptr<const std::vector<domain::Override>>()>;

// What the road uses of the document's override store.
class OverrideStoreInterface {
  public:
    virtual ~OverrideStoreInterface() = default;
    // A fresh list of every record, in store order, all statuses.
    virtual std::vector<domain::Override> overrides() const = 0;
    // The same list shared read-only; by default a copy of overrides().
    virtual domain::SharedOverrides shared_overrides() const {
        return std::make_shared<const std::vector<domain::Override>>(overrides());
    }
    // Sets the whole list; triggers no apply callback and no compile.
    virtual void replace(std::vector<domain::Override> overrides) = 0;
    // The same from a shared list, which a store may keep as it is.
    virtual void replace_shared(domain::SharedOverrides overrides) { replace(*overrides); }
};

// What the road uses of the document's warning-case store.
class CaseStoreInterface {
  public:
    virtual ~CaseStoreInterface() = default;
    // Reconciles the cases with the live warnings (display coordinates).
    virtual void sync_warning_cases(const std::vector<kelvara::core::Warning>& warnings) = 0;
    // A copy of the case map.
    virtual std::map<std::string, domain::WarningCase> warning_cases() const = 0;
};

using PaneLayoutGetter = std::function<features::BraillePaneLayout()>;
using PipelineGetter = std::function<PipelinePtr()>;
// Called with each whole snapshot just before it is published (the
// selection takes its leaves and layout first).
using SnapshotShown = std::function<void(const SnapshotPtr&)>;

// The collaborators, all required, borrowed for the road's lifetime.
struct RoadParts {
    // Compiles the batches; may live on its own thread.
    workers::CompileWorker* worker = nullptr;
    int debounce_ms = DEFAULT_DEBOUNCE_MS;
    InputsProvider inputs;
    // Where the planning ahead after a publish reads the override list;
    // without one it takes the whole inputs (a copy of the source).
    OverridesProvider overrides;
    OverrideStoreInterface& override_store;
    CaseStoreInterface& case_store;
    const domain::DocumentModel& document_model;
    SnapshotShown before_publish;
    PaneLayoutGetter get_pane_layout;
    PipelineGetter get_pipeline;
};

// Source blocks, braille blocks and warnings of the latest parse's filled
// slots, for the status line.
struct CompiledCounts {
    std::int64_t sources = 0;
    std::int64_t braille = 0;
    std::int64_t warnings = 0;
};

class CompileCoordinator;
class SnapshotAssembler;

class CompileRoad : public QObject {
    Q_OBJECT

  public:
    explicit CompileRoad(RoadParts parts, QObject* parent = nullptr);
    ~CompileRoad() override;
    CompileRoad(const CompileRoad&) = delete;
    CompileRoad& operator=(const CompileRoad&) = delete;

    // ---- what enters the road ------------------------------------------
    // The document changed: a compile follows once the debounce has passed
    // without a further edit.
    void apply_edit();
    // The same for an editor's change that the document model took
    // (domain::DocumentModel::apply_change, hold_edited_text): its splices
    // tell the parse where the source changed, so a long source is not
    // compared whole with the last one to find the edit.
    void apply_edit(const domain::SourceChange& change);
    // Compiles now (the debounce is dropped); with `may_leave_thread`, a
    // long source is planned on a helper thread as a debounced pass is.
    void compile_now(bool may_leave_thread = false);
    // Runs a compile that was asked for and not yet begun; nothing when none
    // was.
    void flush();
    // Compiles with `pipeline` from now on; the block cache is emptied.
    void set_pipeline(PipelinePtr pipeline);
    // Drops the document and its slots and cancels pending work (the cache
    // stays, or with `new_document` goes too).
    void reset(bool new_document = false);
    // The document closed: reset, and what the assembly kept of it (its
    // last snapshot, its memo) is dropped beside the GUI thread.
    void close();
    // For good (the tab closes): nothing compiles or publishes afterwards,
    // and what the road held is freed beside the GUI thread.
    void release();
    // Assembles the filled slots and publishes, re-anchoring the overrides
    // (what a finished compile does).
    void publish();
    // Assembles and publishes again without re-anchoring, writing a store
    // or compiling (a case verb, a pane layout change).
    void republish();

    // ---- what the road holds -------------------------------------------
    // The latest parsed document, or null. Its top-level blocks are
    // immutable; the compile thread populates blocks of its own.
    const std::shared_ptr<const kelvara::ir::DocumentIR>& parsed_doc() const;
    // Whether a parse stands, without settling its blocks' spans.
    bool has_parsed_doc() const noexcept;
    // A parsed document exists and every one of its blocks is compiled.
    bool slots_complete() const;
    CompiledCounts compiled_counts() const;
    // A batch is being compiled.
    bool is_compiling() const noexcept;
    // A compile is armed, planned or running, or its snapshot is still
    // being assembled.
    bool is_busy() const noexcept;
    // A pass is being planned beside the GUI thread (its batch not sent).
    bool is_planning() const noexcept;
    // The most recently published snapshot; null before the first and after
    // a reset.
    const SnapshotPtr& last_snapshot() const noexcept;
    // How many compiled blocks the cache holds.
    std::size_t cached_blocks() const noexcept;

  Q_SIGNALS:
    void compile_started();
    void compile_finished();
    // Every snapshot the road publishes, in order; the empty snapshot tells
    // the subscribers to wipe what they show.
    void snapshot_published(const kelvara_ide::ui::compile::SnapshotPtr& snapshot);

  private:
    // A Qt child, deleted after the assembler, which borrows it.
    CompileCoordinator* coordinator_ = nullptr;
    std::unique_ptr<SnapshotAssembler> assembler_;
};

}  // namespace kelvara_ide::ui::compile
