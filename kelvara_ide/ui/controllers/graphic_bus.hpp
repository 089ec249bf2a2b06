#pragma once
// The graphic snapshot of a figure tab and the bus that carries it: every
// compile of the figure is packed into one immutable record (its element
// tree, raster, braille-dot preview, warnings and the inputs that made it)
// and broadcast to the graphic panes. Snapshots travel as
// std::shared_ptr<const GraphicSnapshot>, one object for every subscriber.
// The bus keeps no state; `clear` publishes the all-defaults snapshot.
// GUI thread only.
#include <QObject>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvara/core/warning.hpp"
#include "kelvara/ir/serde.hpp"
#include "kelvara/ir/tactile.hpp"
#include "kelvara_ide/core/shared_text.hpp"
#include "kelvara_ide/domain/graphic_edit.hpp"

namespace kelvara_ide::ui::controllers {

struct GraphicSnapshot {
    // The normalized SVG element tree of the figure.
    kelvara::ir::serde::XmlTree svg_tree = nullptr;
    // The dot grid of the compile, shared with the producer.
    std::shared_ptr<const kelvara::ir::TactileRaster> raster = nullptr;
    // The raster as 8-dot braille characters, lines joined by line breaks.
    std::string preview{};
    // The compile's diagnostics; a failed compile reports here too.
    std::vector<kelvara::core::Warning> warnings{};
    // The compile's inputs; the text is the document's own (shared, not
    // copied per compile).
    kelvara_ide::core::SharedText source_text{};
    std::string source_type = "svg";
    std::string tactile_profile = "generic";
    std::optional<std::string> label_profile = std::nullopt;
    // Oldest first.
    std::vector<domain::GraphicEdit> edit_history{};

    // True exactly when `raster` is absent.
    bool is_empty() const noexcept { return raster == nullptr; }
};

using GraphicSnapshotPtr = std::shared_ptr<const GraphicSnapshot>;

class GraphicBus : public QObject {
    Q_OBJECT

  public:
    explicit GraphicBus(QObject* parent = nullptr);

    // Emits graphic_changed with `snap`: no check, no copy, nothing kept.
    void publish(GraphicSnapshotPtr snap);
    // Publishes a new all-defaults snapshot.
    void clear();

  Q_SIGNALS:
    void graphic_changed(const kelvara_ide::ui::controllers::GraphicSnapshotPtr& snap);
};

}  // namespace kelvara_ide::ui::controllers
