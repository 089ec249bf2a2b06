#pragma once
// The warnings pane (pane id "warnings"): the diagnostics of the last compile
// of a braille or graphic document, one row per warning, the most severe
// first, in the bottom region of the tab.
//
// Two pages in a tab widget: the list, and a read-only details view that
// spells out everything known about the current row's warning and its
// warning case, one fact a line, for a screen reader to walk with the arrow
// keys. Tab and Shift+Tab flip between the two pages and never leave the
// pane. There are no buttons: a row's actions (its quick fixes and the steps
// of its review case) live on its context menu, raised with the right mouse
// button or the Menu key, and each leaves the pane as a signal for the
// window's flows to carry out. The pane never changes the document itself.
//
// Braille tab: the selection bus, then the translation bus. Every snapshot
// refreshes the warnings, the ignore filter (active ignore_warning
// overrides) and the case map together, with one rebuild at most; a rebuild
// happens only when the render signature (interface language, the theme's
// error colour, the displayed warnings) changed, never moves the current row
// out on the selection bus, and keeps the current row by the warning's
// identity (code, surface, span). Only the user's own row changes publish
// the warning's span, so a background compile never moves the source caret.
//
// Graphic tab: the graphic bus only. The same list shows the figure's
// diagnostics, with no ignore filter, no cases, no highlighting and no row
// menu (nothing routes a figure's case or override requests).
//
// GUI thread only.
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPoint>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "kelvara/core/warning.hpp"
#include "kelvara_ide/core/quick_fixes.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/domain/warning_cases.hpp"
#include "kelvara_ide/ui/controllers/graphic_bus.hpp"
#include "kelvara_ide/ui/controllers/translation_bus.hpp"
#include "kelvara_ide/ui/mapping/spans.hpp"
#include "kelvara_ide/ui/panes/bus_hooks.hpp"

class QMenu;
class QTabWidget;

namespace kelvara_ide::resources {
struct Theme;
}  // namespace kelvara_ide::resources

namespace kelvara_ide::ui::panes::builtin {

inline constexpr std::string_view WARNINGS_PANE_ID = "warnings";

// ---- row texts and rules, free of widgets -----------------------------------------------

// Sort rank of a warning level: error 0, warn 1, info 2.
int level_rank(const kelvara::core::Warning& warning) noexcept;

// The foreground colour of a row of `level` under `theme`: the theme's
// warning_error_fg for an error, absent for every other level.
std::optional<std::string> level_color(kelvara::core::WarningLevel level,
                                       const resources::Theme& theme);

// The user-facing description of the warning's code in the active language
// ("warning.code.<CODE>", filled with the surface), or absent when the
// active table has none for the code.
std::optional<std::string> localized_warning_description(const kelvara::core::Warning& warning);

// The row text: the severity word and the description, or, for a code
// without description, "[CODE] 'surface' — message" ("[CODE] message"
// without a surface).
std::string format_warning(const kelvara::core::Warning& warning);

// What keeps a row current across compiles: code, surface ("" when absent),
// span.
using WarningIdentity =
    std::tuple<std::string, std::string, std::optional<std::pair<std::int64_t, std::int64_t>>>;
std::optional<WarningIdentity> warning_identity(const kelvara::core::Warning* warning);

// The case entries of the row menu valid at the case's status (an absent
// case counts as open), as (label key, verb) pairs in menu order.
std::vector<std::pair<std::string, std::string>> case_action_entries(
    const domain::WarningCase* warning_case);

// The id of the case's first suggestion, in stored order, not yet adopted.
std::optional<std::string> first_unadopted_suggestion_id(const domain::WarningCase* warning_case);

// A suggestion's change in words, as the overrides pane's Change column says
// it (dialogs::change_in_words); `surface` is the warning's word.
std::string format_suggestion_payload(std::string_view kind, const kelvara::core::Json& payload,
                                      std::string_view surface);
// A suggestion's kind as the overrides pane names it ("Pinyin override");
// the stored kind when the table has no name for it.
std::string suggestion_kind_label(std::string_view kind);

// The case id the flows key a warning's case by.
std::string case_id_for(const kelvara::core::Warning& warning);

// The details text of a warning and its case (absent: no case yet), lines
// joined by line feeds. With a place, the position is its line and column in
// the source; without, the span's display offsets.
std::string format_details(const kelvara::core::Warning& warning,
                           const domain::WarningCase* warning_case,
                           const std::optional<mapping::SourcePlace>& place = std::nullopt);

// ---- widgets ----------------------------------------------------------------------------

// The list page. Its context menu is resolved to a row here and handed to
// the pane, which builds and shows it.
class WarningList : public QListWidget {
    Q_OBJECT

  public:
    explicit WarningList(QWidget* parent = nullptr);

  Q_SIGNALS:
    // `item` is the targeted row, `global_pos` where the menu opens.
    void context_menu_requested(QListWidgetItem* item, const QPoint& global_pos);

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

// The details page: read-only, yet its caret moves with the arrow keys and
// it takes focus, so a screen reader can walk it line by line.
class DetailsView : public QPlainTextEdit {
    Q_OBJECT

