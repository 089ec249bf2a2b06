#pragma once
// BraillePane: the laid-out braille of a braille document, read-only, with
// the cells of the current selection painted.
//
// The text is the compact layout's display text of every published
// snapshot, shown unchanged: one Unicode braille character per cell, one line
// per layout row (no wrapping here: a row narrower than the pane scrolls
// sideways instead of breaking). The pane listens to its tab's selection bus
// and paints the selection's cell positions as coalesced runs, one extra
// selection per run, and puts the caret at the first painted cell so that a
// screen reader reads from there; it never emits a selection itself.
//
// Positions count code points of the display text, as the mapping hands them
// out; the pane turns them into the edit's own positions at its boundary (they
// differ only after a character outside the Basic Multilingual Plane, which a
// label taken from the document could bring).
//
// Keyboard: entered by a click or the window's pane-focus commands, never by
// Tab; Tab and Shift+Tab do not leave it; the arrow keys move a visible caret
// through the braille. GUI thread only.
#include <QPlainTextEdit>
#include <QTextCharFormat>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara_ide/core/text_offsets.hpp"
#include "kelvara_ide/ui/controllers/selection.hpp"
#include "kelvara_ide/ui/controllers/translation_bus.hpp"
#include "kelvara_ide/ui/mapping/compact_braille.hpp"
#include "kelvara_ide/ui/panes/bus_hooks.hpp"
#include "kelvara_ide/ui/panes/focus_trap.hpp"

namespace kelvara_ide::resources {
struct Theme;
}  // namespace kelvara_ide::resources

namespace kelvara_ide::ui::panes::builtin {

inline constexpr std::string_view BRAILLE_PANE_ID = "braille";

class BraillePane : public FocusTrapMixin<QPlainTextEdit>,
                    public SelectionBusHook,
                    public TranslationBusHook,
                    public RetranslateHook {
    Q_OBJECT

  public:
    explicit BraillePane(QWidget* parent = nullptr);

    // Replaces the whole content (UTF-8) and drops every highlight.
    void set_text(std::string_view text);
    // Paints the given code-point positions of the text; positions outside
    // the text are dropped without a word, and nothing usable clears the
    // highlight. The same runs as last time change nothing, so a caret the
    // user moved stays.
    void highlight_chars(std::span<const std::int32_t> positions);

    void attach_bus(controllers::SelectionBus& bus) override;
    void attach_translation_bus(controllers::TranslationBus& bus) override;
    // Re-reads the accessible name in the current language; the braille text
    // stays until the next publish.
    void retranslate() override;

    // The runs painted by the last highlight ([start, end) in code points,
    // ascending), or absent while nothing is painted.
    const std::optional<std::vector<mapping::PositionRun>>& last_runs() const noexcept {
        return last_runs_;
    }
    // The one format every painted run uses.
    const QTextCharFormat& highlight_format() const noexcept { return highlight_format_; }

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool event(QEvent* event) override;

  private:
    void on_selection_changed(const controllers::SelectionPtr& sel);
    void on_translation_changed(const controllers::SnapshotPtr& snap);
    void apply_theme(const resources::Theme& theme);
    // The edit's position of code point `cp` of the text.
    int edit_position(std::int64_t cp) const;

    QTextCharFormat highlight_format_;
    std::optional<std::vector<mapping::PositionRun>> last_runs_;
    // The text as last set, to skip a publish that changes nothing.
    std::string text_;
    // Edit position of each code point of the text.
    kelvara_ide::core::CodePointIndex positions_;
};

// Registers the braille pane (id "braille", label key "pane.braille.label",
// top region, order 20, braille documents) on pane_registry().
void register_braille_pane();

}  // namespace kelvara_ide::ui::panes::builtin
