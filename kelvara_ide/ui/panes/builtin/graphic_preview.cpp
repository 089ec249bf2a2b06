#include "kelvara_ide/ui/panes/builtin/graphic_preview.hpp"

#include <QColor>
#include <QFont>
#include <QKeyEvent>
#include <QList>
#include <QLoggingCategory>
#include <QScopedValueRollback>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <charconv>
#include <cstdint>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "kelvara/core/xml.hpp"
#include "kelvara/renderer/tactile_preview.hpp"
#include "kelvara_ide/domain/graphic_document.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/panes/registry.hpp"
#include "kelvara_ide/ui/widgets/guarded.hpp"

Q_LOGGING_CATEGORY(graphic_preview_pane_log, "kelvara_ide.ui.panes.builtin.graphic_preview")

namespace kelvara_ide::ui::panes::builtin {
namespace {

constexpr widgets::SlotGuard guarded{graphic_preview_pane_log};

std::unique_ptr<QWidget> make_graphic_preview_pane() {
    return std::make_unique<GraphicPreviewPane>();
}

// Ids compare as numbers: the higher one was drawn later.
bool drawn_later(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return a.size() > b.size();
    return a > b;
}

}  // namespace

GraphicPreviewPane::GraphicPreviewPane(QWidget* parent) : FocusTrapMixin<QPlainTextEdit>(parent) {
    setObjectName(QStringLiteral("GraphicPreviewPane"));
    setReadOnly(true);
    // A read-only text edit still shows and moves a caret with these.
    setTextInteractionFlags(textInteractionFlags() | Qt::TextSelectableByKeyboard);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setFocusPolicy(Qt::ClickFocus);
    QFont mono;
    mono.setStyleHint(QFont::Monospace);
    mono.setFamily(QStringLiteral("monospace"));
    setFont(mono);
    retranslate();
    connect(this, &QPlainTextEdit::cursorPositionChanged, this,
            &GraphicPreviewPane::on_cursor_moved);
}

void GraphicPreviewPane::retranslate() {
    setAccessibleName(i18n::qtr("pane.graphic_preview.accessible_name"));
    setAccessibleDescription(i18n::qtr("pane.graphic_preview.accessible_description"));
}

void GraphicPreviewPane::attach_graphic_bus(controllers::GraphicBus& bus) {
    connect(&bus, &controllers::GraphicBus::graphic_changed, this,
            &GraphicPreviewPane::on_graphic_changed, Qt::UniqueConnection);
}

void GraphicPreviewPane::on_graphic_changed(const controllers::GraphicSnapshotPtr& snapshot) {
    if (!snapshot) return;
    guarded("graphic snapshot", [&] {
        const QScopedValueRollback<bool> applying(applying_snapshot_, true);
        cells_.clear();
        topmost_.clear();
        setExtraSelections({});
        const QString text = QString::fromStdString(snapshot->preview);
        if (toPlainText() != text) setPlainText(text);
        const auto& raster = snapshot->raster;
        if (!raster || !raster->provenance() || raster->width() <= 0 || raster->height() <= 0) {
            return;
        }
        const kelvara::renderer::PreviewGrid grid = kelvara::renderer::preview_grid(
            raster->width(), raster->height(), GRAPHIC_PREVIEW_CELLS);
        for (const auto& [gid, pixels] : *raster->provenance()) {
            std::set<PreviewCell>& cells = cells_[gid];
            for (const std::int64_t index : pixels) {
                const std::int64_t x = index % raster->width();
                const std::int64_t y = index / raster->width();
                const std::int64_t column = x * grid.dot_cols / raster->width();
                const std::int64_t row = y * grid.dot_rows / raster->height();
                cells.insert(PreviewCell{row / 4, column / 2});
            }
            for (const PreviewCell& cell : cells) {
                auto [it, inserted] = topmost_.emplace(cell, gid);
                if (!inserted && drawn_later(gid, it->second)) it->second = gid;
            }
        }
        if (snapshot->svg_tree) gather_into_containers(*snapshot->svg_tree);
    });
}

void GraphicPreviewPane::gather_into_containers(const kelvara::core::Element& root) {
    // Pre-order with each element's parent; walked backwards, every element
    // comes after its descendants, so its cells are complete when they are
    // added to its parent's.
    std::vector<std::pair<const kelvara::core::Element*, std::size_t>> order;
    std::vector<std::pair<const kelvara::core::Element*, std::size_t>> stack{{&root, SIZE_MAX}};
    while (!stack.empty()) {
        const auto [element, parent] = stack.back();
        stack.pop_back();
        if (!element->is_element()) continue;
        const std::size_t index = order.size();
        order.emplace_back(element, parent);
        for (auto it = element->children.rbegin(); it != element->children.rend(); ++it) {
            if (*it) stack.emplace_back(it->get(), index);
        }
    }
    const auto gid_of = [](const kelvara::core::Element& element) {
        const std::string* gid = element.get(domain::GID_ATTRIBUTE);
        return gid != nullptr ? *gid : std::string();
    };
    for (std::size_t i = order.size(); i-- > 0;) {
        const auto [element, parent] = order[i];
        if (parent == SIZE_MAX) continue;
        const auto found = cells_.find(gid_of(*element));
        if (found == cells_.end() || found->second.empty()) continue;
        const std::set<PreviewCell> cells = found->second;
        cells_[gid_of(*order[parent].first)].insert(cells.begin(), cells.end());
    }
}

std::set<PreviewCell> GraphicPreviewPane::cells_of(const std::string& gid) const {
    const auto found = cells_.find(gid);
    return found == cells_.end() ? std::set<PreviewCell>{} : found->second;
}

std::optional<std::string> GraphicPreviewPane::element_at(PreviewCell cell) const {
    const auto found = topmost_.find(cell);
    if (found == topmost_.end()) return std::nullopt;
    return found->second;
}

void GraphicPreviewPane::highlight_element(const std::optional<std::string>& gid) {
    guarded("element highlight", [&] {
        QList<QTextEdit::ExtraSelection> marks;
        if (gid) {
            QTextCharFormat format;
            format.setBackground(palette().color(QPalette::Highlight));
            format.setForeground(palette().color(QPalette::HighlightedText));
            for (const PreviewCell& cell : cells_of(*gid)) {
                const QTextBlock block =
                    document()->findBlockByNumber(static_cast<int>(cell.first));
                if (!block.isValid() || cell.second >= block.length() - 1) continue;
                QTextCursor cursor(block);
                cursor.setPosition(block.position() + static_cast<int>(cell.second));
                cursor.setPosition(block.position() + static_cast<int>(cell.second) + 1,
                                   QTextCursor::KeepAnchor);
                marks.append(QTextEdit::ExtraSelection{cursor, format});
            }
        }
        setExtraSelections(marks);
    });
}

void GraphicPreviewPane::on_cursor_moved() {
    if (applying_snapshot_ || !hasFocus()) return;
    guarded("caret move", [&] {
        const QTextCursor cursor = textCursor();
        // Braille cells lie in the Basic Multilingual Plane: one UTF-16 unit
        // is one cell.
        const PreviewCell cell{cursor.blockNumber(), cursor.positionInBlock()};
        Q_EMIT element_at_cursor(element_at(cell));
    });
}

void GraphicPreviewPane::keyPressEvent(QKeyEvent* event) {
    if (tab_trapped_for_text_pane(this, event)) return;
    QPlainTextEdit::keyPressEvent(event);
}

void register_graphic_preview_pane() {
    pane_registry().register_spec(PaneSpec{
        .pane_id = "graphic_preview",
        .title_key = "pane.graphic_preview.label",
        .factory = &make_graphic_preview_pane,
        .region = std::string(REGION_TOP),
        .order = 20,
        .kinds = {"graphic"},
    });
}

}  // namespace kelvara_ide::ui::panes::builtin