  public:
    explicit DetailsView(QWidget* parent = nullptr);
};

class WarningsPane : public QWidget,
                     public SelectionBusHook,
                     public TranslationBusHook,
                     public GraphicBusHook,
                     public RetranslateHook {
    Q_OBJECT

  public:
    explicit WarningsPane(QWidget* parent = nullptr);

    // User-driven row changes publish the row's span on `bus` from now on
    // (not owned; it lives as long as the tab).
    void attach_bus(controllers::SelectionBus& bus) override;
    // Every snapshot published on `bus` refreshes warnings, filter and cases.
    void attach_translation_bus(controllers::TranslationBus& bus) override;
    // A figure's diagnostics: the ignore filter emptied, no cases, no menu.
    void attach_graphic_bus(controllers::GraphicBus& bus) override;

    // The warnings as handed in (before filtering and sorting).
    void set_warnings(std::vector<kelvara::core::Warning> warnings);
    // Keeps the overrides that hide warnings: kind ignore_warning, status
    // active, anchor not lost.
    void set_overrides(const std::vector<domain::Override>& overrides);
    // Accessible names, placeholder and page titles again, then the rows.
    void retranslate() override;

    QListWidget* list_widget() const noexcept { return list_; }
    QPlainTextEdit* details_view() const noexcept { return details_; }
    QTabWidget* tabs() const noexcept { return tabs_; }

    // The menu of one warning's row (parented to the list), not shown; null
    // when no entry applies. The caller runs and disposes of it.
    QMenu* build_context_menu(const kelvara::core::Warning& warning);

    // The warning of the current row, if any.
    std::optional<kelvara::core::Warning> current_selected_warning() const;
    // The warning's entry in the case map, or null.
    const domain::WarningCase* case_for(const kelvara::core::Warning& warning) const;

    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  Q_SIGNALS:
    void warning_activated(const kelvara::core::Warning& warning);
    void quickfix_invoked(const kelvara::core::Warning& warning,
                          const kelvara_ide::core::QuickFix& quickfix);
    void case_claim_requested(const kelvara::core::Warning& warning, const std::string& case_id);
    void case_unclaim_requested(const kelvara::core::Warning& warning, const std::string& case_id);
    void case_submit_requested(const kelvara::core::Warning& warning, const std::string& case_id);
    void case_approve_requested(const kelvara::core::Warning& warning, const std::string& case_id);
    void case_reject_requested(const kelvara::core::Warning& warning, const std::string& case_id);
    void case_reopen_requested(const kelvara::core::Warning& warning, const std::string& case_id);
    void case_comment_requested(const kelvara::core::Warning& warning, const std::string& case_id,
                                const std::string& text);
    void case_adopt_requested(const kelvara::core::Warning& warning, const std::string& case_id,
                              const std::string& suggestion_id);

  private:
    // What the rows on screen were built from; row i shows displayed[i]
    // (the rows keep no copy of their own).
    struct RenderSignature {
        std::string locale;
        std::string error_fg;
        std::vector<kelvara::core::Warning> displayed;
        // Where each displayed warning starts in the source, when known.
        std::vector<std::optional<mapping::SourcePlace>> places;
        bool operator==(const RenderSignature&) const = default;
    };

    void apply_texts();
    bool is_ignored(const kelvara::core::Warning& warning) const;
    // The warning shown in `item`'s row, or null.
    const kelvara::core::Warning* warning_at(const QListWidgetItem* item) const;
    // The source place of each of `displayed`, from the last snapshot.
    std::vector<std::optional<mapping::SourcePlace>> places_of(
        const std::vector<const kelvara::core::Warning*>& displayed) const;
    void refresh_list();
    void sync_current_row(bool broadcast);
    void toggle_tab();
    void run_case_action(const std::string& verb, const kelvara::core::Warning& warning,
                         const std::string& case_id,
                         const std::optional<domain::WarningCase>& warning_case);
    void prompt_and_emit_comment(const kelvara::core::Warning& warning, const std::string& case_id);

    void on_translation_changed(const compile::SnapshotPtr& snap);
    void on_graphic_changed(const controllers::GraphicSnapshotPtr& snap);
    void on_current_changed(QListWidgetItem* current, QListWidgetItem* previous);
    void on_item_activated(QListWidgetItem* item);
    void on_list_context_menu(QListWidgetItem* item, const QPoint& global_pos);

    QTabWidget* tabs_ = nullptr;
    WarningList* list_ = nullptr;
    DetailsView* details_ = nullptr;
    controllers::SelectionBus* bus_ = nullptr;
    std::vector<kelvara::core::Warning> current_warnings_;
    std::vector<domain::Override> active_overrides_;
    std::map<std::string, domain::WarningCase> warning_cases_;
    bool suppress_refresh_ = false;
    // A figure's tab: no case or override features.
    bool graphic_ = false;
    std::optional<RenderSignature> render_sig_;
    // The snapshot whose leaves and source the warnings' spans refer to.
    compile::SnapshotPtr spans_from_;
};

// A new WarningsPane without a parent (the registry's factory).
std::unique_ptr<QWidget> make_warnings_pane();

// Adds the pane's entry ("warnings", bottom region, order 0, braille and
// graphic tabs) to the pane registry; a second registration is ignored there.
void register_warnings_pane();

}  // namespace kelvara_ide::ui::panes::builtin
