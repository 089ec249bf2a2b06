#pragma once
// The overrides pane (pane id "overrides"): a braille document's overrides
// in effect, one flat read-only row each (kind, surface, a one-line preview
// of the change, anchor state), in the bottom region after the warnings.
//
// Only overrides whose status is active get a row; drifted ("stale") and
// lost anchors are tinted with the theme's anchor colours and sorted after
// the sound ones (active, stale, lost, anything else; newest change first
// within each, undated last), where the proofreader finds the rows that need
// re-anchoring. Each row carries its whole content in its accessible text,
// so a screen reader reads the row, not just its first cell.
//
// Picking a row publishes the override's source span on the selection bus,
// which moves the source and braille panes to its anchor. Enter or a double
// click asks for the override's editor; the context menu (right button or
// the Menu key, always for the row it names) asks to edit, re-anchor, apply
// to another document or delete, or shows the version history, whose
// restore request the pane passes on. The pane never changes an override: it
// emits the override id and the window's flows act through the undo stack.
//
// Rebuilds happen only when the render signature (interface language, the
// two anchor colours, the displayed records) changed; they keep the current
// row by override id, except that while the pane lacks the focus a row not
// shown before (a correction made elsewhere) becomes current, and they never
// publish a selection. Tab and Shift+Tab never
// leave the pane. GUI thread only.
#include <QTreeWidget>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/ui/controllers/translation_bus.hpp"
#include "kelvara_ide/ui/panes/bus_hooks.hpp"
#include "kelvara_ide/ui/panes/focus_trap.hpp"

class QBrush;
class QMenu;

namespace kelvara_ide::resources {
struct Theme;
}  // namespace kelvara_ide::resources

namespace kelvara_ide::ui::panes::builtin {

inline constexpr std::string_view OVERRIDES_PANE_ID = "overrides";

// Display rank of an anchor state: active 0, stale 1, lost 2.
int anchor_sort_key(domain::AnchorState state) noexcept;

// The tint of a row: the theme's anchor_stale_bg or anchor_lost_bg; absent
// for an active anchor.
std::optional<QBrush> anchor_brush(domain::AnchorState state, const resources::Theme& theme);

// A new sequence in display order: by anchor rank, then newest
// modification first, undated last; a stable sort.
std::vector<domain::Override> sort_for_display(const std::vector<domain::Override>& overrides);

// The Change column: the override's change in words
// (dialogs::change_in_words), as the history dialog and the warnings pane
// say it too.
std::string format_payload(const domain::Override& record);

class OverridesPane : public FocusTrapMixin<QTreeWidget>,
                      public SelectionBusHook,
                      public TranslationBusHook,
                      public RetranslateHook {
    Q_OBJECT

  public:
    // Column 0 of each row keeps its override id (a QString) under this role.
    static constexpr int USER_ROLE = Qt::UserRole;

    explicit OverridesPane(QWidget* parent = nullptr);

    // The document's whole override list (every status); rows for the
    // active ones.
    void set_overrides(std::vector<domain::Override> overrides);
    // User-driven row picks publish the override's span on `bus` (not owned).
    void attach_bus(controllers::SelectionBus& bus) override;
    // Every snapshot published on `bus` replaces the list.
    void attach_translation_bus(controllers::TranslationBus& bus) override;
    // Header, accessible name and description again, then the rows.
    void retranslate() override;

    // The menu of one row (parented to the pane), not shown; null without a
    // row, or for a row whose override is unknown. The caller runs it and
    // disposes of it.
    QMenu* build_context_menu(QTreeWidgetItem* row);
    // The version history of that override (its chain over the whole list)
    // in a modal dialog whose restore request this pane passes on; nothing
    // for an id no record carries.
    void open_history_dialog(const std::string& override_id);

    // The whole list last handed in.
    const std::vector<domain::Override>& overrides() const noexcept { return overrides_; }
    // The override id of the current row, if any.
    std::optional<std::string> current_override_id() const;

    bool event(QEvent* event) override;

  Q_SIGNALS:
    void edit_requested(const std::string& override_id);
    void remove_requested(const std::string& override_id);
    void reanchor_requested(const std::string& override_id);
    // The history dialog asks to bring back the version with this id.
    void restore_requested(const std::string& override_id);
    void copy_to_other_doc_requested(const std::string& override_id);

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    struct RenderSignature {
        std::string locale;
        std::string stale_bg;
        std::string lost_bg;
        std::string highlight_fg;
        std::vector<domain::Override> displayed;
        bool operator==(const RenderSignature&) const = default;
    };

    void apply_texts();
    // The accessible description in the wording of the shown document.
    void apply_description();
    const domain::Override* lookup(const std::string& override_id) const;
    QTreeWidgetItem* build_item(const domain::Override& record,
                                const resources::Theme& theme) const;
    // Says the cells of `row` after its first; nothing for a null row.
    void announce_rest_of_row(const QTreeWidgetItem* row);

    void on_translation_changed(const compile::SnapshotPtr& snap);
    void on_current_item_changed(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void on_item_activated(QTreeWidgetItem* item, int column);

    controllers::SelectionBus* bus_ = nullptr;
    std::vector<domain::Override> overrides_;
    // The shown document's profile language tag; it words the kind column.
    std::string text_language_;
    std::optional<RenderSignature> render_sig_;
};

// A new OverridesPane without a parent (the registry's factory).
std::unique_ptr<QWidget> make_overrides_pane();

// Adds the pane's entry ("overrides", bottom region, order 10, braille tabs)
// to the pane registry; a second registration is ignored there.
void register_overrides_pane();

}  // namespace kelvara_ide::ui::panes::builtin
