#include "kelvara_ide/ui/panes/builtin/graphic_preview.hpp"

#include <QEvent>
#include <QFont>
#include <QKeyEvent>
#include <QList>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QTextCursor>
#include <QTextEdit>
#include <algorithm>
#include <memory>
#include <set>

#include "kelvara/renderer/tactile_preview.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/resources/theme_registry.hpp"
#include "kelvara_ide/ui/panes/highlight.hpp"
#include "kelvara_ide/ui/panes/registry.hpp"
#include "kelvara_ide/ui/widgets/guarded.hpp"

Q_LOGGING_CATEGORY(graphic_preview_pane_log, "kelvara_ide.ui.panes.builtin.graphic_preview")

namespace kelvara_ide::ui::panes::builtin {
namespace {

constexpr widgets::SlotGuard guarded{graphic_preview_pane_log};

std::unique_ptr<QWidget> make_graphic_preview_pane() {
    return std::make_unique<GraphicPreviewPane>();
}

// Ids made of decimal digits by value; any other id first.
long long sort_key(const std::string& gid) {
    if (gid.empty() || gid.size() > 18 ||
        !std::all_of(gid.begin(), gid.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return -1;
    }
    return std::stoll(gid);
}

std::vector<PositionRun> merge_into_runs(std::vector<std::int64_t> positions) {
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    std::vector<PositionRun> runs;
    for (const std::int64_t p : positions) {
        if (!runs.empty() && runs.back().second == p) {
            ++runs.back().second;
        } else {
            runs.emplace_back(p, p + 1);
        }
    }
    return runs;
}

}  // namespace

GraphicPreviewPane::GraphicPreviewPane(QWidget* parent) : FocusTrapMixin<QPlainTextEdit>(parent) {
    setReadOnly(true);
    // A read-only text edit shows and moves a caret with this flag.
    setTextInteractionFlags(textInteractionFlags() | Qt::TextSelectableByKeyboard);
    setObjectName(QStringLiteral("GraphicPreviewPane"));
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setFocusPolicy(Qt::ClickFocus);
    setAccessibleName(i18n::qtr("pane.graphic_preview.label"));
    QFont mono;
    mono.setStyleHint(QFont::Monospace);
    mono.setFamily(QStringLiteral("monospace"));
    setFont(mono);
    connect(this, &QPlainTextEdit::cursorPositionChanged, this,
            &GraphicPreviewPane::on_cursor_moved);
    const std::shared_ptr<const resources::Theme> theme =
        resources::theme_registry().active_theme();
    apply_theme(theme ? *theme : resources::DEFAULT_THEME);
}

void GraphicPreviewPane::retranslate() {
    setAccessibleName(i18n::qtr("pane.graphic_preview.label"));
}

void GraphicPreviewPane::attach_graphic_bus(controllers::GraphicBus& bus) {
    connect(&bus, &controllers::GraphicBus::graphic_changed, this,
            &GraphicPreviewPane::on_graphic_changed);
}

void GraphicPreviewPane::on_graphic_changed(const controllers::GraphicSnapshotPtr& snapshot) {
    if (!snapshot) return;
    guarded("graphic snapshot", [&] {
        raster_ = snapshot->raster;
        build_reverse_map();
        const QString text = QString::fromStdString(snapshot->preview);
        if (toPlainText() != text) {
            setPlainText(text);
            last_runs_.reset();
        }
        refresh_highlight();
    });
}

void GraphicPreviewPane::build_reverse_map() {
    reverse_map_.clear();
    if (!raster_ || !raster_->provenance() || raster_->provenance()->empty()) return;
    std::vector<std::string> ids;
    for (const auto& entry : *raster_->provenance()) ids.push_back(entry.first);
    std::stable_sort(ids.begin(), ids.end(), [](const std::string& a, const std::string& b) {
        return sort_key(a) < sort_key(b);
    });
    for (const std::string& gid : ids) {
        for (const PreviewCell& cell :
             kelvara::renderer::provenance_cells(*raster_, gid, PREVIEW_WIDTH_CELLS)) {
            reverse_map_[cell] = gid;
        }
    }
}

std::optional<std::string> GraphicPreviewPane::element_at(PreviewCell cell) const {
    const auto found = reverse_map_.find(cell);
    if (found == reverse_map_.end()) return std::nullopt;
    return found->second;
}

void GraphicPreviewPane::highlight_element(const std::optional<std::string>& gid) {
    guarded("element highlight", [&] {
        highlight_gid_ = gid;
        refresh_highlight();
    });
}

void GraphicPreviewPane::refresh_highlight() {
    const QString text = toPlainText();
    std::set<PreviewCell> cells;
    if (raster_) {
        cells = kelvara::renderer::provenance_cells(*raster_, highlight_gid_, PREVIEW_WIDTH_CELLS);
    }
    if (cells.empty() || text.isEmpty()) {
        apply_highlight({});
        return;
    }
    const qsizetype feed = text.indexOf(QLatin1Char('\n'));
    // Braille cells lie in the Basic Multilingual Plane: one unit a cell.
    const std::int64_t width = feed < 0 ? text.size() : feed;
    std::vector<std::int64_t> positions;
    for (const auto& [row, column] : cells) {
        if (column >= 0 && column < width) positions.push_back(row * (width + 1) + column);
    }
    apply_highlight(positions);
}

void GraphicPreviewPane::apply_highlight(const std::vector<std::int64_t>& positions) {
    const std::int64_t n = toPlainText().size();
    std::vector<std::int64_t> kept;
    for (const std::int64_t p : positions) {
        if (p >= 0 && p < n) kept.push_back(p);
    }
    if (kept.empty()) {
        if (!last_runs_) return;
        setExtraSelections({});
        last_runs_.reset();
        return;
    }
    std::vector<PositionRun> runs = merge_into_runs(std::move(kept));
    if (last_runs_ && *last_runs_ == runs) return;
    QList<QTextEdit::ExtraSelection> selections;
    for (const auto& [start, end] : runs) {
        QTextCursor cursor = textCursor();
        cursor.setPosition(static_cast<int>(start));
        cursor.setPosition(static_cast<int>(end), QTextCursor::KeepAnchor);
        QTextEdit::ExtraSelection selection;
        selection.cursor = cursor;
        selection.format = highlight_format_;
        selections.append(selection);
    }
    setExtraSelections(selections);
    if (!suppress_park_) {
        QTextCursor caret = textCursor();
        caret.setPosition(static_cast<int>(runs.front().first));
        setTextCursor(caret);
        ensureCursorVisible();
    }
    last_runs_ = std::move(runs);
}

void GraphicPreviewPane::on_cursor_moved() {
    if (!hasFocus()) return;
    guarded("caret move", [&] {
        const QTextCursor cursor = textCursor();
        const std::optional<std::string> gid =
            element_at(PreviewCell{cursor.blockNumber(), cursor.positionInBlock()});
        if (!gid) return;
        suppress_park_ = true;
        const auto reset = qScopeGuard([&] { suppress_park_ = false; });
        Q_EMIT element_at_cursor(gid);
    });
}

void GraphicPreviewPane::apply_theme(const resources::Theme& theme) {
    highlight_format_.setBackground(QColor(QString::fromStdString(theme.braille_highlight_bg)));
    const QList<QTextEdit::ExtraSelection> shown = extraSelections();
    if (shown.isEmpty()) return;
    setExtraSelections(recoloured(shown, highlight_format_));
}

bool GraphicPreviewPane::event(QEvent* event) {
    if (event->type() == resources::theme_change_event_type()) {
        guarded("theme change", [&] {
            if (const auto theme = resources::theme_registry().active_theme()) {
                apply_theme(*theme);
            }
        });
    }
    return QPlainTextEdit::event(event);
}

void GraphicPreviewPane::keyPressEvent(QKeyEvent* event) {
    if (tab_trapped_for_text_pane(this, event)) return;
    QPlainTextEdit::keyPressEvent(event);
}

void register_graphic_preview_pane() {
    pane_registry().register_entry(PaneEntry{
        .pane_id = "graphic_preview",
        .title_key = "pane.graphic_preview.label",
        .factory = &make_graphic_preview_pane,
        .region = std::string(REGION_TOP),
        .order = 20,
        .kinds = {"graphic"},
    });
}

}  // namespace kelvara_ide::ui::panes::builtin
