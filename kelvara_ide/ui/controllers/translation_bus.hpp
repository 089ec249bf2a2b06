#pragma once
// The translation snapshot of a braille tab and the bus that carries it.
//
// Every finished compile is packed into one immutable TranslationSnapshot and
// broadcast on the tab's TranslationBus; each pane takes the fields it needs.
// Snapshots travel as std::shared_ptr<const TranslationSnapshot>: the bus
// hands the same object to every subscriber, never a copy, and a snapshot
// lives as long as its last holder. Braille is held only in compact form; a
// full translation result with cells is rebuilt on request by `result`.
//
// The bus keeps no state; `clear` publishes the all-defaults snapshot, which
// tells every subscriber to wipe what it shows. GUI thread only.
#include <QObject>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvara/core/warning.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/pipeline/results.hpp"
#include "kelvara_ide/core/shared_text.hpp"
#include "kelvara_ide/domain/override_store.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/domain/warning_cases.hpp"
#include "kelvara_ide/ui/mapping/mapping.hpp"

namespace kelvara_ide::ui::controllers {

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

class TranslationBus : public QObject {
    Q_OBJECT

  public:
    explicit TranslationBus(QObject* parent = nullptr);

    // Emits translation_changed with `snap`: no check, no copy, nothing kept.
    void publish(SnapshotPtr snap);
    // Publishes a new all-defaults snapshot.
    void clear();

  Q_SIGNALS:
    void translation_changed(const kelvara_ide::ui::controllers::SnapshotPtr& snap);
};

}  // namespace kelvara_ide::ui::controllers
